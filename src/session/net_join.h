// Sessions: how an ENet connection becomes a player and how it stops being
// one. The player record (world_state.h) holds what the world and the
// scripts see; the connection fields below belong to the network side and
// live here, one per player slot 0..254.
//
// Slot life: free -> connected (ENet connect) -> accepted (join request
// passed its checks) -> joined (onPlayerJoin raised) -> free (quit,
// disconnect event, kick, loss, rejection).
//
// A peer that is refused, kicked or lost is unbound from its slot at once,
// so whatever ENet still delivers from it finds no slot and is dropped. The
// slot stays reserved for that old peer until its disconnect event arrives;
// only then can a new connection take it.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

// One console line of the sessions, passed on at once: connection lines are
// rare, and operators and tests watch for them as they happen.
void net_console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Join stages while a slot is accepted.
enum : int32_t {
  NET_JOIN_STAGE_IDLE = 0,
  NET_JOIN_STAGE_VEHICLES = 1,  // server-driven streaming (protocol 10) ...
  NET_JOIN_STAGE_OBJECTS = 2,
  NET_JOIN_STAGE_SPAWN_SCREENS = 3,
  NET_JOIN_STAGE_CLASSES = 4,   // ... last stage
  NET_JOIN_STAGE_ITEM_SYNC = 5, // waiting for the client-driven sync (protocol 11)
};

// Join protocols a client may speak.
const int32_t NET_PROTOCOL_STREAMED = 10;   // the server streams the world
const int32_t NET_PROTOCOL_ITEM_SYNC = 11;  // the client asks for items

// Bit 0 of the join flags: the join waits for the first spawn request.
const uint8_t NET_JOIN_FLAG_DEFER_JOIN = 0x01;
const uint8_t NET_JOIN_FLAGS_KEPT = 0x03;

const size_t NET_ADDRESS_TEXT_SIZE = 16;  // dotted IPv4 and a zero
const size_t NET_CLIENT_VERSION_SIZE = 16;

struct NetSession {
  uint8_t connected;            // the slot is held by a connection
  uint8_t accepted;             // the join request passed; later ones are ignored
  uint8_t joined;               // onPlayerJoin has been raised
  uint8_t join_answered;        // one join request per connection is answered
  uint8_t catchup_done;         // the world catch-up has run
  uint8_t join_pending;         // the join waits for the spawn request
  uint8_t client_flags;         // NET_JOIN_FLAG_* bits 0 and 1
  int32_t join_mode;            // 0, 1 or 2
  int32_t protocol;             // NET_PROTOCOL_*
  char client_version[NET_CLIENT_VERSION_SIZE];
  char address[NET_ADDRESS_TEXT_SIZE];
  uint32_t ip;                  // as ENet holds it (network order)
  uint16_t port;
  uint32_t connect_time;        // ms tick: the unverified-peer check
  uint32_t last_message_time;   // s, monotonic: loss detection
  int32_t join_stage;           // NET_JOIN_STAGE_*
  int32_t join_stage_index;     // next item of the stage
  uint8_t stream_gap;           // the vehicle stream has passed a vehicle it may not show
  int32_t sync_number;          // the client-driven sync in progress, 0 none
  // The catch-up runs once per sync: a repeated 115 would otherwise send
  // the whole world again each time. A restart of the sync (111, 57) gives
  // a new number and so allows one more.
  int32_t catchup_sync;         // the sync number the catch-up ran in
  uint32_t flood_window_start;  // ms tick
  int32_t flood_count;          // messages in the window
  int32_t flood_strikes;        // windows in a row over the limit
  // A peer unbound from this slot whose disconnect event has not arrived
  // yet; the slot is not handed out again before it has.
  ENetPeer* draining_peer;
  uint32_t draining_since;      // ms tick
  uint32_t last_message_ms;     // ms tick: the same-machine rejoin rule
  uint32_t generation;          // counts connections, so a handler can tell
                                // that a script freed its slot meanwhile
  uint8_t leaving;              // the part event is running; kicks are ignored
};

extern NetSession g_sessions[MAX_PLAYER_IDS];

// Forgets every session, the failed-password counts and the sync numbers:
// a host created again in the same process starts from nothing.
void net_join_sessions_reset();

// The session of a slot 0..254, or nullptr.
NetSession* net_session_get(int32_t slot);
// The slot is held by a connection (a player with a peer, not a bot).
bool net_session_connected(int32_t slot);
bool net_session_accepted(int32_t slot);
// The join is complete: onPlayerJoin has been raised.
bool net_session_joined(int32_t slot);

// ENet events (called by net_events.cpp).
void net_join_on_connect(ENetPeer* peer);
void net_join_on_disconnect(ENetPeer* peer, uint32_t data);

// Kick: back_to_join sends the client to its join screen instead of
// disconnecting it with a reason. reason nullptr: the standard text.
// Ignores ids outside 0..254 and free slots; a bot (a slot without a
// connection) leaves through net_peerless_remove.
void net_player_kick(int32_t slot, bool back_to_join, const char* reason);
// The script reload's restart of a player's join: the join state is reset,
// the welcome data goes out again, onPlayerConnect is raised and the world
// reaches the client again by its protocol.
void net_join_restart(int32_t slot);
// Raises a pending join (the first spawn request of a client that deferred
// it). Returns true when the join happened now.
bool net_join_raise_pending(int32_t slot);
// The join itself: sets joined, raises onPlayerJoin, prints the line. Does
// nothing when the player has joined already. False when the player is not
// (or no longer) there afterwards.
bool net_join_complete(int32_t slot);

// Message handlers of the connection (dispatch table).
void net_join_handle_request(int32_t slot, const uint8_t* payload, size_t size);      // 11
void net_join_handle_quit(int32_t slot, const uint8_t* payload, size_t size);         // 14
void net_join_handle_ping(int32_t slot, const uint8_t* payload, size_t size);         // 18
void net_join_handle_classes_again(int32_t slot, const uint8_t* payload, size_t size);// 31
void net_join_handle_resync(int32_t slot, const uint8_t* payload, size_t size);       // 57
void net_join_handle_sync_restart(int32_t slot, const uint8_t* payload, size_t size); // 111
void net_join_handle_item_request(int32_t slot, const uint8_t* payload, size_t size); // 113
void net_join_handle_sync_done(int32_t slot, const uint8_t* payload, size_t size);    // 115
void net_join_handle_join_now(int32_t slot, const uint8_t* payload, size_t size);     // 204

// The join request handler with the time given (ms tick), for tests of the
// failed-password limit.
void net_join_request_receive(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);

// Frees the slot of a player whose connection is gone or being closed: the
// part event, the player's entities, the record, message 14 to the others.
// The peer (if any) must already be unbound.
void net_join_release_slot(int32_t slot, int32_t part_reason);
// Unbinds the slot's peer and keeps the slot reserved until the peer's
// disconnect event arrives. later: the disconnect waits for queued messages.
void net_join_drop_peer(int32_t slot, bool later);
