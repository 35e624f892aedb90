// The ban of a player and of a bot, in-process with real join clients on
// the loopback: the reason the player is told, the slot freed and the
// others told, the address refused afterwards, the warning when the ban
// cannot be kept, and bots (slots without a connection) leaving through
// their removal when kicked or banned.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "in_process_host.h"
#include "session/net_bans.h"
#include "session/net_join.h"
#include "testclient/join_client.h"
#include "world/world_bans.h"
#include "world/world_state.h"

namespace {

// Runs net_player_ban and net_player_kick against a server hosted in the test process, then checks
// the console text, the slot, the ban list and what the clients receive. Each test works in a
// fresh temporary folder, entered before the host starts, because the ban list is a file opened by
// a relative name. Clients join from different loopback addresses so that one can be banned while
// another watches, and bots are made by filling a player record directly. The world state, the
// removal counter and the installed removal are global, so the fixture resets the last two around
// each test.
enum : uint8_t {
  MSG_PLAYER_LEFT = 14,
  MSG_DISCONNECT_REASON = 52,
};

const int BOT_SLOT = 200;

int g_removals = 0;
// Has to release the slot as well as count: the bot test expects the slot to be free afterwards
// and takes it again for the next bot.
void count_removal(int32_t slot) {
  ++g_removals;
  world_player_release(slot);
}

class BanPath : public InProcessHostTest<JoinClient> {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir_ = cwd;
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string, and
    // dir_ is copied only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_bans_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    InProcessHostTest<JoinClient>::SetUp();
    // Loaded after the chdir, so the list is looked for in the new, empty folder and not in the
    // one the tests were started from.
    quiet([] { world_bans_load(); });
    g_removals = 0;
    net_peerless_set_removal(nullptr);
  }
  void TearDown() override {
    net_peerless_set_removal(nullptr);
    // The host stops while the temporary folder is still current, so a late write of the ban list
    // cannot land in the caller's folder.
    InProcessHostTest<JoinClient>::TearDown();
    EXPECT_EQ(chdir(old_dir_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Only one stdout capture can be active at a time, so f must not call quiet or joined. An ASSERT
  // inside f leaves only f, and the test goes on.
  template <typename F>
  std::string quiet(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  JoinClient& joined(const char* ip, const std::string& name) {
    JoinClient& c = add_client(ip);
    JoinFields f;
    f.name = name;
    f.identity = "machine-of-" + name;
    quiet([&] { EXPECT_TRUE(c.join(port_, f)) << name; });
    return c;
  }
  // Fills just the fields used here. The address "bot" is what a ban of this slot prints and puts
  // on the list.
  static void make_bot(int slot) {
    ASSERT_TRUE(world_player_take(slot));
    PlayerRecord& p = g_state.players[slot];
    p.is_bot = 1;
    strcpy(p.name, "Bot");
    strcpy(p.address, "bot");
  }
  // Whether the client was told that slot left.
  static bool told_left(JoinClient& c, int slot, size_t from) {
    // Looks through the log up to 200 times with an idle call in between, because the message may
    // still be on its way. Entries before from are skipped, so an earlier departure does not
    // count.
    for (int tries = 0; tries < 200; ++tries) {
      const std::vector<TestMessage>& log = c.log();
      for (size_t i = from; i < log.size(); ++i)
        if (log[i].id == MSG_PLAYER_LEFT && payload_i32(log[i].payload, 0) == slot) return true;
      c.idle(10);
    }
    return false;
  }
  std::string dir_, old_dir_;
};

TEST_F(BanPath, ABannedPlayerIsToldRemovedAndRefusedAfterwards) {
  JoinClient& watcher = joined("127.0.0.2", "Watcher");
  JoinClient& target = joined("127.0.0.3", "Target");
  int32_t slot = target.slot();
  ASSERT_GE(slot, 0);
  size_t mark = watcher.mark();
  std::string out = quiet([&] { net_player_ban(slot); });
  EXPECT_NE(out.find("BAN: Added [127.0.0.3] to banlist\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CONNECTION: Banned [127.0.0.3] | Index [" + std::to_string(slot) + "]\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_FALSE(world_player_valid(slot));
  EXPECT_FALSE(net_session_connected(slot));
  TestMessage reason;
  quiet([&] { ASSERT_TRUE(target.wait_for(MSG_DISCONNECT_REASON, 5000, 0, &reason)); });
  EXPECT_EQ(payload_string(reason.payload), "You are banned from this server");
  quiet([&] { EXPECT_TRUE(told_left(watcher, slot, mark)); });
  EXPECT_NE(world_bans_file_text().find("\t<ban ip=\"127.0.0.3\" />\n"), std::string::npos);

  // The refusal may only show after the connection attempt, so the result of connect is not used
  // and the client is serviced until it sees the disconnect, at most 300 times.
  JoinClient& again = add_client("127.0.0.3");
  out = quiet([&] {
    again.connect(port_, 3000);
    for (int i = 0; i < 300 && !again.disconnected(); ++i) again.service(10);
  });
  EXPECT_TRUE(again.disconnected());
  EXPECT_NE(out.find("BAN: Blocked connection attempt from [127.0.0.3]\n"), std::string::npos) << out;
}

TEST_F(BanPath, ABanTheListCannotKeepIsReportedAndThePlayerStillLeaves) {
  for (int i = 0; i < MAX_BANS; ++i)
    quiet([&] { world_ban_add(("10.0.0." + std::to_string(i)).c_str()); });
  JoinClient& target = joined("127.0.0.3", "Target");
  std::string out = quiet([&] { net_player_ban(target.slot()); });
  EXPECT_NE(out.find("BAN: warning - the ban list is full (128 addresses), [127.0.0.3] is not banned and can come "
                     "back\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(world_player_valid(target.slot()));
  EXPECT_FALSE(world_ban_is_listed("127.0.0.3"));

  // A list whose file cannot be written holds the ban until the end of the run.
  g_state.bans.count = 0;
  // A folder under the name of the temporary file makes opening it for writing fail, even for a
  // user whom file permissions would not stop.
  ASSERT_EQ(mkdir("banlist.xml.tmp", 0755), 0);
  JoinClient& second = joined("127.0.0.4", "Second");
  out = quiet([&] { net_player_ban(second.slot()); });
  EXPECT_NE(out.find("BAN: Could not write banlist.xml\n"), std::string::npos) << out;
  EXPECT_NE(out.find("BAN: warning - [127.0.0.4] could not be stored in banlist.xml and can come back after a "
                     "restart\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(world_ban_is_listed("127.0.0.4"));
}

TEST_F(BanPath, AnAddressListedAlreadyStillRemovesThePlayer) {
  JoinClient& target = joined("127.0.0.3", "Target");
  // Listed only after the join, since a listed address would be refused at the door.
  quiet([] { world_ban_add("127.0.0.3"); });
  std::string out = quiet([&] { net_player_ban(target.slot()); });
  EXPECT_EQ(out.find("BAN: Added"), std::string::npos) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_NE(out.find("CONNECTION: Banned [127.0.0.3]"), std::string::npos) << out;
  EXPECT_FALSE(world_player_valid(target.slot()));
  EXPECT_EQ(g_state.bans.count, 1);
  TestMessage reason;
  quiet([&] { ASSERT_TRUE(target.wait_for(MSG_DISCONNECT_REASON, 5000, 0, &reason)); });
  EXPECT_EQ(payload_string(reason.payload), "You are banned from this server");
}

TEST_F(BanPath, ABotIsBannedAndKickedThroughItsRemoval) {
  JoinClient& watcher = joined("127.0.0.2", "Watcher");
  make_bot(BOT_SLOT);
  size_t mark = watcher.mark();
  std::string out = quiet([] { net_player_ban(BOT_SLOT); });
  EXPECT_NE(out.find("CONNECTION: Banned [bot] | Index [200]\n"), std::string::npos) << out;
  EXPECT_FALSE(world_player_valid(BOT_SLOT));
  EXPECT_TRUE(world_ban_is_listed("bot"));
  quiet([&] { EXPECT_TRUE(told_left(watcher, BOT_SLOT, mark)); });

  // With the bots' own removal installed, a kick and a ban both use it.
  net_peerless_set_removal(count_removal);
  make_bot(BOT_SLOT);
  // The first removal freed BOT_SLOT, which is why make_bot can take it again before each step.
  // The counter then reads 1 after the kick and 2 after the ban.
  quiet([] { net_player_kick(BOT_SLOT, false, nullptr); });
  EXPECT_EQ(g_removals, 1);
  EXPECT_FALSE(world_player_valid(BOT_SLOT));
  make_bot(BOT_SLOT);
  quiet([] { net_player_ban(BOT_SLOT); });
  EXPECT_EQ(g_removals, 2);
  EXPECT_FALSE(world_player_valid(BOT_SLOT));
}

TEST_F(BanPath, FreeSlotsAndNpcSlotsAreLeftAlone) {
  // Covers a free slot, a negative one, the first number past the player ids, and an NPC slot that
  // is in use and must still be in use afterwards.
  std::string out = quiet([] {
    net_player_ban(5);
    net_player_ban(-1);
    net_player_ban(MAX_PLAYER_IDS);
    ASSERT_TRUE(world_player_take(NPC_FIRST_SLOT));
    net_player_ban(NPC_FIRST_SLOT);
    net_player_kick(7, false, nullptr);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(world_player_valid(NPC_FIRST_SLOT));
  EXPECT_EQ(g_state.bans.count, 0);
}

}  // namespace
