// Radio stations from fixture folders and the MP3 frame scan.
#include <sys/wait.h>

#include "content/content_scan.h"
#include "../content/content_test_util.h"
#include "media/media_radio.h"
#include "media/media_server.h"
#include "server/config.h"

namespace {

// Builds radio stations from folders that each test writes under Radio/, then checks the station
// table, the log text and the catalogue entries that result. build() runs the scan and returns
// what it printed, so a test must write its files and change g_config before calling it.
class RadioTest : public ContentFolderTest {
 protected:
  void SetUp() override {
    ContentFolderTest::SetUp();
    config_set_defaults(&g_config);
    g_config.radio_http_port = 0;  // the media server stays off
  }
  std::string build() {
    return output_of([] { radio_stations_build(); });
  }
};

TEST_F(RadioTest, FrameScan) {
  // The length 10 is given because the header contains zero bytes. Its last byte announces 5 more
  // bytes, the x's, which the scan must skip.
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + "xxxxx";
  // Junk before and after the frames adds no time. A run of 0xFF looks like the start of a frame
  // at each byte but never becomes a valid header, so it measures 0.
  const struct {
    std::string bytes;
    uint32_t ms;
  } cases[] = {
      {test_mp3_frames(100), test_mp3_ms(100)},
      {id3 + test_mp3_frames(40), test_mp3_ms(40)},
      {"junk" + test_mp3_frames(40) + "TAG", test_mp3_ms(40)},
      {std::string(5000, 'x'), 0},
      {std::string(5000, '\xFF'), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(radio_mp3_duration_ms(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.ms);
}

TEST_F(RadioTest, Mp3MadeByFfmpegMeasuresItsLength) {
  // Input comes from /dev/null so that ffmpeg does not read from the terminal of the test run.
  int status = system("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -ac 1 -ar 44100 "
                      "-codec:a libmp3lame -b:a 64k -y tone.mp3 </dev/null");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ffmpeg (scripts/packages.txt) must be installed";
  uint32_t ms = radio_mp3_file_duration_ms("tone.mp3");
  // An MP3 consists of whole frames and the encoder pads the sound, so the length is near 3000 ms
  // but not exact.
  EXPECT_GE(ms, 2900u);
  EXPECT_LE(ms, 3200u);
}

TEST_F(RadioTest, StationsInNameOrderWithTheirKinds) {
  write("Radio/b/one.mp3", test_mp3_frames(60));
  // The capital T tests the order: one.mp3 must come first, which a plain byte comparison would
  // turn round.
  write("Radio/b/Two.mp3", test_mp3_frames(80));
  write("Radio/b/short.mp3", test_mp3_frames(20));
  write("Radio/b/fake.mp3", std::string(2000, 'z'));
  write("Radio/A_stream/s.mp3", test_mp3_frames(60));
  // A file with no address in it does not decide the folder; the address comes from stream.txt.
  write("Radio/c_live/live.txt", "# only a comment\n");
  // The byte order mark, the blanks, the url= prefix and the line end must all be gone from
  // live_address.
  write("Radio/c_live/stream.txt", "\xEF\xBB\xBF  url=http://radio.invalid/stream  \r\n");
  write("Radio/d_live/live.txt", "http://radio.invalid/a b\n");
  write("Radio/empty/notes.txt", "x");
  // The port goes into the address of the A station. This test starts no server on it.
  g_config.radio_http_port = 4321;
  std::string out = build();
  ASSERT_EQ(radio_station_count(), 3) << out;
  // Station numbers start at 100, while radio_station_get() takes an index from 0.
  EXPECT_STREQ(radio_station_name(100), "A");
  EXPECT_STREQ(radio_station_name(101), "b");
  EXPECT_STREQ(radio_station_name(102), "c");
  EXPECT_EQ(radio_station_name(103), nullptr);
  EXPECT_STREQ(radio_station_get(0)->address, "@4321/A_stream/");
  EXPECT_STREQ(radio_station_get(2)->live_address, "http://radio.invalid/stream");
  for (const char* line : {"RADIO: station 100 \"A\" (STREAM): 1 song(s), 0:01",
                           "RADIO: station 102 \"c\" (LIVE): http://radio.invalid/stream",
                           "is not a readable MP3 (or shorter than a second), skipped",
                           "RADIO: live folder \"d_live\": the address must not contain a space or '|', skipped",
                           "RADIO: folder \"empty\" has no .mp3 files, skipped",
                           "RADIO: 3 custom station(s), 3 song(s) will be sent to the clients"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n') > 0, true);
  // b's songs are streamed catalogue entries named by their CRC, then the list.
  const RadioStation* b = radio_station_get(1);
  ASSERT_EQ(b->track_count, 2);
  // The song of A is not in the catalogue, so b's two songs take entries 0 and 1 and the list is
  // entry 2.
  const ContentEntry* first = content_file_at(0);
  char name[64];
  snprintf(name, sizeof name, "Radio/s1t0_%08x.mp3", first->crc);
  EXPECT_STREQ(first->name, name);
  EXPECT_TRUE(first->streamed);
  // The track name leaves out the six characters of "Radio/".
  EXPECT_STREQ(b->tracks[0].name, name + 6);
  EXPECT_EQ(b->tracks[0].duration_ms, test_mp3_ms(60));
  EXPECT_EQ(b->tracks[1].duration_ms, test_mp3_ms(80));
  const ContentEntry* list = content_file_at(2);
  EXPECT_STREQ(list->name, "Radio/stations.txt");
  std::string text(list->data->begin(), list->data->end());
  // rfind at position 0 tests for a prefix. It stops after b's station line because the track
  // lines that follow contain CRCs.
  EXPECT_EQ(text.rfind("QMRADIO 1\nS|A\nB|@4321/A_stream/\nT|s.mp3|" + std::to_string(test_mp3_ms(60)) + "\nS|b\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("S|c\nL|http://radio.invalid/stream\n"), std::string::npos);
}

TEST_F(RadioTest, AFolderTakesAtMost96Tracks) {
  std::string song = test_mp3_frames(40);
  // Starting at 1000 gives all the names the same number of digits.
  for (int i = 0; i < 100; ++i) write("Radio/many/t" + std::to_string(1000 + i) + ".mp3", song);
  build();
  ASSERT_EQ(radio_station_count(), 1);
  EXPECT_EQ(radio_station_get(0)->track_count, RADIO_TRACKS_MAX);
}

TEST_F(RadioTest, NoUsableFolderPutsNoListIntoTheCatalogue) {
  write("Radio/x/short.mp3", test_mp3_frames(10));
  // The song itself is long enough; the dot at the start of the folder name rules it out.
  write("Radio/.hidden/s.mp3", test_mp3_frames(60));
  build();
  EXPECT_EQ(radio_station_count(), 0);
  EXPECT_EQ(content_file_find_name("Radio/stations.txt"), nullptr);
}

}  // namespace
