// Skin transfer. A skin file is cut into chunks of 4096 bytes; the last one
// may be shorter, every other one is full.
//
// 106, client: u32 crc, u16 chunk index, u16 chunk count, u16 chunk length,
//      u8 compressed (0 raw, 1 LZ), data (the chunk, or its LZ form)
// 107, server to the uploader: u32 crc - the server holds this skin
// 108, server: the same layout as 106; relayed chunks are LZ-compressed when
//      that makes them shorter, requested ones go raw
// 109, client: u32 crc - 0 every skin, 0xFFFFFFFF only who wears what
// 110, server: i32 player, u32 crc - this player now wears this skin
#include "session/net_skins.h"

#include <cstdlib>
#include <cstring>

#include "net/net_buffer.h"
#include "net/net_encode.h"
#include "net/net_host.h"
#include "net/net_reliable_queue.h"
#include "net/net_send.h"
#include "server/clock.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "world/world_skins.h"
#include "world/world_state.h"

namespace {

const uint32_t SKIN_REQUEST_EVERY = 0;
const uint32_t SKIN_REQUEST_LIST_ONLY = 0xFFFFFFFFu;
const uint8_t SKIN_CHUNK_RAW = 0;
const uint8_t SKIN_CHUNK_LZ = 1;
const int SKIN_ADDRESS_WINDOWS = 64;

struct SkinUpload {
  uint8_t* buffer;    // count x 4096
  uint8_t* received;  // one flag per chunk
  uint32_t crc;
  uint16_t count;
  uint16_t last_length;
  uint16_t received_count;
  uint32_t generation;     // the session that started it
  uint32_t last_chunk_ms;  // ms tick of the last new chunk
  uint32_t bytes;          // buffer size, counted in the budget
};

struct SkinStream {
  uint32_t crc;
  uint16_t next_chunk;
  uint8_t compress;
  uint8_t requested;  // part of the answer to a 109
};

struct SkinOutbox {
  SkinStream items[NET_SKIN_OUTBOX_SIZE];
  int head;
  int count;
  int requested;  // items that answer a 109
  uint32_t generation;
};

struct SkinPlayerLimits {
  uint32_t generation;
  uint32_t switch_window_start;
  int32_t switches;
  uint8_t reported;
  uint32_t last_report_ms;
};

struct SkinAddressWindow {
  uint8_t used;
  uint8_t reported;
  uint32_t ip;
  uint32_t start;  // ms tick
  int32_t count;   // new skins in the window
};

// A chunk packet that several players are sent: made (and compressed) once
// and shared, as players who are sent the same skin move through its chunks
// side by side. The cache holds one reference of each packet.
struct SkinSharedChunk {
  ENetPacket* packet;
  uint32_t crc;
  uint16_t index;
  uint8_t compress;
};
const int SKIN_SHARED_CHUNKS = 64;

struct SkinTransferState {
  SkinSharedChunk shared[SKIN_SHARED_CHUNKS];
  int shared_next;  // the entry the next new packet replaces
  SkinUpload uploads[MAX_PLAYER_IDS];
  SkinOutbox outboxes[MAX_PLAYER_IDS];
  SkinPlayerLimits limits[MAX_PLAYER_IDS];
  SkinAddressWindow addresses[SKIN_ADDRESS_WINDOWS];
  uint64_t upload_bytes;
  int send_start;
};

SkinTransferState g_skins;

uint32_t session_generation(int32_t slot) { return g_sessions[slot].generation; }

uint16_t chunk_count_of(uint32_t size) { return static_cast<uint16_t>((size + NET_SKIN_CHUNK_SIZE - 1) / NET_SKIN_CHUNK_SIZE); }

// --- Uploads ---------------------------------------------------------------

void upload_free(SkinUpload& u) {
  free(u.buffer);
  free(u.received);
  g_skins.upload_bytes -= u.bytes;
  memset(&u, 0, sizeof u);
}

// Frees uploads that have gone quiet, so a client that starts an upload and
// never finishes it does not keep the budget from the others.
void uploads_reclaim_idle(uint32_t now) {
  for (SkinUpload& u : g_skins.uploads)
    if (u.buffer && clock_diff(now, u.last_chunk_ms) >= static_cast<int32_t>(NET_SKIN_UPLOAD_IDLE_MS)) upload_free(u);
}

bool upload_start(SkinUpload& u, int32_t slot, uint32_t crc, uint16_t count, uint32_t now) {
  uint32_t bytes = static_cast<uint32_t>(count) * NET_SKIN_CHUNK_SIZE;
  if (g_skins.upload_bytes + bytes > NET_SKIN_UPLOAD_BUDGET_BYTES) uploads_reclaim_idle(now);
  if (g_skins.upload_bytes + bytes > NET_SKIN_UPLOAD_BUDGET_BYTES) return false;
  u.buffer = static_cast<uint8_t*>(malloc(bytes));
  u.received = static_cast<uint8_t*>(calloc(count, 1));
  if (!u.buffer || !u.received) {
    free(u.buffer);
    free(u.received);
    memset(&u, 0, sizeof u);
    return false;
  }
  u.crc = crc;
  u.count = count;
  u.generation = session_generation(slot);
  u.last_chunk_ms = now;
  u.bytes = bytes;
  g_skins.upload_bytes += bytes;
  return true;
}

// --- Limits ----------------------------------------------------------------

SkinPlayerLimits& limits_of(int32_t slot) {
  SkinPlayerLimits& l = g_skins.limits[slot];
  if (l.generation != session_generation(slot)) {
    memset(&l, 0, sizeof l);
    l.generation = session_generation(slot);
  }
  return l;
}

// One line about a refused upload per player per interval: a client sending
// bad uploads must not turn into a log flood.
bool report_allowed(int32_t slot, uint32_t now) {
  SkinPlayerLimits& l = limits_of(slot);
  if (l.reported && clock_diff(now, l.last_report_ms) < static_cast<int32_t>(NET_SKIN_REPORT_INTERVAL_MS)) return false;
  l.reported = 1;
  l.last_report_ms = now;
  return true;
}

bool switch_allowed(int32_t slot, uint32_t now) {
  SkinPlayerLimits& l = limits_of(slot);
  if (l.switches == 0 || clock_diff(now, l.switch_window_start) >= static_cast<int32_t>(NET_SKIN_SWITCH_WINDOW_MS)) {
    l.switch_window_start = now;
    l.switches = 0;
  }
  if (l.switches >= NET_SKIN_SWITCHES_PER_WINDOW) return false;
  ++l.switches;
  return true;
}

bool window_expired(const SkinAddressWindow& w, uint32_t now) {
  return clock_diff(now, w.start) >= static_cast<int32_t>(NET_SKIN_NEW_WINDOW_MS);
}

// The address's window: its own, else an unused or expired one, else the
// oldest.
SkinAddressWindow& address_window(uint32_t ip, uint32_t now) {
  SkinAddressWindow* pick = nullptr;
  for (SkinAddressWindow& w : g_skins.addresses) {
    if (w.used && w.ip == ip) {
      if (window_expired(w, now)) {
        w.start = now;
        w.count = 0;
        w.reported = 0;
      }
      return w;
    }
  }
  for (SkinAddressWindow& w : g_skins.addresses) {
    if (!w.used || window_expired(w, now)) {
      pick = &w;
      break;
    }
    if (!pick || clock_diff(pick->start, w.start) > 0) pick = &w;
  }
  memset(pick, 0, sizeof *pick);
  pick->used = 1;
  pick->ip = ip;
  pick->start = now;
  return *pick;
}

bool address_may_add(uint32_t ip, uint32_t now) { return address_window(ip, now).count < NET_SKIN_NEW_PER_ADDRESS; }

void address_refused_report(int32_t slot, uint32_t ip, uint32_t now) {
  SkinAddressWindow& w = address_window(ip, now);
  if (w.reported) return;
  w.reported = 1;
  net_console_line("SKIN: [%s] has added %d new skins lately - further uploads from %s are ignored for now\n",
                   g_state.players[slot].name, NET_SKIN_NEW_PER_ADDRESS, g_sessions[slot].address);
}

// --- Outgoing skins ----------------------------------------------------------

void outbox_clear(SkinOutbox& o) { memset(&o, 0, sizeof o); }

SkinOutbox& outbox_of(int32_t slot) {
  SkinOutbox& o = g_skins.outboxes[slot];
  if (o.generation != session_generation(slot)) {
    outbox_clear(o);
    o.generation = session_generation(slot);
  }
  return o;
}

void outbox_pop(SkinOutbox& o) {
  if (o.items[o.head].requested && o.requested > 0) --o.requested;
  o.head = (o.head + 1) % NET_SKIN_OUTBOX_SIZE;
  --o.count;
}

// Queues a skin for a player; a skin already waiting there is not queued
// twice. A full outbox drops it: the client can ask again.
void outbox_push(int32_t slot, uint32_t crc, bool compress, bool requested) {
  SkinOutbox& o = outbox_of(slot);
  for (int k = 0; k < o.count; ++k) {
    SkinStream& s = o.items[(o.head + k) % NET_SKIN_OUTBOX_SIZE];
    if (s.crc == crc && s.next_chunk == 0) return;
  }
  if (o.count >= NET_SKIN_OUTBOX_SIZE) return;
  SkinStream& s = o.items[(o.head + o.count) % NET_SKIN_OUTBOX_SIZE];
  s.crc = crc;
  s.next_chunk = 0;
  s.compress = compress ? 1 : 0;
  s.requested = requested ? 1 : 0;
  ++o.count;
  if (requested) ++o.requested;
}

// One 108 message for chunk index of the entry; returns its length.
size_t chunk_build(uint8_t* out, const SkinCacheEntry& e, uint16_t index, bool compress) {
  uint32_t offset = static_cast<uint32_t>(index) * NET_SKIN_CHUNK_SIZE;
  uint32_t length = e.size - offset < NET_SKIN_CHUNK_SIZE ? e.size - offset : NET_SKIN_CHUNK_SIZE;
  const uint8_t* bytes = e.data + offset;
  uint8_t packed[NET_SKIN_CHUNK_SIZE];
  size_t packed_length = compress ? net_lz_compress(bytes, length, packed, sizeof packed) : 0;
  bool lz = packed_length > 0 && packed_length + 1 < length;
  Writer w(out, NET_SKIN_CHUNK_HEADER + NET_SKIN_CHUNK_SIZE);
  w.u32(e.crc);
  w.u16(index);
  w.u16(chunk_count_of(e.size));
  w.u16(static_cast<uint16_t>(length));
  w.u8(lz ? SKIN_CHUNK_LZ : SKIN_CHUNK_RAW);
  w.write_bytes(lz ? packed : bytes, lz ? packed_length : length);
  return w.size();
}

void shared_release(SkinSharedChunk& c) {
  if (c.packet && --c.packet->referenceCount == 0) enet_packet_destroy(c.packet);
  memset(&c, 0, sizeof c);
}

// A skin stored again under its CRC may have other bytes.
void shared_forget(uint32_t crc) {
  for (SkinSharedChunk& c : g_skins.shared)
    if (c.packet && c.crc == crc) shared_release(c);
}

// The packet of chunk index of the entry, made now or taken from the cache.
ENetPacket* shared_chunk(const SkinCacheEntry& e, uint16_t index, bool compress) {
  for (SkinSharedChunk& c : g_skins.shared)
    if (c.packet && c.crc == e.crc && c.index == index && c.compress == compress) return c.packet;
  static uint8_t message[NET_SKIN_CHUNK_HEADER + NET_SKIN_CHUNK_SIZE];
  size_t length = chunk_build(message, e, index, compress);
  ENetPacket* packet = net_message_make(ID_SKIN_CHUNK, message, static_cast<int32_t>(length));
  if (!packet) return nullptr;
  SkinSharedChunk& slot = g_skins.shared[g_skins.shared_next];
  g_skins.shared_next = (g_skins.shared_next + 1) % SKIN_SHARED_CHUNKS;
  shared_release(slot);
  ++packet->referenceCount;
  slot.packet = packet;
  slot.crc = e.crc;
  slot.index = index;
  slot.compress = compress ? 1 : 0;
  return packet;
}

// Sends the next chunks of one outbox; returns the chunks sent.
int outbox_send(int32_t slot, int budget) {
  SkinOutbox& o = g_skins.outboxes[slot];
  ENetPeer* peer = net_peer_of(slot);
  if (!net_session_accepted(slot) || o.generation != session_generation(slot) || !peer) {
    outbox_clear(o);
    return 0;
  }
  int sent = 0;
  while (o.count > 0 && sent < budget && net_reliable_waiting(peer) < NET_SKIN_WAITING_MAX) {
    SkinStream& s = o.items[o.head];
    const SkinCacheEntry* e = world_skin_get(world_skin_find(s.crc));
    // A skin evicted meanwhile is not sent on.
    if (!e || !e->data || s.next_chunk >= chunk_count_of(e->size)) {
      outbox_pop(o);
      continue;
    }
    ENetPacket* packet = shared_chunk(*e, s.next_chunk, s.compress != 0);
    if (!packet) break;
    // The cache keeps its reference whether or not the peer took the packet.
    net_message_send(peer, ID_SKIN_CHUNK, packet);
    ++sent;
    if (++s.next_chunk >= chunk_count_of(e->size)) outbox_pop(o);
  }
  return sent;
}

// --- Messages ---------------------------------------------------------------

void send_skin_accepted(int32_t slot, uint32_t crc) {
  uint8_t payload[4];
  Writer w(payload, sizeof payload);
  w.u32(crc);
  net_send_to_player(slot, ID_SKIN_ACCEPTED, payload, static_cast<int32_t>(w.size()));
}

void skin_worn_payload(uint8_t out[8], int32_t player, uint32_t crc) {
  Writer w(out, 8);
  w.i32(player);
  w.u32(crc);
}

void announce_worn(int32_t slot, uint32_t crc) {
  uint8_t payload[8];
  skin_worn_payload(payload, slot, crc);
  net_broadcast(ID_PLAYER_SKIN, payload, sizeof payload, slot, false, 0);
}

// The cache already holds the skin: no upload is needed.
void upload_cached(int32_t slot, int index, uint32_t crc, uint32_t now) {
  world_skin_touch(index);
  send_skin_accepted(slot, crc);
  PlayerRecord& p = g_state.players[slot];
  if (p.skin_crc == crc || !switch_allowed(slot, now)) return;
  p.skin_crc = crc;
  net_console_line("SKIN: [%s] uses cached skin %08X (no upload needed)\n", p.name, crc);
  announce_worn(slot, crc);
}

// Every chunk is in: check the skin, keep it, tell and send it to the others.
void upload_finish(int32_t slot, SkinUpload& u, uint32_t now) {
  uint32_t size = static_cast<uint32_t>(u.count - 1) * NET_SKIN_CHUNK_SIZE + u.last_length;
  uint32_t crc = u.crc;
  uint32_t computed = net_crc32(u.buffer, size);
  const char* name = g_state.players[slot].name;
  if (computed != crc) {
    if (report_allowed(slot, now))
      net_console_line("SKIN: CRC mismatch on skin from [%s] (expected 0x%08X, got 0x%08X)\n", name, crc, computed);
    upload_free(u);
    return;
  }
  if (!world_skin_bmp_valid(u.buffer, size)) {
    if (report_allowed(slot, now))
      net_console_line("SKIN: skin %08X from [%s] is not a BMP image, discarded\n", crc, name);
    upload_free(u);
    return;
  }
  uint32_t ip = g_sessions[slot].ip;
  if (!address_may_add(ip, now)) {
    address_refused_report(slot, ip, now);
    upload_free(u);
    return;
  }
  int index = world_skin_store(crc, size, u.buffer);
  upload_free(u);
  shared_forget(crc);
  if (index < 0) {
    // Everything is worn: a skin the server cannot keep is not relayed, as
    // the others could never ask for it again.
    if (report_allowed(slot, now))
      net_console_line("SKIN: could not keep skin %08X from [%s] - all %d cached skins are worn\n", crc, name,
                       MAX_SKIN_CACHE);
    return;
  }
  ++address_window(ip, now).count;
  world_skin_save(index);
  send_skin_accepted(slot, crc);
  g_state.players[slot].skin_crc = crc;
  net_console_line("SKIN: [%s] uploaded skin %08X (%u bytes), announced to the others\n", name, crc, size);
  announce_worn(slot, crc);
  for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other)
    if (other != slot && net_session_accepted(other)) outbox_push(other, crc, true, false);
}

}  // namespace

// 106, from a player whose join is complete. Dropped unless custom skins are
// on and every field holds: a chunk length of 1..4096, an index below a
// count of 1..1024, a full length for every chunk but the last, a known
// compression flag, and data that holds (raw) or unpacks to exactly (LZ) the
// chunk length. A chunk already received is ignored, so resends do no harm.
void net_skins_upload_chunk_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now) {
  if (!world_skins_enabled() || !net_session_joined(slot) || size < NET_SKIN_CHUNK_HEADER) return;
  Reader r(payload, size);
  uint32_t crc = r.u32();
  uint16_t index = r.u16();
  uint16_t count = r.u16();
  uint16_t length = r.u16();
  uint8_t compressed = r.u8();
  if (!r.ok || length < 1 || length > NET_SKIN_CHUNK_SIZE || count < 1 || index >= count) return;
  if (index != count - 1 && length != NET_SKIN_CHUNK_SIZE) return;
  if (compressed != SKIN_CHUNK_RAW && compressed != SKIN_CHUNK_LZ) return;
  if (crc == SKIN_REQUEST_EVERY || crc == SKIN_REQUEST_LIST_ONLY) return;

  int cached = world_skin_find(crc);
  if (cached >= 0) {
    upload_cached(slot, cached, crc, now);
    return;
  }
  // The chunk's bytes are checked before anything is allocated for them.
  const uint8_t* data = payload + NET_SKIN_CHUNK_HEADER;
  size_t data_length = size - NET_SKIN_CHUNK_HEADER;
  uint8_t unpacked[NET_SKIN_CHUNK_SIZE];
  if (compressed == SKIN_CHUNK_LZ) {
    if (net_lz_decompress(data, data_length, unpacked, sizeof unpacked) != length) return;
    data = unpacked;
  } else if (data_length < length) {
    return;
  }

  SkinUpload& u = g_skins.uploads[slot];
  if (u.buffer && (u.crc != crc || u.count != count || u.generation != session_generation(slot))) upload_free(u);
  if (!u.buffer) {
    if (count > NET_SKIN_MAX_CHUNKS) return;
    if (!address_may_add(g_sessions[slot].ip, now)) {
      address_refused_report(slot, g_sessions[slot].ip, now);
      return;
    }
    if (!upload_start(u, slot, crc, count, now)) return;
  }
  if (u.received[index]) return;
  memcpy(u.buffer + static_cast<size_t>(index) * NET_SKIN_CHUNK_SIZE, data, length);
  u.received[index] = 1;
  ++u.received_count;
  u.last_chunk_ms = now;
  if (index == count - 1) u.last_length = length;
  if (u.received_count == u.count) upload_finish(slot, u, now);
}

void net_handle_skin_upload_chunk(int32_t slot, const uint8_t* payload, size_t size) {
  net_skins_upload_chunk_at(slot, payload, size, clock_ms());
}

// 109: who wears what (0 and 0xFFFFFFFF), then the skin asked for, or every
// cached skin (0), sent raw. One answer at a time: a request that comes
// while the last answer is still going out, or while the player's reliable
// queue is long, is ignored.
void net_handle_skin_request(int32_t slot, const uint8_t* payload, size_t size) {
  if (!world_skins_enabled()) return;
  Reader r(payload, size);
  uint32_t crc = r.u32();
  if (!r.ok) return;
  SkinOutbox& o = outbox_of(slot);
  if (o.requested > 0 || net_reliable_waiting(net_peer_of(slot)) >= NET_SKIN_WAITING_MAX) return;
  if (crc == SKIN_REQUEST_EVERY || crc == SKIN_REQUEST_LIST_ONLY) {
    for (int32_t other = 0; other < MAX_PLAYER_IDS; ++other) {
      const PlayerRecord* p = world_player_get(other);
      if (other == slot || !p || p->skin_crc == 0) continue;
      uint8_t message[8];
      skin_worn_payload(message, other, p->skin_crc);
      net_send_to_player(slot, ID_PLAYER_SKIN, message, sizeof message);
    }
    if (crc == SKIN_REQUEST_LIST_ONLY) return;
  }
  const SkinCache& c = g_state.skins;
  for (int i = 0; i < c.count && i < MAX_SKIN_CACHE; ++i) {
    const SkinCacheEntry& e = c.entries[i];
    if (!e.present || !e.data || (crc != SKIN_REQUEST_EVERY && e.crc != crc)) continue;
    world_skin_touch(i);
    outbox_push(slot, e.crc, false, true);
  }
}

void net_skins_send_pass() {
  int budget = NET_SKIN_CHUNKS_PER_PASS;
  // Each pass starts one player further, so no player always goes last.
  for (int k = 0; k < MAX_PLAYER_IDS && budget > 0; ++k) {
    int32_t slot = (g_skins.send_start + k) % MAX_PLAYER_IDS;
    if (g_skins.outboxes[slot].count > 0)
      budget -= outbox_send(slot, budget < NET_SKIN_CHUNKS_PER_PLAYER_PASS ? budget : NET_SKIN_CHUNKS_PER_PLAYER_PASS);
  }
  g_skins.send_start = (g_skins.send_start + 1) % MAX_PLAYER_IDS;
}

void net_skins_player_reset(int32_t slot) {
  if (slot < 0 || slot >= MAX_PLAYER_IDS) return;
  if (g_skins.uploads[slot].buffer) upload_free(g_skins.uploads[slot]);
  outbox_clear(g_skins.outboxes[slot]);
  memset(&g_skins.limits[slot], 0, sizeof g_skins.limits[slot]);
}

void net_skins_reset_all() {
  for (int32_t slot = 0; slot < MAX_PLAYER_IDS; ++slot) net_skins_player_reset(slot);
  for (SkinSharedChunk& c : g_skins.shared) shared_release(c);
  g_skins.shared_next = 0;
  memset(g_skins.addresses, 0, sizeof g_skins.addresses);
  g_skins.upload_bytes = 0;
  g_skins.send_start = 0;
}

uint64_t net_skins_upload_bytes() { return g_skins.upload_bytes; }

bool net_skins_upload_active(int32_t slot) {
  return slot >= 0 && slot < MAX_PLAYER_IDS && g_skins.uploads[slot].buffer != nullptr;
}

int net_skins_outbox_count(int32_t slot) {
  return slot >= 0 && slot < MAX_PLAYER_IDS ? g_skins.outboxes[slot].count : 0;
}
