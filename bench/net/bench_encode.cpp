// Movement encoding runs for every relayed record, the LZ compressor for
// every transfer chunk: their cost per call and per byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/net_encode.h"

namespace {

// Measures the movement codec and the LZ compressor on fixed inputs held in memory, with no
// network involved. The put helpers write fields at byte offsets into raw records, the typical
// functions build one on-foot and one in-car record from them, and chunk_input makes the transfer
// data. Encoders run directly on these inputs, while decoders get a message encoded once before
// timing starts. Movement results are reported as records per second, LZ results as bytes of
// uncompressed data per second.
void put_f32(uint8_t* r, size_t off, float v) { memcpy(r + off, &v, 4); }
void put_i32(uint8_t* r, size_t off, int32_t v) { memcpy(r + off, &v, 4); }
void put_i16(uint8_t* r, size_t off, int16_t v) { memcpy(r + off, &v, 2); }

// A player running and aiming: axes and a few buttons, position, velocity,
// aim points near the player.
void typical_onfoot(uint8_t* r) {
  // Clears the whole record first, so fields not set below are zero rather than stack garbage and
  // each run encodes the same bytes.
  memset(r, 0, NET_ONFOOT_RECORD_SIZE);
  put_i32(r, NET_MOVE_PLAYER_ID, 12);
  put_i16(r, NET_MOVE_CONTROL + 0, -128);
  put_i16(r, NET_MOVE_CONTROL + 2, 40);
  // Controls are 16-bit values, so slot k lies at 2 * k; this sets slot 6 and the next line slot
  // 15.
  put_i16(r, NET_MOVE_CONTROL + 2 * 6, 255);
  put_i16(r, NET_MOVE_CONTROL + 2 * 15, 255);
  const float pos[3] = {-1234.5f, 567.25f, 13.75f};
  for (int i = 0; i < 3; i++) put_f32(r, NET_ONFOOT_POSITION + 4 * i, pos[i]);
  put_f32(r, NET_ONFOOT_HEADING, 1.57f);
  put_i32(r, NET_ONFOOT_WEAPON, 4);
  put_i32(r, NET_ONFOOT_AMMO, 120);
  for (int i = 0; i < NET_ONFOOT_AMMO_SLOT_COUNT; i++) put_i32(r, NET_ONFOOT_AMMO_SLOTS + 4 * i, i * 30);
  put_f32(r, NET_ONFOOT_HEALTH, 100.0f);
  put_f32(r, NET_ONFOOT_ARMOUR, 25.0f);
  put_f32(r, NET_ONFOOT_VELOCITY + 0, 0.12f);
  put_f32(r, NET_ONFOOT_VELOCITY + 4, -0.08f);
  // Four groups of three floats: a direction of length 1 (0.36 + 0.64), a point a step away from
  // the player, a point some 64 units off, and an upward unit vector. The points derive from pos,
  // so they stay near the player if it is changed.
  const float aim[12] = {0.6f, 0.8f, 0.0f, pos[0] + 1, pos[1] + 2, pos[2] + 1,
                         pos[0] + 40, pos[1] + 50, pos[2] + 3, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 12; i++) put_f32(r, NET_ONFOOT_AIM + 4 * i, aim[i]);
}

void typical_incar(uint8_t* r) {
  // Clears the larger spin record size, so a caller's buffer must have that size even when it
  // encodes only NET_INCAR_RECORD_SIZE bytes.
  memset(r, 0, NET_INCAR_SPIN_RECORD_SIZE);
  put_i32(r, NET_MOVE_PLAYER_ID, 12);
  put_i16(r, NET_MOVE_CONTROL, 60);
  put_f32(r, NET_INCAR_POSITION, 100.0f);
  put_f32(r, NET_INCAR_VELOCITY, 1.2f);
  put_i32(r, NET_INCAR_VEHICLE_ID, 17);
  put_i32(r, NET_INCAR_SYNCING_PLAYER, 12);
  put_f32(r, NET_INCAR_VEHICLE_HEALTH, 1000.0f);
  // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so this writes the identity rotation.
  for (int i = 0; i < 9; i++) put_f32(r, NET_INCAR_ROTATION + 4 * i, i % 4 == 0 ? 1.0f : 0.0f);
}

void BM_MoveEncodeOnFoot(benchmark::State& state) {
  uint8_t rec[NET_ONFOOT_RECORD_SIZE], out[NET_MOVE_BUFFER_SIZE];
  typical_onfoot(rec);
  // The benchmark argument is the flags byte, giving one run with all optional blocks and one with
  // none.
  uint8_t flags = static_cast<uint8_t>(state.range(0));
  int n = 0;
  for (auto _ : state) {
    n = net_move_encode(rec, sizeof rec, NET_MOVE_ONFOOT, flags, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  // The record never changes, so the length from the last call holds for every iteration.
  state.counters["bytes_per_record"] = n;
}
BENCHMARK(BM_MoveEncodeOnFoot)->Arg(NET_ONFOOT_BLOCKS_ALL)->Arg(0)->ArgName("flags");

void BM_MoveDecodeOnFoot(benchmark::State& state) {
  uint8_t rec[NET_ONFOOT_RECORD_SIZE], msg[NET_MOVE_BUFFER_SIZE], out[NET_MOVE_BUFFER_SIZE];
  typical_onfoot(rec);
  int n = net_move_encode(rec, sizeof rec, NET_MOVE_ONFOOT, static_cast<uint8_t>(state.range(0)), msg);
  // The benchmark function can be entered several times in one process and the static state
  // survives between entries, hence the reset.
  static MoveDecoderState decoder;
  net_move_state_reset(&decoder);
  uint8_t full[NET_MOVE_BUFFER_SIZE], flags;
  // One message with all blocks is decoded before timing, so the decoder state is already filled
  // when the loop starts, also in the run whose message has flags 0.
  int f = net_move_encode(rec, sizeof rec, NET_MOVE_ONFOOT, NET_ONFOOT_BLOCKS_ALL, full);
  net_move_decode(full, static_cast<size_t>(f), &decoder, out, &flags);
  for (auto _ : state) {
    benchmark::DoNotOptimize(net_move_decode(msg, static_cast<size_t>(n), &decoder, out, &flags));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveDecodeOnFoot)->Arg(NET_ONFOOT_BLOCKS_ALL)->Arg(0)->ArgName("flags");

void BM_MoveEncodeInCar(benchmark::State& state) {
  uint8_t rec[NET_INCAR_SPIN_RECORD_SIZE], out[NET_MOVE_BUFFER_SIZE];
  typical_incar(rec);
  int n = 0;
  for (auto _ : state) {
    // Passes the plain record size, not sizeof rec, which is the larger spin record.
    n = net_move_encode(rec, NET_INCAR_RECORD_SIZE, NET_MOVE_INCAR, NET_INCAR_BLOCKS_ALL, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_record"] = n;
}
BENCHMARK(BM_MoveEncodeInCar);

void BM_MoveDecodeInCar(benchmark::State& state) {
  uint8_t rec[NET_INCAR_SPIN_RECORD_SIZE], msg[NET_MOVE_BUFFER_SIZE], out[NET_MOVE_BUFFER_SIZE], flags;
  typical_incar(rec);
  int n = net_move_encode(rec, NET_INCAR_RECORD_SIZE, NET_MOVE_INCAR, NET_INCAR_BLOCKS_ALL, msg);
  static MoveDecoderState decoder;
  net_move_state_reset(&decoder);
  // Unlike on foot, no message is decoded beforehand, as the timed one itself carries all blocks.
  for (auto _ : state) {
    benchmark::DoNotOptimize(net_move_decode(msg, static_cast<size_t>(n), &decoder, out, &flags));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveDecodeInCar);

// Transfer chunks: a script-like text and random bytes (the worst case,
// nothing to find, every chain walked to the end).
std::vector<uint8_t> chunk_input(bool text, size_t n) {
  std::vector<uint8_t> b;
  // A fixed seed gives the same input on every run, so results can be compared.
  std::mt19937 rng(1);
  static const char* words[] = {"function ", "local ", "return ", "player", ".Pos", " = ", "Vector(", ");\n", "if (", "\t"};
  while (b.size() < n) {
    if (!text) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      // The 10 must match the number of entries in words.
      const char* w = words[rng() % 10];
      b.insert(b.end(), w, w + strlen(w));
    }
  }
  // The last word can overshoot n by up to 8 bytes, the longest having 9, so the excess is cut
  // off.
  b.resize(n);
  return b;
}

void BM_LzCompress(benchmark::State& state) {
  bool text = state.range(0) != 0;
  std::vector<uint8_t> in = chunk_input(text, NET_LZ_CHUNK_SIZE);
  std::vector<uint8_t> out(NET_LZ_CHUNK_SIZE);
  size_t n = 0;
  for (auto _ : state) {
    n = net_lz_compress(in.data(), in.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  // Packed size over original size, so lower is better: 0.25 means a quarter of the bytes. A
  // result of 0 bytes is shown as 1.0, no gain.
  state.counters["ratio"] = n ? static_cast<double>(n) / in.size() : 1.0;
}
BENCHMARK(BM_LzCompress)->Arg(1)->Arg(0)->ArgName("text");

void BM_LzDecompress(benchmark::State& state) {
  std::vector<uint8_t> in = chunk_input(true, NET_LZ_CHUNK_SIZE);
  std::vector<uint8_t> packed(NET_LZ_CHUNK_SIZE), out(NET_LZ_CHUNK_SIZE);
  // Shrinks the buffer to the bytes really written, because the decompressor is given
  // packed.size() as its input length.
  packed.resize(net_lz_compress(in.data(), in.size(), packed.data(), packed.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(net_lz_decompress(packed.data(), packed.size(), out.data(), out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes after unpacking, which keeps the rate comparable with the compressor's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_LzDecompress);

}  // namespace
