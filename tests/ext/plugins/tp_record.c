/*
 * A plugin that records the callbacks it receives (as log lines), checks
 * what it is given, calls the server functions and a few slots the server
 * leaves out, blocks the chat of the player named "Muted", answers some
 * commands, kicks "Unwelcome" as he joins and exports a small function table under its name,
 * "RecordPlugin".
 */
#include <quillmark/qm_module.h>
#include <quillmark/qm_plugin.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

/* The table other plugins receive through exports_get. A caller compares struct_size with its own
   sizeof before it uses add, as both sides declare the struct separately. */
typedef struct {
  uint32_t struct_size;
  int32_t (*add)(int32_t a, int32_t b);
} RecordExport;

static QmPluginFunctions* fn;
/* Taken from info->plugin_id in the entry point, and needed afterwards to query and export under
   this plugin's own id. */
static uint32_t my_id;
static int frames;
/* on_init prints this total once. A check that fails later, in describe, still logs its own line
   but comes after that summary. */
static int failures;

static int32_t record_add(int32_t a, int32_t b) { return a + b; }
/* Static storage keeps the table and the pointer array valid after on_init returns, for as long as
   the library stays mapped. */
static RecordExport record_export = {sizeof(RecordExport), record_add};
static const void* record_tables[1] = {&record_export};

/* Keeps going after a failure, so one run reports all failed checks. last_error is read as an
   argument, before log itself runs and could change it. */
static void check(int ok, const char* what) {
  if (ok) return;
  ++failures;
  fn->log("rec FAIL %s (last error %u)", what, fn->last_error());
}

/* Sets the last error to something other than 1, so that a slot that sets
 * 1 is seen doing it. */
static void error_to_5(void) { fn->server_settings(NULL); }

/* Calls slots through casts to several return types. Each gets a nonzero argument, so a zero
   result has to come from the slot and cannot be the argument handed back. error_to_5 comes before
   each call because the previous one left the error at 1. */
static void check_unlisted_slots(void) {
  error_to_5();
  int32_t i = ((int32_t(*)(int32_t))QM_PLUGIN_SLOT(fn, 23))(77);
  check(i == 0 && fn->last_error() == 1, "slot 23 as int");
  error_to_5();
  /* The argument arrives in the register the float result leaves in. */
  float f = ((float (*)(float))QM_PLUGIN_SLOT(fn, 120))(3.5f);
  check(f == 0.0f && fn->last_error() == 1, "slot 120 as float");
  error_to_5();
  double d = ((double (*)(double))QM_PLUGIN_SLOT(fn, 122))(2.25);
  check(d == 0.0 && fn->last_error() == 1, "slot 122 as double");
  error_to_5();
  void* p = ((void* (*)(void*))QM_PLUGIN_SLOT(fn, 200))(&i);
  check(p == NULL && fn->last_error() == 1, "slot 200 as pointer");
  error_to_5();
  /* Reads all 64 bits of the result, which the 32-bit read of slot 23 cannot do. */
  int64_t l = ((int64_t(*)(int64_t))QM_PLUGIN_SLOT(fn, 292))(-5);
  check(l == 0 && fn->last_error() == 1, "slot 292 as int64");
  error_to_5();
  /* This slot is called by its own name and returns the error code 1, where the others return
     zero. */
  check(fn->not_provided() == 1 && fn->last_error() == 1, "slot 11");
}

/* Runs once from on_init, before any player is described. Conditions that read last_error put it
   after the call in the && chain, so it belongs to that call. Some steps use what earlier ones
   left behind, such as the server name and the count n, so their order matters. */
static void check_server_functions(void) {
  char buf[128];
  QmServerSettings s;
  /* Filled with a nonzero pattern so that flags == 0 can only hold if the server wrote the field. */
  memset(&s, 0xAB, sizeof s);
  check(fn->server_version() == 519, "server version");
  check(fn->server_settings(&s) == 0 && s.struct_size == 144 && s.port > 0 && s.flags == 0 && s.max_players >= 2,
        "settings");
  check(fn->server_settings(NULL) == 5 && fn->last_error() == 5, "settings null");
  check(fn->plugin_count() >= 2, "plugin count");
  QmPluginInfo info;
  check(fn->plugin_info(0, &info) == 0 && strcmp(info.name, "SQHost2") == 0 && info.plugin_version == 256 &&
            info.api_major == 2 && info.struct_size == 48,
        "info of plugin 0");
  check(fn->plugin_info((int32_t)my_id, &info) == 0 && strcmp(info.name, "RecordPlugin") == 0, "own info");
  check(fn->plugin_info(-1, &info) == 1 && fn->plugin_info(32, &info) == 1 && fn->plugin_info(INT_MIN, &info) == 1,
        "info of bad ids");
  check(fn->plugin_info(0, NULL) == 5, "info null");
  check(fn->plugin_find("sqhost2") == 0 && fn->plugin_find("recordplugin") == (int32_t)my_id, "find");
  check(fn->plugin_find("nothing") == -1, "find none");
  check(fn->plugin_find(NULL) == -1 && fn->last_error() == 5, "find null");
  size_t n = 99;
  const void** tables = fn->exports_get(0, &n);
  check(tables && n == 1 && ((const QmSqHost2Export*)tables[0])->struct_size == 24, "SQHost2 export");
  /* n still holds 1 from the successful call above, so n == 0 shows that a failing call clears the
     count. */
  check(fn->exports_get(-3, &n) == NULL && n == 0 && fn->last_error() == 1, "exports of a bad id");
  check(fn->exports_set(31, record_tables, 1) == 1 && fn->exports_set(-1, record_tables, 1) == 1, "exports_set bad");
  /* Done during init so that a plugin initialised later, such as tp_finder, can already fetch the
     table. */
  check(fn->exports_set((int32_t)my_id, record_tables, 1) == 0, "exports_set");
  check(fn->time_ms() > 0, "time");
  check(fn->log("rec log %d %s", 42, "x") == 0, "log");
  /* The width pads the text to 5000 characters, which exceeds what log accepts and gives error 3. */
  check(fn->log("%5000s", "long") == 3 && fn->last_error() == 3, "log too long");
  check(fn->log(NULL) == 5, "log null");

  check(fn->server_name_set("Plugin Server") == 0, "name set");
  check(fn->server_name_get(buf, sizeof buf) == 0 && strcmp(buf, "Plugin Server") == 0, "name get");
  /* "Plugin Server" has 13 characters and needs 14 bytes with its terminator, so a 13-byte buffer
     is one short. */
  check(fn->server_name_get(buf, 13) == 2 && fn->last_error() == 2, "name get small");
  check(fn->server_name_get(NULL, 100) == 5, "name get null");
  /* Tests both sides of the name limit: 64 characters are refused with 3, then moving the
     terminator to index 63 leaves a name that is accepted. */
  memset(buf, 'x', 64);
  buf[64] = 0;
  check(fn->server_name_set(buf) == 3, "name 64 long");
  buf[63] = 0;
  check(fn->server_name_set(buf) == 0, "name 63 long");
  check(fn->server_name_set(NULL) == 5, "name null");
  /* Replaces the 63-character name that the last successful set left on the server. */
  fn->server_name_set("Plugin Server");
  check(fn->max_players_set(0) == 4 && fn->max_players_set(256) == 4, "max players range");
  check(fn->max_players_set(50) == 0 && fn->max_players_get() == 50, "max players");
  /* "secret" with its terminator needs exactly 7 bytes, so 7 succeeds here and 6 fails with 2
     below. */
  check(fn->password_set("secret") == 0 && fn->password_get(buf, 7) == 0 && strcmp(buf, "secret") == 0,
        "password");
  check(fn->password_get(buf, 6) == 2, "password small");
  fn->password_set("");
  check(fn->game_mode_set("PluginMode") == 0 && fn->game_mode_get(buf, sizeof buf) == 0 &&
            strcmp(buf, "PluginMode") == 0,
        "game mode");
  memset(buf, 'g', 32);
  buf[32] = 0;
  check(fn->game_mode_set(buf) == 3, "game mode long");
  check(fn->server_option(0) == 0, "slot 74");

  /* Negative, just too large and extreme ids. 256 would become 0 if it were cut to a byte, and
     INT_MIN would pass a check that tests only the upper bound. */
  static const int32_t bad_ids[] = {-1, 255, 256, 100000, INT_MIN, INT_MAX};
  for (size_t k = 0; k < sizeof bad_ids / sizeof bad_ids[0]; ++k) {
    int32_t id = bad_ids[k];
    float x = 1.0f;
    check(fn->player_name(id, buf, sizeof buf) == 1 && fn->last_error() == 1, "name of a bad id");
    check(fn->player_address(id, buf, sizeof buf) == 1 && fn->player_uid(id, buf, sizeof buf) == 1, "address");
    check(fn->player_health(id) == 0.0f && fn->last_error() == 1, "health of a bad id");
    check(fn->player_vehicle(id) == -1 && fn->player_connected(id) == 0 && fn->player_skin(id) == 0, "getters");
    check(fn->player_kick(id) == 1 && fn->player_ban(id) == 1 && fn->player_score_set(id, 5) == 1, "actions");
    /* x starts at 1 to show that a failing call leaves the output alone. The other two coordinates
       are not asked for and may be NULL. */
    check(fn->player_position(id, &x, NULL, NULL) == 1 && x == 1.0f, "position of a bad id");
    /* -1 addresses everyone here, as the "everyone" command uses it, so negative ids are replaced
       by 255 to stay bad ids. */
    check(fn->client_message(id < 0 ? 255 : id, 0, "x") == 1, "message to a bad id");
  }
  check(fn->player_find(NULL) == -1 && fn->last_error() == 5, "player find null");
  check(fn->player_find("nobody") == -1, "player find none");
  check_unlisted_slots();
}

/* Returns 1 even when checks failed: the plugin stays active and the failures show up in the log
   line. */
static uint8_t on_init(void) {
  check_server_functions();
  fn->log("rec init failures %d", failures);
  return 1;
}

static void on_shutdown(void) { fn->log("rec shutdown"); }

/* Only the first frame is logged, so the output does not grow with the running time. A NaN fails
   both comparisons and counts as bad. */
static void on_frame(float elapsed) {
  if (frames++ == 0) fn->log("rec frame %s", elapsed >= 0.0f && elapsed < 5.0f ? "ok" : "bad");
}

static uint8_t on_plugin_command(uint32_t identifier, const char* text) {
  fn->log("rec plugin command 0x%X [%s]", identifier, text);
  return 1;
}

/* Shared by join and spawn: checks that the getters agree with each other, then logs the player's
   state on one line. */
static void describe(int32_t player, const char* event) {
  char name[32], address[32], uid[64], small[3];
  float x = -1, y = -1, z = -1;
  int ok = fn->player_name(player, name, sizeof name) == 0 && fn->player_address(player, address, sizeof address) == 0 &&
           fn->player_uid(player, uid, sizeof uid) == 0 && fn->player_position(player, &x, NULL, &z) == 0;
  check(ok, "player functions");
  /* Three bytes hold two characters and the terminator, so this check needs a player name of at
     least three characters. */
  check(fn->player_name(player, small, sizeof small) == 2, "player name small");
  check(fn->player_connected(player) == 1 && fn->player_find(name) == player, "player find");
  /* The ping varies between runs, so only its sign is logged, to keep the line predictable. */
  fn->log("rec %s %d %s %s uid %s state %d spawned %d vehicle %d health %.0f armour %.0f cash %d score %d wanted %d "
          "skin %d weapon %d angle %.0f ping %s",
          event, player, name, address, uid, fn->player_state(player), fn->player_spawned(player),
          fn->player_vehicle(player), fn->player_health(player), fn->player_armour(player), fn->player_cash(player),
          fn->player_score(player), fn->player_wanted_level(player), fn->player_skin(player),
          fn->player_weapon(player), fn->player_angle(player), fn->player_ping(player) >= 0 ? "ok" : "bad");
  (void)y;
}

/* The join is logged before the name is tested, so "Unwelcome" leaves a join line too. The early
   return skips his welcome message. */
static void on_join(int32_t player) {
  describe(player, "join");
  char name[32];
  fn->player_name(player, name, sizeof name);
  if (strcmp(name, "Unwelcome") == 0) {
    fn->player_kick(player);
    return;
  }
  fn->client_message(player, 0x00FF00FF, "Plugin welcomes %s", name);
}

static void on_leave(int32_t player, int32_t reason) { fn->log("rec leave %d reason %d", player, reason); }
static void on_spawn(int32_t player) { describe(player, "spawn"); }
static void on_death(int32_t player, int32_t killer, int32_t reason, int32_t part) {
  fn->log("rec death %d %d %d %d", player, killer, reason, part);
}
static void on_enter(int32_t player, int32_t vehicle, int32_t seat) {
  fn->log("rec enter %d %d %d", player, vehicle, seat);
}
static void on_exit(int32_t player, int32_t vehicle) { fn->log("rec exit %d %d", player, vehicle); }

/* Returns 0, which blocks the line, only for "Muted". The text is logged first, so blocked chat is
   recorded as well. */
static uint8_t on_chat(int32_t player, const char* text) {
  char name[32];
  fn->player_name(player, name, sizeof name);
  fn->log("rec chat %d [%s]", player, text);
  return strcmp(name, "Muted") != 0;
}

/* Compares the whole text, so "hello there" matches nothing. It returns 1 in every case, also for
   commands it does not know. */
static uint8_t on_command(int32_t player, const char* text) {
  fn->log("rec command %d [%s]", player, text);
  if (strcmp(text, "hello") == 0) {
    char name[32];
    fn->player_name(player, name, sizeof name);
    fn->game_message(player, 0, "Plugin says hello to %s", name);
  } else if (strcmp(text, "everyone") == 0) {
    fn->client_message(-1, 0xFFFFFFFF, "Plugin to everyone");
  } else if (strcmp(text, "score") == 0) {
    fn->player_score_set(player, 1234);
    /* Reads the score back through the getter, so the log shows what the server stored and not the
       constant. */
    fn->log("rec score now %d", fn->player_score(player));
  } else if (strcmp(text, "kickme") == 0) {
    fn->player_kick(player);
  } else if (strcmp(text, "banme") == 0) {
    fn->player_ban(player);
  } else if (strcmp(text, "ping") == 0) {
    fn->plugin_command_send(0x1234, "ping from %d", player);
  } else if (strcmp(text, "stop") == 0) {
    fn->server_shutdown();
  }
  return 1;
}

/* fn has to be set before the first check, because check logs through it. */
QM_MODULE_EXPORT uint32_t VcmpPluginInit(QmPluginFunctions* functions, QmPluginCallbacks* callbacks,
                                         QmPluginInfo* info) {
  /* The image may be kept from an earlier load: start over. */
  fn = functions;
  frames = 0;
  failures = 0;
  my_id = info->plugin_id;
  /* Compares the sizes the server reports with those this plugin was compiled with. It comes after
     the reset of failures, so a mismatch is included in the total that on_init logs. */
  check(functions->struct_size == 2352 && callbacks->struct_size == 368 && info->struct_size == 48 &&
            sizeof *functions == 2352 && sizeof *callbacks == 368,
        "structure sizes");
  snprintf(info->name, sizeof info->name, "%s", "RecordPlugin");
  info->plugin_version = 0x10000;
  info->api_major = 2;
  info->api_minor = 0;
  callbacks->plugin_init = on_init;
  callbacks->plugin_shutdown = on_shutdown;
  callbacks->frame = on_frame;
  callbacks->plugin_command = on_plugin_command;
  callbacks->player_join = on_join;
  callbacks->player_leave = on_leave;
  callbacks->player_spawn = on_spawn;
  callbacks->player_death = on_death;
  callbacks->player_enter_vehicle = on_enter;
  callbacks->player_exit_vehicle = on_exit;
  callbacks->player_chat = on_chat;
  callbacks->player_command = on_command;
  return 1;
}
