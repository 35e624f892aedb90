// ENet's allocator: blocks come back from their size class's free list, are
// aligned and usable to their full size, large blocks bypass the lists, a
// class holds at most its cache limit, and ENet's own packets and commands
// (made and freed through it) come from the lists in a steady state.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net_alloc.h"

namespace {

TEST(NetAlloc, FreedBlocksAreReusedBySizeClassAlignedAndWhole) {
  net_alloc_release_cache();
  const size_t sizes[] = {0, 1, 31, 32, 33, 100, 500, 1400, NET_ALLOC_LARGEST};
  for (size_t size : sizes) {
    void* a = net_alloc(size);
    ASSERT_NE(a, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u) << size;
    memset(a, 0xAB, size);  // the whole size is usable (ASan checks it)
    net_alloc_free(a);
    NetAllocStats before = net_alloc_stats();
    void* b = net_alloc(size);
    EXPECT_EQ(b, a) << "a block of " << size << " bytes comes back from its free list";
    EXPECT_EQ(net_alloc_stats().heap_allocations, before.heap_allocations) << size;
    EXPECT_EQ(net_alloc_stats().reused, before.reused + 1) << size;
    net_alloc_free(b);
  }
  net_alloc_free(nullptr);
}

TEST(NetAlloc, LargeBlocksGoToTheHeapAndTheCacheIsBounded) {
  net_alloc_release_cache();
  NetAllocStats start = net_alloc_stats();
  void* big = net_alloc(NET_ALLOC_LARGEST + 1);
  ASSERT_NE(big, nullptr);
  memset(big, 1, NET_ALLOC_LARGEST + 1);
  net_alloc_free(big);
  EXPECT_EQ(net_alloc_stats().cached_bytes, start.cached_bytes) << "large blocks are not cached";
  EXPECT_EQ(net_alloc_stats().heap_allocations, start.heap_allocations + 1);

  // More blocks of one class than its cache holds: the rest go back.
  const size_t block = NET_ALLOC_LARGEST;
  const size_t count = NET_ALLOC_CACHE_BYTES / block + 16;
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(net_alloc(block));
  for (void* b : blocks) net_alloc_free(b);
  EXPECT_LE(net_alloc_stats().cached_bytes, NET_ALLOC_CACHE_BYTES);
  EXPECT_GE(net_alloc_stats().cached_bytes, NET_ALLOC_CACHE_BYTES - block);
  net_alloc_release_cache();
  EXPECT_EQ(net_alloc_stats().cached_bytes, 0u);
}

// ENet itself allocates through the lists (installed when the program
// starts): once a packet of a size has been made and freed, making the same
// again takes nothing from the heap.
TEST(NetAlloc, EnetPacketsComeFromTheFreeListsInASteadyState) {
  for (int warm = 0; warm < 2; ++warm) enet_packet_destroy(enet_packet_create(nullptr, 48, 0));
  NetAllocStats before = net_alloc_stats();
  for (int i = 0; i < 1000; ++i) {
    ENetPacket* packet = enet_packet_create(nullptr, 48, 0);
    ASSERT_NE(packet, nullptr);
    enet_packet_destroy(packet);
  }
  NetAllocStats after = net_alloc_stats();
  EXPECT_EQ(after.heap_allocations, before.heap_allocations);
  EXPECT_EQ(after.reused, before.reused + 2000);  // the packet and its data, each time
}

}  // namespace
