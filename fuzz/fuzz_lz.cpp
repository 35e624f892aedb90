// The LZ decompressor takes transfer chunks straight from clients: every
// token is checked against both ends of both buffers. The first two input
// bytes choose the output capacity (up to one chunk and a little more), the
// rest is the compressed stream. The same bytes then go through the
// compressor and back, which must reproduce them exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/net_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t capacity = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (NET_LZ_CHUNK_SIZE + 64);
  const uint8_t* stream = data + 2;
  size_t stream_size = size - 2;

  // An exact-size heap buffer, so that a write one past the end is caught.
  std::vector<uint8_t> out(capacity);
  size_t produced = net_lz_decompress(stream, stream_size, out.data(), capacity);
  if (produced > capacity) abort();

  if (stream_size <= NET_LZ_CHUNK_SIZE) {
    std::vector<uint8_t> packed(stream_size * 2 + 64);
    size_t packed_size = net_lz_compress(stream, stream_size, packed.data(), packed.size());
    if (packed_size > 0) {
      std::vector<uint8_t> back(stream_size);
      size_t back_size = net_lz_decompress(packed.data(), packed_size, back.data(), back.size());
      if (back_size != stream_size) abort();
      if (stream_size && memcmp(back.data(), stream, stream_size) != 0) abort();
    }
  }
  return 0;
}
