// Element data and remote calls through the real Server with joined test
// clients: 233 at a change and at a later join, 103 refused before the join
// is complete and for unknown names, 122 from CallClientFunc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

constexpr uint8_t MSG_CHAT = 17;
constexpr uint8_t MSG_REMOTE_CALL = 103;
constexpr uint8_t MSG_CLIENT_CALL = 122;
constexpr uint8_t MSG_ELEMENT_DATA = 233;
constexpr int WAIT_MS = 20000;

void command(JoinClient& c, const std::string& text) { c.send(MSG_CHAT, text.data(), text.size()); }

// A call of name with one integer and one string argument.
std::vector<uint8_t> remote_call(const std::string& name, int32_t number, const std::string& text) {
  std::vector<uint8_t> b(64, 0);
  memcpy(b.data(), name.data(), name.size());
  b.push_back(2);
  b.push_back(0);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i)));
  b.push_back(2);
  b.push_back(static_cast<uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Message 233 payloads of kind 1 (players) with a 32-bit integer value.
std::vector<uint8_t> player_int(int32_t player, const std::string& key, int32_t value) {
  std::vector<uint8_t> b{1};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(player) >> (8 * i)));
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(key.size()));
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(2);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
  return b;
}

bool logged_payload(JoinClient& c, uint8_t id, const std::vector<uint8_t>& payload, size_t from = 0) {
  const std::vector<TestMessage>& log = c.log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].id == id && log[i].payload == payload) return true;
  return false;
}

TEST(RemoteE2e, ElementDataAndCallsBetweenServerAndClients) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n<script folder=\"mode\" />\n</content>\n");
  server.write_file("Scripts/mode/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/mode/main.nut",
                    "RegisterRemoteFunc(\"hello\");\n"
                    "RegisterRemoteFunc(\"bare\");\n"
                    "function bare() { print(\"EV bare \" + GetRemoteCaller().Name); }\n"
                    "function hello(n, s) { print(\"EV hello \" + GetRemoteCaller().Name + \" \" + n + \" \" + s); }\n"
                    "function notlisted(n, s) { print(\"EV notlisted\"); }\n"
                    "function onPlayerJoin(p) { p.SetElementData(\"score\", 5 + p.ID); print(\"EV joined \" + p.Name); }\n"
                    "function onPlayerCommand(p, cmd, text) {\n"
                    "  if (cmd == \"call\") print(\"EV called \" + CallClientFunc(p, \"res\", \"fn\", 7, {}, \"x\"));\n"
                    "  if (cmd == \"hide\") print(\"EV hidden \" + p.SetElementData(\"score\", 1, false));\n"
                    "}\n");
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.181");
  JoinFields fa;
  fa.name = "Ann";
  fa.identity = "machine-of-Ann";
  ASSERT_TRUE(a.join(static_cast<uint16_t>(server.port()), fa)) << server.output();
  ASSERT_TRUE(server.wait_for("EV joined Ann", WAIT_MS)) << server.output();

  // Bob is accepted, but his join is not complete: his call is refused.
  JoinClient b("127.0.0.182");
  JoinFields fb;
  fb.name = "Bob";
  fb.identity = "machine-of-Bob";
  ASSERT_TRUE(b.connect_to(static_cast<uint16_t>(server.port())));
  ASSERT_TRUE(b.send_join_request(fb));
  b.await_answer();
  std::vector<uint8_t> early = remote_call("hello", 1, "early");
  b.send(MSG_REMOTE_CALL, early.data(), early.size());
  ASSERT_TRUE(b.item_sync()) << server.output();
  ASSERT_TRUE(server.wait_for("EV joined Bob", WAIT_MS)) << server.output();

  // Bob got Ann's synchronised entry at his join; Ann sees Bob's change.
  ASSERT_TRUE(b.wait_for(MSG_ELEMENT_DATA, WAIT_MS)) << server.output();
  b.idle(200);
  EXPECT_TRUE(logged_payload(b, MSG_ELEMENT_DATA, player_int(0, "score", 5)));
  for (int i = 0; i < 100 && !logged_payload(a, MSG_ELEMENT_DATA, player_int(1, "score", 6)); ++i) a.idle(100);
  EXPECT_TRUE(logged_payload(a, MSG_ELEMENT_DATA, player_int(1, "score", 6)));

  // Unknown and unregistered names are dropped; a registered one is called.
  std::vector<uint8_t> unknown = remote_call("notlisted", 2, "u");
  a.send(MSG_REMOTE_CALL, unknown.data(), unknown.size());
  std::vector<uint8_t> call = remote_call("hello", 3, "hi");
  a.send(MSG_REMOTE_CALL, call.data(), call.size());
  ASSERT_TRUE(server.wait_for("EV hello Ann 3 hi", WAIT_MS)) << server.output();
  EXPECT_EQ(server.count("EV notlisted"), 0);
  EXPECT_EQ(server.count("early"), 0) << server.output();
  b.send(MSG_REMOTE_CALL, call.data(), call.size());
  ASSERT_TRUE(server.wait_for("EV hello Bob 3 hi", WAIT_MS)) << server.output();
  // No arguments: the name and a count of 0, 65 bytes.
  std::vector<uint8_t> bare(64, 0);
  memcpy(bare.data(), "bare", 4);
  bare.push_back(0);
  a.send(MSG_REMOTE_CALL, bare.data(), bare.size());
  ASSERT_TRUE(server.wait_for("EV bare Ann", WAIT_MS)) << server.output();

  // A server call reaches only its player, the table argument left out.
  size_t from_a = a.mark(), from_b = b.mark();
  command(a, "/call");
  TestMessage m;
  ASSERT_TRUE(a.wait_for(MSG_CLIENT_CALL, WAIT_MS, from_a, &m)) << server.output();
  ASSERT_EQ(m.payload.size(), 64u + 64u + 1u + 5u + 3u);
  EXPECT_EQ(payload_text(m.payload, 0, 64), "res");
  EXPECT_EQ(payload_text(m.payload, 64, 64), "fn");
  EXPECT_EQ(m.payload[128], 2);
  EXPECT_EQ(m.payload[129], 0);
  EXPECT_EQ(payload_i32(m.payload, 130), 7);
  EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + 134, m.payload.end()), (std::vector<uint8_t>{2, 1, 'x'}));

  // Taking the key out of sync removes it on every client.
  command(a, "/hide");
  ASSERT_TRUE(server.wait_for("EV hidden true", WAIT_MS)) << server.output();
  std::vector<uint8_t> removal{1, 0, 0, 0, 0, 1, 5, 's', 'c', 'o', 'r', 'e', 0};
  for (int i = 0; i < 100 && !logged_payload(b, MSG_ELEMENT_DATA, removal, from_b); ++i) b.idle(100);
  EXPECT_TRUE(logged_payload(b, MSG_ELEMENT_DATA, removal, from_b));
  EXPECT_EQ(b.count_logged(MSG_CLIENT_CALL, from_b), 0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
