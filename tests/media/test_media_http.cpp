// The media server's request rules as tables.
#include <gtest/gtest.h>

#include <cstring>

#include "media/media_http.h"

namespace {

// Each test feeds a table of inputs straight to one parsing function and compares the result with
// the row, with no server or socket involved. For the request line and the radio names a status of
// 0 means accepted, and another value is the HTTP error to answer with. Rows that expect a refusal
// skip the output checks, so their remaining columns are only fillers. The last test covers
// connection reuse, finding the end of a request and the error answer with direct calls.
TEST(MediaHttp, RequestLine) {
  // The query is cut from the target, so /c/x?y=1 gives /c/x. Methods are case-sensitive, which is
  // why lowercase get draws 405, while a line without an HTTP version draws 400.
  const struct {
    const char* request;
    int status;
    bool head;
    const char* target;
  } cases[] = {
      {"GET /c/x HTTP/1.1\r\n\r\n", 0, false, "/c/x"},
      {"HEAD /radio/a/b HTTP/1.1\r\n\r\n", 0, true, "/radio/a/b"},
      {"GET /c/x?y=1 HTTP/1.1\r\n\r\n", 0, false, "/c/x"},
      {"POST /c/x HTTP/1.1\r\n\r\n", 405, false, ""},
      {"get /c/x HTTP/1.1\r\n\r\n", 405, false, ""},
      {"GET /c/x\r\n\r\n", 400, false, ""},
      {"GET /c/x", 400, false, ""},
  };
  for (const auto& c : cases) {
    MediaRequest r;
    EXPECT_EQ(media_request_parse(c.request, strlen(c.request), &r), c.status) << c.request;
    if (c.status) continue;
    EXPECT_EQ(r.head, c.head);
    EXPECT_EQ(r.target, c.target);
  }
}

TEST(MediaHttp, CatalogueNames) {
  // A name is exactly eight hex digits in either case, an underscore and a decimal size. The size
  // may reach 2147483647 but not one more, although it is returned in 64 bits, and the very long
  // number must be refused, not wrapped into range.
  const struct {
    const char* name;
    bool ok;
    uint32_t crc;
    int64_t size;
  } cases[] = {
      {"0000abcd_12", true, 0xABCD, 12},
      {"DEADBEEF_2147483647", true, 0xDEADBEEF, 2147483647},
      {"DEADBEEF_2147483648", false, 0, 0},
      {"DEADBEEF_99999999999999999999999", false, 0, 0},
      {"DEADBEEF_-1", false, 0, 0},
      {"DEADBEEF_", false, 0, 0},
      {"DEADBEEG_1", false, 0, 0},
      {"DEADBEE_12", false, 0, 0},
      {"DEADBEEF_1x", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t crc = 0;
    int64_t size = 0;
    EXPECT_EQ(media_catalogue_name(c.name, &crc, &size), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(crc, c.crc);
    EXPECT_EQ(size, c.size);
  }
}

TEST(MediaHttp, RadioNamesKeepRequestsInsideRadio) {
  // The folder must end in _stream and the file in .mp3, both in any case. Percent escapes are
  // decoded but a plus sign stays a plus. A target without a slash is 404, and the other refusals
  // are 403, including escaped slashes and backslashes, control bytes, a colon and two dots in a
  // row even inside a name.
  const struct {
    const char* rest;
    int status;
    const char* folder;
    const char* file;
  } cases[] = {
      {"A_stream/song.mp3", 0, "A_stream", "song.mp3"},
      {"A_STREAM/My%20Song.MP3", 0, "A_STREAM", "My Song.MP3"},
      {"A_stream/a+b.mp3", 0, "A_stream", "a+b.mp3"},
      {"A_stream", 404, "", ""},
      {"plain/song.mp3", 403, "", ""},
      {"A_stream/song.wav", 403, "", ""},
      {"A_stream/..%2Fx.mp3", 403, "", ""},
      {"A_stream/a%2Fb.mp3", 403, "", ""},
      {"A_stream/a..b.mp3", 403, "", ""},
      {"..%2F_stream/x.mp3", 403, "", ""},
      {"A_stream/a%5Cb.mp3", 403, "", ""},
      {"A_stream/a%00.mp3", 403, "", ""},
      {"A_stream/a%01.mp3", 403, "", ""},
      {"A_stream/a:b.mp3", 403, "", ""},
      {"A_stream/", 403, "", ""},
  };
  for (const auto& c : cases) {
    std::string folder, file;
    EXPECT_EQ(media_radio_target(c.rest, &folder, &file), c.status) << c.rest;
    if (c.status) continue;
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(file, c.file);
  }
  // The longest accepted name is 120 characters. These names have no ending, so the ending is not
  // part of this check.
  EXPECT_FALSE(media_radio_name_ok(std::string(121, 'a')));
  EXPECT_TRUE(media_radio_name_ok(std::string(120, 'a')));
}

TEST(MediaHttp, Ranges) {
  // All rows use a file of 1000 bytes, so the last valid offset is 999. An end before the start
  // (100-50) or past the file (100-5000) becomes 999, and a start of 1000 cannot be satisfied. The
  // suffix form -500 is ignored and gives the whole file, while numbers too large to hold are bad.
  const struct {
    const char* headers;
    MediaRangeKind kind;
    int64_t first, last;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", MEDIA_RANGE_NONE, 0, 999},
      {"Range: bytes=100-\r\n", MEDIA_RANGE_PARTIAL, 100, 999},
      {"range: bytes=100-199\r\n", MEDIA_RANGE_PARTIAL, 100, 199},
      {"Range: bytes=100-50\r\n", MEDIA_RANGE_PARTIAL, 100, 999},
      {"Range: bytes=100-5000\r\n", MEDIA_RANGE_PARTIAL, 100, 999},
      {"Range: bytes=-500\r\n", MEDIA_RANGE_NONE, 0, 999},
      {"Range: bytes=1000-\r\n", MEDIA_RANGE_UNSATISFIABLE, 0, 0},
      {"Range: bytes=99999999999999999999-\r\n", MEDIA_RANGE_BAD, 0, 0},
      {"Range: bytes=1-99999999999999999999\r\n", MEDIA_RANGE_BAD, 0, 0},
      {"Range:                                          bytes=5-\r\n", MEDIA_RANGE_NONE, 0, 999},
  };
  for (const auto& c : cases) {
    MediaRange r = media_range_parse(c.headers, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.headers;
    // Only these two kinds carry offsets worth comparing; for no range they span the whole file, 0
    // to 999.
    if (c.kind != MEDIA_RANGE_PARTIAL && c.kind != MEDIA_RANGE_NONE) continue;
    EXPECT_EQ(r.first, c.first) << c.headers;
    EXPECT_EQ(r.last, c.last) << c.headers;
  }
}

TEST(MediaHttp, KeepAliveAndRequestEnd) {
  EXPECT_TRUE(media_keep_alive("GET /c/x HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(media_keep_alive("GET /c/x HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(media_keep_alive("GET /c/x HTTP/1.1\r\nConnection: close\r\n\r\n"));
  // The result is the offset just past the blank line: 14 characters plus two line ends make 18,
  // and the next request's GET stays unread. Bare newlines count too, giving 5 + 2 = 7. Zero means
  // the blank line has not arrived yet.
  EXPECT_EQ(media_request_end("GET / HTTP/1.1\r\n\r\nGET", 21), 18u);
  EXPECT_EQ(media_request_end("GET /\n\nx", 8), 7u);
  EXPECT_EQ(media_request_end("GET / HTTP/1.1\r\n", 16), 0u);
  EXPECT_EQ(media_error_answer(404), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
