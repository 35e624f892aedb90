/* A test module whose SQLoad refuses the load. */
#include <quillmark/qm_module.h>

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM v, const ModuleApiTable* api) {
  (void)v;
  (void)api;
  return -1;
}
