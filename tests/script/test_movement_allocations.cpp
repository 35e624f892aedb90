// A movement record arrives many thousand times a second at a full server:
// its whole path (decode, state update, key states, the per-record events)
// must not touch the heap once it is warm, beyond what a script handler's
// arguments need. The heap is counted by replacing
// malloc, calloc and realloc in this test program; under AddressSanitizer,
// which owns those functions, the tests are skipped (the relay benchmark's
// preloaded counter measures the running server in any build).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/script_vm.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_sync.h"
#include "script_test_util.h"
#include "world/world_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_TEST_COUNTS_MALLOC 0
#else
#define QM_TEST_COUNTS_MALLOC 1
#endif

#if QM_TEST_COUNTS_MALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
std::atomic<unsigned long long> g_test_heap_calls{0};
}

extern "C" void* malloc(size_t size) {
  g_test_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  g_test_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  g_test_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
#endif

namespace {

const int32_t SLOT = 5;

// An on-foot record (376 bytes, form 255: unencoded) at a position, with
// full health; every other field zero.
std::vector<uint8_t> onfoot_message(float x, float y) {
  std::vector<uint8_t> m(377, 0);
  m[0] = 255;
  auto put_f32 = [&m](size_t offset, float f) { memcpy(&m[1 + offset], &f, 4); };
  put_f32(0, x);  // position
  put_f32(4, y);
  put_f32(8, 10.0f);
  put_f32(344, 100.0f);  // health
  return m;
}

class MovementAllocations : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    memset(g_sessions, 0, sizeof g_sessions);
    NetSession& s = g_sessions[SLOT];
    s.connected = 1;
    s.accepted = 1;
    s.generation = 77;
    world_player_take(SLOT);
    g_state.players[SLOT].spawned = 1;
  }
  void TearDown() override {
    net_sync_relay_flush();
    memset(g_sessions, 0, sizeof g_sessions);
    ScriptHostTest::TearDown();
  }
  void load_script(const std::string& source) {
    folder("t", source);
    content_list({"t"});
    capture();
    script_folders_load_all();
    finish();
  }
  // Heap calls made by `records` on-foot records after a warm-up; the
  // records alternate between two places on one island.
  unsigned long long heap_calls_for_records(int records) {
    std::vector<uint8_t> a = onfoot_message(100.0f, 200.0f);
    std::vector<uint8_t> b = onfoot_message(101.0f, 201.0f);
    for (int i = 0; i < 50; ++i) net_handle_onfoot_sync(SLOT, (i & 1 ? a : b).data(), a.size());
#if QM_TEST_COUNTS_MALLOC
    unsigned long long before = g_test_heap_calls.load();
    for (int i = 0; i < records; ++i) net_handle_onfoot_sync(SLOT, (i & 1 ? a : b).data(), a.size());
    return g_test_heap_calls.load() - before;
#else
    (void)records;
    return 0;
#endif
  }
};

// The events of an on-foot record (onPlayerUpdate, the key states, the
// island) are raised whether or not a script handles them.
TEST_F(MovementAllocations, AWarmOnFootRecordWithoutHandlersAllocatesNothing) {
  if (!QM_TEST_COUNTS_MALLOC) GTEST_SKIP() << "AddressSanitizer owns malloc";
  load_script("function onPlayerJoin(p) {}\n");
  EXPECT_EQ(heap_calls_for_records(1000), 0u);
}

// With a handler, the call itself allocates nothing; the one allocation
// left per record is the Player instance the event passes (a new instance
// per call). Anything more is a regression.
TEST_F(MovementAllocations, AWarmOnFootRecordWithAnEmptyUpdateHandlerAllocatesOnlyItsPlayerArgument) {
  if (!QM_TEST_COUNTS_MALLOC) GTEST_SKIP() << "AddressSanitizer owns malloc";
  load_script("function onPlayerUpdate(p) {}\n");
  EXPECT_LE(heap_calls_for_records(1000), 1000u);
}

}  // namespace
