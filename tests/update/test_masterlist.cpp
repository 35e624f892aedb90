// The masterlist request and address, in-process.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "update/masterlist.h"

// Compares the output of masterlist_request_format with literal text and sends nothing. The
// formatter returns the number of bytes it wrote, and 0 when the text does not fit, so the tests
// build strings from buffer and length together. The address half feeds masterlist_address_parse
// good and bad text and turns an accepted result back into dotted form to compare it.
TEST(Masterlist, RequestForPort8192) {
  char out[MASTERLIST_REQUEST_MAX];
  size_t len = masterlist_request_format(out, sizeof out, "10.1.2.3", 8192);
  std::string request(out, len);
  EXPECT_EQ(request,
            "POST /report.php HTTP/1.0\r\nHost: 10.1.2.3\r\nUser-Agent: QM-Server/0.1\r\n"
            "Content-type: application/x-www-form-urlencoded\r\nContent-length: 9\r\n\r\nport=8192");
}

TEST(Masterlist, BodyLengthFollowsThePort) {
  struct Case {
    int32_t port;
    const char* body;
  } cases[] = {{1, "port=1"}, {65535, "port=65535"}, {-1, "port=-1"}, {INT32_MIN, "port=-2147483648"}};
  // The length counts the body only: "port=1" gives 6, while "port=-2147483648" gives 16, so the
  // header has to be worked out from the printed port.
  for (const Case& c : cases) {
    char out[MASTERLIST_REQUEST_MAX];
    std::string request(out, masterlist_request_format(out, sizeof out, "1.2.3.4:80", c.port));
    std::string body = c.body;
    EXPECT_NE(request.find("Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body), std::string::npos)
        << request;
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
  }
}

TEST(Masterlist, RequestThatDoesNotFitIsNotSent) {
  char out[MASTERLIST_REQUEST_MAX];
  std::string host(600, 'h');
  EXPECT_EQ(masterlist_request_format(out, sizeof out, host.c_str(), 2301), 0u);
  // The request line, the Host line and the User-Agent line already take 27 + 15 + 27 = 69 bytes,
  // more than the 64 here.
  char small[64];
  EXPECT_EQ(masterlist_request_format(small, sizeof small, "1.2.3.4", 2301), 0u);
}

TEST(Masterlist, Address) {
  struct Case {
    const char* text;
    bool ok;
    const char* ip;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"10.0.0.255:65535", true, "10.0.0.255", 65535},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"127.0.0.1:-80", false, "", 0},
      {"masterlist.quillmark.invalid:80", false, "", 0},
      {"256.1.1.1", false, "", 0},
      {"1.2.3", false, "", 0},
      {"", false, "", 0},
      {" 127.0.0.1", false, "", 0},
  };
  for (const Case& c : cases) {
    MasterlistAddress a = {};
    EXPECT_EQ(masterlist_address_parse(c.text, &a), c.ok) << c.text;
    if (!c.ok) continue;
    char ip[INET_ADDRSTRLEN];
    // The parsed ip goes into in_addr unchanged, so it must be in network byte order; port is
    // compared in host order.
    in_addr in = {a.ip};
    inet_ntop(AF_INET, &in, ip, sizeof ip);
    EXPECT_STREQ(ip, c.ip);
    EXPECT_EQ(a.port, c.port);
  }
}
