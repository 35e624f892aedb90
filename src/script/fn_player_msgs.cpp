// Messages and shared steps of the Player family: money, vehicle exits,
// attachments, world changes and the end of a spawn.
#include <cstring>

#include "net/net_buffer.h"
#include "script/fn_player_internal.h"
#include "script/script_events.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "traffic/traffic_bots.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace player_bind {

namespace {

constexpr float VEHICLE_EXIT_LIFT = 4.0f;  // the exit puts the player above his position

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

void send_attachment(int32_t id) { net_player_send_attachment(id); }

void attachment_end(int32_t id) { world_player_attachment_end(id); }

void world_move(int32_t id, int32_t world) {
  PlayerRecord& p = rec(id);
  if (world < 0) world = 0;
  if (p.world == world) return;
  attachment_end(id);
  p.world = world;
  net_player_send_world(id);
  if (net_out_join_complete(id)) net_player_send_attachments_to(id);
}

void spawn_finish(int32_t id, int32_t spawn_class) {
  PlayerRecord& p = rec(id);
  attachment_end(id);
  p.spawned = 1;
  bot_revive(id);  // a dead bot comes back to life by a spawn
  net_sync_spawn_order_sent(id);
  script_event_player_spawn(id, spawn_class);
  if (!world_player_valid(id)) return;  // a handler kicked him
  net_player_send_team_colour(id);
  net_player_send_tag_state(id);
}

}  // namespace player_bind
