// Gang zones: rectangles on the radar, shown per player. They have no world;
// what a player sees is kept in his PlayerGangZoneState.
#include <cstring>

#include "world/world_notify.h"
#include "world/world_state.h"

bool world_gangzone_valid(int64_t id) { return id >= 0 && id < MAX_GANG_ZONES && g_state.world.gang_zones[id].present; }

GangZoneRecord* world_gangzone_get(int64_t id) {
  return world_gangzone_valid(id) ? &g_state.world.gang_zones[id] : nullptr;
}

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
  world_notify_gangzone_removed(slot);
  memset(&g_state.world.gang_zones[slot], 0, sizeof g_state.world.gang_zones[slot]);
  g_state.world.gang_zone_owner[slot] = -1;
  return true;
}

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
