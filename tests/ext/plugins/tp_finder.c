/* A plugin that finds RecordPlugin by name and calls its exported table. */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>

/* Has to keep the same layout as the struct that RecordPlugin exports, because the table arrives
   as an untyped pointer. The size is compared before add is called. */
typedef struct {
  uint32_t struct_size;
  int32_t (*add)(int32_t a, int32_t b);
} RecordExport;

static QmPluginFunctions* fn;

/* Gets 5 from add(2, 3) only if RecordPlugin's own init has already called exports_set; otherwise
   it logs -1 and still returns 1. */
static uint8_t on_init(void) {
  int32_t id = fn->plugin_find("RecordPlugin");
  size_t count = 0;
  /* Id 0 belongs to SQHost2 and -1 means not found, so only a positive id is looked up. */
  const void** tables = id > 0 ? fn->exports_get(id, &count) : NULL;
  const RecordExport* e = tables && count == 1 ? (const RecordExport*)tables[0] : NULL;
  fn->log("finder found %d exports %zu add %d", id, count, e && e->struct_size == sizeof *e ? e->add(2, 3) : -1);
  return 1;
}

static uint8_t on_plugin_command(uint32_t identifier, const char* text) {
  fn->log("finder plugin command 0x%X [%s]", identifier, text);
  return 1;
}

/* Chat from everyone is fine with this plugin: only RecordPlugin blocks. */
static uint8_t on_chat(int32_t player, const char* text) {
  fn->log("finder chat %d [%s]", player, text);
  return 1;
}

QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  fn = functions;
  info->api_major = 2;
  callbacks->plugin_init = on_init;
  callbacks->plugin_command = on_plugin_command;
  callbacks->player_chat = on_chat;
  return 1;
}
