// The server state: one process-wide record holding the whole world. Only the
// main thread touches it. Entities are slots in fixed pools identified by
// their index; nothing outside the pools keeps pointers to them.
#pragma once
#include <cstdint>

#define SERVER_VERSION "0.6"

// World settings: constructed from the defaults and server.conf at start,
// changed by scripts at run time, restored by a script reload to the values
// that held when start-up finished.
struct WorldSettings {
  char server_name[64];
  char password[32];           // empty when no password is set
  char gamemode_name[32];
  char owner[64];
  char website[96];
  char version[16];            // compared with the client's version at join
  int32_t player_limit;        // 2..255
  uint8_t default_scoreboard;
  uint8_t islands;
  uint8_t passenger_key;
  uint8_t traffic_passenger;
  uint8_t passenger_radio;
  uint8_t clock_hour;          // game clock
  uint8_t clock_minute;
  uint8_t clock_running;
  int32_t clock_minute_ms;     // real ms per game minute
  float game_speed;
  float gravity;
};

struct ServerState {
  WorldSettings settings;
  WorldSettings settings_at_start;  // what a script reload restores
};

extern ServerState g_state;

// Builds the state with the world defaults, copying the configured values of
// the switches that start from server.conf.
void world_state_init();
// Stores name, password, scoreboard flag and player limit from the
// configuration; prints "MAX PLAYERS: %d".
void world_state_apply_config();
