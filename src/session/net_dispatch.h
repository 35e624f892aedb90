// The dispatcher: every message a client sends passes through here once.
// One table indexed by message id gives the shortest payload a handler
// accepts (from the catalogue), the session state the sender must be in and
// the handler. The dispatcher checks all three and runs the flood guard, so
// handlers never repeat those checks.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// Every handler: the sender's slot (0..254, a connected session) and the
// payload after the id byte, at least the catalogue's minimum long.
using NetHandler = void (*)(int32_t slot, const uint8_t* payload, size_t size);

// What the sender must be before a handler sees its message.
enum NetSessionNeed : uint8_t {
  NET_NEED_CONNECTED = 0,  // the join phase: any connection holding a slot
  NET_NEED_ACCEPTED = 1,   // a client whose join request was accepted
};

// Flood guard: a player may send this many messages per window; the rest of
// the window is dropped unread. A window over the limit is a strike; the
// fifth strike in a row (the sixth flooded second) removes the player.
const int32_t NET_FLOOD_LIMIT = 2500;
const uint32_t NET_FLOOD_WINDOW_MS = 1000;
const int32_t NET_FLOOD_STRIKES_TOLERATED = 4;

// One received message (data[0] the id) from peer; slot is the peer's slot
// or -1.
void net_dispatch(ENetPeer* peer, int32_t slot, const uint8_t* data, size_t size);
// The same with the time given (ms tick): tests drive the flood window and
// the answer budgets with it.
void net_dispatch_at(ENetPeer* peer, int32_t slot, const uint8_t* data, size_t size, uint32_t now_ms);

// For tests and the console: messages dropped by each check.
struct NetDispatchStats {
  uint64_t dropped_no_slot;
  uint64_t dropped_unknown;   // no handler for the id
  uint64_t dropped_state;     // sender not (yet) accepted
  uint64_t dropped_length;    // payload shorter or longer than the layout allows
  uint64_t dropped_flood;
};
extern NetDispatchStats g_dispatch_stats;
