// The media server in-process on a loopback port: catalogue files, the
// loading state, the errors, keep-alive, the connection limits and radio
// ranges.
#include <zlib.h>

#include <chrono>
#include <thread>

#include "../content/content_test_util.h"
#include "http_test_client.h"
#include "media/media_server.h"
#include "server/config.h"

namespace {

// Runs a real media server inside the test process, on a free port, with two catalogue files in
// the fixture's content folder. SetUp writes and adds the files, switches the media state to
// running and then starts the server. The tests send plain HTTP text to it through the client
// helpers, with target() building the path of a catalogue entry from its CRC and size. TearDown
// stops the server before the base class ends its part.
class MediaServerTest : public ContentFolderTest {
 protected:
  void SetUp() override {
    ContentFolderTest::SetUp();
    config_set_defaults(&g_config);
    port_ = test_free_tcp_port();
    g_config.radio_http_port = port_;
    g_config.content_http = 1;
    std::string bytes;
    // 31 is odd, so the bytes run through all 256 values before they repeat, and a body with one
    // byte lost or added would not compare equal.
    for (int i = 0; i < 16384; ++i) bytes += static_cast<char>(i * 31 % 256);
    write("Sounds/small.wav", bytes);
    write("QM/data/maps/big.imgpart", std::string(200000, 'm'));
    // The order of these two calls fixes the indexes the tests use: 0 is the small file, 1 the big
    // one.
    ASSERT_TRUE(content_file_add("Sounds/small.wav", "small.wav"));
    ASSERT_TRUE(content_file_add("QM/data/maps/big.imgpart", "Maps/big.imgpart"));
    media_set_running();
    ASSERT_TRUE(output_of([] { media_server_start(); }).find("listening on TCP port") != std::string::npos);
  }
  void TearDown() override {
    media_server_stop();
    media_set_running();
    ContentFolderTest::TearDown();
  }
  // Gives the path of entry i: the CRC as eight hex digits, an underscore and the size in decimal.
  // CRC 0x1A2B with 16384 bytes gives /c/00001A2B_16384.
  std::string target(int i) const {
    const ContentEntry* e = content_file_at(i);
    char t[64];
    snprintf(t, sizeof t, "/c/%08X_%d", e->crc, e->size);
    return t;
  }
  // Reads the file from disk at the time of the call. One that cannot be opened gives an empty
  // string.
  static std::string file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int port_ = 0;
};

TEST_F(MediaServerTest, CatalogueFilesByCrcAndSize) {
  for (int i = 0; i < 2; ++i) {
    HttpAnswer a = http_get(port_, "GET " + target(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(a.ok) << i;
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(a.body, file(i == 0 ? "Sounds/small.wav" : "QM/data/maps/big.imgpart"));
  }
  HttpAnswer head = http_get(port_, "HEAD " + target(0) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 16384"), std::string::npos);
  // A wrong size, a broken name, another path.
  const ContentEntry* e = content_file_at(0);
  char wrong[64];
  // The size is 16385, one more than entry 0 has, so a known CRC alone must not be enough to get a
  // file.
  snprintf(wrong, sizeof wrong, "/c/%08x_%d", e->crc, e->size + 1);
  for (const std::string& t : {std::string(wrong), std::string("/c/1234"), std::string("/x")})
    EXPECT_EQ(http_get(port_, "GET " + t + " HTTP/1.1\r\n\r\n").status, 404) << t;
  EXPECT_EQ(http_get(port_, "POST " + target(0) + " HTTP/1.1\r\n\r\n").status, 405);
  // The request line has no HTTP version, which makes it malformed although the path exists.
  EXPECT_EQ(http_get(port_, "GET " + target(0) + "\r\n\r\n").status, 400);
}

TEST_F(MediaServerTest, LoadingStateAnswers404) {
  // The entry stays in the catalogue and the server keeps running; the state alone turns the same
  // request from 404 to 200.
  media_set_loading();
  EXPECT_EQ(http_get(port_, "GET " + target(0) + " HTTP/1.1\r\n\r\n").status, 404);
  media_set_running();
  EXPECT_EQ(http_get(port_, "GET " + target(0) + " HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(MediaServerTest, StreamedFileChangedOnDiskIsNotServed) {
  // The path still carries the CRC and size of the 200000 bytes that were added, while the disk
  // now holds 200001 others.
  write("QM/data/maps/big.imgpart", std::string(200001, 'n'));
  EXPECT_EQ(http_get(port_, "GET " + target(1) + " HTTP/1.1\r\n\r\n").status, 404);
}

TEST_F(MediaServerTest, KeepAliveFor4000RequestsThenClose) {
  int fd = http_connect(port_);
  ASSERT_GE(fd, 0);
  std::string pending;
  std::string request = "GET " + target(0) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < MEDIA_REQUESTS_PER_CONNECTION; ++i) {
    ASSERT_TRUE(http_send(fd, request)) << i;
    HttpAnswer a = http_read(fd, &pending);
    ASSERT_TRUE(a.ok) << i;
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(a.body.size(), 16384u);
    ASSERT_NE(a.head.find("Connection: keep-alive"), std::string::npos);
  }
  // The last answer still said keep-alive, so the close comes from the request limit and a client
  // cannot foresee it from the headers.
  EXPECT_TRUE(http_closed(fd));
  close(fd);
}

TEST_F(MediaServerTest, Http10AndConnectionCloseEndTheConnection) {
  // HTTP/1.0 ends the connection by default, HTTP/1.1 only when the client asks for it.
  for (const char* extra : {" HTTP/1.0\r\n\r\n", " HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
    int fd = http_connect(port_);
    std::string pending;
    http_send(fd, "GET " + target(0) + extra);
    HttpAnswer a = http_read(fd, &pending);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(http_closed(fd));
    close(fd);
  }
}

// Waits (bounded) until the server holds n connection threads.
bool wait_connections(int n) {
  // 3000 rounds of 10 ms allow about 30 seconds. Polling is needed because server threads start
  // and end some time after the client's connect or close returns.
  for (int i = 0; i < 3000; ++i) {
    if (media_server_connections() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(MediaServerTest, The65thConnectionAndAnAddressOverItsShareGet503) {
  std::vector<int> fds;
  // No request is sent: idle connections take up places too. They all come from the machine's own
  // address, which may fill the whole server.
  for (int i = 0; i < MEDIA_CONNECTIONS_MAX; ++i) {
    fds.push_back(http_connect(port_));
    ASSERT_GE(fds.back(), 0);
  }
  // A connect can succeed before the server has accepted it, so the extra connection must wait
  // until all places are really taken.
  ASSERT_TRUE(wait_connections(MEDIA_CONNECTIONS_MAX));
  int extra = http_connect(port_);
  std::string pending;
  EXPECT_EQ(http_read(extra, &pending).status, 503);
  close(extra);
  for (int fd : fds) close(fd);
  // Connections left over from the first half would spoil the exact count that the second half
  // waits for.
  ASSERT_TRUE(wait_connections(0));

  // Another address than the machine's own holds at most its share.
  std::vector<int> mine;
  for (int i = 0; i < MEDIA_CONNECTIONS_PER_ADDRESS; ++i) mine.push_back(http_connect(port_, "127.0.0.2"));
  ASSERT_TRUE(wait_connections(MEDIA_CONNECTIONS_PER_ADDRESS));
  int over = http_connect(port_, "127.0.0.2");
  EXPECT_EQ(http_read(over, &pending).status, 503);
  close(over);
  // The share is counted by address: while the other address is refused, the machine's own is
  // still served.
  EXPECT_EQ(http_get(port_, "GET " + target(0) + " HTTP/1.1\r\n\r\n").status, 200);
  for (int fd : mine) close(fd);
}

TEST_F(MediaServerTest, ClientLeavingMidBodyLeavesTheServerServing) {
  // A file of the largest permitted size makes it likely that the server is still sending when the
  // client leaves. It becomes entry 2.
  write("Sounds/huge.wav", std::string(CONTENT_FILE_SIZE_MAX, 'h'));
  ASSERT_TRUE(content_file_add("Sounds/huge.wav", "huge.wav"));
  media_set_running();
  for (int i = 0; i < 3; ++i) {
    int fd = http_connect(port_);
    http_send(fd, "GET " + target(2) + " HTTP/1.1\r\n\r\n");
    char some[1000];
    // One received byte is enough to show that the answer has begun before the socket is closed.
    ASSERT_GT(recv(fd, some, sizeof some, 0), 0);
    close(fd);
  }
  // The count must fall back to 0, so a thread whose client vanished may not stay behind.
  ASSERT_TRUE(wait_connections(0));
  EXPECT_EQ(http_get(port_, "GET " + target(0) + " HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(MediaServerTest, RadioFilesWithRanges) {
  std::string song = test_mp3_frames(50);
  write("Radio/A_stream/song.mp3", song);
  // The same song lies in a folder without the _stream ending, so the 403 below depends on the
  // folder and not on the file.
  write("Radio/plain/song.mp3", song);
  const std::string path = "/radio/A_stream/song.mp3";
  const long long size = static_cast<long long>(song.size());
  // first and last are both inclusive: 100-199 is 100 bytes. An end before the start counts as an
  // open end, a suffix range is ignored and gives the whole file, and 0 to -1 stands for an empty
  // body.
  const struct {
    const char* range;
    int status;
    long long first, last;
  } cases[] = {
      {"", 200, 0, size - 1},
      {"Range: bytes=100-\r\n", 206, 100, size - 1},
      {"Range: bytes=100-50\r\n", 206, 100, size - 1},
      {"Range: bytes=100-199\r\n", 206, 100, 199},
      {"Range: bytes=-500\r\n", 200, 0, size - 1},
      {"Range: bytes=999999999-\r\n", 416, 0, -1},
  };
  for (const auto& c : cases) {
    HttpAnswer a = http_get(port_, "GET " + path + " HTTP/1.1\r\n" + c.range + "\r\n");
    ASSERT_TRUE(a.ok) << c.range;
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, song.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.last - c.first + 1)));
    if (c.status == 206) {
      char expected[96];
      snprintf(expected, sizeof expected, "Content-Range: bytes %lld-%lld/%lld", c.first, c.last, size);
      EXPECT_NE(a.head.find(expected), std::string::npos) << a.head;
    }
    if (c.status == 416) {
      EXPECT_NE(a.head.find("Content-Range: bytes */" + std::to_string(size)), std::string::npos);
    }
  }
  EXPECT_EQ(http_get(port_, "GET /radio/plain/song.mp3 HTTP/1.1\r\n\r\n").status, 403);
  // The encoded slash would lead out of the folder; it gets 403, not the 404 of a song that does
  // not exist.
  EXPECT_EQ(http_get(port_, "GET /radio/A_stream/..%2Fsong.mp3 HTTP/1.1\r\n\r\n").status, 403);
  EXPECT_EQ(http_get(port_, "GET /radio/A_stream/none.mp3 HTTP/1.1\r\n\r\n").status, 404);
}

// A client that sends its request a byte at a time never finishes it: the
// server gives up on it after 10 seconds, without an answer.
TEST_F(MediaServerTest, SlowTricklingClientIsDroppedWithoutAnAnswer) {
  int fd = http_connect(port_, "127.0.0.1", 1000);
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  // With the five-digit size this text is exactly 40 characters, one for each round of the loop,
  // and it has no empty line that would end the headers.
  std::string request = "GET " + target(0) + " HTTP/1.1\r\nX-Slow: ";
  bool closed = false;
  std::string received;
  for (int i = 0; i < 40 && !closed; ++i) {
    if (!http_send(fd, std::string(1, request[static_cast<size_t>(i) % request.size()]))) {
      closed = true;
      break;
    }
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);  // waits up to 1 s
    if (n > 0) received.append(buf, static_cast<size_t>(n));
    // A timeout is the normal case and keeps the loop going. An orderly close gives 0, and another
    // error, such as a reset, counts as closed too.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(received.empty()) << received;
  // Never before the 10 seconds are over (a slow machine only makes it later).
  EXPECT_GE(seconds, 9.5);
  close(fd);
}

}  // namespace
