#include "world/world_state.h"

#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/text.h"

ServerState g_state;

void world_state_init() {
  memset(&g_state, 0, sizeof g_state);
  WorldSettings& s = g_state.settings;
  text_copy(s.version, sizeof s.version, SERVER_VERSION);
  text_copy(s.gamemode_name, sizeof s.gamemode_name, "Deathmatch");
  s.player_limit = 100;
  s.default_scoreboard = 1;
  s.clock_hour = 12;
  s.clock_minute = 0;
  s.clock_running = 1;
  s.clock_minute_ms = 1000;
  s.game_speed = 1.0f;
  s.gravity = 0.008f;
  s.islands = g_config.islands;
  s.passenger_key = g_config.passenger_key;
  s.traffic_passenger = g_config.traffic_passenger;
  s.passenger_radio = g_config.passenger_radio;
}

void world_state_apply_config() {
  WorldSettings& s = g_state.settings;
  text_copy(s.server_name, sizeof s.server_name, g_config.server_name);
  if (config_has_password(&g_config))
    text_copy(s.password, sizeof s.password, g_config.password);
  else
    s.password[0] = '\0';
  s.default_scoreboard = g_config.default_scoreboard;
  s.player_limit = config_player_limit(&g_config);
  printf("MAX PLAYERS: %d\n", s.player_limit);
  if (g_config.gamemode_name[0]) text_copy(s.gamemode_name, sizeof s.gamemode_name, g_config.gamemode_name);
  if (g_config.owner[0]) text_copy(s.owner, sizeof s.owner, g_config.owner);
  if (g_config.website[0]) text_copy(s.website, sizeof s.website, g_config.website);
}
