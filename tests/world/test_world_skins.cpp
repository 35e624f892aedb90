// The skin cache in-process: the BMP check, loading Skins/ at start, storing
// with the eviction of unworn skins, and the files written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/net_encode.h"
#include "skin_test_util.h"
#include "world/world_skins.h"
#include "world_test_util.h"

namespace {

// Copying by iterator range keeps zero bytes, so image data survives the trip through the
// string-based write() and read().
std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class Skins : public WorldFolderTest {
 protected:
  void TearDown() override {
    // The cache sits in the global g_state, which outlives the fixture, so its skins are freed
    // here before the folder goes.
    world_skins_free_all();
    WorldFolderTest::TearDown();
  }
  // Returns what loading printed. gtest allows one stdout capture at a time, so neither load() nor
  // store() may be called while a test has its own capture open.
  std::string load() {
    testing::internal::CaptureStdout();
    world_skins_load();
    return testing::internal::GetCapturedStdout();
  }
  // The crc is just a key picked by the test and is not computed from the bytes. Returns the
  // entry's index, or -1 when the skin was refused.
  int store(uint32_t crc, size_t size = 320) {
    std::vector<uint8_t> b = skin_test_bmp(size);
    testing::internal::CaptureStdout();
    int index = world_skin_store(crc, static_cast<uint32_t>(b.size()), b.data());
    testing::internal::GetCapturedStdout();
    return index;
  }
};

struct BmpCase {
  const char* name;
  size_t offset;  // byte to change, or SIZE_MAX for none
  uint32_t value;
  int width;      // bytes of value
  bool valid;
};

// Copies the first width bytes of value as they lie in memory, which on a little-endian machine
// are the low ones: 'P' with width 1 turns the leading "BM" into "PM". The width may be at most 4,
// and offset + width must stay inside b.
void patch(std::vector<uint8_t>& b, size_t offset, uint32_t value, int width) {
  memcpy(&b[offset], &value, static_cast<size_t>(width));
}

TEST(SkinBmp, HeaderSizeAndDimensionsAreChecked) {
  // Each row damages one field of the standard BMP headers: file size at 2, pixel offset at 10,
  // info header size at 14, width at 18, height at 22, planes at 26, depth at 28, compression at
  // 30. The sign matters for one dimension only: -8 is refused as a width but accepted as a
  // height.
  const BmpCase cases[] = {
      {"valid", SIZE_MAX, 0, 0, true},
      {"not BM", 0, 'P', 1, false},
      {"declared size larger", 2, 9999, 4, false},
      {"declared size smaller", 2, 100, 4, false},
      {"unknown info header", 14, 41, 4, false},
      {"zero width", 18, 0, 4, false},
      {"negative width", 18, static_cast<uint32_t>(-8), 4, false},
      {"too wide", 18, 5000, 4, false},
      {"top-down height", 22, static_cast<uint32_t>(-8), 4, true},
      {"zero height", 22, 0, 4, false},
      {"two planes", 26, 2, 2, false},
      {"odd depth", 28, 7, 2, false},
      {"pixels past the end", 18, 64, 4, false},
      {"pixel offset inside the headers", 10, 20, 4, false},
      {"pixel offset past the end", 10, 4000, 4, false},
      {"compressed data is not measured", 30, 1, 4, true},
  };
  for (const BmpCase& c : cases) {
    // A fresh image for each row keeps one patch from hiding the effect of the next.
    std::vector<uint8_t> b = skin_test_bmp(400);
    if (c.offset != SIZE_MAX) patch(b, c.offset, c.value, c.width);
    EXPECT_EQ(world_skin_bmp_valid(b.data(), b.size()), c.valid) << c.name;
  }
  std::vector<uint8_t> b = skin_test_bmp(400);
  // 20 bytes cannot hold the 14-byte file header and a 40-byte info header, even though the buffer
  // behind them is a valid image.
  EXPECT_FALSE(world_skin_bmp_valid(b.data(), 20));
  EXPECT_FALSE(world_skin_bmp_valid(nullptr, 400));
  std::vector<uint8_t> text(400, 'a');
  EXPECT_FALSE(world_skin_bmp_valid(text.data(), text.size()));
}

TEST_F(Skins, TheFolderLoadsByTheNamesOfItsFiles) {
  std::vector<uint8_t> bmp = skin_test_bmp(400);
  write("Skins/0000ABCD.bmp", text_of(bmp));        // cached under its name, whatever its bytes hash to
  write("Skins/1234abcd.BMP", text_of(bmp));        // suffix in any letter case, digits in any case
  write("Skins/12-copy.bmp", text_of(bmp));         // begins with a number
  write("Skins/G0000001.bmp", text_of(bmp));        // a letter beyond F
  write("Skins/123456789.bmp", text_of(bmp));       // nine digits
  write("Skins/00000000.bmp", text_of(bmp));        // 0 stands for every skin
  write("Skins/00000011.txt", text_of(bmp));        // not a .bmp
  write("Skins/00000022.bmp", "not an image");      // not a BMP
  write("Skins/00000033.bmp", "");                  // empty
  write("Skins/00000044.bmp", text_of(skin_test_bmp(5 * 1024 * 1024)));  // above 4 MiB
  std::string out = load();
  EXPECT_TRUE(g_state.skins.loaded);
  std::vector<uint32_t> loaded;
  for (int i = 0; i < g_state.skins.count; ++i) loaded.push_back(g_state.skins.entries[i].crc);
  // The expected order is the byte order of the file names, not of the numbers: "12-copy" precedes
  // "1234abcd" because '-' sorts before '3'. Its hex digits end at the '-', which gives 0x12.
  EXPECT_EQ(loaded, (std::vector<uint32_t>{0xABCD, 0x12, 0x1234ABCD}));
  EXPECT_NE(out.find("SKIN: Loaded cached skin crc=0x0000ABCD (400 bytes) from disk\n"), std::string::npos) << out;
  // Shows that the key 0xABCD can only have come from the name, since the bytes hash to something
  // else.
  EXPECT_NE(net_crc32(bmp.data(), bmp.size()), 0xABCDu);
  const SkinCacheEntry* e = world_skin_get(world_skin_find(0xABCD));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(e->data, e->data + e->size), bmp);
}

TEST_F(Skins, AMissingFolderIsCreatedAndOneOfAnotherCaseUsed) {
  load();
  EXPECT_TRUE(exists("Skins"));
  // Swaps in a second empty folder in mid-test. TearDown has to come first: SetUp overwrites dir_
  // and old_dir_, so the first folder would otherwise stay behind and the way back would be lost.
  WorldFolderTest::TearDown();
  WorldFolderTest::SetUp();
  write("skins/000000AA.bmp", text_of(skin_test_bmp(200)));
  load();
  EXPECT_GE(world_skin_find(0xAA), 0);
  // Relies on a case-sensitive file system, where Skins and skins are different names.
  EXPECT_FALSE(exists("Skins"));
  ASSERT_TRUE(world_skin_save(world_skin_find(0xAA)));
  EXPECT_TRUE(exists("skins/000000AA.bmp"));
}

TEST_F(Skins, StoringTheSameSkinReusesItsEntry) {
  load();
  int first = store(0x11);
  int second = store(0x22);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // The same key with 500 bytes instead of 320 replaces the data in place: index and count stay as
  // they were.
  EXPECT_EQ(store(0x11, 500), first);
  EXPECT_EQ(world_skin_get(first)->size, 500u);
  EXPECT_EQ(g_state.skins.count, 2);
  std::vector<uint8_t> b = skin_test_bmp(100);
  // A zero size and a null pointer are each refused on their own, under a key the cache does not
  // hold yet.
  EXPECT_EQ(world_skin_store(0x33, 0, b.data()), -1);
  EXPECT_EQ(world_skin_store(0x33, 100, nullptr), -1);
}

TEST_F(Skins, AFullCacheEvictsTheLeastRecentlyUsedSkinNobodyWears) {
  load();
  // Filling in order puts key 0x100 + i at index i, so the later checks can tell from the index
  // which skin went. Each one is also saved, to give the eviction a file to delete.
  for (uint32_t i = 0; i < MAX_SKIN_CACHE; ++i) {
    ASSERT_EQ(store(0x100 + i), static_cast<int>(i));
    ASSERT_TRUE(world_skin_save(static_cast<int>(i)));
  }
  // Skin 0x100 is worn, 0x101 was used just now: 0x102 is the one to go.
  add_player(3);
  g_state.players[3].skin_crc = 0x100;
  // The touch makes 0x101 newer than the rest. 0x100 is then the oldest but has a wearer, which
  // leaves 0x102 as the oldest free one.
  world_skin_touch(world_skin_find(0x101));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(exists("Skins/00000102.bmp"));
  testing::internal::GetCapturedStdout();
  int index = store(0x999);
  // The new skin takes over the slot of 0x102, index 2.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(world_skin_find(0x102), -1);
  EXPECT_FALSE(exists("Skins/00000102.bmp"));
  EXPECT_GE(world_skin_find(0x100), 0);
  EXPECT_GE(world_skin_find(0x101), 0);

  // When every skin is worn, nothing more is taken.
  for (int i = 0; i < MAX_SKIN_CACHE; ++i) {
    // Every entry gets a wearer, including 0x999 in slot 2. The ids start at 10 to stay clear of
    // player 3, who is already taken.
    add_player(10 + i);
    g_state.players[10 + i].skin_crc = g_state.skins.entries[i].crc;
  }
  EXPECT_EQ(store(0x777), -1);
  EXPECT_EQ(world_skin_find(0x777), -1);
}

TEST_F(Skins, SavingWritesTheFileNamedByTheCrc) {
  load();
  int index = store(0xDEADBEEF, 400);
  // Opened only after store() has closed its own capture.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(world_skin_save(index));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "SKIN: Saved skin crc=0xDEADBEEF (400 bytes) to Skins/DEADBEEF.bmp\n");
  EXPECT_EQ(read("Skins/DEADBEEF.bmp"), text_of(skin_test_bmp(400)));
  // The three bad indexes are one past the table, a negative one, and one beyond the single skin
  // stored.
  EXPECT_FALSE(world_skin_save(MAX_SKIN_CACHE));
  EXPECT_FALSE(world_skin_save(-1));
  EXPECT_FALSE(world_skin_save(5));
}

TEST_F(Skins, SkinsOnlyWhenTheCacheExistsAndScriptsAllowThem) {
  EXPECT_FALSE(world_skins_enabled());
  load();
  EXPECT_TRUE(world_skins_enabled());
  // The setting alone turns skins off, although the cache is still loaded.
  g_state.settings.sync_custom_skins = 0;
  EXPECT_FALSE(world_skins_enabled());
}

}  // namespace
