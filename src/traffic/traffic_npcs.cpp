// NPCs: creation, objectives, respawn and removal, their state messages,
// the clients' reports and shots, and the hit animations relayed between
// players.
//
// NPC state (message 137, 52 bytes):
//    0 u16 NPC number   2 u16 change mask   4 f32 x, y, z   16 f32 heading
//   20 u8 health  21 u8 armour  22 u8 driving style  23 i16 0
//   25 u32 drive speed (objective 5, else 0)   29 u8 weapon  30 u8 ammunition
//   31 i16 vehicle (-1)  33 i8 seat  34 i16 skin  36 u8 immune  37 u8 objective
//   38 i16 target (-1)  40 f32 target x, y, z
#include "traffic/traffic_npcs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/net_buffer.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/text.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "script/script_events.h"
#include "world/world_msgs.h"

// Runs NPCs as player records in the slots from NPC_FIRST_SLOT up, each with an extra NpcRecord in
// g_npcs. Script calls change the records first and then send state message 137, which is built
// from them. Movement, seats and damage come back from nearby clients through npc_report_at, which
// limits the rate, checks the sender and decides what is believed. The report also completes
// entering and leaving a vehicle and raises the death event. A client is told that an NPC appears
// before it is sent that NPC's state.
NpcsState g_npcs;

namespace {

constexpr uint32_t REPORT_MS = 250;
constexpr uint32_t CORRECTION_MS = 500;
constexpr uint32_t REVIVE_MS = 1500;
constexpr uint32_t BROADCAST_MS = 300;
constexpr uint32_t HIT_ANIM_RELAY_MS = 100;
constexpr int32_t SKIN_MAX = 300;
constexpr int32_t SEAT_MAX = 8;
constexpr int32_t HIT_ANIM_FIRST = 13, HIT_ANIM_LAST = 28;
constexpr float FULL_HEALTH = 100.0f;

// Does no range check: a slot below NPC_FIRST_SLOT would index before the array. The functions
// here go through npc_player, npc_is_npc or npc_slot_of_number first.
NpcRecord& npc_of(int32_t slot) { return g_npcs.npcs[slot - NPC_FIRST_SLOT]; }

PlayerRecord* npc_player(int64_t slot) { return npc_is_npc(slot) ? &g_state.players[slot] : nullptr; }

// Fractions are cut off, so 99.9 travels as 99 and 0.4 as 0. The negated comparison also turns NaN
// into 0.
uint8_t byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

int16_t short_of(int32_t v) { return v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : static_cast<int16_t>(v)); }

bool finite_point(WorldVec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float distance(WorldVec3 a, WorldVec3 b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A negative viewer means everybody; the callers pass -1 for a broadcast and a player slot for a
// single client's catch-up.
void send_to(uint8_t id, const uint8_t* buf, size_t n, int32_t viewer) {
  if (viewer >= 0)
    net_out_to_player(viewer, id, buf, n);
  else
    net_out_to_all(id, buf, n);
}

void send_appear(int32_t slot, int32_t viewer) {
  const PlayerRecord& p = g_state.players[slot];
  uint8_t buf[NPC_APPEAR_SIZE];
  Writer w(buf, sizeof buf);
  w.u16(static_cast<uint16_t>(p.npc_number));
  w.i16(short_of(p.skin));
  w.f32(p.pos.x);
  w.f32(p.pos.y);
  w.f32(p.pos.z);
  w.f32(p.angle);
  send_to(ID_NPC_136, buf, w.size(), viewer);
}

void send_gone(int32_t slot) {
  uint8_t buf[2];
  Writer w(buf, sizeof buf);
  w.u16(static_cast<uint16_t>(g_state.players[slot].npc_number));
  net_out_to_all(ID_NPC_138, buf, w.size());
}

bool drives(const PlayerRecord& p) { return p.vehicle >= 0 && p.reg_seat == 0; }

// The three fields are cleared together because they are read separately: drives and the state
// message combine the vehicle with the seat, and a leftover seat would contradict being on foot.
void vehicle_leave(PlayerRecord& p) {
  p.vehicle = -1;
  p.reg_vehicle = -1;
  p.reg_seat = -1;
}

// A client that may report this NPC: joined, spawned, placed, in the NPC's
// world and near it.
bool reporter_fits(int32_t slot, const PlayerRecord& npc) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return false;
  const PlayerRecord& r = g_state.players[slot];
  if (!r.active || r.is_bot || r.is_npc || !r.spawned || !r.position_known || r.world != npc.world) return false;
  return net_session_joined(slot) && distance(r.pos, npc.pos) <= NPC_REPORT_RANGE;
}

}  // namespace

void npcs_init() { memset(&g_npcs, 0, sizeof g_npcs); }

// Both flags are needed. A free slot keeps is_npc set after npc_remove, so that flag alone does
// not mean an NPC exists there.
bool npc_is_npc(int64_t slot) {
  return slot >= NPC_FIRST_SLOT && slot < MAX_PLAYER_SLOTS && g_state.players[slot].active && g_state.players[slot].is_npc;
}

int32_t npc_slot_of_number(int64_t number) {
  if (number < 0 || number >= MAX_NPCS) return -1;
  int32_t slot = NPC_FIRST_SLOT + static_cast<int32_t>(number);
  return npc_is_npc(slot) ? slot : -1;
}

size_t npc_state_write(int32_t slot, uint16_t mask, uint8_t* out) {
  const PlayerRecord& p = g_state.players[slot];
  const NpcRecord& n = npc_of(slot);
  Writer w(out, NPC_STATE_SIZE);
  w.u16(static_cast<uint16_t>(p.npc_number));
  w.u16(mask);
  w.f32(p.pos.x);
  w.f32(p.pos.y);
  w.f32(p.pos.z);
  w.f32(p.angle);
  w.u8(byte_of(p.health));
  w.u8(byte_of(p.armour));
  w.u8(static_cast<uint8_t>(n.driving_style));
  w.i16(0);
  w.u32(p.npc_objective == NPC_OBJ_DRIVE_TO ? static_cast<uint32_t>(byte_of(p.npc_speed)) : 0u);
  int32_t weapon = p.weapon;
  w.u8(static_cast<uint8_t>(weapon >= 0 && weapon < 256 ? weapon : 0));
  // The weapon number is checked against the ammunition table before it is used as an index; a
  // weapon outside the table is sent with 0 rounds.
  int32_t ammo = weapon >= 0 && weapon < MAX_WEAPON_AMMO_SLOTS ? p.ammo[weapon] : 0;
  w.u8(static_cast<uint8_t>(ammo < 0 ? 0 : (ammo > 255 ? 255 : ammo)));
  w.i16(short_of(p.vehicle));
  w.i8(static_cast<int8_t>(p.reg_seat < -1 ? -1 : (p.reg_seat > SEAT_MAX ? SEAT_MAX : p.reg_seat)));
  w.i16(short_of(p.skin < 0 ? 0 : (p.skin > SKIN_MAX ? SKIN_MAX : p.skin)));
  w.u8(p.immune ? 1 : 0);
  w.u8(static_cast<uint8_t>(p.npc_objective));
  w.i16(short_of(p.npc_target));
  w.f32(p.npc_target_pos.x);
  w.f32(p.npc_target_pos.y);
  w.f32(p.npc_target_pos.z);
  return w.size();
}

void npc_state_send(int32_t slot, uint16_t mask, int32_t viewer) {
  if (!npc_is_npc(slot)) return;
  uint8_t buf[NPC_STATE_SIZE];
  size_t n = npc_state_write(slot, mask, buf);
  send_to(ID_NPC_137, buf, n, viewer);
}

int npc_create(int32_t skin, float x, float y, float z, float angle, uint32_t now_ms) {
  if (!finite_point(WorldVec3{x, y, z}) || !std::isfinite(angle)) return -1;
  int slot = world_npc_slot_find_free();
  if (slot < 0 || !world_player_take(slot)) return -1;
  PlayerRecord& p = g_state.players[slot];
  text_copy(p.name, sizeof p.name, "NPC");
  snprintf(p.address, sizeof p.address, "npc%02d", p.npc_number);
  p.spawned = 1;
  p.skin = skin < 0 ? 0 : (skin > SKIN_MAX ? SKIN_MAX : skin);
  p.pos = {x, y, z};
  p.angle = angle;
  p.health = FULL_HEALTH;
  p.armour = 0.0f;
  p.weapon = 0;
  p.vehicle = -1;
  p.reg_seat = -1;
  p.world = 0;
  p.npc_objective = NPC_OBJ_IDLE;
  p.npc_target = -1;
  // Respawn returns to this place, angle and skin, so they are copied from the values already
  // clamped and stored above.
  p.npc_home_pos = p.pos;
  p.npc_home_angle = angle;
  p.npc_home_skin = p.skin;
  NpcRecord& n = npc_of(slot);
  // The slot may have been used before, so its old record is wiped before the first state message
  // reads the driving style from it. The killer needs -1 set by hand, because 0 is a valid player
  // slot.
  memset(&n, 0, sizeof n);
  n.last_killer = -1;
  n.max_health = FULL_HEALTH;
  n.created_at = now_ms;
  send_appear(slot, -1);
  npc_state_send(slot, NPC_MASK_FULL, -1);
  ++g_npcs.count;
  return slot;
}

bool npc_remove(int32_t slot) {
  if (!npc_is_npc(slot)) return false;
  // The message must go out before the release, as it reads the NPC number from the player record.
  send_gone(slot);
  world_player_release(slot);
  // The slot stays an NPC slot while free.
  g_state.players[slot].is_npc = 1;
  memset(&npc_of(slot), 0, sizeof(NpcRecord));
  if (g_npcs.count > 0) --g_npcs.count;
  return true;
}

void npc_remove_all() {
  for (int32_t slot = NPC_FIRST_SLOT; slot < MAX_PLAYER_SLOTS; ++slot) npc_remove(slot);
  g_npcs.count = 0;
}

// Puts the NPC back at its creation place, on foot, idle and without armour. Health returns to the
// highest value recorded, but at least 100: an NPC once given 150 comes back with 150. Clients get
// a removal and a new appearance, then the state.
void npc_respawn(int32_t slot, uint32_t now_ms) {
  PlayerRecord* p = npc_player(slot);
  if (!p) return;
  NpcRecord& n = npc_of(slot);
  p->pos = p->npc_home_pos;
  p->angle = p->npc_home_angle;
  p->skin = p->npc_home_skin;
  p->health = n.max_health > FULL_HEALTH ? n.max_health : FULL_HEALTH;
  p->armour = 0.0f;
  p->npc_objective = NPC_OBJ_IDLE;
  p->npc_target = -1;
  vehicle_leave(*p);
  n.dead = 0;
  // For 1500 ms the health and armour in reports are ignored. A client that has not yet handled
  // the respawn may still report 0 health, which would otherwise kill the NPC again at once.
  n.revive_on = 1;
  n.revive_until = now_ms + REVIVE_MS;
  send_gone(slot);
  send_appear(slot, -1);
  npc_state_send(slot, NPC_MASK_RESPAWN, -1);
  script_event_npc_respawn(slot);
}

// Attacking and following need an active player as target and fail without changing anything if
// there is none. Other objectives clear the target, and a null or non-finite point leaves the
// previous target position in place.
bool npc_set_objective(int32_t slot, int64_t kind, const WorldVec3* point, int32_t target_player) {
  PlayerRecord* p = npc_player(slot);
  if (!p || kind < NPC_OBJ_IDLE || kind > NPC_OBJ_FOLLOW_PLAYER) return false;
  if (kind == NPC_OBJ_ATTACK_PLAYER || kind == NPC_OBJ_FOLLOW_PLAYER) {
    if (target_player < 0 || target_player >= MAX_PLAYER_IDS || !g_state.players[target_player].active) return false;
    p->npc_target = target_player;
  } else {
    p->npc_target = -1;
    if (point && finite_point(*point)) p->npc_target_pos = *point;
  }
  p->npc_objective = static_cast<int32_t>(kind);
  npc_state_send(slot, NPC_MASK_OBJECTIVE, -1);
  return true;
}

// Puts the NPC in the driver's seat on the server straight away, unlike npc_enter_vehicle, which
// waits for a client's report. The target field carries the vehicle for this objective, and the
// speed set earlier still applies.
bool npc_drive_to(int32_t slot, int32_t vehicle, WorldVec3 point) {
  PlayerRecord* p = npc_player(slot);
  if (!p || !world_vehicle_valid(vehicle) || !finite_point(point)) return false;
  p->vehicle = vehicle;
  p->reg_vehicle = vehicle;
  p->reg_seat = 0;
  p->npc_target = vehicle;
  p->npc_target_pos = point;
  p->npc_objective = NPC_OBJ_DRIVE_TO;
  npc_state_send(slot, NPC_MASK_DRIVE_TO, -1);
  return true;
}

bool npc_set_drive_to(int32_t slot, WorldVec3 point, float speed) {
  PlayerRecord* p = npc_player(slot);
  if (!p || !drives(*p)) return false;
  // Zero, negative and NaN speeds all fail this comparison and keep the present cruise speed.
  if (speed > 0.0f) p->npc_speed = speed > NPC_SPEED_MAX ? NPC_SPEED_MAX : speed;
  return npc_drive_to(slot, p->vehicle, point);
}

void npc_set_cruise_speed(int32_t slot, float speed) {
  PlayerRecord* p = npc_player(slot);
  if (!p || std::isnan(speed)) return;
  p->npc_speed = speed < 0.0f ? 0.0f : (speed > NPC_SPEED_MAX ? NPC_SPEED_MAX : speed);
  if (p->npc_objective == NPC_OBJ_DRIVE_TO) npc_state_send(slot, NPC_MASK_OBJECTIVE, -1);
}

void npc_set_driving_style(int32_t slot, int64_t style) {
  PlayerRecord* p = npc_player(slot);
  if (!p) return;
  npc_of(slot).driving_style = static_cast<int32_t>(style < 0 ? 0 : (style > NPC_STYLE_MAX ? NPC_STYLE_MAX : style));
  if (p->npc_objective == NPC_OBJ_DRIVE_TO) npc_state_send(slot, NPC_MASK_OBJECTIVE, -1);
}

// Records the intention alone: vehicle and seat stay as they are until a client reports the NPC in
// a seat, and npc_report_at then takes the vehicle from npc_target. Changing the target in between
// changes which vehicle is entered.
bool npc_enter_vehicle(int32_t slot, int32_t vehicle) {
  PlayerRecord* p = npc_player(slot);
  if (!p || !world_vehicle_valid(vehicle)) return false;
  p->npc_objective = NPC_OBJ_ENTER_VEHICLE;
  p->npc_target = vehicle;
  npc_state_send(slot, NPC_MASK_OBJECTIVE, -1);
  return true;
}

bool npc_leave_vehicle(int32_t slot) {
  PlayerRecord* p = npc_player(slot);
  if (!p || p->vehicle < 0) return false;
  p->npc_objective = NPC_OBJ_LEAVE_VEHICLE;
  p->npc_target = p->vehicle;
  npc_state_send(slot, NPC_MASK_OBJECTIVE, -1);
  return true;
}

void npc_state_changed(int32_t slot) {
  PlayerRecord* p = npc_player(slot);
  if (!p) return;
  NpcRecord& n = npc_of(slot);
  // The highest health is remembered because npc_respawn restores it; lowering the health does not
  // reduce it.
  if (p->health > n.max_health) n.max_health = p->health;
  npc_state_send(slot, NPC_MASK_FULL, -1);
}

void npcs_send_all_to(int32_t viewer) {
  for (int32_t slot = NPC_FIRST_SLOT; slot < MAX_PLAYER_SLOTS; ++slot) {
    if (!npc_is_npc(slot)) continue;
    send_appear(slot, viewer);
    npc_state_send(slot, NPC_MASK_FULL, viewer);
  }
}

// The leaving slot is left out of the search since it may still count as connected during this
// call. One other connected player is enough to keep the NPCs.
void npcs_player_left(int32_t slot) {
  if (!g_config.npc_clear_when_empty || g_npcs.count <= 0) return;
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other)
    if (other != slot && net_session_connected(other)) return;
  npc_remove_all();
}

// NPC report (139): u16 number, f32 x, y, z, f32 heading, u8 seat + 1, u8
// health, u8 armour. Heard at most every 250 ms per NPC, from a client near
// the NPC in its world, with a finite position near that client and a
// finite heading. Everything else is dropped without a reply.
void npc_handle_report(int32_t slot, const uint8_t* payload, size_t size) {
  npc_report_at(slot, payload, size, clock_ms());
}

void npc_report_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  Reader r(payload, size);
  uint16_t number = r.u16();
  WorldVec3 pos;
  pos.x = r.f32();
  pos.y = r.f32();
  pos.z = r.f32();
  float heading = r.f32();
  uint8_t seat_byte = r.u8();
  uint8_t health_byte = r.u8();
  uint8_t armour_byte = r.u8();
  int32_t npc = npc_slot_of_number(number);
  if (!r.ok || npc < 0) return;
  PlayerRecord& p = g_state.players[npc];
  NpcRecord& n = npc_of(npc);
  if (!finite_point(pos) || !std::isfinite(heading) || !reporter_fits(slot, p)) return;
  // reporter_fits measured from the NPC's old position, and this measures from the new one. Both
  // must lie within range of the reporter, which limits how far a single report can move the NPC
  // to twice that range.
  if (distance(pos, g_state.players[slot].pos) > NPC_REPORT_RANGE) return;
  // The flag lets the first report through whatever the tick count is. Rejected reports return
  // above without touching the timer, so a distant client cannot use up the turn of a near one.
  if (n.reported_once && clock_diff(now, n.last_reported_at) < static_cast<int32_t>(REPORT_MS)) return;
  n.reported_once = 1;
  n.last_reported_at = now;

  p.pos = pos;
  p.angle = heading;
  n.position_known = 1;
  // The byte is the seat plus one: 1 is the driver and 9 is seat 8, while other values mean on
  // foot. Being seated completes a pending order to enter. A seat reported for an NPC that has no
  // vehicle and no such order is ignored.
  if (seat_byte >= 1 && seat_byte <= 9) {
    if (p.vehicle < 0 && p.npc_objective == NPC_OBJ_ENTER_VEHICLE) {
      p.vehicle = p.npc_target;
      p.reg_vehicle = p.npc_target;
      p.npc_objective = NPC_OBJ_IDLE;
    }
    if (p.vehicle >= 0) p.reg_seat = seat_byte - 1;
  } else {
    if (p.npc_objective == NPC_OBJ_LEAVE_VEHICLE) p.npc_objective = NPC_OBJ_IDLE;
    if (p.vehicle >= 0) vehicle_leave(p);
  }

  float health = health_byte, armour = armour_byte;
  // Position and seat above are accepted during the grace time after a revival; health and armour
  // are not.
  if (n.revive_on && clock_diff(now, n.revive_until) < 0) return;
  n.revive_on = 0;
  // Compared as bytes, the way clients were told: if the server holds 50.7 and the report says 50,
  // nothing has changed and the fraction is kept.
  if (health == byte_of(p.health) && armour == byte_of(p.armour)) return;
  bool lowers = health < byte_of(p.health) || armour < byte_of(p.armour);
  if (p.immune && lowers) {
    // An immune NPC keeps its values, and the reporting client alone is sent the full state to put
    // its copy right. This is repeated at most every 500 ms, since the client may go on reporting
    // the lower value meanwhile.
    if (!n.correction_once || clock_diff(now, n.correction_at) >= static_cast<int32_t>(CORRECTION_MS)) {
      n.correction_once = 1;
      n.correction_at = now;
      npc_state_send(npc, NPC_MASK_FULL, slot);
    }
    return;
  }
  // This must come before the test that drops raised values, because a dead NPC that lives again
  // necessarily reports more health than the stored 0. The new grace time shields it from late
  // reports of its death.
  if (n.dead && health > 0.0f) {
    n.dead = 0;
    n.revive_on = 1;
    n.revive_until = now + REVIVE_MS;
    p.health = health;
    p.armour = armour;
    return;
  }
  // Clients may lower values but not raise them. If either one is higher the whole pair is
  // dropped, even when the other is lower.
  if (health > byte_of(p.health) || armour > byte_of(p.armour)) return;
  p.health = health;
  p.armour = armour;
  // A death is sent at once, past the 300 ms limit below, and n.dead makes the event fire once per
  // death. The killer is the last player whose shot message named itself as shooter, or -1.
  if (health <= 0.0f && !n.dead) {
    n.dead = 1;
    n.broadcast_once = 1;
    n.broadcast_at = now;
    npc_state_send(npc, NPC_MASK_REPORT, -1);
    script_event_npc_death(npc, n.last_killer);
    return;
  }
  // The new values are already stored at this point, so a skipped broadcast loses nothing on the
  // server; the next one sends whatever is current then.
  if (n.broadcast_once && clock_diff(now, n.broadcast_at) < static_cast<int32_t>(BROADCAST_MS)) return;
  n.broadcast_once = 1;
  n.broadcast_at = now;
  npc_state_send(npc, NPC_MASK_REPORT, -1);
}

// Shot at an NPC (140): u16 number, i32 shooter, i32 weapon, i32 body part.
// A shooter field naming the sender makes the sender the last killer; the
// event is raised for every shot at an existing NPC.
void npc_handle_shot(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  uint16_t number = r.u16();
  int32_t shooter = r.i32();
  int32_t weapon = r.i32();
  int32_t body_part = r.i32();
  int32_t npc = npc_slot_of_number(number);
  if (!r.ok || npc < 0) return;
  if (shooter == slot) npc_of(npc).last_killer = slot;
  script_event_player_shoot_npc(slot, npc, weapon, body_part);
}

// Hit animation (141): i32 player, i32 animation. The player field is
// replaced by the sender (a client animates only itself), animations
// outside 13..28 become 0, and it goes to the others of the sender's world,
// at most every 100 ms per sender.
void npc_handle_hit_anim(int32_t slot, const uint8_t* payload, size_t size) {
  npc_hit_anim_at(slot, payload, size, clock_ms());
}

void npc_hit_anim_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  Reader r(payload, size);
  // The player field is read just to move past it; the relayed message is written with the
  // sender's own slot.
  r.i32();
  int32_t anim = r.i32();
  if (!r.ok) return;
  if (g_npcs.hit_anim_seen[slot] && clock_diff(now, g_npcs.hit_anim_at[slot]) < static_cast<int32_t>(HIT_ANIM_RELAY_MS))
    return;
  g_npcs.hit_anim_seen[slot] = 1;
  g_npcs.hit_anim_at[slot] = now;
  if (anim < HIT_ANIM_FIRST || anim > HIT_ANIM_LAST) anim = 0;
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(slot);
  w.i32(anim);
  net_out_to_world(g_state.players[slot].world, ID_TRAFFIC_141, buf, w.size(), slot);
}
