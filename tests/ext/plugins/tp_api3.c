/* A plugin built for a later plugin API. */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>
#include <string.h>

QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  (void)functions;
  (void)callbacks;
  /* A name without its terminator: the server cuts it. */
  memset(info->name, 'N', sizeof info->name);
  info->api_major = 3;
  info->api_minor = 1;
  return 1;
}
