// Encodings shared by several message families:
//
//   - movement records (on-foot and in-car sync) in their compact wire forms,
//     with float quantisation and per-block delta transmission;
//   - the LZ format of file transfer chunks;
//   - CRC-32 (content and skin identities) and the machine digest (SHA-1 hex
//     of the identity a client reports at join).
//
// All of them are pure codecs over caller buffers. Movement encoding and
// decoding and LZ decompression never allocate; the compressor uses stack
// tables for chunk-sized inputs and allocates only for larger ones.
//
// Movement records are kept as their wire bytes (little-endian, unpadded):
// the relay patches a few fields (player id, syncing player) and re-encodes,
// so a byte array with named offsets is the natural form. Read and write
// fields with net_move_get_* / net_move_set_* (memcpy, never casts).
//
// On-foot record, 376 bytes:
//     0 i32     player id (the server overwrites it with the sender's id)
//     4 21*i16  control state: 0-3 analog axes -128..127, 4-20 buttons 0/255
//    46 21*i16  previous control state
//    88 21*i16  copy of the control state
//   130 84      zero
//   214 12*f32  aim block: 0-2 and 9-11 unit values, 3-5 and 6-8 world points
//   262 u16     state bits (bit 4 of byte 262: crouching)
//   264 3*f32   position;  276 f32 heading
//   280 i32     weapon;    284 i32 ammunition of the current weapon
//   288 13*i32  ammunition by weapon slot
//   340 i32     action value
//   344 f32     health;    348 f32 armour
//   352 3*f32   velocity
//   364 i32     value A;   368 i32 value B;   372 4 bytes value C
//
// In-car record, 340 bytes, or 352 with the angular velocity:
//     0 i32     player id
//     4 210     control state blocks, as on-foot 4-213
//   214 u16     state bits
//   216 3*f32   vehicle position;  228 f32 heading
//   232 3*f32   velocity
//   244 i32     vehicle id;  248 i32 seat (0 driver);  252 i32 action value
//   256 f32     player health;  260 f32 player armour;  264 f32 vehicle health
//   268 9*f32   rotation matrix, row by row
//   304 i32     syncing player (-1 none, else 0..254)
//   308 i32     value D
//   312 7*f32   vehicle state block
//   340 3*f32   angular velocity (352-byte form only)
//
// Encoded movement stream, first byte the form:
//   1   on-foot: id u8, flags u8, state bits, position+heading (16), velocity
//       3*q16/4096, control state, value A u8, then by flag: bit 0 health and
//       armour (8), bit 1 action i16, bit 2 weapon u8 + value B u8 +
//       ammunition (4) + value C (4), bit 3 ammunition slots (52), bit 4 aim.
//   2   in-car: id u8, flags u8, state bits, position+heading (16), velocity
//       3*q16/4096, vehicle id i16, seat i8, syncing player u8 (255 = -1),
//       value D i16, rotation 9*q16/32767, control state, then by flag: bit 5
//       angular velocity 3*q16/16384, bit 0 health block (12), bit 1 action
//       i16, bit 4 vehicle state block (28).
//   255 raw: the record bytes unchanged, for records no compact form holds.
// Control state: u8 0 + 4*i8 axes + 24-bit button mask, or u8 1 + 42 bytes.
// Aim: u8 1 + 12*i16 (points as q16/100 offsets from the position, the rest
// q16/32767), or u8 0 + 48 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Record sizes and offsets -------------------------------------------

constexpr size_t NET_ONFOOT_RECORD_SIZE = 376;
constexpr size_t NET_INCAR_RECORD_SIZE = 340;
constexpr size_t NET_INCAR_SPIN_RECORD_SIZE = 352;  // with angular velocity
// Largest encoded movement message, and the size of every decode output
// buffer: a raw message may carry up to this many record bytes.
constexpr size_t NET_MOVE_BUFFER_SIZE = 512;

enum MoveKind : int { NET_MOVE_ONFOOT = 0, NET_MOVE_INCAR = 1, NET_MOVE_KINDS = 2 };

enum MoveForm : uint8_t { NET_MOVE_FORM_ONFOOT = 1, NET_MOVE_FORM_INCAR = 2, NET_MOVE_FORM_RAW = 255 };

// Block flags of the compact forms.
enum : uint8_t {
  NET_ONFOOT_BLOCK_HEALTH = 0x01,
  NET_ONFOOT_BLOCK_ACTION = 0x02,
  NET_ONFOOT_BLOCK_WEAPON = 0x04,
  NET_ONFOOT_BLOCK_AMMO_SLOTS = 0x08,
  NET_ONFOOT_BLOCK_AIM = 0x10,
  NET_ONFOOT_BLOCKS_ALL = 0x1F,  // a reference is complete once it has these

  NET_INCAR_BLOCK_HEALTH = 0x01,
  NET_INCAR_BLOCK_ACTION = 0x02,
  NET_INCAR_BLOCK_VEHICLE_STATE = 0x10,
  NET_INCAR_BLOCK_SPIN = 0x20,  // follows the record length, never the caller
  NET_INCAR_BLOCKS_ALL = 0x13,

  NET_MOVE_FLAGS_RAW = 255,  // reported for form 255 messages
};

// Offsets shared by both kinds.
constexpr size_t NET_MOVE_PLAYER_ID = 0;
constexpr size_t NET_MOVE_CONTROL = 4;
constexpr size_t NET_MOVE_CONTROL_PREVIOUS = 46;
constexpr size_t NET_MOVE_CONTROL_COPY = 88;
constexpr size_t NET_MOVE_CONTROL_ZERO = 130;
constexpr size_t NET_MOVE_CONTROL_SIZE = 42;  // 21 x i16
constexpr size_t NET_MOVE_CONTROL_ZERO_SIZE = 84;
constexpr int NET_MOVE_CONTROL_ENTRIES = 21;
constexpr int NET_MOVE_CONTROL_AXES = 4;

constexpr size_t NET_ONFOOT_AIM = 214;  // 12 x f32
constexpr size_t NET_ONFOOT_STATE_BITS = 262;
constexpr size_t NET_ONFOOT_POSITION = 264;  // x, y, z
constexpr size_t NET_ONFOOT_HEADING = 276;
constexpr size_t NET_ONFOOT_WEAPON = 280;
constexpr size_t NET_ONFOOT_AMMO = 284;
constexpr size_t NET_ONFOOT_AMMO_SLOTS = 288;  // 13 x i32
constexpr int NET_ONFOOT_AMMO_SLOT_COUNT = 13;
constexpr size_t NET_ONFOOT_ACTION = 340;
constexpr size_t NET_ONFOOT_HEALTH = 344;
constexpr size_t NET_ONFOOT_ARMOUR = 348;
constexpr size_t NET_ONFOOT_VELOCITY = 352;
constexpr size_t NET_ONFOOT_VALUE_A = 364;
constexpr size_t NET_ONFOOT_VALUE_B = 368;
constexpr size_t NET_ONFOOT_VALUE_C = 372;

constexpr size_t NET_INCAR_STATE_BITS = 214;
constexpr size_t NET_INCAR_POSITION = 216;
constexpr size_t NET_INCAR_HEADING = 228;
constexpr size_t NET_INCAR_VELOCITY = 232;
constexpr size_t NET_INCAR_VEHICLE_ID = 244;
constexpr size_t NET_INCAR_SEAT = 248;
constexpr size_t NET_INCAR_ACTION = 252;
constexpr size_t NET_INCAR_PLAYER_HEALTH = 256;
constexpr size_t NET_INCAR_PLAYER_ARMOUR = 260;
constexpr size_t NET_INCAR_VEHICLE_HEALTH = 264;
constexpr size_t NET_INCAR_ROTATION = 268;  // 9 x f32
constexpr size_t NET_INCAR_SYNCING_PLAYER = 304;
constexpr size_t NET_INCAR_VALUE_D = 308;
constexpr size_t NET_INCAR_VEHICLE_STATE = 312;  // 7 x f32
constexpr size_t NET_INCAR_SPIN = 340;          // 3 x f32

// Quantisation scales.
constexpr float NET_Q16_VELOCITY = 4096.0f;
constexpr float NET_Q16_SPIN = 16384.0f;
constexpr float NET_Q16_UNIT = 32767.0f;
constexpr float NET_Q16_OFFSET = 100.0f;  // aim points, 1/100 unit from the position

// ---- Per-player decoder state --------------------------------------------

// What the receiver remembers of one sender and kind: the last full record
// the deltas apply to, which optional blocks it has seen since the reference
// was reset, and whether it holds anything. Zeroed when the slot connects
// and when it disconnects.
struct MoveDecoderKindState {
  uint8_t reference[NET_ONFOOT_RECORD_SIZE];
  uint8_t have_mask;
  uint8_t valid;
};
static_assert(sizeof(MoveDecoderKindState) == NET_ONFOOT_RECORD_SIZE + 2);

struct MoveDecoderState {
  MoveDecoderKindState kind[NET_MOVE_KINDS];  // indexed by MoveKind
};

void net_move_state_reset(MoveDecoderState* state);

// ---- Movement encoding ---------------------------------------------------

// Encodes one record of the given kind (record and length as the relay holds
// them) with the blocks in flags into out, which must hold
// NET_MOVE_BUFFER_SIZE bytes. The compact form is used when the record is
// eligible for it, the raw form otherwise. Returns the encoded length, or -1
// when the record cannot be sent (a raw message would exceed 512 bytes, or
// the kind is unknown).
int net_move_encode(const uint8_t* record, size_t length, int kind, uint8_t flags, uint8_t* out);

// Whether the record has a compact form of its kind (the raw form is used
// otherwise). Messages built from a plain record payload compact it only then.
bool net_move_compact_fits(const uint8_t* record, size_t length, int kind);

// Decodes one movement message (data, len: the payload after the message id)
// against the sender's state. out must hold NET_MOVE_BUFFER_SIZE bytes.
// Returns the record length written to out; 0 when the sender's record is
// not complete yet (the message is taken into the state but there is nothing
// to relay); -1 when the message is malformed (truncated compact messages
// also reset the sender's state of that kind). *flags_out receives the block
// flags the message carried, 255 for the raw form. Raw messages leave the
// state untouched; the caller knows their kind from the message id.
int net_move_decode(const uint8_t* data, size_t len, MoveDecoderState* state, uint8_t* out, uint8_t* flags_out);

// ---- Quantised values ------------------------------------------------------

// x * scale, NaN as 0, clamped to -32767..32767, rounded half away from zero.
int16_t net_q16_encode(float x, float scale);
float net_q16_decode(int16_t q, float scale);

// ---- Record field access ---------------------------------------------------

inline int32_t net_move_get_i32(const uint8_t* record, size_t offset) {
  int32_t v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}
inline float net_move_get_f32(const uint8_t* record, size_t offset) {
  float v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}
inline int16_t net_move_get_i16(const uint8_t* record, size_t offset) {
  int16_t v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}
inline void net_move_set_i32(uint8_t* record, size_t offset, int32_t v) { memcpy(record + offset, &v, sizeof v); }
inline void net_move_set_f32(uint8_t* record, size_t offset, float v) { memcpy(record + offset, &v, sizeof v); }
inline void net_move_set_i16(uint8_t* record, size_t offset, int16_t v) { memcpy(record + offset, &v, sizeof v); }

// ---- LZ format -----------------------------------------------------------
//
// A stream of tokens. A token t of 1..127 is a literal run of t bytes that
// follow. A token with the high bit set is a match of (t & 0x7F) + 3 bytes
// (3..130) followed by a u16 distance (1..65535) back from the current output
// position; bytes are copied one at a time, so a match may overlap its own
// output. A token of 0 is invalid.

constexpr size_t NET_LZ_CHUNK_SIZE = 4096;  // decompressed transfer chunks never exceed it
constexpr int NET_LZ_MIN_MATCH = 3;
constexpr int NET_LZ_MAX_MATCH = 130;
constexpr int NET_LZ_MAX_LITERALS = 127;
constexpr uint32_t NET_LZ_MAX_DISTANCE = 65535;

// Compresses len bytes of in into out (capacity bytes). Returns the
// compressed length, or 0 when the result would not be shorter than the
// input or does not fit. Senders still send a chunk uncompressed unless
// compressed length + 1 is below the input length.
size_t net_lz_compress(const uint8_t* in, size_t len, uint8_t* out, size_t capacity);

// Decompresses len bytes of in into out (capacity bytes; transfer chunks use
// NET_LZ_CHUNK_SIZE). Returns the decompressed length, or 0 on any error: a
// 0 token, a literal run or distance cut short by the end of the input, a
// distance of 0 or beyond the output so far, or output past the capacity.
size_t net_lz_decompress(const uint8_t* in, size_t len, uint8_t* out, size_t capacity);

// ---- CRC-32 and the machine digest -------------------------------------------

// The zlib / IEEE 802.3 CRC-32.
uint32_t net_crc32(const void* data, size_t len);

constexpr size_t NET_DIGEST_TEXT_SIZE = 41;  // 40 hex characters and a zero

// SHA-1 of the bytes as 40 lower-case hexadecimal characters in out.
// Returns false (out empty) only if the digest could not be computed.
bool net_machine_digest(const void* data, size_t len, char out[NET_DIGEST_TEXT_SIZE]);

// The digest of a client that reports no machine identity: SHA-1 of
// "noid:" followed by its IPv4 address in dotted form.
bool net_machine_digest_noid(const char* dotted_ip, char out[NET_DIGEST_TEXT_SIZE]);
