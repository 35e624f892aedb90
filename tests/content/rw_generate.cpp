/*
 * Builds game files as byte vectors from the inside out: small writers append little-endian values
 * to a buffer, the finished buffer becomes the payload of a chunk, and that chunk is joined into
 * the payload of the next one. Sizes therefore come from finished payloads and need no patching,
 * except in collision records, whose offsets are filled in as each part is reached. Models and
 * texture dictionaries share the chunk header of rwg_chunk, while collision records and animation
 * packages have tag and size headers of their own. No state is kept between calls.
 */
#include "rw_generate.h"

#include <cstring>

void rwg_u8(RwgBytes* b, uint8_t v) { b->push_back(v); }
void rwg_u16(RwgBytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void rwg_u32(RwgBytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The float's bits go through rwg_u32, so 1.0f (0x3F800000) is stored as 00 00 80 3F.
void rwg_f32(RwgBytes* b, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  rwg_u32(b, u);
}
void rwg_text(RwgBytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
void rwg_zeros(RwgBytes* b, size_t n) { b->insert(b->end(), n, 0); }

RwgBytes rwg_join(std::initializer_list<RwgBytes> parts) {
  RwgBytes out;
  for (const RwgBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size field leaves out the 12 header bytes: a 4-byte payload gives a 16-byte chunk with size
// 4. Headers of nested chunks do count, as they are part of the payload.
RwgBytes rwg_chunk(uint32_t type, uint32_t stamp, const RwgBytes& payload) {
  RwgBytes out;
  rwg_u32(&out, type);
  rwg_u32(&out, static_cast<uint32_t>(payload.size()));
  rwg_u32(&out, stamp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The caller must keep at + 4 within the buffer; there is no check here.
uint32_t rwg_get_u32(const RwgBytes& b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}
float rwg_get_f32(const RwgBytes& b, size_t at) {
  float v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}

namespace {

RwgBytes string_chunk(uint32_t stamp, const std::string& s) {
  RwgBytes p;
  rwg_text(&p, s);
  // Adds one to four zeros, so there is a terminator even when the length is a multiple of four:
  // "body" becomes 8 bytes, an empty string 4.
  rwg_zeros(&p, 4 - s.size() % 4);  // terminated, padded to four
  return rwg_chunk(2, stamp, p);
}

RwgBytes texture_chunk(uint32_t stamp, const std::string& name) {
  RwgBytes st;
  rwg_u32(&st, 0x1106);  // filter and addressing
  return rwg_chunk(6, stamp,
                   rwg_join({rwg_chunk(1, stamp, st), string_chunk(stamp, name), string_chunk(stamp, ""),
                             rwg_chunk(3, stamp, {})}));
}

RwgBytes frame_list(const RwgModel& m) {
  std::vector<RwgFrame> frames = m.frames;
  // A model without frames still needs the one its atomic refers to by index 0: an unrotated root,
  // whose parent -1 is stored as 0xFFFFFFFF.
  if (frames.empty()) frames.push_back({"body", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, -1});
  RwgBytes st;
  rwg_u32(&st, static_cast<uint32_t>(frames.size()));
  for (const RwgFrame& f : frames) {
    for (float r : f.rotation) rwg_f32(&st, r);
    for (float p : f.position) rwg_f32(&st, p);
    rwg_u32(&st, static_cast<uint32_t>(f.parent));
    rwg_u32(&st, 0);
  }
  RwgBytes payload = rwg_chunk(1, m.stamp, st);
  // Names follow the struct in the same order as its entries, since nothing but the position ties
  // a name to its frame.
  for (const RwgFrame& f : frames) {
    RwgBytes name;
    rwg_text(&name, f.name);
    RwgBytes ext = rwg_chunk(3, m.stamp, rwg_chunk(0x0253F2FE, m.stamp, name));
    payload.insert(payload.end(), ext.begin(), ext.end());
  }
  return rwg_chunk(14, m.stamp, payload);
}

}  // namespace

RwgBytes rwg_material(const RwgModel& m) {
  RwgBytes st;
  rwg_u32(&st, 0);
  for (uint8_t c : m.rgba) rwg_u8(&st, c);
  rwg_u32(&st, 0);
  // An explicit flag wins over the texture name, but the texture chunk below depends on the name
  // alone, so textured_flag 0 with a name gives a material whose flag and chunks disagree.
  rwg_u32(&st, m.textured_flag >= 0 ? static_cast<uint32_t>(m.textured_flag) : m.texture.empty() ? 0 : 1);
  for (int i = 0; i < 3; ++i) rwg_f32(&st, 1.0f);
  RwgBytes payload = rwg_chunk(1, m.stamp, st);
  if (!m.texture.empty()) payload = rwg_join({payload, texture_chunk(m.stamp, m.texture)});
  RwgBytes ext;
  if (m.material_effects) {
    // A bump-map effect: its texture is a chunk of the source version.
    RwgBytes fx;
    rwg_u32(&fx, 1);
    rwg_u32(&fx, 1);
    rwg_f32(&fx, 0.5f);
    rwg_u32(&fx, 1);
    fx = rwg_join({fx, texture_chunk(m.old_layout ? RWG_STAMP_III : m.stamp, "bump"), RwgBytes{0, 0, 0, 0}});
    ext = rwg_chunk(0x120, m.stamp, fx);
  }
  return rwg_chunk(7, m.stamp, rwg_join({payload, rwg_chunk(3, m.stamp, ext)}));
}

RwgBytes rwg_model(const RwgModel& m) {
  uint32_t s = m.stamp;
  RwgBytes clump_struct;
  rwg_u32(&clump_struct, 1);
  if (!m.old_layout) {
    rwg_u32(&clump_struct, 0);  // lights
    rwg_u32(&clump_struct, 0);  // cameras
  }
  RwgBytes geo;
  rwg_u32(&geo, m.geometry_flags);
  rwg_u32(&geo, 1);  // triangles
  rwg_u32(&geo, 3);  // vertices
  rwg_u32(&geo, 1);  // morph targets
  if (m.old_layout)
    for (int i = 0; i < 3; ++i) rwg_f32(&geo, 1.0f);
  // The triangle as the format orders it: second vertex 1, first vertex 0, material 0, third
  // vertex 2.
  for (uint16_t v : {uint16_t{1}, uint16_t{0}, uint16_t{0}, uint16_t{2}}) rwg_u16(&geo, v);
  for (float v : {0.0f, 0.0f, 0.0f, 2.0f}) rwg_f32(&geo, v);  // bounding sphere
  rwg_u32(&geo, 1);
  rwg_u32(&geo, 0);
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) rwg_f32(&geo, v);
  RwgBytes mat_list_struct;
  rwg_u32(&mat_list_struct, 1);
  // Minus one marks a material stored here rather than one shared with an earlier index, so its
  // chunk has to follow.
  rwg_u32(&mat_list_struct, 0xFFFFFFFF);
  RwgBytes geo_ext;
  if (m.plugin_chunk && !m.old_layout) geo_ext = rwg_chunk(0x0253F2F8, s, RwgBytes(8, 0xAB));
  RwgBytes geometry =
      rwg_chunk(15, s,
                rwg_join({rwg_chunk(1, s, geo), rwg_chunk(8, s, rwg_join({rwg_chunk(1, s, mat_list_struct), rwg_material(m)})),
                          rwg_chunk(3, s, geo_ext)}));
  RwgBytes geo_list_struct;
  rwg_u32(&geo_list_struct, m.geometry_count);
  RwgBytes geometries;
  // The same bytes are repeated, so the count and the list agree; with 0 the list is empty though
  // the atomic still names geometry 0.
  for (uint32_t i = 0; i < m.geometry_count; ++i) geometries.insert(geometries.end(), geometry.begin(), geometry.end());
  RwgBytes atomic_struct;
  for (uint32_t v : {0u, 0u, 5u, 0u}) rwg_u32(&atomic_struct, v);
  return rwg_chunk(16, s,
                   rwg_join({rwg_chunk(1, s, clump_struct), frame_list(m),
                             rwg_chunk(26, s, rwg_join({rwg_chunk(1, s, geo_list_struct), geometries})),
                             rwg_chunk(20, s, rwg_join({rwg_chunk(1, s, atomic_struct), rwg_chunk(3, s, {})})),
                             rwg_chunk(3, s, {})}));
}

RwgBytes rwg_texture_native_struct(const RwgTexture& t) {
  RwgBytes st;
  rwg_u32(&st, t.platform);
  rwg_u32(&st, t.filter);
  RwgBytes name(32, 0), mask(32, 0);
  memcpy(name.data(), "paint", 5);
  st.insert(st.end(), name.begin(), name.end());
  st.insert(st.end(), mask.begin(), mask.end());
  rwg_u32(&st, 0x0300);  // raster format
  RwgBytes fourcc(4, 0);
  memcpy(fourcc.data(), t.fourcc.data(), t.fourcc.size() < 4 ? t.fourcc.size() : 4);
  st.insert(st.end(), fourcc.begin(), fourcc.end());
  rwg_u16(&st, 4);   // width
  rwg_u16(&st, 4);   // height
  rwg_u8(&st, 16);   // depth
  rwg_u8(&st, 1);    // levels
  rwg_u8(&st, 4);    // raster type
  rwg_u8(&st, t.flags);
  rwg_u32(&st, t.data_size);
  // The default 16 bytes are one DXT5 block, which is what a 4 by 4 texture needs; the size field
  // and the bytes written agree for other values too.
  for (uint32_t i = 0; i < t.data_size; ++i) rwg_u8(&st, static_cast<uint8_t>(0x10 + i));
  return st;
}

RwgBytes rwg_txd(uint32_t stamp, uint16_t device_id, const std::vector<RwgTexture>& textures) {
  RwgBytes st;
  rwg_u16(&st, static_cast<uint16_t>(textures.size()));
  rwg_u16(&st, device_id);
  RwgBytes payload = rwg_chunk(1, stamp, st);
  for (const RwgTexture& t : textures) {
    RwgBytes native =
        rwg_chunk(21, stamp, rwg_join({rwg_chunk(1, stamp, rwg_texture_native_struct(t)), rwg_chunk(3, stamp, {})}));
    payload.insert(payload.end(), native.begin(), native.end());
  }
  return rwg_chunk(22, stamp, rwg_join({payload, rwg_chunk(3, stamp, {})}));
}

RwgBytes rwg_col_record(const RwgCol& c) {
  RwgBytes d;
  RwgBytes name(22, 0);
  // At most 21 of the 22 bytes are used, so the name stays terminated.
  memcpy(name.data(), c.name.data(), c.name.size() < 21 ? c.name.size() : 21);
  d.insert(d.end(), name.begin(), name.end());
  rwg_u16(&d, c.model_id);
  for (float v : c.min) rwg_f32(&d, v);
  for (float v : c.max) rwg_f32(&d, v);
  for (float v : c.centre) rwg_f32(&d, v);
  rwg_f32(&d, c.radius);
  rwg_u16(&d, static_cast<uint16_t>(c.spheres.size()));
  rwg_u16(&d, static_cast<uint16_t>(c.boxes.size()));
  rwg_u16(&d, static_cast<uint16_t>(c.faces.size()));
  rwg_u8(&d, 0);  // lines
  rwg_u8(&d, 0);
  rwg_u32(&d, 0);  // flags
  // These fields start at 76; the ones set_offset is not called for stay zero.
  rwg_zeros(&d, 24);  // offsets, filled below
  rwg_zeros(&d, 12);  // shadow mesh counts and offsets
  auto set_offset = [&d](size_t field) {
    // Stored offsets count from the size field, 4 bytes before d begins. The fixed part is 112
    // bytes, so the first sphere is stored as 116. Call this right before writing a part; an empty
    // part gets the offset of what comes next.
    uint32_t stored = static_cast<uint32_t>(d.size() + 4);
    memcpy(d.data() + field, &stored, 4);
  };
  set_offset(RWG_COL_SPHERE_OFFSET);
  for (const RwgColSphere& s : c.spheres) {
    for (float v : s.centre) rwg_f32(&d, v);
    rwg_f32(&d, s.radius);
    for (uint8_t b : s.surface) rwg_u8(&d, b);
  }
  set_offset(RWG_COL_BOX_OFFSET);
  for (const RwgColBox& b : c.boxes) {
    for (float v : b.min) rwg_f32(&d, v);
    for (float v : b.max) rwg_f32(&d, v);
    for (uint8_t s : b.surface) rwg_u8(&d, s);
  }
  set_offset(RWG_COL_VERTEX_OFFSET);
  // Three vertices take 18 bytes and end at 130 when there are no spheres or boxes, so two zeros
  // follow and the faces start at 132, stored as 136.
  for (int16_t v : c.vertices) rwg_u16(&d, static_cast<uint16_t>(v));
  while (d.size() % 4) rwg_u8(&d, 0);
  set_offset(RWG_COL_FACE_OFFSET);
  for (const RwgColFace& f : c.faces) {
    rwg_u16(&d, f.a);
    rwg_u16(&d, f.b);
    rwg_u16(&d, f.c);
    rwg_u8(&d, f.material);
    rwg_u8(&d, f.light);
  }
  RwgBytes out;
  rwg_text(&out, c.tag);
  rwg_u32(&out, static_cast<uint32_t>(d.size()));
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

namespace {

// Padding comes after the size is written and is not counted in it: NAME with "walk" has size 5,
// takes 13 bytes and is padded to 16. An enclosing section does count the padding.
RwgBytes ifp_chunk(const char* tag, const RwgBytes& data, bool pad) {
  RwgBytes out;
  rwg_text(&out, tag);
  rwg_u32(&out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (pad)
    while (out.size() % 4) out.push_back(0);
  return out;
}

RwgBytes ifp_name(const std::string& s) {
  RwgBytes b;
  rwg_text(&b, s);
  b.push_back(0);
  return b;
}

// A header that encloses what follows (its size covers it).
RwgBytes ifp_section(const char* tag, const RwgBytes& body) {
  RwgBytes out;
  rwg_text(&out, tag);
  rwg_u32(&out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

RwgBytes rwg_ifp(const std::vector<RwgIfpAnimation>& animations, bool pad, const char* tag) {
  RwgBytes info;
  rwg_u32(&info, static_cast<uint32_t>(animations.size()));
  rwg_text(&info, "ped");
  info.push_back(0);
  RwgBytes body = ifp_chunk("INFO", info, pad);
  for (const RwgIfpAnimation& a : animations) {
    RwgBytes anim_info;
    rwg_u32(&anim_info, static_cast<uint32_t>(a.sequences.size()));
    rwg_u32(&anim_info, 0);
    RwgBytes dgan = ifp_chunk("INFO", anim_info, pad);
    for (const RwgIfpSequence& s : a.sequences) {
      RwgBytes anim(28, 0);
      memcpy(anim.data(), s.bone.data(), s.bone.size() < 27 ? s.bone.size() : 27);
      // The frame count is written even when no frames follow, as with an empty frame_tag.
      rwg_u32(&anim, static_cast<uint32_t>(s.frames));
      rwg_u32(&anim, 0);
      rwg_u32(&anim, 0);
      rwg_u32(&anim, 0xFFFFFFFF);
      RwgBytes cpan = ifp_chunk("ANIM", anim, pad);
      // Testing frames > 0 keeps a negative count from turning into a huge size below. The
      // defaults give 2 * 44 = 88 bytes.
      if (!s.frame_tag.empty() && s.frames > 0) {
        RwgBytes frames(static_cast<size_t>(s.frames) * s.frame_size, 0x3F);
        cpan = rwg_join({cpan, ifp_section(s.frame_tag.c_str(), frames)});
      }
      dgan = rwg_join({dgan, ifp_section("CPAN", cpan)});
    }
    body = rwg_join({body, ifp_chunk("NAME", ifp_name(a.name), pad), ifp_section("DGAN", dgan)});
  }
  return ifp_section(tag, body);
}
