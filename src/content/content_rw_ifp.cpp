// Animation packages: the check that an IFP file is one this game can load,
// walked with bounds checks at every header.
//
// Layout of the one block read: "ANPK" header, "INFO" (animation count and
// block name), then per animation "NAME" (its name), "DGAN" header, "INFO"
// (sequence count), and per sequence a "CPAN" header, "ANIM" (bone name,
// key frame count at 28) and the key frames behind a "KRTS" / "KRT0" /
// "KR00" header. Each header is a 4-character tag and a u32 size. The game's
// own reader rounds the sizes of INFO, NAME and ANIM up to four bytes, so a
// tag is looked for right after such a chunk and, failing that, at the
// rounded position.
#include <cstdio>
#include <cstring>

#include "content/content_rw.h"
#include "content/content_rw_bytes.h"

namespace {

const size_t IFP_HEADER = 8;
const uint32_t IFP_NAME_MAX = 256;
const uint32_t IFP_INFO_MAX = 256;
const int32_t IFP_SEQUENCES_MAX = 64;
const int32_t IFP_KEY_FRAMES_MAX = 4000;

struct IfpReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  const char* error;
};

bool ifp_fail(IfpReader* r, const char* text) {
  if (!r->error) r->error = text;
  return false;
}

bool ifp_tag_at(const IfpReader* r, uint64_t pos, const char* tag) {
  return pos <= r->size && r->size - pos >= IFP_HEADER && memcmp(r->data + pos, tag, 4) == 0;
}

// Moves past a chunk of size bytes that starts at the current position's
// data, to where the next tag is expected.
void ifp_skip(IfpReader* r, uint32_t size, const char* next_tag) {
  uint64_t exact = static_cast<uint64_t>(r->pos) + size;
  uint64_t rounded = static_cast<uint64_t>(r->pos) + ((static_cast<uint64_t>(size) + 3) & ~uint64_t{3});
  r->pos = static_cast<size_t>((next_tag && !ifp_tag_at(r, exact, next_tag) && ifp_tag_at(r, rounded, next_tag))
                                   ? rounded
                                   : exact);
}

// Reads the header with this tag at the current position; size gets its
// size field and the position moves to its data.
bool ifp_header(IfpReader* r, const char* tag, uint32_t* size, const char* error) {
  if (!ifp_tag_at(r, r->pos, tag)) return ifp_fail(r, error);
  *size = rw_u32(r->data + r->pos + 4);
  r->pos += IFP_HEADER;
  return true;
}

// A header whose data of min..max bytes must lie inside the file.
bool ifp_sized(IfpReader* r, const char* tag, uint32_t min, uint32_t max, uint32_t* size, const char* missing,
               const char* bad) {
  if (!ifp_header(r, tag, size, missing)) return false;
  if (*size < min || *size > max || !rw_fits(r->pos, *size, 1, r->size)) return ifp_fail(r, bad);
  return true;
}

int32_t ifp_i32(const IfpReader* r, size_t offset) {
  int32_t v;
  memcpy(&v, r->data + r->pos + offset, 4);
  return v;
}

bool ifp_sequence_check(IfpReader* r, const char* next_tag) {
  uint32_t size = 0;
  if (!ifp_header(r, "CPAN", &size, "CPAN chunk expected")) return false;
  if (!ifp_sized(r, "ANIM", 32, IFP_INFO_MAX, &size, "ANIM chunk expected", "bad ANIM chunk")) return false;
  int32_t frames = ifp_i32(r, 28);
  if (frames < 0 || frames > IFP_KEY_FRAMES_MAX) return ifp_fail(r, "bad key frame count");
  if (frames == 0) {
    ifp_skip(r, size, next_tag);
    return true;
  }
  // The key frame header follows; which one it is decides the frame size.
  uint64_t exact = static_cast<uint64_t>(r->pos) + size;
  uint64_t rounded = static_cast<uint64_t>(r->pos) + ((static_cast<uint64_t>(size) + 3) & ~uint64_t{3});
  static const struct {
    const char* tag;
    uint32_t frame_size;
  } KINDS[] = {{"KRTS", 44}, {"KRT0", 32}, {"KR00", 20}};
  for (uint64_t at : {exact, rounded}) {
    if (at > r->size || r->size - at < IFP_HEADER) continue;
    for (const auto& kind : KINDS) {
      if (memcmp(r->data + at, kind.tag, 4) != 0) continue;
      uint64_t start = at + IFP_HEADER;
      if (!rw_fits(start, static_cast<uint64_t>(frames), kind.frame_size, r->size))
        return ifp_fail(r, "file ends inside the key frames");
      r->pos = static_cast<size_t>(start + static_cast<uint64_t>(frames) * kind.frame_size);
      return true;
    }
  }
  if (exact > r->size || r->size - exact < IFP_HEADER) return ifp_fail(r, "key frame header missing");
  return ifp_fail(r, "unknown key frame type");
}

bool ifp_animation_check(IfpReader* r) {
  uint32_t size = 0;
  if (!ifp_sized(r, "NAME", 1, IFP_NAME_MAX, &size, "NAME chunk expected", "bad animation name")) return false;
  ifp_skip(r, size, "DGAN");
  if (!ifp_header(r, "DGAN", &size, "DGAN chunk expected")) return false;
  if (!ifp_sized(r, "INFO", 4, IFP_INFO_MAX, &size, "animation INFO expected", "bad animation INFO")) return false;
  int32_t sequences = ifp_i32(r, 0);
  if (sequences < 0 || sequences > IFP_SEQUENCES_MAX) return ifp_fail(r, "bad sequence count");
  ifp_skip(r, size, sequences > 0 ? "CPAN" : "NAME");
  for (int32_t s = 0; s < sequences; ++s)
    if (!ifp_sequence_check(r, s + 1 < sequences ? "CPAN" : "NAME")) return false;
  return true;
}

}  // namespace

bool content_ifp_validate(const uint8_t* data, size_t size, int* animations, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  if (animations) *animations = 0;
  IfpReader r{data, size, 0, nullptr};
  if (!data || size < IFP_HEADER) {
    rw_reason_set(reason, reason_size, "too short");
    return false;
  }
  if (size < 16 || size - 16 > CONTENT_IFP_SIZE_MAX - 16) {
    rw_reason_set(reason, reason_size, "file size is wrong");
    return false;
  }
  if (memcmp(data, "ANPK", 4) != 0) {
    rw_reason_set(reason, reason_size,
                  memcmp(data, "ANLF", 4) == 0 ? "multi block (ANLF) files are not supported, use a single ped block"
                                               : "not a GTA III / Vice City IFP (ANPK)");
    return false;
  }
  uint32_t chunk = 0;
  int32_t count = 0;
  bool ok = ifp_header(&r, "ANPK", &chunk, "ANPK chunk expected") &&
            ifp_sized(&r, "INFO", 8, IFP_INFO_MAX, &chunk, "block INFO expected", "bad block INFO");
  if (ok) {
    count = ifp_i32(&r, 0);
    if (count < 0 || count > CONTENT_IFP_ANIMATIONS_MAX) ok = ifp_fail(&r, "bad animation count");
  }
  if (ok) {
    ifp_skip(&r, chunk, "NAME");
    int total = 0;
    for (int32_t a = 0; ok && a < count; ++a) {
      if (++total > CONTENT_IFP_ANIMATIONS_MAX) ok = ifp_fail(&r, "too many animations");
      if (ok) ok = ifp_animation_check(&r);
    }
  }
  if (!ok) {
    rw_reason_set(reason, reason_size, r.error);
    return false;
  }
  if (animations) *animations = count;
  return true;
}
