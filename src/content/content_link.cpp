// The chunk sender of the game connection.
//
// Chunk message (102, and 129 after its own key fields): i32 file (the CRC),
// u16 chunk, u16 chunk count, u16 chunk length, u8 compressed (1 = LZ), data.
// Chunks are 1280 bytes; the count is (size + 1279) / 1280; a chunk goes out
// compressed when the compressed length + 1 is below its length. Requests
// for chunks past the count or for files that are not there are not
// answered.
#include "content/content_link.h"

#include <algorithm>
#include <cstring>

#include "net/net_buffer.h"
#include "net/net_encode.h"
#include "net/net_host.h"
#include "net/net_reliable_queue.h"
#include "session/net_handlers.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "world/world_msgs.h"
#include "world/world_state.h"

namespace {

struct ChunkRequest {
  uint8_t kind;  // ID_CONTENT_CHUNK_REQUEST or ID_CATALOGUE_CHUNK_REQUEST
  uint8_t item;
  uint16_t chunk;
  int32_t key;   // the CRC or the transport key
};

struct LinkQueue {
  uint32_t generation;  // the session the requests belong to
  bool list_sent;       // a content list went out
  bool list_pending;    // a request waits for that list to leave
  uint8_t list_format;
  ChunkRequest requests[CONTENT_LINK_QUEUE];
  int head;
  int count;
};

LinkQueue g_queues[MAX_PLAYER_IDS];
const ContentModelSource* g_models = nullptr;

const size_t CHUNK_HEAD_MAX = 9;  // 129: i32 entry, u8 item
const size_t CHUNK_FIELDS = 7;    // u16 chunk, u16 count, u16 length, u8 compressed
const size_t CHUNK_MESSAGE_MAX = CHUNK_HEAD_MAX + CHUNK_FIELDS + CONTENT_CHUNK_SIZE;

uint32_t chunk_count_of(int32_t size) { return static_cast<uint32_t>((static_cast<int64_t>(size) + CONTENT_CHUNK_SIZE - 1) / CONTENT_CHUNK_SIZE); }

LinkQueue* queue_of(int32_t slot) {
  NetSession* s = net_session_get(slot);
  if (!s || !s->connected) return nullptr;
  LinkQueue& q = g_queues[slot];
  if (q.generation != s->generation) {
    q = LinkQueue{};
    q.generation = s->generation;
  }
  return &q;
}

// A request already waiting is not queued twice: a client that repeats its
// requests gains nothing.
void enqueue(int32_t slot, const ChunkRequest& r) {
  LinkQueue* q = queue_of(slot);
  if (!q) return;
  for (int i = 0; i < q->count; ++i) {
    const ChunkRequest& w = q->requests[(q->head + i) % CONTENT_LINK_QUEUE];
    if (w.kind == r.kind && w.key == r.key && w.item == r.item && w.chunk == r.chunk) return;
  }
  if (q->count >= CONTENT_LINK_QUEUE) return;
  q->requests[(q->head + q->count) % CONTENT_LINK_QUEUE] = r;
  ++q->count;
}

void send_chunk(int32_t slot, const ChunkRequest& r) {
  uint8_t head[CHUNK_HEAD_MAX];
  Writer hw(head, sizeof head);
  const ContentEntry* entry = nullptr;
  uint8_t id;
  if (r.kind == ID_CONTENT_CHUNK_REQUEST) {
    entry = content_find_crc(static_cast<uint32_t>(r.key));
    hw.i32(r.key);
    id = ID_CONTENT_CHUNK;
  } else {
    entry = g_models && g_models->file ? g_models->file(r.key, r.item) : nullptr;
    hw.i32(r.key);
    hw.u8(r.item);
    id = ID_CATALOGUE_CHUNK;
  }
  if (!entry) return;
  static uint8_t message[CHUNK_MESSAGE_MAX];
  size_t n = content_chunk_build(*entry, r.chunk, head, hw.size(), message, sizeof message);
  if (n) net_out_to_connection(slot, id, message, n);
}

bool list_in_flight(int32_t slot, const LinkQueue& q) {
  ENetPeer* peer = net_peer_of(slot);
  // Without a peer (in-process tests) nothing can be in flight.
  return q.list_sent && peer && net_reliable_waiting(peer) > 0;
}

}  // namespace

size_t content_chunk_build(const ContentEntry& entry, uint16_t chunk, const uint8_t* head, size_t head_size,
                           uint8_t* out, size_t capacity) {
  uint32_t count = chunk_count_of(entry.size);
  if (entry.size <= 0 || chunk >= count || count > 0xFFFF) return 0;
  if (capacity < head_size + CHUNK_FIELDS + CONTENT_CHUNK_SIZE) return 0;
  int64_t offset = static_cast<int64_t>(chunk) * CONTENT_CHUNK_SIZE;
  size_t length = static_cast<size_t>(std::min<int64_t>(CONTENT_CHUNK_SIZE, entry.size - offset));

  uint8_t raw[CONTENT_CHUNK_SIZE];
  const uint8_t* bytes = nullptr;
  if (entry.data) {
    if (static_cast<int64_t>(entry.data->size()) < offset + static_cast<int64_t>(length)) return 0;
    bytes = entry.data->data() + offset;
  } else {
    if (!content_streamed_read(entry, offset, length, raw)) return 0;
    bytes = raw;
  }
  uint8_t packed[CONTENT_CHUNK_SIZE];
  size_t packed_size = net_lz_compress(bytes, length, packed, sizeof packed);
  bool compressed = packed_size > 0 && packed_size + 1 < length;

  memcpy(out, head, head_size);
  Writer w(out + head_size, capacity - head_size);
  w.u16(chunk);
  w.u16(static_cast<uint16_t>(count));
  w.u16(static_cast<uint16_t>(length));
  w.u8(compressed ? 1 : 0);
  w.write_bytes(compressed ? packed : bytes, compressed ? packed_size : length);
  return w.ok ? head_size + w.size() : 0;
}

// 101 i32 file, u16 chunk: a joined or joining client asks for one chunk of
// a catalogue file it lacks, naming the file by its CRC.
void content_link_handle_chunk_request(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  int32_t file = r.i32();
  uint16_t chunk = r.u16();
  if (!r.ok) return;
  enqueue(slot, ChunkRequest{ID_CONTENT_CHUNK_REQUEST, 0, chunk, file});
}

// 128 i32 entry, u8 item, u16 chunk: a chunk of one file of a custom model.
void content_link_handle_model_chunk_request(int32_t slot, const uint8_t* payload, size_t size) {
  Reader r(payload, size);
  int32_t key = r.i32();
  uint8_t item = r.u8();
  uint16_t chunk = r.u16();
  if (!r.ok) return;
  enqueue(slot, ChunkRequest{ID_CATALOGUE_CHUNK_REQUEST, item, chunk, key});
}

void content_link_pump() {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) {
    LinkQueue& q = g_queues[slot];
    if (q.count == 0 && !q.list_pending) continue;
    NetSession* s = net_session_get(slot);
    if (!s || !s->connected || s->generation != q.generation) {
      q = LinkQueue{};
      continue;
    }
    if (q.list_pending && !list_in_flight(slot, q)) {
      q.list_pending = false;
      uint8_t format = q.list_format;
      net_handle_content_list(slot, &format, 1);
    }
    for (int sent = 0; sent < CONTENT_LINK_CHUNKS_PER_TICK && q.count > 0; ++sent) {
      ChunkRequest r = q.requests[q.head];
      q.head = (q.head + 1) % CONTENT_LINK_QUEUE;
      --q.count;
      send_chunk(slot, r);
    }
  }
}

void content_link_reset() {
  for (LinkQueue& q : g_queues) q = LinkQueue{};
}

int content_link_waiting(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return 0;
  return g_queues[slot].count;
}

bool content_link_list_may_send(int32_t slot, uint8_t format) {
  LinkQueue* q = queue_of(slot);
  if (!q) return true;
  if (list_in_flight(slot, *q)) {
    q->list_pending = true;
    q->list_format = format;
    return false;
  }
  q->list_sent = true;
  return true;
}

void content_model_source_set(const ContentModelSource* source) { g_models = source; }
const ContentModelSource* content_model_source() { return g_models; }
