// Connection and join against the real Server: refusals and acceptance, both
// join protocols delivering a small world, the ways a player leaves, the
// flood guard and malformed join requests. Every client sends from its own
// loopback address so the server sees different machines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// Message ids as they appear on the wire. Id 14 has two names because its meaning depends on the
// direction: a client sends it to quit, the server sends it to tell the others which slot left.
enum : uint8_t {
  MSG_JOIN_REQUEST = 11,
  MSG_PLAYER_JOINED = 13,
  MSG_QUIT = 14,
  MSG_PLAYER_LEFT = 14,
  MSG_CHAT = 17,
  MSG_PING = 18,
  MSG_SERVER_NAME = 19,
  MSG_PLAYER_LIST = 20,
  MSG_JOIN_SETTINGS = 21,
  MSG_CLASS = 22,
  MSG_SPAWN_SCREEN = 24,
  MSG_VEHICLE_STREAM = 25,
  MSG_DISCONNECT_REASON = 52,
  MSG_PLAYER_DESCRIPTION = 64,
  MSG_GAME_CLOCK = 65,
  MSG_OBJECT = 68,
  MSG_PICKUP = 74,
  MSG_GRAVITY = 82,
  MSG_ITEM_REQUEST = 113,
  MSG_ITEM_DATA = 114,
  MSG_ITEM_SYNC_DONE = 115,
  MSG_ITEM_SYNC_DONE_REPLY = 116,
  MSG_VEHICLE_ENGINE = 118,
  MSG_SERVER_INFO = 200,
  MSG_JOIN_NOW = 204,
};

// Given as the data word of a disconnect, this makes the server log the leave as Crashed and hand
// the scripts reason 4.
const uint32_t DATA_WORD_CRASHED = 0xC4A5C0DEu;

// A small world: three vehicles, two objects, two pickups, two spawn
// screens and two classes.
const char* const SMALL_WORLD =
    "<content>\n"
    "<spawnscreen id=\"0\" camx=\"1\" camy=\"2\" camz=\"3\" plrx=\"4\" plry=\"5\" plrz=\"6\" camlookx=\"7\" "
    "camlooky=\"8\" camlookz=\"9\" />\n"
    "<spawnscreen id=\"1\" camx=\"11\" camy=\"12\" camz=\"13\" plrx=\"14\" plry=\"15\" plrz=\"16\" "
    "camlookx=\"17\" camlooky=\"18\" camlookz=\"19\" />\n"
    "<class team=\"0\" skin=\"7\" colour=\"0\" x=\"10\" y=\"20\" z=\"30\" angle=\"90\" sscreen=\"0\" />\n"
    "<class team=\"1\" skin=\"9\" colour=\"0\" x=\"40\" y=\"50\" z=\"60\" angle=\"180\" sscreen=\"1\" />\n"
    "<vehicle model=\"90\" x=\"100\" y=\"200\" z=\"10\" angle=\"45\" col1=\"1\" col2=\"2\" />\n"
    "<vehicle model=\"101\" x=\"110\" y=\"210\" z=\"11\" angle=\"0\" col1=\"3\" col2=\"4\" />\n"
    "<vehicle model=\"119\" x=\"120\" y=\"220\" z=\"12\" angle=\"30\" col1=\"5\" col2=\"6\" />\n"
    "<object model=\"1000\" x=\"5\" y=\"6\" z=\"7\" anglez=\"45\" />\n"
    "<object model=\"1001\" x=\"8\" y=\"9\" z=\"10\" angle=\"15\" />\n"
    "<pickup model=\"370\" x=\"1\" y=\"1\" z=\"1\" />\n"
    "<pickup model=\"371\" x=\"2\" y=\"2\" z=\"2\" />\n"
    "</content>\n";

std::string slot_text(int slot) { return std::to_string(slot); }

// Builds the fields of an ordinary join request. The identity is derived from the name unless one
// is given, so clients with different names count as different machines; a test that wants two
// sessions from one PC passes the same identity twice. Protocol 11 joins by item sync, protocol 10
// by the server's own stream.
JoinFields fields_for(const std::string& name, int32_t protocol = 11, const std::string& identity = "") {
  JoinFields f;
  f.name = name;
  f.protocol = protocol;
  f.identity = identity.empty() ? "machine-of-" + name : identity;
  return f;
}

// Writes the configuration and, if there is any, the world file before starting, since both must
// be on disk when the server comes up. True means the server has also reported ready, so a client
// may connect straight away.
bool start_server(TestServer& server, const std::string& conf = "", const std::string& content = "") {
  server.write_conf(conf);
  if (!content.empty()) server.write_file("QM/content.xml", content);
  return server.start() && server.wait_ready();
}

uint16_t port_of(const TestServer& server) { return static_cast<uint16_t>(server.port()); }

// Appends the value low byte first. It is converted to unsigned before the shift so that negative
// numbers give their two's complement bytes: 5000 becomes 88 13 00 00 and -1 becomes FF FF FF FF.
void put_i32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Eight bytes, the stamp and then the kind. Kind 0 is a client's own probe, which the server sends
// back unchanged; kind 1 marks the probes the server starts itself.
std::vector<uint8_t> ping_payload(int32_t stamp, int32_t kind) {
  std::vector<uint8_t> p;
  put_i32(p, stamp);
  put_i32(p, kind);
  return p;
}

// Nine bytes: sync number, item kind, first index and count, the last two as 16-bit values with
// the low byte first. Asking for 50 items from index 2 ends in 02 00 32 00.
std::vector<uint8_t> item_request(int32_t sync, uint8_t kind, uint16_t first, uint16_t count) {
  std::vector<uint8_t> p;
  put_i32(p, sync);
  p.push_back(kind);
  p.push_back(static_cast<uint8_t>(first));
  p.push_back(static_cast<uint8_t>(first >> 8));
  p.push_back(static_cast<uint8_t>(count));
  p.push_back(static_cast<uint8_t>(count >> 8));
  return p;
}

// Reads the server's output for ms.
void pump_server(TestServer& server, int ms) { server.wait_for("\x01 never printed", ms); }

// Reads the server's output until n lines hold the text (at most 20 s), then
// a little longer for any that should not come.
void wait_lines(TestServer& server, const std::string& tagged, int n) {
  // The count is checked before each wait, so lines that have already been read end the loop at
  // once.
  for (int waited = 0; waited < 20000 && server.count_lines(tagged) < n; waited += 20) pump_server(server, 20);
  // This extra stretch is what gives a later exact count its meaning: a surplus line would have
  // had time to arrive.
  pump_server(server, 100);
}

// Waits until the server has handled everything the client sent so far:
// the echo of a round-trip probe comes back after it (the probe goes out
// again now and then, should an answer be refused). Then services the
// client a little longer, for what the server sent meanwhile.
bool settle(JoinClient& client) {
  // The counter is static so that each call, on whichever client, uses a new stamp, beginning with
  // 5001. A late echo from an earlier call therefore cannot be taken for the answer to this one.
  static int32_t stamp = 5000;
  int32_t mine = ++stamp;
  // The position is taken before the probe goes out, so the echo is certain to lie behind it in
  // the log.
  size_t from = client.mark();
  for (int waited = 0; waited < 20000; waited += 5) {
    // The step is 5, so the probe goes out in the first round and then once per 200 rounds,
    // roughly a second apart. A failed send ends the wait at once.
    if (waited % 1000 == 0 && !client.send(MSG_PING, ping_payload(mine, 0))) return false;
    const std::vector<TestMessage>& log = client.log();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].id == MSG_PING && payload_i32(log[i].payload, 0) == mine && payload_i32(log[i].payload, 4) == 0) {
        client.idle(100);
        return true;
      }
    // Nothing matched in this round, so the connection is serviced to let further messages into
    // the log before it is searched again.
    client.idle(5);
  }
  return false;
}

// Services the client until it has logged n messages with the id from
// position from on (at most 20 s), then a little longer for any that should
// not come.
void wait_logged(JoinClient& client, uint8_t id, size_t from, int n) {
  // Returns without a result: the caller compares the count itself, and after a timeout that
  // comparison is what fails.
  for (int waited = 0; waited < 20000 && client.count_logged(id, from) < n; waited += 5) client.idle(5);
  client.idle(100);
}

long long test_clock_ms() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set. Its start is arbitrary, so only
  // differences between two readings mean anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Services every client for ms, so none of them looks silent to the server.
void pump_all(const std::vector<JoinClient*>& clients, int ms) {
  // One pass gives each client 2 ms, so the time advances by twice the number of clients: with two
  // clients and 1000 ms that makes 250 passes. The list must hold at least one client, as the step
  // is computed from its size.
  for (int elapsed = 0; elapsed < ms; elapsed += 2 * static_cast<int>(clients.size()))
    for (JoinClient* c : clients) c->idle(2);
}

}  // namespace

// ---------------------------------------------------------------------------
// Acceptance and refusal.

TEST(Join, RefusalsSendTheirMessageAndLine) {
  // One refusal: the server configuration, what the client sends, the outcome it should see and
  // the line the server should log.
  struct Case {
    const char* what;
    std::string conf;
    JoinFields fields;
    JoinOutcome outcome;
    std::string line;
  };
  JoinFields unsupported = fields_for("Una");
  unsupported.protocol = 12;
  // A copy of the protocol 12 request that also knows the password. It shows that a right password
  // does not rescue an unsupported protocol.
  JoinFields unsupported_with_password = unsupported;
  unsupported_with_password.password = "secret";
  JoinFields old_version = fields_for("Olga");
  old_version.version = "0.5";
  JoinFields no_version = fields_for("Nora");
  no_version.with_version = false;
  // Wrong in two ways on purpose. The expected answer is the password refusal, so the password is
  // judged before the client version, and a stranger is not told which version the server wants.
  JoinFields wrong_both = fields_for("Wes");
  wrong_both.password = "guess";
  wrong_both.version = "0.1";
  JoinFields no_password = fields_for("Pia");
  no_password.with_password = false;
  // The index in the expected lines is 0 and the address is fixed because each case starts its own
  // server and the refused client is the first to connect to it.
  std::vector<Case> cases = {
      {"protocol 12", "", unsupported, JoinOutcome::VersionRejected,
       "CONNECTION: Rejected (unsupported game version 12) | Index [0] | IP [127.0.0.11]"},
      {"protocol 12 with the right password", "password secret\n", unsupported_with_password,
       JoinOutcome::VersionRejected, "CONNECTION: Rejected (unsupported game version 12) | Index [0] | IP [127.0.0.11]"},
      {"outdated client", "", old_version, JoinOutcome::VersionRejected,
       "CONNECTION: Rejected (client 0.5, server requires 0.6) | Index [0] | IP [127.0.0.11]"},
      {"no version", "", no_version, JoinOutcome::VersionRejected,
       "CONNECTION: Rejected (outdated client, no version reported) | Index [0] | IP [127.0.0.11]"},
      {"wrong password and version", "password secret\n", wrong_both, JoinOutcome::WrongPassword,
       "CONNECTION: Rejected (wrong password) | Index [0] | IP [127.0.0.11]"},
      {"no password given", "password secret\n", no_password, JoinOutcome::WrongPassword,
       "CONNECTION: Rejected (wrong password) | Index [0] | IP [127.0.0.11]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case keeps the configuration, the slots and the line counts of the cases
    // apart.
    TestServer server;
    ASSERT_TRUE(start_server(server, c.conf)) << server.output();
    JoinClient client("127.0.0.11");
    ASSERT_TRUE(client.connect_to(port_of(server)));
    ASSERT_TRUE(client.send_join_request(c.fields));
    // The answer is collected before the log is looked at, since the client has to be serviced for
    // the refusal to reach it.
    JoinAnswer answer = client.await_answer();
    EXPECT_EQ(answer.outcome, c.outcome);
    // A version refusal names the version the server requires, so the player can be told what to
    // install. The password refusal has no such text to check.
    if (c.outcome == JoinOutcome::VersionRejected) {
      EXPECT_EQ(answer.text, "0.6");
    }
    EXPECT_TRUE(server.wait_line(c.line, 20000)) << server.output();
    // The refusal goes out first, then the connection is closed.
    for (int i = 0; i < 500 && !client.disconnected(); ++i) client.service(5);
    EXPECT_TRUE(client.disconnected());
    // Reading on for a moment first lets an acceptance that was logged late show up in the count
    // of zero below.
    pump_server(server, 200);
    EXPECT_EQ(server.count_lines("CONNECTION: Accepted"), 0);
    // The slot is free again for the next client.
    JoinClient next("127.0.0.12");
    JoinFields next_fields = fields_for("Next");
    // The cases with a configuration are the ones that set a password, so an empty configuration
    // also tells that the next client needs none.
    next_fields.password = c.conf.empty() ? "" : "secret";
    ASSERT_TRUE(next.join(port_of(server), next_fields)) << server.output();
    EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Next]", 20000)) << server.output();
    server.stop();
    EXPECT_TRUE(server.clean()) << server.output();
  }
}

TEST(Join, RightPasswordIsAccepted) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "password secret\n")) << server.output();
  JoinClient client("127.0.0.13");
  JoinFields f = fields_for("Sam");
  f.password = "secret";
  ASSERT_TRUE(client.join(port_of(server), f)) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Sam] | Index [0]", 20000)) << server.output();
  server.stop();
}

// After five wrong guesses from one address the sixth request is refused although its password is
// right, and it gets the same answer as a wrong one. The limit belongs to the address, so a client
// from elsewhere is not affected.
TEST(Join, FailedPasswordsAreLimitedPerAddress) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "password secret\n")) << server.output();
  // Each round uses a new connection, which shows that the failures are added up across
  // connections and not within one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    JoinClient guesser("127.0.0.14");
    ASSERT_TRUE(guesser.connect_to(port_of(server)));
    JoinFields f = fields_for("Guess");
    f.password = "guess" + std::to_string(attempt);
    guesser.send_join_request(f);
    EXPECT_EQ(guesser.await_answer().outcome, JoinOutcome::WrongPassword);
    // Leaving at the end of a round gives the slot back before the next guess.
    guesser.disconnect(1);
  }
  // The right password from the same address is refused for the minute...
  JoinClient same("127.0.0.14");
  ASSERT_TRUE(same.connect_to(port_of(server)));
  JoinFields right = fields_for("Guess");
  right.password = "secret";
  same.send_join_request(right);
  EXPECT_EQ(same.await_answer().outcome, JoinOutcome::WrongPassword);
  // ... while another address gets in.
  JoinClient other("127.0.0.15");
  JoinFields f = fields_for("Other");
  f.password = "secret";
  EXPECT_TRUE(other.join(port_of(server), f)) << server.output();
  // Six lines are expected: five for the guesses and one for the right password that came too
  // late. The wait lasts a little beyond the sixth line, so a seventh would be caught by the exact
  // count.
  wait_lines(server, "CONNECTION: Rejected (wrong password)", 6);
  EXPECT_EQ(server.count_lines("CONNECTION: Rejected (wrong password)"), 6) << server.output();
  server.stop();
}

// The two places are taken by bare connections. Neither client sends a join request, so a slot is
// in use from the moment of connecting.
TEST(Join, FullServerRefusesTheThirdConnection) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "max_players 2\n")) << server.output();
  JoinClient a("127.0.0.21"), b("127.0.0.22"), c("127.0.0.23");
  ASSERT_TRUE(a.connect_to(port_of(server)));
  ASSERT_TRUE(b.connect_to(port_of(server)));
  // The third attempt is only started here, because it is expected to be turned away and not to
  // end in a working connection.
  ASSERT_TRUE(c.begin_connect(port_of(server)));
  // Client and server output are handled in turn. The refusal cannot happen unless the client is
  // serviced, so waiting for the log line alone would stall.
  for (int i = 0; i < 400 && !server.wait_line("CONNECTION: Rejected (server full)", 1); ++i) c.service(5);
  EXPECT_TRUE(server.wait_line("CONNECTION: Rejected (server full)", 20000)) << server.output();
  for (int i = 0; i < 400 && !c.disconnected(); ++i) c.service(5);
  EXPECT_TRUE(c.disconnected());
  // A refused connection has not been given a slot.
  EXPECT_EQ(c.slot(), -1);
  server.stop();
}

TEST(Join, NamesAreCutSanitisedAndDefaulted) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  // The three join one after the other, which gives them the slots 0, 1 and 2 that the log lines
  // refer to.
  JoinClient longname("127.0.0.31"), tabbed("127.0.0.32"), empty("127.0.0.33");
  ASSERT_TRUE(longname.join(port_of(server), fields_for("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")));
  ASSERT_TRUE(tabbed.join(port_of(server), fields_for("Tab\tName")));
  ASSERT_TRUE(empty.join(port_of(server), fields_for("")));
  // The name sent has 30 characters and is cut to 23, ending at W. That leaves room for a
  // terminator in the 24-byte name field used in the player messages.
  EXPECT_TRUE(server.wait_line("Name [ABCDEFGHIJKLMNOPQRSTUVW] | Protocol [11]", 20000)) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Tab_Name] | Index [1]", 20000)) << server.output();
  // An empty name is replaced by Player and the slot number, here Player2 for slot 2.
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Player2] | Index [2]", 20000)) << server.output();
  server.stop();
}

TEST(Join, NameInUseIgnoringCaseIsRefusedUnlessDuplicatesAllowed) {
  // The same two clients meet a server with each setting, so the option alone explains the
  // different outcome.
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicate_names on" : "duplicate_names off");
    TestServer server;
    ASSERT_TRUE(start_server(server, duplicates ? "duplicate_names on\n" : "")) << server.output();
    JoinClient first("127.0.0.41"), second("127.0.0.42");
    ASSERT_TRUE(first.join(port_of(server), fields_for("Alice")));
    ASSERT_TRUE(second.connect_to(port_of(server)));
    // The default identity is built from the name as spelled, so the two clients also count as
    // different machines. The rule for a rejoin from the same PC therefore plays no part here.
    second.send_join_request(fields_for("aLICE"));
    JoinAnswer answer = second.await_answer();
    if (duplicates) {
      EXPECT_EQ(answer.outcome, JoinOutcome::Accepted);
    } else {
      EXPECT_EQ(answer.outcome, JoinOutcome::Refused);
      EXPECT_EQ(answer.text,
                "The name you chose is already occupied on this server. Change your name and join again.");
      EXPECT_TRUE(server.wait_line("CONNECTION: Rejected (name already in use: aLICE) | Index [1] | IP [127.0.0.42]",
                                  20000))
          << server.output();
    }
    server.stop();
  }
}

TEST(Join, SameMachineRejoinDropsASilentOldSession) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient old_game("127.0.0.51");
  ASSERT_TRUE(old_game.join(port_of(server), fields_for("Rita", 11, "rig-1")));
  // The old game stops talking (its connection is still up).
  old_game.idle(3500);
  // The new client has the same identity and address as the old one and a name that differs in
  // case only. Together with the silence of the old session this makes it a rejoin and not a name
  // conflict.
  JoinClient new_game("127.0.0.51");
  ASSERT_TRUE(new_game.join(port_of(server), fields_for("rita", 11, "rig-1"))) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: [rita] rejoined from the same PC - old session (Index [0]) dropped", 20000))
      << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Kicked | Index [0]", 20000));
  // The new session has slot 1, not 0: it was given its slot on connecting, while the old session
  // still held the first one.
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [rita] | Index [1]", 20000)) << server.output();
  TestMessage left;
  ASSERT_TRUE(new_game.wait_for(MSG_PLAYER_LEFT, 20000, 0, &left));
  // The new player is told that slot 0 left, so the old self does not stay behind as a ghost in
  // the game.
  EXPECT_EQ(payload_i32(left.payload, 0), 0);
  TestMessage reason;
  // The old game is told why it was dropped. Searching from position 0 also finds the message if
  // it has been logged already.
  ASSERT_TRUE(old_game.wait_for(MSG_DISCONNECT_REASON, 20000, 0, &reason));
  EXPECT_EQ(payload_string(reason.payload), "You joined this server again from another game.");
  server.stop();
}

// The counterpart of the rejoin above: identity, address and name match again, but the first
// session is still talking, so it is kept and the newcomer is refused.
TEST(Join, SameMachineWithALiveSessionIsRefusedAsNameInUse) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient live("127.0.0.52");
  ASSERT_TRUE(live.join(port_of(server), fields_for("Lea", 11, "rig-2")));
  JoinClient copy("127.0.0.52");
  ASSERT_TRUE(copy.connect_to(port_of(server)));
  // The first session keeps talking while the copy asks for its name.
  live.send(MSG_PING, ping_payload(1, 0));
  live.idle(50);
  copy.send_join_request(fields_for("Lea", 11, "rig-2"));
  JoinAnswer answer;
  // Waiting for the copy blocks for up to 200 ms a round and the live client is not serviced
  // meanwhile. The ping in each round keeps its silence well below what would count as a dead
  // session; 100 rounds allow about 20 seconds.
  for (int round = 0; round < 100 && answer.outcome == JoinOutcome::NoAnswer; ++round) {
    live.send(MSG_PING, ping_payload(1, 0));
    live.idle(10);
    answer = copy.await_answer(200);
  }
  EXPECT_EQ(answer.outcome, JoinOutcome::Refused);
  EXPECT_TRUE(server.wait_line("CONNECTION: Rejected (name already in use: Lea) | Index [1]", 20000)) << server.output();
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("rejoined from the same PC"), 0);
  server.stop();
}

TEST(Join, OnlyTheFirstJoinRequestIsAnswered) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient client("127.0.0.53");
  ASSERT_TRUE(client.join(port_of(server), fields_for("Once")));
  // The mark is set after the join has finished, so the acceptance of the first request is not
  // counted below.
  size_t from = client.mark();
  client.send_join_request(fields_for("Twice"));
  // The echo shows that the server has worked through the second request. The count of zero
  // therefore means it was ignored, not that it is still on its way.
  ASSERT_TRUE(settle(client));
  EXPECT_EQ(client.count_logged(12, from), 0);
  pump_server(server, 100);
  EXPECT_EQ(server.count_lines("CONNECTION: Accepted"), 1) << server.output();
  server.stop();
}

// ---------------------------------------------------------------------------
// Both protocols deliver the world.

TEST(Join, ItemSyncDeliversTheWholeWorld) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "", SMALL_WORLD)) << server.output();
  JoinClient client("127.0.0.61");
  ASSERT_TRUE(client.join(port_of(server), fields_for("Ivy"))) << server.output();
  EXPECT_TRUE(server.wait_line(
      "CONNECTION: Accepted [127.0.0.61] | Index [0] | Name [Ivy] | Protocol [11] | Client [0.6] | QMID [", 20000))
      << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Ivy] | Index [0]", 20000)) << server.output();

  // Counts by item kind, 0 to 6: vehicles, objects, pickups, markers, blips, spawn screens and
  // classes. The small world has no markers or blips, and those kinds still have their place in
  // the manifest.
  const std::array<int32_t, JOIN_ITEM_KINDS> expected = {3, 2, 2, 0, 0, 2, 2};
  EXPECT_EQ(client.manifest(), expected);
  ASSERT_EQ(client.items(0).size(), 3u);
  VehicleItem v;
  // The second vehicle is checked and not the first, so a delivery that repeated item 0 under each
  // index would fail.
  ASSERT_TRUE(decode_vehicle_item(client.items(0).at(1).data, &v));
  EXPECT_EQ(v.model, 101);
  EXPECT_FLOAT_EQ(v.x, 110.0f);
  EXPECT_EQ(v.colour1, 3);
  EXPECT_EQ(v.colour2, 4);
  EXPECT_EQ(v.count, 3);
  // The world file gives no health, so this is the value a new vehicle starts with.
  EXPECT_FLOAT_EQ(v.health, 1000.0f);
  ObjectItem o;
  ASSERT_TRUE(decode_object_item(client.items(1).at(0).data, &o));
  EXPECT_EQ(o.model, 1000);
  // The first object states its rotation as anglez, and that value must arrive as the rotation
  // about z.
  EXPECT_FLOAT_EQ(o.rot_z, 45.0f);
  EXPECT_EQ(o.count, 2);
  PickupItem p;
  ASSERT_TRUE(decode_pickup_item(client.items(2).at(1).data, &p));
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.model, 371);
  SpawnScreenItem s;
  ASSERT_TRUE(decode_spawn_screen_item(client.items(5).at(1).data, &s));
  EXPECT_FLOAT_EQ(s.camera[0], 11.0f);
  EXPECT_FLOAT_EQ(s.look_at[2], 19.0f);
  EXPECT_EQ(s.count, 2);
  ClassItem c;
  ASSERT_TRUE(decode_class_item(client.items(6).at(1).data, &c));
  EXPECT_EQ(c.skin, 9);
  EXPECT_FLOAT_EQ(c.angle, 180.0f);
  EXPECT_EQ(c.screen, 1);
  // Every item carries the CRC of its data.
  for (int kind = 0; kind < JOIN_ITEM_KINDS; ++kind)
    for (const auto& [index, item] : client.items(kind)) EXPECT_NE(item.crc, 0u) << kind << " " << index;
  // The catch-up brought the vehicles' state and the clock.
  EXPECT_EQ(client.count_logged(MSG_VEHICLE_ENGINE), 3);
  EXPECT_GE(client.count_logged(MSG_GAME_CLOCK), 1);
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(Join, ItemRequestsPastTheCountOrForAnOldSyncAreIgnored) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "", SMALL_WORLD)) << server.output();
  JoinClient client("127.0.0.62");
  ASSERT_TRUE(client.join(port_of(server), fields_for("Ike"))) << server.output();
  size_t from = client.mark();
  // There are three vehicles, so from index 2 on one is left however many are asked for. This
  // request is the one that gets an answer.
  client.send(MSG_ITEM_REQUEST, item_request(client.sync_number(), 0, 2, 50));   // one left
  client.send(MSG_ITEM_REQUEST, item_request(client.sync_number(), 0, 3, 8));    // none left
  // The same range would be valid for the current sync. The number is off by 7, so the request
  // belongs to a sync the server does not have open for this client.
  client.send(MSG_ITEM_REQUEST, item_request(client.sync_number() + 7, 0, 0, 8));
  client.send(MSG_ITEM_REQUEST, item_request(client.sync_number(), 7, 0, 8));    // no such kind
  wait_logged(client, MSG_ITEM_DATA, from, 1);
  // Exactly one item for four requests: the other three are dropped without an empty or error
  // reply.
  EXPECT_EQ(client.count_logged(MSG_ITEM_DATA, from), 1);
  server.stop();
}

TEST(Join, ServerStreamDeliversTheWorldInStages) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "", SMALL_WORLD)) << server.output();
  JoinClient client("127.0.0.63");
  // Protocol 10 asks for nothing item by item; the server sends the world by itself.
  ASSERT_TRUE(client.join(port_of(server), fields_for("Sue", 10))) << server.output();
  EXPECT_TRUE(server.wait_line("Protocol [10]", 20000));
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Sue] | Index [0]", 20000)) << server.output();
  // Stages in order: vehicles, objects, pickups, spawn screens, classes,
  // then the world state that closes the stream.
  std::vector<uint8_t> order;
  // Only the messages that make up the stages are kept, in the order they were logged, so pings
  // and lists in between do not disturb the comparison.
  for (const TestMessage& m : client.log())
    if (m.id == MSG_VEHICLE_STREAM || m.id == MSG_OBJECT || m.id == MSG_PICKUP || m.id == MSG_SPAWN_SCREEN ||
        m.id == MSG_CLASS || m.id == MSG_GRAVITY)
      order.push_back(m.id);
  std::vector<uint8_t> expected = {MSG_VEHICLE_STREAM, MSG_VEHICLE_STREAM, MSG_VEHICLE_STREAM, MSG_OBJECT,
                                   MSG_OBJECT,         MSG_PICKUP,         MSG_PICKUP,         MSG_SPAWN_SCREEN,
                                   MSG_SPAWN_SCREEN,   MSG_CLASS,          MSG_CLASS,          MSG_GRAVITY};
  EXPECT_EQ(order, expected);
  TestMessage first;
  // The log already holds the stream, so no waiting time is given and the first vehicle message is
  // taken from the start of it.
  ASSERT_TRUE(client.wait_for(MSG_VEHICLE_STREAM, 0, 0, &first));
  VehicleItem v;
  // The stream uses the same vehicle layout as the item sync, so one decoder serves both.
  ASSERT_TRUE(decode_vehicle_item(first.payload, &v));
  EXPECT_EQ(v.model, 90);
  EXPECT_FLOAT_EQ(v.angle, 45.0f);
  // Asking for the classes again streams them again without a second join.
  size_t from = client.mark();
  // Id 31 is the request for the classes and carries no data.
  client.send(31, nullptr, 0);
  wait_logged(client, MSG_CLASS, from, 2);
  EXPECT_EQ(client.count_logged(MSG_CLASS, from), 2);
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("CONNECTION: Joined [Sue]"), 1);
  server.stop();
}

TEST(Join, DeferredJoinWaitsAndHappensOnce) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient client("127.0.0.64");
  JoinFields f = fields_for("Dee");
  // With these two values the server holds the join back after the item sync until the join-now
  // message arrives.
  f.join_mode = 0;
  f.join_flags = 1;
  ASSERT_TRUE(client.join(port_of(server), f)) << server.output();
  // Without this step the count of zero could just mean that the server had not yet got to the end
  // of the sync.
  ASSERT_TRUE(settle(client));
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("CONNECTION: Joined [Dee]"), 0) << server.output();
  client.send(MSG_JOIN_NOW, nullptr, 0);
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Dee] | Index [0]", 20000)) << server.output();
  // Neither a repeated sync end nor another join-now joins again.
  std::vector<uint8_t> done;
  // The end of a sync is reported with the sync number and the last item kind, 6, which makes five
  // bytes.
  put_i32(done, client.sync_number());
  done.push_back(6);
  size_t from = client.mark();
  client.send(MSG_ITEM_SYNC_DONE, done);
  client.send(MSG_JOIN_NOW, nullptr, 0);
  // The repeated sync end is still answered although it has no further effect, so a client that
  // asks twice is not left waiting.
  ASSERT_TRUE(client.wait_for(MSG_ITEM_SYNC_DONE_REPLY, 20000, from));
  ASSERT_TRUE(settle(client));
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("CONNECTION: Joined [Dee]"), 1) << server.output();
  server.stop();
}

TEST(Join, PlayersSeeEachOtherJoinAndChat) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient a("127.0.0.71"), b("127.0.0.72");
  ASSERT_TRUE(a.join(port_of(server), fields_for("Ann")));
  size_t from = a.mark();
  // Bob joins by the other protocol, so the test also covers players of both kinds on one server.
  ASSERT_TRUE(b.join(port_of(server), fields_for("Bob", 10)));
  TestMessage joined;
  ASSERT_TRUE(a.wait_for(MSG_PLAYER_JOINED, 20000, from, &joined));
  // The message begins with the slot, followed by a name field of 24 bytes at offset 4.
  EXPECT_EQ(payload_i32(joined.payload, 0), 1);
  EXPECT_EQ(payload_text(joined.payload, 4, 24), "Bob");
  // Bob's stream ends with Ann's description.
  TestMessage description;
  ASSERT_TRUE(b.wait_for(MSG_PLAYER_DESCRIPTION, 20000, 0, &description));
  EXPECT_EQ(description.payload.size(), 361u);
  EXPECT_EQ(payload_text(description.payload, 4, 24), "Ann");

  size_t b_from = b.mark();
  std::string line = "hello there";
  // Chat goes out as bare text without the sender's name or a length. The server puts the name in
  // front before passing it on.
  a.send(MSG_CHAT, line.data(), line.size());
  TestMessage chat;
  ASSERT_TRUE(b.wait_for(MSG_CHAT, 20000, b_from, &chat)) << server.output();
  EXPECT_EQ(payload_string(chat.payload), "Ann: hello there");
  EXPECT_TRUE(server.wait_line("CHAT: Ann: hello there", 20000)) << server.output();

  // The player list names both (the first lists may predate Bob).
  std::vector<PlayerListEntry> entries;
  // Each try waits for a list that arrives after the current end of the log, so an old list is not
  // read again. Up to five lists are taken until one holds both players.
  for (int tries = 0; tries < 5 && entries.size() < 2; ++tries) {
    TestMessage list;
    ASSERT_TRUE(a.wait_for(MSG_PLAYER_LIST, 20000, a.mark(), &list));
    entries = decode_player_list(list.payload);
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Ann");
  EXPECT_EQ(entries[1].name, "Bob");
  server.stop();
}

TEST(Join, PingIsEchoedAndProbed) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient client("127.0.0.73");
  ASSERT_TRUE(client.connect_to(port_of(server)));
  // Before the join request already: the client's own round-trip probe.
  size_t from = client.mark();
  client.send(MSG_PING, ping_payload(12345, 0));
  // The server's own probes (kind 1) may come first.
  bool echoed = false;
  for (int waited = 0; waited < 20000 && !echoed; waited += 5) {
    client.idle(5);
    const std::vector<TestMessage>& log = client.log();
    // Kind 1 messages are passed over: they are the server's own probes and may be in the log
    // before the echo.
    for (size_t i = from; i < log.size() && !echoed; ++i)
      echoed = log[i].id == MSG_PING && payload_i32(log[i].payload, 4) == 0;
    if (echoed) {
      // The log is searched a second time for the first echo so that its full payload can be
      // compared; the stamp 12345 must come back unchanged.
      for (size_t i = from; i < log.size(); ++i)
        if (log[i].id == MSG_PING && payload_i32(log[i].payload, 4) == 0) {
          EXPECT_EQ(log[i].payload, ping_payload(12345, 0));
          break;
        }
    }
  }
  EXPECT_TRUE(echoed);
  // The server's probe comes every 2 seconds with kind 1.
  from = client.mark();
  TestMessage probe;
  ASSERT_TRUE(client.wait_for(MSG_PING, 20000, from, &probe));
  // The client has sent no further probe since the mark, so the next ping has to be one of the
  // server's own.
  EXPECT_EQ(payload_i32(probe.payload, 4), 1);
  server.stop();
}

TEST(Join, NothingButTheJoinPhasePassesBeforeAcceptance) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "", SMALL_WORLD)) << server.output();
  JoinClient client("127.0.0.74");
  ASSERT_TRUE(client.connect_to(port_of(server)));
  std::string line = "sneaky";
  // Chat, item request, sync end, join-now and id 34 are sent without a join request and must have
  // no effect. The server information is the exception and is answered.
  client.send(MSG_CHAT, line.data(), line.size());
  client.send(MSG_ITEM_REQUEST, item_request(1, 0, 0, 8));
  // Sync number 1 with the low byte first, then kind 6: well formed, so it is the state of the
  // connection and not the shape of the message that gets it ignored.
  std::vector<uint8_t> done = {1, 0, 0, 0, 6};
  client.send(MSG_ITEM_SYNC_DONE, done);
  client.send(MSG_JOIN_NOW, nullptr, 0);
  client.send(34, ping_payload(0, 0));
  client.send(MSG_SERVER_INFO, nullptr, 0);
  ASSERT_TRUE(client.wait_for(MSG_SERVER_INFO, 20000)) << server.output();
  // The echo comes after the server has handled everything sent above, which is what makes the
  // four counts of zero conclusive.
  ASSERT_TRUE(settle(client));
  EXPECT_EQ(client.count_logged(MSG_ITEM_DATA), 0);
  EXPECT_EQ(client.count_logged(MSG_ITEM_SYNC_DONE_REPLY), 0);
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("CHAT:"), 0);
  EXPECT_EQ(server.count_lines("CONNECTION: Joined"), 0);
  // The same client can still join properly.
  client.send_join_request(fields_for("Late"));
  // The connection is already up, so the join is done here in its separate steps: request, answer,
  // item sync.
  ASSERT_EQ(client.await_answer().outcome, JoinOutcome::Accepted);
  ASSERT_TRUE(client.item_sync());
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Late] | Index [0]", 20000)) << server.output();
  server.stop();
}

// ---------------------------------------------------------------------------
// Leaving.

TEST(Join, QuitAndDisconnectWordsTellTheOthers) {
  // One way of leaving. For the quit message the data word is not used; in the other cases it
  // decides whether the log says Lost (0), Crashed or Closed (7).
  struct Case {
    const char* what;
    bool quit;
    uint32_t data_word;
    std::string line;  // followed by " | Index [slot]"
  } cases[] = {
      {"quit message", true, 0, "CONNECTION: Closed [127.0.0.82]"},
      {"lost", false, 0, "CONNECTION: Lost [Leaver]"},
      {"crashed", false, DATA_WORD_CRASHED, "CONNECTION: Crashed [Leaver]"},
      {"closed", false, 7, "CONNECTION: Closed [Leaver]"},
  };
  // One server serves the four cases, with the same player staying. A leave that was not cleaned
  // up would then show in the next case, where the leaver joins again under the same name.
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient stayer("127.0.0.81");
  ASSERT_TRUE(stayer.join(port_of(server), fields_for("Stayer")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JoinClient leaver("127.0.0.82");
    ASSERT_TRUE(leaver.join(port_of(server), fields_for("Leaver"))) << server.output();
    int32_t slot = leaver.slot();
    // The expected line is completed with the slot the server really gave, so the test does not
    // depend on which slot is reused.
    std::string line = c.line + " | Index [" + slot_text(slot) + "]";
    // Position and line count are taken before the leave. What an earlier case left in the log can
    // then neither satisfy the wait nor disturb the count.
    size_t from = stayer.mark();
    int before = server.count_lines(line);
    if (c.quit) {
      leaver.send_quit();
      // The quit message needs some servicing to get onto the wire, since nothing else is done
      // with this client afterwards.
      leaver.idle(100);
    } else {
      leaver.disconnect(c.data_word);
    }
    TestMessage left;
    ASSERT_TRUE(stayer.wait_for(MSG_PLAYER_LEFT, 20000, from, &left)) << server.output();
    EXPECT_EQ(payload_i32(left.payload, 0), slot);
    // The others may hear of the leave before the log line has been read, so the output is polled
    // for up to about 20 seconds.
    for (int i = 0; i < 1000 && server.count_lines(line) == before; ++i) pump_server(server, 20);
    EXPECT_EQ(server.count_lines(line), before + 1) << server.output();
  }
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// A game that exits sends the quit message and then closes its own end of
// the connection. On a full server the next player gets the slot at once.
TEST(Join, AGameThatQuitsFreesItsSlotAtOnce) {
  TestServer server;
  ASSERT_TRUE(start_server(server, "max_players 2\n")) << server.output();
  JoinClient watcher("127.0.0.84"), leaver("127.0.0.85");
  ASSERT_TRUE(watcher.join(port_of(server), fields_for("Watcher"))) << server.output();
  ASSERT_TRUE(leaver.join(port_of(server), fields_for("Leaver"))) << server.output();
  size_t from = watcher.mark();
  ASSERT_TRUE(leaver.send_quit());
  // The client closes its own end right behind the quit message, so both sides are ending the
  // connection at the same time.
  leaver.disconnect_later();
  // The others hear of the leave in the same send as the server's
  // disconnect: then the answer to the quit and the disconnect wait for the
  // leaver together, and it reads them in one go.
  ASSERT_TRUE(watcher.wait_for(MSG_PLAYER_LEFT, 20000, from)) << server.output();
  // The leaver is serviced again only now, after the watcher has heard of the leave, so that what
  // the server sent has piled up for it.
  for (int i = 0; i < 400 && !leaver.disconnected(); ++i) leaver.service(5);
  EXPECT_TRUE(leaver.disconnected());
  JoinClient next("127.0.0.86");
  // With two places and the watcher in one of them, this join can succeed only if the leaver's
  // slot is free.
  EXPECT_TRUE(next.join(port_of(server), fields_for("Next"))) << server.output();
  EXPECT_FALSE(server.has_line("CONNECTION: Rejected (server full)")) << server.output();
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// ---------------------------------------------------------------------------
// Flood guard.

namespace {

// Sends count reliable messages that the server takes without answering
// (item requests for no item), paced so the socket keeps up.
void send_filler(JoinClient& client, int count) {
  // Kind 5 is a valid kind, but a count of 0 asks for no items, so there is nothing to send back
  // and the answers do not slow the sender down.
  std::vector<uint8_t> nothing = item_request(client.sync_number(), 5, 0, 0);
  for (int i = 0; i < count; ++i) {
    client.send(MSG_ITEM_REQUEST, nothing);
    // A service call after every 200 messages pushes out what has queued up; for 1000 messages
    // that makes five calls.
    if (i % 200 == 199) client.service(0);
  }
}

}  // namespace

// The window, the limit and the strikes are checked in-process with the
// time given; here a client that floods for as long as it takes is kicked
// in the end, and the others are served meanwhile.
TEST(Join, FloodedClientIsKickedWhileOthersAreServed) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient flooder("127.0.0.91"), bystander("127.0.0.92");
  // The flooder joins first and so has slot 0, the number that appears in the kick lines and in
  // the leave message.
  ASSERT_TRUE(flooder.join(port_of(server), fields_for("Flood")));
  ASSERT_TRUE(bystander.join(port_of(server), fields_for("Calm")));

  long long flood_start = test_clock_ms();
  int ping_round = 0;
  // The flood ends with the disconnect or as soon as the reason has arrived, whichever is seen
  // first. Two minutes is the upper limit in case the server does not react.
  while (!flooder.disconnected() && flooder.count_logged(MSG_DISCONNECT_REASON) == 0 &&
         test_clock_ms() - flood_start < 120000) {
    send_filler(flooder, 1000);
    flooder.service(0);
    long long elapsed = test_clock_ms() - flood_start;
    // Other players are served meanwhile.
    if (elapsed / 1000 > ping_round) {
      ping_round = static_cast<int>(elapsed / 1000);
      EXPECT_TRUE(settle(bystander)) << ping_round;
    }
  }
  EXPECT_TRUE(server.wait_line("SECURITY: packet flood from [127.0.0.91] (ID 0), removing", 20000)) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Kicked | Index [0]", 20000));
  TestMessage reason;
  // The reason may already be in the log, since its arrival can be what ended the loop, so the
  // search starts at position 0.
  ASSERT_TRUE(flooder.wait_for(MSG_DISCONNECT_REASON, 20000, 0, &reason));
  EXPECT_EQ(payload_string(reason.payload), "Packet flood");
  TestMessage left;
  ASSERT_TRUE(bystander.wait_for(MSG_PLAYER_LEFT, 20000, 0, &left));
  EXPECT_EQ(payload_i32(left.payload, 0), 0);
  // The bystander is still served after the kick.
  EXPECT_TRUE(settle(bystander));
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// ---------------------------------------------------------------------------
// Malformed join requests.

TEST(Join, MalformedJoinRequestsAreIgnored) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient bad("127.0.0.101");
  ASSERT_TRUE(bad.connect_to(port_of(server)));
  // The broken requests are cut from a complete one, so each differs from a valid request in a
  // single respect.
  JoinFields full = fields_for("Broken");
  full.join_mode = 1;
  full.join_flags = 0;
  std::vector<uint8_t> request = join_request_build(full);
  // Cut below the shortest request the server reads.
  for (size_t cut = 0; cut < 29; ++cut)
    bad.send(MSG_JOIN_REQUEST, std::vector<uint8_t>(request.begin(), request.begin() + static_cast<long>(cut)));
  // A count that runs past the end: version, password, identity.
  size_t version_count = 28;
  // Each text is a count byte followed by its characters, so the next count lies behind both. With
  // the version 0.6 the password count is at 28 + 1 + 3 = 32.
  size_t password_count = version_count + 1 + full.version.size();
  size_t identity_count = password_count + 1 + full.password.size();
  for (size_t count_at : {version_count, password_count, identity_count}) {
    // Keeps everything up to and including the count byte, then lets it claim 100 characters while
    // a single one follows. The part before it stays valid, so the server has to read as far as
    // this count to notice.
    std::vector<uint8_t> over(request.begin(), request.begin() + static_cast<long>(count_at) + 1);
    over[count_at] = 100;
    over.push_back('x');
    bad.send(MSG_JOIN_REQUEST, over);
  }
  // The client still gets its echo, so the broken requests neither stopped the server nor cost the
  // sender its connection.
  ASSERT_TRUE(settle(bad));
  EXPECT_EQ(bad.count_logged(12), 0);
  EXPECT_EQ(bad.count_logged(133), 0);
  EXPECT_EQ(bad.count_logged(134), 0);
  pump_server(server, 200);
  EXPECT_EQ(server.count_lines("CONNECTION: Rejected"), 0) << server.output();
  EXPECT_EQ(server.count_lines("CONNECTION: Accepted"), 0) << server.output();
  // Someone else joins meanwhile.
  JoinClient good("127.0.0.102");
  ASSERT_TRUE(good.join(port_of(server), fields_for("Good"))) << server.output();
  // The new player has slot 1 because the client with the broken requests is still connected in
  // slot 0.
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Good] | Index [1]", 20000)) << server.output();
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// ---------------------------------------------------------------------------
// The events the scripts see, and the script reload's rejoin.

namespace {

// Prints one marked line per event, so a test can count in the server's output how often each was
// raised. The reload command gives a client a way to trigger a script reload from inside the game.
const char* const EVENT_SCRIPT =
    "function onPlayerConnect(player) { print(\"EV connect\"); }\n"
    "function onPlayerJoin(player) { print(\"EV join\"); }\n"
    "function onPlayerPart(player, reason) { print(\"EV part \" + reason); }\n"
    "function onPlayerCommand(player, command, text) { if (command == \"reload\") ReloadScripts(); }\n";

// The world file names the script folder, the folder's own list names the script, and only then
// comes the script itself. All three must be written before the server starts, as this is how it
// finds the script.
void write_event_script(TestServer& server) {
  server.write_file("QM/content.xml", "<content>\n<script folder=\"events\" />\n</content>\n");
  server.write_file("Scripts/events/Script.xml", "<scripts>\n<script file=\"main.nut\" />\n</scripts>\n");
  server.write_file("Scripts/events/main.nut", EVENT_SCRIPT);
}

}  // namespace

TEST(Join, ScriptsSeeConnectJoinAndPartOncePerSession) {
  TestServer server;
  server.write_conf();
  write_event_script(server);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  JoinClient a("127.0.0.121");
  ASSERT_TRUE(a.join(port_of(server), fields_for("Ada")));
  // The join event has to be seen first; otherwise the repeated sync end below might be handled as
  // the real one.
  ASSERT_TRUE(server.wait_for("EV join", 20000)) << server.output();
  std::vector<uint8_t> done;
  put_i32(done, a.sync_number());
  done.push_back(6);
  size_t from = a.mark();
  // Reports the end of the same sync a second time, which must not raise the connect or join event
  // again.
  a.send(MSG_ITEM_SYNC_DONE, done);
  ASSERT_TRUE(a.wait_for(MSG_ITEM_SYNC_DONE_REPLY, 20000, from));
  pump_server(server, 200);
  EXPECT_EQ(server.count("EV connect"), 1);
  EXPECT_EQ(server.count("EV join"), 1);
  a.send_quit();
  a.idle(100);
  // Reason 0 stands for the quit message here and reason 4 for the crash below, so the scripts can
  // tell the two ways of leaving apart.
  EXPECT_TRUE(server.wait_for("EV part 0", 20000)) << server.output();

  JoinClient b("127.0.0.122");
  ASSERT_TRUE(b.join(port_of(server), fields_for("Bea")));
  b.disconnect(DATA_WORD_CRASHED);
  EXPECT_TRUE(server.wait_for("EV part 4", 20000)) << server.output();
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(Join, ScriptReloadRestartsTheJoinAndSendsJoiningClientsBack) {
  TestServer server;
  server.write_conf();
  write_event_script(server);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();

  // Two stages of joining meet the reload: one player is in the game in slot 0, the other has
  // connected in slot 1 and not yet sent a request.
  JoinClient joined("127.0.0.123"), joining("127.0.0.124");
  ASSERT_TRUE(joined.join(port_of(server), fields_for("Cid")));
  ASSERT_TRUE(joining.connect_to(port_of(server)));
  size_t from = joined.mark();
  // Commands travel as chat. The slash makes the server pass the text to the scripts as the
  // command "reload".
  std::string command = "/reload";
  joined.send(MSG_CHAT, command.data(), command.size());

  EXPECT_TRUE(server.wait_line("CONNECTION: Sent back to the join screen (script reload) | Index [1]", 20000))
      << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Join restarted (script reload) | Index [0] | Name [Cid]", 20000))
      << server.output();
  TestMessage back;
  ASSERT_TRUE(joining.wait_for(214, 20000, 0, &back));
  EXPECT_EQ(back.payload, std::vector<uint8_t>{1});
  // Both clients get message 214, but with a different byte: 1 for the client sent back to the
  // join screen, 2 for the player whose join starts over.
  ASSERT_TRUE(joined.wait_for(214, 20000, from, &back));
  EXPECT_EQ(back.payload, std::vector<uint8_t>{2});
  // The joined player starts over: welcome, a new item sync, a new join.
  ASSERT_TRUE(joined.wait_for(12, 20000, from));
  // The client sends no new join request: the welcome comes by itself after the reload and the
  // item sync can begin from there.
  ASSERT_TRUE(joined.item_sync()) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Cid] | Index [0]", 20000));
  pump_server(server, 200);
  // One line from the first join and one from the restarted one. A third would mean that the
  // restart joined the player twice.
  EXPECT_EQ(server.count_lines("CONNECTION: Joined [Cid]"), 2) << server.output();
  EXPECT_EQ(server.count("EV connect"), 2) << server.output();
  // Both leave the old scripts: the joined player for the rejoin, the
  // joining one as it is sent back.
  EXPECT_EQ(server.count("EV part 0"), 2) << server.output();
  server.stop();
  EXPECT_TRUE(server.clean()) << server.output();
}

// ---------------------------------------------------------------------------
// The long waits: they run beside the rest.

TEST(JoinSlow, PeerThatNeverJoinsIsDroppedAfterFifteenSeconds) {
  TestServer server;
  ASSERT_TRUE(start_server(server)) << server.output();
  JoinClient quiet("127.0.0.111");
  ASSERT_TRUE(quiet.connect_to(port_of(server)));
  // Ten bytes are below the shortest request of 29, so this also shows that a broken request does
  // not count as joining and does not save the peer from being dropped.
  quiet.send(MSG_JOIN_REQUEST, std::vector<uint8_t>(10, 0));  // malformed: ignored
  // 13 seconds of plain servicing stay 2 seconds under the limit, so a drop seen by then would
  // have come too early.
  quiet.idle(13000);
  EXPECT_EQ(server.count_lines("dropped unverified peer"), 0);
  // Allows up to about 5 more seconds, which takes the wait to roughly 18 and past the limit of
  // 15.
  for (int i = 0; i < 2500 && !quiet.disconnected(); ++i) quiet.service(2);
  EXPECT_TRUE(quiet.disconnected());
  EXPECT_TRUE(server.wait_line("CONNECTION: dropped unverified peer [127.0.0.111] | Index [0]", 20000))
      << server.output();
  JoinClient next("127.0.0.112");
  ASSERT_TRUE(next.join(port_of(server), fields_for("Next"))) << server.output();
  EXPECT_TRUE(server.wait_line("CONNECTION: Joined [Next]", 20000)) << server.output();
  server.stop();
}

TEST(JoinSlow, SilentPlayerIsLostAfterTwentySeconds) {
  TestServer server;
  server.write_conf();
  write_event_script(server);
  ASSERT_TRUE(server.start() && server.wait_ready()) << server.output();
  JoinClient silent("127.0.0.113"), watcher("127.0.0.114");
  // Joins first and therefore has slot 0, the index expected in the log line and in the leave
  // message.
  ASSERT_TRUE(silent.join(port_of(server), fields_for("Mute")));
  ASSERT_TRUE(watcher.join(port_of(server), fields_for("Eye")));
  size_t from = watcher.mark();
  // Both keep the ENet connection alive; only the watcher sends messages
  // that count. Asking for the server information keeps nobody alive.
  for (int second = 0; second < 24 && server.count_lines("CONNECTION: Lost [Mute]") == 0; ++second) {
    // One probe a second is enough to keep the watcher in the game, and the second serves as its
    // stamp.
    watcher.send(MSG_PING, ping_payload(second, 0));
    silent.send(MSG_SERVER_INFO, nullptr, 0);
    // Both clients are serviced equally, so the silent one is not lost through a dead connection
    // but because it sends nothing that counts.
    pump_all({&silent, &watcher}, 1000);
    // Reads what the server has printed, so that the loop condition sees the line and the loop
    // ends early.
    pump_server(server, 1);
  }
  EXPECT_TRUE(server.wait_line("CONNECTION: Lost [Mute] | Index [0]", 20000)) << server.output();
  // The watcher went through the same time on the same server, so its staying shows that the
  // timeout is kept per player.
  EXPECT_EQ(server.count_lines("CONNECTION: Lost [Eye]"), 0);
  TestMessage left;
  ASSERT_TRUE(watcher.wait_for(MSG_PLAYER_LEFT, 20000, from, &left));
  EXPECT_EQ(payload_i32(left.payload, 0), 0);
  EXPECT_TRUE(server.wait_for("EV part 1", 20000)) << server.output();  // PARTREASON_TIMEOUT
  server.stop();
}
