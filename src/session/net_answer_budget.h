// Answer budgets: how much a connection can make the server send by asking.
//
// A request whose answer is larger than itself (the server information, the
// content list, the client settings and model catalogue, item records, a
// player's name, a restart of the item sync) would let a client turn its
// own upload into many times as much traffic, memory and work on the
// server, up to the flood limit of 2500 messages a second. Each such id gets
// a budget in its row of the dispatcher's table (net_dispatch.cpp): at most
// `answers` requests per `window_ms` are answered per connection, and, for
// reliable answers, none while `in_flight` of its answer packets are still
// unacknowledged by the client (0: no such limit). A request over budget is
// dropped unanswered, like a flooded message.
#pragma once
#include <cstdint>

struct NetAnswerBudget {
  uint16_t answers;    // answered requests per window; 0: the id has no budget
  uint16_t window_ms;
  uint16_t in_flight;  // answer packets not yet acknowledged that stop answers; 0: no limit
};

// The figures are ours. Each leaves a real client room for what it does
// (a server-browser refresh, a join, a reconnect after a script reload, the
// item requests of a full world) and bounds what one connection can draw.
//
// Server information (200): 913 bytes for 1; asked before joining, a few
// times at most. At most 2 replies unacknowledged, so a client that never
// acknowledges holds at most 2 replies in the server.
constexpr NetAnswerBudget NET_BUDGET_SERVER_INFO = {4, 1000, 2};
// Content list (99, up to 255 packets of 12 KB) and client settings with
// the model catalogue (126): asked once per join; answered again only after
// the previous answer has been acknowledged in full. The content list's own
// handler keeps one list in flight and folds the requests that come
// meanwhile into one list that follows it, so its budget is the rate alone.
constexpr NetAnswerBudget NET_BUDGET_CONTENT_LIST = {2, 5000, 0};
constexpr NetAnswerBudget NET_BUDGET_CLIENT_READY = {2, 5000, 1};
// Item requests (113): up to 8 records of up to 56 bytes each for 10 bytes,
// unsequenced. 400 a second is 3200 records a second, a full world
// (about 25 000 items) in under 8 s; at most about 180 KB/s per client.
constexpr NetAnswerBudget NET_BUDGET_ITEM_REQUEST = {400, 1000, 0};
// Restarts of the item sync (111, and 57 for a client that synced by
// items): each sends a manifest and allows one more world catch-up.
constexpr NetAnswerBudget NET_BUDGET_SYNC_RESTART = {3, 10000, 0};
// Player name requests (35): 28 bytes for 4; a client that meets a full
// server asks for up to 254 names at once.
constexpr NetAnswerBudget NET_BUDGET_PLAYER_NAME = {300, 1000, 0};
// Spawn requests (34): an allowed spawn tells every player of the world.
constexpr NetAnswerBudget NET_BUDGET_SPAWN = {10, 1000, 0};
// Chunk requests for content files (101, answered by 102) and catalogue
// entries (128, answered by 129): 1290 bytes for 6 to 7, unsequenced;
// about 1.3 MB/s per client.
constexpr NetAnswerBudget NET_BUDGET_FILE_CHUNK = {1000, 1000, 0};
// Skin requests (109, all skins for 0 or 0xFFFFFFFF): many reliable chunks
// for 4 bytes; again only once the previous answer is acknowledged.
constexpr NetAnswerBudget NET_BUDGET_SKIN_LIST = {2, 5000, 1};

// True when the slot's request with this id may be answered at now_ms;
// false when it is over its budget and must be dropped. Always true for a
// budget of 0 answers. The slot's counts start afresh with every new
// connection on it.
bool net_answer_budget_check(int32_t slot, uint8_t id, const NetAnswerBudget& budget, uint32_t now_ms);
// Packets made between begin and end are the answer to the slot's request
// id: the request counts as answered when there was any (a request that
// draws nothing, such as an item request for no item, costs nothing), and
// the reliable ones count as in flight until the client has acknowledged
// them (or they are dropped with the connection).
void net_answer_scope_begin(int32_t slot, uint8_t id);
void net_answer_scope_end();
// Answer packets of the id not yet acknowledged by the slot's client.
uint32_t net_answer_in_flight(int32_t slot, uint8_t id);
// The server restarted the slot's join (a script reload or changed content):
// the client asks for its list, settings and catalogue again, however soon
// after its last join, so the request windows of the slot start afresh.
// Answers still unacknowledged keep counting.
void net_answer_budget_join_restarted(int32_t slot);
// Forgets every count (with the sessions, when a host is made anew).
void net_answer_budget_reset();
// Requests dropped over budget since the start.
extern uint64_t g_answer_budget_dropped;
