// The ENet host on the game port: creation and tuning, the peer table that
// binds connections to player slots, the event pump, the raw-datagram hook
// that answers server queries, and the disconnect data words.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// Player slots 0..254 can hold a connection; the host has room for a few
// more peers so that a full server can still say "server full".
const int NET_MAX_SLOTS = 255;
const size_t NET_HOST_PEER_COUNT = 271;
const size_t NET_HOST_CHANNEL_COUNT = 2;
// The client's MTU; ENet's default (1400) fragments badly on some links.
const uint32_t NET_HOST_MTU = 1328;
// Connections from one IP address (players behind one NAT, but not a flood).
const size_t NET_PEERS_PER_ADDRESS = 6;
// No message is larger than an id byte and 65535 payload bytes. ENet would
// otherwise accept 32 MiB per packet and allocate a fragmented packet whole
// on its first fragment; the same limit stops oversized sends.
const size_t NET_MAX_PACKET_SIZE = 65536;
// What one peer may hold in partly received or undelivered packets.
const size_t NET_MAX_WAITING_DATA = 4u * 1024u * 1024u;

// Per-connection tuning, applied when a slot is bound.
const uint32_t NET_PEER_TIMEOUT_LIMIT = 64;
const uint32_t NET_PEER_TIMEOUT_MIN_MS = 20000;
const uint32_t NET_PEER_TIMEOUT_MAX_MS = 90000;
// Interval 5000 ms with no acceleration or deceleration freezes ENet's
// unreliable-packet throttle at its initial full value.
const uint32_t NET_PEER_THROTTLE_INTERVAL_MS = 5000;

// The stall marker is set when a network step comes more than this long
// after the previous one (the process was paused or the loop blocked).
const uint32_t NET_STALL_GAP_MS = 1500;

bool net_host_create(uint16_t port);
void net_host_destroy();
bool net_host_exists();
// The host itself, for the query answerer's socket and for tests.
ENetHost* net_host_get();
// Sends the queued datagrams; under a burst part of the relays stay for the
// next flush (net_host_backlog).
void net_host_flush();
// Whether a flush left relays waiting: the next pass flushes again at once.
bool net_host_backlog();
// Waits until a datagram can be read from the host's socket or ms elapse.
void net_host_wait(uint32_t ms);
// Network time: ENet's own millisecond clock, so message stamps match ENet's.
// It runs on the monotonic clock (net_time.cpp), not on the wall clock.
uint32_t net_time();
// Sets ENet's clock so that it reads now_value at this moment (what
// enet_time_set does).
void net_time_restart(uint32_t now_value);

// The network step of the main loop: the stall check, then every waiting
// event handed to its handler (net_events.h).
void net_step();
// Hands out waiting events, with at most four service rounds of sending and
// receiving per call, so one pass of the main loop stays short under load.
void net_host_service_events();

// Network time of the last stall, lowest bit forced to 1; 0 when none.
uint32_t net_stall_marker();
// Sets the stall marker when the previous step (tick clock now_ms) is more
// than NET_STALL_GAP_MS ago.
void net_stall_check(uint32_t now_ms);

// Peer table: one entry per player slot. A bound peer's user-data word holds
// slot + 1, so 0 means "no slot".
bool net_peer_bind(int32_t slot, ENetPeer* peer);
void net_peer_unbind(int32_t slot);
// The slot a peer is bound to, or -1.
int32_t net_peer_slot(const ENetPeer* peer);
// The peer bound to a slot, or nullptr (also for ids outside 0..254).
ENetPeer* net_peer_of(int32_t slot);
// The lowest slot below limit that has no peer and is not in use, or -1.
int32_t net_peer_free_slot(int32_t limit);
// Applies the per-connection time-out, throttle and MTU settings.
void net_peer_tune(ENetPeer* peer);
// Graceful disconnect with data word 0, queued now.
void net_peer_disconnect(ENetPeer* peer);
// Disconnect with data word 0 once the queued packets are delivered, so a
// rejection or kick message reaches the client first.
void net_peer_disconnect_later(ENetPeer* peer);
// Ends the connection at once: one disconnect notice, no wait for its
// acknowledgement; ENet forgets the peer and raises no disconnect event.
void net_peer_disconnect_now(ENetPeer* peer);

// Why a client went away, from the data word of its disconnect event.
enum NetLeave : uint8_t {
  NET_LEAVE_LOST = 0,     // ENet's own time-out, or a client that sent 0
  NET_LEAVE_CRASHED = 1,  // the client crashed and said so
  NET_LEAVE_CLOSED = 2,   // the client closed the connection
};
const uint32_t NET_DISCONNECT_CRASHED = 0xC4A5C0DEu;

// Part reasons handed to onPlayerPart.
enum : int32_t {
  PARTREASON_DISCONNECTED = 0,
  PARTREASON_TIMEOUT = 1,
  PARTREASON_KICKED = 2,
  PARTREASON_BANNED = 3,
  PARTREASON_CRASHED = 4,
};

NetLeave net_leave_from_data(uint32_t data);
const char* net_leave_word(NetLeave leave);  // "Lost", "Crashed", "Closed"
int32_t net_leave_part_reason(NetLeave leave);

// Counters for the console and for tests.
struct NetStats {
  uint64_t packets_made;       // packets built for sending
  uint64_t packets_refused;    // messages too large to frame
  uint64_t queries_answered;
  uint64_t queries_limited;    // swallowed by the rate limits
};
extern NetStats g_net_stats;
