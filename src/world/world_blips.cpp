// Radar blips, server-wide or for one player. A player's own blips may push
// out his oldest one when the pool is full, so a game mode that keeps giving
// one player blips cannot run the pool dry for everybody else.
#include <cstring>

#include "server/text.h"
#include "world/world_notify.h"
#include "world/world_state.h"

namespace {

// Returns the lowest free slot. With the pool full, a server-wide request (negative owner) gets
// -1, while a player's request takes over the first slot holding one of that player's own blips.
int world_blip_slot_choose(int32_t owner_player) {
  for (int i = 0; i < MAX_BLIPS; ++i) {
    if (!g_state.world.blips[i].present) return i;
  }
  if (owner_player < 0) return -1;
  for (int i = 0; i < MAX_BLIPS; ++i) {
    const BlipRecord& b = g_state.world.blips[i];
    if (b.client_only && b.owner == owner_player) {
      // Removed the regular way, so the removal is announced before the slot's number is given out
      // again.
      world_blip_remove(i);
      return i;
    }
  }
  return -1;
}

}  // namespace

// The range is tested on the 64-bit id before it is used as an index, so a large id is not cut
// into a valid one.
bool world_blip_valid(int64_t id) { return id >= 0 && id < MAX_BLIPS && g_state.world.blips[id].present; }

BlipRecord* world_blip_get(int64_t id) { return world_blip_valid(id) ? &g_state.world.blips[id] : nullptr; }

// An owner of -1 makes the blip server-wide; anything lower is refused. Returns the slot, or -1 on
// failure.
int world_blip_create(int32_t owner_player, int32_t icon, float x, float y, float z, int32_t colour, int32_t world) {
  bool client_only = owner_player >= 0;
  if (owner_player < -1) return -1;
  // Checked before a slot is chosen, because choosing may already remove a blip.
  if (client_only && (owner_player >= MAX_PLAYER_IDS || !g_state.players[owner_player].active)) return -1;
  int id = world_blip_slot_choose(owner_player);
  if (id < 0) return -1;
  BlipRecord& b = g_state.world.blips[id];
  memset(&b, 0, sizeof b);
  b.present = 1;
  b.client_only = client_only ? 1 : 0;
  b.owner = client_only ? owner_player : -1;
  b.icon = icon;
  b.pos = {x, y, z};
  b.colour = colour;
  b.size = 1.0f;
  b.world = world < 0 ? 0 : world;
  // Separate from b.owner, which is the player: this array holds the value given to
  // world_blip_set_owner and must not carry over from the slot's last blip.
  g_state.world.blip_owner[id] = -1;
  // The call passes only the slot number, so the record has to be complete by now.
  world_notify_blip_created(id);
  return id;
}

bool world_blip_remove(int64_t id) {
  if (!world_blip_valid(id)) return false;
  int slot = static_cast<int>(id);
  // Comes before the memset, while the record still says whose blip it was and in which world.
  world_notify_blip_removed(slot);
  BlipRecord& b = g_state.world.blips[slot];
  memset(&b, 0, sizeof b);
  b.owner = -1;
  g_state.world.blip_owner[slot] = -1;
  return true;
}

bool world_blip_set_world(int64_t id, int32_t world) {
  BlipRecord* b = world_blip_get(id);
  if (!b) return false;
  if (world < 0) world = 0;
  if (b->world == world) return true;
  int slot = static_cast<int>(id);
  // A change of world is announced as a removal and a new creation. The removal must go out while
  // the record holds the old world, the creation once it holds the new one.
  world_notify_blip_removed(slot);
  b->world = world;
  world_notify_blip_created(slot);
  return true;
}

// -1 means either an invalid id or a blip without an owner set.
int16_t world_blip_owner(int64_t id) { return world_blip_valid(id) ? g_state.world.blip_owner[id] : -1; }

void world_blip_set_owner(int64_t id, int16_t folder) {
  if (world_blip_valid(id)) g_state.world.blip_owner[id] = folder;
}
