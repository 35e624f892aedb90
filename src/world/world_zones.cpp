// Gang zones: rectangles on the radar, shown per player. They have no world;
// what a player sees is kept in his PlayerGangZoneState.
#include <cstring>

#include "net/net_buffer.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_notify.h"
#include "world/world_state.h"

// The range test must come before the array access. Taking 64 bits lets an oversized id be refused
// before anything narrows it to int.
bool world_gangzone_valid(int64_t id) { return id >= 0 && id < MAX_GANG_ZONES && g_state.world.gang_zones[id].present; }

// The pointer leads straight into the pool: removing the zone zeroes that record and a later
// creation refills it, so it should not be kept across either.
GangZoneRecord* world_gangzone_get(int64_t id) {
  return world_gangzone_valid(id) ? &g_state.world.gang_zones[id] : nullptr;
}

// Takes the lowest free slot, so the id of a removed zone can come back for a new one. The corners
// are stored as given, without sorting, and -1 means that every slot is taken.
int world_gangzone_create(float min_x, float min_y, float max_x, float max_y) {
  for (int id = 0; id < MAX_GANG_ZONES; ++id) {
    GangZoneRecord& z = g_state.world.gang_zones[id];
    if (z.present) continue;
    z.present = 1;
    z.min_x = min_x;
    z.min_y = min_y;
    z.max_x = max_x;
    z.max_y = max_y;
    g_state.world.gang_zone_owner[id] = -1;
    // A fresh zone is shown to nobody, whatever the slot's last zone was.
    for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
      PlayerGangZoneState& s = g_state.world.gang_zone_states[p];
      // Players without an allocated state need no reset, because world_gangzone_state zeroes the
      // whole record when it first allocates it.
      if (s.allocated) {
        s.state[id] = 0;
        s.shown_colour[id] = 0;
        s.flash_colour[id] = 0;
      }
    }
    return id;
  }
  return -1;
}

bool world_gangzone_remove(int64_t id) {
  if (!world_gangzone_valid(id)) return false;
  int slot = static_cast<int>(id);
  // The notification runs while the record is still filled in; the memset after it clears present,
  // which is what frees the slot for world_gangzone_create.
  world_notify_gangzone_removed(slot);
  memset(&g_state.world.gang_zones[slot], 0, sizeof g_state.world.gang_zones[slot]);
  g_state.world.gang_zone_owner[slot] = -1;
  return true;
}

// With allocate false this is a pure lookup, and null means the player is out of range or has no
// state yet. Showing and flashing pass true because they have something to record; the other
// callers pass false and treat null as nothing to do.
PlayerGangZoneState* world_gangzone_state(int64_t player, bool allocate) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return nullptr;
  PlayerGangZoneState& s = g_state.world.gang_zone_states[player];
  if (!s.allocated) {
    if (!allocate) return nullptr;
    memset(&s, 0, sizeof s);
    s.allocated = 1;
  }
  return &s;
}

int16_t world_gangzone_owner(int64_t id) { return world_gangzone_valid(id) ? g_state.world.gang_zone_owner[id] : -1; }

void world_gangzone_set_owner(int64_t id, int16_t folder) {
  if (world_gangzone_valid(id)) g_state.world.gang_zone_owner[id] = folder;
}

// ---- Showing zones to players ---------------------------------------------
// Message 201, one player at a time: sub-kind 1 the shape and colour, 2 the
// zone hidden, 3 flashing in a colour, 4 the flash stopped. Only clients
// whose join has completed are sent anything; the catch-up of a join sends
// every zone marked shown before it.

namespace {

enum : uint8_t {
  GANGZONE_SUB_SHOW = 1,
  GANGZONE_SUB_HIDE = 2,
  GANGZONE_SUB_FLASH = 3,
  GANGZONE_SUB_FLASH_STOP = 4,
};
// One byte of sub-kind, two of zone id, four floats and a 32-bit colour: 1 + 2 + 16 + 4 = 23.
constexpr size_t GANGZONE_SHOW_SIZE = 23;

// All zone messages pass through this join test. Callers change the stored state whether or not
// the message goes out, so a change made during a join is not lost.
void zone_send(int player, const Writer& w) {
  if (net_out_join_complete(player)) net_out_to_player(player, ID_GANG_ZONES, w.start, w.size());
}

void zone_send_short(int player, uint8_t sub, int zone) {
  uint8_t buf[3];
  Writer w(buf, sizeof buf);
  w.u8(sub);
  w.u16(static_cast<uint16_t>(zone));
  zone_send(player, w);
}

void zone_send_colour(int player, uint8_t sub, int zone, int32_t colour) {
  uint8_t buf[7];
  Writer w(buf, sizeof buf);
  w.u8(sub);
  w.u16(static_cast<uint16_t>(zone));
  w.i32(colour);
  zone_send(player, w);
}

void zone_send_shape(int player, int zone, const PlayerGangZoneState& s) {
  const GangZoneRecord& z = g_state.world.gang_zones[zone];
  uint8_t buf[GANGZONE_SHOW_SIZE];
  Writer w(buf, sizeof buf);
  w.u8(GANGZONE_SUB_SHOW);
  w.u16(static_cast<uint16_t>(zone));
  w.f32(z.min_x);
  w.f32(z.min_y);
  w.f32(z.max_x);
  w.f32(z.max_y);
  w.i32(s.shown_colour[zone]);
  zone_send(player, w);
  // The flash follows the shape as a message of its own, so a zone that was set flashing while
  // hidden starts to flash as soon as it is shown.
  if (s.state[zone] & GANGZONE_FLASHING) zone_send_colour(player, GANGZONE_SUB_FLASH, zone, s.flash_colour[zone]);
}

// Whether the operation applies: an active player 0..254 and a present zone.
bool zone_target_ok(int64_t player, int64_t zone) {
  // The player range is checked before the cast to int, so a large 64-bit id cannot wrap round to
  // a valid player.
  return player >= 0 && player < MAX_PLAYER_IDS && world_player_get(static_cast<int>(player)) &&
         world_gangzone_valid(zone);
}

}  // namespace

// Calling this for a zone already shown replaces its colour and sends the shape again, with the
// flash after it if one is set.
bool world_gangzone_show(int64_t player, int64_t zone, int32_t colour) {
  if (!zone_target_ok(player, zone)) return false;
  // Cannot be null here, since zone_target_ok has already bounded the player number.
  PlayerGangZoneState* s = world_gangzone_state(player, true);
  s->state[zone] |= GANGZONE_SHOWN;
  s->shown_colour[zone] = colour;
  zone_send_shape(static_cast<int>(player), static_cast<int>(zone), *s);
  return true;
}

bool world_gangzone_hide(int64_t player, int64_t zone) {
  if (!zone_target_ok(player, zone)) return false;
  PlayerGangZoneState* s = world_gangzone_state(player, false);
  if (!s) return true;  // nothing was ever shown to him
  if (s->state[zone] & GANGZONE_SHOWN) {
    // Only the shown bit is cleared. A flash and its colour stay stored, and the next
    // world_gangzone_show sends them again.
    s->state[zone] &= static_cast<uint8_t>(~GANGZONE_SHOWN);
    zone_send_short(static_cast<int>(player), GANGZONE_SUB_HIDE, static_cast<int>(zone));
  }
  return true;
}

// For a hidden zone the flash is only recorded and nothing is sent; zone_send_shape delivers it
// once the zone is shown.
bool world_gangzone_flash(int64_t player, int64_t zone, int32_t colour) {
  if (!zone_target_ok(player, zone)) return false;
  PlayerGangZoneState* s = world_gangzone_state(player, true);
  s->state[zone] |= GANGZONE_FLASHING;
  s->flash_colour[zone] = colour;
  if (s->state[zone] & GANGZONE_SHOWN)
    zone_send_colour(static_cast<int>(player), GANGZONE_SUB_FLASH, static_cast<int>(zone), colour);
  return true;
}

bool world_gangzone_stop_flash(int64_t player, int64_t zone) {
  if (!zone_target_ok(player, zone)) return false;
  PlayerGangZoneState* s = world_gangzone_state(player, false);
  if (!s) return true;  // nothing was ever shown to him
  if (s->state[zone] & GANGZONE_FLASHING) {
    s->state[zone] &= static_cast<uint8_t>(~GANGZONE_FLASHING);
    s->flash_colour[zone] = 0;
    // A client that has the zone hidden gets no stop message; with the bit cleared, the next show
    // simply sends no flash.
    if (s->state[zone] & GANGZONE_SHOWN)
      zone_send_short(static_cast<int>(player), GANGZONE_SUB_FLASH_STOP, static_cast<int>(zone));
  }
  return true;
}

// Needs the player's join to count as complete already, otherwise zone_send drops each message.
void world_gangzones_send_to(int player) {
  const PlayerGangZoneState* s = world_gangzone_state(player, false);
  if (!s) return;
  for (int zone = 0; zone < MAX_GANG_ZONES; ++zone) {
    if (world_gangzone_valid(zone) && (s->state[zone] & GANGZONE_SHOWN)) zone_send_shape(player, zone, *s);
  }
}

// The edges belong to the zone: with min_x 0 and max_x 100, x = 100 is inside and 100.5 is not. An
// invalid zone contains nothing, and neither does one whose minimum exceeds its maximum.
bool world_gangzone_contains(int64_t zone, float x, float y) {
  const GangZoneRecord* z = world_gangzone_get(zone);
  return z && x >= z->min_x && x <= z->max_x && y >= z->min_y && y <= z->max_y;
}
