// The host's steps outside the VM: the world a reload starts from, the
// entities an unloading folder leaves behind, and typed console lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "media/media_cinema.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "script/script_events.h"
#include "script/script_folders.h"
#include "script/script_hooks.h"
#include "script/script_host.h"
#include "script/script_vm.h"
#include "traffic/traffic_control.h"
#include "traffic/traffic_npcs.h"
#include "world/world_state.h"

namespace {

// The text of a console "say": what fits one chat message with "Server: ".
constexpr size_t SCRIPT_SAY_MAX = 65599;
// The pools' mark for "no folder" (folders count from 1).
constexpr int16_t SCRIPT_OWNER_NONE = -1;

// The settings a reload gives back their end-of-start values; the others
// (player limit, password, wasted settings, ...) keep what scripts made them.
void script_settings_restore(WorldSettings* now, const WorldSettings& start) {
  now->clock_hour = start.clock_hour;
  now->clock_minute = start.clock_minute;
  now->clock_running = start.clock_running;
  now->clock_minute_ms = start.clock_minute_ms;
  now->clock_accumulator = start.clock_accumulator;
  now->clock_broadcast = start.clock_broadcast;
  now->weather = start.weather;
  memcpy(now->world_clocks, start.world_clocks, sizeof now->world_clocks);
  memcpy(now->rules, start.rules, sizeof now->rules);
  now->game_speed = start.game_speed;
  now->gravity = start.gravity;
  memcpy(now->server_name, start.server_name, sizeof now->server_name);
  memcpy(now->gamemode_name, start.gamemode_name, sizeof now->gamemode_name);
  now->islands = start.islands;
  now->passenger_key = start.passenger_key;
  now->traffic_passenger = start.traffic_passenger;
  now->passenger_radio = start.passenger_radio;
  now->burstable_tyres = start.burstable_tyres;
  now->trains = start.trains;
  now->improved_car_cam = start.improved_car_cam;
  now->blip_style = start.blip_style;
}

void script_console_say(const char* text) {
  if (!text[0]) {
    printf("SAY: usage: say <message>\n");
    return;
  }
  std::string line = "Server: ";
  line.append(text, strnlen(text, SCRIPT_SAY_MAX));
  net_broadcast_all(ID_CHAT, line.data(), static_cast<int32_t>(line.size()));
  printf("SAY: %.*s\n", static_cast<int>(SCRIPT_SAY_MAX), text);
}

}  // namespace

void script_world_reset_for_reload() {
  // The pools go without a message each; the clients, which join again,
  // would go on showing the graffiti.
  if (world_graffiti_count() > 0) world_graffiti_clear();
  world_state_reset_world();
  // The custom weapons go with the world: the weapon data read again next
  // must not find the names of weapons the new scripts may not declare.
  content_custom_weapons_clear();
  cinema_screens_reset();
  script_settings_restore(&g_state.settings, g_state.settings_at_start);
  traffic_settings_restore();
}

// The world reset already wiped them; an explicit clear keeps the rule in
// one place should the reset ever keep a pool.
void script_owner_tables_clear() {
  WorldPools& w = g_state.world;
  auto clear = [](int16_t* owners, int n) {
    for (int i = 0; i < n; ++i) owners[i] = SCRIPT_OWNER_NONE;
  };
  clear(w.vehicle_owner, MAX_VEHICLES);
  clear(w.object_owner, MAX_OBJECTS);
  clear(w.pickup_owner, MAX_PICKUPS);
  clear(w.marker_owner, MAX_MARKERS);
  clear(w.blip_owner, MAX_BLIPS);
  clear(w.gang_zone_owner, MAX_GANG_ZONES);
  clear(w.npc_owner, MAX_NPCS);
  memset(w.vehicle_reuse, 0, sizeof w.vehicle_reuse);
  memset(w.object_reuse, 0, sizeof w.object_reuse);
  memset(w.pickup_reuse, 0, sizeof w.pickup_reuse);
}

int script_folder_remove_entities(int16_t owner) {
  if (owner <= 0) return 0;
  WorldPools& w = g_state.world;
  int removed = 0;
  for (int id = 0; id < MAX_VEHICLES; ++id) {
    if (w.vehicle_owner[id] != owner) continue;
    w.vehicle_owner[id] = SCRIPT_OWNER_NONE;
    if (world_vehicle_remove(id)) ++removed;
    w.vehicle_reuse[id] = 1;
  }
  for (int id = 0; id < MAX_OBJECTS; ++id) {
    if (w.object_owner[id] != owner) continue;
    w.object_owner[id] = SCRIPT_OWNER_NONE;
    if (world_object_remove(id)) ++removed;
    w.object_reuse[id] = 1;
  }
  for (int id = 0; id < MAX_PICKUPS; ++id) {
    if (w.pickup_owner[id] != owner) continue;
    w.pickup_owner[id] = SCRIPT_OWNER_NONE;
    if (world_pickup_remove(id)) ++removed;
    w.pickup_reuse[id] = 1;
  }
  for (int id = 0; id < MAX_MARKERS; ++id) {
    if (w.marker_owner[id] != owner) continue;
    w.marker_owner[id] = SCRIPT_OWNER_NONE;
    if (world_marker_remove(id)) ++removed;
  }
  for (int id = 0; id < MAX_BLIPS; ++id) {
    if (w.blip_owner[id] != owner) continue;
    w.blip_owner[id] = SCRIPT_OWNER_NONE;
    if (world_blip_remove(id)) ++removed;
  }
  for (int n = 0; n < MAX_NPCS; ++n) {
    if (w.npc_owner[n] != owner) continue;
    w.npc_owner[n] = SCRIPT_OWNER_NONE;
    if (npc_remove(NPC_FIRST_SLOT + n)) ++removed;
  }
  for (int id = 0; id < MAX_GANG_ZONES; ++id) {
    if (w.gang_zone_owner[id] != owner) continue;
    w.gang_zone_owner[id] = SCRIPT_OWNER_NONE;
    if (world_gangzone_remove(id)) ++removed;
  }
  return removed;
}

void script_console_input(const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return;
  size_t end = text.find(' ', start);
  std::string command = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string rest;
  if (end != std::string::npos) {
    size_t rest_start = text.find_first_not_of(' ', end);
    if (rest_start != std::string::npos) rest = text.substr(rest_start);
  }
  if (command == "reload_scripts") {
    script_reload_request();
  } else if (command == "load_script") {
    script_folder_load(rest.c_str());
  } else if (command == "unload_script") {
    script_folder_unload(rest.c_str());
  } else if (strcasecmp(command.c_str(), "say") == 0) {
    script_console_say(rest.c_str());
  } else {
    script_event_console_input(command.c_str(), rest.c_str());
  }
  fflush(stdout);
}

// --- Players across a reload ----------------------------------------------------

namespace {

// Players the reload (or a content change) sent into a rejoin.
bool g_rejoin_marks[MAX_PLAYER_IDS];

// The byte of message 214 that tells a joined client to wait for a rejoin.
constexpr uint8_t SCRIPT_REJOIN_WAIT = 2;

void script_players_part_for_rejoin() {
  for (int slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    g_rejoin_marks[slot] = false;
    if (!net_session_connected(slot)) continue;
    if (!net_session_joined(slot)) {
      net_player_kick(slot, true, nullptr);
      continue;
    }
    script_event_player_part(slot, 0);
    if (!net_session_connected(slot)) continue;  // the handler kicked him
    net_send_to_player(slot, ID_BACK_TO_JOIN_SCREEN, &SCRIPT_REJOIN_WAIT, 1);
    g_rejoin_marks[slot] = true;
  }
}

void script_players_restart_marked() {
  for (int slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    if (!g_rejoin_marks[slot]) continue;
    g_rejoin_marks[slot] = false;
    net_join_restart(slot);
  }
}

}  // namespace

void script_players_reload_part() { script_players_part_for_rejoin(); }
void script_players_reload_rejoin() { script_players_restart_marked(); }

void script_players_rejoin_for_content() {
  script_players_part_for_rejoin();
  script_players_restart_marked();
}
