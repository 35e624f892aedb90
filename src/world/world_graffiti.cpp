// Graffiti: pictures sprayed on walls, 1024 slots in the world pools. The
// clients learn about them through the decoration message (198) with the
// vehicle id -1: sub-kind 1 sets one, 2 removes one, 3 clears all. A
// client keeps no world with a graffiti, so the server sends each only to
// the players of its world and clears a player's view when he changes
// world.
#include <cstring>

#include "net/net_buffer.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

constexpr int32_t GRAFFITI_TARGET = -1;  // the vehicle id that says "graffiti"
constexpr uint8_t GRAFFITI_SET = 1;
constexpr uint8_t GRAFFITI_REMOVE = 2;
constexpr uint8_t GRAFFITI_CLEAR = 3;
// i32, u8, u16, u8, 8 x f32, u8, image
constexpr size_t GRAFFITI_SET_MAX = 4 + 1 + 2 + 1 + 8 * 4 + 1 + GRAFFITI_IMAGE_SIZE;

GraffitiRecord& rec(int64_t id) { return g_state.world.graffiti[id]; }

size_t build_set(int id, uint8_t* buf) {
  const GraffitiRecord& g = rec(id);
  Writer w(buf, GRAFFITI_SET_MAX);
  w.i32(GRAFFITI_TARGET);
  w.u8(GRAFFITI_SET);
  w.u16(static_cast<uint16_t>(id));
  w.u8(g.alpha);
  w.f32(g.pos.x);
  w.f32(g.pos.y);
  w.f32(g.pos.z);
  w.f32(g.normal.x);
  w.f32(g.normal.y);
  w.f32(g.normal.z);
  w.f32(g.width);
  w.f32(g.height);
  size_t n = strnlen(g.image, GRAFFITI_IMAGE_SIZE - 1);
  w.u8(static_cast<uint8_t>(n));
  w.write_bytes(g.image, n);
  return w.size();
}

size_t build_remove(int id, uint8_t* buf) {
  Writer w(buf, 7);
  w.i32(GRAFFITI_TARGET);
  w.u8(GRAFFITI_REMOVE);
  w.u16(static_cast<uint16_t>(id));
  return w.size();
}

void send_set_to_world(int id) {
  uint8_t buf[GRAFFITI_SET_MAX];
  size_t n = build_set(id, buf);
  net_out_to_world(rec(id).world, ID_DECORATION, buf, n);
}

void send_remove_to_world(int id, int32_t world) {
  uint8_t buf[7];
  size_t n = build_remove(id, buf);
  net_out_to_world(world, ID_DECORATION, buf, n);
}

void send_clear(int32_t player) {
  uint8_t buf[5];
  Writer w(buf, sizeof buf);
  w.i32(GRAFFITI_TARGET);
  w.u8(GRAFFITI_CLEAR);
  if (player < 0)
    net_out_to_all(ID_DECORATION, buf, w.size());
  else
    net_out_to_player(player, ID_DECORATION, buf, w.size());
}

// A player whose editor still points at a graffiti that goes must not edit
// whatever takes its slot next.
void editors_forget(int id) {
  for (int p = 0; p < MAX_PLAYER_IDS; ++p) {
    PlayerRecord& pr = g_state.players[p];
    if (id < 0 || pr.edited_graffiti == id) pr.edited_graffiti = -1;
  }
}

}  // namespace

bool world_graffiti_valid(int64_t id) { return id >= 0 && id < MAX_GRAFFITI && rec(id).present; }

GraffitiRecord* world_graffiti_get(int64_t id) { return world_graffiti_valid(id) ? &rec(id) : nullptr; }

int world_graffiti_add(const GraffitiRecord& g) {
  for (int id = 0; id < MAX_GRAFFITI; ++id) {
    if (rec(id).present) continue;
    editors_forget(id);
    rec(id) = g;
    rec(id).present = 1;
    if (rec(id).world < 0) rec(id).world = 0;
    rec(id).image[GRAFFITI_IMAGE_SIZE - 1] = '\0';
    send_set_to_world(id);
    return id;
  }
  return -1;
}

bool world_graffiti_changed(int64_t id) {
  if (!world_graffiti_valid(id)) return false;
  send_set_to_world(static_cast<int>(id));
  return true;
}

bool world_graffiti_remove(int64_t id) {
  if (!world_graffiti_valid(id)) return false;
  int32_t world = rec(id).world;
  memset(&rec(id), 0, sizeof(GraffitiRecord));
  editors_forget(static_cast<int>(id));
  send_remove_to_world(static_cast<int>(id), world);
  return true;
}

void world_graffiti_clear() {
  memset(g_state.world.graffiti, 0, sizeof g_state.world.graffiti);
  editors_forget(-1);
  send_clear(-1);
}

bool world_graffiti_set_world(int64_t id, int32_t world) {
  if (!world_graffiti_valid(id)) return false;
  if (world < 0) world = 0;
  int32_t old_world = rec(id).world;
  if (world == old_world) return true;
  send_remove_to_world(static_cast<int>(id), old_world);
  rec(id).world = world;
  send_set_to_world(static_cast<int>(id));
  return true;
}

int world_graffiti_count() {
  int n = 0;
  for (int id = 0; id < MAX_GRAFFITI; ++id)
    if (rec(id).present) ++n;
  return n;
}

void world_graffiti_send_to_player(int32_t player) {
  const PlayerRecord* p = world_player_get(player);
  if (!p || player >= MAX_PLAYER_IDS) return;
  uint8_t buf[GRAFFITI_SET_MAX];
  for (int id = 0; id < MAX_GRAFFITI; ++id) {
    if (!rec(id).present || rec(id).world != p->world) continue;
    size_t n = build_set(id, buf);
    net_out_to_player(player, ID_DECORATION, buf, n);
  }
}

// With no graffiti anywhere the client shows none either: every graffiti
// that went was removed on the clients that had it.
void world_graffiti_player_world_changed(int32_t player) {
  if (!world_player_get(player) || player >= MAX_PLAYER_IDS || world_graffiti_count() == 0) return;
  send_clear(player);
  world_graffiti_send_to_player(player);
}
