/*
 * Owns the single global server state and gives it its starting values, lays the configuration
 * over them and wipes the world part again on demand. Initialisation must run first, with g_config
 * already filled, because it clears the whole record before setting defaults and finishing with
 * the world reset. The visibility tests at the end read the same pools: each turns a player number
 * and an entity id into records and answers false when either is absent.
 */
#include "world/world_state.h"
#include "traffic/traffic.h"
#include "traffic/traffic_bots.h"
#include "traffic/traffic_npcs.h"

#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/text.h"
#include "server/version.h"
#include "world/world_skins.h"

ServerState g_state;

void world_state_init() {
  // The skin buffers are the only memory the state owns.
  world_skins_free_all();
  // Must follow the freeing above, since zeroing erases the data pointers. It also clears the
  // bans, the vehicle colour table and the skin cache's loaded flag, so those can only be filled
  // afterwards.
  memset(&g_state, 0, sizeof g_state);
  traffic_reset();
  bots_init();
  npcs_init();
  WorldSettings& s = g_state.settings;
  text_copy(s.version, sizeof s.version, server_version());
  text_copy(s.gamemode_name, sizeof s.gamemode_name, "Deathmatch");
  s.player_limit = 100;
  s.default_scoreboard = 1;
  s.clock_hour = 12;
  s.clock_minute = 0;
  s.clock_running = 1;
  s.clock_minute_ms = 1000;
  s.wasted = WastedSettings{0, 0, 1, 200, 200, 200};
  s.game_speed = 1.0f;
  s.gravity = 0.008f;
  s.islands = g_config.islands;
  s.passenger_key = g_config.passenger_key;
  s.traffic_passenger = g_config.traffic_passenger;
  s.passenger_radio = g_config.passenger_radio;
  s.sync_custom_skins = 1;
  s.trains = 1;
  // Zero is a real vehicle id and a real NPC number, so the cleared slots need -1 to mean none.
  for (int i = 0; i < MAX_PLAYER_SLOTS; ++i) {
    g_state.players[i].vehicle = -1;
    g_state.players[i].npc_number = -1;
  }
  world_state_reset_world();
}

void world_state_apply_config() {
  WorldSettings& s = g_state.settings;
  text_copy(s.server_name, sizeof s.server_name, g_config.server_name);
  // The else branch matters on a repeated call: without it an earlier password would stay in
  // force.
  if (config_has_password(&g_config))
    text_copy(s.password, sizeof s.password, g_config.password);
  else
    s.password[0] = '\0';
  s.default_scoreboard = g_config.default_scoreboard;
  s.player_limit = config_player_limit(&g_config);
  printf("MAX PLAYERS: %d\n", s.player_limit);
  // An empty configured value leaves the stored one alone, so the mode name stays "Deathmatch"
  // after a fresh initialisation.
  if (g_config.gamemode_name[0]) text_copy(s.gamemode_name, sizeof s.gamemode_name, g_config.gamemode_name);
  if (g_config.owner[0]) text_copy(s.owner, sizeof s.owner, g_config.owner);
  if (g_config.website[0]) text_copy(s.website, sizeof s.website, g_config.website);
}

namespace {

// Run after the pools are zeroed, because an owner of 0 would name a script folder instead of
// none.
void world_owner_array_clear(int16_t* owners, int n) {
  for (int i = 0; i < n; ++i) owners[i] = -1;
}

}  // namespace

void world_state_reset_world() {
  WorldPools& w = g_state.world;
  memset(&w, 0, sizeof w);
  traffic_clear_all();
  npc_remove_all();
  world_vehicles_forget(-1);
  world_owner_array_clear(w.vehicle_owner, MAX_VEHICLES);
  world_owner_array_clear(w.object_owner, MAX_OBJECTS);
  world_owner_array_clear(w.pickup_owner, MAX_PICKUPS);
  world_owner_array_clear(w.marker_owner, MAX_MARKERS);
  world_owner_array_clear(w.blip_owner, MAX_BLIPS);
  world_owner_array_clear(w.gang_zone_owner, MAX_GANG_ZONES);
  world_owner_array_clear(w.npc_owner, MAX_NPCS);
  // Every NPC goes with the world; their clients learn it from the NPC
  // subsystem, which runs its own removal before the reset.
  for (int id = NPC_FIRST_SLOT; id < MAX_PLAYER_SLOTS; ++id) {
    if (g_state.players[id].active) world_player_release(id);
  }
  // Nobody is inside a marker that no longer exists.
  for (int p = 0; p < MAX_PLAYER_SLOTS; ++p)
    memset(g_state.players[p].marker_membership, 0, sizeof g_state.players[p].marker_membership);
}

// --- Visibility -------------------------------------------------------------

namespace {

// Bounded by the 255 player ids, not the 319 slots, so NPC 255 gets null and sees nothing. The
// active flag is left to the caller.
const PlayerRecord* world_viewer(int player) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return nullptr;
  return &g_state.players[player];
}

}  // namespace

bool world_vehicle_visible_to(int vehicle, int player) {
  const PlayerRecord* p = world_viewer(player);
  const VehicleRecord* v = world_vehicle_get(vehicle);
  return p && v && v->world == p->world;
}

bool world_object_visible_to(int object, int player) {
  const PlayerRecord* p = world_viewer(player);
  const ObjectRecord* o = world_object_get(object);
  return p && o && o->world == p->world;
}

bool world_pickup_visible_to(int pickup, int player) {
  const PlayerRecord* p = world_viewer(player);
  const PickupRecord* k = world_pickup_get(pickup);
  return p && k && !k->hidden && k->world == p->world;
}

// A client-only marker owned by player 7 is visible to player 7 alone, and only while both worlds
// match.
bool world_marker_visible_to(int marker, int player) {
  const PlayerRecord* p = world_viewer(player);
  const MarkerRecord* m = world_marker_get(marker);
  return p && m && (!m->client_only || m->owner == player) && m->world == p->world;
}

bool world_blip_visible_to(int blip, int player) {
  const PlayerRecord* p = world_viewer(player);
  const BlipRecord* b = world_blip_get(blip);
  return p && b && (!b->client_only || b->owner == player) && b->world == p->world;
}

// Zones have no world to compare. Passing false avoids allocating state just for a query. A state
// of 3 (shown and flashing) passes, while 2 (flashing only) does not.
bool world_gangzone_visible_to(int zone, int player) {
  if (zone < 0 || zone >= MAX_GANG_ZONES) return false;
  const PlayerGangZoneState* s = world_gangzone_state(player, false);
  return s && g_state.world.gang_zones[zone].present && (s->state[zone] & GANGZONE_SHOWN) != 0;
}
