// Model (DFF) and texture dictionary (TXD) conversion, the bike wheel fix and
// the entry point that picks a converter by extension.
//
// A RenderWare stream is a tree of chunks, each a 12-byte header (type u32,
// payload size u32, library stamp u32) and its payload. The rewrite walks the
// tree and writes every chunk again into a new buffer with the old engine's
// stamp and its new payload size, changing the few records whose layout
// differs between engine versions on the way.
#include "content/content_rw.h"

#include <cctype>
#include <cstring>
#include <string>

#include "content/content_catalogue.h"
#include "content/content_rw_bytes.h"

namespace {

const size_t RW_HEADER = 12;
const size_t RW_MATERIAL_TEXTURED_AT = 12;  // the Material Struct's textured word

struct RwChunk {
  uint32_t type;
  uint32_t size;
  uint32_t stamp;
};

RwChunk rw_chunk_read(const uint8_t* p) { return RwChunk{rw_u32(p), rw_u32(p + 4), rw_u32(p + 8)}; }

struct RwContext {
  bool texture_dictionary;  // false: a model
  bool custom_model;
  uint32_t source_version;
  uint32_t source_stamp;
  uint32_t output_stamp;
  int changes;
  const char* error;  // first error, nullptr while none
};

bool rw_fail(RwContext* c, const char* text) {
  if (!c->error) c->error = text;
  return false;
}

bool rw_is_container(uint32_t type) {
  switch (type) {
    case RW_EXTENSION:
    case RW_TEXTURE:
    case RW_MATERIAL:
    case RW_MATERIAL_LIST:
    case RW_FRAME_LIST:
    case RW_GEOMETRY:
    case RW_CLUMP:
    case RW_ATOMIC:
    case RW_TEXTURE_NATIVE:
    case RW_TEXTURE_DICTIONARY:
    case RW_GEOMETRY_LIST:
      return true;
    default:
      return false;
  }
}

bool rw_is_dropped_plugin(uint32_t type) {
  return type == 0x0253F2F8 || type == 0x0253F2F9 || type == 0x0253F2FC || type == 0x0253F2FD;
}

// Header with a placeholder size; the returned position is patched once the
// payload is written.
size_t rw_header_begin(std::vector<uint8_t>* out, uint32_t type, uint32_t stamp) {
  size_t at = out->size();
  rw_append_u32(out, type);
  rw_append_u32(out, 0);
  rw_append_u32(out, stamp);
  return at;
}

bool rw_header_end(RwContext* c, std::vector<uint8_t>* out, size_t at) {
  uint64_t payload = out->size() - at - RW_HEADER;
  if (payload > UINT32_MAX) return rw_fail(c, "converted chunk too large");
  rw_put_u32(out->data() + at + 4, static_cast<uint32_t>(payload));
  return true;
}

bool rw_chunk_rewrite(RwContext* c, const uint8_t* p, size_t avail, uint32_t parent, int depth, bool top_level,
                      std::vector<uint8_t>* out, size_t* used);

// The children of a container, in order, over exactly its payload.
bool rw_children_rewrite(RwContext* c, const uint8_t* p, size_t size, uint32_t parent, int depth,
                         std::vector<uint8_t>* out) {
  size_t off = 0;
  while (off < size) {
    size_t used = 0;
    if (!rw_chunk_rewrite(c, p + off, size - off, parent, depth + 1, false, out, &used)) return false;
    off += used;
  }
  return true;
}

// The lower-cased name of a Texture chunk: its first String child.
std::string rw_texture_name(const uint8_t* p, size_t size) {
  size_t off = 0;
  while (size - off >= RW_HEADER) {
    RwChunk ch = rw_chunk_read(p + off);
    if (ch.size > size - off - RW_HEADER) break;
    if (ch.type == RW_STRING) {
      const uint8_t* s = p + off + RW_HEADER;
      std::string name;
      for (size_t i = 0; i < ch.size && s[i]; ++i) name += static_cast<char>(tolower(s[i]));
      return name;
    }
    off += RW_HEADER + ch.size;
  }
  return "";
}

bool rw_starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Which of the game's own vehicle material groups a texture name stands for
// (1 to 6), 0 for none. Custom vehicles name these textures after the
// newer games' shared vehicle textures, which this game does not have.
int rw_vehicle_texture_group(const std::string& name) {
  static const struct {
    const char* prefix;
    int group;
  } GROUPS[] = {
      {"vehicletyres", 1},    {"vehicledash", 2},    {"vehiclesteering", 2}, {"vehicleshatter", 3},
      {"vehiclespecdot", 3},  {"carplate", 4},       {"carpback", 4},        {"vehiclegeneric", 5},
      {"vehiclegrunge", 5},   {"vehiclescratch", 5}, {"vehicleenv", 5},      {"vehiclelights", 6},
  };
  for (const auto& g : GROUPS)
    if (rw_starts_with(name, g.prefix)) return g.group;
  return 0;
}

void rw_glass_colour(uint8_t* rgba) {
  rgba[0] = 22;
  rgba[1] = 28;
  rgba[2] = 34;
  if (rgba[3] > 160) rgba[3] = 160;
}

void rw_material_colour_set(uint8_t* rgba, int group) {
  switch (group) {
    case 1: rgba[0] = rgba[1] = rgba[2] = 28; break;
    case 2: rgba[0] = rgba[1] = rgba[2] = 55; break;
    case 3: rw_glass_colour(rgba); break;
    case 4: rgba[0] = rgba[1] = rgba[2] = 225; break;
    case 5:
      if (rgba[0] == 255 && rgba[1] == 255 && rgba[2] == 255) {
        if (rgba[3] > 249) {
          rgba[0] = 196;
          rgba[1] = 198;
          rgba[2] = 202;
        } else {
          rw_glass_colour(rgba);
        }
      }
      break;
    default: break;
  }
}

// A custom model's Material: a Texture child that names one of the game's
// own vehicle textures is dropped and the material colour stands in for it.
// The Struct's textured word (bytes 12 to 15) then reads 0: the engine reads
// a Texture child for every material whose word is set, and with the child
// gone it would take the next material's texture, or fail the whole model.
// Returns false (with nothing written) when the material has no such child.
bool rw_material_vehicle_rewrite(RwContext* c, const uint8_t* p, size_t size, int depth, std::vector<uint8_t>* out,
                                 bool* handled) {
  *handled = false;
  int group = 0;
  size_t texture_at = SIZE_MAX, struct_at = SIZE_MAX;
  for (size_t off = 0; size - off >= RW_HEADER;) {
    RwChunk ch = rw_chunk_read(p + off);
    if (ch.size > size - off - RW_HEADER) break;  // the normal rewrite reports it
    if (ch.type == RW_STRUCT && struct_at == SIZE_MAX) struct_at = off;
    if (ch.type == RW_TEXTURE && texture_at == SIZE_MAX) {
      texture_at = off;
      group = rw_vehicle_texture_group(rw_texture_name(p + off + RW_HEADER, ch.size));
    }
    off += RW_HEADER + ch.size;
  }
  if (group == 0) return true;
  *handled = true;
  ++c->changes;
  size_t at = rw_header_begin(out, RW_MATERIAL, c->output_stamp);
  size_t off = 0;
  while (off < size) {
    size_t used = 0;
    if (off == texture_at) {
      off += RW_HEADER + rw_u32(p + off + 4);
      continue;
    }
    size_t before = out->size();
    if (!rw_chunk_rewrite(c, p + off, size - off, RW_MATERIAL, depth + 1, false, out, &used)) return false;
    if (off == struct_at) {
      uint32_t struct_size = rw_u32(p + off + 4);
      if (struct_size >= 16 && struct_size <= 64) {
        rw_material_colour_set(out->data() + before + RW_HEADER + 4, group);
        memset(out->data() + before + RW_HEADER + RW_MATERIAL_TEXTURED_AT, 0, 4);
      }
    }
    off += used;
  }
  return rw_header_end(c, out, at);
}

// D3D9 texture native struct to the D3D8 layout this engine reads.
bool rw_texture_native_struct(RwContext* c, const uint8_t* p, uint32_t size, std::vector<uint8_t>* out) {
  if (size < 4) return rw_fail(c, "texture struct too small");
  uint32_t platform = rw_u32(p);
  if (platform == 8) {
    rw_append(out, p, size);
    return true;
  }
  if (platform != 9) return rw_fail(c, "unsupported texture platform (only D3D8 and D3D9 textures can be converted)");
  if (size < 88) return rw_fail(c, "texture struct too small");
  uint8_t flags = p[87];
  if (flags & 0x02) return rw_fail(c, "cube map textures are not supported");
  uint8_t dxt = 0;
  if (flags & 0x08) {
    if (memcmp(p + 76, "DXT", 3) != 0 || p[79] < '1' || p[79] > '5')
      return rw_fail(c, "unknown compressed texture format");
    dxt = static_cast<uint8_t>(p[79] - '0');
  }
  size_t at = out->size();
  rw_append(out, p, size);
  uint8_t* s = out->data() + at;
  rw_put_u32(s, 8);
  if (rw_u32(s + 4) == 0) rw_put_u32(s + 4, 0x1102);
  s[76] = flags & 0x01;
  s[77] = s[78] = s[79] = 0;
  s[87] = dxt;
  ++c->changes;
  return true;
}

// A Struct's payload, by its parent.
bool rw_struct_rewrite(RwContext* c, const uint8_t* p, uint32_t size, uint32_t parent, std::vector<uint8_t>* out) {
  if (parent == RW_CLUMP && !c->texture_dictionary && c->source_version > 0x32FFF && size > 4) {
    rw_append(out, p, 4);  // the atomic count; the light and camera counts are newer
    ++c->changes;
    return true;
  }
  if (parent == RW_GEOMETRY && !c->texture_dictionary && c->source_version > 0x33FFF && size > 15 &&
      (rw_u32(p) & 0x01000000) == 0) {
    // The old geometry record carries the surface properties (ambient,
    // specular, diffuse) after the counts.
    rw_append(out, p, 16);
    for (int i = 0; i < 3; ++i) rw_append_f32(out, 1.0f);
    rw_append(out, p + 16, size - 16);
    ++c->changes;
    return true;
  }
  if (parent == RW_TEXTURE_NATIVE) return rw_texture_native_struct(c, p, size, out);
  if (parent == RW_TEXTURE_DICTIONARY && size > 3) {
    rw_append(out, p, 2);
    uint8_t zero[2] = {0, 0};
    rw_append(out, zero, 2);
    rw_append(out, p + 4, size - 4);
    if (rw_u16(p + 2) != 0) ++c->changes;
    return true;
  }
  rw_append(out, p, size);
  return true;
}

// Material effects of a newer model: the textures inside are chunks of the
// source version and are rewritten; everything else is kept byte for byte.
bool rw_material_effects_scan(RwContext* c, const uint8_t* p, uint32_t size, int depth, std::vector<uint8_t>* out) {
  size_t off = 0;
  while (off < size) {
    if (size - off >= RW_HEADER) {
      RwChunk ch = rw_chunk_read(p + off);
      if (ch.type == RW_TEXTURE && ch.stamp == c->source_stamp && ch.size <= size - off - RW_HEADER) {
        size_t used = 0;
        if (!rw_chunk_rewrite(c, p + off, size - off, RW_MATERIAL_EFFECTS, depth + 1, false, out, &used))
          return false;
        ++c->changes;
        off += used;
        continue;
      }
    }
    out->push_back(p[off++]);
  }
  return true;
}

bool rw_chunk_rewrite(RwContext* c, const uint8_t* p, size_t avail, uint32_t parent, int depth, bool top_level,
                      std::vector<uint8_t>* out, size_t* used) {
  if (depth > RW_NESTING_MAX) return rw_fail(c, "chunks nested too deeply");
  if (avail < RW_HEADER) return rw_fail(c, "truncated chunk");
  RwChunk ch = rw_chunk_read(p);
  if (ch.size > avail - RW_HEADER)
    return rw_fail(c, top_level ? "chunk larger than the file" : "child chunk larger than its parent");
  const uint8_t* payload = p + RW_HEADER;
  *used = RW_HEADER + ch.size;

  if (parent == RW_EXTENSION) {
    if (rw_is_dropped_plugin(ch.type)) {
      ++c->changes;
      return true;
    }
    if (ch.type == RW_MATERIAL_EFFECTS) {
      if (c->custom_model && !c->texture_dictionary) {
        ++c->changes;
        return true;
      }
      if (!c->texture_dictionary && c->source_version >= 0x33000 && ch.size >= 16) {
        size_t at = rw_header_begin(out, ch.type, c->output_stamp);
        if (!rw_material_effects_scan(c, payload, ch.size, depth, out)) return false;
        return rw_header_end(c, out, at);
      }
    }
  }
  if (ch.type == RW_MATERIAL && c->custom_model && !c->texture_dictionary) {
    bool handled = false;
    if (!rw_material_vehicle_rewrite(c, payload, ch.size, depth, out, &handled)) return false;
    if (handled) return true;
  }
  size_t at = rw_header_begin(out, ch.type, c->output_stamp);
  if (rw_is_container(ch.type)) {
    if (!rw_children_rewrite(c, payload, ch.size, ch.type, depth, out)) return false;
  } else if (ch.type == RW_STRUCT) {
    if (!rw_struct_rewrite(c, payload, ch.size, parent, out)) return false;
  } else {
    rw_append(out, payload, ch.size);
  }
  return rw_header_end(c, out, at);
}

ContentRwResult rw_stream_convert(const uint8_t* data, size_t size, bool texture_dictionary, bool custom_model,
                                  std::vector<uint8_t>* out, char* reason, size_t reason_size) {
  if (size < RW_HEADER) return CONTENT_RW_NO_CHANGE;
  RwChunk first = rw_chunk_read(data);
  if (first.type != (texture_dictionary ? RW_TEXTURE_DICTIONARY : RW_CLUMP)) return CONTENT_RW_NO_CHANGE;
  RwContext c{};
  c.texture_dictionary = texture_dictionary;
  c.custom_model = custom_model;
  c.source_stamp = first.stamp;
  c.source_version = content_rw_version_of(first.stamp);
  c.output_stamp = texture_dictionary ? RW_TXD_OUTPUT_STAMP : RW_MODEL_OUTPUT_STAMP;
  if (!texture_dictionary && c.source_version <= 0x32FFF) return CONTENT_RW_NO_CHANGE;

  std::vector<uint8_t> result;
  result.reserve(size + size / 8 + 64);
  size_t off = 0;
  bool wrote = false;
  while (size - off >= RW_HEADER) {
    RwChunk ch = rw_chunk_read(data + off);
    if (ch.type == 0 || ch.size > size - off - RW_HEADER) break;
    size_t used = 0;
    if (!rw_chunk_rewrite(&c, data + off, size - off, 0, 0, true, &result, &used)) {
      rw_reason_set(reason, reason_size, c.error);
      return CONTENT_RW_FAILED;
    }
    wrote = true;
    off += used;
  }
  if (!wrote) {
    rw_reason_set(reason, reason_size, "no chunk could be read");
    return CONTENT_RW_FAILED;
  }
  if (texture_dictionary && c.source_version <= 0x32FFF && c.changes == 0) return CONTENT_RW_NO_CHANGE;
  *out = std::move(result);
  return CONTENT_RW_CONVERTED;
}

// ---- Bike wheels ----------------------------------------------------------------

const size_t RW_FRAME_SIZE = 56;  // rotation 3x3, position, parent index, flags

struct RwFrameNames {
  std::string name[RW_BIKE_FRAMES_MAX];
};

// The name of the frame an Extension describes, from its frame name chunk.
std::string rw_extension_frame_name(const uint8_t* p, size_t size) {
  for (size_t off = 0; size - off >= RW_HEADER;) {
    RwChunk ch = rw_chunk_read(p + off);
    if (ch.size > size - off - RW_HEADER) break;
    if (ch.type == RW_FRAME_NAME) {
      const char* s = reinterpret_cast<const char*>(p + off + RW_HEADER);
      return std::string(s, strnlen(s, ch.size));
    }
    off += RW_HEADER + ch.size;
  }
  return "";
}

bool rw_ends_with(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int rw_frame_list_fix(uint8_t* p, size_t size, RwFrameNames* names) {
  if (size < RW_HEADER) return 0;
  RwChunk st = rw_chunk_read(p);
  if (st.type != RW_STRUCT || st.size > size - RW_HEADER || st.size < 4) return 0;
  uint8_t* frames = p + RW_HEADER + 4;
  uint32_t count = rw_u32(p + RW_HEADER);
  if (count < 1 || count > RW_BIKE_FRAMES_MAX || !rw_fits(4, count, RW_FRAME_SIZE, st.size)) return 0;
  uint32_t named = 0;
  for (size_t off = RW_HEADER + st.size; size - off >= RW_HEADER && named < count;) {
    RwChunk ch = rw_chunk_read(p + off);
    if (ch.size > size - off - RW_HEADER) break;
    if (ch.type == RW_EXTENSION) names->name[named++] = rw_extension_frame_name(p + off + RW_HEADER, ch.size);
    off += RW_HEADER + ch.size;
  }
  for (uint32_t i = named; i < count; ++i) names->name[i].clear();

  int moved = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& name = names->name[i];
    if (name != "wheel_front" && name != "wheel_rear") continue;
    uint8_t* wheel = frames + i * RW_FRAME_SIZE;
    int32_t parent;
    memcpy(&parent, wheel + 48, 4);
    if (parent < 0 || static_cast<uint32_t>(parent) >= count) continue;
    if (!rw_ends_with(names->name[parent], "_dummy")) continue;
    const uint8_t* dummy = frames + static_cast<uint32_t>(parent) * RW_FRAME_SIZE;
    float x = rw_f32(wheel + 36), y = rw_f32(wheel + 40), z = rw_f32(wheel + 44);
    // The rotation rows are the right, up and at vectors: a point in the
    // dummy's space is x*right + y*up + z*at + position.
    for (int axis = 0; axis < 3; ++axis) {
      float v = x * rw_f32(dummy + axis * 4) + y * rw_f32(dummy + 12 + axis * 4) + z * rw_f32(dummy + 24 + axis * 4) +
                rw_f32(dummy + 36 + axis * 4);
      rw_put_f32(wheel + 36 + axis * 4, v);
    }
    memcpy(wheel + 48, dummy + 48, 4);
    ++moved;
  }
  return moved;
}

bool content_converters_convert(const uint8_t* data, size_t size, const char* extension, std::vector<uint8_t>* out,
                                char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  return content_rw_convert(extension, data, size, false, out, reason, reason_size) == CONTENT_RW_CONVERTED;
}

}  // namespace

uint32_t content_rw_version_of(uint32_t stamp) {
  if (stamp <= 0xFFFF) return 0x31000;
  return (((stamp >> 22) << 8) + 0x30000) | ((stamp >> 16) & 0x3F);
}

ContentRwResult content_rw_convert(const char* extension, const uint8_t* data, size_t size, bool custom_model,
                                   std::vector<uint8_t>* out, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  if (!extension || !data || size < RW_HEADER) return CONTENT_RW_NO_CHANGE;
  char ext[8] = "";
  size_t n = strlen(extension);
  if (n >= sizeof ext) return CONTENT_RW_NO_CHANGE;
  for (size_t i = 0; i <= n; ++i) ext[i] = static_cast<char>(tolower(static_cast<unsigned char>(extension[i])));
  if (strcmp(ext, "dff") == 0) return rw_stream_convert(data, size, false, custom_model, out, reason, reason_size);
  if (strcmp(ext, "txd") == 0) return rw_stream_convert(data, size, true, custom_model, out, reason, reason_size);
  if (strcmp(ext, "col") == 0) return content_col_convert(data, size, out, reason, reason_size);
  return CONTENT_RW_NO_CHANGE;
}

int content_rw_bike_wheels_fix(uint8_t* data, size_t size) {
  if (!data) return 0;
  RwFrameNames* names = new RwFrameNames;
  int moved = 0;
  for (size_t off = 0; size - off >= RW_HEADER;) {
    RwChunk clump = rw_chunk_read(data + off);
    if (clump.size > size - off - RW_HEADER) break;
    if (clump.type == RW_CLUMP) {
      uint8_t* p = data + off + RW_HEADER;
      for (size_t c = 0; clump.size - c >= RW_HEADER;) {
        RwChunk ch = rw_chunk_read(p + c);
        if (ch.size > clump.size - c - RW_HEADER) break;
        if (ch.type == RW_FRAME_LIST) {
          moved += rw_frame_list_fix(p + c + RW_HEADER, ch.size, names);
          break;
        }
        c += RW_HEADER + ch.size;
      }
    }
    off += RW_HEADER + clump.size;
  }
  delete names;
  return moved;
}

void content_rw_converters_install() {
  static const ContentConverters CONVERTERS = {content_converters_convert, content_ifp_validate};
  content_converters_set(&CONVERTERS);
}
