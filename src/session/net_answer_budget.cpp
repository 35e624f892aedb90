// Answer budgets: a fixed window per connection and id, like the flood
// guard's, and a count of the answer packets the client has not yet
// acknowledged, kept by the transport's packet tags.
#include "session/net_answer_budget.h"

#include <cstring>

#include "net/net_send.h"
#include "session/net_join.h"
#include "server/clock.h"

uint64_t g_answer_budget_dropped;

namespace {

const int ID_COUNT = 256;

struct AnswerState {
  uint32_t generation;    // the connection these counts belong to
  uint32_t window_start;  // ms tick
  uint16_t answered;      // requests answered in the window
  uint8_t started;        // window_start is set
  uint32_t in_flight;     // answer packets not yet let go
};

AnswerState g_answers[MAX_PLAYER_IDS][ID_COUNT];

struct AnswerScope {
  int32_t slot;
  uint8_t id;
  uint32_t generation;
  bool open;
};
AnswerScope g_scope;

bool slot_ok(int32_t slot) { return slot >= 0 && slot < MAX_PLAYER_IDS; }

// The counts of the slot's current connection: a new connection on the
// slot starts from nothing, and packets of an earlier one no longer count.
AnswerState& state_of(int32_t slot, uint8_t id) {
  AnswerState& a = g_answers[slot][id];
  uint32_t generation = g_sessions[slot].generation;
  if (a.generation != generation) a = AnswerState{generation, 0, 0, 0, 0};
  return a;
}

// A tag names slot, id and the connection's generation, never 0.
uintptr_t tag_make(int32_t slot, uint8_t id) {
  return (static_cast<uintptr_t>(g_sessions[slot].generation) << 16) | (static_cast<uintptr_t>(slot) << 8) | id |
         (static_cast<uintptr_t>(1) << 48);
}

AnswerState* tag_state(uintptr_t tag) {
  int32_t slot = static_cast<int32_t>((tag >> 8) & 0xFF);
  uint8_t id = static_cast<uint8_t>(tag & 0xFF);
  uint32_t generation = static_cast<uint32_t>((tag >> 16) & 0xFFFFFFFFu);
  if (!slot_ok(slot)) return nullptr;
  AnswerState& a = g_answers[slot][id];
  return a.generation == generation ? &a : nullptr;
}

void answer_made(uintptr_t tag) {
  AnswerState* a = tag_state(tag);
  if (a) ++a->in_flight;
}

void answer_released(uintptr_t tag) {
  AnswerState* a = tag_state(tag);
  if (a && a->in_flight > 0) --a->in_flight;
}

}  // namespace

bool net_answer_budget_check(int32_t slot, uint8_t id, const NetAnswerBudget& budget, uint32_t now_ms) {
  if (budget.answers == 0) return true;
  if (!slot_ok(slot)) return false;
  AnswerState& a = state_of(slot, id);
  // A time before the window's start is a window of its own too: after
  // 24.8 days of silence the signed difference of the tick wraps.
  int32_t age = clock_diff(now_ms, a.window_start);
  if (!a.started || age >= static_cast<int32_t>(budget.window_ms) || age < 0) {
    a.started = 1;
    a.window_start = now_ms;
    a.answered = 0;
  }
  if (a.answered >= budget.answers || (budget.in_flight > 0 && a.in_flight >= budget.in_flight)) {
    ++g_answer_budget_dropped;
    return false;
  }
  return true;
}

void net_answer_scope_begin(int32_t slot, uint8_t id) {
  if (!slot_ok(slot)) return;
  state_of(slot, id);
  g_scope = {slot, id, g_sessions[slot].generation, true};
  net_send_tag_set(tag_make(slot, id), answer_made, answer_released);
}

void net_answer_scope_end() {
  uint32_t packets = net_send_tag_clear();
  if (!g_scope.open) return;
  g_scope.open = false;
  // The handler may have freed the slot, and a new connection taken it.
  if (packets == 0 || g_sessions[g_scope.slot].generation != g_scope.generation) return;
  AnswerState& a = state_of(g_scope.slot, g_scope.id);
  if (a.answered < UINT16_MAX) ++a.answered;
}

void net_answer_budget_join_restarted(int32_t slot) {
  if (!slot_ok(slot)) return;
  for (int id = 0; id < ID_COUNT; ++id) {
    AnswerState& a = state_of(slot, static_cast<uint8_t>(id));
    a.started = 0;
    a.answered = 0;
  }
}

void net_answer_budget_reset() {
  memset(g_answers, 0, sizeof g_answers);
  g_scope = AnswerScope{};
}

uint32_t net_answer_in_flight(int32_t slot, uint8_t id) {
  if (!slot_ok(slot)) return 0;
  return state_of(slot, id).in_flight;
}
