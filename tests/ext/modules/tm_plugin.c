/* A library that only has the plugin entry point. */
#include <quillmark/qm_module.h>

QM_MODULE_EXPORT int VcmpPluginInit(void* functions, void* calls, void* settings) {
  (void)functions;
  (void)calls;
  (void)settings;
  return 1;
}
