// The periodic pass of the network step. Its late part runs in this order:
//   1. join streaming for protocol-10 players, then the skin chunks going out
//   2. the game clock (and every player's money) once a second
//   3. the server tick (202) every 10 s to clients that asked for it
//   4. vehicle respawns
//   5. the ping probe every 2 s
//   6. the player list every second
//   7. unverified peers: connected 15 s without an accepted join request
//   8. lost players: silent for more than 20 s
// Durations in seconds use the monotonic clock, so a change of the system
// time drops nobody.
#include "session/net_periodic.h"
#include "traffic/traffic.h"
#include "traffic/traffic_bots.h"

#include <cstring>

#include "net/net_buffer.h"
#include "net/net_host.h"
#include "net/net_reliable_queue.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_join_world.h"
#include "session/net_messages.h"
#include "session/net_skins.h"
#include "net/net_send.h"
#include "server/clock.h"
#include "server/loop_stats.h"
#include "world/world_clock.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

const uint32_t CLOCK_MAX_CATCH_UP_SECONDS = 5;
const uint32_t CLOCK_BROADCAST_SECONDS = 3;
const uint8_t JOIN_FLAG_SERVER_TICK = 0x02;
const size_t PLAYER_LIST_ENTRY = 36;

// The periodic messages that go to every player (money, the clock, the
// server tick, the ping probe, the player list) are sent in rounds: when a
// period comes round its round opens, and each pass then serves the next
// players in slot order, at most ROUND_PLAYERS_PER_PASS of them, so a full
// server's second does not put thousands of datagrams into one flush (the
// player list alone is seven datagrams per player). A round keeps to a
// linear schedule over its span, so it is done within the span however slow
// the passes are: every player still gets each message once per period, at
// the same place in it. With few players a round is done in its first pass.
const int32_t ROUND_PLAYERS_PER_PASS = 8;
const uint32_t ROUND_SPAN_SECOND_MS = 500;  // rounds of the once-a-second messages
const uint32_t ROUND_SPAN_LONG_MS = 1000;   // the ping probe, the clock and the server tick

struct PlayerRound {
  bool open;
  int32_t next_slot;
  uint32_t start_ms;
};

struct PeriodicState {
  bool started;
  uint32_t last_pass_ms;
  uint32_t clock_second;         // s, monotonic: the last clock advance
  uint32_t clock_broadcast_second;  // s, monotonic: the last periodic clock broadcast; 0 none
  uint32_t last_ping_second;
  uint32_t last_list_second;
  uint32_t last_tick_ms;
  PlayerRound money_round;
  PlayerRound clock_round;
  PlayerRound tick_round;
  PlayerRound ping_round;
  PlayerRound list_round;
};
PeriodicState g_periodic;

bool slot_has_peer(int32_t slot) { return net_peer_of(slot) != nullptr; }

void round_open(PlayerRound* round, uint32_t now_ms) {
  round->open = true;
  round->next_slot = 0;
  round->start_ms = now_ms;
}

// Serves the next players of an open round: serve(slot) returns whether the
// slot was a player it sent to. The slots below the schedule's mark for
// this pass are all served, and at least ROUND_PLAYERS_PER_PASS players.
template <typename Serve>
void round_serve(PlayerRound* round, uint32_t now_ms, uint32_t span_ms, Serve serve) {
  if (!round->open) return;
  int32_t elapsed = clock_diff(now_ms, round->start_ms) + static_cast<int32_t>(NET_PERIODIC_MS);
  if (elapsed < 0) elapsed = 0;
  int64_t mark = static_cast<int64_t>(MAX_PLAYER_IDS) * elapsed / static_cast<int64_t>(span_ms);
  int32_t served = 0;
  int32_t slot = round->next_slot;
  while (slot < MAX_PLAYER_IDS && (served < ROUND_PLAYERS_PER_PASS || slot < mark)) {
    if (serve(slot)) ++served;
    ++slot;
  }
  round->next_slot = slot;
  if (slot >= MAX_PLAYER_IDS) round->open = false;
}

void money_send(int32_t slot) {
  uint8_t buf[8];
  Writer w(buf, sizeof buf);
  w.i32(slot);
  w.i32(g_state.players[slot].cash);
  net_send_to_player(slot, ID_PLAYER_MONEY, buf, static_cast<int32_t>(w.size()));
}

// The clock advances once a second; every player then hears its money, in
// the second's round.
void clock_advance(uint32_t now_ms, uint32_t now_s) {
  if (!g_periodic.clock_second) g_periodic.clock_second = now_s;
  if (now_s != g_periodic.clock_second) {
    uint32_t elapsed = now_s - g_periodic.clock_second;
    if (elapsed > CLOCK_MAX_CATCH_UP_SECONDS) elapsed = CLOCK_MAX_CATCH_UP_SECONDS;
    g_periodic.clock_second = now_s;
    world_clock_advance(static_cast<int32_t>(elapsed * 1000));
    round_open(&g_periodic.money_round, now_ms);
  }
  round_serve(&g_periodic.money_round, now_ms, ROUND_SPAN_SECOND_MS, [](int32_t slot) {
    if (!net_session_connected(slot)) return false;
    money_send(slot);
    return true;
  });
}

// While the broadcast is on, every player hears the clock every few seconds;
// switching it on asks for a send in the next pass.
void clock_broadcast_send(uint32_t now_ms, uint32_t now_s) {
  bool restart = world_clock_broadcast_restart_take();
  if (!g_state.settings.clock_broadcast) {
    g_periodic.clock_round.open = false;
    return;
  }
  if (restart) g_periodic.clock_broadcast_second = 0;
  if (!g_periodic.clock_broadcast_second || now_s - g_periodic.clock_broadcast_second >= CLOCK_BROADCAST_SECONDS) {
    g_periodic.clock_broadcast_second = now_s ? now_s : 1;
    round_open(&g_periodic.clock_round, now_ms);
  }
  round_serve(&g_periodic.clock_round, now_ms, ROUND_SPAN_LONG_MS, [](int32_t slot) {
    if (!net_out_player_active(slot)) return false;
    world_clock_send_to(slot);
    return true;
  });
}

void server_tick_send(uint32_t now_ms) {
  if (clock_diff(now_ms, g_periodic.last_tick_ms) >= static_cast<int32_t>(NET_SERVER_TICK_MS)) {
    g_periodic.last_tick_ms = now_ms;
    round_open(&g_periodic.tick_round, now_ms);
  }
  round_serve(&g_periodic.tick_round, now_ms, ROUND_SPAN_LONG_MS, [now_ms](int32_t slot) {
    const NetSession* s = net_session_get(slot);
    if (!s->connected || !(s->client_flags & JOIN_FLAG_SERVER_TICK)) return false;
    uint8_t buf[4];
    Writer w(buf, sizeof buf);
    w.u32(now_ms);
    net_send_to_player(slot, ID_SERVER_TICK, buf, static_cast<int32_t>(w.size()));
    return true;
  });
}

// Each probe carries the network time it leaves at, so the round trip the
// answer gives is the player's own.
void ping_probe_send(uint32_t now_ms, uint32_t now_s) {
  if (now_s - g_periodic.last_ping_second >= NET_PING_PROBE_SECONDS) {
    g_periodic.last_ping_second = now_s;
    round_open(&g_periodic.ping_round, now_ms);
  }
  round_serve(&g_periodic.ping_round, now_ms, ROUND_SPAN_LONG_MS, [](int32_t slot) {
    if (!net_session_connected(slot)) return false;
    uint8_t buf[8];
    Writer w(buf, sizeof buf);
    w.u32(net_time());
    w.i32(1);
    net_send_to_player(slot, ID_PING, buf, static_cast<int32_t>(w.size()));
    return true;
  });
}

size_t player_list_build(uint8_t* buf, size_t capacity) {
  Writer w(buf, capacity);
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    if (!net_session_connected(slot)) continue;
    const PlayerRecord& p = g_state.players[slot];
    if (p.is_bot || p.is_npc) continue;
    w.i32(slot);
    w.i32(p.score);
    w.i32(p.ping);
    w.text_fixed(p.name, PLAYER_NAME_SIZE);
  }
  return w.size();
}

// The list is built for the players of this pass, as it stands now, and
// shared by them.
void player_list_send(uint32_t now_ms, uint32_t now_s) {
  if (now_s - g_periodic.last_list_second >= NET_PLAYER_LIST_SECONDS) {
    g_periodic.last_list_second = now_s;
    round_open(&g_periodic.list_round, now_ms);
  }
  if (!g_periodic.list_round.open) return;
  int32_t first = g_periodic.list_round.next_slot;
  round_serve(&g_periodic.list_round, now_ms, ROUND_SPAN_SECOND_MS,
              [](int32_t slot) { return slot_has_peer(slot) && net_session_connected(slot); });
  int32_t end = g_periodic.list_round.open ? g_periodic.list_round.next_slot : MAX_PLAYER_IDS;
  static uint8_t buf[PLAYER_LIST_ENTRY * MAX_PLAYER_IDS];
  size_t length = player_list_build(buf, sizeof buf);
  if (length > 0) net_broadcast_slots(ID_PLAYER_LIST, buf, static_cast<int32_t>(length), first, end);
}

void unverified_peers_drop(uint32_t now_ms) {
  int32_t limit = g_state.settings.player_limit;
  if (limit > MAX_PLAYER_IDS) limit = MAX_PLAYER_IDS;
  for (int32_t slot = 0; slot < limit; ++slot) {
    NetSession* s = net_session_get(slot);
    ENetPeer* peer = net_peer_of(slot);
    if (!peer || s->accepted) continue;
    if (clock_diff(now_ms, s->connect_time) < static_cast<int32_t>(NET_UNVERIFIED_MS)) continue;
    net_console_line("CONNECTION: dropped unverified peer [%s] | Index [%d]\n", s->address, slot);
    s->connect_time = now_ms;
    net_peer_disconnect(peer);
  }
}

// The pass's second can be older than a message's (a pass given its time
// while messages keep arriving): such a message is no silence, so the
// difference is signed rather than wrapping into years.
void lost_players_remove(uint32_t now_s) {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    NetSession* s = net_session_get(slot);
    if (!s->connected || s->leaving || !slot_has_peer(slot)) continue;
    if (clock_diff(now_s, s->last_message_time) <= static_cast<int32_t>(NET_LOST_SECONDS)) continue;
    char name[PLAYER_NAME_SIZE];
    memcpy(name, g_state.players[slot].name, sizeof name);
    name[PLAYER_NAME_SIZE - 1] = '\0';
    net_console_line("CONNECTION: Lost [%s] | Index [%d]\n", name, slot);
    net_join_drop_peer(slot, false);
    net_join_release_slot(slot, PARTREASON_TIMEOUT);
  }
}

// A client that stopped acknowledging until the server would hold more
// for it than a whole join: what it was sent is no longer whole, so it goes
// like a lost one.
void backlogged_players_remove() {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    NetSession* s = net_session_get(slot);
    if (!s->connected || s->leaving || !net_reliable_backlogged(net_peer_of(slot))) continue;
    char name[PLAYER_NAME_SIZE];
    memcpy(name, g_state.players[slot].name, sizeof name);
    name[PLAYER_NAME_SIZE - 1] = '\0';
    net_console_line("CONNECTION: Lost [%s] | Index [%d] (not acknowledging)\n", name, slot);
    net_join_drop_peer(slot, false);
    net_join_release_slot(slot, PARTREASON_TIMEOUT);
  }
}

}  // namespace

void net_periodic_early(uint32_t now_ms) {
  world_pickups_respawn_pass(now_ms);
  world_markers_presence_pass(now_ms);
  world_markers_refresh_pass(now_ms);
}

void net_periodic_late(uint32_t now_ms) { net_periodic_late_at(now_ms, clock_seconds()); }

void net_periodic_late_at(uint32_t now_ms, uint32_t now_s) {
  net_join_world_stream_pass();
  net_skins_send_pass();
  clock_broadcast_send(now_ms, now_s);
  clock_advance(now_ms, now_s);
  server_tick_send(now_ms);
  world_vehicles_respawn_pass(now_s, now_ms);
  ping_probe_send(now_ms, now_s);
  player_list_send(now_ms, now_s);
  net_file_hash_timeouts(now_s);
  unverified_peers_drop(now_ms);
  lost_players_remove(now_s);
  backlogged_players_remove();
  traffic_step(now_ms);
  bots_step(now_ms);
}

void net_periodic_reset(uint32_t now_ms, uint32_t now_s) {
  g_periodic = PeriodicState{};
  g_periodic.started = true;
  g_periodic.last_pass_ms = now_ms;
  g_periodic.last_tick_ms = now_ms;
  g_periodic.last_ping_second = now_s;
  g_periodic.last_list_second = now_s;
}

void net_periodic_step() {
  uint32_t now = clock_ms();
  bool due = !g_periodic.started || clock_diff(now, g_periodic.last_pass_ms) >= static_cast<int32_t>(NET_PERIODIC_MS);
  if (due) {
    long long start = loop_stats_now();
    if (!g_periodic.started) net_periodic_reset(now, clock_seconds());
    g_periodic.last_pass_ms = now;
    net_periodic_early(now);
    loop_stats_add(LOOP_PHASE_PERIODIC, start);
  }
  net_host_service_events();
  if (due) {
    long long start = loop_stats_now();
    net_periodic_late(clock_ms());
    loop_stats_add(LOOP_PHASE_PERIODIC, start);
  }
}
