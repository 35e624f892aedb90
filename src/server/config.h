// Settings read once at start from server.conf. There is no reload: a
// changed file takes effect at the next start.
#pragma once
#include <cstdint>

// Three-state switches (ragdoll, dents): the script decides unless the owner
// forced a value in server.conf.
enum : uint8_t { CONFIG_TRISTATE_UNSET = 0, CONFIG_TRISTATE_OFF = 1, CONFIG_TRISTATE_ON = 2 };

struct Config {
  uint16_t port;                 // UDP game port; also replaced by argv[1]
  char server_name[64];
  char password[32];             // as written; see config_has_password()
  uint8_t default_scoreboard;
  int32_t vehicle_respawn_time;  // s
  int32_t pickup_respawn_time;   // s, never negative
  uint8_t lag_comp;
  uint8_t stream_objects;
  uint8_t traffic_sync;
  char plugins[512];
  uint8_t voice_chat;
  uint8_t passenger_radio;
  uint8_t passenger_key;
  uint8_t traffic_passenger;
  uint8_t islands;
  uint8_t content_http;
  char content_http_url[200];
  char cinema_ffmpeg[200];
  char cinema_ytdlp_args[200];
  uint8_t cinema_ytdlp_update;
  char cinema_ytdlp[200];
  int32_t radio_http_port;       // -1: the game port number; 0 or >65535: off
  uint8_t npc_clear_when_empty;
  uint8_t traffic_debug;
  float traffic_ped_density;     // 0..3
  float traffic_car_density;     // 0..3
  int32_t fps_limit;             // 0 (none) or 20..1000
  uint8_t ragdoll;               // CONFIG_TRISTATE_*
  uint8_t dents;                 // CONFIG_TRISTATE_*
  uint8_t duplicate_names;
  uint8_t crouch;
  uint8_t server_side_traffic;
  float traffic_radius;          // world units, 20..500
  char gamemode_name[32];
  char owner[64];
  char website[96];
  int32_t max_players;           // as written; config_player_limit() clamps
  uint8_t announce;
  uint8_t auto_update;
  char auto_update_url[256];      // empty: no checks
  char auto_update_key[129];      // hex Ed25519 public key; empty: never install
  char masterlist[64];            // "a.b.c.d" or "a.b.c.d:port" (default port 80)
  // Commands whose arguments are never printed or logged (game modes take
  // passwords as commands). Space-separated, compared without letter case.
  char hidden_commands[192];
};

extern Config g_config;

// Restores every built-in default.
void config_set_defaults(Config* config);
// Reads server.conf from the working directory (exact name first, then any
// letter case), printing the per-key lines and the closing line.
void config_load(Config* config, const char* path = "server.conf");
// Applies one "key value" line as the file reader does; exposed for tests.
void config_apply_line(Config* config, const char* line);

bool config_parse_onoff(const char* text);
// The effective player limit: max_players clamped to 2..255.
int config_player_limit(const Config* config);
// A password is set unless it is empty or "none" in any letter case.
bool config_has_password(const Config* config);
