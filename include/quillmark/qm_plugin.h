/*
 * qm_plugin.h - hosted plugins of the Quillmark server (plugin interface 2.0,
 * 64-bit Linux form).
 *
 * A hosted plugin is a shared library that exports
 *
 *   uint32_t VcmpPluginInit(QmPluginFunctions* functions,
 *                           QmPluginCallbacks* callbacks,
 *                           QmPluginInfo* info);
 *
 * instead of SQLoad. It is named in `plugins` or loaded with LoadModule like
 * any native module (same folders, same name rules, the same limit of 32
 * loaded libraries in all). VcmpPluginInit keeps the function table, fills
 * in the callbacks it wants (null pointers are skipped) and its name,
 * version and API version in info, and returns non-zero to be accepted.
 * The server then calls callbacks.plugin_init (when set); 0 refuses too.
 *
 * Everything happens on the server's main thread. Text a plugin hands the
 * server is copied (within the limit each function states); text the server
 * hands a plugin is valid for the duration of the call only.
 *
 * Errors: functions with a QmPluginError result return 0 on success and the
 * error code otherwise; all functions record their error in the one last
 * error that last_error() reads. Slots of the function table that this
 * server does not implement set the last error to QM_PLUGIN_ERR_NO_SUCH and
 * return 0 (0.0 for floating-point results, null for pointers).
 *
 * The server itself is plugin 0, "SQHost2": its one export is a
 * QmSqHost2Export that gives the addresses of the variables holding the
 * module API table pointer (see qm_module.h) and the server's Squirrel VM,
 * so a plugin can add Squirrel functions to the server's scripts. Both are
 * valid while the plugin is loaded; plugins are unloaded before the VM
 * closes and their images stay mapped, so release hooks of objects they
 * made keep working until the VM is gone.
 *
 * Structures follow the natural x86-64 layout: plugins built for 32-bit
 * Windows cannot be loaded here, x86-64 Linux builds can. Sizes and offsets
 * are checked below at compile time.
 */
#ifndef QUILLMARK_QM_PLUGIN_H
#define QUILLMARK_QM_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_PLUGIN_API_MAJOR 2
#define QM_PLUGIN_API_MINOR 0
#define QM_PLUGIN_SERVER_VERSION 519u
/* The command identifier a plugin receives right after it was loaded. */
#define QM_PLUGIN_LOADED_COMMAND 0x7D6E22D8u

typedef enum {
  QM_PLUGIN_ERR_NONE = 0,
  QM_PLUGIN_ERR_NO_SUCH = 1,         /* no such plugin or player, or not provided */
  QM_PLUGIN_ERR_BUFFER_SMALL = 2,    /* the caller's buffer is too small */
  QM_PLUGIN_ERR_TOO_LONG = 3,        /* input too long or unformattable */
  QM_PLUGIN_ERR_OUT_OF_RANGE = 4,
  QM_PLUGIN_ERR_NULL_ARGUMENT = 5
} QmPluginErrorCode;
typedef uint32_t QmPluginError;

/* Reasons of player_leave. */
typedef enum {
  QM_PLUGIN_LEAVE_TIMEOUT = 0,
  QM_PLUGIN_LEAVE_QUIT = 1,
  QM_PLUGIN_LEAVE_KICK = 2,
  QM_PLUGIN_LEAVE_CRASH = 3,
  QM_PLUGIN_LEAVE_ANTICHEAT = 4
} QmPluginLeaveReason;

/* player_state results. */
#define QM_PLUGIN_PLAYER_ON_FOOT 1
#define QM_PLUGIN_PLAYER_DRIVER 3
#define QM_PLUGIN_PLAYER_PASSENGER 4
#define QM_PLUGIN_PLAYER_NOT_SPAWNED 8

typedef struct {
  uint32_t struct_size; /* 48, set by the server */
  uint32_t plugin_id;   /* set by the server */
  char name[32];        /* set by the plugin; cut to 31 characters */
  uint32_t plugin_version;
  uint16_t api_major;
  uint16_t api_minor;
} QmPluginInfo;

typedef struct {
  uint32_t struct_size; /* 144, set by the server */
  char server_name[128];
  uint32_t max_players;
  uint32_t port;
  uint32_t flags;
} QmServerSettings;

/* A slot whose signature this server does not define. */
typedef void (*QmPluginAnySlot)(void);

typedef struct {
  uint32_t struct_size; /* set by the server */
  /* 0 */ uint8_t (*plugin_init)(void); /* non-zero: started */
  /* 1 */ void (*plugin_shutdown)(void);
  /* 2 */ void (*frame)(float elapsed_seconds);
  /* 3 */ uint8_t (*plugin_command)(uint32_t identifier, const char* text);
  /* 4, 5 */ QmPluginAnySlot unused_4, unused_5;
  /* 6 */ void (*player_join)(int32_t player);
  /* 7 */ void (*player_leave)(int32_t player, int32_t reason);
  /* 8, 9 */ QmPluginAnySlot unused_8, unused_9;
  /* 10 */ void (*player_spawn)(int32_t player);
  /* 11 */ void (*player_death)(int32_t player, int32_t killer, int32_t reason, int32_t body_part);
  /* 12, 13 */ QmPluginAnySlot unused_12, unused_13;
  /* 14 */ void (*player_enter_vehicle)(int32_t player, int32_t vehicle, int32_t seat);
  /* 15 */ void (*player_exit_vehicle)(int32_t player, int32_t vehicle);
  /* 16..24 */ QmPluginAnySlot unused_16_24[9];
  /* 25 */ uint8_t (*player_chat)(int32_t player, const char* text); /* 0 blocks the line */
  /* 26 */ uint8_t (*player_command)(int32_t player, const char* text);
  /* 27..44 */ QmPluginAnySlot unused_27_44[18];
} QmPluginCallbacks;

typedef struct {
  uint32_t struct_size; /* set by the server */
  /* 0 */ uint32_t (*server_version)(void);
  /* 1 */ QmPluginError (*server_settings)(QmServerSettings* out);
  /* 2 */ QmPluginError (*exports_set)(int32_t plugin_id, const void** tables, size_t count);
  /* 3 */ uint32_t (*plugin_count)(void);
  /* 4 */ QmPluginError (*plugin_info)(int32_t plugin_id, QmPluginInfo* out);
  /* 5 */ int32_t (*plugin_find)(const char* name); /* -1: none */
  /* 6 */ const void** (*exports_get)(int32_t plugin_id, size_t* count);
  /* 7 */ QmPluginError (*plugin_command_send)(uint32_t identifier, const char* format, ...);
  /* 8 */ uint64_t (*time_ms)(void);
  /* 9 */ QmPluginError (*log)(const char* format, ...);
  /* 10 */ QmPluginError (*last_error)(void);
  /* 11 */ QmPluginError (*not_provided)(void);
  /* 12 */ QmPluginError (*client_message)(int32_t player, uint32_t colour, const char* format, ...);
  /* 13 */ QmPluginError (*game_message)(int32_t player, int32_t type, const char* format, ...);
  /* 14 */ QmPluginError (*server_name_set)(const char* text);
  /* 15 */ QmPluginError (*server_name_get)(char* buffer, size_t size);
  /* 16 */ QmPluginError (*max_players_set)(uint32_t count);
  /* 17 */ uint32_t (*max_players_get)(void);
  /* 18 */ QmPluginError (*password_set)(const char* text);
  /* 19 */ QmPluginError (*password_get)(char* buffer, size_t size);
  /* 20 */ QmPluginError (*game_mode_set)(const char* text);
  /* 21 */ QmPluginError (*game_mode_get)(char* buffer, size_t size);
  /* 22 */ void (*server_shutdown)(void);
  /* 23..73 */ QmPluginAnySlot unused_23_73[51];
  /* 74 */ uint8_t (*server_option)(int32_t option); /* always false */
  /* 75 */ QmPluginAnySlot unused_75;
  /* 76 */ QmPluginError (*player_address)(int32_t player, char* buffer, size_t size);
  /* 77 */ QmPluginError (*player_uid)(int32_t player, char* buffer, size_t size);
  /* 78 */ QmPluginError (*player_uid2)(int32_t player, char* buffer, size_t size);
  /* 79 */ QmPluginError (*player_kick)(int32_t player);
  /* 80 */ QmPluginError (*player_ban)(int32_t player);
  /* 81..83 */ QmPluginAnySlot unused_81_83[3];
  /* 84 */ int32_t (*player_find)(const char* name); /* -1: none */
  /* 85 */ uint8_t (*player_connected)(int32_t player);
  /* 86, 87 */ QmPluginAnySlot unused_86_87[2];
  /* 88 */ QmPluginError (*player_name)(int32_t player, char* buffer, size_t size);
  /* 89 */ QmPluginAnySlot unused_89;
  /* 90 */ int32_t (*player_state)(int32_t player);
  /* 91..102 */ QmPluginAnySlot unused_91_102[12];
  /* 103 */ int32_t (*player_skin)(int32_t player);
  /* 104, 105 */ QmPluginAnySlot unused_104_105[2];
  /* 106 */ uint8_t (*player_spawned)(int32_t player);
  /* 107..112 */ QmPluginAnySlot unused_107_112[6];
  /* 113 */ int32_t (*player_cash)(int32_t player);
  /* 114 */ QmPluginError (*player_score_set)(int32_t player, int32_t score);
  /* 115 */ int32_t (*player_score)(int32_t player);
  /* 116 */ QmPluginAnySlot unused_116;
  /* 117 */ int32_t (*player_wanted_level)(int32_t player);
  /* 118 */ int32_t (*player_ping)(int32_t player);
  /* 119, 120 */ QmPluginAnySlot unused_119_120[2];
  /* 121 */ float (*player_health)(int32_t player);
  /* 122 */ QmPluginAnySlot unused_122;
  /* 123 */ float (*player_armour)(int32_t player);
  /* 124..126 */ QmPluginAnySlot unused_124_126[3];
  /* 127 */ QmPluginError (*player_position)(int32_t player, float* x, float* y, float* z);
  /* 128..131 */ QmPluginAnySlot unused_128_131[4];
  /* 132 */ float (*player_angle)(int32_t player);
  /* 133..144 */ QmPluginAnySlot unused_133_144[12];
  /* 145 */ int32_t (*player_vehicle)(int32_t player); /* -1: none */
  /* 146, 147 */ QmPluginAnySlot unused_146_147[2];
  /* 148 */ int32_t (*player_weapon)(int32_t player);
  /* 149..292 */ QmPluginAnySlot unused_149_292[144];
} QmPluginFunctions;

/* Plugin 0's export. */
typedef struct {
  uint32_t struct_size; /* set by the server */
  /* The address of the server's `const ModuleApiTable*` variable. */
  void* (*api_table_variable)(void);
  /* The address of the server's HSQUIRRELVM variable. */
  void* (*vm_variable)(void);
} QmSqHost2Export;

#define QM_PLUGIN_CALLBACK_SLOTS 45
#define QM_PLUGIN_FUNCTION_SLOTS 293
/* The i-th function pointer after the structure size (0-based). */
#define QM_PLUGIN_SLOT(table, i) (((QmPluginAnySlot*)((char*)(table) + offsetof(QmPluginFunctions, server_version)))[i])

typedef uint32_t (*QmPluginInitFunction)(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info);

#if defined(__cplusplus)
#define QM_PLUGIN_ASSERT(c, m) static_assert(c, m)
#else
#define QM_PLUGIN_ASSERT(c, m) _Static_assert(c, m)
#endif
QM_PLUGIN_ASSERT(sizeof(void*) == 8 && sizeof(size_t) == 8, "hosted plugins are 64-bit");
QM_PLUGIN_ASSERT(sizeof(QmPluginInfo) == 48, "plugin information is 48 bytes");
QM_PLUGIN_ASSERT(offsetof(QmPluginInfo, name) == 8 && offsetof(QmPluginInfo, plugin_version) == 40 &&
                     offsetof(QmPluginInfo, api_major) == 44 && offsetof(QmPluginInfo, api_minor) == 46,
                 "plugin information layout");
QM_PLUGIN_ASSERT(sizeof(QmServerSettings) == 144, "server settings are 144 bytes");
QM_PLUGIN_ASSERT(offsetof(QmServerSettings, server_name) == 4 && offsetof(QmServerSettings, max_players) == 132 &&
                     offsetof(QmServerSettings, port) == 136 && offsetof(QmServerSettings, flags) == 140,
                 "server settings layout");
QM_PLUGIN_ASSERT(sizeof(QmPluginCallbacks) == 8 + 8 * QM_PLUGIN_CALLBACK_SLOTS, "callbacks are 368 bytes");
QM_PLUGIN_ASSERT(offsetof(QmPluginCallbacks, plugin_init) == 8 && offsetof(QmPluginCallbacks, player_join) == 8 + 8 * 6 &&
                     offsetof(QmPluginCallbacks, player_spawn) == 8 + 8 * 10 &&
                     offsetof(QmPluginCallbacks, player_enter_vehicle) == 8 + 8 * 14 &&
                     offsetof(QmPluginCallbacks, player_chat) == 8 + 8 * 25 &&
                     offsetof(QmPluginCallbacks, player_command) == 8 + 8 * 26,
                 "callback slots");
QM_PLUGIN_ASSERT(sizeof(QmPluginFunctions) == 8 + 8 * QM_PLUGIN_FUNCTION_SLOTS, "function table is 2352 bytes");
QM_PLUGIN_ASSERT(offsetof(QmPluginFunctions, server_version) == 8 &&
                     offsetof(QmPluginFunctions, server_shutdown) == 8 + 8 * 22 &&
                     offsetof(QmPluginFunctions, server_option) == 8 + 8 * 74 &&
                     offsetof(QmPluginFunctions, player_address) == 8 + 8 * 76 &&
                     offsetof(QmPluginFunctions, player_find) == 8 + 8 * 84 &&
                     offsetof(QmPluginFunctions, player_name) == 8 + 8 * 88 &&
                     offsetof(QmPluginFunctions, player_state) == 8 + 8 * 90 &&
                     offsetof(QmPluginFunctions, player_skin) == 8 + 8 * 103 &&
                     offsetof(QmPluginFunctions, player_spawned) == 8 + 8 * 106 &&
                     offsetof(QmPluginFunctions, player_cash) == 8 + 8 * 113 &&
                     offsetof(QmPluginFunctions, player_wanted_level) == 8 + 8 * 117 &&
                     offsetof(QmPluginFunctions, player_health) == 8 + 8 * 121 &&
                     offsetof(QmPluginFunctions, player_armour) == 8 + 8 * 123 &&
                     offsetof(QmPluginFunctions, player_position) == 8 + 8 * 127 &&
                     offsetof(QmPluginFunctions, player_angle) == 8 + 8 * 132 &&
                     offsetof(QmPluginFunctions, player_vehicle) == 8 + 8 * 145 &&
                     offsetof(QmPluginFunctions, player_weapon) == 8 + 8 * 148,
                 "function slots");
QM_PLUGIN_ASSERT(sizeof(QmSqHost2Export) == 24, "the SQHost2 export is 24 bytes");

#ifdef __cplusplus
}
#endif

#endif
