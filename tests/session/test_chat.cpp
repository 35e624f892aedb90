// Chat, commands and the small client messages, called in-process with what
// would be sent caught before the network and the console read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/net_chat.h"
#include "session/net_handlers.h"
#include "session/net_info.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "session/net_sync.h"
#include "script/script_vm.h"
#include "test_world_msgs_capture.h"

namespace {

// Everything printed to stdout between start() and stop().
class StdoutCapture {
 public:
  // Swaps the descriptor under stdout, so printf output from the server code is caught too. The
  // flush comes first, or text still buffered from earlier would end up in the capture.
  void start() {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
  }
  // Needs exactly one start() before it. The flush must come before the descriptor is restored,
  // otherwise the last buffered text would go to the real console and be missing from the result.
  std::string stop() {
    fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    std::string out;
    // The duplicated descriptor shares its file position with file_, which now stands at the end
    // of what was printed, so reading has to go back to the beginning.
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    fclose(file_);
    return out;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// Runs every test in its own working folder (commands.log lands there).
class ChatTest : public ::testing::Test {
 protected:
  // The process id and test name keep test runs in parallel out of each other's folder, and a
  // leftover folder of the same name is deleted first so that an old commands.log is not read.
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("qm_chat_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    test_world_reset();
    // Alice is in world 0 and Bob in world 3. Several tests rely on this: chat reaches both, while
    // pickups, tyres and vehicle angles are limited to one world.
    test_player_add(0, "Alice", 0);
    test_player_add(1, "Bob", 3);
    for (int slot = 0; slot < 4; ++slot) net_chat_reset(slot);
  }
  // Switches that outlive a test are undone here, so a failed assertion
  // cannot hand them to the next test.
  void TearDown() override {
    net_client_settings_set_script_dents(false);
    net_client_settings_set_script_ragdoll(false);
    net_client_settings_set_media_port(0);
    net_content_set_source(nullptr);
    g_state.settings.burstable_tyres = 0;
    g_config.content_http_url[0] = '\0';
    net_join_sessions_reset();
    // The old folder is made current again before the deletion, so the process is not left in a
    // folder that no longer exists.
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // Hands over the bytes and their length without a terminator, and returns what was printed.
  // Calls that keep the default time all fall into one rate window, so a test sending more than
  // twelve lines has to pass its own times.
  std::string say(int slot, const std::string& text, uint32_t now_ms = 1000) {
    StdoutCapture out;
    out.start();
    net_chat_receive(slot, reinterpret_cast<const uint8_t*>(text.data()), text.size(), now_ms);
    return out.stop();
  }
  // Gives an empty string when no command has been logged, as the stream then fails to open.
  std::string commands_log() const {
    std::ifstream in(dir_ / "commands.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Built with the fixture, so it already records during SetUp. Tests that create vehicles or
  // other players clear it before they count messages.
  SendCapture capture;
  std::filesystem::path old_dir_;
  std::filesystem::path dir_;
};

TEST_F(ChatTest, ChatIsRelayedToEverybodyAndPrinted) {
  std::string out = say(0, "hello");
  // One message each for Alice and Bob: the speaker gets her own line back, and Bob gets it
  // although he is in another world.
  ASSERT_EQ(capture.messages.size(), 2u);
  for (const CapturedMessage& m : capture.messages) {
    EXPECT_EQ(m.id, ID_CHAT);
    EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), "Alice: hello");
  }
  EXPECT_EQ(out, "CHAT: Alice: hello\n");
}

TEST_F(ChatTest, TextOf200BytesIsAcceptedAnd201Ignored) {
  say(0, std::string(201, 'a'));
  EXPECT_TRUE(capture.messages.empty());
  say(0, std::string(200, 'a'));
  ASSERT_EQ(capture.messages.size(), 2u);
  // The prefix "Alice: " is 7 bytes and does not count towards the limit of 200, so the message
  // sent is longer than the text allowed in.
  EXPECT_EQ(capture.messages[0].payload.size(), 7u + 200u);
  say(0, "");
  EXPECT_EQ(capture.messages.size(), 2u);
}

TEST_F(ChatTest, TwelveLinesPerWindowThenQuietUntilItPasses) {
  // The lines come at 1000, 1100 and so on up to 2200, and the thirteenth is dropped. The window
  // runs from the first line, not the last, so 3999 is still inside it and 4000 opens a new one.
  // Each accepted line makes two messages, hence 24 and then 26.
  for (int i = 0; i < 13; ++i) say(0, "x", 1000 + static_cast<uint32_t>(i) * 100);
  EXPECT_EQ(capture.with_id(ID_CHAT).size(), 2u * 12u);
  say(0, "x", 1000 + 2999);
  EXPECT_EQ(capture.with_id(ID_CHAT).size(), 2u * 12u);
  say(0, "x", 1000 + 3000);
  EXPECT_EQ(capture.with_id(ID_CHAT).size(), 2u * 13u);
  // Each player has a window of their own.
  say(1, "y", 1000 + 100);
  EXPECT_EQ(capture.with_id(ID_CHAT).size(), 2u * 14u);
}

TEST_F(ChatTest, MutedPlayersChatIsNotBroadcast) {
  world_player_get(0)->muted = 1;
  std::string out = say(0, "hello");
  EXPECT_TRUE(capture.messages.empty());
  EXPECT_EQ(out, "");
}

TEST_F(ChatTest, ControlBytesAreReplacedOnlyInThePrintedCopy) {
  // Holds a line break that could fake a console line, an escape sequence, a delete byte and
  // printf conversions. The control bytes must come out as underscores and the conversions as
  // plain text, which fails if the text is ever used as a format string.
  std::string text = "hi\nSERVER: forged\x1b[2J%s%n\x7f";
  std::string out = say(0, text);
  ASSERT_EQ(capture.messages.size(), 2u);
  EXPECT_EQ(std::string(capture.messages[0].payload.begin(), capture.messages[0].payload.end()), "Alice: " + text);
  EXPECT_EQ(out, "CHAT: Alice: hi_SERVER: forged_[2J%s%n_\n");
}

// The space after the word is printed even when there are no arguments, so both expected texts
// without arguments end in a blank. Runs of spaces before the arguments shrink to one.
TEST_F(ChatTest, CommandsArePrintedAndLoggedWithAndWithoutArguments) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"/kick", "COMMAND: [Alice] (ID 0) /kick \n"},
      {"/kick   Bob now", "COMMAND: [Alice] (ID 0) /kick Bob now\n"},
      {"/go\tx y", "COMMAND: [Alice] (ID 0) /go_x y\n"},  // only spaces separate
  };
  for (const Case& c : cases) {
    std::string out = say(0, c.text);
    EXPECT_EQ(out, c.printed) << c.text;
  }
  EXPECT_TRUE(capture.messages.empty());  // commands are not relayed
  // "[YYYY-MM-DD HH:MM:SS] [Alice] (ID 0) /kick ..." per command.
  std::istringstream log(commands_log());
  std::vector<std::string> rest;
  std::string line;
  while (std::getline(log, line)) {
    // Guards the fixed positions read below. The stamp takes 21 characters, with its brackets at 0
    // and 20, so the comparable rest starts at 21.
    ASSERT_GT(line.size(), 22u) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line[5], '-');
    EXPECT_EQ(line[11], ' ');
    EXPECT_EQ(line[17], ':');
    EXPECT_EQ(line[20], ']');
    rest.push_back(line.substr(21));
  }
  EXPECT_EQ(rest, (std::vector<std::string>{" [Alice] (ID 0) /kick ", " [Alice] (ID 0) /kick Bob now",
                                            " [Alice] (ID 0) /go_x y"}));
}

TEST_F(ChatTest, HiddenCommandsKeepTheirArgumentsOutOfConsoleAndLog) {
  // Shows that the hidden words match in any case but only as a whole: /LOGIN is masked and
  // /loginx is not. Without arguments nothing is masked, so no stars appear after /password.
  std::string out = say(0, "/LOGIN secret123");
  EXPECT_EQ(out, "COMMAND: [Alice] (ID 0) /LOGIN ***\n");
  out = say(0, "/password");
  EXPECT_EQ(out, "COMMAND: [Alice] (ID 0) /password \n");
  out = say(0, "/loginx secret");
  EXPECT_EQ(out, "COMMAND: [Alice] (ID 0) /loginx secret\n");
  // Searches for the full "secret123", because plain "secret" is rightly in the log from /loginx.
  EXPECT_EQ(commands_log().find("secret123"), std::string::npos);
  EXPECT_NE(commands_log().find("/LOGIN ***\n"), std::string::npos);
}

TEST(CommandSplit, WordAndArgumentsAreCutToTheirLimits) {
  char word[64];
  char args[200];
  net_command_split("/a", word, sizeof word, args, sizeof args);
  EXPECT_STREQ(word, "a");
  EXPECT_STREQ(args, "");
  // Spaces between the word and the arguments are skipped, but the double space inside the
  // arguments is kept.
  net_command_split("/say    hello  there", word, sizeof word, args, sizeof args);
  EXPECT_STREQ(word, "say");
  EXPECT_STREQ(args, "hello  there");
  // The limits include the terminator: 80 letters are cut to 63 for the buffer of 64, and 250 to
  // 199 for the buffer of 200. The letters cut from the word must not turn up in the arguments.
  std::string long_word = "/" + std::string(80, 'w') + " " + std::string(250, 'a');
  net_command_split(long_word.c_str(), word, sizeof word, args, sizeof args);
  EXPECT_EQ(std::string(word), std::string(63, 'w'));
  EXPECT_EQ(std::string(args), std::string(199, 'a'));
  net_command_split("/x ", word, sizeof word, args, sizeof args);
  EXPECT_STREQ(args, "");
}

TEST_F(ChatTest, ChatFromSlotsWithoutAPlayerIsIgnored) {
  // Slot 5 is in use, but by a bot, so it tests a different refusal from the free slot 2 and the
  // numbers outside the player range.
  test_player_add(5, "Bot")->is_bot = 1;
  const int slots[] = {-1, 2, 5, 255, 318, 100000};
  for (int slot : slots) EXPECT_EQ(say(slot, "hello"), "") << slot;
  EXPECT_TRUE(capture.messages.empty());
}

// ---- Server information ---------------------------------------------------

TEST_F(ChatTest, ServerInfoIs913BytesWithTheNameList) {
  strcpy(g_state.settings.server_name, "My Server");
  strcpy(g_state.settings.gamemode_name, "Race");
  g_state.settings.player_limit = 50;
  test_player_add(7, "Bot", 0)->is_bot = 1;
  // Slot 3 is connected but has not joined: it is answered all the same.
  net_handle_server_info(3, nullptr, 0);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 3);
  EXPECT_EQ(capture.messages[0].id, ID_SERVER_INFO);
  // Builds the expected packet field by field: 64 bytes of server name, 32 of mode, two counts of
  // 4, 800 of player names, two floats of 4 and a last byte, which add up to 913.
  Bytes e;
  e.text("My Server").zeros(64 - 9).text("Race").zeros(32 - 4);
  // Two players, not three: the bot in slot 7 is left out of the count just as it is left out of
  // the name list.
  e.i32(2).i32(50);
  e.text("Alice,Bob").zeros(800 - 9);
  e.raw({0x6F, 0x12, 0x03, 0x3C});  // 0.008
  e.raw({0x00, 0x00, 0x80, 0x3F});  // 1.0
  e.u8(0);
  ASSERT_EQ(e.b.size(), 913u);
  EXPECT_EQ(capture.messages[0].payload, e.b);
}

TEST_F(ChatTest, ServerInfoLeavesOutNamesThatDoNotFit) {
  // 40 players with 23-character names: 33 fit in 799 bytes with commas.
  test_world_reset();
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // 21 letters and a number padded to two digits, so each name is 23 characters long and the
    // size of the list can be worked out exactly.
    std::string name = std::string(21, 'a' + (i % 26)) + (i < 10 ? "0" : "") + std::to_string(i);
    test_player_add(i, name.c_str());
    names.push_back(name);
  }
  uint8_t buf[NET_SERVER_INFO_SIZE];
  ASSERT_EQ(net_server_info_build(buf, sizeof buf), 913u);
  // The names start at 104, after 64 and 32 bytes of text and two counts of 4.
  std::string list(reinterpret_cast<char*>(buf + 104), 800);
  list = list.substr(0, list.find('\0'));
  EXPECT_LE(list.size(), 799u);
  // 33 names and 32 commas make 791 characters. One more name with its comma would need 24, giving
  // 815, which is over 799, so it is left out whole and not cut.
  EXPECT_EQ(list.size(), 33u * 23u + 32u);
  // The player count is at 64 + 32 = 96, and 40 fits in its lowest byte.
  EXPECT_EQ(buf[96], 40);  // the count still covers everybody
}

// ---- Client reports -------------------------------------------------------

TEST_F(ChatTest, WantedLevelIsClampedAndNeverFalls) {
  // The rows run in order on the same player: 9 is cut to 6, and the 2 and -5 that follow must not
  // bring the stored 6 down.
  const struct {
    int32_t level;
    int32_t stored;
  } steps[] = {{9, 6}, {2, 6}, {-5, 6}};
  for (const auto& s : steps) {
    std::vector<uint8_t> p = Bytes().i32(s.level).b;
    net_handle_wanted_level(0, p.data(), p.size());
    EXPECT_EQ(world_player_get(0)->wanted_level, s.stored) << s.level;
  }
  std::vector<uint8_t> p = Bytes().i32(3).b;
  net_handle_wanted_level(1, p.data(), p.size());
  EXPECT_EQ(world_player_get(1)->wanted_level, 3);
}

// Handlers in a real VM: crimes are confirmed, so that only the range
// decides; commands are remembered; chat saying "blocked" is refused.
class ScriptedTest : public ChatTest {
 protected:
  // The base set-up comes first because it resets the world and adds the players that the script
  // events refer to.
  void SetUp() override {
    ChatTest::SetUp();
    ASSERT_TRUE(script_vm_start());
    HSQUIRRELVM vm = script_vm();
    const char* src =
        "lastCommand <- \"\";\n"
        "function onPlayerCommitCrime(player, crime) { return true; }\n"
        "function onPlayerCommand(player, command, text) { ::lastCommand = command + \"|\" + text; }\n"
        "function onPlayerChat(player, text) { return text != \"blocked\"; }\n"
        "lastKill <- \"\";\n"
        "function onPlayerKill(killer, player, weapon, part) { ::lastKill += killer.ID + \">\" + player.ID + \" \"; }\n";
    // The root table is pushed for the script's globals, and sq_push(-2) copies it as the "this"
    // of the call. The call consumes that copy and leaves the compiled closure and the root table,
    // which the final pop of two removes.
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, src, static_cast<SQInteger>(strlen(src)), "test", SQTrue)));
    sq_push(vm, -2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
    sq_pop(vm, 2);
  }
  void TearDown() override {
    // Closed before the base class cleans up, the reverse of the set-up order, so no script
    // outlives the world it was started with.
    script_vm_close();
    ChatTest::TearDown();
  }
  std::string last_command() { return global_text("lastCommand"); }
  // The text is copied into out before the value is popped, because the pointer belongs to the
  // VM's string and may not be valid afterwards. A name that does not exist gives an empty string.
  std::string global_text(const char* name) {
    HSQUIRRELVM vm = script_vm();
    std::string out;
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    const SQChar* text = nullptr;
    if (SQ_SUCCEEDED(sq_get(vm, -2)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text))) {
      out = text;
      sq_pop(vm, 1);
    }
    sq_pop(vm, 1);
    return out;
  }
};
using CrimeTest = ScriptedTest;

TEST_F(ScriptedTest, CommandEventGetsWordAndArguments) {
  say(0, "/kick");
  EXPECT_EQ(last_command(), "kick|");
  say(0, "/kick   Bob now");
  EXPECT_EQ(last_command(), "kick|Bob now");
  // The script sees a hidden command's arguments; only the copies are hidden.
  say(0, "/login secret");
  EXPECT_EQ(last_command(), "login|secret");
}

TEST_F(ScriptedTest, ChatRefusedByTheScriptIsNotBroadcast) {
  // A refused line is kept off the console too, not just from the other players.
  EXPECT_EQ(say(0, "blocked"), "");
  EXPECT_TRUE(capture.messages.empty());
  say(0, "fine");
  EXPECT_EQ(capture.messages.size(), 2u);
}

// The killer a client names must be a player on the server.
TEST_F(ScriptedTest, KillIsReportedOnlyForAKillerWhoIsOnTheServer) {
  // Only 1, Bob, is a player here. 5 and 254 are free slots, and 255 and -1 are no player's slot.
  // The victim is always the sender, slot 0.
  const int32_t killers[] = {1, 5, 254, 255, -1};
  for (int32_t killer : killers) {
    std::vector<uint8_t> p = Bytes().i32(killer).i32(22).i32(3).b;
    net_handle_kill(0, p.data(), p.size());
  }
  // The script appends each kill to this text, so a single entry proves that the other four
  // reports never reached it.
  EXPECT_EQ(global_text("lastKill"), "1>0 ");
}

TEST_F(CrimeTest, CrimesOutside1To31AreIgnored) {
  // 1 and 31 are the ends of the accepted range and 0 and 32 lie just outside it. The script
  // agrees to every crime, so a missing reply can only come from the range check.
  const int32_t crimes[] = {0, 32, -1, 1, 31};
  for (int32_t crime : crimes) {
    std::vector<uint8_t> p = Bytes().i32(crime).b;
    net_handle_commit_crime(0, p.data(), p.size());
  }
  auto replies = capture.with_id(ID_CRIME_ACCEPTED);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].payload, Bytes().i32(1).b);
  EXPECT_EQ(replies[1].payload, Bytes().i32(31).b);
  // Not from a player who is not spawned.
  world_player_get(0)->spawned = 0;
  std::vector<uint8_t> p = Bytes().i32(5).b;
  net_handle_commit_crime(0, p.data(), p.size());
  EXPECT_EQ(capture.with_id(ID_CRIME_ACCEPTED).size(), 2u);
}

TEST_F(ChatTest, PickupReportCountsOnlyFromASpawnedPlayerInItsWorld) {
  // The pickup is put in world 3, where Bob is. Alice's report therefore fails on the world alone,
  // and Bob's first one on not being spawned.
  ASSERT_EQ(world_pickup_create(366, 0, 0, 0, 3), 0);
  std::vector<uint8_t> p = Bytes().i32(0).b;
  net_handle_pickup_picked(0, p.data(), p.size());  // world 0
  EXPECT_EQ(g_state.world.pickups[0].hidden, 0);
  world_player_get(1)->spawned = 0;
  net_handle_pickup_picked(1, p.data(), p.size());  // not spawned
  EXPECT_EQ(g_state.world.pickups[0].hidden, 0);
  // The second value is the lowest 32-bit number, written as a subtraction because its positive
  // half does not fit in an int. The last one, 1, is small enough to be plausible, but no such
  // pickup was created.
  const int32_t bad[] = {-1, -2147483647 - 1, 8192, 1};
  world_player_get(1)->spawned = 1;
  for (int32_t id : bad) {
    std::vector<uint8_t> q = Bytes().i32(id).b;
    net_handle_pickup_picked(1, q.data(), q.size());
  }
  EXPECT_EQ(g_state.world.pickups[0].hidden, 0);
  // The same report from Bob now counts, which shows that the earlier ones failed for the reason
  // each was meant to test.
  net_handle_pickup_picked(1, p.data(), p.size());
  EXPECT_EQ(g_state.world.pickups[0].hidden, 1);
}

TEST_F(ChatTest, ClientSettingsInOrder) {
  g_config.fps_limit = 60;
  g_config.ragdoll = CONFIG_TRISTATE_ON;
  g_config.dents = CONFIG_TRISTATE_UNSET;
  g_config.crouch = 1;
  strcpy(g_config.content_http_url, "http://127.0.0.1/");
  std::filesystem::create_directories("QM");
  // The file is empty because its presence alone makes the server send ID_HIDE_CITY.
  std::ofstream("QM/HideLiberty.txt") << "";
  net_client_settings_set_script_dents(false);
  net_handle_client_ready(0, nullptr, 0);
  // Compares the order as well as the set: the general settings go before the ragdoll switch, and
  // the content address before the catalogue.
  EXPECT_EQ(capture.ids_to(0), (std::vector<uint8_t>{ID_HIDE_CITY, ID_CLIENT_SETTINGS, ID_RAGDOLL_ON,
                                                     ID_CONTENT_LOCATION, ID_MODEL_CATALOGUE}));
  auto sent = capture.to(0);
  EXPECT_EQ(sent[1].payload, Bytes().u16(60).u8(2).u8(0).u8(1).b);
  // The port is 0 because no media port is set, and 17 is the length of the address, which is sent
  // without a terminator.
  EXPECT_EQ(sent[3].payload, Bytes().u8(1).u16(0).u8(17).text("http://127.0.0.1/").b);
  EXPECT_EQ(sent[4].payload, Bytes().u16(0).u8(1).b);

  // Without the marker file, the address or forced ragdolls, but with the
  // script's dents.
  std::filesystem::remove("QM/HideLiberty.txt");
  // With the config at OFF, the script's wish for ragdolls is overruled and no ID_RAGDOLL_ON is
  // expected. Dents are still UNSET in the config, so there the script decides and ID_DENTS_ON
  // goes out.
  g_config.ragdoll = CONFIG_TRISTATE_OFF;
  g_config.content_http_url[0] = '\0';
  net_client_settings_set_script_dents(true);
  net_client_settings_set_script_ragdoll(true);
  capture.clear();
  net_handle_client_ready(0, nullptr, 0);
  EXPECT_EQ(capture.ids_to(0), (std::vector<uint8_t>{ID_CLIENT_SETTINGS, ID_DENTS_ON, ID_MODEL_CATALOGUE}));
}

TEST_F(ChatTest, ContentLocationNamesThePortOnlyWhileCatalogueFilesAreServed) {
  strcpy(g_config.content_http_url, "http://127.0.0.1/files/");
  // The port stays at 8080 for all four rows, so only content_http decides whether it is named in
  // the message.
  net_client_settings_set_media_port(8080);
  const struct {
    uint8_t content_http;
    const char* url;
    // Whether a location message is expected at all. It is left out only when there is neither a
    // served catalogue nor an address.
    bool sent;
    uint16_t port;
  } cases[] = {
      {1, "", true, 8080},                         // serving, no address
      {1, "http://127.0.0.1/files/", true, 8080},  // serving and an address
      {0, "http://127.0.0.1/files/", true, 0},     // the media server runs for radio only
      {0, "", false, 0},
  };
  for (const auto& c : cases) {
    g_config.content_http = c.content_http;
    strcpy(g_config.content_http_url, c.url);
    capture.clear();
    net_client_settings_send(0);
    auto location = capture.with_id(ID_CONTENT_LOCATION);
    ASSERT_EQ(location.size(), c.sent ? 1u : 0u) << int(c.content_http) << c.url;
    if (!c.sent) continue;
    EXPECT_EQ(location[0].payload, Bytes().u8(1).u16(c.port).u8(static_cast<uint8_t>(strlen(c.url))).text(c.url).b);
  }
}

// ---- Voice -------------------------------------------------------------

class VoiceTest : public ChatTest {
 protected:
  // Clears the rate window and last voice time of each slot, which are kept outside the fixture
  // and would carry over from the test before.
  void SetUp() override {
    ChatTest::SetUp();
    for (int slot = 0; slot < 4; ++slot) net_voice_reset(slot);
    g_config.voice_chat = 1;
    test_player_add(2, "Carol", 0);
    test_player_add(3, "Dave", 0);
    PlayerRecord* alice = world_player_get(0);
    alice->pos = {0, 0, 0};
    // Exactly Carol's distance: 30 and 40 give 50, so the limit itself is in range. Dave is one
    // unit higher, at about 50.01, and out. Bob is far away and in another world too.
    alice->voice_distance = 50.0f;
    world_player_get(2)->pos = {30.0f, 40.0f, 0};   // 50 units: in range
    world_player_get(3)->pos = {30.0f, 40.0f, 1.0f};  // just beyond
    world_player_get(1)->pos = {500.0f, 0, 0};      // far away
  }
  void speak(int slot, size_t size, uint32_t now_ms) {
    std::vector<uint8_t> data(size, 0xAB);
    net_voice_receive(slot, data.data(), data.size(), now_ms);
  }
};

TEST_F(VoiceTest, RelayedWithTheSpeakerToThoseInRange) {
  speak(0, 3, 1000);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].player, 2);
  EXPECT_EQ(capture.messages[0].id, ID_VOICE);
  // The packet is the speaker's slot followed by the voice bytes unchanged. Alice does not get her
  // own voice back.
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(0).raw({0xAB, 0xAB, 0xAB}).b);
  // The time is noted for the speaker only; Carol, who merely heard it, stays at 0.
  EXPECT_EQ(net_voice_last(0), 1000u);
  EXPECT_EQ(net_voice_last(2), 0u);
}

TEST_F(VoiceTest, DroppedWhenSwitchedOffNotSpawnedOrOutOfSize) {
  // Each condition is put back before the next one is broken, so every dropped packet has exactly
  // one reason.
  g_config.voice_chat = 0;
  speak(0, 10, 1000);
  g_config.voice_chat = 1;
  world_player_get(0)->voice_allowed = 0;
  speak(0, 10, 1000);
  world_player_get(0)->voice_allowed = 1;
  world_player_get(0)->spawned = 0;
  speak(0, 10, 1000);
  world_player_get(0)->spawned = 1;
  speak(0, 2, 1000);
  speak(0, 403, 1000);
  speak(255, 10, 1000);
  speak(-1, 10, 1000);
  EXPECT_TRUE(capture.messages.empty());
  // 402 bytes is the largest size accepted, one below the 403 refused above. The packet also
  // proves that the set-up was restored and that voice works again.
  speak(0, 402, 1000);
  EXPECT_EQ(capture.messages.size(), 1u);
}

TEST_F(VoiceTest, AtMost110PacketsPerSecond) {
  // The packets come one millisecond apart from 1000 to 1110, and the last of the 111 is dropped.
  // The second is counted from the first packet, so 1999 is still full and 2000 starts a new one.
  for (int i = 0; i < 111; ++i) speak(0, 3, 1000 + static_cast<uint32_t>(i));
  EXPECT_EQ(capture.to(2).size(), 110u);
  speak(0, 3, 1999);
  EXPECT_EQ(capture.to(2).size(), 110u);
  speak(0, 3, 2000);
  EXPECT_EQ(capture.to(2).size(), 111u);
}

// A catalogue of n entries with names of the given length.
int g_fake_count = 0;
size_t g_fake_name_length = 0;
std::string g_fake_name;
int fake_count() { return g_fake_count; }
// The name points into g_fake_name, which the next call replaces, so it may be used only until
// then. The checksums have their top bit set, to show that large values survive the packing.
bool fake_get(int index, NetContentEntry* out) {
  out->file_id = static_cast<uint32_t>(index);
  out->crc = 0xA0000000u + static_cast<uint32_t>(index);
  out->size = index * 10;
  out->not_auto_run = 0;
  g_fake_name = std::string(g_fake_name_length, 'n');
  out->name = g_fake_name.c_str();
  return true;
}
const NetContentSource FAKE_SOURCE = {fake_count, fake_get};

TEST_F(ChatTest, ContentListInBothForms) {
  // Empty catalogue: one packet of each form.
  std::vector<uint8_t> old_request;
  // An empty request stands for the old form of the list; a first byte of 2 asks for the new one.
  net_handle_content_list(0, old_request.data(), 0);
  std::vector<uint8_t> new_request = {2};
  net_handle_content_list(0, new_request.data(), 1);
  ASSERT_EQ(capture.messages.size(), 2u);
  EXPECT_EQ(capture.messages[0].payload, Bytes().u16(0).b);
  // The header of the new form is two FF bytes, the format 2, the packet's index and the number of
  // packets. The entry count follows. An empty catalogue is still answered, as packet 0 of 1.
  EXPECT_EQ(capture.messages[1].payload, Bytes().raw({0xFF, 0xFF, 0x02, 0, 1}).u16(0).b);

  net_content_set_source(&FAKE_SOURCE);
  g_fake_count = 2;
  g_fake_name_length = 3;
  capture.clear();
  // A request with format 1 is answered in the old form, like an empty request.
  std::vector<uint8_t> format1 = {1};
  net_handle_content_list(0, format1.data(), 1);
  net_handle_content_list(0, new_request.data(), 1);
  ASSERT_EQ(capture.messages.size(), 2u);
  // An old-form entry has the file id, the size and the name with its length in front. The new
  // form below sends the checksum in place of the id and adds the auto-run byte.
  EXPECT_EQ(capture.messages[0].payload,
            Bytes().u16(2).i32(0).i32(0).u8(3).text("nnn").i32(1).i32(10).u8(3).text("nnn").b);
  EXPECT_EQ(capture.messages[1].payload, Bytes()
                                             .raw({0xFF, 0xFF, 0x02, 0, 1})
                                             .u16(2)
                                             .i32(static_cast<int32_t>(0xA0000000u))
                                             .i32(0)
                                             .u8(0)
                                             .u8(3)
                                             .text("nnn")
                                             .i32(static_cast<int32_t>(0xA0000001u))
                                             .i32(10)
                                             .u8(0)
                                             .u8(3)
                                             .text("nnn")
                                             .b);
}

TEST_F(ChatTest, ChunkedContentListSplitsAt12000BytesAndStopsAt255Packets) {
  net_content_set_source(&FAKE_SOURCE);
  // 110 bytes per entry: 109 entries fill 11990 bytes, the 110th opens packet 2.
  g_fake_name_length = 100;
  g_fake_count = 110;
  std::vector<uint8_t> request = {2};
  net_handle_content_list(0, request.data(), 1);
  ASSERT_EQ(capture.messages.size(), 2u);
  EXPECT_EQ(capture.messages[0].payload[3], 0);
  EXPECT_EQ(capture.messages[0].payload[4], 2);
  EXPECT_EQ(capture.messages[0].payload[5], 109);
  // 7 bytes of header and count, then 109 entries of 4 + 4 + 1 + 1 + 100 = 110 bytes. The limit of
  // 12000 covers the entries, and a 110th would bring them to 12100.
  EXPECT_EQ(capture.messages[0].payload.size(), 7u + 109u * 110u);
  EXPECT_EQ(capture.messages[1].payload[5], 1);

  capture.clear();
  // 27800 entries, five more than 255 full packets can hold. The packet count is a single byte, so
  // the list ends at packet index 254, still with 109 entries, and the last five are left out.
  g_fake_count = 109 * 255 + 5;
  net_handle_content_list(0, request.data(), 1);
  ASSERT_EQ(capture.messages.size(), 255u);
  EXPECT_EQ(capture.messages.back().payload[3], 254);
  EXPECT_EQ(capture.messages.back().payload[4], 255);
  EXPECT_EQ(capture.messages.back().payload[5], 109);
}

TEST_F(ChatTest, ActionChangeStoresAndClampsForSpawnedPlayers) {
  // 20 is above the highest action, 15, and becomes 0, not 15. The stored action starts at 3 so
  // that the write can be seen.
  std::vector<uint8_t> p = {20};
  world_player_get(0)->action = 3;
  net_handle_action_change(0, p.data(), p.size());
  EXPECT_EQ(world_player_get(0)->action, 0);
  p[0] = 15;
  net_handle_action_change(0, p.data(), p.size());
  EXPECT_EQ(world_player_get(0)->action, 15);
  world_player_get(0)->spawned = 0;
  p[0] = 4;
  net_handle_action_change(0, p.data(), p.size());
  EXPECT_EQ(world_player_get(0)->action, 15);
}

TEST_F(ChatTest, BustedPlayerIsSpawnedAgainAndAnnouncedAnew) {
  // The player was added without a network join, so the session is marked as connected by hand.
  // TearDown resets the sessions again.
  g_sessions[0].connected = 1;
  NetSyncPlayer* sync = net_sync_player(0);
  ASSERT_NE(sync, nullptr);
  // Both fields start with the value opposite to the expected result, so the checks fail if the
  // handler does nothing.
  sync->announced = 1;
  sync->spawn_tick = 0;
  net_handle_busted(0, nullptr, 0);
  EXPECT_EQ(sync->announced, 0);
  EXPECT_NE(sync->spawn_tick, 0u);
  // Not for a player who is not spawned.
  sync->announced = 1;
  world_player_get(0)->spawned = 0;
  net_handle_busted(0, nullptr, 0);
  EXPECT_EQ(sync->announced, 1);
  EXPECT_EQ(world_player_get(0)->spawned, 0);
}

TEST_F(ChatTest, ClipReportAbove100000RoundsIsIgnored) {
  std::vector<uint8_t> p = Bytes().u8(24).i32(100000).b;
  net_handle_clip_report(0, p.data(), p.size());
  EXPECT_EQ(world_player_get(0)->clip_weapon, 24);
  EXPECT_EQ(world_player_get(0)->clip_ammo, 100000);
  // Uses another weapon than the first report, so the check shows that the whole report was
  // dropped and not just its number of rounds.
  p = Bytes().u8(25).i32(100001).b;
  net_handle_clip_report(0, p.data(), p.size());
  EXPECT_EQ(world_player_get(0)->clip_weapon, 24);
}

TEST_F(ChatTest, PlayerNameRequestAnswersForPlayersInUse) {
  // Only 1 belongs to a player: 2 is free and the rest are no player's number. Those requests get
  // no reply at all, not even an empty name.
  const int32_t ids[] = {1, 2, -1, 255, 1000};
  for (int32_t id : ids) {
    std::vector<uint8_t> p = Bytes().i32(id).b;
    net_handle_player_name_request(0, p.data(), p.size());
  }
  ASSERT_EQ(capture.messages.size(), 1u);
  // The name is padded to 24 bytes, 3 for "Bob" and 21 zeros, after the 4 bytes of the id.
  EXPECT_EQ(capture.messages[0].payload, Bytes().i32(1).text("Bob").zeros(21).b);
}

TEST_F(ChatTest, TyreBurstSetsTheFlatBitOnceAndOnlyWhenTyresMayBurst) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  VehicleRecord& v = g_state.world.vehicles[0];
  // Drops whatever creating the vehicle sent, so only messages from the reports are looked at.
  capture.clear();
  std::vector<uint8_t> p = Bytes().i32(0).u8(15).b;
  net_handle_tyre_burst(0, p.data(), p.size());  // the switch is off
  EXPECT_EQ(v.wheel_flat, 0);
  g_state.settings.burstable_tyres = 1;
  net_handle_tyre_burst(0, p.data(), p.size());
  EXPECT_EQ(v.wheel_flat, 0x04);
  net_handle_tyre_burst(0, p.data(), p.size());  // already flat
  auto wheels = capture.with_id(ID_WHEEL_STATE);
  // One message for three equal reports: the first came while the switch was off and the third
  // found the bit already set.
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].payload, Bytes().i32(0).u8(4).u8(0).b);
  // The first two rows have a good vehicle with the parts just outside 13 to 16; the last two have
  // a good part with a vehicle number that does not exist. Each row can thus fail in one way only.
  const std::vector<std::vector<uint8_t>> bad = {Bytes().i32(0).u8(12).b, Bytes().i32(0).u8(17).b,
                                                 Bytes().i32(-1).u8(13).b, Bytes().i32(4096).u8(13).b};
  for (const auto& q : bad) net_handle_tyre_burst(0, q.data(), q.size());
  net_handle_tyre_burst(1, p.data(), p.size());  // Bob is in another world
  EXPECT_EQ(v.wheel_flat, 0x04);
}

TEST_F(ChatTest, VehicleAngleIsCheckedWrappedStoredAndPassedOn) {
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  test_player_add(2, "Carol", 0);
  capture.clear();
  std::vector<uint8_t> p = Bytes().i32(0).raw({0x00, 0x00, 0x80, 0x40}).raw({0x00, 0x00, 0x80, 0x3F}).b;  // 4, 1
  net_handle_vehicle_angle(0, p.data(), p.size());  // not Alice's vehicle
  EXPECT_TRUE(capture.messages.empty());
  // Makes vehicle 0 Alice's own, so the very report that was just ignored is now accepted.
  world_player_get(0)->reg_vehicle = 0;
  net_handle_vehicle_angle(0, p.data(), p.size());
  ASSERT_EQ(capture.messages.size(), 1u);
  // Carol is the only one told: Bob is in another world, and Alice sent the angle herself.
  EXPECT_EQ(capture.messages[0].player, 2);
  float angle, turn;
  ASSERT_TRUE(net_vehicle_angle_stored(0, &angle, &turn));
  // 4 is more than half a turn, so it is stored as the same direction about -2.283. The turn of 1
  // is kept as it came.
  EXPECT_NEAR(angle, 4.0f - 6.2831853f, 1e-5);
  EXPECT_EQ(turn, 1.0f);
  // Out of range, or not a number: ignored.
  const std::vector<std::vector<uint8_t>> bad = {
      Bytes().i32(0).raw({0x00, 0x40, 0x7A, 0x44}).zeros(4).b,  // 1001
      Bytes().i32(0).zeros(4).raw({0x00, 0x00, 0x30, 0x41}).b,  // turn 11
      Bytes().i32(0).raw({0x00, 0x00, 0xC0, 0x7F}).zeros(4).b,  // NaN
  };
  // Each payload has one bad number and a zero beside it. NaN has its own row because every
  // comparison with it is false, so a check that only asks "too large or too small" would let it
  // through.
  for (const auto& q : bad) net_handle_vehicle_angle(0, q.data(), q.size());
  EXPECT_EQ(capture.messages.size(), 1u);
}

// Every handler here, fed random bytes of random length from every kind of
// slot, neither crashes nor reads outside the payload (the sanitizer build
// checks the second part).
TEST_F(ChatTest, RandomPayloadsNeverCrashTheHandlers) {
  using Handler = void (*)(int32_t, const uint8_t*, size_t);
  const Handler handlers[] = {
      net_handle_chat,           net_handle_server_info,     net_handle_client_ready,  net_handle_content_list,
      net_handle_player_name_request, net_handle_death,      net_handle_kill,          net_handle_shoot_object,
      net_handle_pickup_picked,  net_handle_keepalive,       net_handle_commit_crime,  net_handle_wanted_level,
      net_handle_busted,         net_handle_action_change,   net_handle_tyre_burst,    net_handle_driver_state,
      net_handle_radio_change,   net_handle_clip_report,     net_handle_vehicle_setting, net_handle_vehicle_angle,
      net_handle_voice,
  };
  ASSERT_EQ(world_vehicle_create(130, 0, 0, 0, 0, 1, 1), 0);
  ASSERT_EQ(world_pickup_create(366, 0, 0, 0), 0);
  ASSERT_EQ(world_object_create(1337, 0, 0, 0, 0), 0);
  // Alice is registered in vehicle 0, so the reports that only count for a player's own vehicle
  // get past that check and the code behind it is reached.
  world_player_get(0)->reg_vehicle = 0;
  world_player_get(0)->reg_seat = 0;
  world_player_get(0)->vehicle = 0;
  // A fixed seed gives the same payloads on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after few steps, and the tests below use
    // remainders, so they are shifted out.
    return seed >> 8;
  };
  const int32_t slots[] = {0, 1, 2, -1, 255, 318};
  const WorldPools& w = g_state.world;
  const int vehicles = w.vehicle_count, objects = w.object_count, pickups = w.pickup_count;
  const int present[2] = {world_vehicle_count_present(), world_object_count_present()};
  capture.clear();
  // Stray messages are counted as well as checked in the loop, because a failure reported while
  // stdout is captured may never reach the console. The count is checked after the capture ends.
  int stray = 0;
  StdoutCapture out;
  out.start();
  for (int round = 0; round < 300; ++round) {
    for (Handler h : handlers) {
      // Sizes run from 0 to 63, so payloads too short for a field are as much part of the test as
      // those with bytes to spare.
      size_t size = next() % 64;
      std::vector<uint8_t> payload(size);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(next());
      // Small ids now and then, so the checks past the id are reached too.
      if (size >= 4 && next() % 2) {
        // Leaves 0, 1 or 2 in the first four bytes, read as a number with its lowest byte first.
        // Id 0 is the vehicle, pickup and object created above; a fully random id would almost
        // never hit them.
        payload[0] %= 3;
        payload[1] = payload[2] = payload[3] = 0;
      }
      int32_t sender = slots[next() % 6];
      size_t before = capture.messages.size();
      // An empty payload is passed as a null pointer, so a handler has to check the size before it
      // reads.
      h(sender, payload.empty() ? nullptr : payload.data(), size);
      // Only Alice (0) and Bob (1) are on the server; an answer may go back
      // to the sender itself, but nothing goes to any other free slot, nor
      // to -1, 255 or 318.
      for (size_t i = before; i < capture.messages.size(); ++i) {
        const CapturedMessage& m = capture.messages[i];
        bool to_player = m.player == 0 || m.player == 1;
        // Slot 2 is the case this allows: it is free but within the player range, so a request
        // from it may be answered to it alone.
        bool answer = m.player == sender && sender >= 0 && sender < MAX_PLAYER_IDS;
        if (!to_player && !answer) ++stray;
        EXPECT_TRUE(to_player || answer) << "message " << int(m.id) << " from " << sender << " to " << m.player;
      }
    }
  }
  out.stop();
  EXPECT_EQ(stray, 0);
  // Nobody was added or removed, and no entity appeared or vanished.
  for (int32_t id = 0; id < MAX_PLAYER_SLOTS; ++id)
    EXPECT_EQ(g_state.players[id].active != 0, id == 0 || id == 1) << "slot " << id;
  EXPECT_EQ(w.vehicle_count, vehicles);
  EXPECT_EQ(w.object_count, objects);
  EXPECT_EQ(w.pickup_count, pickups);
  EXPECT_EQ(world_vehicle_count_present(), present[0]);
  EXPECT_EQ(world_object_count_present(), present[1]);
  // What the handlers stored stays inside its limits.
  for (int32_t id : {0, 1}) {
    const PlayerRecord* p = world_player_get(id);
    EXPECT_GE(p->wanted_level, 0) << id;
    EXPECT_LE(p->wanted_level, 6) << id;
    EXPECT_GE(p->action, 0) << id;
    EXPECT_LE(p->action, 15) << id;
    EXPECT_GE(p->clip_ammo, 0) << id;
    EXPECT_LE(p->clip_ammo, 100000) << id;
  }
  float angle = 0.0f, turn = 0.0f;
  // Random bytes may never have made a valid report, and then nothing is stored and there is
  // nothing to check. The first limit is just above half a turn, which leaves room for rounding.
  if (net_vehicle_angle_stored(0, &angle, &turn)) {
    EXPECT_LE(std::fabs(angle), 3.1416f);
    EXPECT_LE(std::fabs(turn), 10.0f);
  }
  // Tyre bursting is off in this test, so not even a well-formed report among the random ones may
  // mark a wheel as flat.
  EXPECT_EQ(g_state.world.vehicles[0].wheel_flat, 0) << "tyres may not burst";
}

}  // namespace
