// Movement record encoding. Fixtures are written out byte by byte from the
// record and stream layouts, with offsets as plain numbers, so that a wrong
// offset or field order in the codec cannot agree with the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/net_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These helpers copy with memcpy because record offsets such as 214 are not multiples of 4. Values
// keep the byte order of the machine, which must be little-endian for the records to match the
// byte fixtures below. The vector must already reach past the field.
void put_i32(Bytes& r, size_t off, int32_t v) { memcpy(&r[off], &v, 4); }
void put_i16(Bytes& r, size_t off, int16_t v) { memcpy(&r[off], &v, 2); }
void put_f32(Bytes& r, size_t off, float v) { memcpy(&r[off], &v, 4); }
int32_t get_i32(const uint8_t* r, size_t off) {
  int32_t v;
  memcpy(&v, r + off, 4);
  return v;
}
float get_f32(const uint8_t* r, size_t off) {
  float v;
  memcpy(&v, r + off, 4);
  return v;
}

// Encodes one record and returns exactly the bytes produced. A refused record gives an empty
// vector, which no successful message can equal because a message has at least its form byte. 512
// bytes hold the longest message: the form byte and a raw record of 511.
Bytes encode(const Bytes& record, int kind, uint8_t flags) {
  uint8_t out[512];
  int n = net_move_encode(record.data(), record.size(), kind, flags, out);
  if (n < 0) return {};
  return Bytes(out, out + n);
}

// What one net_move_decode() call gave back. A positive result is the record length, 0 means that
// the message was accepted but blocks are still needed before a record can be built, and -1 means
// malformed. The record is empty unless the result is positive.
struct Decoded {
  int result;
  uint8_t flags;
  Bytes record;
};

// The length is separate from the message so that a test can present a message as cut short. The
// state carries over from call to call, so the order of decodes matters.
Decoded decode(const Bytes& msg, MoveDecoderState* state, size_t len) {
  uint8_t out[512];
  // A value unlike the flags the tests expect shows up if the decoder does not write them.
  uint8_t flags = 0xEE;
  int n = net_move_decode(msg.data(), len, state, out, &flags);
  return {n, flags, n > 0 ? Bytes(out, out + n) : Bytes{}};
}
Decoded decode(const Bytes& msg, MoveDecoderState* state) { return decode(msg, state, msg.size()); }

// Something in the blocks the receiver rebuilds, so a test sees that the
// encoder never sends them.
void fill_rebuilt_blocks(Bytes& r) {
  // Bytes 46 to 213 are four blocks of 42 bytes, the size of the 21 control values: the previous
  // control state at 46, a copy of the current one at 88, and 84 bytes from 130 that come back as
  // zeros.
  for (size_t i = 46; i < 214; i++) r[i] = static_cast<uint8_t>(0x5A + i);
}

// ---- On-foot fixture -----------------------------------------------------

const int16_t ONFOOT_CONTROL[21] = {10, -20, 127, -128, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
// Four groups of three. Entries 3 to 5 and 6 to 8 are points near the position 1, 2, 3 and are
// sent as distances from it: 1.5 is +0.5 and 11 is +10. The other two groups stay within -1 to 1.
const float ONFOOT_AIM[12] = {1.0f, 0.0f, -1.0f, 1.5f, 2.0f, 3.0f, 11.0f, -8.0f, 3.25f, 0.5f, 0.0f, 0.0f};

// A 376-byte record whose fields differ from one another, so that two swapped fields change the
// result. Most values survive the compact form exactly; velocity 9.0 and the aim entry 0.5 are the
// ones that do not.
Bytes onfoot_record() {
  Bytes r(376, 0);
  put_i32(r, 0, 7);
  for (int i = 0; i < 21; i++) put_i16(r, 4 + 2 * i, ONFOOT_CONTROL[i]);
  fill_rebuilt_blocks(r);
  for (int i = 0; i < 12; i++) put_f32(r, 214 + 4 * i, ONFOOT_AIM[i]);
  r[262] = 0x10;  // crouching
  put_f32(r, 264, 1.0f);
  put_f32(r, 268, 2.0f);
  put_f32(r, 272, 3.0f);
  put_f32(r, 276, 0.5f);
  put_i32(r, 280, 22);
  put_i32(r, 284, 100);
  for (int i = 0; i < 13; i++) put_i32(r, 288 + 4 * i, i + 1);
  put_i32(r, 340, -2);
  put_f32(r, 344, 100.0f);
  put_f32(r, 348, 50.0f);
  // Above the largest velocity the compact form can carry, so that clamping is tested as well.
  put_f32(r, 352, 9.0f);
  put_f32(r, 356, -0.5f);
  put_f32(r, 360, 0.0f);
  put_i32(r, 364, 3);
  put_i32(r, 368, 4);
  // Four different bytes show whether the block is copied in order.
  r[372] = 0xAA;
  r[373] = 0xBB;
  r[374] = 0xCC;
  r[375] = 0xDD;
  return r;
}

// The message is 133 bytes long, against 377 for the same record sent raw. The first 36 bytes are
// always present; the blocks chosen by the flags follow. In the button mask, values 4 and 6 of
// ONFOOT_CONTROL set bits 0 and 2, giving 0x05, and value 20 sets bit 16, which is the 0x01 in the
// third byte.
Bytes onfoot_message_all_blocks() {
  Bytes m = {
      0x01, 0x07, 0x1F,                                // form, player, flags
      0x10, 0x00,                                      // state bits
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,  // x 1.0, y 2.0
      0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x3F,  // z 3.0, heading 0.5
      0xFF, 0x7F, 0x00, 0xF8, 0x00, 0x00,              // velocity 9.0 (clamped), -0.5, 0
      0x00, 0x0A, 0xEC, 0x7F, 0x80, 0x05, 0x00, 0x01,  // compact control: axes, button mask
      0x03,                                            // value A
      0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x48, 0x42,  // health 100, armour 50
      0xFE, 0xFF,                                      // action -2
      0x16, 0x04, 0x64, 0x00, 0x00, 0x00,              // weapon 22, value B 4, ammunition 100
      0xAA, 0xBB, 0xCC, 0xDD,                          // value C
  };
  for (int i = 0; i < 13; i++) {  // ammunition slots 1..13
    m.push_back(static_cast<uint8_t>(i + 1));
    m.insert(m.end(), {0, 0, 0});
  }
  // The leading byte means the opposite of the one before the control state: here 1 is compact and
  // 0 raw, there 0 is compact and 1 raw. The last group shows the rounding: 0.5 x 32767 is
  // 16383.5, which becomes 16384, or 0x4000.
  Bytes aim = {
      0x01,                                // compact aim
      0xFF, 0x7F, 0x00, 0x00, 0x01, 0x80,  // 1, 0, -1 (x 32767)
      0x32, 0x00, 0x00, 0x00, 0x00, 0x00,  // +0.5, 0, 0 from the position (x 100)
      0xE8, 0x03, 0x18, 0xFC, 0x19, 0x00,  // +10, -10, +0.25
      0x00, 0x40, 0x00, 0x00, 0x00, 0x00,  // 0.5, 0, 0
  };
  m.insert(m.end(), aim.begin(), aim.end());
  return m;
}

// What a receiver with a fresh state rebuilds from that message.
Bytes onfoot_record_as_received() {
  Bytes r = onfoot_record();
  memset(&r[46], 0, 42);  // no earlier control state
  // The receiver fills the copy at 88 from the control state it has just decoded.
  for (int i = 0; i < 21; i++) put_i16(r, 88 + 2 * i, ONFOOT_CONTROL[i]);
  memset(&r[130], 0, 84);
  // 9.0 x 4096 is 36864, which is clamped to 32767 and comes back as about 7.99976.
  put_f32(r, 352, 32767.0f / 4096.0f);
  // 0.5 was rounded up to 16384 steps of 1/32767, so it comes back slightly above one half. The
  // record is compared byte by byte, so the expected value must be computed in the same way.
  put_f32(r, 214 + 4 * 9, 16384.0f / 32767.0f);
  return r;
}

// ---- In-car fixture ------------------------------------------------------

Bytes incar_record(size_t size) {
  // Works for the two record lengths, 340 and 352 bytes. The fields up to 339 are the same; the
  // longer record adds three floats at 340, of which the first is set.
  Bytes r(size, 0);
  put_i32(r, 0, 9);
  // 100 is neither 0 nor 255, so a one-bit button mask cannot hold it.
  put_i16(r, 4 + 2 * 5, 100);  // a half-pressed button: control goes raw
  fill_rebuilt_blocks(r);
  r[214] = 0x01;
  r[215] = 0x02;
  put_f32(r, 216, 10.0f);
  put_f32(r, 220, 20.0f);
  put_f32(r, 224, 30.0f);
  put_f32(r, 228, 1.0f);
  put_f32(r, 232, 1.0f);
  put_f32(r, 236, 0.0f);
  put_f32(r, 240, -1.0f);
  put_i32(r, 244, 300);
  put_i32(r, 248, 1);
  put_i32(r, 252, 5);
  put_f32(r, 256, 100.0f);
  put_f32(r, 260, 0.0f);
  put_f32(r, 264, 1000.0f);
  // Entries 0, 4 and 8 are 1, which makes an identity matrix.
  for (int i = 0; i < 9; i++) put_f32(r, 268 + 4 * i, (i % 4 == 0) ? 1.0f : 0.0f);
  put_i32(r, 304, -1);
  put_i32(r, 308, -300);
  for (int i = 0; i < 7; i++) put_f32(r, 312 + 4 * i, static_cast<float>(i + 1));
  if (size == 352) put_f32(r, 340, 0.5f);
  return r;
}

// Encoded from the 352-byte record with flags 0x13; the encoder itself adds 0x20 for the spin,
// which gives 0x33. Velocity 1 is 4096 steps, or 0x1000, and spin 0.5 is 8192 steps of 1/16384, or
// 0x2000. The byte at offset 30 is the syncing player, with 0xFF for -1.
Bytes incar_message_all_blocks() {
  Bytes m = {
      0x02, 0x09, 0x33,                                // form, player, flags (spin added)
      0x01, 0x02,                                      // state bits
      0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0xA0, 0x41,  // 10, 20
      0x00, 0x00, 0xF0, 0x41, 0x00, 0x00, 0x80, 0x3F,  // 30, heading 1
      0x00, 0x10, 0x00, 0x00, 0x00, 0xF0,              // velocity 1, 0, -1
      0x2C, 0x01, 0x01, 0xFF, 0xD4, 0xFE,              // vehicle 300, seat 1, no syncer, value D -300
      0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00,              // rotation, identity
      0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00,              //
      0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F,              //
      0x01,                                            // raw control
  };
  Bytes control(42, 0);
  // Control value 5 begins at byte 10 of the block because each value takes two bytes.
  control[10] = 100;
  m.insert(m.end(), control.begin(), control.end());
  Bytes tail = {
      0x00, 0x20, 0x00, 0x00, 0x00, 0x00,              // spin 0.5, 0, 0
      0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x00, 0x00,  // player health 100, armour 0
      0x00, 0x00, 0x7A, 0x44,                          // vehicle health 1000
      0x05, 0x00,                                      // action 5
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00,
      0x80, 0x40, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00, 0xE0, 0x40,  // state 1..7
  };
  m.insert(m.end(), tail.begin(), tail.end());
  return m;
}

// Here the control blocks are the only difference from the record sent, since the fixture's
// velocities, rotation and spin are exact multiples of their steps.
Bytes incar_record_as_received(size_t size) {
  Bytes r = incar_record(size);
  memset(&r[46], 0, 42);
  memcpy(&r[88], &r[4], 42);
  memset(&r[130], 0, 84);
  return r;
}

// ---- Edge cases, one row each ------------------------------------------------

testing::AssertionResult weapon_300_goes_raw() {
  Bytes r = onfoot_record();
  // A weapon is sent as one byte, and 300 would arrive as 44. The whole record goes raw instead:
  // the form byte 255 and then 376 unchanged bytes.
  put_i32(r, 280, 300);
  Bytes m = encode(r, NET_MOVE_ONFOOT, 0x1F);
  if (m.size() != 377 || m[0] != 255 || !std::equal(r.begin(), r.end(), m.begin() + 1))
    return testing::AssertionFailure() << "size " << m.size();
  return testing::AssertionSuccess();
}

testing::AssertionResult seat_200_goes_raw() {
  Bytes r = incar_record(352);
  // A seat is a signed byte, so 127 is the highest that fits.
  put_i32(r, 248, 200);
  Bytes m = encode(r, NET_MOVE_INCAR, 0x13);
  if (m.size() != 353 || m[0] != 255 || !std::equal(r.begin(), r.end(), m.begin() + 1))
    return testing::AssertionFailure() << "size " << m.size();
  return testing::AssertionSuccess();
}

testing::AssertionResult velocity_9_arrives_as_7_99976() {
  int16_t q = net_q16_encode(9.0f, 4096.0f);
  float back = net_q16_decode(q, 4096.0f);
  // The tolerance is smaller than one step of 1/4096, so the result must be this step and not a
  // neighbour.
  if (q != 32767 || std::fabs(back - 7.99976f) > 0.000005f) return testing::AssertionFailure() << q << " " << back;
  return testing::AssertionSuccess();
}

// A block that is left out must come from the last message that had it. 0x17 is 0x1F without 0x08,
// so the 999s never leave the encoder and the receiver keeps 1 to 13, while the position, which is
// in the fixed part, changes at once.
testing::AssertionResult onfoot_delta_keeps_ammunition_slots() {
  MoveDecoderState s{};
  Bytes r = onfoot_record();
  if (decode(encode(r, NET_MOVE_ONFOOT, 0x1F), &s).result != 376) return testing::AssertionFailure() << "first";
  Bytes later = r;
  for (int i = 0; i < 13; i++) put_i32(later, 288 + 4 * i, 999);  // not sent without bit 3
  put_f32(later, 264, 55.0f);
  Decoded d = decode(encode(later, NET_MOVE_ONFOOT, 0x17), &s);
  if (d.result != 376 || d.flags != 0x17) return testing::AssertionFailure() << "delta " << d.result;
  for (int i = 0; i < 13; i++)
    if (get_i32(d.record.data(), 288 + 4 * i) != i + 1) return testing::AssertionFailure() << "slot " << i;
  if (get_f32(d.record.data(), 264) != 55.0f) return testing::AssertionFailure() << "position";
  return testing::AssertionSuccess();
}

// The receiver may not mix blocks from two vehicles. After a change of vehicle or seat it returns
// 0 until it has seen the blocks 0x01, 0x02 and 0x10 again, in one message or spread over several.
testing::AssertionResult new_vehicle_restarts_have_mask() {
  MoveDecoderState s{};
  Bytes r = incar_record(340);
  if (decode(encode(r, NET_MOVE_INCAR, 0x13), &s).result != 340) return testing::AssertionFailure() << "first";
  put_i32(r, 244, 301);
  // The second 0x01 is a repeat and must not stand in for the block still to come. The 0x10
  // message below completes the set.
  const uint8_t steps[] = {0x01, 0x02, 0x01};
  for (uint8_t f : steps)
    if (decode(encode(r, NET_MOVE_INCAR, f), &s).result != 0) return testing::AssertionFailure() << "early " << int(f);
  Decoded d = decode(encode(r, NET_MOVE_INCAR, 0x10), &s);
  if (d.result != 340 || get_i32(d.record.data(), 244) != 301) return testing::AssertionFailure() << "late " << d.result;
  // With 0x03 the block 0x10 is still lacking, so the result is 0 although the same message would
  // have given a record before the change.
  put_i32(r, 248, 2);  // another seat in the same vehicle counts as new too
  if (decode(encode(r, NET_MOVE_INCAR, 0x03), &s).result != 0) return testing::AssertionFailure() << "seat";
  return testing::AssertionSuccess();
}

// After a bad message the old blocks can no longer be relied on. One byte less gives -1 and clears
// valid and have_mask; a delta without the ammunition block then gives 0, and a message with all
// blocks starts the sender again.
testing::AssertionResult truncated_compact_resets_state() {
  MoveDecoderState s{};
  Bytes full = onfoot_message_all_blocks();
  if (decode(full, &s).result != 376) return testing::AssertionFailure() << "first";
  if (decode(full, &s, full.size() - 1).result != -1) return testing::AssertionFailure() << "cut";
  if (s.kind[NET_MOVE_ONFOOT].valid || s.kind[NET_MOVE_ONFOOT].have_mask) return testing::AssertionFailure() << "kept";
  Bytes delta = encode(onfoot_record(), NET_MOVE_ONFOOT, 0x17);
  if (decode(delta, &s).result != 0) return testing::AssertionFailure() << "resumed early";
  if (decode(full, &s).result != 376) return testing::AssertionFailure() << "not resumed";
  return testing::AssertionSuccess();
}

testing::AssertionResult lz_100_zeros() {
  uint8_t in[100] = {};
  uint8_t out[128];
  size_t n = net_lz_compress(in, sizeof in, out, sizeof out);
  // A match token is 0x80 plus the length less 3, so 99 bytes give 0x80 + 96 = 0xE0. The distance
  // follows, low byte first. At distance 1 the match reads bytes it has just written, so the
  // decoder must copy one byte at a time.
  const uint8_t want[] = {0x01, 0x00, 0xE0, 0x01, 0x00};  // 1 literal, then 99 bytes at distance 1
  if (n != sizeof want || memcmp(out, want, n) != 0) return testing::AssertionFailure() << "length " << n;
  uint8_t back[4096];
  if (net_lz_decompress(out, n, back, sizeof back) != 100 || memcmp(back, in, 100) != 0)
    return testing::AssertionFailure() << "back";
  return testing::AssertionSuccess();
}

// A stream the decoder refuses yields 0 bytes, even when the part before the error was good, as
// the literal is in most of the rows below.
testing::AssertionResult lz_rejects(const Bytes& stream) {
  uint8_t out[4096];
  size_t n = net_lz_decompress(stream.data(), stream.size(), out, sizeof out);
  if (n != 0) return testing::AssertionFailure() << "accepted, " << n << " bytes";
  return testing::AssertionSuccess();
}

// After 31 matches the output is 4031 bytes long and still fits into 4096; the 32nd crosses the
// end in the middle of its copy.
Bytes lz_overrun_stream() {
  Bytes s = {0x01, 0x00};
  for (int i = 0; i < 32; i++) s.insert(s.end(), {0xFF, 0x01, 0x00});  // 1 + 32 * 130 = 4161 bytes
  return s;
}

testing::AssertionResult crc32_vector() {
  // 0xCBF43926 is the well-known CRC-32 result for these nine digits.
  uint32_t c = net_crc32("123456789", 9);
  if (c != 0xCBF43926u) return testing::AssertionFailure() << std::hex << c;
  return testing::AssertionSuccess();
}

testing::AssertionResult sha1_vector() {
  // 40 hex digits and the closing zero.
  char hex[41];
  if (!net_machine_digest("abc", 3, hex) || strcmp(hex, "a9993e364706816aba3e25717850c26c9cd0d89d") != 0)
    return testing::AssertionFailure() << hex;
  return testing::AssertionSuccess();
}

// check is a plain function pointer, so the lambdas in the table must not capture anything.
struct EdgeCase {
  const char* name;
  testing::AssertionResult (*check)();
};

// The LZ rows write their streams out. {0x01, 0x41} is one literal byte, 0x80 a match of 3 bytes,
// and the next two bytes the distance. Distance 2 after a single byte of output would therefore
// read before the start.
const EdgeCase EDGE_CASES[] = {
    {"on-foot weapon 300 goes raw", weapon_300_goes_raw},
    {"in-car seat 200 goes raw", seat_200_goes_raw},
    {"velocity 9.0 -> 32767 -> 7.99976", velocity_9_arrives_as_7_99976},
    {"on-foot delta keeps earlier ammunition slots", onfoot_delta_keeps_ammunition_slots},
    {"new vehicle restarts the have-mask", new_vehicle_restarts_have_mask},
    {"truncated compact message resets the state", truncated_compact_resets_state},
    {"LZ 100 zero bytes", lz_100_zeros},
    {"LZ first token a match", [] { return lz_rejects({0x80, 0x01, 0x00, 0x01, 0x41}); }},
    {"LZ distance 0", [] { return lz_rejects({0x01, 0x41, 0x80, 0x00, 0x00}); }},
    {"LZ distance before the start", [] { return lz_rejects({0x01, 0x41, 0x80, 0x02, 0x00}); }},
    {"LZ output past 4096 bytes", [] { return lz_rejects(lz_overrun_stream()); }},
    {"LZ literal run cut short", [] { return lz_rejects({0x03, 0x41, 0x42}); }},
    {"LZ distance cut short", [] { return lz_rejects({0x01, 0x41, 0x80, 0x01}); }},
    {"LZ token 0", [] { return lz_rejects({0x01, 0x41, 0x00}); }},
    {"CRC-32 check value", crc32_vector},
    {"SHA-1 of abc", sha1_vector},
};

}  // namespace

TEST(Encode, EdgeCases) {
  // A failed row is reported by name and the loop goes on, so one run shows all the broken cases.
  for (const EdgeCase& c : EDGE_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.check()) << c.name;
  }
}

// ---- Fixed layouts -------------------------------------------------------------

TEST(Encode, OnFootAllBlocksMatchesLayout) {
  EXPECT_EQ(encode(onfoot_record(), NET_MOVE_ONFOOT, 0x1F), onfoot_message_all_blocks());
}

TEST(Encode, OnFootFixtureDecodes) {
  MoveDecoderState s{};
  Decoded d = decode(onfoot_message_all_blocks(), &s);
  ASSERT_EQ(d.result, 376);
  EXPECT_EQ(d.flags, 0x1F);
  // Compares the whole record, so the rebuilt blocks and the rounded values are checked along with
  // the fields that were sent.
  EXPECT_EQ(d.record, onfoot_record_as_received());
}

TEST(Encode, OnFootOnlyFixedPartWithoutBlocks) {
  Bytes m = encode(onfoot_record(), NET_MOVE_ONFOOT, 0);
  Bytes full = onfoot_message_all_blocks();
  // 36 bytes are 3 for form, player and flags, 2 state bits, 16 for position and heading, 6
  // velocity, 8 compact control and 1 for value A.
  Bytes want(full.begin(), full.begin() + 36);  // up to and including value A
  want[2] = 0x00;
  EXPECT_EQ(m, want);
}

TEST(Encode, InCarAllBlocksMatchesLayout) {
  EXPECT_EQ(encode(incar_record(352), NET_MOVE_INCAR, 0x13), incar_message_all_blocks());
}

TEST(Encode, InCarFixtureDecodes) {
  MoveDecoderState s{};
  Decoded d = decode(incar_message_all_blocks(), &s);
  ASSERT_EQ(d.result, 352);
  EXPECT_EQ(d.flags, 0x33);
  EXPECT_EQ(d.record, incar_record_as_received(352));
  EXPECT_EQ(get_i32(d.record.data(), 304), -1);
}

// The caller's 0x20 does not count: the encoder clears it for 340 bytes and sets it for 352. The
// receiver needs it to know which of the two lengths to rebuild.
TEST(Encode, InCarSpinFlagFollowsRecordLength) {
  Bytes short_form = encode(incar_record(340), NET_MOVE_INCAR, 0x33);
  ASSERT_GT(short_form.size(), 3u);
  EXPECT_EQ(short_form[2], 0x13);
  // The three spin values take two bytes each.
  EXPECT_EQ(short_form.size(), incar_message_all_blocks().size() - 6);  // no angular velocity
  Bytes long_form = encode(incar_record(352), NET_MOVE_INCAR, 0x00);
  EXPECT_EQ(long_form[2], 0x20);
}

// The field is one unsigned byte in which 255 is reserved for -1, so 254 is the highest player
// number it can carry. Reading the byte as signed would turn 254 into -2.
TEST(Encode, SyncingPlayer254SurvivesAndMinusOneIs255) {
  Bytes r = incar_record(340);
  put_i32(r, 304, 254);
  Bytes m = encode(r, NET_MOVE_INCAR, 0x13);
  EXPECT_EQ(m[30], 254);
  MoveDecoderState s{};
  Decoded d = decode(m, &s);
  ASSERT_EQ(d.result, 340);
  EXPECT_EQ(get_i32(d.record.data(), 304), 254);
  EXPECT_EQ(incar_message_all_blocks()[30], 0xFF);
}

// The previous control state is not sent. The receiver keeps the last one it decoded and writes it
// at 46 when the next message arrives, so a lost message also changes what counts as previous.
TEST(Encode, ControlStateShiftsIntoPrevious) {
  MoveDecoderState s{};
  Bytes r = onfoot_record();
  ASSERT_EQ(decode(encode(r, NET_MOVE_ONFOOT, 0x1F), &s).result, 376);
  Bytes next = r;
  for (int i = 0; i < 21; i++) put_i16(next, 4 + 2 * i, 0);
  put_i16(next, 4, -5);
  // Flags 0 are enough here because the first message already delivered all the blocks.
  Decoded d = decode(encode(next, NET_MOVE_ONFOOT, 0), &s);
  ASSERT_EQ(d.result, 376);
  for (int i = 0; i < 21; i++) {
    int16_t now, prev, copy;
    memcpy(&now, &d.record[4 + 2 * i], 2);
    memcpy(&prev, &d.record[46 + 2 * i], 2);
    memcpy(&copy, &d.record[88 + 2 * i], 2);
    EXPECT_EQ(now, i == 0 ? -5 : 0) << i;
    EXPECT_EQ(prev, ONFOOT_CONTROL[i]) << i;
    EXPECT_EQ(copy, now) << i;
  }
}

// Aim goes raw for values the compact form cannot hold; each row spoils one
// entry of the fixture.
TEST(Encode, AimRawWhenOutOfRange) {
  // Entries 0, 1 and 11 must lie within -1 to 1. Entries 3 to 8 must be at most 300 away from the
  // position on their axis: entry 3 is measured from x = 1 and entry 8 from z = 3. NaN and
  // infinity never fit.
  struct Row {
    int entry;
    float value;
  } rows[] = {
      {0, 1.5f}, {11, -1.01f}, {3, 1.0f + 300.5f}, {8, 3.0f - 301.0f}, {7, NAN}, {1, NAN}, {4, INFINITY},
  };
  for (const Row& row : rows) {
    Bytes r = onfoot_record();
    put_f32(r, 214 + 4 * row.entry, row.value);
    Bytes m = encode(r, NET_MOVE_ONFOOT, 0x10);
    // The fixed part, then the form byte of the aim and twelve floats of four bytes. One bad entry
    // sends the whole aim raw, but the message itself stays compact.
    ASSERT_EQ(m.size(), 36u + 49u) << row.entry;
    EXPECT_EQ(m[36], 0x00) << row.entry;
    EXPECT_TRUE(std::equal(m.begin() + 37, m.end(), r.begin() + 214)) << row.entry;
  }
  Bytes edge = onfoot_record();
  // 300 x 100 is 30000, which is still inside a signed 16-bit value.
  put_f32(edge, 214 + 4 * 3, 1.0f + 300.0f);  // exactly 300 away still fits
  EXPECT_EQ(encode(edge, NET_MOVE_ONFOOT, 0x10)[36], 0x01);
}

// The rows stand at the edges of the narrow fields: one unsigned byte for player, value A and
// value B, a signed byte for the seat, 16 signed bits for action, vehicle and value D. Syncing
// player 255 must go raw because that byte would be read as -1.
TEST(Encode, CompactFormEligibility) {
  struct Row {
    const char* name;
    int kind;
    size_t size;
    size_t offset;
    int32_t value;
    uint8_t form;
  } rows[] = {
      {"on-foot player 255", NET_MOVE_ONFOOT, 376, 0, 255, 1},
      {"on-foot player 256", NET_MOVE_ONFOOT, 376, 0, 256, 255},
      {"on-foot weapon -1", NET_MOVE_ONFOOT, 376, 280, -1, 255},
      {"on-foot value A 256", NET_MOVE_ONFOOT, 376, 364, 256, 255},
      {"on-foot value B 255", NET_MOVE_ONFOOT, 376, 368, 255, 1},
      {"on-foot value B 300", NET_MOVE_ONFOOT, 376, 368, 300, 255},
      {"on-foot action -32768", NET_MOVE_ONFOOT, 376, 340, -32768, 1},
      {"on-foot action 32768", NET_MOVE_ONFOOT, 376, 340, 32768, 255},
      {"on-foot 375 bytes", NET_MOVE_ONFOOT, 375, 0, 1, 255},
      {"in-car vehicle 32767", NET_MOVE_INCAR, 340, 244, 32767, 2},
      {"in-car vehicle -32769", NET_MOVE_INCAR, 340, 244, -32769, 255},
      {"in-car seat -128", NET_MOVE_INCAR, 352, 248, -128, 2},
      {"in-car seat 128", NET_MOVE_INCAR, 352, 248, 128, 255},
      {"in-car action 40000", NET_MOVE_INCAR, 340, 252, 40000, 255},
      {"in-car value D -40000", NET_MOVE_INCAR, 340, 308, -40000, 255},
      {"in-car syncing -2", NET_MOVE_INCAR, 340, 304, -2, 255},
      {"in-car syncing 255", NET_MOVE_INCAR, 340, 304, 255, 255},
      {"in-car player 300", NET_MOVE_INCAR, 340, 0, 300, 255},
      {"in-car 344 bytes", NET_MOVE_INCAR, 344, 0, 1, 255},
  };
  for (const Row& row : rows) {
    // A size of 344 starts from the short record and is then lengthened, so the length alone rules
    // out the compact form.
    Bytes r = row.kind == NET_MOVE_ONFOOT ? onfoot_record() : incar_record(row.size < 352 ? 340 : 352);
    r.resize(row.size, 0);
    put_i32(r, row.offset, row.value);
    Bytes m = encode(r, row.kind, 0x1F);
    ASSERT_FALSE(m.empty()) << row.name;
    EXPECT_EQ(m[0], row.form) << row.name;
    // The separate check and the encoder must agree, or a caller could expect one form and get the
    // other.
    EXPECT_EQ(net_move_compact_fits(r.data(), r.size(), row.kind), row.form != 255) << row.name;
  }
}

TEST(Encode, RawFormLimits) {
  // 511 bytes cannot be a compact record of either kind, so this goes raw and, with the form byte,
  // fills the 512-byte buffer exactly.
  Bytes r(511, 0x42);
  EXPECT_EQ(encode(r, NET_MOVE_ONFOOT, 0).size(), 512u);
  uint8_t out[512];
  Bytes too_long(512, 0x42);
  EXPECT_EQ(net_move_encode(too_long.data(), too_long.size(), NET_MOVE_INCAR, 0, out), -1);
  // 7 is no known kind and is refused even though the length would fit.
  EXPECT_EQ(net_move_encode(r.data(), r.size(), 7, 0, out), -1);

  MoveDecoderState s{};
  // The decoder takes raw records of up to 512 bytes, one more than the encoder accepts. The
  // message is 513 bytes with its form byte; 514 is too long.
  Bytes msg(513, 0x42);
  msg[0] = 255;
  Decoded d = decode(msg, &s);
  EXPECT_EQ(d.result, 512);
  // A raw message has no flags byte, so 255 is reported in its place.
  EXPECT_EQ(d.flags, 255);
  EXPECT_EQ(d.record, Bytes(512, 0x42));
  msg.push_back(0x42);
  EXPECT_EQ(decode(msg, &s).result, -1);
  MoveDecoderState zero{};
  EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);  // raw records never touch the references
}

TEST(Encode, UnknownFormAndEmptyAreMalformed) {
  // An empty message has no form byte to read, and 3 and 0 are not forms.
  MoveDecoderState s{};
  EXPECT_EQ(decode(Bytes{}, &s).result, -1);
  EXPECT_EQ(decode(Bytes{3, 0, 0}, &s).result, -1);
  EXPECT_EQ(decode(Bytes{0}, &s).result, -1);
}

TEST(Encode, QuantisationTable) {
  // Each x is multiplied by its scale, rounded and clamped. The range is symmetric, -32767 to
  // 32767, so the decoder maps the ends to exactly -1 and 1 at scale 32767. NaN becomes 0 because
  // it has no nearest step.
  struct Row {
    float x, scale;
    int16_t q;
  } rows[] = {
      {0.0f, 4096, 0},
      {1.5f / 4096, 4096, 2},       // halves go away from zero
      {2.5f / 4096, 4096, 3},
      {-1.5f / 4096, 4096, -2},
      {-2.4f / 4096, 4096, -2},
      {9.0f, 4096, 32767},
      {-9.0f, 4096, -32767},
      {INFINITY, 16384, 32767},
      {-INFINITY, 16384, -32767},
      {NAN, 32767, 0},
      {1.0f, 32767, 32767},
      {-1.0f, 32767, -32767},
      {-0.25f, 100, -25},
      {300.0f, 100, 30000},
  };
  for (const Row& row : rows) EXPECT_EQ(net_q16_encode(row.x, row.scale), row.q) << row.x << " x " << row.scale;
  EXPECT_FLOAT_EQ(net_q16_decode(-32767, 32767.0f), -1.0f);
  EXPECT_FLOAT_EQ(net_q16_decode(8192, 16384.0f), 0.5f);
}

// ---- Round trips and hostile input -------------------------------------------

namespace {

// Makes a record that always fits the compact form. It is first filled with random bytes, so parts
// that are not sent hold noise, and then the limited fields are overwritten with values in range.
Bytes random_record(std::mt19937& rng, int kind) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), world(-3000.0f, 3000.0f), offset(-350.0f, 350.0f);
  size_t size = kind == NET_MOVE_ONFOOT ? 376 : (byte(rng) & 1 ? 352 : 340);
  Bytes r(size);
  for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
  put_i32(r, 0, byte(rng));
  // About 200 of 256 records get axes within a signed byte and buttons of 0 or 255; the rest have
  // wider values that force the raw control state.
  bool compact_control = byte(rng) < 200;
  for (int i = 0; i < 21; i++) {
    int16_t v = compact_control ? (i < 4 ? static_cast<int16_t>(byte(rng) - 128) : (byte(rng) & 1 ? 255 : 0))
                                : static_cast<int16_t>(byte(rng) * 100 - 12800);
    put_i16(r, 4 + 2 * i, v);
  }
  if (kind == NET_MOVE_ONFOOT) {
    for (int i = 0; i < 3; i++) put_f32(r, 264 + 4 * i, world(rng));
    for (int i = 0; i < 12; i++) {
      // Entries 3 to 8 lie up to 350 from the position on their axis, so some records cross the
      // limit of 300 and carry a raw aim.
      float v = (i >= 3 && i < 9) ? get_f32(r.data(), 264 + 4 * ((i - 3) % 3)) + offset(rng) : unit(rng);
      put_f32(r, 214 + 4 * i, v);
    }
    // 7.9 stays below the clamp at 7.99976; beyond it the comparison with half a step would fail.
    for (int i = 0; i < 3; i++) put_f32(r, 352 + 4 * i, unit(rng) * 7.9f);
    put_i32(r, 280, byte(rng));
    put_i32(r, 340, byte(rng) * 256 - 32768);
    put_i32(r, 364, byte(rng));
    put_i32(r, 368, byte(rng));
  } else {
    for (int i = 0; i < 3; i++) put_f32(r, 232 + 4 * i, unit(rng) * 7.9f);
    put_i32(r, 244, byte(rng) * 16);
    put_i32(r, 248, byte(rng) - 128);
    put_i32(r, 252, -byte(rng));
    put_i32(r, 304, byte(rng) - 1 > 254 ? -1 : byte(rng) - 1);
    put_i32(r, 308, byte(rng) * 100);
    for (int i = 0; i < 9; i++) put_f32(r, 268 + 4 * i, unit(rng));
    if (size == 352)
      for (int i = 0; i < 3; i++) put_f32(r, 340 + 4 * i, unit(rng));
  }
  return r;
}

}  // namespace

// Decoding and re-encoding a message gives the same bytes, and everything the
// compact form carries unquantised comes back exactly.
TEST(Encode, RoundTripsAreStable) {
  // The fixed seed gives the same records on each run, so the n in a failure message can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int n = 0; n < 400; n++) {
    int kind = n & 1 ? NET_MOVE_INCAR : NET_MOVE_ONFOOT;
    Bytes r = random_record(rng, kind);
    uint8_t all = kind == NET_MOVE_ONFOOT ? 0x1F : 0x13;
    Bytes m = encode(r, kind, all);
    ASSERT_EQ(m[0], kind == NET_MOVE_ONFOOT ? 1 : 2) << n;
    // A fresh state can give a record at once because the message carries all the blocks for its
    // kind.
    MoveDecoderState s{};
    Decoded d = decode(m, &s);
    ASSERT_EQ(d.result, static_cast<int>(r.size())) << n;
    // A decoded value lies on a step and must round to that same step again. If it drifted, a
    // record passed on several times would move a little each time.
    EXPECT_EQ(encode(d.record, kind, all), m) << n;
    EXPECT_EQ(memcmp(d.record.data() + 4, r.data() + 4, 42), 0) << n;
    if (kind == NET_MOVE_ONFOOT) {
      // 18 bytes: the state bits, the position and the heading, which are sent without rounding.
      EXPECT_EQ(memcmp(d.record.data() + 262, r.data() + 262, 18), 0) << n;
      EXPECT_EQ(memcmp(d.record.data() + 280, r.data() + 280, 72), 0) << n;  // weapon .. armour
      EXPECT_EQ(memcmp(d.record.data() + 364, r.data() + 364, 12), 0) << n;
      // Rounding to the nearest step is off by at most half a step.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(get_f32(d.record.data(), 352 + 4 * i), get_f32(r.data(), 352 + 4 * i), 0.5f / 4096);
    } else {
      EXPECT_EQ(memcmp(d.record.data() + 214, r.data() + 214, 18), 0) << n;
      EXPECT_EQ(memcmp(d.record.data() + 244, r.data() + 244, 24), 0) << n;  // ids .. vehicle health
      EXPECT_EQ(memcmp(d.record.data() + 304, r.data() + 304, 36), 0) << n;
      // The extra 1e-7 leaves room for float rounding in the division and multiplication by 32767.
      for (int i = 0; i < 9; i++) EXPECT_NEAR(get_f32(d.record.data(), 268 + 4 * i), get_f32(r.data(), 268 + 4 * i), 0.5f / 32767 + 1e-7f);
    }
  }
}

// Every proper prefix of a compact message is truncated: it must be refused
// and reset that sender's state, never read beyond the cut.
TEST(Encode, MessagesCutAtEveryLength) {
  std::mt19937 rng(777);
  std::vector<std::pair<Bytes, int>> messages = {{onfoot_message_all_blocks(), NET_MOVE_ONFOOT},
                                                 {incar_message_all_blocks(), NET_MOVE_INCAR}};
  for (int n = 0; n < 40; n++) {
    int kind = n & 1 ? NET_MOVE_INCAR : NET_MOVE_ONFOOT;
    // Random flags vary which blocks are present, so cuts fall inside different ones.
    messages.push_back({encode(random_record(rng, kind), kind, static_cast<uint8_t>(rng())), kind});
  }
  for (const auto& [full, kind] : messages) {
    // Starts at 1 because without the form byte the decoder cannot tell whose state to reset.
    for (size_t len = 1; len < full.size(); len++) {
      // Exact-size copy, so reading past the cut is an error the sanitizer sees.
      std::unique_ptr<uint8_t[]> cut(new uint8_t[len]);
      memcpy(cut.get(), full.data(), len);
      MoveDecoderState s{};
      // Filled with nonzero bytes first, so that valid and have_mask can be 0 afterwards only if
      // the decoder cleared them.
      memset(&s.kind[kind], 0x77, sizeof s.kind[kind]);
      uint8_t out[512], flags;
      ASSERT_EQ(net_move_decode(cut.get(), len, &s, out, &flags), -1) << len;
      EXPECT_EQ(s.kind[kind].valid, 0) << len;
      EXPECT_EQ(s.kind[kind].have_mask, 0) << len;
    }
  }
}

TEST(Encode, GarbageNeverCrashes) {
  std::mt19937 rng(4242);
  // One state serves all 20000 messages, so the decoder also meets what earlier garbage left
  // behind.
  MoveDecoderState s{};
  const uint8_t forms[] = {1, 2, 255, 0};
  for (int n = 0; n < 20000; n++) {
    // Lengths from 0 to 599 go past the longest accepted message of 513 bytes.
    size_t len = rng() % 600;
    std::unique_ptr<uint8_t[]> msg(new uint8_t[len]);
    for (size_t i = 0; i < len; i++) msg[i] = static_cast<uint8_t>(rng());
    // A random first byte would mostly be an unknown form and be refused at once; choosing from
    // four gets most messages into the real decoding.
    if (len) msg[0] = forms[rng() % 4];
    uint8_t out[512], flags;
    int r = net_move_decode(msg.get(), len, &s, out, &flags);
    ASSERT_GE(r, -1);
    ASSERT_LE(r, 512);
    // For form 1 a positive result can only be the whole on-foot record; 0 and -1 are also
    // permitted.
    if (r > 0 && len && msg[0] == 1) {
      EXPECT_EQ(r, 376);
    }
  }
}
