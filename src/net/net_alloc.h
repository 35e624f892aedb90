// ENet's allocator: free lists of blocks by size class, so that the commands,
// packets and packet data ENet makes for every relayed record reuse memory
// instead of going to the C heap each time.
//
// Blocks of up to NET_ALLOC_LARGEST bytes come from a class (16-byte header,
// then the block); a freed block goes back on its class's list while the
// list holds less than NET_ALLOC_CACHE_BYTES, and to the heap otherwise, so
// a burst (a full server joining at once) does not keep its peak for ever.
// Larger blocks go straight to the heap. ENet is used by the main thread
// only, and so is this allocator.
#pragma once
#include <cstddef>
#include <cstdint>

const size_t NET_ALLOC_LARGEST = 2048;
const size_t NET_ALLOC_CACHE_BYTES = 4u * 1024u * 1024u;  // per class

// Makes this ENet's allocator (enet_initialize_with_callbacks). Must run
// before ENet allocates anything; returns whether ENet accepted it.
bool net_alloc_install();

void* net_alloc(size_t size);
void net_alloc_free(void* block);

// Counters for the benchmark and the tests.
struct NetAllocStats {
  uint64_t heap_allocations;  // blocks taken from the C heap (misses and large)
  uint64_t reused;            // blocks served from a free list
  uint64_t cached_bytes;      // held on the free lists now
};
NetAllocStats net_alloc_stats();
// Returns every cached block to the heap (the host is gone).
void net_alloc_release_cache();
