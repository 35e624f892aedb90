/* A plugin whose entry point refuses to start. */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>

QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  (void)functions;
  (void)callbacks;
  (void)info;
  return 0;
}
