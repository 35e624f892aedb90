// Movement record encoding: the compact on-foot and in-car forms, the raw
// form, quantised values and the per-sender delta state. Layouts are in
// net_encode.h. Everything works in the caller's fixed buffers.
#include "net/net_encode.h"

#include <cmath>

#include "net/net_buffer.h"

namespace {

// Turns fixed-layout movement records into short byte messages and rebuilds full records on the
// receiving side. Encoding keeps no state: it tests whether a record survives the narrow fields,
// then writes the compact form or falls back to the raw bytes. Decoding writes each compact
// message straight into the sender's reference record for that kind, so blocks left out keep their
// last values, and it hands out a copy only once every required block has arrived. Each writer and
// its reader must keep the same field order and widths, because the stream carries no field tags.
// Raw messages bypass the reference entirely.
constexpr int Q16_LIMIT = 32767;
// At the offset scale of 100 steps per unit, 300 units become 30000, which stays inside the 32767
// limit, so an accepted aim point is never clamped. Raising the range past about 327 would break
// that.
constexpr float AIM_POINT_RANGE = 300.0f;  // aim points further from the player go raw
constexpr int AIM_VALUES = 12;
constexpr uint8_t CONTROL_COMPACT = 0;
constexpr uint8_t CONTROL_RAW = 1;
// The numbering is the reverse of the control block's, where 0 means compact. The readers compare
// against the compact value only, so any other marker byte is read as raw.
constexpr uint8_t AIM_RAW = 0;
constexpr uint8_t AIM_COMPACT = 1;
constexpr int16_t BUTTON_DOWN = 255;
constexpr uint8_t SYNCING_NONE_WIRE = 255;  // -1 (no syncing player) on the wire

bool fits_i16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }
bool fits_i8(int32_t v) { return v >= INT8_MIN && v <= INT8_MAX; }
bool fits_u8(int32_t v) { return v >= 0 && v <= UINT8_MAX; }

// ---- Shared blocks -------------------------------------------------------

// Compact when the axes fit a byte and every button is fully up or down: the
// usual case, 8 bytes instead of 43.
void move_control_write(Writer* w, const uint8_t* record) {
  // The record has no alignment guarantee for its fields, so the entries are copied out before
  // they are examined.
  int16_t entry[NET_MOVE_CONTROL_ENTRIES];
  memcpy(entry, record + NET_MOVE_CONTROL, sizeof entry);
  bool compact = true;
  for (int i = 0; i < NET_MOVE_CONTROL_AXES; i++)
    if (!fits_i8(entry[i])) compact = false;
  for (int i = NET_MOVE_CONTROL_AXES; i < NET_MOVE_CONTROL_ENTRIES; i++)
    if (entry[i] != 0 && entry[i] != BUTTON_DOWN) compact = false;
  if (!compact) {
    w->u8(CONTROL_RAW);
    w->write_bytes(record + NET_MOVE_CONTROL, NET_MOVE_CONTROL_SIZE);
    return;
  }
  // Entry 4 becomes bit 0 and entry 20 bit 16, so 17 buttons need three bytes, sent low byte
  // first. With entries 5 and 20 down the mask is 0x10002 and the bytes are 02 00 01.
  uint32_t mask = 0;
  for (int i = NET_MOVE_CONTROL_AXES; i < NET_MOVE_CONTROL_ENTRIES; i++)
    if (entry[i] != 0) mask |= 1u << (i - NET_MOVE_CONTROL_AXES);
  w->u8(CONTROL_COMPACT);
  for (int i = 0; i < NET_MOVE_CONTROL_AXES; i++) w->i8(static_cast<int8_t>(entry[i]));
  w->u8(static_cast<uint8_t>(mask));
  w->u8(static_cast<uint8_t>(mask >> 8));
  w->u8(static_cast<uint8_t>(mask >> 16));
}

// The receiver rebuilds all three control blocks: the state it held becomes
// the previous state, the new one is copied, and the spare block is zeroed.
void move_control_read(Reader* r, uint8_t* ref) {
  // This copy has to come before the new state is read, since both branches below overwrite the
  // current block.
  memcpy(ref + NET_MOVE_CONTROL_PREVIOUS, ref + NET_MOVE_CONTROL, NET_MOVE_CONTROL_SIZE);
  if (r->u8() == CONTROL_COMPACT) {
    int16_t entry[NET_MOVE_CONTROL_ENTRIES];
    for (int i = 0; i < NET_MOVE_CONTROL_AXES; i++) entry[i] = r->i8();
    uint32_t mask = r->u8();
    mask |= static_cast<uint32_t>(r->u8()) << 8;
    mask |= static_cast<uint32_t>(r->u8()) << 16;
    // Every set bit becomes exactly 255. That loses nothing, because the writer takes this form
    // only when each button is 0 or 255.
    for (int i = NET_MOVE_CONTROL_AXES; i < NET_MOVE_CONTROL_ENTRIES; i++)
      entry[i] = (mask >> (i - NET_MOVE_CONTROL_AXES)) & 1u ? BUTTON_DOWN : 0;
    memcpy(ref + NET_MOVE_CONTROL, entry, sizeof entry);
  } else {
    r->read_bytes(ref + NET_MOVE_CONTROL, NET_MOVE_CONTROL_SIZE);
  }
  memcpy(ref + NET_MOVE_CONTROL_COPY, ref + NET_MOVE_CONTROL, NET_MOVE_CONTROL_SIZE);
  memset(ref + NET_MOVE_CONTROL_ZERO, 0, NET_MOVE_CONTROL_ZERO_SIZE);
}

// Reads count consecutive floats and sends each as two bytes instead of four. Values beyond 32767
// / scale are clamped, which for velocity is just under 8 and for unit values exactly 1.
void move_q16_write(Writer* w, const uint8_t* record, size_t offset, int count, float scale) {
  for (int i = 0; i < count; i++) w->i16(net_q16_encode(net_move_get_f32(record, offset + 4 * i), scale));
}

void move_q16_read(Reader* r, uint8_t* ref, size_t offset, int count, float scale) {
  for (int i = 0; i < count; i++) net_move_set_f32(ref, offset + 4 * i, net_q16_decode(r->i16(), scale));
}

// Aim entries 3-5 and 6-8 are world points; 0-2 and 9-11 unit values. The
// points travel as offsets from the player's position (entries 3 and 6
// against x, 4 and 7 against y, 5 and 8 against z).
bool aim_is_point(int i) { return i >= 3 && i < 9; }
// Valid only for indices that aim_is_point accepts: 7 gives (7 - 3) % 3 = 1, the y axis, while an
// index such as 1 would give a negative result.
int aim_axis(int i) { return (i - 3) % 3; }

void onfoot_aim_write(Writer* w, const uint8_t* record) {
  float aim[AIM_VALUES], pos[3];
  memcpy(aim, record + NET_ONFOOT_AIM, sizeof aim);
  memcpy(pos, record + NET_ONFOOT_POSITION, sizeof pos);
  bool compact = true;
  for (int i = 0; i < AIM_VALUES; i++) {
    // The quantiser turns NaN into 0, so a NaN entry forces the raw form, which keeps its bits.
    if (std::isnan(aim[i])) compact = false;
    else if (aim_is_point(i)) {
      // The negated comparison also catches a NaN position: the difference is then NaN, the test
      // is false and the block goes raw.
      if (!(std::fabs(aim[i] - pos[aim_axis(i)]) <= AIM_POINT_RANGE)) compact = false;
    } else if (!(aim[i] >= -1.0f && aim[i] <= 1.0f)) {
      compact = false;
    }
  }
  if (!compact) {
    w->u8(AIM_RAW);
    w->write_bytes(aim, sizeof aim);
    return;
  }
  w->u8(AIM_COMPACT);
  // One entry out of range sends all twelve raw, so this loop never has to mark entries
  // individually. A point at x 1012.5 with the player at x 1000 travels as 1250.
  for (int i = 0; i < AIM_VALUES; i++) {
    if (aim_is_point(i)) w->i16(net_q16_encode(aim[i] - pos[aim_axis(i)], NET_Q16_OFFSET));
    else w->i16(net_q16_encode(aim[i], NET_Q16_UNIT));
  }
}

// Reads after the position, so the points are rebuilt against the position
// this same message carried.
void onfoot_aim_read(Reader* r, uint8_t* ref) {
  if (r->u8() != AIM_COMPACT) {
    r->read_bytes(ref + NET_ONFOOT_AIM, AIM_VALUES * 4);
    return;
  }
  float pos[3];
  memcpy(pos, ref + NET_ONFOOT_POSITION, sizeof pos);
  for (int i = 0; i < AIM_VALUES; i++) {
    int16_t q = r->i16();
    float v = aim_is_point(i) ? pos[aim_axis(i)] + net_q16_decode(q, NET_Q16_OFFSET) : net_q16_decode(q, NET_Q16_UNIT);
    net_move_set_f32(ref, NET_ONFOOT_AIM + 4 * i, v);
  }
}

// ---- On-foot -------------------------------------------------------------

bool onfoot_compact_fits(const uint8_t* record, size_t length) {
  // The length is tested first, so the field reads stay inside the record. The integers checked
  // here are narrowed on the wire; a weapon of 256 would arrive as 0, so such a record goes raw
  // instead.
  return length == NET_ONFOOT_RECORD_SIZE && fits_u8(net_move_get_i32(record, NET_MOVE_PLAYER_ID)) &&
         fits_u8(net_move_get_i32(record, NET_ONFOOT_WEAPON)) && fits_u8(net_move_get_i32(record, NET_ONFOOT_VALUE_A)) &&
         fits_u8(net_move_get_i32(record, NET_ONFOOT_VALUE_B)) && fits_i16(net_move_get_i32(record, NET_ONFOOT_ACTION));
}

// Expects a record that onfoot_compact_fits accepted, as the casts below narrow without checking.
// The flags are sent as given and decide which optional blocks follow; onfoot_decode tests them in
// the same order.
void onfoot_write(Writer* w, const uint8_t* rec, uint8_t flags) {
  w->u8(NET_MOVE_FORM_ONFOOT);
  w->u8(static_cast<uint8_t>(net_move_get_i32(rec, NET_MOVE_PLAYER_ID)));
  w->u8(flags);
  w->write_bytes(rec + NET_ONFOOT_STATE_BITS, 2);
  w->write_bytes(rec + NET_ONFOOT_POSITION, 16);  // position and heading
  move_q16_write(w, rec, NET_ONFOOT_VELOCITY, 3, NET_Q16_VELOCITY);
  move_control_write(w, rec);
  w->u8(static_cast<uint8_t>(net_move_get_i32(rec, NET_ONFOOT_VALUE_A)));
  if (flags & NET_ONFOOT_BLOCK_HEALTH) w->write_bytes(rec + NET_ONFOOT_HEALTH, 8);  // health, armour
  if (flags & NET_ONFOOT_BLOCK_ACTION) w->i16(static_cast<int16_t>(net_move_get_i32(rec, NET_ONFOOT_ACTION)));
  if (flags & NET_ONFOOT_BLOCK_WEAPON) {
    w->u8(static_cast<uint8_t>(net_move_get_i32(rec, NET_ONFOOT_WEAPON)));
    w->u8(static_cast<uint8_t>(net_move_get_i32(rec, NET_ONFOOT_VALUE_B)));
    w->write_bytes(rec + NET_ONFOOT_AMMO, 4);
    w->write_bytes(rec + NET_ONFOOT_VALUE_C, 4);
  }
  if (flags & NET_ONFOOT_BLOCK_AMMO_SLOTS) w->write_bytes(rec + NET_ONFOOT_AMMO_SLOTS, NET_ONFOOT_AMMO_SLOT_COUNT * 4);
  if (flags & NET_ONFOOT_BLOCK_AIM) onfoot_aim_write(w, rec);
}

// Decodes in place over the reference and checks the reader once, after the last block. The output
// is written only when a complete record is returned, but the flags are reported even for a
// partial or cut message.
int onfoot_decode(Reader* r, MoveDecoderKindState* k, uint8_t* out, uint8_t* flags_out) {
  uint8_t* ref = k->reference;
  net_move_set_i32(ref, NET_MOVE_PLAYER_ID, r->u8());
  uint8_t flags = r->u8();
  *flags_out = flags;
  r->read_bytes(ref + NET_ONFOOT_STATE_BITS, 2);
  r->read_bytes(ref + NET_ONFOOT_POSITION, 16);
  move_q16_read(r, ref, NET_ONFOOT_VELOCITY, 3, NET_Q16_VELOCITY);
  move_control_read(r, ref);
  net_move_set_i32(ref, NET_ONFOOT_VALUE_A, r->u8());
  if (flags & NET_ONFOOT_BLOCK_HEALTH) r->read_bytes(ref + NET_ONFOOT_HEALTH, 8);
  if (flags & NET_ONFOOT_BLOCK_ACTION) net_move_set_i32(ref, NET_ONFOOT_ACTION, r->i16());
  if (flags & NET_ONFOOT_BLOCK_WEAPON) {
    net_move_set_i32(ref, NET_ONFOOT_WEAPON, r->u8());
    net_move_set_i32(ref, NET_ONFOOT_VALUE_B, r->u8());
    r->read_bytes(ref + NET_ONFOOT_AMMO, 4);
    r->read_bytes(ref + NET_ONFOOT_VALUE_C, 4);
  }
  if (flags & NET_ONFOOT_BLOCK_AMMO_SLOTS) r->read_bytes(ref + NET_ONFOOT_AMMO_SLOTS, NET_ONFOOT_AMMO_SLOT_COUNT * 4);
  if (flags & NET_ONFOOT_BLOCK_AIM) onfoot_aim_read(r, ref);

  // A cut message leaves a half-written reference: forget it all, so the
  // sender's records resume only once every block has arrived again.
  if (!r->ok) {
    memset(k, 0, sizeof *k);
    return -1;
  }
  k->have_mask |= flags;
  k->valid = 1;
  // Blocks may arrive over several messages: flags 0x03 and later 0x1C add up to 0x1F and complete
  // the record. From then on even a message with no optional blocks yields a full record.
  if ((k->have_mask & NET_ONFOOT_BLOCKS_ALL) != NET_ONFOOT_BLOCKS_ALL) return 0;
  memcpy(out, ref, NET_ONFOOT_RECORD_SIZE);
  return static_cast<int>(NET_ONFOOT_RECORD_SIZE);
}

// ---- In-car --------------------------------------------------------------

bool incar_compact_fits(const uint8_t* record, size_t length) {
  // Both lengths are accepted here, and incar_write later derives the angular velocity flag from
  // which one it is. The syncing player stops at 254 because 255 stands for none on the wire.
  if (length != NET_INCAR_RECORD_SIZE && length != NET_INCAR_SPIN_RECORD_SIZE) return false;
  int32_t syncing = net_move_get_i32(record, NET_INCAR_SYNCING_PLAYER);
  return fits_i16(net_move_get_i32(record, NET_INCAR_VEHICLE_ID)) && fits_i16(net_move_get_i32(record, NET_INCAR_ACTION)) &&
         fits_i16(net_move_get_i32(record, NET_INCAR_VALUE_D)) && fits_i8(net_move_get_i32(record, NET_INCAR_SEAT)) &&
         syncing >= -1 && syncing <= 254 && fits_u8(net_move_get_i32(record, NET_MOVE_PLAYER_ID));
}

void incar_write(Writer* w, const uint8_t* rec, size_t length, uint8_t flags) {
  // The angular velocity is sent exactly when the record carries it.
  flags = static_cast<uint8_t>(flags & ~NET_INCAR_BLOCK_SPIN);
  // A 340-byte record ends where the angular velocity would begin, so setting this bit for one
  // would read past its end.
  if (length == NET_INCAR_SPIN_RECORD_SIZE) flags |= NET_INCAR_BLOCK_SPIN;
  int32_t syncing = net_move_get_i32(rec, NET_INCAR_SYNCING_PLAYER);

  w->u8(NET_MOVE_FORM_INCAR);
  w->u8(static_cast<uint8_t>(net_move_get_i32(rec, NET_MOVE_PLAYER_ID)));
  w->u8(flags);
  w->write_bytes(rec + NET_INCAR_STATE_BITS, 2);
  w->write_bytes(rec + NET_INCAR_POSITION, 16);  // position and heading
  move_q16_write(w, rec, NET_INCAR_VELOCITY, 3, NET_Q16_VELOCITY);
  w->i16(static_cast<int16_t>(net_move_get_i32(rec, NET_INCAR_VEHICLE_ID)));
  w->i8(static_cast<int8_t>(net_move_get_i32(rec, NET_INCAR_SEAT)));
  w->u8(syncing < 0 ? SYNCING_NONE_WIRE : static_cast<uint8_t>(syncing));
  w->i16(static_cast<int16_t>(net_move_get_i32(rec, NET_INCAR_VALUE_D)));
  move_q16_write(w, rec, NET_INCAR_ROTATION, 9, NET_Q16_UNIT);
  move_control_write(w, rec);
  if (flags & NET_INCAR_BLOCK_SPIN) move_q16_write(w, rec, NET_INCAR_SPIN, 3, NET_Q16_SPIN);
  if (flags & NET_INCAR_BLOCK_HEALTH) w->write_bytes(rec + NET_INCAR_PLAYER_HEALTH, 12);  // player, armour, vehicle
  if (flags & NET_INCAR_BLOCK_ACTION) w->i16(static_cast<int16_t>(net_move_get_i32(rec, NET_INCAR_ACTION)));
  if (flags & NET_INCAR_BLOCK_VEHICLE_STATE) w->write_bytes(rec + NET_INCAR_VEHICLE_STATE, 28);
}

int incar_decode(Reader* r, MoveDecoderKindState* k, uint8_t* out, uint8_t* flags_out) {
  uint8_t* ref = k->reference;
  // Blocks seen for one vehicle and seat say nothing about another: remember
  // what the reference held before this message overwrites it.
  int32_t old_vehicle = net_move_get_i32(ref, NET_INCAR_VEHICLE_ID);
  int32_t old_seat = net_move_get_i32(ref, NET_INCAR_SEAT);
  bool was_valid = k->valid != 0;

  net_move_set_i32(ref, NET_MOVE_PLAYER_ID, r->u8());
  uint8_t flags = r->u8();
  *flags_out = flags;
  r->read_bytes(ref + NET_INCAR_STATE_BITS, 2);
  r->read_bytes(ref + NET_INCAR_POSITION, 16);
  move_q16_read(r, ref, NET_INCAR_VELOCITY, 3, NET_Q16_VELOCITY);
  int32_t vehicle = r->i16();
  int32_t seat = r->i8();
  uint8_t syncing = r->u8();
  net_move_set_i32(ref, NET_INCAR_VEHICLE_ID, vehicle);
  net_move_set_i32(ref, NET_INCAR_SEAT, seat);
  net_move_set_i32(ref, NET_INCAR_SYNCING_PLAYER, syncing == SYNCING_NONE_WIRE ? -1 : syncing);
  net_move_set_i32(ref, NET_INCAR_VALUE_D, r->i16());
  move_q16_read(r, ref, NET_INCAR_ROTATION, 9, NET_Q16_UNIT);
  move_control_read(r, ref);
  if (flags & NET_INCAR_BLOCK_SPIN) move_q16_read(r, ref, NET_INCAR_SPIN, 3, NET_Q16_SPIN);
  if (flags & NET_INCAR_BLOCK_HEALTH) r->read_bytes(ref + NET_INCAR_PLAYER_HEALTH, 12);
  if (flags & NET_INCAR_BLOCK_ACTION) net_move_set_i32(ref, NET_INCAR_ACTION, r->i16());
  if (flags & NET_INCAR_BLOCK_VEHICLE_STATE) r->read_bytes(ref + NET_INCAR_VEHICLE_STATE, 28);

  // Runs before this message's flags are added, so blocks it carries itself count for the new
  // vehicle. If the mask was 0x13 for vehicle 10 and a message for vehicle 11 brings flags 0x01,
  // the mask becomes 0x01 and nothing is returned until bits 0x12 arrive too.
  if (!was_valid || old_vehicle != vehicle || old_seat != seat) k->have_mask = 0;
  if (!r->ok) {
    memset(k, 0, sizeof *k);
    return -1;
  }
  k->have_mask |= flags;
  k->valid = 1;
  // The angular velocity bit is not among the required ones, so a vehicle whose records lack it
  // can still complete.
  if ((k->have_mask & NET_INCAR_BLOCKS_ALL) != NET_INCAR_BLOCKS_ALL) return 0;
  // The length follows this message's flags, not the mask: older angular velocity bytes may still
  // sit in the reference, but they are not passed on as current.
  size_t length = (flags & NET_INCAR_BLOCK_SPIN) ? NET_INCAR_SPIN_RECORD_SIZE : NET_INCAR_RECORD_SIZE;
  memcpy(out, ref, length);
  return static_cast<int>(length);
}

}  // namespace

int16_t net_q16_encode(float x, float scale) {
  float p = x * scale;
  // NaN fails both comparisons below and would reach the integer cast, where the result is
  // undefined. Clamping first keeps infinities and large values out of that cast as well.
  if (std::isnan(p)) return 0;
  if (p > static_cast<float>(Q16_LIMIT)) p = static_cast<float>(Q16_LIMIT);
  if (p < -static_cast<float>(Q16_LIMIT)) p = -static_cast<float>(Q16_LIMIT);
  // The cast truncates toward zero, so half a step is added away from zero first. A velocity of
  // -0.3 scales to -1228.8, becomes -1229.3, is stored as -1229 and decodes to about -0.30005.
  return static_cast<int16_t>(p >= 0.0f ? p + 0.5f : p - 0.5f);
}

float net_q16_decode(int16_t q, float scale) { return static_cast<float>(q) / scale; }

void net_move_state_reset(MoveDecoderState* state) { memset(state, 0, sizeof *state); }

bool net_move_compact_fits(const uint8_t* record, size_t length, int kind) {
  if (kind == NET_MOVE_ONFOOT) return onfoot_compact_fits(record, length);
  if (kind == NET_MOVE_INCAR) return incar_compact_fits(record, length);
  return false;
}

// Nothing here remembers what was sent before, so the caller must choose flags that eventually
// deliver every block the receiver needs.
int net_move_encode(const uint8_t* record, size_t length, int kind, uint8_t flags, uint8_t* out) {
  Writer w(out, NET_MOVE_BUFFER_SIZE);
  if (kind == NET_MOVE_ONFOOT && onfoot_compact_fits(record, length)) {
    onfoot_write(&w, record, flags);
  } else if (kind == NET_MOVE_INCAR && incar_compact_fits(record, length)) {
    incar_write(&w, record, length, flags);
  } else if (kind == NET_MOVE_ONFOOT || kind == NET_MOVE_INCAR) {
    // The form byte counts toward the buffer, so a record of 512 bytes no longer fits. The flags
    // are not sent in this form.
    w.u8(NET_MOVE_FORM_RAW);
    w.write_bytes(record, length);
  } else {
    return -1;
  }
  return w.ok ? static_cast<int>(w.size()) : -1;
}

int net_move_decode(const uint8_t* data, size_t len, MoveDecoderState* state, uint8_t* out, uint8_t* flags_out) {
  *flags_out = 0;
  // Must come before the subtraction below, as len is unsigned and 0 - 1 would wrap to a huge
  // length.
  if (len == 0) return -1;
  Reader r(data + 1, len - 1);
  switch (data[0]) {
    case NET_MOVE_FORM_ONFOOT:
      // Each kind has its own reference, so a cut on-foot message resets only the on-foot state
      // and leaves the in-car one usable.
      return onfoot_decode(&r, &state->kind[NET_MOVE_ONFOOT], out, flags_out);
    case NET_MOVE_FORM_INCAR:
      return incar_decode(&r, &state->kind[NET_MOVE_INCAR], out, flags_out);
    case NET_MOVE_FORM_RAW:
      // Raw records are relayed as they came and never become a reference
      // (which holds 376 bytes); more than the output holds is dropped.
      *flags_out = NET_MOVE_FLAGS_RAW;
      if (len - 1 > NET_MOVE_BUFFER_SIZE) return -1;
      memcpy(out, data + 1, len - 1);
      return static_cast<int>(len - 1);
    default:
      return -1;
  }
}
