// Start-up faults met in the field: a server.conf that is a folder or starts
// with a byte-order mark, and a log write cut short by a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/config.h"
#include "server/console.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/qm-startup-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string load_printed(const std::string& path, Config* c) {
  config_set_defaults(c);
  testing::internal::CaptureStdout();
  config_load(c, path.c_str());
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(StartupFaults, ConfigThatIsAFolderCountsAsMissing) {
  TempDir dir;
  std::string path = dir.path + "/server.conf";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Config c;
  EXPECT_EQ(load_printed(path, &c), "WARNING: Could not open server.conf. Using default settings.\n");
  EXPECT_EQ(c.port, 2301);
}

TEST(StartupFaults, ByteOrderMarkDoesNotHideTheFirstKey) {
  TempDir dir;
  std::string path = dir.path + "/server.conf";
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFport 2999\r\nserver_name \xEF\xBB\xBFkept\r\n";
  Config c;
  EXPECT_EQ(load_printed(path, &c), "Loaded config from server.conf\n");
  EXPECT_EQ(c.port, 2999);
  // Only the start of the file carries the mark; elsewhere it is text.
  EXPECT_STREQ(c.server_name, "\xEF\xBB\xBFkept");
}

// A file size limit cuts a write short the way a full disk does.
TEST(StartupFaults, ShortLogWriteEndsTheLine) {
  TempDir dir;
  std::string path = dir.path + "/log";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    bool open_line = false;
    const std::string first = "first line\n";
    const std::string torn = "this line does not fit\n";
    const std::string last = "after the space came back\n";
    bool ok = console_log_line_write(fd, &open_line, first.data(), first.size());
    rlimit limit = {first.size() + 9, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool torn_ok = console_log_line_write(fd, &open_line, torn.data(), torn.size());
    bool was_open = open_line;
    // Still full: the line feed that ends the torn line does not fit either.
    bool still_full = console_log_line_write(fd, &open_line, last.data(), last.size());
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool last_ok = console_log_line_write(fd, &open_line, last.data(), last.size());
    _exit(ok && !torn_ok && was_open && !still_full && last_ok && !open_line ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first line\nthis line\nafter the space came back\n");
}
