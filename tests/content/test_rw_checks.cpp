// The animation package check, the bike wheel fix and the converters as the
// content catalogue uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/content_catalogue.h"
#include "content/content_rw.h"
#include "content_test_util.h"
#include "rw_generate.h"

namespace {

struct IfpResult {
  bool ok;
  int animations;
  std::string reason;
};

// The outputs start with values the validator must replace: -1 for the count and "x" for the
// reason. A test that then sees 0 or an empty string knows it was written by the call and not left
// over.
IfpResult validate(const RwgBytes& b) {
  IfpResult r{};
  char reason[100] = "x";
  r.animations = -1;
  r.ok = content_ifp_validate(b.data(), b.size(), &r.animations, reason, sizeof reason);
  r.reason = reason;
  return r;
}

// The pair covers the forms a good package may take: default sequences, a named bone with three
// KR00 key frames of 20 bytes, a sequence with no key frames, and one with KRT0 frames of 32
// bytes. The refusal tests damage single spots of it, so it has to stay valid.
std::vector<RwgIfpAnimation> two_animations() {
  RwgIfpAnimation walk;
  walk.sequences.push_back(RwgIfpSequence{});
  RwgIfpSequence kr00;
  kr00.bone = "pelvis";
  kr00.frame_tag = "KR00";
  kr00.frame_size = 20;
  kr00.frames = 3;
  walk.sequences.push_back(kr00);
  RwgIfpAnimation idle;
  idle.name = "idle_stance";
  RwgIfpSequence none;
  none.frames = 0;
  RwgIfpSequence krt0;
  krt0.frame_tag = "KRT0";
  krt0.frame_size = 32;
  idle.sequences = {none, krt0};
  return {walk, idle};
}

TEST(IfpValidate, GoodPackagesCountTheirAnimations) {
  // The package must pass with and without the generator's padding, so the validator may not
  // depend on either form.
  for (bool pad : {false, true}) {
    IfpResult r = validate(rwg_ifp(two_animations(), pad));
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.animations, 2);
    EXPECT_EQ(r.reason, "");
  }
  // A package without animations is valid and counts 0, so callers have to judge by ok and not by
  // the count.
  IfpResult r = validate(rwg_ifp({}));
  EXPECT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.animations, 0);
}

TEST(IfpValidate, RefusalsNameTheirReason) {
  // The change is made before the package is generated, so the headers around it are written to
  // match. The cases below that patch bytes afterwards instead leave the other headers as they
  // were.
  auto with_anim = [](auto change) {
    std::vector<RwgIfpAnimation> a = two_animations();
    change(a);
    return rwg_ifp(a);
  };
  RwgBytes good = rwg_ifp(two_animations());
  RwgBytes cut = good;
  // Dropping only the last byte leaves all headers intact, so the fault appears in the key frame
  // data of the last sequence.
  cut.resize(good.size() - 1);
  RwgBytes count_251 = good;
  uint32_t n = 251;
  memcpy(count_251.data() + 16, &n, 4);  // ANPK 8, INFO 8, then the count
  RwgBytes count_neg = good;
  n = 0xFFFFFFFF;
  memcpy(count_neg.data() + 16, &n, 4);
  RwgBytes info_big = good;
  n = 257;
  // Offset 12 is the size of the INFO block, right after its tag at 8. The count patched above
  // follows at 16.
  memcpy(info_big.data() + 12, &n, 4);
  RwgBytes no_info = good;
  memcpy(no_info.data() + 8, "IFNO", 4);
  // This is one byte more than 8 MiB and fails with the same reason as the 15-byte file, so the
  // size is checked at both ends before any block is read.
  RwgBytes oversize(0x800001, 0);
  memcpy(oversize.data(), "ANPK", 4);
  RwgBytes tiny = {'A', 'N', 'P', 'K', 0, 0};
  RwgBytes fifteen(15, 0);
  memcpy(fifteen.data(), "ANPK", 4);
  // Each input has a single fault. The expected text therefore shows which check stopped it, and a
  // changed order of checks in the validator can change the text. The frame size of 19 is an
  // indirect case: three frames are then 57 bytes and not the 60 that KR00 calls for, so the
  // reader lands 3 bytes inside the next chunk and misses its NAME tag.
  const struct {
    RwgBytes bytes;
    const char* reason;
  } cases[] = {
      {rwg_ifp(two_animations(), false, "ANP3"), "not a GTA III / Vice City IFP (ANPK)"},
      {rwg_ifp(two_animations(), false, "ANLF"), "multi block (ANLF) files are not supported, use a single ped block"},
      {tiny, "too short"},
      {fifteen, "file size is wrong"},
      {oversize, "file size is wrong"},
      {no_info, "block INFO expected"},
      {info_big, "bad block INFO"},
      {count_251, "bad animation count"},
      {count_neg, "bad animation count"},
      {with_anim([](auto& a) { a[0].name = std::string(256, 'n'); }), "bad animation name"},
      {with_anim([](auto& a) { a[1].sequences.resize(65); }), "bad sequence count"},
      {with_anim([](auto& a) { a[0].sequences[0].frames = 4001; }), "bad key frame count"},
      {with_anim([](auto& a) { a[0].sequences[0].frames = -1; }), "bad key frame count"},
      {with_anim([](auto& a) { a[0].sequences[1].frame_tag = "KRXX"; }), "unknown key frame type"},
      {with_anim([](auto& a) { a[0].sequences[1].frame_size = 19; }), "NAME chunk expected"},
      {cut, "file ends inside the key frames"},
  };
  for (const auto& c : cases) {
    IfpResult r = validate(c.bytes);
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    // The count is 0 after a refusal even when the first animation was read without trouble, so a
    // partial count never gets out.
    EXPECT_EQ(r.animations, 0);
  }
}

TEST(IfpValidate, MissingChunksAndTheFileEnd) {
  RwgBytes good = rwg_ifp(two_animations());
  // Find each tag of the first animation and damage it in a copy.
  const struct {
    const char* tag;
    // The number of earlier hits to skip. INFO needs 1 because the first one belongs to the
    // package header and the second to the animation.
    int occurrence;
    const char* reason;
  } cases[] = {
      {"NAME", 0, "NAME chunk expected"},   {"DGAN", 0, "DGAN chunk expected"},
      {"INFO", 1, "animation INFO expected"}, {"CPAN", 0, "CPAN chunk expected"},
      {"ANIM", 0, "ANIM chunk expected"},
  };
  std::string s(good.begin(), good.end());
  for (const auto& c : cases) {
    size_t at = s.find(c.tag);
    for (int i = 0; i < c.occurrence; ++i) at = s.find(c.tag, at + 1);
    ASSERT_NE(at, std::string::npos);
    RwgBytes bad = good;
    // One changed letter is enough to spoil the tag, while all sizes and offsets stay as they
    // were. The expected reason can then only come from the tag comparison.
    bad[at] = 'X';
    IfpResult r = validate(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.reason) << c.tag;
  }
  // ANIM of 28 bytes is too small; a sequence with frames but the file ends
  // right after its ANIM has no key frame header.
  RwgBytes small_anim = good;
  size_t anim = s.find("ANIM");
  uint32_t size = 28;
  // The size follows the four letters of the tag. Only the number is changed and the data stays,
  // so the refusal comes from the declared size.
  memcpy(small_anim.data() + anim + 4, &size, 4);
  EXPECT_EQ(validate(small_anim).reason, "bad ANIM chunk");
  RwgIfpAnimation one;
  one.sequences.push_back(RwgIfpSequence{});
  one.sequences[0].frame_tag = "";
  EXPECT_EQ(validate(rwg_ifp({one})).reason, "key frame header missing");
}

// Missing values stay zero through the empty braces. The lists are copied without a length check,
// so a rotation may have at most 9 numbers and a position at most 3. The parent is an index into
// the frame list, with -1 for none.
RwgFrame frame(const char* name, int32_t parent, std::initializer_list<float> rotation, std::initializer_list<float> pos) {
  RwgFrame f{name, {}, {}, parent};
  std::copy(rotation.begin(), rotation.end(), f.rotation);
  std::copy(pos.begin(), pos.end(), f.position);
  return f;
}

// This adds up to 64, the offset of the first frame record. The 24 is a 12-byte chunk header plus
// 12 bytes of clump data. It holds for the generator's layout with the long clump struct, not for
// the old one with 4 bytes.
const size_t FRAMES_AT = 12 + 24 + 12 + 12 + 4;  // clump, its struct, frame list, its struct, count

TEST(BikeWheels, WheelUnderDummyIsMoved) {
  RwgModel bike;
  bike.stamp = RWG_STAMP_III;
  const std::initializer_list<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The identity rotation leaves a position unchanged, so only the turned dummy can affect the
  // numbers below.
  bike.frames = {
      frame("bike", -1, identity, {0, 0, 0}),
      // Turned a quarter about z: right = +y, up = -x.
      frame("wheel_front_dummy", 0, {0, 1, 0, -1, 0, 0, 0, 0, 1}, {1, 2, 3}),
      frame("wheel_front", 1, identity, {0.5f, 0.25f, 1}),
      frame("wheel_rear", 0, identity, {0, -1, 0}),  // parent not a dummy
      frame("wheel_rear_Dummy", 0, identity, {0, -1, 0}),
      frame("wheel_rear", 4, identity, {0, -1, 0}),  // "_Dummy": the case differs
      frame("wheel_front", 77, identity, {0, -1, 0}),  // no such parent
  };
  RwgBytes b = rwg_model(bike);
  RwgBytes before = b;
  // Of the four frames named as wheels only the one at index 2 hangs under a frame whose name ends
  // in "_dummy". The return value counts the moved wheels.
  EXPECT_EQ(content_rw_bike_wheels_fix(b.data(), b.size()), 1);
  // Frame records are 56 bytes, so the third starts at 64 + 112 = 176. In it the rotation takes 36
  // bytes, the position starts at 36 and the parent index is at 48.
  size_t wheel = FRAMES_AT + 2 * 56;
  // 0.5 * right + 0.25 * up + 1 * at + position = (1 - 0.25, 2 + 0.5, 3 + 1).
  EXPECT_FLOAT_EQ(rwg_get_f32(b, wheel + 36), 0.75f);
  EXPECT_FLOAT_EQ(rwg_get_f32(b, wheel + 40), 2.5f);
  EXPECT_FLOAT_EQ(rwg_get_f32(b, wheel + 44), 4.0f);
  // The wheel now hangs under frame 0, the parent of its former dummy. Its position had to take in
  // the dummy's offset and turn, or the wheel would jump when the parent changes.
  EXPECT_EQ(rwg_get_u32(b, wheel + 48), 0u);
  // Nothing else changed.
  for (size_t i = 0; i < b.size(); ++i)
    if (i < wheel + 36 || i >= wheel + 52) {
      ASSERT_EQ(b[i], before[i]) << i;
    }
}

TEST(BikeWheels, DamagedFrameListsAreLeftAlone) {
  RwgModel bike;
  const std::initializer_list<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bike.frames = {frame("a_dummy", -1, identity, {1, 1, 1}), frame("wheel_rear", 0, identity, {1, 0, 0})};
  RwgBytes good = rwg_model(bike);
  RwgBytes copy = good;
  // The undamaged model does get its wheel moved. Without this check the zeros below could also
  // mean that there was nothing to fix.
  EXPECT_EQ(content_rw_bike_wheels_fix(copy.data(), copy.size()), 1);
  // The list really holds 2 frames. A count of 0, one more than present, and two far larger values
  // must all leave the buffer exactly as it was, with no wheel moved before the fault is noticed.
  for (uint32_t count : {0u, 3u, 512u, 0xFFFFFFFFu}) {
    RwgBytes b = good;
    memcpy(b.data() + FRAMES_AT - 4, &count, 4);
    RwgBytes before = b;
    EXPECT_EQ(content_rw_bike_wheels_fix(b.data(), b.size()), 0) << count;
    EXPECT_EQ(b, before);
  }
  // The cuts fall inside headers as well as inside frame records, and the first one passes an
  // empty buffer. No result is checked, because some cuts may still leave a usable frame list.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    RwgBytes b(good.begin(), good.begin() + cut);
    content_rw_bike_wheels_fix(b.data(), b.size());  // must stay inside
  }
}

using RwCatalogueTest = ContentFolderTest;

TEST_F(RwCatalogueTest, ScanConvertsModelsAndDropsBadAnimations) {
  RwgModel vc;
  RwgBytes dff = rwg_model(vc);
  RwgModel expected = vc;
  // A second model is generated in the target form, so the converted file is compared with all its
  // bytes and not just by its stamp.
  expected.stamp = RWG_STAMP_III;
  expected.old_layout = true;
  RwgTexture cube;
  // The cube map flag makes the conversion fail on purpose, to show what the catalogue does with a
  // file it cannot convert.
  cube.flags |= 0x02;
  RwgBytes txd = rwg_txd(RWG_STAMP_SA, 0, {cube});
  RwgBytes ifp = rwg_ifp(two_animations());
  write("QM/dff/car.dff", std::string(dff.begin(), dff.end()));
  write("QM/txd/car.txd", std::string(txd.begin(), txd.end()));
  // The converters must be in place before the files are added, since conversion happens while a
  // file enters the catalogue. They are set for the whole process and are taken out again on the
  // last line.
  content_rw_converters_install();
  std::string out = output_of([] {
    EXPECT_TRUE(content_file_add("QM/dff/car.dff", "Dff/car.dff"));
    EXPECT_TRUE(content_file_add("QM/txd/car.txd", "Txd/car.txd"));
  });
  EXPECT_NE(out.find("RWCONV: Dff/car.dff converted to the GTA III format"), std::string::npos) << out;
  EXPECT_NE(out.find("RWCONV: could not convert Txd/car.txd (cube map textures are not supported)"),
            std::string::npos)
      << out;
  const ContentEntry* e = content_file_find_name("Dff/car.dff");
  ASSERT_TRUE(e && e->data);
  EXPECT_EQ(*e->data, rwg_model(expected));
  e = content_file_find_name("Txd/car.txd");
  ASSERT_TRUE(e && e->data);
  // A failed conversion is reported but does not lose the file: the entry keeps the original bytes
  // and adding it still succeeds.
  EXPECT_EQ(*e->data, txd);

  write("QM/anim/good.ifp", std::string(ifp.begin(), ifp.end()));
  RwgBytes sa = rwg_ifp(two_animations(), false, "ANP3");
  write("QM/anim/sa.ifp", std::string(sa.begin(), sa.end()));
  // Adding an animation does not judge it, so both files go in. The verdict comes from the
  // separate check, which needs the entry to exist. An ASSERT in here leaves only the lambda, and
  // the test goes on after it.
  out = output_of([] {
    ASSERT_TRUE(content_file_add("QM/anim/good.ifp", "Anim/good.ifp"));
    ASSERT_TRUE(content_file_add("QM/anim/sa.ifp", "Anim/sa.ifp"));
    EXPECT_TRUE(content_animation_check("Anim/good.ifp", "good.ifp"));
    EXPECT_FALSE(content_animation_check("Anim/sa.ifp", "sa.ifp"));
  });
  EXPECT_NE(out.find("ANIM: good.ifp - 2 animations"), std::string::npos) << out;
  EXPECT_NE(out.find("ANIM: sa.ifp is not a usable GTA III / Vice City IFP (not a GTA III / Vice City IFP (ANPK))"),
            std::string::npos)
      << out;
  // The failed check also removed the entry, so the unusable package can no longer be found under
  // its name. This differs from the texture dictionary above, which stays.
  EXPECT_EQ(content_file_find_name("Anim/sa.ifp"), nullptr);
  content_converters_set(nullptr);
}

}  // namespace
