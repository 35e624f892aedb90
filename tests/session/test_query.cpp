// Server-browser replies built from a snapshot, checked against byte
// fixtures written out by hand, and the query rate limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "session/net_query.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The nine bytes that open the expected replies. The section byte follows at index 9, which is why
// later checks read reply[9] for the sections and reply[10] for what comes next.
const Bytes HEADER = {0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0x01, 0x81, 0x01};

Bytes str(const std::string& s) {
  Bytes out;
  // The length byte counts the terminating zero as well: "Srv" becomes 4, 'S', 'r', 'v', 0. It is
  // a single byte, so s may have at most 254 characters.
  out.push_back(static_cast<uint8_t>(s.size() + 1));
  for (char c : s) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    for (uint8_t b : p) out.push_back(b);
  return out;
}

// The tail starts at byte 6 of the datagram, so its third value is byte 8, the one that selects
// sections.
Bytes request(std::initializer_list<uint8_t> tail) {
  Bytes r = {0xFF, 0xFF, 'U', 'G', 'P', 0x00};
  for (uint8_t b : tail) r.push_back(b);
  return r;
}

// Every call refills and returns the same static object. Changes made by one test are gone at the
// next call, but an earlier reference then sees the fresh values too.
QuerySnapshot& sample() {
  static QuerySnapshot s;
  // Zeroing also leaves website empty, so the default rule list has Version and Owner but no
  // Website entry.
  memset(&s, 0, sizeof s);
  strcpy(s.server_name, "Srv");
  strcpy(s.gamemode, "GM");
  strcpy(s.version, "0.6");
  s.password = true;
  s.player_limit = 50;
  strcpy(s.owner, "Own");
  s.player_count = 2;
  s.players[0].ping = 300;  // sent as 255
  strcpy(s.players[0].name, "Ann");
  s.players[1].ping = -5;   // sent as 0
  strcpy(s.players[1].name, "Bo");
  s.rule_count = 1;
  strcpy(s.rules[0].key, "mode");
  strcpy(s.rules[0].value, "tdm");
  return s;
}

Bytes build(const QuerySnapshot& s, const Bytes& req, size_t capacity = NET_QUERY_REPLY_CAPACITY) {
  Bytes out(capacity);
  size_t n = net_query_reply_build(s, req.data(), req.size(), out.data(), out.size());
  // The builder returns the reply's length, and 0 when it does not fit, so an empty vector here
  // means that nothing would be sent.
  out.resize(n);
  return out;
}

}  // namespace

TEST(NetQuery, SixByteRequestGetsTheDefaultSections) {
  Bytes expected = cat({HEADER,
                        {0x0B},
                        // information: bits 110, password, name, gamemode, count, limit
                        {0x6E, 0x01},
                        str("Srv"),
                        str("GM"),
                        {0x02, 0x32},
                        // players: count, bits 3, then ping and name of each
                        {0x02, 0x03, 0xFF},
                        str("Ann"),
                        {0x00},
                        str("Bo"),
                        // rules: Version, Owner, then the script rule
                        {0x03},
                        str("Version"),
                        str("0.6"),
                        str("Owner"),
                        str("Own"),
                        str("mode"),
                        str("tdm")});
  EXPECT_EQ(build(sample(), request({})), expected);
  // Bytes 6 and 7 are not read; a request cut before byte 8 takes the defaults.
  EXPECT_EQ(build(sample(), request({0x12, 0x34})), expected);
}

// Byte 8 selects sections, byte 9 the information fields and byte 10 the player fields. In the
// first case 0x05 asks for information (1) and the marker (4), and 0x10 for the version; the reply
// is 05 10, the string "0.6", then the marker's 00.
TEST(NetQuery, RequestedFieldsOnly) {
  QuerySnapshot& s = sample();
  struct Case {
    Bytes req;
    Bytes expected;
  } cases[] = {
      // The marker section sits between the information block and the players.
      {request({0, 0, 0x05, 0x10, 0x00}), cat({HEADER, {0x05, 0x10}, str("0.6"), {0x00}})},
      // Player names only.
      {request({0, 0, 0x02, 0x00, 0x02}), cat({HEADER, {0x02, 0x02, 0x02}, str("Ann"), str("Bo")})},
      // Unknown bits are not answered.
      {request({0, 0, 0xF4, 0x81, 0xFC}), cat({HEADER, {0x04, 0x00}})},
      {request({0, 0, 0x01, 0x60}), cat({HEADER, {0x01, 0x60, 0x02, 0x32}})},
  };
  for (const Case& c : cases) EXPECT_EQ(build(s, c.req), c.expected);
}

// With no players the section ends after its count: the field bits byte is left out although the
// request asks for ping and name (3).
TEST(NetQuery, NoPlayersIsASingleZeroByte) {
  QuerySnapshot& s = sample();
  s.player_count = 0;
  EXPECT_EQ(build(s, request({0, 0, 0x02, 0x00, 0x03})), cat({HEADER, {0x02, 0x00}}));
}

// The count is 1 for Version, plus 1 for each of owner and website that is not empty, plus the
// script rules. The last case gives 1 + 1 + 1 + 2 = 5.
TEST(NetQuery, RuleCountFollowsOwnerAndWebsite) {
  QuerySnapshot& s = sample();
  struct Case {
    const char* owner;
    const char* website;
    int rules;
    uint8_t count;
  } cases[] = {
      {"", "", 0, 1}, {"Own", "", 1, 3}, {"Own", "", 32, 34}, {"", "w.example", 1, 3}, {"O", "w", 2, 5},
  };
  for (const Case& c : cases) {
    strcpy(s.owner, c.owner);
    strcpy(s.website, c.website);
    s.rule_count = c.rules;
    for (int i = 0; i < c.rules; ++i) {
      snprintf(s.rules[i].key, sizeof s.rules[i].key, "k%d", i);
      snprintf(s.rules[i].value, sizeof s.rules[i].value, "v%d", i);
    }
    Bytes reply = build(s, request({0, 0, 0x08}));
    // Stops the test before reply[10] would be read past the end of a short or empty reply.
    ASSERT_GT(reply.size(), 10u);
    EXPECT_EQ(reply[10], c.count) << c.owner << "/" << c.website << "/" << c.rules;
  }
  strcpy(s.owner, "");
  strcpy(s.website, "site");
  s.rule_count = 0;
  EXPECT_EQ(build(s, request({0, 0, 0x08})),
            cat({HEADER, {0x08, 0x02}, str("Version"), str("0.6"), str("Website"), str("site")}));
}

TEST(NetQuery, EmptyServerNameFallsBack) {
  QuerySnapshot& s = sample();
  s.server_name[0] = '\0';
  EXPECT_EQ(build(s, request({0, 0, 0x01, 0x04})), cat({HEADER, {0x01, 0x04}, str("ZEB Server")}));
}

TEST(NetQuery, ReplyThatDoesNotFitIsNotSent) {
  QuerySnapshot& s = sample();
  s.player_count = QUERY_MAX_PLAYERS;
  for (int i = 0; i < QUERY_MAX_PLAYERS; ++i) {
    // Fills all but the last byte, which holds the terminator, so that each name has its greatest
    // length.
    memset(s.players[i].name, 'n', sizeof s.players[i].name - 1);
    s.players[i].name[sizeof s.players[i].name - 1] = '\0';
  }
  s.rule_count = QUERY_MAX_SCRIPT_RULES;
  for (int i = 0; i < QUERY_MAX_SCRIPT_RULES; ++i) {
    memset(s.rules[i].key, 'k', sizeof s.rules[i].key - 1);
    s.rules[i].key[sizeof s.rules[i].key - 1] = '\0';
    memset(s.rules[i].value, 'v', sizeof s.rules[i].value - 1);
    s.rules[i].value[sizeof s.rules[i].value - 1] = '\0';
  }
  // An oversized reply is dropped whole, never cut, so a browser does not get a partial list.
  EXPECT_TRUE(build(s, request({})).empty());
  // The player list alone fits.
  Bytes players = build(s, request({0, 0, 0x02}));
  // 10 is the header and section byte, 2 the player count and field bits. Each of the 255 players
  // takes a ping, a length byte, 23 characters and a terminator, 26 bytes, which makes 6642 in
  // total.
  EXPECT_EQ(players.size(), 10u + 2u + 255u * (1u + 1u + 23u + 1u));
  // A capacity one byte short of the reply gives nothing at all.
  EXPECT_TRUE(build(s, request({0, 0, 0x02}), players.size() - 1).empty());
}

// All six magic bytes must match, and whatever follows them does not matter. The empty vector may
// pass a null data pointer, so the length has to be checked before any byte is read.
TEST(NetQuery, MagicTest) {
  struct Case {
    Bytes datagram;
    bool query;
  } cases[] = {
      {request({}), true},
      {request({1, 2, 3, 4, 5, 6, 7, 8}), true},
      {{0xFF, 0xFF, 'U', 'G', 'P'}, false},
      {{0xFF, 0xFF, 'U', 'G', 'P', 0x01}, false},
      {{0xFF, 0xFE, 'U', 'G', 'P', 0x00}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(net_query_is_request(c.datagram.data(), c.datagram.size()), c.query);
}

TEST(NetQuery, GarbageAfterTheMagicIsAnsweredWithinBounds) {
  // The fixed seed makes each run produce the same requests, so a failing round can be repeated.
  std::mt19937 rng(12345);
  QuerySnapshot& s = sample();
  for (int round = 0; round < 500; ++round) {
    Bytes req = request({});
    size_t extra = rng() % 64;
    // Ten of the 500 rounds carry 9000 extra bytes, far more than the fields a request can use.
    if (round % 50 == 0) extra = 9000;
    for (size_t i = 0; i < extra; ++i) req.push_back(static_cast<uint8_t>(rng()));
    Bytes reply = build(s, req);
    ASSERT_GE(reply.size(), 10u);
    // Only the low four section bits may be echoed, whatever random value byte 8 had.
    EXPECT_EQ(reply[9] & ~0x0F, 0);
  }
}

TEST(NetQueryLimit, FifthQueryFromOneAddressInASecondIsRefused) {
  QueryLimiter limiter;
  net_query_limiter_reset(&limiter);
  const uint32_t a = 0x0200007F;  // 127.0.0.2 as ENet stores it
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(net_query_limiter_allow(&limiter, a, 1000 + i)) << i;
  EXPECT_FALSE(net_query_limiter_allow(&limiter, a, 1500));
  // 1999 is 999 ms after the first query, still in its window. The refused queries must not extend
  // that window, or the one at 2000 would be refused as well.
  EXPECT_FALSE(net_query_limiter_allow(&limiter, a, 1999));
  // A new window for that address.
  EXPECT_TRUE(net_query_limiter_allow(&limiter, a, 2000));
}

TEST(NetQueryLimit, ADifferentAddressRestartsTheBucket) {
  QueryLimiter limiter;
  net_query_limiter_reset(&limiter);
  const uint32_t a = 0x0200007F;
  // Another address in the same bucket.
  uint32_t b = a + 1;
  while (net_query_bucket_of(b) != net_query_bucket_of(a)) ++b;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(net_query_limiter_allow(&limiter, a, 10));
  EXPECT_TRUE(net_query_limiter_allow(&limiter, b, 11));
  // This address used up its four queries at time 10, yet is allowed at 12: a bucket remembers one
  // address, and the query from b replaced its count.
  EXPECT_TRUE(net_query_limiter_allow(&limiter, a, 12));
}

TEST(NetQueryLimit, MoreThan400InTotalAreRefused) {
  QueryLimiter limiter;
  net_query_limiter_reset(&limiter);
  int allowed = 0;
  for (uint32_t i = 0; i < 400; ++i)
    if (net_query_limiter_allow(&limiter, 0x0100007F + (i << 8), 5000)) ++allowed;
  EXPECT_EQ(allowed, 400);
  EXPECT_FALSE(net_query_limiter_allow(&limiter, 0x0A00007F, 5100));
  // 6000 is 1000 ms after the first queries, so the total starts again from zero.
  EXPECT_TRUE(net_query_limiter_allow(&limiter, 0x0A00007F, 6000));
}

TEST(NetQueryLimit, BucketIsTheTopSixBitsOfTheHash) {
  // 1 * 2654435761 = 0x9E3779B1; 2 * 2654435761 mod 2^32 = 0x3C6EF362.
  EXPECT_EQ(net_query_bucket_of(0), 0);
  // The top byte 0x9E is 10011110 in binary, and its upper six bits 100111 are 39. For address 2,
  // 0x3C is 00111100, which gives 001111, or 15.
  EXPECT_EQ(net_query_bucket_of(1), 39);
  EXPECT_EQ(net_query_bucket_of(2), 15);
  for (uint32_t address : {0x0100007Fu, 0xFFFFFFFFu, 0x12345678u}) EXPECT_LT(net_query_bucket_of(address), 64);
}
