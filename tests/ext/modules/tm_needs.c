/* A module that depends on tm_dep (found through RUNPATH $ORIGIN). */
#include <quillmark/qm_module.h>

int tm_dep_value(void);

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM v, const ModuleApiTable* api) {
  (void)v;
  (void)api;
  return tm_dep_value() == 7 ? 0 : -1;
}
