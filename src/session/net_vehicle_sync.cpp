// In-car sync, vehicle entry and exit, seat arbitration and the syncing
// player of each vehicle.
//
// A player's vehicle registration (vehicle, seat, time) starts with an entry
// message (26, 27) or an in-car record and ends with an exit message, an
// implicit exit (on-foot records long after the last in-car one), a seat
// denial, a spawn elsewhere or leaving. Seat conflicts go to the player who
// held the seat within the last 7 seconds; the loser gets message 29 with 2.
//
// The syncing player of a vehicle is the client whose view of it counts: its
// lowest-numbered driver, or with nobody driving the connected player of the
// sender's world nearest to it. Only that client's records move the vehicle,
// change its health and wreck it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/net_buffer.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "session/net_sync.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/config.h"
#include "traffic/traffic.h"

namespace {

const int64_t SEAT_HOLD_SECONDS = 7;          // a registration older than this frees the seat
const int64_t IMPLICIT_EXIT_SECONDS = 3;      // in-car silence before on-foot records end it
const int32_t IMPLICIT_EXIT_RECORDS = 2;      // on-foot records beyond this end it
const uint32_t REENTRY_BLOCK_MS = 3999;       // an exited vehicle is not re-registered by records
const uint32_t SEAT_DENY_INTERVAL_MS = 1500;
const uint32_t DRIVER_CLAIM_MS = 1500;        // a fresher driver claim keeps the driver role
const uint32_t DAMAGER_TRACE_MS = 800;        // a shot this recent may have hit the vehicle
const float DAMAGER_DISTANCE = 8.0f;
const int32_t DEFAULT_HIGHEST_SEAT = 3;
const size_t INCAR_MIN_RECORD = 308;
const size_t EXIT_MESSAGE_SIZE = 28;
const size_t ENTRY_MESSAGE_SIZE = 12;
// Vehicle health from a client: finite, and inside what any vehicle can
// have (scripts may give more than the 1000 of a new vehicle).
const float VEHICLE_HEALTH_MAX = 100000.0f;

enum : int32_t { ENTER_RESULT_REFUSED = 2, ENTER_RESULT_GRANTED = 3 };
const int32_t TRAIN_MODEL = 124;  // scripts get train events besides the vehicle ones

int32_t seat_normal(int32_t seat) { return seat == NET_SYNC_SEAT_DRIVER_ALIAS ? 0 : seat; }

bool vehicle_id_usable(int32_t vehicle) { return world_vehicle_valid(vehicle); }

void send_enter_refused(int32_t slot) {
  uint8_t payload[4];
  Writer w(payload, sizeof payload);
  w.i32(ENTER_RESULT_REFUSED);
  net_send_to_player(slot, ID_VEHICLE_ENTER_RESULT, payload, static_cast<int32_t>(w.size()));
}

void send_enter_granted(int32_t slot, int32_t seat) {
  uint8_t payload[8];
  Writer w(payload, sizeof payload);
  w.i32(ENTER_RESULT_GRANTED);
  w.i32(seat);
  net_send_to_player(slot, ID_VEHICLE_ENTER_RESULT, payload, static_cast<int32_t>(w.size()));
}

// Relays a 12-byte entry or entered message for the player to the others of
// its world, with the player field naming the sender whatever it said.
void broadcast_entry(uint8_t id, int32_t slot, int32_t vehicle, int32_t seat) {
  uint8_t payload[ENTRY_MESSAGE_SIZE];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  w.i32(vehicle);
  w.i32(seat);
  net_broadcast(id, payload, static_cast<int32_t>(w.size()), slot, true, g_state.players[slot].world);
}

void registration_set(int32_t slot, int32_t vehicle, int32_t seat) {
  PlayerRecord& p = g_state.players[slot];
  p.reg_vehicle = vehicle;
  p.reg_seat = seat;
  p.reg_time = clock_seconds();
  p.vehicle = vehicle;
  NetSyncPlayer* s = net_sync_player(slot);
  if (s) s->onfoot_count = 0;
}

// The driver rule of a registration into the driver seat: the player drives
// unless another connected player already does.
void driver_claim_if_free(int32_t slot, int32_t vehicle) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s) return;
  int32_t driver = net_sync_vehicle_driver(vehicle);
  if (driver >= 0 && driver != slot) return;
  s->driving = vehicle;
  s->driver_tick = clock_ms();
}

bool vehicle_is_train(int32_t vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  return v && v->model == TRAIN_MODEL;
}

// onPlayerEnteredVehicle, then onPlayerEnteredTrain when the vehicle is a
// train. False when the player is gone meanwhile.
bool entered_events_raise(int32_t slot, uint32_t generation, int32_t vehicle, int32_t seat) {
  script_event_player_entered_vehicle(slot, vehicle, seat);
  if (!net_sync_still(slot, generation)) return false;
  if (vehicle_is_train(vehicle)) {
    script_event_player_entered_train(slot, vehicle);
    if (!net_sync_still(slot, generation)) return false;
  }
  return true;
}

// onPlayerExitedVehicle, then onPlayerExitedTrain for a train.
bool exited_events_raise(int32_t slot, uint32_t generation, int32_t vehicle, int32_t seat) {
  script_event_player_exited_vehicle(slot, vehicle, seat);
  if (!net_sync_still(slot, generation)) return false;
  if (vehicle_is_train(vehicle)) {
    script_event_player_exited_train(slot, vehicle);
    if (!net_sync_still(slot, generation)) return false;
  }
  return true;
}

// Nearest connected player of the world with a known position, -1 none.
int32_t vehicle_nearest_player(const VehicleRecord& v, int32_t world) {
  int32_t best = -1;
  float best_d2 = 0.0f;
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    if (!net_sync_connected(i)) continue;
    const PlayerRecord& p = g_state.players[i];
    if (p.world != world || !p.position_known) continue;
    float dx = p.pos.x - v.pos.x, dy = p.pos.y - v.pos.y, dz = p.pos.z - v.pos.z;
    float d2 = dx * dx + dy * dy + dz * dz;
    if (best < 0 || d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

int32_t vehicle_syncing_player(int32_t vehicle, int32_t sender_world) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return -1;
  int32_t driver = net_sync_vehicle_driver(vehicle);
  if (driver >= 0) return driver;
  return vehicle_nearest_player(*v, sender_world);
}

// The player whose recent shot ended nearest to the vehicle, within 8 units.
int32_t vehicle_damager(const VehicleRecord& v, uint32_t now) {
  int32_t best = -1;
  float best_d2 = DAMAGER_DISTANCE * DAMAGER_DISTANCE;
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    if (!net_sync_connected(i)) continue;
    NetSyncPlayer* s = net_sync_player(i);
    if (!s || s->trace_tick == 0 || clock_diff(now, s->trace_tick) >= static_cast<int32_t>(DAMAGER_TRACE_MS))
      continue;
    float dx = s->trace_point.x - v.pos.x, dy = s->trace_point.y - v.pos.y, dz = s->trace_point.z - v.pos.z;
    float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  return best;
}

// The syncing player's view of the vehicle: position, heading, health, and
// the wreck when the health has run out.
void vehicle_take_view(int32_t vehicle, uint8_t* rec, uint32_t now) {
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (!v) return;
  v->pos.x = net_move_get_f32(rec, NET_INCAR_POSITION);
  v->pos.y = net_move_get_f32(rec, NET_INCAR_POSITION + 4);
  v->pos.z = net_move_get_f32(rec, NET_INCAR_POSITION + 8);
  float heading = net_move_get_f32(rec, NET_INCAR_HEADING);
  if (std::isfinite(heading)) v->angle = heading;

  float health = net_move_get_f32(rec, NET_INCAR_VEHICLE_HEALTH);
  if (!std::isfinite(health)) health = v->health;
  if (health < 0.0f) health = 0.0f;
  if (health > VEHICLE_HEALTH_MAX) health = VEHICLE_HEALTH_MAX;
  if (net_sync_vehicle_health_hold(vehicle) && v->health > health) health = v->health;
  net_move_set_f32(rec, NET_INCAR_VEHICLE_HEALTH, health);
  if (health != v->health) {
    float old = v->health;
    v->health = health;
    script_event_vehicle_health_change(vehicle, old, health);
    v = world_vehicle_get(vehicle);
    if (!v) return;
    if (health < old) {
      int32_t damager = vehicle_damager(*v, now);
      script_event_vehicle_damage(vehicle, damager);
      v = world_vehicle_get(vehicle);
      if (!v) return;
    }
  }
  if (!v->wrecked && v->health <= 0.0f) {
    world_vehicle_wreck(vehicle, clock_seconds());
    fflush(stdout);
  }
}

// An in-car record for a seat another player holds: the sender keeps no
// registration, driver role or seat, whatever the rate of the denial
// message, which (with its console line) goes out at most once per 1500 ms
// so that a client stuck in the wrong seat does not flood either.
void incar_seat_deny(int32_t slot, int32_t vehicle, int32_t seat, int32_t holder, uint32_t now) {
  NetSyncPlayer* s = net_sync_player(slot);
  net_sync_vehicle_registration_clear(slot);
  if (s->seat_denied && clock_diff(now, s->seat_deny_tick) < static_cast<int32_t>(SEAT_DENY_INTERVAL_MS)) return;
  s->seat_denied = 1;
  s->seat_deny_tick = now;
  net_console_line("SEAT: player %d denied seat %d of vehicle %d (held by %d)\n", slot, seat, vehicle, holder);
  send_enter_refused(slot);
}

// The vehicle state block of a driver's (or remote syncer's) record. While
// the hold after a repair lasts, every record carries the stored block (the
// cleared one) in place of its own, which may predate the repair. Otherwise
// the block is stored, but only from the player whose records count for the
// vehicle: a far-away client, or one whose seat or driver claim was refused,
// must not set what the real driver's relayed records carry.
void incar_state_block(int32_t vehicle, uint8_t* rec, bool from_syncer, uint32_t now) {
  VehicleRecord* veh = world_vehicle_get(vehicle);
  if (!veh) return;
  bool held = veh->state_block_stored && veh->state_block_hold_until != 0 &&
              clock_diff(veh->state_block_hold_until, now) > 0;
  if (held) {
    for (int i = 1; i < VEHICLE_STATE_BLOCK; ++i)
      net_move_set_f32(rec, NET_INCAR_VEHICLE_STATE + 4 * static_cast<size_t>(i), veh->state_block[i]);
    return;
  }
  if (!from_syncer) return;
  for (int i = 0; i < VEHICLE_STATE_BLOCK; ++i)
    veh->state_block[i] = net_move_get_f32(rec, NET_INCAR_VEHICLE_STATE + 4 * static_cast<size_t>(i));
  veh->state_block_stored = 1;
}

// Registers the vehicle from an in-car record; false when the record was
// dropped or the player is gone.
bool incar_register(int32_t slot, uint32_t generation, int32_t vehicle, int32_t seat, uint32_t now) {
  PlayerRecord& p = g_state.players[slot];
  NetSyncPlayer* s = net_sync_player(slot);
  if (vehicle == p.reg_vehicle && vehicle >= 0) {
    p.reg_time = clock_seconds();
    s->onfoot_count = 0;
    return true;
  }
  if (seat > NET_SYNC_MAX_SEAT || !vehicle_id_usable(vehicle)) return true;
  if (vehicle == s->last_exit_vehicle && clock_diff(now, s->exit_tick) <= static_cast<int32_t>(REENTRY_BLOCK_MS))
    return true;
  // The seat is checked before anything is registered: a record for a seat
  // somebody holds must not make its sender that seat's occupant, or the
  // rightful holder would be the one denied next.
  int32_t holder = net_sync_seat_occupant(vehicle, seat, slot);
  if (holder >= 0) {
    incar_seat_deny(slot, vehicle, seat, holder, now);
    return false;
  }
  registration_set(slot, vehicle, seat);
  if (seat == 0) driver_claim_if_free(slot, vehicle);
  return entered_events_raise(slot, generation, vehicle, seat);
}

// The seat check of a record for the registered vehicle. False: the record
// is dropped.
bool incar_seat_check(int32_t slot, int32_t vehicle, int32_t seat, uint32_t now) {
  PlayerRecord& p = g_state.players[slot];
  NetSyncPlayer* s = net_sync_player(slot);
  int32_t holder = net_sync_seat_occupant(vehicle, seat, slot);
  if (holder >= 0) {
    incar_seat_deny(slot, vehicle, seat, holder, now);
    return false;
  }
  if (seat != p.reg_seat) {
    net_console_line("SEAT: player %d vehicle %d seat %d -> %d (by sync)\n", slot, vehicle, p.reg_seat, seat);
    p.reg_seat = seat;
  }
  if (seat != 0) {
    if (s->driving == vehicle) s->driving = -1;
    return true;
  }
  s->driver_tick = now;
  if (s->driving == vehicle) return true;
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
    if (other == slot || !net_sync_connected(other)) continue;
    NetSyncPlayer* o = net_sync_player(other);
    if (!o || o->driving != vehicle) continue;
    if (clock_diff(now, o->driver_tick) < static_cast<int32_t>(DRIVER_CLAIM_MS)) return true;
    o->driving = -1;
  }
  s->driving = vehicle;
  return true;
}

}  // namespace

int32_t net_sync_seat_occupant(int32_t vehicle, int32_t seat, int32_t except) {
  if (vehicle < 0) return -1;
  seat = seat_normal(seat);
  int64_t now = clock_seconds();
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    if (i == except || !net_sync_connected(i)) continue;
    const PlayerRecord& p = g_state.players[i];
    if (p.reg_vehicle != vehicle || seat_normal(p.reg_seat) != seat) continue;
    if (p.reg_time == 0 || now - p.reg_time < SEAT_HOLD_SECONDS) return i;
  }
  return -1;
}

int32_t net_sync_vehicle_driver(int32_t vehicle) {
  if (vehicle < 0) return -1;
  for (int32_t i = 0; i < MAX_PLAYER_IDS; ++i) {
    if (!net_sync_connected(i)) continue;
    NetSyncPlayer* s = net_sync_player(i);
    if (s && s->driving == vehicle) return i;
  }
  return -1;
}

void net_sync_vehicle_registration_clear(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  PlayerRecord& p = g_state.players[slot];
  p.reg_vehicle = -1;
  p.reg_seat = -1;
  p.reg_time = 0;
  p.vehicle = -1;
  NetSyncPlayer* s = net_sync_player(slot);
  if (s) s->driving = -1;
}

// Three on-foot records more than 3 s after the last in-car one: the player
// has left the vehicle without saying so.
void net_sync_implicit_exit(int32_t slot) {
  NetSyncPlayer* s = net_sync_player(slot);
  PlayerRecord& p = g_state.players[slot];
  if (!s || p.reg_vehicle < 0) return;
  ++s->onfoot_count;
  if (s->onfoot_count <= IMPLICIT_EXIT_RECORDS || p.reg_time == 0) return;
  if (static_cast<int64_t>(clock_seconds()) - p.reg_time <= IMPLICIT_EXIT_SECONDS) return;
  int32_t vehicle = p.reg_vehicle;
  int32_t seat = p.reg_seat;
  uint32_t generation = s->generation;
  script_event_player_exiting_vehicle(slot, vehicle, seat);
  if (!net_sync_still(slot, generation)) return;
  s->last_exit_vehicle = vehicle;
  s->exit_tick = clock_ms();
  net_sync_vehicle_registration_clear(slot);
  uint8_t payload[EXIT_MESSAGE_SIZE];
  Writer w(payload, sizeof payload);
  w.i32(slot);
  w.i32(vehicle);
  w.zeros(EXIT_MESSAGE_SIZE - 8);
  net_broadcast(ID_VEHICLE_EXIT, payload, static_cast<int32_t>(w.size()), slot, true, p.world);
  exited_events_raise(slot, generation, vehicle, seat);
}

namespace {

constexpr uint32_t INCAR_DEBUG_MS = 1000;

// One line of the traffic debug log per player and second: what a driver's
// client says it sits in beside what the server has registered, the usual
// first clue when a car made from traffic misbehaves.
void incar_debug_line(int32_t slot, NetSyncPlayer& s, const uint8_t* rec, int32_t vehicle, int32_t seat, uint32_t now) {
  if (!g_config.traffic_debug) return;
  if (s.debug_tick != 0 && now - s.debug_tick < INCAR_DEBUG_MS) return;
  s.debug_tick = now == 0 ? 1 : now;
  const PlayerRecord& p = g_state.players[slot];
  int32_t syncer = vehicle_syncing_player(vehicle, p.world);
  int converted = vehicle_id_usable(vehicle) && g_state.world.vehicles[vehicle].delete_when_due ? 1 : 0;
  traffic_debug_log("INCAR from %d: veh=%d seat=%d pos=(%.0f %.0f %.0f) | registered veh=%d seat=%d driving=%d | syncer=%d | "
                    "convertedTraffic=%d",
                    slot, vehicle, seat, static_cast<double>(net_move_get_f32(rec, NET_INCAR_POSITION)),
                    static_cast<double>(net_move_get_f32(rec, NET_INCAR_POSITION + 4)),
                    static_cast<double>(net_move_get_f32(rec, NET_INCAR_POSITION + 8)), p.reg_vehicle, p.reg_seat,
                    s.driving, syncer, converted);
}

}  // namespace

// ---- In-car record (30) ----------------------------------------------------------------
// Sent by a client in a vehicle, and by a client that syncs a vehicle it
// does not sit in (seat -1). Keeps the vehicle state block (held for a while
// after a repair), the player's position and health, registers the vehicle,
// arbitrates the seat and the driver role, names the syncing player in the
// record and takes the vehicle's position and health from that player only.
// Relays the record; one with seat -1 only from the vehicle's syncing
// player, so no client can move a vehicle it is not in charge of. Ends with
// onVehicleUpdate and, as every movement record, the island test and
// onPlayerUpdate. Records that are short, hold unusable values or name a
// seat outside -1..8 or a vehicle that does not exist are dropped silently.
// With traffic_debug on, a usable record also gives the INCAR debug line.
void net_handle_incar_sync(int32_t slot, const uint8_t* payload, size_t size) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || size == 0) return;
  if (payload[0] != NET_MOVE_FORM_INCAR && payload[0] != NET_MOVE_FORM_RAW) return;
  uint8_t* rec = s->incar;
  uint8_t flags = 0;
  int length = net_move_decode(payload, size, &s->decoder, rec, &flags);
  if (length <= 0 || static_cast<size_t>(length) < INCAR_MIN_RECORD) return;
  for (int i = 0; i < 3; ++i) {
    if (!net_sync_value_valid(net_move_get_f32(rec, NET_INCAR_POSITION + 4 * i)) ||
        !net_sync_value_valid(net_move_get_f32(rec, NET_INCAR_VELOCITY + 4 * i)))
      return;
  }
  int32_t vehicle = net_move_get_i32(rec, NET_INCAR_VEHICLE_ID);
  int32_t seat = net_move_get_i32(rec, NET_INCAR_SEAT);
  // Seats are 0..8 or -1; anything else is not a place in a vehicle and
  // would only confuse the receivers.
  if (seat < -1 || seat > NET_SYNC_MAX_SEAT) return;
  // A record for a vehicle that does not exist (or was removed) would make
  // the receivers place the sender in something that is not there.
  bool vehicle_ok = vehicle_id_usable(vehicle);
  if (!vehicle_ok) return;
  s->block_flags[NET_MOVE_INCAR] = flags;
  uint32_t generation = s->generation;
  uint32_t now = clock_ms();
  PlayerRecord& p = g_state.players[slot];
  // Before the checks below, which may end the handling early: the line
  // is most useful exactly when the record does not fit the registration.
  incar_debug_line(slot, *s, rec, vehicle, seat, now);

  if (seat >= 0) {
    p.pos.x = net_move_get_f32(rec, NET_INCAR_POSITION);
    p.pos.y = net_move_get_f32(rec, NET_INCAR_POSITION + 4);
    p.pos.z = net_move_get_f32(rec, NET_INCAR_POSITION + 8);
    p.position_known = 1;
  }
  net_sync_record_health_apply(rec, NET_INCAR_PLAYER_HEALTH, NET_INCAR_PLAYER_ARMOUR, p, *s);
  s->action = net_move_get_i32(rec, NET_INCAR_ACTION);
  if (seat >= 0) {
    float heading = net_move_get_f32(rec, NET_INCAR_HEADING);
    if (std::isfinite(heading)) p.angle = heading;
  }

  if (seat >= 0) {
    if (!incar_register(slot, generation, vehicle, seat, now)) return;
    s = net_sync_player(slot);
    if (vehicle_ok && vehicle == p.reg_vehicle && vehicle_id_usable(vehicle)) {
      if (!incar_seat_check(slot, vehicle, seat, now)) return;
    }
  }

  vehicle_ok = vehicle_id_usable(vehicle);
  int32_t syncer = vehicle_ok ? vehicle_syncing_player(vehicle, p.world) : -1;
  net_move_set_i32(rec, NET_INCAR_SYNCING_PLAYER, syncer);
  if (vehicle_ok && seat <= 0 && static_cast<size_t>(length) >= NET_INCAR_RECORD_SIZE)
    incar_state_block(vehicle, rec, syncer == slot, now);
  if (syncer == slot) {
    vehicle_take_view(vehicle, rec, now);
    if (!net_sync_still(slot, generation)) return;
  }

  net_move_set_i32(rec, NET_MOVE_PLAYER_ID, slot);
  net_sync_key_state_update(slot, rec, seat >= 0 ? NET_MOVE_INCAR : NET_MOVE_ONFOOT, p.weapon);
  if (!net_sync_still(slot, generation)) return;

  bool relay = seat >= 0 ? p.spawned != 0 : syncer == slot;
  if (relay) {
    if (seat >= 0) net_sync_announce(slot);
    net_sync_relay_movement(NET_MOVE_INCAR, rec, static_cast<size_t>(length), slot);
  }
  if (vehicle_id_usable(vehicle)) {
    script_event_vehicle_update(vehicle);
    if (!net_sync_still(slot, generation)) return;
  }
  net_sync_player_update_raise(slot);
}

// ---- Vehicle entry request (26) ---------------------------------------------------------
// i32 player, i32 vehicle, i32 seat, optional i32 highest seat. The client
// asks for a seat before the entry animation. Granted: message 29 with 3 and
// the seat, onPlayerEnteringVehicle, the registration and the relay of the
// request (naming the sender) to the others of its world. Refused: 29 with 2.
void net_handle_vehicle_enter_request(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  r.i32();  // the player field: always the sender
  int32_t vehicle = r.i32();
  int32_t requested = r.i32();
  bool has_highest = r.left() >= 4;
  int32_t highest_given = has_highest ? r.i32() : 0;
  NetSyncPlayer* s = net_sync_player(slot);
  if (!r.ok || !s) return;
  world_player_attachment_end(slot);  // asking to enter ends an attachment
  if (!vehicle_id_usable(vehicle)) {
    send_enter_refused(slot);
    return;
  }
  int32_t seat = seat_normal(requested);
  int32_t highest = has_highest && highest_given < 9 ? highest_given : DEFAULT_HIGHEST_SEAT;
  int32_t granted = -1;
  int32_t holder = -1;
  if (seat == 0) {
    holder = net_sync_seat_occupant(vehicle, 0, slot);
    if (holder < 0) granted = 0;
  } else {
    if (seat >= 1 && seat <= highest) {
      holder = net_sync_seat_occupant(vehicle, seat, slot);
      if (holder < 0) granted = seat;
    }
    for (int32_t free_seat = 1; granted < 0 && free_seat <= highest; ++free_seat) {
      if (net_sync_seat_occupant(vehicle, free_seat, slot) < 0) granted = free_seat;
    }
  }
  if (granted < 0) {
    net_console_line("SEAT: player %d denied seat %d of vehicle %d (held by %d)\n", slot, seat, vehicle, holder);
    send_enter_refused(slot);
    return;
  }
  net_console_line("SEAT: player %d vehicle %d requested %d granted %d\n", slot, vehicle, requested, granted);
  send_enter_granted(slot, granted);
  uint32_t generation = s->generation;
  script_event_player_entering_vehicle(slot, vehicle, granted);
  if (!net_sync_still(slot, generation) || !vehicle_id_usable(vehicle)) return;
  registration_set(slot, vehicle, granted);
  if (granted == 0) driver_claim_if_free(slot, vehicle);
  broadcast_entry(ID_VEHICLE_ENTER_REQUEST, slot, vehicle, granted);
}

// ---- Vehicle entered (27) -----------------------------------------------------------------
// i32 player, i32 vehicle, i32 seat: the client sits in the vehicle. Seats
// outside 0..8 (15 being the driver) and taken seats are refused with 29/2.
void net_handle_vehicle_entered(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  r.i32();
  int32_t vehicle = r.i32();
  int32_t seat = seat_normal(r.i32());
  NetSyncPlayer* s = net_sync_player(slot);
  if (!r.ok || !s) return;
  if (!vehicle_id_usable(vehicle) || seat < 0 || seat > NET_SYNC_MAX_SEAT) {
    send_enter_refused(slot);
    return;
  }
  int32_t holder = net_sync_seat_occupant(vehicle, seat, slot);
  if (holder >= 0) {
    net_console_line("SEAT: player %d denied seat %d of vehicle %d (held by %d)\n", slot, seat, vehicle, holder);
    send_enter_refused(slot);
    return;
  }
  registration_set(slot, vehicle, seat);
  if (seat == 0) driver_claim_if_free(slot, vehicle);
  uint32_t generation = s->generation;
  if (!entered_events_raise(slot, generation, vehicle, seat)) return;
  broadcast_entry(ID_VEHICLE_ENTERED, slot, vehicle, seat);
}

// ---- Vehicle exit (28) --------------------------------------------------------------------
// i32 player, i32 vehicle, 20 bytes relayed unchanged. Only the sender's own
// registered vehicle can be left; the relay names the sender. An exit from a
// vehicle that has been removed meanwhile only forgets the registration.
void net_handle_vehicle_exit(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  r.i32();
  int32_t vehicle = r.i32();
  NetSyncPlayer* s = net_sync_player(slot);
  PlayerRecord& p = g_state.players[slot];
  if (!r.ok || !s || size < EXIT_MESSAGE_SIZE || vehicle < 0 || vehicle != p.reg_vehicle) return;
  if (!vehicle_id_usable(vehicle)) {
    net_sync_vehicle_registration_clear(slot);
    return;
  }
  int32_t seat = p.reg_seat;
  uint32_t generation = s->generation;
  script_event_player_exiting_vehicle(slot, vehicle, seat);
  if (!net_sync_still(slot, generation)) return;
  uint8_t relay[EXIT_MESSAGE_SIZE];
  memcpy(relay, payload, EXIT_MESSAGE_SIZE);
  net_move_set_i32(relay, 0, slot);
  net_broadcast(ID_VEHICLE_EXIT, relay, static_cast<int32_t>(EXIT_MESSAGE_SIZE), slot, true, p.world);
  if (!exited_events_raise(slot, generation, vehicle, seat)) return;
  s->last_exit_vehicle = vehicle;
  s->exit_tick = clock_ms();
  // A script may have put the player into another vehicle meanwhile.
  if (p.reg_vehicle == vehicle) net_sync_vehicle_registration_clear(slot);
}
