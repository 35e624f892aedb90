// The pickup pool and its respawn cycle: shown -> hidden (picked up) ->
// shown again after its respawn time, or hidden for good when one-time.
// Removed slots are taken again at once; a full pool takes over the slot of
// a one-time pickup that has been picked up for good.
#include <cstring>

#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "world/world_notify.h"
#include "world/world_state.h"

namespace {

bool world_pickup_in_range(int64_t id) { return id >= 0 && id < g_state.world.pickup_count; }

// A one-time pickup that was picked up never comes back: when the pool is
// full its slot is the one to give up.
int world_pickup_slot_evict_one_time() {
  WorldPools& w = g_state.world;
  for (int i = 0; i < w.pickup_count; ++i) {
    PickupRecord& p = w.pickups[i];
    if (!p.removed && p.one_time && p.hidden) {
      world_pickup_remove(i);
      return i;
    }
  }
  return -1;
}

int world_pickup_slot_choose() {
  WorldPools& w = g_state.world;
  int scan = w.pickup_count < MAX_PICKUPS ? w.pickup_count : MAX_PICKUPS;
  for (int i = 0; i < scan; ++i) {
    if (w.pickup_reuse[i] || w.pickups[i].removed) {
      w.pickup_reuse[i] = 0;
      return i;
    }
  }
  if (w.pickup_count < MAX_PICKUPS) return w.pickup_count;
  return world_pickup_slot_evict_one_time();
}

int32_t world_pickup_clamp_ammo(int32_t ammo) {
  if (ammo < PICKUP_AMMO_MIN) return PICKUP_AMMO_DEFAULT;
  return ammo > PICKUP_AMMO_MAX ? PICKUP_AMMO_MAX : ammo;
}

int world_pickup_place(int32_t model, int32_t weapon, int32_t ammo, float x, float y, float z, int32_t world) {
  int id = world_pickup_slot_choose();
  if (id < 0) return -1;
  WorldPools& w = g_state.world;
  PickupRecord& p = w.pickups[id];
  world_pickup_record_init(&p, model, x, y, z);
  p.world = world < 0 ? 0 : world;
  p.weapon = weapon;
  p.ammo = ammo;
  w.pickup_owner[id] = -1;
  w.pickup_reuse[id] = 0;
  if (id == w.pickup_count) ++w.pickup_count;
  world_notify_pickup_shown(id);
  return id;
}

}  // namespace

bool world_pickup_valid(int64_t id) { return world_pickup_in_range(id) && !g_state.world.pickups[id].removed; }

PickupRecord* world_pickup_get(int64_t id) { return world_pickup_valid(id) ? &g_state.world.pickups[id] : nullptr; }

int32_t world_pickup_default_respawn_ms() {
  int32_t seconds = g_config.pickup_respawn_time;
  if (seconds < 1) return 0;
  // Saturate rather than wrap: a very long setting still means "long".
  return seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}

void world_pickup_record_init(PickupRecord* p, int32_t model, float x, float y, float z) {
  memset(p, 0, sizeof *p);
  p->model = model;
  p->pos = {x, y, z};
  p->respawn_time = world_pickup_default_respawn_ms();
}

int world_pickup_create(int32_t model, float x, float y, float z, int32_t world) {
  return world_pickup_place(model, 0, 0, x, y, z, world);
}

int world_weapon_pickup_create(int32_t model, int32_t weapon, int32_t ammo, float x, float y, float z, int32_t world) {
  return world_pickup_place(model, weapon, world_pickup_clamp_ammo(ammo), x, y, z, world);
}

bool world_pickup_remove(int64_t id) {
  if (!world_pickup_valid(id)) return false;
  int slot = static_cast<int>(id);
  world_notify_pickup_removed(slot);
  PickupRecord& p = g_state.world.pickups[slot];
  p.removed = 1;
  p.respawn_due = 0;
  return true;
}

bool world_pickup_set_world(int64_t id, int32_t world) {
  PickupRecord* p = world_pickup_get(id);
  if (!p) return false;
  if (world < 0) world = 0;
  if (p->world == world) return true;
  int slot = static_cast<int>(id);
  world_notify_pickup_removed(slot);
  p->world = world;
  if (!p->hidden) world_notify_pickup_shown(slot);
  return true;
}

bool world_pickup_pick_up(int64_t player, int64_t pickup, uint32_t now_ms) {
  if (player < 0 || player >= MAX_PLAYER_IDS) return false;
  const PlayerRecord& who = g_state.players[player];
  PickupRecord* p = world_pickup_get(pickup);
  // Only a spawned player standing in the pickup's world can take it; a
  // report about any other pickup is a stale or forged message.
  if (!who.active || !who.spawned || !p || p->hidden || p->world != who.world) return false;
  int id = static_cast<int>(pickup);
  int pid = static_cast<int>(player);
  p->hidden = 1;
  world_notify_pickup_hidden(id);
  if (p->weapon != 0) {
    int32_t ammo = p->ammo < 1 ? PICKUP_AMMO_DEFAULT : p->ammo;
    world_notify_player_weapon_given(pid, p->weapon, ammo);
  }
  script_event_pickup_picked_up(pid, id);
  // The handler may have removed the pickup or reused its slot.
  p = world_pickup_get(id);
  if (p && p->hidden && !p->one_time) {
    uint32_t delay = p->respawn_time > 0 ? static_cast<uint32_t>(p->respawn_time) : 1u;
    p->respawn_due = clock_deadline(now_ms, delay);
  }
  return true;
}

void world_pickups_respawn_pass(uint32_t now_ms) {
  WorldPools& w = g_state.world;
  for (int id = 0; id < w.pickup_count; ++id) {
    PickupRecord& p = w.pickups[id];
    if (!p.hidden || p.removed || p.respawn_due == 0) continue;
    if (!clock_due(now_ms, p.respawn_due)) continue;
    p.respawn_due = 0;
    p.hidden = 0;
    world_notify_pickup_shown(id);
    script_event_pickup_respawn(id);
  }
}

int16_t world_pickup_owner(int64_t id) { return world_pickup_valid(id) ? g_state.world.pickup_owner[id] : -1; }

void world_pickup_set_owner(int64_t id, int16_t folder) {
  if (world_pickup_valid(id)) g_state.world.pickup_owner[id] = folder;
}
