// The player pool: joined players and bots in slots 0..254, NPCs in 255..318.
// A slot is a player, bot or NPC exactly while its active flag is set.
#include <cstring>
#include <ctime>

#include "world/world_notify.h"
#include "world/world_state.h"

bool world_player_id_in_range(int64_t id) { return id >= 0 && id < MAX_PLAYER_SLOTS; }

bool world_player_valid(int id) { return world_player_id_in_range(id) && g_state.players[id].active; }

PlayerRecord* world_player_get(int id) { return world_player_valid(id) ? &g_state.players[id] : nullptr; }

bool world_player_is_npc_slot(int id) { return id >= NPC_FIRST_SLOT && id < MAX_PLAYER_SLOTS; }

namespace {

int world_player_clamp_limit(int limit) {
  if (limit < 0) return 0;
  return limit > MAX_PLAYER_IDS ? MAX_PLAYER_IDS : limit;
}

// The defaults of a slot that has just been taken: no name, no vehicle, not
// spawned, full health, shown on the map and in name tags.
void world_player_record_fill(PlayerRecord* p) {
  memset(p, 0, sizeof *p);
  p->joined_at = static_cast<int64_t>(time(nullptr));
  p->reg_vehicle = -1;
  p->reg_seat = -1;
  p->vehicle = -1;
  p->clip_weapon = -1;
  p->clip_ammo = 0;
  p->npc_number = -1;
  p->npc_target = -1;
  p->health = PLAYER_FULL_HEALTH;
  p->alpha = 255;
  p->nametag_shown = 1;
  p->marker_shown = 1;
  p->voice_allowed = 1;
  p->weapon_accuracy = 100;
  p->dialog_id = -1;
  p->platform = PLATFORM_PC;
  p->attach_target = -1;
  p->edited_object = -1;
  p->edited_graffiti = -1;
  // The server's display defaults (ToggleImprovedCarCam, SetPlayerBlipStyle
  // without a player) hold for players who come later too.
  p->improved_car_cam = g_state.settings.improved_car_cam;
  p->blip_style = g_state.settings.blip_style;
  p->improved_blips = g_state.settings.blip_style != BLIPSTYLE_DEFAULT ? 1 : 0;
}

}  // namespace

int world_player_slot_find_free(int limit) {
  limit = world_player_clamp_limit(limit);
  for (int id = 0; id < limit; ++id) {
    if (!g_state.players[id].active) return id;
  }
  return -1;
}

int world_bot_slot_find_free(int limit) {
  limit = world_player_clamp_limit(limit);
  for (int id = MAX_PLAYER_IDS - 1; id >= limit; --id) {
    if (!g_state.players[id].active) return id;
  }
  return -1;
}

int world_npc_slot_find_free() {
  for (int id = NPC_FIRST_SLOT; id < MAX_PLAYER_SLOTS; ++id) {
    if (!g_state.players[id].active) return id;
  }
  return -1;
}

bool world_player_take(int id) {
  if (!world_player_id_in_range(id)) return false;
  PlayerRecord* p = &g_state.players[id];
  world_player_record_fill(p);
  p->active = 1;
  if (world_player_is_npc_slot(id)) {
    p->is_npc = 1;
    p->npc_number = id - NPC_FIRST_SLOT;
  }
  return true;
}

bool world_player_release(int id) {
  if (!world_player_valid(id)) return false;
  WorldPools& w = g_state.world;
  // The client is gone, so nobody needs telling about its own markers.
  for (int m = 0; m < MAX_MARKERS; ++m) {
    MarkerRecord& r = w.markers[m];
    if (r.present && r.client_only && r.owner == id) {
      memset(&r, 0, sizeof r);
      r.owner = -1;
      w.marker_owner[m] = -1;
    }
  }
  for (int b = 0; b < MAX_BLIPS; ++b) {
    BlipRecord& r = w.blips[b];
    if (r.present && r.client_only && r.owner == id) {
      memset(&r, 0, sizeof r);
      r.owner = -1;
      w.blip_owner[b] = -1;
    }
  }
  if (id < MAX_PLAYER_IDS) {
    memset(&w.gang_zone_states[id], 0, sizeof w.gang_zone_states[id]);
    // Objects carried by the player stay where the clients last saw them.
    world_object_attachments_to_end(OBJECT_ATTACH_PLAYER, id);
  }
  if (world_player_is_npc_slot(id)) w.npc_owner[id - NPC_FIRST_SLOT] = -1;
  PlayerRecord* p = &g_state.players[id];
  memset(p, 0, sizeof *p);
  p->vehicle = -1;
  p->npc_number = -1;
  return true;
}

int world_player_count_active() {
  int n = 0;
  for (int id = 0; id < MAX_PLAYER_IDS; ++id) n += g_state.players[id].active ? 1 : 0;
  return n;
}

bool world_player_in_marker(int player, int marker) {
  if (!world_player_id_in_range(player) || marker < 0 || marker >= MAX_MARKERS) return false;
  return (g_state.players[player].marker_membership[marker / 32] >> (marker % 32)) & 1u;
}

void world_player_set_in_marker(int player, int marker, bool inside) {
  if (!world_player_id_in_range(player) || marker < 0 || marker >= MAX_MARKERS) return;
  uint32_t& word = g_state.players[player].marker_membership[marker / 32];
  uint32_t bit = 1u << (marker % 32);
  word = inside ? (word | bit) : (word & ~bit);
}

void world_player_attachment_end(int player) {
  PlayerRecord* p = world_player_get(player);
  if (!p || p->attach_target < 0) return;
  p->attach_target = -1;
  p->attach_kind = PLAYER_ATTACH_NONE;
  p->attach_offset = {0, 0, 0};
  p->attach_angle = 0;
  world_notify_player_attachment(player);
}

void world_player_attachments_to_end(uint8_t kind, int32_t target) {
  for (int id = 0; id < MAX_PLAYER_SLOTS; ++id) {
    const PlayerRecord& p = g_state.players[id];
    if (p.active && p.attach_target == target && p.attach_kind == kind) world_player_attachment_end(id);
  }
}
