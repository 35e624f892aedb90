// Messages and shared steps of the Player family: money, vehicle exits,
// attachments, world changes and the end of a spawn.
#include <cstring>

#include "net/net_buffer.h"
#include "script/fn_player_internal.h"
#include "script/script_events.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace player_bind {

namespace {

constexpr float VEHICLE_EXIT_LIFT = 4.0f;  // the exit puts the player above his position
constexpr size_t ATTACHMENT_SIZE = 35;

void attachment_write(Writer& w, int32_t id, const PlayerRecord& p, bool attached) {
  w.u8(0);  // a player (objects use 1)
  w.i32(id);
  w.u8(attached ? p.attach_kind : 0);
  w.i32(attached ? p.attach_target : 0);
  w.f32(attached ? p.attach_offset.x : 0.0f);
  w.f32(attached ? p.attach_offset.y : 0.0f);
  w.f32(attached ? p.attach_offset.z : 0.0f);
  w.f32(0.0f);
  w.f32(0.0f);
  w.f32(attached ? p.attach_angle : 0.0f);
  w.u8(0);
}

void to_joined_in_world(int32_t world, uint8_t id, const uint8_t* buf, size_t n) {
  for (int32_t p = 0; p < MAX_PLAYER_IDS; ++p) {
    if (g_state.players[p].world == world && net_out_join_complete(p)) net_out_to_player(p, id, buf, n);
  }
}

}  // namespace

void send_money(int32_t id) {
  const PlayerRecord& p = rec(id);
  uint8_t buf[12];
  Writer w(buf, sizeof buf);
  w.i32(id);
  w.i32(p.cash);
  net_out_to_player(id, ID_PLAYER_MONEY, buf, w.size());
  if (!g_state.settings.real_money) return;
  Writer wide(buf, sizeof buf);
  wide.i32(id);
  wide.write(p.real_money);
  net_out_to_player(id, ID_PLAYER_MONEY_WIDE, buf, wide.size());
}

void send_vehicle_exit(int32_t id, int32_t vehicle, bool to_self) {
  const PlayerRecord& p = rec(id);
  uint8_t buf[28];
  Writer w(buf, sizeof buf);
  w.i32(id);
  w.i32(vehicle);
  w.i32(1);
  w.f32(p.pos.x);
  w.f32(p.pos.y);
  w.f32(p.pos.z + VEHICLE_EXIT_LIFT);
  w.f32(p.angle);
  net_out_to_world(p.world, ID_VEHICLE_EXIT, buf, w.size(), to_self ? -1 : id);
}

void send_attachment(int32_t id) {
  const PlayerRecord& p = rec(id);
  uint8_t buf[ATTACHMENT_SIZE];
  Writer w(buf, sizeof buf);
  attachment_write(w, id, p, p.attach_target >= 0);
  to_joined_in_world(p.world, ID_ATTACHMENT, buf, w.size());
}

void attachment_end(int32_t id) {
  PlayerRecord* p = world_player_get(id);
  if (!p || p->attach_target < 0) return;
  p->attach_target = -1;
  p->attach_kind = PLAYER_ATTACH_NONE;
  p->attach_offset = {0, 0, 0};
  p->attach_angle = 0;
  if (id < MAX_PLAYER_IDS) send_attachment(id);
}

void world_move(int32_t id, int32_t world) {
  PlayerRecord& p = rec(id);
  if (world < 0) world = 0;
  if (p.world == world) return;
  attachment_end(id);
  p.world = world;
  net_player_send_world(id);
  // The attached players of the new world.
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    const PlayerRecord* o = world_player_get(other);
    if (!o || other == id || o->world != world || o->attach_target < 0) continue;
    uint8_t buf[ATTACHMENT_SIZE];
    Writer w(buf, sizeof buf);
    attachment_write(w, other, *o, true);
    if (net_out_join_complete(id)) net_out_to_player(id, ID_ATTACHMENT, buf, w.size());
  }
}

void spawn_finish(int32_t id, int32_t spawn_class) {
  PlayerRecord& p = rec(id);
  attachment_end(id);
  p.spawned = 1;
  net_sync_spawn_order_sent(id);
  script_event_player_spawn(id, spawn_class);
  if (!world_player_valid(id)) return;  // a handler kicked him
  net_player_send_team_colour(id);
  net_player_send_tag_state(id);
}

}  // namespace player_bind
