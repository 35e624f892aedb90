// The ban list and banlist.xml in-process: loading the lines installations
// have written, adding bans, the rewrite that keeps the old file when it
// fails, and a process killed in the middle of rewrites.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "world/world_bans.h"
#include "world_test_util.h"

namespace {

const char* const EMPTY_LIST = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n</banlist>\n";

class Bans : public WorldFolderTest {
 protected:
  std::string load() {
    testing::internal::CaptureStdout();
    world_bans_load();
    return testing::internal::GetCapturedStdout();
  }
  std::string add(const char* address, WorldBanResult* result) {
    testing::internal::CaptureStdout();
    *result = world_ban_add(address);
    return testing::internal::GetCapturedStdout();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < g_state.bans.count; ++i) out.push_back(g_state.bans.entries[i]);
    return out;
  }
};

std::string ban_lines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += "\t<ban ip=\"10.0.0." + std::to_string(i) + "\" />\n";
  return text;
}

TEST_F(Bans, MissingFileIsCreatedEmptyAndReadsAsNoBans) {
  std::string out = load();
  EXPECT_NE(out.find("BAN: Created empty banlist.xml\n"), std::string::npos) << out;
  EXPECT_EQ(read("banlist.xml"), EMPTY_LIST);
  out = load();
  EXPECT_NE(out.find("BAN: 0 banned IP(s) loaded from banlist.xml\n"), std::string::npos) << out;
}

TEST_F(Bans, LinesInstallationsHaveWritten) {
  std::string pad(300, ' ');
  write("banlist.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<banlist>\r\n"
        "\t<ban ip=\"10.0.0.1\" />\r\n"            // quoted, CRLF
        "\t<ban ip=10.0.0.2 />\n"                  // unquoted
        "\t<ban address=\"10.0.0.3\" />\n"         // no ip attribute
        "\t<bam ip=\"10.0.0.4\" />\n"              // not a ban element
        "\t<ban ip=\"10.0.0.5\" />" + pad + "\n"   // long: the rest is a piece of its own
        + pad + "\t<ban ip=\"10.0.0.6\" />\n"      // long: the ban is in the second piece
        "\t<ban ip=\"123.123.123.123.99\" />\r\n"  // cut to 15 characters
        "\t<ban ip=\"not an address\" />\n"        // kept as text
        "</banlist>\r\n");
  std::string out = load();
  std::vector<std::string> want = {"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.6", "123.123.123.123", "not an address"};
  EXPECT_EQ(entries(), want);
  EXPECT_NE(out.find("BAN: Loaded [10.0.0.1]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("BAN: 6 banned IP(s) loaded from banlist.xml\n"), std::string::npos) << out;
  EXPECT_TRUE(world_ban_is_listed("10.0.0.1"));
  EXPECT_FALSE(world_ban_is_listed("10.0.0.3"));
  EXPECT_FALSE(world_ban_is_listed(nullptr));
  EXPECT_FALSE(world_ban_is_listed("10.0.0.1 "));
}

TEST_F(Bans, OnlyTheFirst128LinesLoad) {
  write("banlist.xml", std::string("<banlist>\n") + ban_lines(0, 130) + "</banlist>\n");
  std::string out = load();
  EXPECT_EQ(g_state.bans.count, MAX_BANS);
  EXPECT_NE(out.find("BAN: 128 banned IP(s) loaded from banlist.xml\n"), std::string::npos);
  EXPECT_TRUE(world_ban_is_listed("10.0.0.127"));
  EXPECT_FALSE(world_ban_is_listed("10.0.0.128"));
}

TEST_F(Bans, AFileOfAnyLetterCaseIsReadAndRewritten) {
  write("BanList.XML", std::string("<banlist>\n") + ban_lines(1, 1) + "</banlist>\n");
  load();
  EXPECT_TRUE(world_ban_is_listed("10.0.0.1"));
  WorldBanResult r;
  add("10.0.0.2", &r);
  EXPECT_EQ(r, WORLD_BAN_ADDED);
  EXPECT_FALSE(exists("banlist.xml"));
  EXPECT_EQ(read("BanList.XML"), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n") +
                                     ban_lines(1, 2) + "</banlist>\n");
}

TEST_F(Bans, AddingWritesTheWholeListOnceForEachAddress) {
  load();
  WorldBanResult r;
  std::string out = add("10.0.0.1", &r);
  EXPECT_EQ(r, WORLD_BAN_ADDED);
  EXPECT_EQ(out, "BAN: Added [10.0.0.1] to banlist\n");
  out = add("10.0.0.1", &r);
  EXPECT_EQ(r, WORLD_BAN_ALREADY);
  EXPECT_EQ(out, "");
  add("10.0.0.2", &r);
  EXPECT_EQ(g_state.bans.count, 2);
  EXPECT_EQ(read("banlist.xml"), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n") +
                                     ban_lines(1, 2) + "</banlist>\n");
  EXPECT_FALSE(exists("banlist.xml.tmp"));
  EXPECT_EQ(world_ban_add(nullptr), WORLD_BAN_NO_ADDRESS);
}

TEST_F(Bans, AFullListTakesNoMore) {
  write("banlist.xml", std::string("<banlist>\n") + ban_lines(0, 128) + "</banlist>\n");
  load();
  std::string before = read("banlist.xml");
  WorldBanResult r;
  std::string out = add("10.1.1.1", &r);
  EXPECT_EQ(r, WORLD_BAN_LIST_FULL);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(world_ban_is_listed("10.1.1.1"));
  EXPECT_EQ(read("banlist.xml"), before);
}

TEST_F(Bans, AFailedRewriteKeepsTheOldFileAndTheBanInMemory) {
  write("banlist.xml", std::string("<banlist>\n") + ban_lines(1, 1) + "</banlist>\n");
  load();
  std::string before = read("banlist.xml");
  // The temporary file cannot be created where a folder has its name.
  ASSERT_EQ(mkdir("banlist.xml.tmp", 0755), 0);
  WorldBanResult r;
  std::string out = add("10.0.0.2", &r);
  EXPECT_EQ(r, WORLD_BAN_NOT_WRITTEN);
  EXPECT_EQ(out, "BAN: Could not write banlist.xml\n");
  EXPECT_EQ(read("banlist.xml"), before);
  EXPECT_TRUE(world_ban_is_listed("10.0.0.2"));
}

TEST_F(Bans, AFileThatCannotBeCreatedIsReported) {
  ASSERT_EQ(mkdir("banlist.xml.tmp", 0755), 0);
  std::string out = load();
  EXPECT_NE(out.find("BAN: Could not create banlist.xml\n"), std::string::npos) << out;
  EXPECT_FALSE(exists("banlist.xml"));
}

// A child process rewrites the list again and again (each round bans 100
// new addresses from an empty list) and is killed at some point of it. The
// file on disk is always a whole list: every line in place, the closing
// tag last, the addresses a prefix of the order they were added in.
bool file_is_whole_list(const std::string& text, int* bans) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n";
  const std::string tail = "</banlist>\n";
  if (text.size() < head.size() + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
  int n = 0;
  while (!body.empty()) {
    std::string line = "\t<ban ip=\"10.9.0." + std::to_string(n) + "\" />\n";
    if (body.compare(0, line.size(), line) != 0) return false;
    body.erase(0, line.size());
    ++n;
  }
  *bans = n;
  return true;
}

TEST_F(Bans, AProcessKilledDuringRewritesLeavesAWholeFile) {
  load();
  for (int round = 0; round < 12; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      freopen("/dev/null", "w", stdout);
      for (unsigned long long rewrites = 0;; ++rewrites) {
        if (rewrites % 100 == 0) {
          g_state.bans.count = 0;
          char token = 'x';
          if (::write(pipe_fds[1], &token, 1) != 1) _exit(1);
        }
        char address[BAN_ADDRESS_SIZE];
        snprintf(address, sizeof address, "10.9.0.%llu", rewrites % 100);
        world_ban_add(address);
      }
    }
    close(pipe_fds[1]);
    // Wait until the child has begun its round-th pass, then kill it
    // wherever it is.
    char token;
    for (int seen = 0; seen <= round % 4; ++seen) ASSERT_EQ(::read(pipe_fds[0], &token, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    int bans = -1;
    std::string text = read("banlist.xml");
    EXPECT_TRUE(file_is_whole_list(text, &bans)) << "round " << round << ":\n" << text;
    EXPECT_GE(bans, 0);
    EXPECT_LE(bans, 100);
  }
}

}  // namespace
