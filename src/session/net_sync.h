// Player and vehicle sync: what the server keeps of each client's movement
// records, the vehicle registrations and seat arbitration, and the relay
// that passes the records on to the other players.
//
// Each client is authoritative for its own player. The server validates a
// record, keeps the values it needs, raises the script events, and relays it
// thinned by distance. Vehicles have no simulation here: the server only
// decides which client controls each vehicle (its syncing player) and takes
// that client's view of it.
//
// The per-player sync fields below belong to the network side and are reset
// whenever a new connection takes the slot (detected by the session's
// generation number), so no join code has to remember to clear them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/net_encode.h"
#include "world/world_state.h"

// Values from outside are usable when they are numbers strictly inside this.
constexpr float NET_SYNC_COORD_LIMIT = 100000.0f;
// Distance thinning of the relay (horizontal, squared): beyond 1000 units a
// receiver gets every eighth record of a sender, beyond 400 every third.
constexpr float NET_SYNC_FAR_SQ = 1000000.0f;
constexpr float NET_SYNC_MID_SQ = 160000.0f;
constexpr uint32_t NET_SYNC_FAR_EVERY = 8;
constexpr uint32_t NET_SYNC_MID_EVERY = 3;
// The first records a receiver gets from a sender carry every block, so it
// can build the full state the later delta forms apply to.
constexpr uint8_t NET_SYNC_FULL_RECORDS = 3;
constexpr int32_t NET_SYNC_MAX_SEAT = 8;
constexpr int32_t NET_SYNC_SEAT_DRIVER_ALIAS = 15;  // clients name the driver seat 15 too

struct NetSyncPlayer {
  uint32_t generation;           // session generation these fields belong to
  MoveDecoderState decoder;      // the sender's reference records
  uint8_t onfoot[NET_MOVE_BUFFER_SIZE];  // last on-foot record as relayed
  uint8_t incar[NET_MOVE_BUFFER_SIZE];   // last in-car record as relayed
  uint8_t block_flags[NET_MOVE_KINDS];   // of the last decoded message of each kind
  uint32_t sync_count;           // relayed movement records (thinning)
  uint8_t announced;             // description sent to the others since the spawn
  int32_t action;                // action value from the records
  int32_t driving;               // vehicle this player drives, -1 none
  uint32_t driver_tick;          // ms tick: last claim of the driver seat
  int32_t onfoot_count;          // on-foot records since the last in-car one
  int32_t last_exit_vehicle;     // -1 none
  uint32_t exit_tick;            // ms tick
  uint32_t seat_deny_tick;       // ms tick; 0 never
  uint8_t seat_denied;           // seat_deny_tick is set
  WorldVec3 trace_point;         // end of the last shot trace or shot
  uint32_t trace_tick;           // ms tick; 0 never
  uint32_t trace_msg_tick;       // rate limits (ms ticks) of 166, 168, 211
  uint32_t shot_tick;
  uint32_t aim_tick;
  uint8_t trace_msg_seen, shot_seen, aim_seen;
  uint8_t trace_allowed;         // may send shot traces on foot (scripts)
  int32_t key_mask;              // last key mask
  uint8_t key_mode;              // NET_MOVE_ONFOOT or NET_MOVE_INCAR
  uint8_t key_known;             // key_mask holds a mask
  int32_t spawn_class;           // last class of a spawn request
  uint32_t spawn_tick;           // ms tick of the last spawn; 0 never
  uint8_t spawn_order_pending;   // the server just told the client to spawn
  uint32_t warn_tick;            // ms tick of the last on-foot warning line
  uint8_t warned;
  uint32_t debug_tick;           // ms tick of the last traffic debug line
  // Whole-message relays (38, 39, 211 with flag 0): a small token bucket each.
  float relay_tokens[3];
  uint32_t relay_refill_tick[3];
  int32_t island;                // 1..3 from the last record's position; -1 before it
};

// The sync fields of a connected slot 0..254 (reset first when a new
// connection holds the slot), or nullptr.
NetSyncPlayer* net_sync_player(int32_t slot);
// A slot held by a live client connection.
bool net_sync_connected(int32_t slot);

// A coordinate or velocity from a client: a number strictly inside +-100000.
bool net_sync_value_valid(float v);
// Health or armour from a client: NaN and infinities give the stored value,
// anything else is clamped to 0..100.
float net_sync_health_from_client(float received, float stored);
// Health and armour of a movement record at the given offsets: non-finite
// values become the stored ones, a health hold keeps the stored values when
// the record would lower them; the relayed record carries the result and
// the player record the clamped values.
void net_sync_record_health_apply(uint8_t* rec, size_t health_offset, size_t armour_offset, PlayerRecord& p,
                                  const NetSyncPlayer& s);

// ---- Relay ----------------------------------------------------------------
// Relays a movement record of kind NET_MOVE_ONFOOT or NET_MOVE_INCAR from
// sender to every other connected player in its world, thinned by distance.
// Each form is encoded once and travels as one packet shared by all of its
// recipients; the packets wait in the server's own list until the flush.
void net_sync_relay_movement(int kind, const uint8_t* record, size_t length, int32_t sender);
// Hands every waiting relay to ENet; called right before the host's flush,
// so a pass's relays leave bundled in as few datagrams as ENet can make.
void net_sync_relay_flush();
// The main loop's flush: hands at most sends waiting relays to ENet, oldest
// first, and keeps the rest for the next pass. A burst of records (a pass
// that read hundreds of datagrams) would otherwise make one flush send
// thousands of datagrams while nobody reads the socket. Returns whether
// relays are left.
bool net_sync_relay_flush_some(uint32_t sends);
// Whether relays wait for the next flush.
bool net_sync_relay_pending();
// Whether the last bounded flush stopped before the end of the waiting
// relays (a burst): the main loop then flushes again in its next pass,
// without waiting.
bool net_sync_relay_left_over();

// Relay counters for tests and the benchmark.
struct NetSyncStats {
  uint64_t records_relayed;   // records that reached at least the encoder
  uint64_t deliveries;        // record copies handed to ENet
  uint64_t packets_shared;    // packets made for relays
  uint64_t pending_overflows; // records dropped because their receiver's waiting queue was full
};
extern NetSyncStats g_sync_stats;

// ---- Vehicles --------------------------------------------------------------
// The first connected player other than except registered in that seat of
// the vehicle (seat 15 counts as 0) whose registration is under 7 s old (or
// has no time); -1 when the seat is free.
int32_t net_sync_seat_occupant(int32_t vehicle, int32_t seat, int32_t except);
// The lowest connected slot that drives the vehicle, -1 none.
int32_t net_sync_vehicle_driver(int32_t vehicle);
// The vehicle the player drives, -1 none.
int32_t net_sync_player_driving(int32_t slot);
// Forgets the player's vehicle: driving, registration, seat and time.
void net_sync_vehicle_registration_clear(int32_t slot);

// Script switches: a held health refuses drops reported by the client. The
// holds are kept in the player and vehicle records.
void net_sync_player_health_hold_set(int32_t slot, bool hold);
bool net_sync_player_health_hold(int32_t slot);
void net_sync_vehicle_health_hold_set(int32_t vehicle, bool hold);
bool net_sync_vehicle_health_hold(int32_t vehicle);

// Lets the player send shot traces while on foot (in a vehicle it always may).
void net_sync_player_trace_allowed_set(int32_t slot, bool allowed);
// The shot trace (166), shoot (168) and vehicle aim (211) handlers with the
// time given (ms tick), for tests of their rate limits.
void net_shot_trace_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
void net_shoot_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
void net_vehicle_aim_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);

// The player's spawn order (Spawn, RespawnAt) has just been sent: the
// client's next spawn message may skip the spawn request.
void net_sync_spawn_order_sent(int32_t slot);

// Shared between the sync files.
void net_sync_key_state_update(int32_t slot, const uint8_t* record, int mode, int32_t weapon);
void net_sync_implicit_exit(int32_t slot);
void net_sync_announce(int32_t slot);
// False when the slot lost its connection (or got a new one) meanwhile:
// every caller checks it after raising an event.
bool net_sync_still(int32_t slot, uint32_t generation);
// The island of a position: 1 east of x 616, 3 west of x -283, 2 between.
int32_t net_sync_island_of(float x);
// Ends the handling of every movement record of the player: the island
// test (onPlayerIslandChange when it changed), then onPlayerUpdate.
void net_sync_player_update_raise(int32_t slot);
