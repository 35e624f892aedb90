// On-foot sync, spawning, key states and the movement relay.
//
// The relay is the hot path of the whole server: every record a client sends
// goes to every other player of its world. Each record is encoded once per
// form (the delta form with the blocks the sender sent, and the full form
// with every block), each form becomes one packet shared by all of its
// recipients, and nothing is allocated per record but those packets.
//
// ENet sends whatever is queued on a peer every time the host is serviced,
// so relaying at arrival would put nearly every record in a datagram of its
// own. The relays of a pass wait in fixed per-receiver queues here instead
// and are handed to ENet just before the host's flush: a receiver then gets
// all of a pass's records in as few datagrams as its MTU allows.
#include <cmath>
#include <cstring>

#include "net/net_buffer.h"
#include "session/net_handlers.h"
#include "net/net_host.h"
#include "session/net_join.h"
#include "session/net_join_world.h"
#include "session/net_messages.h"
#include "net/net_send.h"
#include "session/net_sync.h"
#include "world/world_msgs.h"
#include "script/script_events.h"
#include "server/clock.h"
#include "server/loop_stats.h"
#include "server/config.h"

NetSyncStats g_sync_stats;

namespace {

NetSyncPlayer g_sync_players[MAX_PLAYER_IDS];
// Full-record counters per (sender, receiver, kind): 0..3.
uint8_t g_pair_full[MAX_PLAYER_IDS][MAX_PLAYER_IDS][NET_MOVE_KINDS];
// The vehicle and seat of the last in-car record each receiver got from
// each sender (incar_key, 0: none). A receiver forgets the blocks it holds
// of a sender whenever that sender's vehicle or seat changes; the record
// that tells it so must carry every block, or the deltas that follow (which
// carry only what changed) leave it without a complete record until the
// sender happens to send all blocks again. Distance thinning often skips
// the sender's own first full record in the new vehicle.
uint32_t g_pair_incar_key[MAX_PLAYER_IDS][MAX_PLAYER_IDS];

const uint32_t ONFOOT_WARNING_INTERVAL_MS = 1000;
const int32_t DETONATOR_WEAPON = 12;

// Waiting relays: one queue per receiver, in arrival order, each entry a
// reference to a shared packet. A flush hands them to ENet receiver by
// receiver; a full queue loses its oldest record. 1024 records are an
// eighth of a second of what 254 players in one spot send a receiver at
// 33 Hz, while a flush comes every 2 ms: only a server far behind its load
// gets there.
const uint32_t RELAY_QUEUE_SIZE = 1024;  // a power of two
const uint32_t RELAY_QUEUE_MASK = RELAY_QUEUE_SIZE - 1;

struct WaitingRelay {
  ENetPacket* packet;
  ENetPeer* peer;    // the peer the slot had when the relay was queued
  long long queued;  // loop statistics clock, 0 while they are off
};
struct RelayQueue {
  uint32_t head;
  uint32_t count;
  WaitingRelay items[RELAY_QUEUE_SIZE];
};

RelayQueue g_relay_queues[MAX_PLAYER_IDS];
uint32_t g_relay_waiting;  // in all queues
// A bounded flush takes the receivers in slot order from here on, each with
// all of its waiting records, until the bound: every receiver still gets its
// records in as few datagrams as one flush would make.
int32_t g_flush_next_slot;
bool g_flush_stopped_early;  // the last bounded flush left receivers for the next

void sync_player_reset(int32_t slot, uint32_t generation) {
  NetSyncPlayer& s = g_sync_players[slot];
  memset(&s, 0, sizeof s);
  s.generation = generation;
  s.driving = -1;
  s.last_exit_vehicle = -1;
  s.spawn_class = -1;
  s.island = -1;
  for (int k = 0; k < NET_MOVE_KINDS; ++k) s.block_flags[k] = 0;
  // A new connection starts every pair it takes part in with full records.
  for (int other = 0; other < MAX_PLAYER_IDS; ++other) {
    memset(g_pair_full[slot][other], 0, sizeof g_pair_full[slot][other]);
    memset(g_pair_full[other][slot], 0, sizeof g_pair_full[other][slot]);
    g_pair_incar_key[slot][other] = 0;
    g_pair_incar_key[other][slot] = 0;
  }
}

bool key_button(const uint8_t* record, int entry) {
  return net_move_get_i16(record, NET_MOVE_CONTROL + 2 * static_cast<size_t>(entry)) != 0;
}
int16_t key_axis(const uint8_t* record, int entry) {
  return net_move_get_i16(record, NET_MOVE_CONTROL + 2 * static_cast<size_t>(entry));
}

const int32_t KEY_AXIS_THRESHOLD = 32;

int32_t key_mask_onfoot(const uint8_t* r) {
  int32_t m = 0;
  if (key_button(r, 19)) m |= 1;     // KEY_ONFOOT_LOOKBEHIND
  if (key_button(r, 17)) m |= 4;     // KEY_ONFOOT_FIRE
  if (key_button(r, 16)) m |= 8;     // KEY_ONFOOT_SPRINT
  if (key_button(r, 15)) m |= 16;    // KEY_ONFOOT_ENTERVEHICLE
  if (key_button(r, 14)) m |= 32;    // KEY_ONFOOT_JUMP
  if (key_axis(r, 0) > KEY_AXIS_THRESHOLD) m |= 64;    // KEY_ONFOOT_RIGHT
  if (key_axis(r, 0) < -KEY_AXIS_THRESHOLD) m |= 128;  // KEY_ONFOOT_LEFT
  if (key_axis(r, 1) > KEY_AXIS_THRESHOLD) m |= 256;   // KEY_ONFOOT_BACKWARD
  if (key_axis(r, 1) < -KEY_AXIS_THRESHOLD) m |= 512;  // KEY_ONFOOT_FORWARD
  if (key_button(r, 6)) m |= 1024;   // KEY_ONFOOT_AIM
  return m;
}

int32_t key_mask_incar(const uint8_t* r) {
  int32_t m = 0;
  if (key_button(r, 18)) m |= 2;     // KEY_INCAR_HORN
  if (key_button(r, 17)) m |= 4;     // KEY_INCAR_FIRE
  if (key_button(r, 16)) m |= 8;     // KEY_INCAR_FORWARD
  if (key_button(r, 15)) m |= 16;    // KEY_INCAR_EXITVEHICLE
  if (key_button(r, 14)) m |= 32;    // KEY_INCAR_BACKWARD
  if (key_axis(r, 0) > KEY_AXIS_THRESHOLD) m |= 64;    // KEY_INCAR_RIGHT
  if (key_axis(r, 0) < -KEY_AXIS_THRESHOLD) m |= 128;  // KEY_INCAR_LEFT
  if (key_button(r, 6)) m |= 1024;   // KEY_INCAR_HANDBRAKE
  if (key_button(r, 4)) m |= 2048;   // KEY_INCAR_RADIO
  if (key_button(r, 7)) m |= 4096;   // KEY_INCAR_LOOKRIGHT
  if (key_button(r, 5)) m |= 8192;   // KEY_INCAR_LOOKLEFT
  return m;
}

const int32_t KEY_FIRE_BIT = 4;
const int32_t KEY_HIGHEST_BIT = 8192;

// Where the three islands of the map meet, on the x axis.
const float ISLAND_EAST_X = 616.0f;
const float ISLAND_WEST_X = -283.0f;

// ---- Relay ------------------------------------------------------------------

ENetPacket* relay_packet_make(uint8_t id, const uint8_t* encoded, int length) {
  ENetPacket* packet = enet_packet_create(nullptr, static_cast<size_t>(length) + 1, 0);
  if (!packet) return nullptr;
  packet->data[0] = id;
  memcpy(packet->data + 1, encoded, static_cast<size_t>(length));
  ++g_net_stats.packets_made;
  ++g_sync_stats.packets_shared;
  return packet;
}

// Each waiting entry holds a reference of its own: ENet destroys a packet
// once the last command that carries it has been sent, and the receivers of
// one packet may be handed over in different flushes.
void relay_release(ENetPacket* packet) {
  if (--packet->referenceCount == 0) enet_packet_destroy(packet);
}

// Hands one receiver's waiting relays to ENet, in order; returns how many.
uint32_t relay_queue_send(int32_t slot, long long now) {
  RelayQueue& q = g_relay_queues[slot];
  uint32_t n = q.count;
  // The receiver may have left (or its slot changed hands) since.
  ENetPeer* current = net_sync_connected(slot) ? net_peer_of(slot) : nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    WaitingRelay& w = q.items[(q.head + i) & RELAY_QUEUE_MASK];
    if (current && w.peer == current) {
      enet_peer_send(current, NET_CHANNEL_UNRELIABLE, w.packet);
      if (now) loop_stats_relay_wait(now - w.queued, 1);
    }
    relay_release(w.packet);
  }
  q.head = (q.head + n) & RELAY_QUEUE_MASK;
  q.count = 0;
  g_relay_waiting -= n;
  return n;
}

// Queues one shared packet for the given recipients (slots with their
// peers). The packet is made here, once, only when somebody receives it.
void relay_queue(uint8_t id, const uint8_t* encoded, int length, const int32_t* slots, ENetPeer* const* peers,
                 uint32_t count) {
  if (count == 0) return;
  ENetPacket* packet = relay_packet_make(id, encoded, length);
  if (!packet) return;
  long long now = loop_stats_now();
  for (uint32_t i = 0; i < count; ++i) {
    RelayQueue& q = g_relay_queues[slots[i]];
    if (q.count == RELAY_QUEUE_SIZE) {
      // A receiver with a full queue is a server behind its load: its oldest
      // record goes, as a datagram lost on the way would. Handing the queue
      // to ENet at once instead would put the whole backlog into the next
      // service round, unbounded, and the server would fall further behind.
      ++g_sync_stats.pending_overflows;
      relay_release(q.items[q.head].packet);
      q.head = (q.head + 1) & RELAY_QUEUE_MASK;
      --q.count;
      --g_relay_waiting;
    }
    q.items[(q.head + q.count) & RELAY_QUEUE_MASK] = {packet, peers[i], now};
    ++q.count;
    ++g_relay_waiting;
    ++packet->referenceCount;
  }
}

uint32_t incar_key(const uint8_t* record) {
  uint32_t vehicle = static_cast<uint16_t>(net_move_get_i32(record, NET_INCAR_VEHICLE_ID));
  uint32_t seat = static_cast<uint8_t>(net_move_get_i32(record, NET_INCAR_SEAT));
  return 0x80000000u | (vehicle << 8) | seat;
}

bool relay_thinned_out(uint32_t sync_count, float d2) {
  if (d2 > NET_SYNC_FAR_SQ) return sync_count % NET_SYNC_FAR_EVERY != 0;
  if (d2 > NET_SYNC_MID_SQ) return sync_count % NET_SYNC_MID_EVERY != 0;
  return false;
}

}  // namespace

// ---- Shared helpers -----------------------------------------------------------

bool net_sync_connected(int32_t slot) {
  return slot >= 0 && slot < MAX_PLAYER_IDS && g_sessions[slot].connected && !g_sessions[slot].leaving &&
         g_state.players[slot].active;
}

NetSyncPlayer* net_sync_player(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS || !g_sessions[slot].connected) return nullptr;
  NetSyncPlayer& s = g_sync_players[slot];
  if (s.generation != g_sessions[slot].generation) sync_player_reset(slot, g_sessions[slot].generation);
  return &s;
}

bool net_sync_still(int32_t slot, uint32_t generation) {
  return net_sync_connected(slot) && g_sessions[slot].generation == generation;
}

bool net_sync_value_valid(float v) { return v > -NET_SYNC_COORD_LIMIT && v < NET_SYNC_COORD_LIMIT; }

float net_sync_health_from_client(float received, float stored) {
  if (!std::isfinite(received)) received = stored;
  if (!std::isfinite(received)) received = 0.0f;
  if (received < 0.0f) return 0.0f;
  if (received > PLAYER_FULL_HEALTH) return PLAYER_FULL_HEALTH;
  return received;
}

void net_sync_record_health_apply(uint8_t* rec, size_t health_offset, size_t armour_offset, PlayerRecord& p,
                                  const NetSyncPlayer&) {
  float health = net_move_get_f32(rec, health_offset);
  float armour = net_move_get_f32(rec, armour_offset);
  if (!std::isfinite(health)) health = p.health;
  if (!std::isfinite(armour)) armour = p.armour;
  if (p.health_hold && p.health > health) {
    health = p.health;
    armour = p.armour;
  }
  net_move_set_f32(rec, health_offset, health);
  net_move_set_f32(rec, armour_offset, armour);
  p.health = net_sync_health_from_client(health, p.health);
  p.armour = net_sync_health_from_client(armour, p.armour);
}

// The holds live in the player and vehicle records, so a slot taken again
// starts without one.
void net_sync_player_health_hold_set(int32_t slot, bool hold) {
  PlayerRecord* p = world_player_get(slot);
  if (p) p->health_hold = hold ? 1 : 0;
}
bool net_sync_player_health_hold(int32_t slot) {
  const PlayerRecord* p = world_player_get(slot);
  return p && p->health_hold;
}
void net_sync_vehicle_health_hold_set(int32_t vehicle, bool hold) {
  VehicleRecord* v = world_vehicle_get(vehicle);
  if (v) v->health_hold = hold ? 1 : 0;
}
bool net_sync_vehicle_health_hold(int32_t vehicle) {
  const VehicleRecord* v = world_vehicle_get(vehicle);
  return v && v->health_hold;
}

void net_sync_player_trace_allowed_set(int32_t slot, bool allowed) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (s) s->trace_allowed = allowed ? 1 : 0;
}

void net_sync_spawn_order_sent(int32_t slot) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (s) s->spawn_order_pending = 1;
}

int32_t net_sync_player_driving(int32_t slot) {
  NetSyncPlayer* s = net_sync_player(slot);
  return s ? s->driving : -1;
}

// ---- Key states -----------------------------------------------------------------

// Builds the key mask of the record's control state and raises one event per
// changed bit, lowest first, when the previous mask was built in the same
// mode. A change of mode only stores the new mask.
void net_sync_key_state_update(int32_t slot, const uint8_t* record, int mode, int32_t weapon) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s) return;
  int32_t mask = mode == NET_MOVE_INCAR ? key_mask_incar(record) : key_mask_onfoot(record);
  bool compare = s->key_known && s->key_mode == mode;
  int32_t old = s->key_mask;
  s->key_mask = mask;
  s->key_mode = static_cast<uint8_t>(mode);
  s->key_known = 1;
  if (!compare || old == mask) return;
  uint32_t generation = s->generation;
  for (int32_t bit = 1; bit <= KEY_HIGHEST_BIT; bit <<= 1) {
    if (((old ^ mask) & bit) == 0) continue;
    bool pressed = (mask & bit) != 0;
    script_event_player_key_state_change(slot, bit, pressed);
    if (!net_sync_still(slot, generation)) return;
    if (mode == NET_MOVE_ONFOOT && bit == KEY_FIRE_BIT && pressed && weapon == DETONATOR_WEAPON) {
      script_event_player_use_detonator(slot);
      if (!net_sync_still(slot, generation)) return;
    }
  }
}

// ---- Island and update events ------------------------------------------------------

int32_t net_sync_island_of(float x) {
  if (x > ISLAND_EAST_X) return 1;
  if (x < ISLAND_WEST_X) return 3;
  return 2;
}

// The first record after a connection only sets the island: a player who
// joins on an island has not changed islands.
void net_sync_player_update_raise(int32_t slot) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s) return;
  int32_t island = net_sync_island_of(g_state.players[slot].pos.x);
  int32_t stored = s->island;
  s->island = island;
  if (stored != -1 && stored != island) {
    uint32_t generation = s->generation;
    script_event_player_island_change(slot, stored, island);
    if (!net_sync_still(slot, generation)) return;
  }
  script_event_player_update(slot);
}

// The player's description goes to the others once per spawn, with the first
// record that is relayed.
void net_sync_announce(int32_t slot) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || s->announced) return;
  s->announced = 1;
  int32_t world = g_state.players[slot].world;
  for (int32_t viewer = 0; viewer < MAX_PLAYER_IDS; ++viewer) {
    if (viewer == slot || !net_sync_connected(viewer) || g_state.players[viewer].world != world) continue;
    net_player_send_description(slot, viewer);
  }
}

// ---- Relay ------------------------------------------------------------------------

void net_sync_relay_movement(int kind, const uint8_t* record, size_t length, int32_t sender) {
  NetSyncPlayer* s = net_sync_player(sender);
  if (!s || (kind != NET_MOVE_ONFOOT && kind != NET_MOVE_INCAR)) return;
  ++s->sync_count;
  const PlayerRecord& from = g_state.players[sender];
  int32_t world = from.world;

  uint8_t delta[NET_MOVE_BUFFER_SIZE];
  uint8_t full[NET_MOVE_BUFFER_SIZE];
  uint8_t all = kind == NET_MOVE_ONFOOT ? NET_ONFOOT_BLOCKS_ALL : NET_INCAR_BLOCKS_ALL;
  uint8_t flags = s->block_flags[kind];
  int delta_length = net_move_encode(record, length, kind, flags, delta);
  // A sender that sent every block already has a delta form equal to the
  // full one: one encoding and one packet serve everybody.
  bool same = (flags & all) == all;
  int full_length = same ? delta_length : net_move_encode(record, length, kind, all, full);
  if (delta_length < 0 || full_length < 0) return;
  ++g_sync_stats.records_relayed;

  int32_t full_slots[MAX_PLAYER_IDS], delta_slots[MAX_PLAYER_IDS];
  ENetPeer* full_peers[MAX_PLAYER_IDS];
  ENetPeer* delta_peers[MAX_PLAYER_IDS];
  uint32_t full_count = 0, delta_count = 0;
  uint32_t key = kind == NET_MOVE_INCAR ? incar_key(record) : 0;
  for (int32_t r = 0; r < MAX_PLAYER_IDS; ++r) {
    if (r == sender || !g_sessions[r].connected) continue;
    ENetPeer* peer = net_peer_of(r);
    if (!peer || !net_sync_connected(r)) continue;
    const PlayerRecord& to = g_state.players[r];
    if (to.world != world) continue;
    net_sync_player(r);  // a new connection in r clears its pair counters first
    uint8_t& counter = g_pair_full[sender][r][kind];
    if (counter < NET_SYNC_FULL_RECORDS) {
      ++counter;
      if (key) g_pair_incar_key[sender][r] = key;
      full_slots[full_count] = r;
      full_peers[full_count++] = peer;
      continue;
    }
    float dx = from.pos.x - to.pos.x;
    float dy = from.pos.y - to.pos.y;
    if (relay_thinned_out(s->sync_count, dx * dx + dy * dy)) continue;
    if (key && g_pair_incar_key[sender][r] != key) {
      g_pair_incar_key[sender][r] = key;
      full_slots[full_count] = r;
      full_peers[full_count++] = peer;
      continue;
    }
    delta_slots[delta_count] = r;
    delta_peers[delta_count++] = peer;
  }
  uint8_t id = kind == NET_MOVE_ONFOOT ? ID_ONFOOT_SYNC : ID_INCAR_SYNC;
  if (same) {
    // One packet for both groups.
    for (uint32_t i = 0; i < delta_count && full_count < MAX_PLAYER_IDS; ++i) {
      full_slots[full_count] = delta_slots[i];
      full_peers[full_count++] = delta_peers[i];
    }
    delta_count = 0;
  }
  relay_queue(id, same ? delta : full, full_length, full_slots, full_peers, full_count);
  relay_queue(id, delta, delta_length, delta_slots, delta_peers, delta_count);
  g_sync_stats.deliveries += full_count + delta_count;
}

void net_sync_relay_flush() {
  while (net_sync_relay_flush_some(UINT32_MAX)) {
  }
}

bool net_sync_relay_flush_some(uint32_t sends) {
  g_flush_stopped_early = false;
  if (g_relay_waiting == 0) return false;
  long long now = loop_stats_now();
  uint32_t handed = 0;
  int32_t slot = g_flush_next_slot;
  for (; slot < MAX_PLAYER_IDS; ++slot) {
    uint32_t waiting = g_relay_queues[slot].count;
    if (waiting == 0) continue;
    if (handed > 0 && handed + waiting > sends) break;
    handed += relay_queue_send(slot, now);
  }
  if (slot < MAX_PLAYER_IDS) {
    g_flush_next_slot = slot;
    g_flush_stopped_early = true;
    return true;
  }
  g_flush_next_slot = 0;
  // Records queued during the cycle for receivers it had passed go out in
  // the next cycle, which starts at once.
  g_flush_stopped_early = g_relay_waiting > 0;
  return g_flush_stopped_early;
}

bool net_sync_relay_pending() { return g_relay_waiting > 0; }

bool net_sync_relay_left_over() { return g_flush_stopped_early; }

// ---- On-foot record (15) -------------------------------------------------------------
// Sent by every spawned client many times a second. Decoded against the
// sender's reference record; an incomplete delta (the reference has not seen
// every block yet) is only taken into the state. Stores position, health,
// weapon, ammunition and velocity, raises onPlayerWeaponChange, the key
// events, the island change and onPlayerUpdate, ends a vehicle
// registration the player has walked away from, and relays the record when
// the player is spawned.
// Malformed messages are dropped silently; a decoded record that is short or
// holds an unusable position or velocity gets the warning line (at most once
// a second per player, so a broken client cannot flood the log).
void net_handle_onfoot_sync(int32_t slot, const uint8_t* payload, size_t size) {
  NetSyncPlayer* s = net_sync_player(slot);
  if (!s || size == 0) return;
  // A message of the other kind would land in the wrong reference record.
  if (payload[0] != NET_MOVE_FORM_ONFOOT && payload[0] != NET_MOVE_FORM_RAW) return;
  uint8_t* rec = s->onfoot;
  uint8_t flags = 0;
  int length = net_move_decode(payload, size, &s->decoder, rec, &flags);
  if (length <= 0) return;
  bool valid = static_cast<size_t>(length) >= NET_ONFOOT_RECORD_SIZE;
  if (valid) {
    for (int i = 0; i < 3; ++i) {
      valid = valid && net_sync_value_valid(net_move_get_f32(rec, NET_ONFOOT_POSITION + 4 * i)) &&
              net_sync_value_valid(net_move_get_f32(rec, NET_ONFOOT_VELOCITY + 4 * i));
    }
  }
  if (!valid) {
    uint32_t now = clock_ms();
    if (!s->warned || clock_diff(now, s->warn_tick) >= static_cast<int32_t>(ONFOOT_WARNING_INTERVAL_MS)) {
      s->warned = 1;
      s->warn_tick = now;
      net_console_line("WARNING: Received ID_ONFOOT_SYNC, but size is invalid! | Index [%d] | Size [%d]\n", slot,
                       length);
    }
    return;
  }
  s->block_flags[NET_MOVE_ONFOOT] = flags;
  uint32_t generation = s->generation;
  PlayerRecord& p = g_state.players[slot];

  net_move_set_i32(rec, NET_MOVE_PLAYER_ID, slot);
  if (!g_config.crouch) rec[NET_ONFOOT_STATE_BITS] &= static_cast<uint8_t>(~0x10u);

  p.pos.x = net_move_get_f32(rec, NET_ONFOOT_POSITION);
  p.pos.y = net_move_get_f32(rec, NET_ONFOOT_POSITION + 4);
  p.pos.z = net_move_get_f32(rec, NET_ONFOOT_POSITION + 8);
  p.position_known = 1;

  net_sync_record_health_apply(rec, NET_ONFOOT_HEALTH, NET_ONFOOT_ARMOUR, p, *s);
  s->action = net_move_get_i32(rec, NET_ONFOOT_ACTION);
  float heading = net_move_get_f32(rec, NET_ONFOOT_HEADING);
  if (std::isfinite(heading)) p.angle = heading;

  int32_t weapon = net_move_get_i32(rec, NET_ONFOOT_WEAPON);
  if (weapon != p.weapon) {
    int32_t old = p.weapon;
    p.weapon = weapon;
    script_event_player_weapon_change(slot, old, weapon, net_move_get_i32(rec, NET_ONFOOT_AMMO));
    if (!net_sync_still(slot, generation)) return;
  }
  for (int i = 0; i < NET_ONFOOT_AMMO_SLOT_COUNT; ++i)
    p.ammo[i] = net_move_get_i32(rec, NET_ONFOOT_AMMO_SLOTS + 4 * static_cast<size_t>(i));
  p.velocity.x = net_move_get_f32(rec, NET_ONFOOT_VELOCITY);
  p.velocity.y = net_move_get_f32(rec, NET_ONFOOT_VELOCITY + 4);
  p.velocity.z = net_move_get_f32(rec, NET_ONFOOT_VELOCITY + 8);

  net_sync_key_state_update(slot, rec, NET_MOVE_ONFOOT, p.weapon);
  if (!net_sync_still(slot, generation)) return;

  net_sync_implicit_exit(slot);
  if (!net_sync_still(slot, generation)) return;

  if (p.spawned) {
    net_sync_announce(slot);
    net_sync_relay_movement(NET_MOVE_ONFOOT, rec, static_cast<size_t>(length), slot);
  }
  net_sync_player_update_raise(slot);
}

// ---- Spawn (34) ------------------------------------------------------------------------
// i32 class, i32 forced. The first spawn message of a client that skipped
// the world catch-up runs it, and a join deferred to the spawn happens here.
// The client's forced flag skips the scripts' veto only right after the
// server itself ordered the spawn (Spawn, RespawnAt); at any other time a
// forced spawn is an ordinary request, so a client cannot spawn itself past
// onPlayerRequestSpawn.
void net_handle_spawn_request(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  int32_t spawn_class = r.i32();
  int32_t forced = r.i32();
  NetSyncPlayer* s = net_sync_player(slot);
  if (!r.ok || !s) return;
  uint32_t generation = s->generation;
  NetSession& session = g_sessions[slot];
  if (!session.catchup_done) {
    session.catchup_sync = session.sync_number;
    net_join_world_catch_up(slot);
    if (!net_sync_still(slot, generation)) return;
    session.catchup_done = 1;
  }
  net_join_raise_pending(slot);
  if (!net_sync_still(slot, generation)) return;
  s->spawn_class = spawn_class;
  bool ordered = s->spawn_order_pending != 0;
  s->spawn_order_pending = 0;
  PlayerRecord& p = g_state.players[slot];

  if (forced != 0 && ordered) {
    world_player_attachment_end(slot);  // a spawn ends an attachment
    p.spawned = 1;
    p.health = PLAYER_FULL_HEALTH;
    s->announced = 0;
    s->spawn_tick = clock_deadline(clock_ms(), 0);
    script_event_player_spawn(slot, spawn_class);
    return;
  }
  if (!script_event_player_request_spawn(slot, spawn_class)) return;
  if (!net_sync_still(slot, generation)) return;
  const SpawnClassRecord* cls = world_spawn_class_get(spawn_class);
  if (cls) {
    p.team = cls->team;
    p.skin = cls->skin;
  }
  uint8_t granted[4];
  Writer w(granted, sizeof granted);
  w.i32(spawn_class);
  net_send_to_player(slot, ID_SPAWN_GRANTED, granted, static_cast<int32_t>(w.size()));
  world_player_attachment_end(slot);
  p.spawned = 1;
  p.health = PLAYER_FULL_HEALTH;
  s->announced = 0;
  s->spawn_tick = clock_deadline(clock_ms(), 0);
  script_event_player_spawn(slot, spawn_class);
  if (!net_sync_still(slot, generation)) return;
  net_player_send_team_colour(slot);
  net_player_send_tag_state(slot);
}
