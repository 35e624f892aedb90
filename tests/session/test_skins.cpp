// Skin uploads and requests in-process, against sessions made by hand (no
// connection): every chunk field, the limits on memory, on new skins per
// address and on skin switches, with the time passed in, and the one answer
// to a skin request that may be on its way at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_encode.h"
#include "server/config.h"
#include "server/text.h"
#include "session/net_join.h"
#include "session/net_skins.h"
#include "../world/skin_test_util.h"
#include "world/world_skins.h"
#include "world/world_state.h"

namespace {

// Start of the clock that the tests pass in by hand. They add offsets to it, so report intervals,
// idle times and windows are crossed at an exact millisecond without waiting.
const uint32_t T0 = 1000000;

// One upload chunk (message 106 payload) of a file.
std::vector<uint8_t> chunk(uint32_t crc, uint16_t index, uint16_t count, const std::vector<uint8_t>& file,
                           bool lz = false) {
  // The index is widened before the multiplication. With 4096-byte chunks, index 2 of a 10000-byte
  // file gives offset 8192 and length 1808.
  size_t offset = static_cast<size_t>(index) * NET_SKIN_CHUNK_SIZE;
  // The comparison has to come before the subtraction: both are unsigned, so an index past the end
  // of the file would wrap to a huge length instead of giving 0.
  size_t length = offset < file.size() ? std::min<size_t>(NET_SKIN_CHUNK_SIZE, file.size() - offset) : 0;
  std::vector<uint8_t> data(file.begin() + static_cast<long>(std::min(offset, file.size())),
                            file.begin() + static_cast<long>(std::min(offset + length, file.size())));
  if (lz) {
    // The packed buffer is no larger than one chunk and a result of 0 fails the expectation, so a
    // caller that asks for packing must pass data that fits that space once packed.
    std::vector<uint8_t> packed(NET_SKIN_CHUNK_SIZE);
    size_t n = net_lz_compress(data.data(), data.size(), packed.data(), packed.size());
    EXPECT_GT(n, 0u);
    packed.resize(n);
    data = packed;
  }
  std::vector<uint8_t> m(NET_SKIN_CHUNK_HEADER + data.size());
  // Header layout: CRC at 0, index at 4, count at 6, length at 8, compression flag at 10, then the
  // data. The fields are copied in the host's byte order.
  memcpy(&m[0], &crc, 4);
  memcpy(&m[4], &index, 2);
  memcpy(&m[6], &count, 2);
  // The length field holds the unpacked length, for a packed chunk too, so it can differ from the
  // number of data bytes that follow.
  uint16_t len16 = static_cast<uint16_t>(length);
  memcpy(&m[8], &len16, 2);
  m[10] = lz ? 1 : 0;
  if (!data.empty()) memcpy(&m[NET_SKIN_CHUNK_HEADER], data.data(), data.size());
  return m;
}

// Rounds up, so a partly filled last chunk counts: 8192 bytes give 2, 8193 give 3, and an empty
// file gives 0.
uint16_t chunks_of(const std::vector<uint8_t>& file) {
  return static_cast<uint16_t>((file.size() + NET_SKIN_CHUNK_SIZE - 1) / NET_SKIN_CHUNK_SIZE);
}

// Gives each test its own temporary working folder and freshly reset server state. The folder
// matters because skins are saved under the relative path Skins/, which would otherwise land in
// the folder the tests were started from and carry over from one test to the next.
class SkinUpload : public testing::Test {
 protected:
  void SetUp() override {
    config_set_defaults(&g_config);
    world_state_init();
    net_join_sessions_reset();
    net_skins_reset_all();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir_ = cwd;
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer, and dir_ may be taken
    // from the string only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_skins_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Loading runs after chdir so that relative paths resolve inside the temporary folder. What it
    // prints is captured and dropped, which keeps it out of output().
    testing::internal::CaptureStdout();
    world_skins_load();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    net_skins_reset_all();
    net_join_sessions_reset();
    world_skins_free_all();
    // The process steps out of the temporary folder before it is deleted. The error_code form of
    // remove_all reports a failure through ec instead of throwing during teardown.
    EXPECT_EQ(chdir(old_dir_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // What the server printed since the last call.
  std::string output() {
    std::string out = printed_;
    printed_.clear();
    return out;
  }
  static void joined(int slot, uint32_t ip = 0x0100007F) {
    ASSERT_TRUE(world_player_take(slot));
    snprintf(g_state.players[slot].name, PLAYER_NAME_SIZE, "P%d", slot);
    NetSession& s = g_sessions[slot];
    s.connected = s.accepted = s.joined = 1;
    s.generation = 1;
    s.ip = ip;
    text_copy(s.address, sizeof s.address, "127.0.0.1");
  }
  // Googletest allows one stdout capture at a time, so it is opened and closed around the single
  // call and the text is added to printed_ for output() to hand over.
  void send(int slot, const std::vector<uint8_t>& m, uint32_t now = T0) {
    testing::internal::CaptureStdout();
    net_skins_upload_chunk_at(slot, m.data(), m.size(), now);
    printed_ += testing::internal::GetCapturedStdout();
  }
  // Uploads a whole file; returns whether it entered the cache.
  bool upload(int slot, const std::vector<uint8_t>& file, uint32_t now = T0, bool lz = false) {
    // Sends the chunks in order under the file's true CRC. The result is a cache lookup, so a skin
    // that was cached earlier also returns true.
    uint32_t crc = net_crc32(file.data(), file.size());
    for (uint16_t i = 0; i < chunks_of(file); ++i) send(slot, chunk(crc, i, chunks_of(file), file, lz), now);
    return world_skin_find(crc) >= 0;
  }
  std::string dir_, old_dir_, printed_;
};

TEST_F(SkinUpload, AWholeSkinIsCheckedKeptSavedAndQueuedForTheOthers) {
  joined(0);
  joined(1);
  std::vector<uint8_t> file = skin_test_bmp(8192);
  uint32_t crc = net_crc32(file.data(), file.size());
  send(0, chunk(crc, 0, 2, file));
  EXPECT_TRUE(net_skins_upload_active(0));
  // Memory is counted for the whole announced skin as soon as its first chunk arrives: two chunks'
  // worth here, although only one has come.
  EXPECT_EQ(net_skins_upload_bytes(), 2u * NET_SKIN_CHUNK_SIZE);
  send(0, chunk(crc, 0, 2, file));  // a resend changes nothing
  send(0, chunk(crc, 1, 2, file));
  int index = world_skin_find(crc);
  ASSERT_GE(index, 0);
  EXPECT_EQ(world_skin_get(index)->size, 8192u);
  EXPECT_EQ(g_state.players[0].skin_crc, crc);
  EXPECT_FALSE(net_skins_upload_active(0));
  EXPECT_EQ(net_skins_upload_bytes(), 0u);
  // The finished skin is queued for the other player only; the uploader already has it.
  EXPECT_EQ(net_skins_outbox_count(1), 1);
  EXPECT_EQ(net_skins_outbox_count(0), 0);
  char path[32];
  snprintf(path, sizeof path, "Skins/%08X.bmp", crc);
  struct stat st;
  EXPECT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_size, 8192);
  std::string out = output();
  char line[128];
  snprintf(line, sizeof line, "SKIN: [P0] uploaded skin %08X (8192 bytes), announced to the others\n", crc);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(SkinUpload, CompressedChunksUnpackToTheirLength) {
  joined(0);
  // 10000 bytes make three chunks, the last one 1808 bytes long, so a packed chunk shorter than
  // the full size is covered as well.
  std::vector<uint8_t> file = skin_test_bmp(10000, 8, 8, 0);
  EXPECT_TRUE(upload(0, file, T0, true));
  EXPECT_EQ(world_skin_get(world_skin_find(net_crc32(file.data(), file.size())))->size, 10000u);
}

TEST_F(SkinUpload, EveryChunkFieldIsCheckedBeforeUse) {
  std::vector<uint8_t> file = skin_test_bmp(8192);
  uint32_t crc = net_crc32(file.data(), file.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
  };
  // Takes the message by value, so the template stays intact for the next case. It copies the low
  // bytes of value, which relies on a little-endian host.
  auto with = [&](std::vector<uint8_t> m, size_t at, uint32_t value, int width) {
    memcpy(&m[at], &value, static_cast<size_t>(width));
    return m;
  };
  std::vector<uint8_t> full = chunk(crc, 0, 2, file);
  std::vector<uint8_t> lz = chunk(crc, 1, 2, skin_test_bmp(8192, 8, 8, 0), true);
  // The header still announces 4096 bytes while only 100 follow.
  std::vector<uint8_t> short_raw = full;
  short_raw.resize(NET_SKIN_CHUNK_HEADER + 100);
  std::vector<uint8_t> lz_cut = lz;
  lz_cut.resize(lz.size() - 2);
  // The cases start from a well-formed chunk and spoil it. A short length is wrong in chunk 0 of 2
  // because only the last chunk may be short. In the case with 1025 chunks the index is 1024,
  // below the count, so the index check cannot be what refuses it.
  const Case cases[] = {
      {"header only", std::vector<uint8_t>(full.begin(), full.begin() + 10)},
      {"length 0", with(full, 8, 0, 2)},
      {"length 4097", with(full, 8, 4097, 2)},
      {"index at the count", with(full, 4, 2, 2)},
      {"count 0", with(with(full, 6, 0, 2), 4, 0, 2)},
      {"short middle chunk", with(full, 8, 100, 2)},
      {"unknown compression", with(full, 10, 2, 1)},
      {"raw data shorter than the length", short_raw},
      {"packed data that unpacks short", with(lz, 8, 4000, 2)},
      {"packed data cut", lz_cut},
      {"more than 1024 chunks", with(with(full, 6, 1025, 2), 4, 1024, 2)},
      {"crc 0", with(full, 0, 0, 4)},
  };
  int slot = 0;
  for (const Case& c : cases) {
    // Each case gets a fresh player, so an upload left open by one case cannot be mistaken for the
    // result of another.
    joined(slot);
    send(slot, c.message);
    EXPECT_FALSE(net_skins_upload_active(slot)) << c.name;
    ++slot;
  }
  EXPECT_EQ(g_state.skins.count, 0);
  joined(slot);
  // The unspoiled chunk is accepted, which shows that the refusals above come from the changed
  // fields and not from the setup.
  send(slot, full);
  EXPECT_TRUE(net_skins_upload_active(slot));
}

TEST_F(SkinUpload, OnlyAPlayerWhoseJoinIsCompleteUploads) {
  joined(0);
  // Connected and accepted stay set, so the missing joined flag alone must stop the upload.
  g_sessions[0].joined = 0;
  std::vector<uint8_t> file = skin_test_bmp(500);
  EXPECT_FALSE(upload(0, file));
  EXPECT_FALSE(net_skins_upload_active(0));
  g_sessions[0].joined = 1;
  EXPECT_TRUE(upload(0, file));
}

TEST_F(SkinUpload, AMismatchOrANonImageIsDiscardedAndReportedOnceAWhile) {
  joined(0);
  joined(1);
  std::vector<uint8_t> file = skin_test_bmp(500);
  // The file fits in one chunk, so this single message completes the upload and the CRC is
  // compared at once.
  send(0, chunk(0x12345678, 0, 1, file));
  EXPECT_EQ(world_skin_find(0x12345678), -1);
  EXPECT_FALSE(net_skins_upload_active(0));
  uint32_t crc = net_crc32(file.data(), file.size());
  char line[160];
  snprintf(line, sizeof line, "SKIN: CRC mismatch on skin from [P0] (expected 0x12345678, got 0x%08X)\n", crc);
  EXPECT_NE(output().find(line), std::string::npos);
  // Still a mismatch and still discarded, but it comes 100 ms after the first report and so prints
  // nothing. The next one comes exactly one interval after that report, which is enough for a new
  // line.
  send(0, chunk(0x12345679, 0, 1, file), T0 + 100);
  EXPECT_EQ(output(), "");
  send(0, chunk(0x1234567A, 0, 1, file), T0 + NET_SKIN_REPORT_INTERVAL_MS);
  EXPECT_NE(output().find("CRC mismatch"), std::string::npos);

  // upload() sends the true CRC of these bytes, so they pass the CRC comparison and are turned
  // down for not being an image.
  std::vector<uint8_t> text(600, 'x');
  EXPECT_FALSE(upload(1, text));
  snprintf(line, sizeof line, "SKIN: skin %08X from [P1] is not a BMP image, discarded\n",
           net_crc32(text.data(), text.size()));
  EXPECT_NE(output().find(line), std::string::npos);
  EXPECT_EQ(g_state.skins.count, 0);
  EXPECT_EQ(net_skins_outbox_count(0), 0);
}

TEST_F(SkinUpload, HalfFinishedUploadsShareOneMemoryBudget) {
  // The number of largest skins that fit the budget together. The loop below runs to and including
  // this number, so its last player is the one that no longer fits.
  const int full_uploads = static_cast<int>(NET_SKIN_UPLOAD_BUDGET_BYTES / SKIN_MAX_BYTES);
  std::vector<uint8_t> file = skin_test_bmp(SKIN_MAX_BYTES);
  for (int slot = 0; slot <= full_uploads; ++slot) {
    joined(slot, 0x0100007F + static_cast<uint32_t>(slot << 24));
    send(slot, chunk(0x1000 + slot, 0, 1024, file), T0 + static_cast<uint32_t>(slot));
  }
  for (int slot = 0; slot < full_uploads; ++slot) EXPECT_TRUE(net_skins_upload_active(slot)) << slot;
  EXPECT_FALSE(net_skins_upload_active(full_uploads));
  EXPECT_EQ(net_skins_upload_bytes(), NET_SKIN_UPLOAD_BUDGET_BYTES);
  // Uploads gone quiet give their share up to a new one.
  send(full_uploads, chunk(0x2000, 0, 1024, file), T0 + NET_SKIN_UPLOAD_IDLE_MS);
  // Slot 0 sent its only chunk at T0, exactly the idle time before this one, so its memory can be
  // taken. Slot 1 sent one millisecond later and is not idle yet.
  EXPECT_TRUE(net_skins_upload_active(full_uploads));
  EXPECT_FALSE(net_skins_upload_active(0));
  EXPECT_LE(net_skins_upload_bytes(), NET_SKIN_UPLOAD_BUDGET_BYTES);
  // A player who leaves gives the memory back.
  net_skins_player_reset(full_uploads);
  EXPECT_FALSE(net_skins_upload_active(full_uploads));
}

TEST_F(SkinUpload, OnePlayerHoldsOneUploadAtATime) {
  joined(0);
  std::vector<uint8_t> file = skin_test_bmp(SKIN_MAX_BYTES);
  send(0, chunk(0x1111, 0, 1024, file));
  send(0, chunk(0x2222, 0, 1024, file));
  send(0, chunk(0x3333, 0, 512, file));
  // Each new CRC replaces the player's unfinished upload, so only the last one, with 512 chunks,
  // is counted; adding them up would give 2560.
  EXPECT_EQ(net_skins_upload_bytes(), 512u * NET_SKIN_CHUNK_SIZE);
}

TEST_F(SkinUpload, AnAddressAddsOnlyAFewNewSkinsAWhile) {
  joined(0);
  joined(1, 0x0200007F);
  // Different sizes give different files and so different CRCs, which makes each of these a new
  // skin and not a cached one.
  for (int i = 0; i < NET_SKIN_NEW_PER_ADDRESS; ++i)
    EXPECT_TRUE(upload(0, skin_test_bmp(400 + static_cast<size_t>(i)), T0 + static_cast<uint32_t>(i))) << i;
  output();
  EXPECT_FALSE(upload(0, skin_test_bmp(500), T0 + 10));
  EXPECT_FALSE(upload(0, skin_test_bmp(501), T0 + 11));
  EXPECT_EQ(net_skins_upload_bytes(), 0u);
  std::string out = output();
  // Two uploads were refused one millisecond apart, yet only the first is reported.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("SKIN: [P0] has added 4 new skins lately"), std::string::npos) << out;
  // Another address is not held back, and the window passes.
  EXPECT_TRUE(upload(1, skin_test_bmp(502), T0 + 12));
  EXPECT_TRUE(upload(0, skin_test_bmp(503), T0 + NET_SKIN_NEW_WINDOW_MS));
}

TEST_F(SkinUpload, ACachedSkinIsWornAtOnceAndSwitchesAreLimited) {
  joined(0);
  joined(1, 0x0200007F);
  std::vector<uint8_t> a = skin_test_bmp(400), b = skin_test_bmp(401);
  uint32_t crc_a = net_crc32(a.data(), a.size()), crc_b = net_crc32(b.data(), b.size());
  ASSERT_TRUE(upload(0, a));
  ASSERT_TRUE(upload(0, b));
  output();
  // Any chunk of a cached skin is enough.
  send(1, chunk(crc_a, 0, 1, a), T0);
  EXPECT_EQ(g_state.players[1].skin_crc, crc_a);
  EXPECT_FALSE(net_skins_upload_active(1));
  char line[128];
  snprintf(line, sizeof line, "SKIN: [P1] uses cached skin %08X (no upload needed)\n", crc_a);
  EXPECT_EQ(output(), line);
  // The chunk sent above was the first switch, so starting at 1 uses up the window exactly. Odd
  // steps wear b and even steps wear a. The data is a's throughout, because for a cached skin the
  // CRC in the header decides.
  for (int i = 1; i < NET_SKIN_SWITCHES_PER_WINDOW; ++i) send(1, chunk(i % 2 ? crc_b : crc_a, 0, 1, a), T0 + i);
  // Which skin is worn now depends on whether the limit is odd or even, so it is read back, and
  // the next two sends ask for the other one.
  uint32_t worn = g_state.players[1].skin_crc;
  send(1, chunk(worn == crc_a ? crc_b : crc_a, 0, 1, a), T0 + 100);
  EXPECT_EQ(g_state.players[1].skin_crc, worn);
  send(1, chunk(worn == crc_a ? crc_b : crc_a, 0, 1, a), T0 + NET_SKIN_SWITCH_WINDOW_MS);
  EXPECT_NE(g_state.players[1].skin_crc, worn);
}

TEST_F(SkinUpload, OneAnswerToASkinRequestIsOnItsWayAtATime) {
  joined(0);
  joined(1, 0x0200007F);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(upload(0, skin_test_bmp(400 + static_cast<size_t>(i))));
  EXPECT_EQ(net_skins_outbox_count(1), 3);  // the relays
  // Clears the queued relays, so the counts that follow come from requests alone.
  net_skins_reset_all();
  uint8_t every[4] = {0, 0, 0, 0};
  net_handle_skin_request(1, every, sizeof every);
  EXPECT_EQ(net_skins_outbox_count(1), 3);
  // The first answer is still waiting, so this request is dropped; a second answer would raise the
  // count to 6.
  net_handle_skin_request(1, every, sizeof every);
  EXPECT_EQ(net_skins_outbox_count(1), 3);
  // Without a connection the answer cannot go out; the outbox empties and
  // the next request is answered again.
  net_skins_send_pass();
  EXPECT_EQ(net_skins_outbox_count(1), 0);
  uint32_t one = g_state.skins.entries[1].crc;
  net_handle_skin_request(1, reinterpret_cast<const uint8_t*>(&one), 4);
  EXPECT_EQ(net_skins_outbox_count(1), 1);
  uint8_t list_only[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The answer to the single request is still queued. Without this reset the count would stay at 1
  // and the next request would be ignored, whatever it asked for.
  net_skins_reset_all();
  net_handle_skin_request(1, list_only, sizeof list_only);
  EXPECT_EQ(net_skins_outbox_count(1), 0);
}

TEST_F(SkinUpload, NothingMovesWhileScriptsTurnSkinsOff) {
  joined(0);
  // The player has fully joined and the file is valid, so this setting is the only thing that can
  // stop the upload.
  g_state.settings.sync_custom_skins = 0;
  EXPECT_FALSE(upload(0, skin_test_bmp(400)));
  EXPECT_FALSE(net_skins_upload_active(0));
}

}  // namespace
