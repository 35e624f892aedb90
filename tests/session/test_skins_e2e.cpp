// Custom skins between two test clients and the real Server: uploads in raw
// and compressed chunks, the relay to the other player, a cached skin worn
// at once, uploads that are refused (wrong CRC, not an image, not joined
// yet), and the Skins/ folder read again by the next start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../world/skin_test_util.h"
#include "net/net_encode.h"
#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// The clients send 106 and 109; 107, 108 and 110 are what the tests look for in the clients' logs.
enum : uint8_t {
  MSG_SKIN_UPLOAD = 106,
  MSG_SKIN_ACCEPTED = 107,
  MSG_SKIN_CHUNK = 108,
  MSG_SKIN_REQUEST = 109,
  MSG_PLAYER_SKIN = 110,
};

// Set here and not taken from the server's header, so the messages keep this size even if the
// server's constant changes. The chunk counts expected below (2, 3 and 257) follow from it.
const size_t CHUNK = 4096;

uint32_t crc_of(const std::vector<uint8_t>& b) { return net_crc32(b.data(), b.size()); }

// Eight upper-case digits with leading zeros, as in the server's log lines and skin file names;
// 0xBADC0DE becomes 0BADC0DE.
std::string hex(uint32_t crc) {
  char text[16];
  snprintf(text, sizeof text, "%08X", crc);
  return text;
}

// Message 106 for one chunk; length_field overrides the length written.
std::vector<uint8_t> upload_chunk(uint32_t crc, uint16_t index, const std::vector<uint8_t>& file, bool lz,
                                  int length_field = -1) {
  uint16_t count = static_cast<uint16_t>((file.size() + CHUNK - 1) / CHUNK);
  size_t offset = index * CHUNK;
  // The index must lie inside the file: the subtraction is unsigned and would wrap for an offset
  // past the end.
  size_t length = std::min(CHUNK, file.size() - offset);
  std::vector<uint8_t> data(file.begin() + static_cast<long>(offset),
                            file.begin() + static_cast<long>(offset + length));
  if (lz) {
    std::vector<uint8_t> packed(CHUNK);
    size_t n = net_lz_compress(data.data(), data.size(), packed.data(), packed.size());
    EXPECT_GT(n, 0u);
    packed.resize(n);
    data = packed;
  }
  // Only the field changes, not the data. With 100 passed for a full chunk, the message announces
  // 100 bytes and still carries 4096.
  uint16_t len16 = static_cast<uint16_t>(length_field >= 0 ? length_field : static_cast<int>(length));
  std::vector<uint8_t> m(11 + data.size());
  memcpy(&m[0], &crc, 4);
  memcpy(&m[4], &index, 2);
  memcpy(&m[6], &count, 2);
  memcpy(&m[8], &len16, 2);
  m[10] = lz ? 1 : 0;
  memcpy(&m[11], data.data(), data.size());
  return m;
}

void upload(JoinClient& c, const std::vector<uint8_t>& file, bool lz = false, uint32_t crc = 0) {
  // 0 stands for the file's own CRC. Any other value is claimed in each chunk, which is how a
  // mismatch is produced.
  if (crc == 0) crc = crc_of(file);
  uint16_t count = static_cast<uint16_t>((file.size() + CHUNK - 1) / CHUNK);
  for (uint16_t i = 0; i < count; ++i) c.send(MSG_SKIN_UPLOAD, upload_chunk(crc, i, file, lz));
}

// The counters go up for each matching message, while bytes holds each index once, so a chunk sent
// twice shows in chunks but not in bytes.
struct Received {
  std::vector<uint8_t> bytes;
  int compressed_chunks = 0;
  int chunks = 0;
};

// Gathers the 108 chunks of one skin from position from on until every
// chunk has come (or the deadline).
bool receive_skin(JoinClient& c, uint32_t crc, size_t from, Received* out) {
  // Keyed by index, so chunks may arrive in any order and are still joined in file order at the
  // end.
  std::map<uint16_t, std::vector<uint8_t>> chunks;
  uint16_t count = 0;
  size_t seen = from;
  for (int tries = 0; tries < 1000; ++tries) {
    // The log is looked up again in each round because it grows during idle. The position in seen
    // is kept across rounds, so no message is counted twice.
    const std::vector<TestMessage>& log = c.log();
    for (; seen < log.size(); ++seen) {
      const TestMessage& m = log[seen];
      // The header takes 11 bytes, so anything shorter is skipped before its fields are read.
      if (m.id != MSG_SKIN_CHUNK || m.payload.size() < 11) continue;
      uint32_t got_crc;
      uint16_t index, total, length;
      memcpy(&got_crc, &m.payload[0], 4);
      memcpy(&index, &m.payload[4], 2);
      memcpy(&total, &m.payload[6], 2);
      memcpy(&length, &m.payload[8], 2);
      if (got_crc != crc) continue;
      count = total;
      std::vector<uint8_t> data(m.payload.begin() + 11, m.payload.end());
      if (m.payload[10] == 1) {
        std::vector<uint8_t> unpacked(CHUNK);
        size_t n = net_lz_decompress(data.data(), data.size(), unpacked.data(), unpacked.size());
        unpacked.resize(n);
        data = unpacked;
        ++out->compressed_chunks;
      }
      // Compared after unpacking, because the length field gives the unpacked size for packed
      // chunks as well.
      EXPECT_EQ(data.size(), length);
      ++out->chunks;
      chunks[index] = data;
    }
    // Before the first chunk both numbers are 0 and would match, so without the check on count an
    // empty skin would be returned as complete.
    if (count > 0 && chunks.size() == count) {
      for (auto& [index, data] : chunks) out->bytes.insert(out->bytes.end(), data.begin(), data.end());
      return true;
    }
    c.idle(20);
  }
  return false;
}

// The first 110 at or after from naming the player.
bool wait_worn(JoinClient& c, int32_t player, uint32_t crc, size_t from) {
  // Each round searches again from the same position, which is harmless because nothing is counted
  // here. Player and CRC must both match, so another player's change of skin, or an earlier skin
  // of this player, does not end the wait.
  for (int tries = 0; tries < 500; ++tries) {
    const std::vector<TestMessage>& log = c.log();
    for (size_t i = from; i < log.size(); ++i) {
      const TestMessage& m = log[i];
      if (m.id == MSG_PLAYER_SKIN && m.payload.size() == 8 && payload_i32(m.payload, 0) == player &&
          static_cast<uint32_t>(payload_i32(m.payload, 4)) == crc)
        return true;
    }
    c.idle(20);
  }
  return false;
}

// The starting position matters when a CRC is accepted more than once: a mark taken just before
// sending keeps an older answer from ending the wait.
bool wait_accepted(JoinClient& c, uint32_t crc, size_t from) {
  for (int tries = 0; tries < 500; ++tries) {
    const std::vector<TestMessage>& log = c.log();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].id == MSG_SKIN_ACCEPTED && static_cast<uint32_t>(payload_i32(log[i].payload, 0)) == crc) return true;
    c.idle(20);
  }
  return false;
}

// Looks through the whole log without waiting. A result of 0 therefore means something only after
// the test has waited for a later event, as its callers do.
int count_accepted(JoinClient& c, uint32_t crc) {
  int n = 0;
  for (const TestMessage& m : c.log())
    if (m.id == MSG_SKIN_ACCEPTED && static_cast<uint32_t>(payload_i32(m.payload, 0)) == crc) ++n;
  return n;
}

// The identity follows from the name, so players differ from one another while Ann keeps the same
// identity when she joins again after a restart.
JoinFields player(const std::string& name) {
  JoinFields f;
  f.name = name;
  f.identity = "machine-of-" + name;
  return f;
}

uint16_t port_of(const TestServer& server) { return static_cast<uint16_t>(server.port()); }

// The output of earlier runs is still in the server's text, so the ready line of the first run
// would satisfy a plain search. Counting the lines instead, 2 for the second start, proves that
// the new run is ready.
bool restarted(TestServer& server, int runs) {
  if (!server.start()) return false;
  for (int i = 0; i < 300; ++i) {
    if (server.count("ready - listening on UDP port") >= runs) return true;
    // Used as a pause: the text is not expected to appear, so the timeout ends the call.
    server.wait_for("a line that never comes", 50);
  }
  return false;
}

TEST(SkinsE2E, UploadsTravelToTheOtherPlayer) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.2"), b("127.0.0.3");
  ASSERT_TRUE(a.join(port_of(server), player("Ann")));
  ASSERT_TRUE(b.join(port_of(server), player("Bob")));

  // 8192 bytes: two full chunks. A short middle chunk is dropped first.
  std::vector<uint8_t> skin = skin_test_bmp(8192);
  uint32_t crc = crc_of(skin);
  // The marks are taken before anything is sent, so the answers are sure to lie behind them.
  size_t a_from = a.mark(), b_from = b.mark();
  a.send(MSG_SKIN_UPLOAD, upload_chunk(crc, 0, skin, false, 100));
  upload(a, skin);
  ASSERT_TRUE(wait_accepted(a, crc, a_from)) << server.output();
  ASSERT_TRUE(wait_worn(b, a.slot(), crc, b_from)) << server.output();
  Received got;
  ASSERT_TRUE(receive_skin(b, crc, b_from, &got));
  EXPECT_EQ(got.bytes, skin);
  EXPECT_EQ(got.chunks, 2);
  EXPECT_TRUE(server.wait_line("SKIN: [Ann] uploaded skin " + hex(crc) + " (8192 bytes), announced to the others", 3000))
      << server.output();
  // The saved file is compared byte for byte with what Ann sent, not just by its size.
  EXPECT_EQ(server.read_file("Skins/" + hex(crc) + ".bmp"), std::string(skin.begin(), skin.end()));

  // Compressed chunks of a skin that compresses well; the relay packs them too.
  std::vector<uint8_t> plain = skin_test_bmp(10000, 8, 8, 0);
  uint32_t plain_crc = crc_of(plain);
  b_from = b.mark();
  upload(a, plain, true);
  Received packed;
  ASSERT_TRUE(receive_skin(b, plain_crc, b_from, &packed)) << server.output();
  EXPECT_EQ(packed.bytes, plain);
  // 10000 bytes are 4096 + 4096 + 1808, so all three chunks must have come packed.
  EXPECT_EQ(packed.compressed_chunks, 3);

  // Bob wants Ann's first skin: the server has it, so no upload is needed.
  a_from = a.mark();
  size_t b_mark = b.mark();
  // One chunk of this two-chunk skin is enough, since its CRC is already in the cache.
  b.send(MSG_SKIN_UPLOAD, upload_chunk(crc, 0, skin, false));
  ASSERT_TRUE(wait_accepted(b, crc, b_mark)) << server.output();
  EXPECT_TRUE(wait_worn(a, b.slot(), crc, a_from));
  EXPECT_TRUE(server.wait_line("SKIN: [Bob] uses cached skin " + hex(crc) + " (no upload needed)", 3000));

  // Refused uploads: a wrong CRC from Bob and bytes that are no image from
  // Ann. Nothing of Bob's refused upload reaches Ann; his valid upload after
  // it is the next she hears of.
  std::vector<uint8_t> other = skin_test_bmp(5000, 16, 16);
  std::vector<uint8_t> text(3000, 'q');
  std::vector<uint8_t> last = skin_test_bmp(6000, 16, 16);
  a_from = a.mark();
  b_mark = b.mark();
  upload(b, other, false, 0x0BADC0DE);
  upload(a, text);
  upload(b, last);
  // Bob sent the refused upload before this one, so once Ann hears of the valid skin, anything
  // caused by the refused one should be in her log as well. The search for unwanted messages below
  // depends on this wait.
  ASSERT_TRUE(wait_worn(a, b.slot(), crc_of(last), a_from)) << server.output();
  EXPECT_TRUE(server.wait_line("SKIN: CRC mismatch on skin from [Bob] (expected 0x0BADC0DE, got 0x" +
                               hex(crc_of(other)) + ")", 3000))
      << server.output();
  EXPECT_TRUE(server.wait_line("SKIN: skin " + hex(crc_of(text)) + " from [Ann] is not a BMP image, discarded", 3000))
      << server.output();
  for (size_t i = a_from; i < a.log().size(); ++i) {
    const TestMessage& m = a.log()[i];
    if (m.id == MSG_PLAYER_SKIN || m.id == MSG_SKIN_CHUNK) {
      // The CRC sits at offset 4 in message 110, after the player, and at offset 0 in message 108.
      EXPECT_EQ(static_cast<uint32_t>(payload_i32(m.payload, m.id == MSG_PLAYER_SKIN ? 4 : 0)), crc_of(last));
    }
  }
  EXPECT_EQ(count_accepted(b, 0x0BADC0DE), 0);
  EXPECT_EQ(count_accepted(a, crc_of(text)), 0);
  EXPECT_FALSE(server.file_exists("Skins/" + hex(crc_of(text)) + ".bmp"));
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// A large skin goes out to several players a few chunks at a time, sharing
// its chunk packets; every chunk arrives and the skin is whole.
TEST(SkinsE2E, ALargeSkinReachesEveryOtherPlayerWhole) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
  ASSERT_TRUE(a.join(port_of(server), player("Ann")));
  ASSERT_TRUE(b.join(port_of(server), player("Bob")));
  ASSERT_TRUE(c.join(port_of(server), player("Cat")));
  // 1048699 bytes: 256 full chunks and a last one of 123 bytes, which gives the 257 chunks
  // expected below.
  std::vector<uint8_t> skin = skin_test_bmp(1024 * 1024 + 123, 256, 256);
  uint32_t crc = crc_of(skin);
  size_t b_from = b.mark(), c_from = c.mark();
  upload(a, skin);
  // The uploader and both receivers are serviced while either receiver waits.
  b.set_idle([&] {
    a.service(0);
    c.service(0);
  });
  Received at_b, at_c;
  ASSERT_TRUE(receive_skin(b, crc, b_from, &at_b)) << server.output();
  // Bob's hook is removed before Cat gets one that services Bob, so the two are never set
  // together.
  b.set_idle({});
  c.set_idle([&] {
    a.service(0);
    b.service(0);
  });
  // The search starts at the mark from before the upload, so chunks that Cat logged while Bob was
  // waiting are included.
  ASSERT_TRUE(receive_skin(c, crc, c_from, &at_c)) << server.output();
  EXPECT_EQ(at_b.bytes, skin);
  EXPECT_EQ(at_c.bytes, skin);
  // Equal to the number of chunks in the skin, so none was received twice on the way to a complete
  // skin.
  EXPECT_EQ(at_b.chunks, 257);
  EXPECT_EQ(at_c.chunks, 257);
  c.set_idle({});
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(SkinsE2E, AConnectionStillJoiningCannotUpload) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient c("127.0.0.4");
  // The join is done step by step to stop in between: the server has accepted the player, but
  // item_sync, which completes the join, has not run yet.
  ASSERT_TRUE(c.connect_to(port_of(server)));
  ASSERT_TRUE(c.send_join_request(player("Cid")));
  ASSERT_EQ(c.await_answer().outcome, JoinOutcome::Accepted);
  std::vector<uint8_t> early = skin_test_bmp(1000);
  upload(c, early);
  ASSERT_TRUE(c.item_sync());
  // One byte longer than the early skin, so the two have different CRCs and can be told apart in
  // the answers and in the server's output.
  std::vector<uint8_t> later = skin_test_bmp(1001);
  upload(c, later);
  // The early skin was sent first, so this wait gives the server time to deal with it before the
  // checks that it left no trace.
  ASSERT_TRUE(wait_accepted(c, crc_of(later), 0)) << server.output();
  ASSERT_TRUE(server.wait_line("SKIN: [Cid] uploaded skin " + hex(crc_of(later)) + " (1001 bytes), announced to the others",
                               3000))
      << server.output();
  EXPECT_EQ(count_accepted(c, crc_of(early)), 0);
  EXPECT_EQ(server.count(hex(crc_of(early))), 0) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(SkinsE2E, TheNextStartServesTheSkinsItKept) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  std::vector<uint8_t> skin = skin_test_bmp(9000);
  uint32_t crc = crc_of(skin);
  {
    // The inner block ends Ann's client before the server is stopped, so the second run meets a
    // new connection.
    JoinClient a("127.0.0.2");
    ASSERT_TRUE(a.join(port_of(server), player("Ann")));
    upload(a, skin);
    ASSERT_TRUE(wait_accepted(a, crc, 0)) << server.output();
  }
  EXPECT_EQ(server.stop(), 0);

  ASSERT_TRUE(restarted(server, 2)) << server.output();
  EXPECT_TRUE(server.has_line("SKIN: Loaded cached skin crc=0x" + hex(crc) + " (9000 bytes) from disk"))
      << server.output();
  JoinClient a("127.0.0.2"), b("127.0.0.3");
  ASSERT_TRUE(a.join(port_of(server), player("Ann")));
  ASSERT_TRUE(b.join(port_of(server), player("Bob")));
  // Wearing it again needs no upload.
  a.send(MSG_SKIN_UPLOAD, upload_chunk(crc, 0, skin, false));
  // This client was created after the restart and its log starts empty, so searching from 0 cannot
  // find the answer from the first run.
  ASSERT_TRUE(wait_accepted(a, crc, 0)) << server.output();
  // Bob asks for every skin: who wears what, then the skin itself, raw.
  size_t b_from = b.mark();
  // Four zero bytes ask for every skin instead of naming one by its CRC.
  uint8_t every[4] = {0, 0, 0, 0};
  ASSERT_TRUE(wait_worn(b, a.slot(), crc, 0));
  b.send(MSG_SKIN_REQUEST, every, sizeof every);
  EXPECT_TRUE(wait_worn(b, a.slot(), crc, b_from));
  Received got;
  ASSERT_TRUE(receive_skin(b, crc, b_from, &got)) << server.output();
  EXPECT_EQ(got.bytes, skin);
  // This skin comes raw although the server can pack: the 10000-byte skin in the first test, made
  // with other arguments, arrived with all its chunks packed.
  EXPECT_EQ(got.compressed_chunks, 0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
