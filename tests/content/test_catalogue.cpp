// The catalogue tables, the scan of QM/, streamed reads and the chunks of
// the game link, in-process.
#include <zlib.h>

#include <cstring>
#include <map>

#include "content/content_scan.h"
#include "content_test_util.h"
#include "net/net_encode.h"
#include "session/net_handlers.h"
#include "session/net_info.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"

namespace {

uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using CatalogueTest = ContentFolderTest;

// Each limit is tried at its last allowed value and one past it. The cases run in order on one
// catalogue, so the counts at the end show that a refused call leaves no entry behind.
TEST_F(CatalogueTest, SizeAndNameLimits) {
  write_size("Sounds/max.wav", CONTENT_FILE_SIZE_MAX);
  write_size("Sounds/over.wav", CONTENT_FILE_SIZE_MAX + 1);
  write("Sounds/empty.wav", "");
  write_size("s.nut", CONTENT_SCRIPT_SIZE_MAX);
  write_size("big.nut", CONTENT_SCRIPT_SIZE_MAX + 1);
  const std::string name95(95, 'n'), name96(96, 'n'), name63(63, 'f'), name64(64, 'f');
  const struct {
    bool script;
    const char* path;
    std::string name;
    bool added;
    const char* line;
  } cases[] = {
      {false, "Sounds/max.wav", "max.wav", true, ""},
      {false, "Sounds/over.wav", "over.wav", false, "SOUND: Sound over.wav has invalid size 16777217 (max 16777216)"},
      {false, "Sounds/empty.wav", "empty.wav", false, "SOUND: Sound empty.wav has invalid size 0 (max 16777216)"},
      {false, "Sounds/gone.wav", "gone.wav", false,
       "SOUND: Could not open gone.wav (sounds live in Sounds/ next to Server.exe)"},
      {false, "QM/txd/gone.txd", "Txd/gone.txd", false, "CONTENT: Could not open Txd/gone.txd"},
      {false, "Sounds/max.wav", name63, true, ""},
      {false, "Sounds/max.wav", name64, false, "CONTENT: client file name too long (max 63 characters)"},
      {true, "s.nut", "s.nut", true, ""},
      {true, "big.nut", "big.nut", false, "SCRIPT: Client file big.nut has invalid size 4194305 (max 4194304)"},
      {true, "s.nut", name95, true, ""},
      {true, "s.nut", name96, false, "SCRIPT: client file name too long (max 95 characters), skipping"},
      {true, "gone.nut", "gone.nut", false, "SCRIPT: Could not open client file gone.nut"},
  };
  for (const auto& c : cases) {
    bool added = false;
    std::string out = output_of([&] {
      added = c.script ? content_script_add(c.path, c.name.c_str(), false) : content_file_add(c.path, c.name.c_str());
    });
    EXPECT_EQ(added, c.added) << c.name;
    // An empty line is found in any output, so for accepted cases this proves nothing; the check
    // for empty output below does that work.
    EXPECT_NE(out.find(c.line), std::string::npos) << c.name << ": " << out;
    if (c.added) {
      EXPECT_TRUE(out.empty()) << out;
    }
  }
  EXPECT_EQ(content_file_count(), 2);
  EXPECT_EQ(content_script_count(), 2);
  EXPECT_EQ(content_file_at(0)->crc, zlib_crc(read_all("Sounds/max.wav")));
}

// One small file on disk fills both tables, because every entry takes a new name for the same
// path. The scripts are added when the file table is already full, which shows that each table has
// its own capacity.
TEST_F(CatalogueTest, TablesAreFullAtTheirCapacity) {
  write("a.wav", "a");
  for (int i = 0; i < CONTENT_FILES_MAX; ++i) ASSERT_TRUE(content_file_add("a.wav", ("f" + std::to_string(i)).c_str()));
  std::string out = output_of([] { EXPECT_FALSE(content_file_add("a.wav", "one-more")); });
  EXPECT_NE(out.find("SOUND: client sound cache full, skipping one-more"), std::string::npos);
  for (int i = 0; i < CONTENT_SCRIPTS_MAX; ++i)
    ASSERT_TRUE(content_script_add("a.wav", ("s" + std::to_string(i)).c_str(), false));
  out = output_of([] { EXPECT_FALSE(content_script_add("a.wav", "one-more", false)); });
  EXPECT_NE(out.find("SCRIPT: client content cache full (2048 files), skipping one-more"), std::string::npos);
}

// Valid names stand beside ones the scan must refuse: blips 30 and 255 pass while 29 and 256 do
// not, and sfx12 passes while sfx1 and sfxA1 do not. Most files hold their own path as contents,
// which gives them different CRCs to be found by. A second scan then shows that the result follows
// the folder.
TEST_F(CatalogueTest, ScanTakesEachKindByItsRules) {
  for (const char* f : {"QM/blips/29.png", "QM/blips/256.png", "QM/blips/30.png", "QM/blips/255_x.png",
                        "QM/sfx/sfx12.wav", "QM/sfx/sfx1.wav", "QM/sfx/sfxA1.wav", "QM/clothes/shirt_parts.png",
                        "QM/clothes/shirt.png", "QM/clothes/SHIRT.jpg", "QM/txd/b.txd", "QM/txd/A.TXD",
                        "QM/txd/c.txd", "QM/txd/notes.txt", "QM/data/maps/x.ipl", "QM/data/maps/y.imgpart",
                        "QM/decals/flame.png", "QM/radar/radar00.png", "QM/paths/p.lup", "QM/water/w.lwt",
                        "QM/hud/hud.png", "QM/bullet_holes.txd", "QM/data/timecyc.dat"})
    write(f, std::string("bytes of ") + f);
  // The file name has 49 characters, 53 with Txd/ in front, so it is refused by a shorter limit of
  // the scan and not by the 63 of content_file_add.
  write("QM/txd/" + std::string(45, 't') + ".txd", "long");
  write("Sounds/keep.wav", "kept");
  ASSERT_TRUE(content_file_add("Sounds/keep.wav", "keep.wav"));

  std::string out = output_of([] { content_server_entries_rebuild(); });
  for (const char* line : {"BLIPS: 29.png skipped", "BLIPS: 256.png skipped", "SFX: sfx1.wav is not named",
                           "SFX: sfxA1.wav is not named", "TXD: 3 texture dictionaries from QM/txd",
                           "CLOTHES: 1 clothing item(s) and 1 parts mask(s)", "BLIPS: 2 custom radar blip icons",
                           "SFX: 1 replacement sound(s)", "MAPS: custom timecyc.dat will be sent",
                           "MAPS: 2 custom IPL file(s)", "BULLET HOLES: QM/bullet_holes.txd will be sent",
                           "TXD: file name too long, skipped: ttttt", "PATHS: 1 file from QM/paths/",
                           "WATER: 1 file from QM/water/", "HUD: 1 file from QM/hud", "RADAR: 1 file from QM/radar",
                           "DECALS: 1 image(s)"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Pattern by pattern, names sorted without regard to case within each.
  std::vector<std::string> expected = {"keep.wav",       "Maps/x.ipl",         "Maps/y.imgpart",
                                       "Maps/timecyc.dat", "Txd/A.TXD",        "Txd/b.txd",
                                       "Txd/c.txd",      "Blips/255_x.png",    "Blips/30.png",
                                       "Radar/radar00.png", "Paths/p.lup",     "Water/w.lwt",
                                       "Sfx/sfx12.wav",  "Hud/hud.png",        "BulletHoles/bullet_holes.txd",
                                       "Clothes/shirt.png", "Clothes/shirt_parts.png", "Clothes/SHIRT.jpg",
                                       "Decals/flame.png"};
  // Names are ordered by character and not by number, so 255_x.png comes before 30.png. SHIRT.jpg
  // follows both png files because its pattern comes later; in a single sort it would stand first.
  // The refused names and notes.txt are absent.
  EXPECT_EQ(file_names(), expected);
  EXPECT_TRUE(content_find_crc(zlib_crc("bytes of QM/data/maps/y.imgpart"))->streamed);
  // shirt.png and SHIRT.jpg make one item, found without regard to case; the _parts picture is a
  // mask and no item of its own.
  EXPECT_TRUE(content_clothing_item_exists("Shirt"));
  EXPECT_FALSE(content_clothing_item_exists("shirt_parts"));
  EXPECT_FALSE(content_clothing_item_exists(""));
  EXPECT_TRUE(content_decal_exists("FLAME"));

  // Again after a file went away: it is gone, the sounds keep their place.
  std::filesystem::remove("QM/txd/b.txd");
  write("Sounds/late.wav", "late");
  ASSERT_TRUE(content_file_add("Sounds/late.wav", "late.wav"));
  output_of([] { content_server_entries_rebuild(); });
  std::vector<std::string> names = file_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Txd/b.txd"), 0);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "keep.wav");
  // late.wav was added behind the scanned entries, yet now stands second: the rebuild took those
  // out and put the new ones after the sounds.
  EXPECT_EQ(names[1], "late.wav");
}

// Reads of 0 to 7 fill the cache, reading 0 again makes 1 the oldest, and the ninth file has to
// push one out. If files were closed in the order they were opened, m0 would go instead; finding
// it still open tells the two rules apart.
TEST_F(CatalogueTest, NinthStreamedFileClosesTheLeastRecentlyUsed) {
  std::vector<const ContentEntry*> entries;
  for (int i = 0; i < 9; ++i) {
    std::string path = "QM/data/maps/m" + std::to_string(i) + ".imgpart";
    write(path, "streamed " + std::to_string(i));
    ASSERT_TRUE(content_file_add(path.c_str(), ("Maps/m" + std::to_string(i) + ".imgpart").c_str()));
  }
  uint8_t byte;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(content_streamed_read(*content_file_at(i), 0, 1, &byte));
  ASSERT_TRUE(content_streamed_read(*content_file_at(0), 0, 1, &byte));  // 1 is now the oldest
  ASSERT_TRUE(content_streamed_read(*content_file_at(8), 0, 1, &byte));
  std::vector<std::string> open;
  for (int s = 0; s < CONTENT_STREAM_CACHE_SLOTS; ++s) open.push_back(content_stream_cache_path(s));
  EXPECT_EQ(std::count(open.begin(), open.end(), "QM/data/maps/m1.imgpart"), 0);
  EXPECT_EQ(std::count(open.begin(), open.end(), "QM/data/maps/m8.imgpart"), 1);
  EXPECT_EQ(std::count(open.begin(), open.end(), "QM/data/maps/m0.imgpart"), 1);
  // A piece past the end is no read.
  uint8_t buf[64];
  // The file has 10 bytes, so 60 from offset 5 cannot be had. The read fails as a whole instead of
  // giving the 5 that exist; buf is large enough, so the refusal comes from the file's end.
  EXPECT_FALSE(content_streamed_read(*content_file_at(0), 5, 60, buf));
}

// The entry keeps the size and CRC taken when the file was added, so chunks of a changed file
// would carry bytes that do not belong to that CRC. Building a chunk must give 0 instead.
TEST_F(CatalogueTest, StreamedFileChangedOnDiskIsNotServedUnderItsOldCrc) {
  write("QM/data/maps/a.imgpart", std::string(3000, 'a'));
  ASSERT_TRUE(content_file_add("QM/data/maps/a.imgpart", "Maps/a.imgpart"));
  const ContentEntry& e = *content_file_at(0);
  uint8_t head[4] = {0, 0, 0, 0};
  uint8_t out[2000];
  EXPECT_GT(content_chunk_build(e, 0, head, 4, out, sizeof out), 0u);
  // Closes the file the first build opened, so the next build has to go back to the path.
  content_stream_cache_close_all();
  write("QM/data/maps/a.imgpart", std::string(3000, 'b') + "longer");
  EXPECT_EQ(content_chunk_build(e, 0, head, 4, out, sizeof out), 0u);
  // Replaced by a file of the same size: the stamp still differs.
  std::filesystem::remove("QM/data/maps/a.imgpart");
  write("QM/data/maps/a.imgpart", std::string(3000, 'c'));
  EXPECT_EQ(content_chunk_build(e, 0, head, 4, out, sizeof out), 0u);
}

// Chunks of an in-memory and of a streamed entry put back together give the
// file; a chunk at the count is no chunk.
TEST_F(CatalogueTest, ChunksReassembleToTheFile) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>((i * 7919) % 251);
  std::string zeros(4000, '\0');
  write("Sounds/noise.wav", text);
  write("QM/data/maps/z.imgpart", zeros);
  ASSERT_TRUE(content_file_add("Sounds/noise.wav", "noise.wav"));
  ASSERT_TRUE(content_file_add("QM/data/maps/z.imgpart", "Maps/z.imgpart"));
  for (int i = 0; i < 2; ++i) {
    const ContentEntry& e = *content_file_at(i);
    const std::string& original = i == 0 ? text : zeros;
    // Rounds up to whole chunks of 1280 bytes: 3000 gives 3, the last with 440 bytes, and 4000
    // gives 4, the last with 160.
    uint32_t count = (static_cast<uint32_t>(e.size) + 1279) / 1280;
    std::string joined;
    bool any_compressed = false;
    for (uint32_t chunk = 0; chunk <= count; ++chunk) {
      uint8_t head[4];
      memcpy(head, &e.crc, 4);
      uint8_t out[1400];
      size_t n = content_chunk_build(e, static_cast<uint16_t>(chunk), head, 4, out, sizeof out);
      if (chunk == count) {
        EXPECT_EQ(n, 0u);
        continue;
      }
      // A chunk starts with the caller's 4 bytes, then index, total and length of 2 bytes each and
      // a flag byte, 11 in all. More than 11 means that at least one byte of the body follows.
      ASSERT_GT(n, 11u);
      uint16_t index, total, length;
      memcpy(&index, out + 4, 2);
      memcpy(&total, out + 6, 2);
      memcpy(&length, out + 8, 2);
      EXPECT_EQ(index, chunk);
      EXPECT_EQ(total, count);
      // The flag tells whether the body is compressed. length is the size after unpacking in both
      // cases, so it is compared with the unpacked result here and with the body itself below.
      if (out[10]) {
        any_compressed = true;
        uint8_t plain[NET_LZ_CHUNK_SIZE];
        ASSERT_EQ(net_lz_decompress(out + 11, n - 11, plain, sizeof plain), length);
        joined.append(reinterpret_cast<char*>(plain), length);
      } else {
        ASSERT_EQ(n - 11, length);
        joined.append(reinterpret_cast<char*>(out + 11), length);
      }
    }
    EXPECT_EQ(joined, original);
    EXPECT_EQ(e.crc, zlib_crc(original));
    if (i == 1) {
      EXPECT_TRUE(any_compressed);
    }
  }
}

// A flood of chunk requests waits in a bounded queue and goes out at a fixed
// number per tick.
TEST_F(CatalogueTest, ChunkRequestsAreBoundedPerPlayer) {
  test_world_reset();
  SendCapture capture;
  NetSession* s = net_session_get(3);
  ASSERT_NE(s, nullptr);
  // The session is marked as joined by hand and cleared again at the end, so the slot does not
  // look occupied to what runs later.
  s->connected = 1;
  s->accepted = 1;
  // Exactly 200 chunks, numbered 0 to 199, so the 200 used further down is the first number past
  // the end.
  write("Sounds/big.wav", std::string(200 * 1280, 'q'));
  ASSERT_TRUE(content_file_add("Sounds/big.wav", "big.wav"));
  uint32_t crc = content_file_at(0)->crc;
  for (int i = 0; i < 1000; ++i) {
    uint8_t request[6];
    memcpy(request, &crc, 4);
    // Numbers stay between 0 and 149 and all exist, so requests are turned away here for want of
    // room and not for a bad chunk.
    uint16_t chunk = static_cast<uint16_t>(i % 150);
    memcpy(request + 4, &chunk, 2);
    content_link_handle_chunk_request(3, request, sizeof request);
  }
  EXPECT_EQ(content_link_waiting(3), CONTENT_LINK_QUEUE);
  content_link_pump();
  EXPECT_EQ(capture.with_id(ID_CONTENT_CHUNK).size(), static_cast<size_t>(CONTENT_LINK_CHUNKS_PER_TICK));
  for (int i = 0; i < 10; ++i) content_link_pump();
  // Eleven ticks empty the queue, and the total equals its size: requests beyond the bound were
  // dropped, not kept for later.
  EXPECT_EQ(capture.with_id(ID_CONTENT_CHUNK).size(), static_cast<size_t>(CONTENT_LINK_QUEUE));
  // Unknown file and chunk numbers past the count are not answered.
  capture.clear();
  uint8_t bad[6] = {1, 2, 3, 4, 0, 0};
  content_link_handle_chunk_request(3, bad, sizeof bad);
  uint8_t past[6];
  memcpy(past, &crc, 4);
  uint16_t count = 200;
  memcpy(past + 4, &count, 2);
  content_link_handle_chunk_request(3, past, sizeof past);
  // The pump has to run before looking, since a request that was taken would still be waiting in
  // the queue.
  content_link_pump();
  EXPECT_TRUE(capture.with_id(ID_CONTENT_CHUNK).empty());
  s->connected = 0;
  s->accepted = 0;
}

// The sound is added first and the script second, yet the script is expected first: scripts come
// before files in the list. The catalogue must be attached before a list is asked for, as the
// handler takes its entries from the source set there.
TEST_F(CatalogueTest, ContentListNamesEveryEntryByCrcInCatalogueOrder) {
  test_world_reset();
  SendCapture capture;
  write("a.nut", "print(1)");
  write("Sounds/s.wav", "wave");
  ASSERT_TRUE(content_file_add("Sounds/s.wav", "s.wav"));
  ASSERT_TRUE(content_script_add("a.nut", "f/a.nut", true));
  content_catalogue_attach();
  uint8_t format = 2;
  net_handle_content_list(0, &format, 1);
  ASSERT_EQ(capture.messages.size(), 1u);
  const std::vector<uint8_t>& p = capture.messages[0].payload;
  ASSERT_GE(p.size(), 7u);
  EXPECT_EQ(p[5], 2);
  // A 7-byte header precedes the entries. Within an entry the CRC is at 0, the auto-run byte at 8
  // and the name at 10.
  uint32_t crc;
  memcpy(&crc, p.data() + 7, 4);
  EXPECT_EQ(crc, zlib_crc("print(1)"));
  EXPECT_EQ(p[7 + 8], 1);  // not auto-run
  EXPECT_EQ(std::string(p.begin() + 7 + 10, p.begin() + 7 + 10 + 7), "f/a.nut");
  // The old form names the files by their CRC too.
  capture.clear();
  // An empty request asks for the old form, whose first entry begins after 2 bytes instead of 7.
  net_handle_content_list(0, nullptr, 0);
  ASSERT_EQ(capture.messages.size(), 1u);
  memcpy(&crc, capture.messages[0].payload.data() + 2, 4);
  EXPECT_EQ(crc, zlib_crc("print(1)"));
  // Detaches the catalogue, so a later test does not get its lists from it.
  net_content_set_source(nullptr);
}

// Custom model files come from their own table; 129 carries the key and
// the item before the chunk fields.
ContentEntry g_model_file;
// Knows one file, item 2 of key 700, and gives null for other pairs, which the link must leave
// unanswered.
const ContentEntry* model_file(int32_t key, int item) { return key == 700 && item == 2 ? &g_model_file : nullptr; }
int model_count() { return 1; }
const ContentEntry* model_at(int index) { return index == 0 ? &g_model_file : nullptr; }
const ContentModelSource MODEL_SOURCE = {model_file, model_count, model_at};

TEST_F(CatalogueTest, ModelChunksNameTheKeyAndItem) {
  test_world_reset();
  SendCapture capture;
  NetSession* s = net_session_get(4);
  s->connected = 1;
  s->accepted = 1;
  g_model_file = ContentEntry{};
  snprintf(g_model_file.name, sizeof g_model_file.name, "car.dff");
  g_model_file.data = std::make_shared<const std::vector<uint8_t>>(2000, 7);
  g_model_file.size = 2000;
  content_model_source_set(&MODEL_SOURCE);
  // 2000 bytes make two chunks of 1280 and 720. The first case asks for the second one and gets
  // length 720; the others fail on an unknown item, an unknown key and chunk 2, which equals the
  // count.
  const struct {
    int32_t key;
    uint8_t item;
    uint16_t chunk;
    bool answered;
  } cases[] = {{700, 2, 1, true}, {700, 1, 0, false}, {701, 2, 0, false}, {700, 2, 2, false}};
  for (const auto& c : cases) {
    capture.clear();
    uint8_t request[7];
    memcpy(request, &c.key, 4);
    request[4] = c.item;
    memcpy(request + 5, &c.chunk, 2);
    content_link_handle_model_chunk_request(4, request, sizeof request);
    content_link_pump();
    auto sent = capture.with_id(ID_CATALOGUE_CHUNK);
    ASSERT_EQ(sent.size(), c.answered ? 1u : 0u) << c.key << " " << int(c.item) << " " << c.chunk;
    if (!c.answered) continue;
    const std::vector<uint8_t>& p = sent[0].payload;
    int32_t key;
    uint16_t chunk, count, length;
    // The head is 5 bytes here, key and item, so the chunk fields sit one byte later than in a
    // file chunk: index at 5, count at 7, length at 9.
    memcpy(&key, p.data(), 4);
    memcpy(&chunk, p.data() + 5, 2);
    memcpy(&count, p.data() + 7, 2);
    memcpy(&length, p.data() + 9, 2);
    EXPECT_EQ(key, 700);
    EXPECT_EQ(p[4], 2);
    EXPECT_EQ(chunk, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(length, 720);
  }
  content_model_source_set(nullptr);
  s->connected = 0;
  s->accepted = 0;
}

TEST_F(CatalogueTest, OldListFormTooSmallForTheCatalogueSaysSo) {
  write("Sounds/s.wav", "wave");
  for (const char* name : {"first.wav", "second.wav", "third.wav"}) ASSERT_TRUE(content_file_add("Sounds/s.wav", name));
  content_catalogue_attach();
  // An entry takes 9 fixed bytes and its name. first.wav fills 18, and the 4 bytes left cannot
  // hold second.wav, which needs 19.
  uint8_t buf[2 + 9 + 9 + 4];
  size_t n = 0;
  std::string out = output_of([&] { n = net_content_list_old(buf, sizeof buf); });
  EXPECT_EQ(n, 2u + 9u + 9u);
  // The count is that of the entries written, 1 and not 3, so it matches the 20 bytes returned.
  EXPECT_EQ(buf[0], 1);
  EXPECT_NE(out.find("CONTENT: the content list has 3 files, only 1 fit the old list form"), std::string::npos) << out;
  net_content_set_source(nullptr);
}

}  // namespace
