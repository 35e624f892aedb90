// The small combat relays: local effects, damage reports, hits, shot traces,
// shots and vehicle aim.
//
// Every one of them names its sender in a player field, which the server
// overwrites with the real sender before anything else reads it. The
// messages relayed whole (38, 39, and 211 with flag 0) are capped in length
// and rate per player, so that one client cannot push large packets to
// everybody thousands of times a second.
#include <cmath>
#include <cstring>

#include "net/net_buffer.h"
#include "session/net_handlers.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "session/net_sync.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "traffic/traffic_bots.h"

namespace {

const float LOCAL_EFFECT_RADIUS = 400.0f;
const size_t LOCAL_EFFECT_MIN = 32;
// The layouts carry a few fields after their fixed part; nothing a client
// sends needs more than this.
const size_t LOCAL_EFFECT_MAX = 128;
const size_t PLAYER_DAMAGE_MAX = 128;

const uint32_t TRACE_INTERVAL_MS = 30;
const uint32_t SHOT_INTERVAL_MS = 20;
const uint32_t AIM_INTERVAL_MS = 40;
const float TRACE_LIMIT = 5000.0f;
const float SHOT_LIMIT = 20000.0f;
const float AIM_LIMIT = 100.0f;
const uint8_t TRACE_KIND_MAX = 7;

// Token buckets of the whole-message relays: a steady rate with room for a
// short burst (a shotgun blast reports several hits at once).
enum RelayBucket : int { BUCKET_LOCAL_EFFECT = 0, BUCKET_DAMAGE = 1, BUCKET_AIM_OFF = 2 };
struct BucketRule {
  float per_second;
  float burst;
};
const BucketRule BUCKET_RULES[3] = {{20.0f, 10.0f}, {50.0f, 20.0f}, {25.0f, 5.0f}};

bool bucket_take(NetSyncPlayer* s, int bucket, uint32_t now) {
  const BucketRule& rule = BUCKET_RULES[bucket];
  float& tokens = s->relay_tokens[bucket];
  uint32_t& refill = s->relay_refill_tick[bucket];
  if (refill == 0) {
    tokens = rule.burst;
  } else {
    int32_t elapsed = clock_diff(now, refill);
    if (elapsed > 0) tokens += static_cast<float>(elapsed) * rule.per_second / 1000.0f;
    if (tokens > rule.burst) tokens = rule.burst;
  }
  refill = clock_deadline(now, 0);
  if (tokens < 1.0f) return false;
  tokens -= 1.0f;
  return true;
}

// At most one message per interval; the first one always passes.
bool interval_pass(uint32_t& last, uint8_t& seen, uint32_t now, uint32_t interval) {
  if (seen && clock_diff(now, last) < static_cast<int32_t>(interval)) return false;
  seen = 1;
  last = now;
  return true;
}

bool inside(float v, float limit) { return v > -limit && v < limit; }

bool player_in_vehicle(int32_t slot) { return g_state.players[slot].reg_vehicle >= 0; }

}  // namespace

// ---- Local effect (38) --------------------------------------------------------
// i32 player, i32 value, f32 x, f32 y, further bytes: something the client
// shows around a point. Relayed whole to the players of the sender's world
// within 400 units of the point (and to those whose position is not known).
void net_handle_local_effect(int32_t slot, const uint8_t* payload, size_t size) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || size < LOCAL_EFFECT_MIN || size > LOCAL_EFFECT_MAX) return;
  Reader r(payload, size);
  r.i32();
  r.i32();
  float x = r.f32();
  float y = r.f32();
  if (!r.ok || !net_sync_value_valid(x) || !net_sync_value_valid(y)) return;
  if (!bucket_take(s, BUCKET_LOCAL_EFFECT, clock_ms())) return;
  uint8_t relay[LOCAL_EFFECT_MAX];
  memcpy(relay, payload, size);
  net_move_set_i32(relay, 0, slot);
  net_broadcast_radius(ID_LOCAL_EFFECT, relay, static_cast<int32_t>(size), slot, x, y, LOCAL_EFFECT_RADIUS);
}

// ---- Player damage (39) -------------------------------------------------------
// i32 target, i32 attacker, i32 weapon, f32 damage, i32 body part, further
// bytes: the sender hurt another player. A real player target receives the
// message whole, with the attacker naming the sender. Bots take the damage
// on the server, within the same rate; NPC slots never take damage from
// this message.
void net_handle_player_damage(int32_t slot, const uint8_t* payload, size_t size) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || size > PLAYER_DAMAGE_MAX) return;
  Reader r(payload, size);
  int32_t target = r.i32();
  r.i32();
  int32_t weapon = r.i32();
  float damage = r.f32();
  int32_t body_part = r.i32();
  if (!r.ok || target < 0 || target >= MAX_PLAYER_IDS || target == slot || !std::isfinite(damage)) return;
  const PlayerRecord& t = g_state.players[target];
  if (!t.active) return;
  if (t.is_bot) {
    uint32_t now = clock_ms();
    if (bucket_take(s, BUCKET_DAMAGE, now)) bot_damage(target, weapon, damage, body_part, slot, now);
    return;
  }
  if (!net_sync_connected(target)) return;
  if (!bucket_take(s, BUCKET_DAMAGE, clock_ms())) return;
  uint8_t relay[PLAYER_DAMAGE_MAX];
  memcpy(relay, payload, size);
  net_move_set_i32(relay, 4, slot);
  net_send_to_player(target, ID_PLAYER_DAMAGE, relay, static_cast<int32_t>(size));
}

// ---- Shot player (56) ---------------------------------------------------------
// i32 shooter, i32 target, i32 weapon, i32 body part: the sender hit a
// player. Raises onPlayerShotPlayer for a connected target other than the
// sender; a bot target takes the weapon's fixed damage while lag_comp is
// off (with it on, the shooter's damage report 39 does it).
void net_handle_shot_player(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  r.i32();
  int32_t target = r.i32();
  int32_t weapon = r.i32();
  int32_t body_part = r.i32();
  if (!r.ok || target < 0 || target >= MAX_PLAYER_IDS || target == slot) return;
  if (!g_state.players[target].active) return;
  if (g_state.players[target].is_bot) {
    NetSyncPlayer* s = net_sync_player(slot);
    uint32_t now = clock_ms();
    if (!g_config.lag_comp && s && bucket_take(s, BUCKET_DAMAGE, now))
      bot_damage(target, weapon, bot_shot_amount(weapon), body_part, slot, now);
    return;
  }
  if (!net_sync_connected(target)) return;
  script_event_player_shot_player(slot, target, weapon, body_part);
}

// ---- Shot trace (166) ---------------------------------------------------------
// u8 a, u8 b, 6 x f32 start and end point, from a player in a vehicle or one
// allowed to trace: at most every 30 ms, every coordinate inside +-5000. The
// end point is kept for the damage check of vehicles; the trace goes to the
// others of the world.
void net_shot_trace_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s) return;
  Reader r(payload, size);
  uint8_t a = r.u8();
  uint8_t b = r.u8();
  float v[6];
  for (float& f : v) f = r.f32();
  if (!r.ok) return;
  if (!player_in_vehicle(slot) && !s->trace_allowed) return;
  if (!interval_pass(s->trace_msg_tick, s->trace_msg_seen, now, TRACE_INTERVAL_MS)) return;
  for (float f : v)
    if (!inside(f, TRACE_LIMIT)) return;
  s->trace_point = {v[3], v[4], v[5]};
  s->trace_tick = clock_deadline(now, 0);
  uint8_t relay[4 + 2 + 24];
  Writer w(relay, sizeof relay);
  w.i32(slot);
  w.u8(a);
  w.u8(b > TRACE_KIND_MAX ? 0 : b);
  for (float f : v) w.f32(f);
  net_broadcast(ID_SHOT_TRACE, relay, static_cast<int32_t>(w.size()), slot, true, g_state.players[slot].world);
}

// ---- Shoot (168) --------------------------------------------------------------
// u8 weapon, f32 x, y, z: a spawned player fired at a point. At most every
// 20 ms, coordinates inside +-20000; kept as trace point, onPlayerShoot.
void net_shoot_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || !g_state.players[slot].spawned) return;
  Reader r(payload, size);
  r.u8();
  float x = r.f32(), y = r.f32(), z = r.f32();
  if (!r.ok) return;
  if (!interval_pass(s->shot_tick, s->shot_seen, now, SHOT_INTERVAL_MS)) return;
  if (!inside(x, SHOT_LIMIT) || !inside(y, SHOT_LIMIT) || !inside(z, SHOT_LIMIT)) return;
  s->trace_point = {x, y, z};
  s->trace_tick = clock_deadline(now, 0);
  script_event_player_shoot(slot, x, y, z);
}

// ---- Vehicle aim (211) --------------------------------------------------------
// u8 flag, f32 a, f32 b, from a player in a vehicle: aiming starts or moves
// (flag 1, at most every 40 ms) or stops (flag 0, rate-limited too). Both
// values inside +-100; relayed as i32 player, u8 flag, f32 a, f32 b.
void net_vehicle_aim_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || !player_in_vehicle(slot)) return;
  Reader r(payload, size);
  uint8_t flag = r.u8();
  float a = r.f32(), b = r.f32();
  if (!r.ok) return;
  if (flag != 0) {
    if (!interval_pass(s->aim_tick, s->aim_seen, now, AIM_INTERVAL_MS)) return;
  } else if (!bucket_take(s, BUCKET_AIM_OFF, now)) {
    return;
  }
  if (!inside(a, AIM_LIMIT) || !inside(b, AIM_LIMIT)) return;
  uint8_t relay[4 + 1 + 8];
  Writer w(relay, sizeof relay);
  w.i32(slot);
  w.u8(flag ? 1 : 0);
  w.f32(a);
  w.f32(b);
  net_broadcast(ID_VEHICLE_AIM, relay, static_cast<int32_t>(w.size()), slot, true, g_state.players[slot].world);
}

// The handlers take the time from the tick clock.
void net_handle_shot_trace(int32_t slot, const uint8_t* payload, size_t size) {
  net_shot_trace_receive(slot, payload, size, clock_ms());
}

void net_handle_shoot(int32_t slot, const uint8_t* payload, size_t size) {
  net_shoot_receive(slot, payload, size, clock_ms());
}

void net_handle_vehicle_aim(int32_t slot, const uint8_t* payload, size_t size) {
  net_vehicle_aim_receive(slot, payload, size, clock_ms());
}
