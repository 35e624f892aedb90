// Reads of the player pool for the network layer. A slot counts as in use
// while its record is active; bots are in use too but have no peer, so the
// senders pass them by.
#include "net/net_world_view.h"

#include "session/net_query.h"
#include "world/world_state.h"

namespace {

const PlayerRecord* view_player(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return nullptr;
  const PlayerRecord& p = g_state.players[slot];
  return p.active ? &p : nullptr;
}

}  // namespace

bool net_player_connected(int32_t slot) { return view_player(slot) != nullptr; }

int32_t net_player_world(int32_t slot) {
  const PlayerRecord* p = view_player(slot);
  return p ? p->world : 0;
}

bool net_player_position(int32_t slot, float* x, float* y, float* z) {
  const PlayerRecord* p = view_player(slot);
  if (!p || !p->position_known) {
    *x = *y = *z = 0.0f;
    return false;
  }
  *x = p->pos.x;
  *y = p->pos.y;
  *z = p->pos.z;
  return true;
}

const char* net_player_name(int32_t slot) {
  const PlayerRecord* p = view_player(slot);
  return p ? p->name : "";
}

int32_t net_player_ping(int32_t slot) {
  const PlayerRecord* p = view_player(slot);
  return p ? p->ping : 0;
}
