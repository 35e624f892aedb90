// Collision files: a sequence of records, each a 4-character tag, a u32 size
// and that many bytes. The old "COLL" record is what this game reads; the
// newer "COL2" / "COL3" / "COL4" records are rewritten into it.
//
// Newer record data (offsets from the start of the data):
//   0 name and model id (24)   24 box min, max, centre, radius (40)
//   64 sphere count u16   66 box count u16   68 face count u16
//   76 sphere offset   80 box offset   88 vertex offset   92 face offset
// The offsets count from 4 bytes before the data (the size field), so the
// data position of offset o is o - 4. Vertices are three i16 in 1/128 units,
// faces are a, b, c as u16 with material and light bytes.
//
// Old record, after tag and size: name and id (24), radius, centre, min, max;
// sphere count and spheres (radius, centre, surface); line count 0; box count
// and boxes (min, max, surface); vertex count and float vertices; face count
// and faces (a, b, c as u32, surface).
#include <cstring>

#include "content/content_rw.h"
#include "content/content_rw_bytes.h"

namespace {

const size_t COL_RECORD_HEADER = 8;
const size_t COL_NEWER_DATA_MIN = 100;
const size_t COL_SPHERE_SIZE = 20;
const size_t COL_BOX_SIZE = 28;
const size_t COL_VERTEX_SIZE = 6;
const size_t COL_FACE_SIZE = 8;
const uint8_t COL_MATERIAL_MAX = 32;

uint8_t col_material(uint8_t m) { return m > COL_MATERIAL_MAX ? 0 : m; }

// The surface bytes (material, flag, brightness, light) with the material
// limited to what this game knows.
void col_surface_append(std::vector<uint8_t>* out, const uint8_t* s) {
  uint8_t b[4] = {col_material(s[0]), s[1], s[2], s[3]};
  rw_append(out, b, 4);
}

// The data position of a stored offset, or false when it lies before the
// data or past its end.
bool col_data_position(uint32_t stored, size_t size, uint64_t* pos) {
  if (stored < 4) return false;
  *pos = static_cast<uint64_t>(stored) - 4;
  return *pos <= size;
}

const char* col_record_convert(const uint8_t* d, size_t size, std::vector<uint8_t>* out) {
  if (size < COL_NEWER_DATA_MIN) return "collision record too small";
  uint32_t spheres = rw_u16(d + 64), boxes = rw_u16(d + 66), faces = rw_u16(d + 68);
  uint64_t sphere_pos = 0, box_pos = 0, vertex_pos = 0, face_pos = 0;
  uint32_t vertices = 0;
  if (faces > 0) {
    uint32_t face_off = rw_u32(d + 92), vertex_off = rw_u32(d + 88);
    if (face_off == 0 || vertex_off == 0 || !col_data_position(face_off, size, &face_pos) ||
        !col_data_position(vertex_off, size, &vertex_pos) || !rw_fits(face_pos, faces, COL_FACE_SIZE, size))
      return "bad face offsets";
    for (uint32_t i = 0; i < faces; ++i) {
      const uint8_t* f = d + face_pos + i * COL_FACE_SIZE;
      for (int k = 0; k < 3; ++k) {
        uint32_t index = rw_u16(f + 2 * k);
        if (index + 1 > vertices) vertices = index + 1;
      }
    }
    if (!rw_fits(vertex_pos, vertices, COL_VERTEX_SIZE, size)) return "vertex data out of range";
  }
  if (spheres > 0 && (!col_data_position(rw_u32(d + 76), size, &sphere_pos) ||
                      !rw_fits(sphere_pos, spheres, COL_SPHERE_SIZE, size)))
    return "bad sphere offset";
  if (boxes > 0 &&
      (!col_data_position(rw_u32(d + 80), size, &box_pos) || !rw_fits(box_pos, boxes, COL_BOX_SIZE, size)))
    return "bad box offset";

  rw_append(out, reinterpret_cast<const uint8_t*>("COLL"), 4);
  rw_append_u32(out, 84 + 20 * spheres + 28 * boxes + 12 * vertices + 16 * faces);
  rw_append(out, d, 24);       // name and model id
  rw_append(out, d + 60, 4);   // radius
  rw_append(out, d + 48, 12);  // centre
  rw_append(out, d + 24, 24);  // min, max
  rw_append_u32(out, spheres);
  for (uint32_t i = 0; i < spheres; ++i) {
    const uint8_t* s = d + sphere_pos + i * COL_SPHERE_SIZE;
    rw_append(out, s + 12, 4);  // radius
    rw_append(out, s, 12);      // centre
    col_surface_append(out, s + 16);
  }
  rw_append_u32(out, 0);  // lines
  rw_append_u32(out, boxes);
  for (uint32_t i = 0; i < boxes; ++i) {
    const uint8_t* b = d + box_pos + i * COL_BOX_SIZE;
    rw_append(out, b, 24);
    col_surface_append(out, b + 24);
  }
  rw_append_u32(out, vertices);
  for (uint32_t i = 0; i < vertices; ++i) {
    const uint8_t* v = d + vertex_pos + i * COL_VERTEX_SIZE;
    for (int k = 0; k < 3; ++k) rw_append_f32(out, static_cast<float>(rw_i16(v + 2 * k)) * (1.0f / 128.0f));
  }
  rw_append_u32(out, faces);
  for (uint32_t i = 0; i < faces; ++i) {
    const uint8_t* f = d + face_pos + i * COL_FACE_SIZE;
    for (int k = 0; k < 3; ++k) rw_append_u32(out, rw_u16(f + 2 * k));
    uint8_t surface[4] = {col_material(f[6]), 0, 0, f[7]};
    rw_append(out, surface, 4);
  }
  return nullptr;
}

}  // namespace

ContentRwResult content_col_convert(const uint8_t* data, size_t size, std::vector<uint8_t>* out, char* reason,
                                    size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  if (!data) return CONTENT_RW_NO_CHANGE;
  std::vector<uint8_t> result;
  int converted = 0;
  size_t off = 0;
  while (size - off >= COL_RECORD_HEADER) {
    const uint8_t* tag = data + off;
    uint32_t record_size = rw_u32(data + off + 4);
    bool old_form = memcmp(tag, "COLL", 4) == 0;
    bool newer = memcmp(tag, "COL2", 4) == 0 || memcmp(tag, "COL3", 4) == 0 || memcmp(tag, "COL4", 4) == 0;
    if (!old_form && !newer) break;
    if (record_size > size - off - COL_RECORD_HEADER) {
      rw_reason_set(reason, reason_size, "collision record larger than the file");
      return CONTENT_RW_FAILED;
    }
    const uint8_t* record_data = data + off + COL_RECORD_HEADER;
    if (old_form) {
      rw_append(&result, data + off, COL_RECORD_HEADER + record_size);
    } else {
      const char* error = col_record_convert(record_data, record_size, &result);
      if (error) {
        rw_reason_set(reason, reason_size, error);
        return CONTENT_RW_FAILED;
      }
      ++converted;
    }
    off += COL_RECORD_HEADER + record_size;
  }
  if (converted == 0) return CONTENT_RW_NO_CHANGE;
  *out = std::move(result);
  return CONTENT_RW_CONVERTED;
}
