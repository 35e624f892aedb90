// The model, texture dictionary and collision converters over generated
// files, against bytes worked out by hand from the layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/content_rw.h"
#include "rw_generate.h"

namespace {

struct Converted {
  ContentRwResult result;
  RwgBytes bytes;
  std::string reason;
};

// The reason starts as "x", so an empty reason in a result was written by the converter. The input
// is compared with a copy taken before the call, since a caller keeps using its own bytes when
// nothing was changed or the conversion failed.
Converted convert(const char* ext, const RwgBytes& in, bool custom = false) {
  Converted c;
  char reason[128] = "x";
  RwgBytes copy = in;
  c.result = content_rw_convert(ext, in.data(), in.size(), custom, &c.bytes, reason, sizeof reason);
  c.reason = reason;
  EXPECT_EQ(copy, in) << "the input must stay untouched";
  return c;
}

// Short stamps carry the version directly: 0x310 becomes 0x31000. Long ones are packed. 0x0C02FFFF
// shifted right by 14 and masked with 0x3FF00 gives 0x3000, adding 0x30000 gives 0x33000, and the
// low six bits of the upper half add the final 2.
TEST(RwConvert, VersionOfStamp) {
  const struct {
    uint32_t stamp, version;
  } cases[] = {{0x310, 0x31000},         {0xFFFF, 0x31000},     {0x0401FFFF, 0x31001},
               {0x0C02FFFF, 0x33002},    {RWG_STAMP_VC, 0x34003}, {RWG_STAMP_SA, 0x36003}};
  for (const auto& c : cases) EXPECT_EQ(content_rw_version_of(c.stamp), c.version) << std::hex << c.stamp;
}

TEST(RwConvert, OldModelsAndOtherFilesAreLeftAlone) {
  RwgModel iii;
  iii.stamp = RWG_STAMP_III;
  RwgModel iii_long;
  iii_long.stamp = RWG_STAMP_TXD_III;  // 3.1 in the long stamp form
  RwgModel vc;
  RwgBytes clump = rwg_model(vc);
  // A file whose first chunk does not fit its extension is passed over and not treated as an
  // error. The same goes for the 11 bytes, one fewer than a chunk header needs.
  const struct {
    const char* ext;
    RwgBytes bytes;
  } cases[] = {
      {"dff", rwg_model(iii)},
      {"DFF", rwg_model(iii_long)},
      {"dff", rwg_txd(RWG_STAMP_VC, 2, {RwgTexture{}})},  // not a clump
      {"txd", clump},                                      // not a texture dictionary
      {"png", clump},
      {"dff", RwgBytes(clump.begin(), clump.begin() + 11)},
      {"", clump},
  };
  for (const auto& c : cases) {
    Converted r = convert(c.ext, c.bytes);
    // No change comes with an empty output and an empty reason, so a caller must go on with its
    // input here and may not take the output as the result.
    EXPECT_EQ(r.result, CONTENT_RW_NO_CHANGE) << c.ext;
    EXPECT_EQ(r.reason, "");
    EXPECT_TRUE(r.bytes.empty());
  }
}

TEST(RwConvert, ViceCityModelBecomesTheOldLayout) {
  RwgModel vc;
  // The effects are expected to survive, since the expected model copies this flag. They are
  // dropped only in custom-model mode, which the vehicle material test covers.
  vc.material_effects = true;
  RwgModel expected = vc;
  expected.stamp = RWG_STAMP_III;
  expected.old_layout = true;
  RwgBytes in = rwg_model(vc);
  // The mixed case of the extension is deliberate: it must select the model converter just as
  // "dff" does.
  Converted r = convert("Dff", in);
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED) << r.reason;
  EXPECT_EQ(r.bytes, rwg_model(expected));
  // Clump struct 12 -> 4, geometry struct +12, the 8-byte plug-in chunk and
  // its header gone: 12 + 20 = 28 bytes less, 12 more.
  EXPECT_EQ(r.bytes.size(), in.size() - 8 + 12 - 20);
  // A chunk header holds type, size and stamp at 0, 4 and 8. The clump struct follows at 12, so
  // its type is at 12 and its size at 16. Sizes of enclosing chunks have to shrink or grow with
  // their children, which the full comparison above covers.
  EXPECT_EQ(rwg_get_u32(r.bytes, 8), RWG_STAMP_III);
  EXPECT_EQ(rwg_get_u32(r.bytes, 12), 1u);   // clump struct header
  EXPECT_EQ(rwg_get_u32(r.bytes, 16), 4u);   // its new size
}

TEST(RwConvert, NativeGeometryAndThreeThreeKeepTheirStruct) {
  RwgModel native;
  // With the 0x01000000 bit set, the geometry struct does not get the extra 12 bytes. The result
  // is 28 bytes shorter, against 16 for the ordinary model.
  native.geometry_flags = 0x01000002;
  RwgBytes in = rwg_model(native);
  Converted r = convert("dff", in);
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED);
  EXPECT_EQ(r.bytes.size(), in.size() - 8 - 20);  // only the clump struct and the plug-in chunk

  RwgModel v33;
  v33.stamp = 0x0C02FFFF;  // 3.3: already carries the surface properties
  in = rwg_model(v33);
  r = convert("dff", in);
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED);
  EXPECT_EQ(r.bytes.size(), in.size() - 8 - 20);
}

// Custom vehicles name the newer games' shared vehicle textures; the
// material's colour stands in for them.
TEST(RwConvert, CustomModelVehicleMaterials) {
  // Alpha is kept, except that the see-through materials are capped at 160: 200 becomes 160 while
  // 100 stays. Pure white under "vehiclegeneric256" turns light grey, but 255, 254, 255 under
  // "vehicleenv" is kept as a chosen colour. "vehiclegrunge" is white too, yet its alpha of 200
  // gives it the dark glass colour. "body" is no shared texture, so neither its name nor its
  // colour changes.
  const struct {
    const char* texture;
    uint8_t in[4];
    uint8_t out[4];
    bool dropped;
  } cases[] = {
      {"VehicleTyres128", {1, 2, 3, 4}, {28, 28, 28, 4}, true},
      {"vehiclesteering", {9, 9, 9, 255}, {55, 55, 55, 255}, true},
      {"vehicleshatter", {0, 0, 0, 200}, {22, 28, 34, 160}, true},
      {"vehiclespecdot64", {0, 0, 0, 100}, {22, 28, 34, 100}, true},
      {"carpback", {1, 1, 1, 1}, {225, 225, 225, 1}, true},
      {"vehiclegeneric256", {255, 255, 255, 255}, {196, 198, 202, 255}, true},
      {"vehiclegrunge", {255, 255, 255, 200}, {22, 28, 34, 160}, true},
      {"vehicleenv", {255, 254, 255, 255}, {255, 254, 255, 255}, true},
      {"vehiclelights128", {7, 8, 9, 10}, {7, 8, 9, 10}, true},
      {"body", {7, 8, 9, 10}, {7, 8, 9, 10}, false},
  };
  for (const auto& c : cases) {
    RwgModel in;
    in.texture = c.texture;
    memcpy(in.rgba, c.in, 4);
    in.material_effects = true;
    // The expected model starts as a copy of the input, so anything not changed in the next lines
    // must come through the conversion as it was.
    RwgModel expected = in;
    expected.stamp = RWG_STAMP_III;
    expected.old_layout = true;
    expected.material_effects = false;  // dropped in custom-model mode
    memcpy(expected.rgba, c.out, 4);
    if (c.dropped) expected.texture.clear();
    Converted r = convert("dff", rwg_model(in), true);
    ASSERT_EQ(r.result, CONTENT_RW_CONVERTED) << c.texture;
    // A dropped Texture child leaves the material untextured: the Struct's
    // textured word follows the child (0 once it is gone).
    EXPECT_EQ(r.bytes, rwg_model(expected)) << c.texture;
    std::string s(r.bytes.begin(), r.bytes.end());
    // The whole output is searched for the name, which would also find it outside the place where
    // the material normally keeps it.
    EXPECT_EQ(s.find(c.texture) == std::string::npos, c.dropped) << c.texture;
  }
}

TEST(RwConvert, MalformedModelsAreRefused) {
  RwgModel vc;
  RwgBytes good = rwg_model(vc);
  RwgBytes big_child = good;
  // The clump struct (at 12) claims more than the clump holds.
  uint32_t huge = rwg_get_u32(good, 4);
  memcpy(big_child.data() + 16, &huge, 4);
  RwgBytes short_child = good;
  // The clump claims 5 bytes more than its children, which the file holds.
  uint32_t longer = rwg_get_u32(good, 4) + 5;
  memcpy(short_child.data() + 4, &longer, 4);
  // The five bytes are really appended, so the clump fits the file. They are too few for another
  // 12-byte chunk header, and that is what the reader has to notice.
  short_child.insert(short_child.end(), 5, 0);
  RwgBytes too_big = good;
  uint32_t over = 0xFFFFFFF0;
  // Here the outermost chunk itself does not fit the file, so reading stops before any child is
  // looked at and the reason differs from the child cases.
  memcpy(too_big.data() + 4, &over, 4);
  // Extensions nested 40 deep.
  RwgBytes deep;
  // Each round wraps the result of the round before, so the chunks are built from the inside out.
  // All sizes are correct and only the depth is at fault, which guards the recursive reader
  // against running out of stack.
  for (int i = 0; i < 40; ++i) deep = rwg_chunk(3, RWG_STAMP_VC, deep);
  deep = rwg_chunk(16, RWG_STAMP_VC, deep);
  const struct {
    RwgBytes bytes;
    const char* reason;
  } cases[] = {
      {big_child, "child chunk larger than its parent"},
      {short_child, "truncated chunk"},
      {too_big, "no chunk could be read"},
      {deep, "chunks nested too deeply"},
  };
  for (const auto& c : cases) {
    Converted r = convert("dff", c.bytes);
    EXPECT_EQ(r.result, CONTENT_RW_FAILED) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

// Works only for the first texture of a dictionary. Its struct header starts at 40, so the size is
// read at 44 and the data begins at 52.
RwgBytes native_of(const RwgBytes& txd) {
  // Dictionary(12) Struct(12+4) Native(12) Struct header(12): data at 52.
  uint32_t size = rwg_get_u32(txd, 44);
  return RwgBytes(txd.begin() + 52, txd.begin() + 52 + size);
}

TEST(RwConvert, D3d9TexturesBecomeD3d8) {
  RwgTexture dxt5;
  // The dictionary holds one texture and has a device id of 2, which the result must not keep.
  RwgBytes in = rwg_txd(RWG_STAMP_SA, 2, {dxt5});
  Converted r = convert("TXD", in);
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED) << r.reason;
  ASSERT_EQ(r.bytes.size(), in.size());
  // The expected struct is the input with a few bytes replaced. The total size is unchanged, so
  // the texture is rewritten in place and its pixel data does not move.
  RwgBytes want = native_of(in);
  want[0] = 8;                   // D3D8
  // The filter is stored low byte first, so 0x1102 is 0x02 and then 0x11. A filter that is already
  // set is left as it is, as the 0x1106 of the second texture shows.
  want[4] = 0x02;                // filter 0 -> 0x1102
  want[5] = 0x11;
  // The four bytes from 76 held the format code and now hold the alpha flag. The compression moves
  // to a single byte at 87, where 5 stands for DXT5 and 0 for uncompressed.
  want[76] = 1;                  // alpha
  want[77] = want[78] = want[79] = 0;
  want[87] = 5;                  // DXT5
  EXPECT_EQ(native_of(r.bytes), want);
  EXPECT_EQ(rwg_get_u32(r.bytes, 8), RW_TXD_OUTPUT_STAMP);
  // The word combines the count in its low half with the device id in its high half. Had the id
  // been kept, it would read 0x00020001.
  EXPECT_EQ(rwg_get_u32(r.bytes, 24), 1u);  // count kept, device id 0

  RwgTexture plain;
  // This is the opposite case of the first texture: no alpha flag, a filter already set and a
  // format code that is a number, not a DXT name. The alpha word and the compression byte must
  // both come out as 0.
  plain.flags = 0;
  plain.filter = 0x1106;
  plain.fourcc = "\x15\0\0\0";
  r = convert("txd", rwg_txd(RWG_STAMP_SA, 0, {plain}));
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED);
  RwgBytes n = native_of(r.bytes);
  EXPECT_EQ(rwg_get_u32(n, 0), 8u);
  EXPECT_EQ(rwg_get_u32(n, 4), 0x1106u);
  EXPECT_EQ(rwg_get_u32(n, 76), 0u);
  EXPECT_EQ(n[87], 0);
}

// A D3D8 texture needs no change of its own, so the first three cases separate the other triggers:
// a device id of 3 or a newer stamp is enough for a rewrite. "DXT9" has the right prefix with an
// unknown digit and "ABC5" a known digit with the wrong prefix, so both parts of the code must be
// checked.
TEST(RwConvert, TextureDictionaryCases) {
  RwgTexture d3d8;
  d3d8.platform = 8;
  RwgTexture cube;
  cube.flags |= 0x02;
  RwgTexture dxt9;
  dxt9.fourcc = "DXT9";
  RwgTexture odd;
  odd.fourcc = "ABC5";
  RwgTexture ps2;
  ps2.platform = 0x00325350;
  const struct {
    RwgBytes bytes;
    ContentRwResult result;
    const char* reason;
  } cases[] = {
      {rwg_txd(RWG_STAMP_TXD_III, 0, {d3d8}), CONTENT_RW_NO_CHANGE, ""},
      {rwg_txd(RWG_STAMP_TXD_III, 3, {d3d8}), CONTENT_RW_CONVERTED, ""},
      {rwg_txd(RWG_STAMP_VC, 0, {d3d8}), CONTENT_RW_CONVERTED, ""},
      {rwg_txd(RWG_STAMP_SA, 0, {cube}), CONTENT_RW_FAILED, "cube map textures are not supported"},
      {rwg_txd(RWG_STAMP_SA, 0, {dxt9}), CONTENT_RW_FAILED, "unknown compressed texture format"},
      {rwg_txd(RWG_STAMP_SA, 0, {odd}), CONTENT_RW_FAILED, "unknown compressed texture format"},
      {rwg_txd(RWG_STAMP_SA, 0, {ps2}), CONTENT_RW_FAILED,
       "unsupported texture platform (only D3D8 and D3D9 textures can be converted)"},
  };
  for (const auto& c : cases) {
    Converted r = convert("txd", c.bytes);
    EXPECT_EQ(r.result, c.result) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
  // A D3D9 struct cut below 88 bytes, and one below 4.
  for (size_t cut : {size_t{87}, size_t{3}}) {
    // At 87 bytes the last field, the compression byte at offset 87, is missing. At 3 bytes not
    // even the platform word can be read, so the size has to be checked before the platform is.
    RwgTexture t;
    RwgBytes st = rwg_texture_native_struct(t);
    st.resize(cut);
    // The dictionary is put together by hand because the texture struct has to be cut before it is
    // wrapped. The chunk sizes then match the shortened data, and only the struct is too small.
    RwgBytes dict_struct{1, 0, 0, 0};
    RwgBytes txd = rwg_chunk(
        22, RWG_STAMP_SA,
        rwg_join({rwg_chunk(1, RWG_STAMP_SA, dict_struct),
                  rwg_chunk(21, RWG_STAMP_SA, rwg_join({rwg_chunk(1, RWG_STAMP_SA, st), rwg_chunk(3, RWG_STAMP_SA, {})}))}));
    Converted r = convert("txd", txd);
    EXPECT_EQ(r.result, CONTENT_RW_FAILED);
    EXPECT_EQ(r.reason, "texture struct too small") << cut;
  }
}

// Vertices are whole numbers with 128 to the unit, and the list includes both ends of the 16-bit
// range. The two faces use the same corners in opposite order, so a swapped index would show. One
// material, 40, is outside what the old format takes over, while 3 and 5 are kept.
RwgCol sample_col() {
  RwgCol c;
  c.spheres.push_back({{1, 2, 3}, 1.5f, {40, 1, 2, 3}});
  c.boxes.push_back({{-1, -1, -1}, {1, 1, 1}, {5, 0, 9, 1}});
  c.vertices = {128, 256, -384, 64, 0, 0, -128, 32767, -32768};
  c.faces.push_back({0, 1, 2, 40, 7});
  c.faces.push_back({2, 1, 0, 3, 8});
  return c;
}

// The old record, written out field by field.
RwgBytes expected_coll(const RwgCol& c) {
  // The expected numbers are literals that match sample_col(), so a change there needs the same
  // change here. Only the name, model id and bounds are read from the record.
  RwgBytes d;
  // The name field is 22 bytes and padded with zeros. The copy does not check the length, so a
  // test name must not be longer.
  RwgBytes name(22, 0);
  memcpy(name.data(), c.name.data(), c.name.size());
  d.insert(d.end(), name.begin(), name.end());
  rwg_u16(&d, c.model_id);
  rwg_f32(&d, c.radius);
  for (float v : c.centre) rwg_f32(&d, v);
  for (float v : c.min) rwg_f32(&d, v);
  for (float v : c.max) rwg_f32(&d, v);
  rwg_u32(&d, 1);
  // The radius comes before the centre in the old record, the reverse of the order in
  // sample_col().
  for (float v : {1.5f, 1.0f, 2.0f, 3.0f}) rwg_f32(&d, v);
  for (uint8_t b : {0, 1, 2, 3}) rwg_u8(&d, b);  // material 40 -> 0
  // This is a count of 0 between the spheres and the boxes. It must be written even though nothing
  // follows it, or everything after it would shift by four bytes.
  rwg_u32(&d, 0);
  rwg_u32(&d, 1);
  for (float v : {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f}) rwg_f32(&d, v);
  for (uint8_t b : {5, 0, 9, 1}) rwg_u8(&d, b);
  rwg_u32(&d, 3);
  // Each value is the source number divided by 128: -384 gives -3, 64 gives 0.5 and 32767 gives
  // 255.9921875.
  for (float v : {1.0f, 2.0f, -3.0f, 0.5f, 0.0f, 0.0f, -1.0f, 255.9921875f, -256.0f}) rwg_f32(&d, v);
  rwg_u32(&d, 2);
  for (uint32_t v : {0u, 1u, 2u}) rwg_u32(&d, v);
  // A face ends in four bytes with the material first and the light last. The first face has
  // material 40, which becomes 0, and the second keeps its 3.
  for (uint8_t b : {0, 0, 0, 7}) rwg_u8(&d, b);
  for (uint32_t v : {2u, 1u, 0u}) rwg_u32(&d, v);
  for (uint8_t b : {3, 0, 0, 8}) rwg_u8(&d, b);
  RwgBytes out;
  rwg_text(&out, "COLL");
  rwg_u32(&out, static_cast<uint32_t>(d.size()));
  // The 84 bytes are 22 for the name, 2 for the id, 4 for the radius, 36 for centre and bounds,
  // and five counts of 4. With one sphere, one box, three vertices and two faces the data comes to
  // 200 bytes.
  EXPECT_EQ(d.size(), 84u + 20 + 28 + 12 * 3 + 16 * 2);
  return rwg_join({out, d});
}

TEST(RwConvert, Col3BecomesColl) {
  RwgCol c = sample_col();
  Converted r = convert("col", rwg_col_record(c));
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED) << r.reason;
  EXPECT_EQ(r.bytes, expected_coll(c));

  // An old record before it is kept as it is; one after an unknown tag is not read.
  RwgBytes coll;
  rwg_text(&coll, "COLL");
  rwg_u32(&coll, 4);
  rwg_u32(&coll, 0xDEADBEEF);
  RwgBytes tail;
  rwg_text(&tail, "ZZZZ");
  rwg_u32(&tail, 0);
  c.tag = "COL2";
  // The output ends before the unknown tag, so the good record behind it is lost without an error.
  // The record tagged COL2 must give the same bytes as the COL3 one.
  r = convert("col", rwg_join({coll, rwg_col_record(c), tail, rwg_col_record(c)}));
  ASSERT_EQ(r.result, CONTENT_RW_CONVERTED);
  EXPECT_EQ(r.bytes, rwg_join({coll, expected_coll(c)}));

  // A file with only old records reports no change, so a single newer record is what makes the
  // converter write a new file.
  EXPECT_EQ(convert("col", rwg_join({coll, coll})).result, CONTENT_RW_NO_CHANGE);
}

TEST(RwConvert, MalformedCollisionRecords) {
  // The first 8 bytes are the tag and the size, so field offsets count from the record data behind
  // them. Each call starts from a fresh good record, which keeps the faults apart.
  auto with = [](size_t field, uint32_t value) {
    RwgBytes b = rwg_col_record(sample_col());
    memcpy(b.data() + 8 + field, &value, 4);
    return b;
  };
  RwgBytes small;
  rwg_text(&small, "COL3");
  rwg_u32(&small, 99);
  rwg_zeros(&small, 99);
  RwgCol far = sample_col();
  // Index 3000 calls for 3001 vertices of 6 bytes, 18006 bytes in all, which the record cannot
  // hold. The offsets themselves are fine, so this check has to look at the face indices.
  far.faces[1].a = 3000;  // past the vertices and the record
  RwgBytes cut = rwg_col_record(sample_col());
  uint32_t declared = rwg_get_u32(cut, 4) + 1;
  // The record claims one byte more than the file holds. It is the only case where the size is
  // wrong and the content good, so it must be refused before the content is read.
  memcpy(cut.data() + 4, &declared, 4);
  const struct {
    RwgBytes bytes;
    const char* reason;
  } cases[] = {
      {small, "collision record too small"},
      {with(RWG_COL_FACE_OFFSET, 0), "bad face offsets"},
      {with(RWG_COL_VERTEX_OFFSET, 0), "bad face offsets"},
      {with(RWG_COL_FACE_OFFSET, 2), "bad face offsets"},
      {with(RWG_COL_FACE_OFFSET, 0xFFFFFFFF), "bad face offsets"},
      {rwg_col_record(far), "vertex data out of range"},
      {with(RWG_COL_SPHERE_OFFSET, 0xFFFFFFF0), "bad sphere offset"},
      {with(RWG_COL_BOX_OFFSET, static_cast<uint32_t>(rwg_col_record(sample_col()).size() - 8 - 20)),
       "bad box offset"},
      {cut, "collision record larger than the file"},
  };
  for (const auto& c : cases) {
    Converted r = convert("col", c.bytes);
    EXPECT_EQ(r.result, CONTENT_RW_FAILED) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
  }
}

}  // namespace
