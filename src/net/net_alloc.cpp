/*
 * Serves ENet's memory requests from free lists, one per block size, with a header in front of
 * each block that records its class. net_alloc takes a block from the matching list or from the
 * heap, and net_alloc_free uses the header to put it back. Lists and counters share one global
 * state without a lock, so all calls must come from one thread.
 */
#include "net/net_alloc.h"

#include <enet/enet.h>

#include <cstdlib>

namespace {

// Class sizes: ENet's commands (about 50 to 110 bytes), its packets, the
// data of movement records and small messages, up to a datagram's worth.
const size_t CLASS_SIZES[] = {32, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, NET_ALLOC_LARGEST};
const int CLASS_COUNT = static_cast<int>(sizeof CLASS_SIZES / sizeof CLASS_SIZES[0]);
const uint32_t CLASS_LARGE = 0xFFFFFFFFu;

// 16 bytes keep the block after it aligned as malloc's own blocks are.
struct alignas(16) BlockHeader {
  uint32_t size_class;  // index into CLASS_SIZES, or CLASS_LARGE
  BlockHeader* next;    // while on a free list
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps 16-byte alignment");

struct FreeList {
  BlockHeader* head;
  size_t cached_bytes;
};

struct AllocState {
  FreeList lists[CLASS_COUNT];
  NetAllocStats stats;
};
AllocState g_alloc;

// Picks the smallest class that fits: 100 bytes give index 3 (128), 0 bytes give index 0, and 2049
// gives -1.
int class_of(size_t size) {
  for (int c = 0; c < CLASS_COUNT; ++c)
    if (size <= CLASS_SIZES[c]) return c;
  return -1;
}

void* heap_block(size_t size, uint32_t size_class) {
  BlockHeader* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  ++g_alloc.stats.heap_allocations;
  header->size_class = size_class;
  header->next = nullptr;
  return header + 1;
}

}  // namespace

void* net_alloc(size_t size) {
  int c = class_of(size);
  if (c < 0) return heap_block(size, CLASS_LARGE);
  FreeList& list = g_alloc.lists[c];
  if (BlockHeader* header = list.head) {
    list.head = header->next;
    list.cached_bytes -= CLASS_SIZES[c];
    g_alloc.stats.cached_bytes -= CLASS_SIZES[c];
    ++g_alloc.stats.reused;
    header->next = nullptr;
    return header + 1;
  }
  // The full class size is allocated, not the size asked for, so the block can later serve any
  // request of its class.
  return heap_block(CLASS_SIZES[c], static_cast<uint32_t>(c));
}

void net_alloc_free(void* block) {
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  uint32_t c = header->size_class;
  // CLASS_LARGE is above every index, so large blocks go to the heap here.
  if (c >= static_cast<uint32_t>(CLASS_COUNT)) {
    free(header);
    return;
  }
  FreeList& list = g_alloc.lists[c];
  // For the 32-byte class the limit is reached at 131072 cached blocks.
  if (list.cached_bytes + CLASS_SIZES[c] > NET_ALLOC_CACHE_BYTES) {
    free(header);
    return;
  }
  header->next = list.head;
  list.head = header;
  list.cached_bytes += CLASS_SIZES[c];
  g_alloc.stats.cached_bytes += CLASS_SIZES[c];
}

namespace {
void* ENET_CALLBACK enet_block_alloc(size_t size) { return net_alloc(size); }
void ENET_CALLBACK enet_block_free(void* block) { net_alloc_free(block); }
}  // namespace

bool net_alloc_install() {
  ENetCallbacks callbacks = {};
  callbacks.malloc = enet_block_alloc;
  callbacks.free = enet_block_free;
  return enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
}

NetAllocStats net_alloc_stats() { return g_alloc.stats; }

void net_alloc_release_cache() {
  for (FreeList& list : g_alloc.lists) {
    while (BlockHeader* header = list.head) {
      list.head = header->next;
      free(header);
    }
    list.cached_bytes = 0;
  }
  g_alloc.stats.cached_bytes = 0;
}
