// Spheres and checkpoints share one pool of markers, server-wide or for one
// player. The presence check keeps, per player, one bit per marker telling
// whether the player is inside, and raises the enter and exit events when
// the bit changes; gang zones are checked in the same pass.
#include <cstring>

#include "script/script_events.h"
#include "server/clock.h"
#include "world/world_notify.h"
#include "world/world_state.h"

namespace {

constexpr int32_t PRESENCE_CHECK_INTERVAL_MS = 100;
constexpr int32_t MARKER_REFRESH_INTERVAL_MS = 10000;
// The refresh is a round over the players: at most this many lists per pass,
// so a full server's lists do not all go out in one pass (a pass comes about
// every 10 ms: 255 players take about 0.3 s of the 10).
constexpr int MARKER_REFRESH_PLAYERS_PER_PASS = 8;
int g_marker_refresh_next = MAX_PLAYER_IDS;  // the next player of the round; MAX_PLAYER_IDS: no round
// A checkpoint is a cylinder reaching from 3 units below its centre to 2
// units above its radius.
constexpr float CHECKPOINT_DEPTH_BELOW = 3.0f;
constexpr float CHECKPOINT_EXTRA_ABOVE = 2.0f;

int world_marker_slot_choose() {
  for (int i = 0; i < MAX_MARKERS; ++i) {
    if (!g_state.world.markers[i].present) return i;
  }
  return -1;
}

// A player has at most one client sphere: a new one replaces the old.
void world_marker_remove_client_spheres(int player) {
  for (int i = 0; i < MAX_MARKERS; ++i) {
    const MarkerRecord& m = g_state.world.markers[i];
    if (m.present && m.client_only && !m.checkpoint && m.owner == player) world_marker_remove(i);
  }
}

bool world_marker_contains(const MarkerRecord& m, const WorldVec3& point) {
  float r = m.radius;
  float dx = point.x - m.pos.x, dy = point.y - m.pos.y, dz = point.z - m.pos.z;
  if (m.checkpoint)
    return dx * dx + dy * dy <= r * r && dz >= -CHECKPOINT_DEPTH_BELOW && dz <= r + CHECKPOINT_EXTRA_ABOVE;
  return dx * dx + dy * dy + dz * dz <= r * r;
}

void world_marker_raise(const MarkerRecord& m, int player, int marker, bool inside) {
  if (m.checkpoint) {
    if (inside)
      script_event_player_enter_checkpoint(player, marker);
    else
      script_event_player_exit_checkpoint(player, marker);
  } else {
    if (inside)
      script_event_player_enter_sphere(player, marker);
    else
      script_event_player_exit_sphere(player, marker);
  }
}

WorldVec3 world_presence_point(const PlayerRecord& p) {
  if (p.vehicle >= 0 && p.vehicle < MAX_VEHICLES) {
    if (const VehicleRecord* v = world_vehicle_get(p.vehicle)) return v->pos;
  }
  return p.pos;
}

// Returns false when an event handler freed the player's slot.
bool world_presence_check_markers(int player) {
  for (int n = 0; n < MAX_MARKERS; ++n) {
    const PlayerRecord& p = g_state.players[player];
    const MarkerRecord& m = g_state.world.markers[n];
    if (!m.present) continue;
    WorldVec3 point = world_presence_point(p);
    bool inside = m.world == p.world && m.radius > 0.0f && world_marker_contains(m, point);
    if (inside == world_player_in_marker(player, n)) continue;
    world_player_set_in_marker(player, n, inside);
    if (m.client_only && m.owner != player) continue;  // another player's marker: no event
    world_marker_raise(m, player, n, inside);
    if (!g_state.players[player].active) return false;
  }
  return true;
}

void world_presence_check_zones(int player) {
  for (int z = 0; z < MAX_GANG_ZONES; ++z) {
    // The handler of an earlier zone may have changed anything: look again.
    PlayerGangZoneState* s = world_gangzone_state(player, false);
    if (!s || !g_state.players[player].active) return;
    const GangZoneRecord& zone = g_state.world.gang_zones[z];
    bool counts = (s->state[z] & GANGZONE_SHOWN) && zone.present;
    WorldVec3 point = world_presence_point(g_state.players[player]);
    bool inside =
        counts && point.x >= zone.min_x && point.x <= zone.max_x && point.y >= zone.min_y && point.y <= zone.max_y;
    bool was_inside = (s->state[z] & GANGZONE_INSIDE) != 0;
    if (inside == was_inside) continue;
    s->state[z] = inside ? (s->state[z] | GANGZONE_INSIDE) : (s->state[z] & ~GANGZONE_INSIDE);
    if (!counts) continue;
    if (inside)
      script_event_player_enter_gang_zone(player, z);
    else
      script_event_player_leave_gang_zone(player, z);
  }
}

}  // namespace

bool world_marker_valid(int64_t id) { return id >= 0 && id < MAX_MARKERS && g_state.world.markers[id].present; }

MarkerRecord* world_marker_get(int64_t id) { return world_marker_valid(id) ? &g_state.world.markers[id] : nullptr; }

int world_marker_create(bool checkpoint, int32_t owner_player, float x, float y, float z, float radius, uint8_t r,
                        uint8_t g, uint8_t b, uint8_t a, uint8_t type, int32_t world) {
  if (!(radius > 0.0f)) return -1;  // also refuses NaN
  bool client_only = owner_player >= 0;
  if (client_only && (owner_player >= MAX_PLAYER_IDS || !g_state.players[owner_player].active)) return -1;
  if (owner_player < -1) return -1;
  if (client_only && !checkpoint) world_marker_remove_client_spheres(owner_player);
  int id = world_marker_slot_choose();
  if (id < 0) return -1;
  MarkerRecord& m = g_state.world.markers[id];
  memset(&m, 0, sizeof m);
  m.present = 1;
  m.client_only = client_only ? 1 : 0;
  m.owner = client_only ? owner_player : -1;
  m.pos = {x, y, z};
  m.radius = radius;
  m.r = r;
  m.g = g;
  m.b = b;
  m.a = a;
  m.type = type;
  m.world = world < 0 ? 0 : world;
  m.checkpoint = checkpoint ? 1 : 0;
  g_state.world.marker_owner[id] = -1;
  // Nobody counts as inside a fresh marker: the first check decides.
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) world_player_set_in_marker(p, id, false);
  world_notify_marker_created(id);
  return id;
}

bool world_marker_remove(int64_t id) {
  if (!world_marker_valid(id)) return false;
  int slot = static_cast<int>(id);
  world_notify_marker_removed(slot);
  MarkerRecord& m = g_state.world.markers[slot];
  memset(&m, 0, sizeof m);
  m.owner = -1;
  g_state.world.marker_owner[slot] = -1;
  return true;
}

bool world_marker_set_world(int64_t id, int32_t world) {
  MarkerRecord* m = world_marker_get(id);
  if (!m) return false;
  if (world < 0) world = 0;
  if (m->world == world) return true;
  int slot = static_cast<int>(id);
  world_notify_marker_removed(slot);
  m->world = world;
  world_notify_marker_created(slot);
  return true;
}

void world_markers_presence_pass(uint32_t now_ms) {
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    PlayerRecord& r = g_state.players[p];
    if (!r.active || !r.position_known) continue;
    if (r.last_presence_check != 0 && clock_diff(now_ms, r.last_presence_check) < PRESENCE_CHECK_INTERVAL_MS) continue;
    r.last_presence_check = now_ms == 0 ? 1 : now_ms;
    if (!world_presence_check_markers(p)) continue;
    world_presence_check_zones(p);
  }
}

void world_markers_refresh_pass(uint32_t now_ms) {
  WorldPools& w = g_state.world;
  if (w.last_marker_refresh == 0) {
    w.last_marker_refresh = now_ms == 0 ? 1 : now_ms;
    return;
  }
  if (clock_diff(now_ms, w.last_marker_refresh) >= MARKER_REFRESH_INTERVAL_MS) {
    w.last_marker_refresh = now_ms == 0 ? 1 : now_ms;
    g_marker_refresh_next = 0;
  }
  int served = 0;
  while (g_marker_refresh_next < MAX_PLAYER_IDS && served < MARKER_REFRESH_PLAYERS_PER_PASS) {
    int p = g_marker_refresh_next++;
    if (!g_state.players[p].active) continue;
    world_notify_marker_list(p);
    ++served;
  }
}

int16_t world_marker_owner(int64_t id) { return world_marker_valid(id) ? g_state.world.marker_owner[id] : -1; }

void world_marker_set_owner(int64_t id, int16_t folder) {
  if (world_marker_valid(id)) g_state.world.marker_owner[id] = folder;
}
