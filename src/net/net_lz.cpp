// The LZ format of file transfer chunks (layout in net_encode.h): a greedy
// compressor over hash chains and a decompressor that checks every token
// against both ends of its buffers, since the compressed bytes come from
// clients.
#include <cstdint>
#include <memory>

#include "net/net_buffer.h"
#include "net/net_encode.h"

namespace {

constexpr uint32_t LZ_HASH_MULTIPLIER = 2654435761u;
constexpr uint32_t LZ_NO_POSITION = UINT32_MAX;
constexpr int LZ_CHAIN_CANDIDATES = 64;
constexpr uint8_t LZ_MATCH_BIT = 0x80;
constexpr size_t LZ_SMALL_INPUT = 4096;    // transfer chunks: tables on the stack
constexpr size_t LZ_MEDIUM_INPUT = 65536;
constexpr int LZ_SMALL_BITS = 11;
constexpr int LZ_MEDIUM_BITS = 14;
constexpr int LZ_LARGE_BITS = 16;

struct LzTables {
  uint32_t* head;   // latest position per hash
  uint32_t* chain;  // per position, the previous one with the same hash
  int bits;
};

// Only called for positions with at least 3 bytes left, so it never reads
// past the input.
uint32_t lz_hash(const uint8_t* p, int bits) {
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  return (v * LZ_HASH_MULTIPLIER) >> (32 - bits);
}

void lz_chain_enter(LzTables* t, const uint8_t* in, size_t len, size_t pos) {
  if (len - pos < static_cast<size_t>(NET_LZ_MIN_MATCH)) return;
  uint32_t h = lz_hash(in + pos, t->bits);
  t->chain[pos] = t->head[h];
  t->head[h] = static_cast<uint32_t>(pos);
}

// Longest earlier occurrence of the bytes at pos, the first found on ties.
size_t lz_match_find(const LzTables* t, const uint8_t* in, size_t len, size_t pos, uint32_t* distance) {
  size_t limit = len - pos < static_cast<size_t>(NET_LZ_MAX_MATCH) ? len - pos : NET_LZ_MAX_MATCH;
  size_t best = 0;
  uint32_t candidate = t->head[lz_hash(in + pos, t->bits)];
  for (int walked = 0; candidate != LZ_NO_POSITION && walked < LZ_CHAIN_CANDIDATES; walked++) {
    size_t back = pos - candidate;
    if (back > NET_LZ_MAX_DISTANCE) break;  // the chain only gets older
    if (in[candidate] == in[pos] && in[candidate + 1] == in[pos + 1]) {
      size_t n = 2;
      while (n < limit && in[candidate + n] == in[pos + n]) n++;
      if (n > best) {
        best = n;
        *distance = static_cast<uint32_t>(back);
        if (best >= limit) break;  // nothing longer can follow
      }
    }
    candidate = t->chain[candidate];
  }
  return best;
}

void lz_literals_flush(Writer* w, const uint8_t* in, size_t start, size_t* count) {
  if (*count == 0) return;
  w->u8(static_cast<uint8_t>(*count));
  w->write_bytes(in + start, *count);
  *count = 0;
}

size_t lz_compress_with(LzTables* t, const uint8_t* in, size_t len, uint8_t* out, size_t capacity) {
  for (size_t i = 0; i < (size_t{1} << t->bits); i++) t->head[i] = LZ_NO_POSITION;
  // A result as long as the input is of no use: stop writing at len - 1.
  Writer w(out, capacity < len - 1 ? capacity : len - 1);
  size_t literal_start = 0, literal_count = 0;
  size_t pos = 0;
  while (pos < len && w.ok) {
    uint32_t distance = 0;
    size_t match = len - pos >= static_cast<size_t>(NET_LZ_MIN_MATCH) ? lz_match_find(t, in, len, pos, &distance) : 0;
    if (match >= static_cast<size_t>(NET_LZ_MIN_MATCH)) {
      lz_literals_flush(&w, in, literal_start, &literal_count);
      w.u8(static_cast<uint8_t>(LZ_MATCH_BIT | (match - NET_LZ_MIN_MATCH)));
      w.u16(static_cast<uint16_t>(distance));
      for (size_t i = 0; i < match; i++) lz_chain_enter(t, in, len, pos + i);
      pos += match;
      continue;
    }
    lz_chain_enter(t, in, len, pos);
    if (literal_count == 0) literal_start = pos;
    literal_count++;
    if (literal_count == static_cast<size_t>(NET_LZ_MAX_LITERALS)) lz_literals_flush(&w, in, literal_start, &literal_count);
    pos++;
  }
  lz_literals_flush(&w, in, literal_start, &literal_count);
  return w.ok ? w.size() : 0;
}

}  // namespace

size_t net_lz_compress(const uint8_t* in, size_t len, uint8_t* out, size_t capacity) {
  // Positions are kept in 32 bits with one value reserved for "none".
  if (len < 2 || len >= LZ_NO_POSITION) return 0;
  if (len <= LZ_SMALL_INPUT) {
    uint32_t head[size_t{1} << LZ_SMALL_BITS];
    uint32_t chain[LZ_SMALL_INPUT];
    LzTables t{head, chain, LZ_SMALL_BITS};
    return lz_compress_with(&t, in, len, out, capacity);
  }
  int bits = len <= LZ_MEDIUM_INPUT ? LZ_MEDIUM_BITS : LZ_LARGE_BITS;
  std::unique_ptr<uint32_t[]> head(new uint32_t[size_t{1} << bits]);
  std::unique_ptr<uint32_t[]> chain(new uint32_t[len]);
  LzTables t{head.get(), chain.get(), bits};
  return lz_compress_with(&t, in, len, out, capacity);
}

size_t net_lz_decompress(const uint8_t* in, size_t len, uint8_t* out, size_t capacity) {
  size_t ip = 0, op = 0;
  while (ip < len) {
    uint8_t token = in[ip++];
    if (token == 0) return 0;
    if (!(token & LZ_MATCH_BIT)) {
      if (len - ip < token || capacity - op < token) return 0;
      memcpy(out + op, in + ip, token);
      ip += token;
      op += token;
      continue;
    }
    size_t n = static_cast<size_t>(token & ~LZ_MATCH_BIT) + NET_LZ_MIN_MATCH;
    if (len - ip < 2) return 0;
    size_t distance = in[ip] | (static_cast<size_t>(in[ip + 1]) << 8);
    ip += 2;
    if (distance == 0 || distance > op || capacity - op < n) return 0;
    // Byte by byte: a match may repeat the bytes it is producing.
    for (size_t i = 0; i < n; i++, op++) out[op] = out[op - distance];
  }
  return op;
}
