/* A plugin whose initialise callback fails. */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>

/* Returning 0 reports the failure at this later step, although the entry point below has already
   returned 1. */
static uint8_t on_init(void) { return 0; }

QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  (void)functions;
  info->api_major = 2;
  callbacks->plugin_init = on_init;
  return 1;
}
