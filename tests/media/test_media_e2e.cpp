// The catalogue through the real Server binary: a joined client fetches
// every entry over the game link in chunks, curl fetches the same files
// over HTTP from the media server, and the radio stations reach the list.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../content/content_test_util.h"
#include "http_test_client.h"
#include "net/net_encode.h"
#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// The tests run the real server on files written into its own folder, then compare what a client
// gets back with the bytes that went in. The fixture keeps those bytes in a map keyed by CRC, so a
// listed entry leads straight to its expected content. A joined client reads the list with
// receive_list, passes each entry to download, and the result is checked by size, CRC and bytes,
// with curl_fetch repeating part of the work over HTTP. Files and settings must be written before
// the server starts, and the client must join before it sends any request.
const uint8_t ID_CONTENT_LIST_REQUEST = 99;
const uint8_t ID_CONTENT_LIST = 100;
const uint8_t ID_CONTENT_CHUNK_REQUEST = 101;
const uint8_t ID_CONTENT_CHUNK = 102;
const uint8_t ID_CLIENT_READY = 126;
const uint8_t ID_CONTENT_LOCATION = 210;

// One entry of the list. On the wire it is 4 bytes of CRC, 4 of size, 1 flag byte, 1 byte of name
// length and then the name, so an entry takes 10 bytes plus the name.
struct ListedFile {
  uint32_t crc;
  int32_t size;
  uint8_t not_auto_run;
  std::string name;
};

uint32_t zlib_crc(const std::string& b) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Deterministic filler: the same n and seed give the same bytes on every run, and the unsigned
// arithmetic wraps by definition. Blocks of 700 bytes alternate between generator output and the
// letter r, so the first 1280-byte chunk holds 700 mixed bytes followed by 580 repeated ones.
std::string pattern_bytes(size_t n, int seed) {
  std::string out(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Runs of repeated bytes too, so some chunks compress.
    out[i] = static_cast<char>((i / 700) % 2 ? 'r' : static_cast<char>(x >> 24));
  }
  return out;
}

// The chunked list: packets until the count is reached.
std::vector<ListedFile> receive_list(JoinClient& c) {
  std::vector<ListedFile> files;
  // The total is known only once a packet has arrived; -1 makes the loop run at least once.
  int packets = -1, seen = 0;
  while (packets < 0 || seen < packets) {
    TestMessage m;
    if (!c.receive(ID_CONTENT_LIST, &m, 20000)) return {};
    const std::vector<uint8_t>& p = m.payload;
    // The header is 7 bytes: three fixed bytes, one that is not looked at, the packet count at
    // offset 4 and the 16-bit entry count at offset 5.
    if (p.size() < 7 || p[0] != 0xFF || p[1] != 0xFF || p[2] != 0x02) return {};
    packets = p[4];
    ++seen;
    uint16_t entries;
    memcpy(&entries, p.data() + 5, 2);
    size_t at = 7;
    for (int i = 0; i < entries; ++i) {
      ListedFile f;
      memcpy(&f.crc, p.data() + at, 4);
      memcpy(&f.size, p.data() + at + 4, 4);
      f.not_auto_run = p[at + 8];
      uint8_t n = p[at + 9];
      f.name.assign(reinterpret_cast<const char*>(p.data() + at + 10), n);
      at += 10 + n;
      files.push_back(f);
    }
  }
  return files;
}

// Asks for every chunk (again for lost ones, a queue's worth at a time) and
// puts the file together.
bool download(JoinClient& c, const ListedFile& f, std::string* out) {
  // Rounds up to whole 1280-byte chunks: 3000 bytes give 4279 / 1280 = 3, and 90000 bytes give 71.
  // A size of 0 gives no chunks, so both loops are skipped and the result is an empty file.
  uint32_t count = (static_cast<uint32_t>(f.size) + 1279) / 1280;
  std::map<uint32_t, std::string> chunks;
  // Each round asks for at most the 32 lowest missing chunks, then collects answers until 500 ms
  // pass without one. With no loss, 71 chunks take three rounds of 32, 32 and 7. The round limit
  // ends the test if the server stops answering.
  for (int round = 0; round < 200 && chunks.size() < count; ++round) {
    int asked = 0;
    for (uint32_t i = 0; i < count && asked < 32; ++i) {
      if (chunks.count(i)) continue;
      uint8_t req[6];
      memcpy(req, &f.crc, 4);
      uint16_t chunk = static_cast<uint16_t>(i);
      memcpy(req + 4, &chunk, 2);
      c.send(ID_CONTENT_CHUNK_REQUEST, req, sizeof req);
      ++asked;
    }
    TestMessage m;
    while (c.receive(ID_CONTENT_CHUNK, &m, 500)) {
      const std::vector<uint8_t>& p = m.payload;
      // The chunk header is 11 bytes: CRC, index, total and plain length, then a flag that says
      // whether the data is compressed.
      if (p.size() < 11) return false;
      uint32_t crc;
      uint16_t index, total, length;
      memcpy(&crc, p.data(), 4);
      memcpy(&index, p.data() + 4, 2);
      memcpy(&total, p.data() + 6, 2);
      memcpy(&length, p.data() + 8, 2);
      // A late answer for another file may still be in the queue; it is passed over, not treated
      // as a failure.
      if (crc != f.crc || total != count) continue;
      if (p[10]) {
        uint8_t plain[NET_LZ_CHUNK_SIZE];
        // The unpacked size must equal the length in the header, otherwise the whole download
        // fails.
        if (net_lz_decompress(p.data() + 11, p.size() - 11, plain, sizeof plain) != length) return false;
        chunks[index] = std::string(reinterpret_cast<char*>(plain), length);
      } else {
        chunks[index] = std::string(reinterpret_cast<const char*>(p.data() + 11), p.size() - 11);
      }
    }
  }
  if (chunks.size() != count) return false;
  out->clear();
  // The map iterates by index, so chunks that came out of order are joined in file order, and a
  // chunk received twice counts once.
  for (auto& [i, bytes] : chunks) *out += bytes;
  return true;
}

// The -f option turns an HTTP error status into a failing exit code. The marker string is then
// returned instead of reading curl.out, which each call reuses and which could still hold an
// earlier answer.
std::string curl_fetch(const std::string& url, const std::string& dir) {
  std::string file = dir + "/curl.out";
  std::string command = "curl -s -f -o '" + file + "' '" + url + "'";
  if (system(command.c_str()) != 0) return "<curl failed>";
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own server folder, a free media port and the same small catalogue. The tests
// start the server themselves, after SetUp has put everything in place.
class MediaE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    media_port_ = test_free_tcp_port();
    server_.write_conf("radio_http_port " + std::to_string(media_port_) + "\n");
    server_.write_file("QM/content.xml", "<content>\n  <script folder=\"main\" />\n</content>\n");
    server_.write_file("Scripts/main/Script.xml",
                       "<scripts>\n"
                       "  <script file=\"hud.nut\" client=\"1\" load=\"0\" />\n"
                       "  <sprite file=\"logo.png\" />\n"
                       "  <sound file=\"bell.wav\" />\n"
                       "</scripts>\n");
    add("Scripts/main/hud.nut", "print(\"client side\");\n");
    add("Scripts/main/Sprites/logo.png", pattern_bytes(3000, 1));
    add("Sounds/bell.wav", pattern_bytes(20000, 2));
    add("QM/txd/city.txd", pattern_bytes(6000, 3));
    add("QM/data/maps/island.imgpart", pattern_bytes(90000, 4));
    add("Radio/Rock/one.mp3", test_mp3_frames(60));
    add("Radio/Talk_stream/show.mp3", test_mp3_frames(50));
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early, so the server may still be running here.
    if (server_.running()) server_.stop();
  }
  // Writes a file and remembers its bytes for the comparison. The XML files bypass this, so an
  // entry carrying their content would fail the CRC lookup.
  void add(const std::string& path, const std::string& bytes) {
    server_.write_file(path, bytes);
    by_crc_[zlib_crc(bytes)] = bytes;
  }

  TestServer server_;
  int media_port_ = 0;
  std::map<uint32_t, std::string> by_crc_;
};

TEST_F(MediaE2e, JoinedClientReceivesTheWholeCatalogueBothWays) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  ASSERT_TRUE(server_.has_line("RADIO: stream file server listening on TCP port " + std::to_string(media_port_) +
                               " (open/forward this TCP port next to the UDP game port)"))
      << server_.output();
  EXPECT_TRUE(server_.has_line("RADIO: 2 custom station(s), 2 song(s) will be sent to the clients"));

  JoinClient client("127.0.0.31");
  JoinFields fields;
  fields.name = "Loader";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();

  // Client settings name the media port.
  client.send(ID_CLIENT_READY, nullptr, 0);
  TestMessage location;
  ASSERT_TRUE(client.receive(ID_CONTENT_LOCATION, &location, 20000));
  ASSERT_GE(location.payload.size(), 4u);
  uint16_t port;
  // The port is a 16-bit value that follows the first payload byte.
  memcpy(&port, location.payload.data() + 1, 2);
  EXPECT_EQ(port, media_port_);

  uint8_t format = 2;
  client.send(ID_CONTENT_LIST_REQUEST, &format, 1);
  std::vector<ListedFile> files = receive_list(client);
  std::set<std::string> names;
  for (const ListedFile& f : files) names.insert(f.name);
  // This has to be an ASSERT: a failed receive_list returns an empty vector, and files[0] and
  // files[1] are read next. Seven files went through add() and stations.txt is an eighth
  // candidate, so the expected seven mean that one of them is not listed.
  ASSERT_EQ(files.size(), 7u) << server_.output();
  EXPECT_EQ(files[0].name, "main/hud.nut");
  EXPECT_EQ(files[0].not_auto_run, 1);
  EXPECT_EQ(files[1].name, "main/Sprites/logo.png");
  // These are looked up in a set, so their place in the list is free, unlike the first two
  // entries. The folder names here differ from those on disk: QM/txd/city.txd is listed as
  // Txd/city.txd.
  for (const char* n : {"bell.wav", "Txd/city.txd", "Maps/island.imgpart", "Radio/stations.txt"})
    EXPECT_EQ(names.count(n), 1u) << n;

  std::string stations;
  for (const ListedFile& f : files) {
    std::string bytes;
    ASSERT_TRUE(download(client, f, &bytes)) << f.name;
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), f.size) << f.name;
    EXPECT_EQ(zlib_crc(bytes), f.crc) << f.name;
    // The server generates this entry, so there is no stored original; its text is kept for the
    // station check after the loop.
    if (f.name == "Radio/stations.txt") {
      stations = bytes;
      continue;
    }
    // Checked before the lookup below, because operator[] would quietly insert an empty string for
    // an unknown CRC.
    ASSERT_EQ(by_crc_.count(f.crc), 1u) << f.name;
    EXPECT_EQ(bytes, by_crc_[f.crc]) << f.name;
    // The content files (not the client scripts) over HTTP too.
    if (f.name.find('/') == std::string::npos || f.name.rfind("main/", 0) != 0) {
      char target[64];
      // The path is the CRC as eight zero-padded hex digits, an underscore and the decimal size,
      // so CRC 0xabcd with size 12 becomes /c/0000abcd_12.
      snprintf(target, sizeof target, "/c/%08x_%d", f.crc, f.size);
      EXPECT_EQ(curl_fetch("http://127.0.0.1:" + std::to_string(media_port_) + target, server_.dir()), bytes)
          << f.name;
    }
  }
  // The station is called Talk, without the _stream ending of its folder, and its B line carries
  // the media port and the full folder name.
  EXPECT_NE(stations.find("S|Talk\nB|@" + std::to_string(media_port_) + "/Talk_stream/\nT|show.mp3|"),
            std::string::npos)
      << stations;
  EXPECT_EQ(curl_fetch("http://127.0.0.1:" + std::to_string(media_port_) + "/radio/Talk_stream/show.mp3",
                       server_.dir()),
            test_mp3_frames(50));
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(MediaE2e, RestartedServerListensAgainOnTheSameMediaPort) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  // A finished download leaves the server's side of the connection in
  // TIME_WAIT, which keeps the port unless the listener reuses it.
  HttpAnswer a = http_get(media_port_, "GET /radio/Talk_stream/show.mp3 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(server_.stop(), 0);
  ASSERT_TRUE(server_.start());
  // The output of both runs is kept: wait for the second ready line.
  for (int i = 0; i < 150 && server_.count_lines("SERVER: ready - listening on UDP port") < 2; ++i)
    server_.wait_for("(a line no server prints)", 200);
  ASSERT_EQ(server_.count_lines("SERVER: ready - listening on UDP port"), 2) << server_.output();
  EXPECT_EQ(server_.count_lines("RADIO: stream file server listening on TCP port " + std::to_string(media_port_)), 2)
      << server_.output();
  EXPECT_EQ(http_get(media_port_, "GET /radio/Talk_stream/show.mp3 HTTP/1.1\r\n\r\n").status, 200);
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

// Requests for the content list while one is still on its way are folded
// into one answer that follows it: ten requests in a burst draw two lists.
TEST(MediaE2eList, OneContentListInFlightPerPlayer) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n</content>\n");
  // About 290 KB of list: far more than a peer's reliable window.
  for (int i = 0; i < 4000; ++i) {
    char name[96];
    snprintf(name, sizeof name, "QM/radar/%s%04d.png", std::string(44, 'r').c_str(), i);
    // Each file holds its own number, so no two of the 4000 have the same content.
    server.write_file(name, std::to_string(i));
  }
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready(30000)) << server.output();
  JoinClient client("127.0.0.32");
  JoinFields fields;
  fields.name = "Lister";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server.port()), fields)) << server.output();
  uint8_t format = 2;
  // Taken before the first request, so the wait further down covers at least the full time since
  // the server could have seen it.
  auto burst_time = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) client.send(ID_CONTENT_LIST_REQUEST, &format, 1);
  std::vector<ListedFile> first = receive_list(client);
  std::vector<ListedFile> second = receive_list(client);
  ASSERT_EQ(first.size(), 4000u);
  ASSERT_EQ(second.size(), 4000u);
  // Nothing more comes: the eight other requests were folded in.
  TestMessage extra;
  EXPECT_FALSE(client.receive(ID_CONTENT_LIST, &extra, 3000));
  // A request after the lists went out, in the next window of the list's
  // answer budget (two lists per 5 s), is answered again.
  while (std::chrono::steady_clock::now() - burst_time < std::chrono::milliseconds(5500)) client.service(50);
  client.send(ID_CONTENT_LIST_REQUEST, &format, 1);
  EXPECT_EQ(receive_list(client).size(), 4000u);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
