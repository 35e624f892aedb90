// Movement messages arrive from every client 30 times a second. The input is
// a sequence of messages, each u8 length-code + bytes, decoded against one
// running sender state, as the relay does. Then the input is taken as a
// record of each kind, encoded with every block and decoded by a fresh
// receiver: the fields the compact forms carry exactly must come back
// unchanged, and a raw form must reproduce the whole record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net_encode.h"

namespace {

void decode_sequence(const uint8_t* data, size_t size) {
  static MoveDecoderState state;
  net_move_state_reset(&state);
  uint8_t out[NET_MOVE_BUFFER_SIZE];
  size_t at = 0;
  while (at < size) {
    size_t length = data[at++];
    if (length > size - at) length = size - at;
    uint8_t flags = 0;
    int written = net_move_decode(data + at, length, &state, out, &flags);
    if (written > static_cast<int>(NET_MOVE_BUFFER_SIZE)) abort();
    at += length;
  }
}

void expect_same(const uint8_t* a, const uint8_t* b, size_t offset, size_t count) {
  if (memcmp(a + offset, b + offset, count) != 0) abort();
}

void round_trip(const uint8_t* data, size_t size, int kind, size_t length) {
  uint8_t record[NET_ONFOOT_RECORD_SIZE] = {};
  memcpy(record, data, size < length ? size : length);
  uint8_t encoded[NET_MOVE_BUFFER_SIZE];
  int encoded_size = net_move_encode(record, length, kind, 0xFF, encoded);
  if (encoded_size < 0) return;
  if (encoded_size > static_cast<int>(NET_MOVE_BUFFER_SIZE)) abort();
  MoveDecoderState state;
  net_move_state_reset(&state);
  uint8_t decoded[NET_MOVE_BUFFER_SIZE];
  uint8_t flags = 0;
  int decoded_size = net_move_decode(encoded, static_cast<size_t>(encoded_size), &state, decoded, &flags);
  if (decoded_size != static_cast<int>(length)) abort();
  if (encoded[0] == 255) {
    expect_same(record, decoded, 0, length);
    return;
  }
  if (kind == NET_MOVE_ONFOOT) {
    expect_same(record, decoded, NET_ONFOOT_STATE_BITS, 2);
    expect_same(record, decoded, NET_ONFOOT_POSITION, 16);
    expect_same(record, decoded, NET_ONFOOT_HEALTH, 8);
  } else {
    expect_same(record, decoded, NET_INCAR_STATE_BITS, 2);
    expect_same(record, decoded, NET_INCAR_POSITION, 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_sequence(data, size);
  round_trip(data, size, NET_MOVE_ONFOOT, NET_ONFOOT_RECORD_SIZE);
  round_trip(data, size, NET_MOVE_INCAR, NET_INCAR_RECORD_SIZE);
  round_trip(data, size, NET_MOVE_INCAR, NET_INCAR_SPIN_RECORD_SIZE);
  return 0;
}
