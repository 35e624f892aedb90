// Start-up of the real Server binary in hostile surroundings: closed
// standard descriptors, a console that does not read, a stop signal while
// the port is still taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testclient/test_client.h"
#include "test_server.h"

#ifndef QM_SERVER_BINARY
#error "QM_SERVER_BINARY must name the Server program"
#endif

namespace {

const char* const READY = "ready - listening on UDP port";
const char* const SHUT_DOWN = "[SERVER] shut down cleanly.";
const char* const LOG = "Logs/ServerLog.log";

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Starts the server in the test's folder; setup runs in the child just
// before exec and arranges its descriptors.
pid_t spawn_server(const TestServer& server, const std::function<void()>& setup) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(server.dir().c_str()) != 0) _exit(127);
  setup();
  std::string binary = QM_SERVER_BINARY;
  std::string port = std::to_string(server.port());
  char* argv[] = {binary.data(), port.data(), nullptr};
  setenv("TERM", "dumb", 1);
  execv(binary.c_str(), argv);
  _exit(127);
}

// Waits until the log holds text; the log is the only view of a server
// whose console is closed.
bool wait_log(const TestServer& server, const std::string& text, int timeout_ms = 20000) {
  long long deadline = now_ms() + timeout_ms;
  while (server.read_file(LOG).find(text) == std::string::npos) {
    if (now_ms() >= deadline) return false;
    usleep(20 * 1000);
  }
  return true;
}

// Exit code, 128 + signal, or -1 on time-out (the child is then killed).
int wait_child(pid_t pid, int timeout_ms = 20000) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (now_ms() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    usleep(10 * 1000);
  }
}

void on_null(int fd) {
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, fd);
  close(null_fd);
}

}  // namespace

// A descriptor left closed by whoever started the server must not become a
// log file that the console then writes into itself.
TEST(StartupE2E, ClosedStandardDescriptorsDoNotFeedTheLogBack) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    TestServer server;
    server.write_conf();
    pid_t pid = spawn_server(server, [&] {
      for (int fd = 0; fd <= 2; ++fd) on_null(fd);
      for (int fd : closed) close(fd);
    });
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_log(server, READY)) << "closed " << name << server.read_file(LOG);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_child(pid), 0) << "closed " << name;
    std::string log = server.read_file(LOG);
    EXPECT_EQ(occurrences(log, READY), 1u) << "closed " << name << " log of " << log.size() << " bytes";
    EXPECT_EQ(occurrences(log, "Loaded config from server.conf"), 1u) << "closed " << name;
    EXPECT_NE(log.find(SHUT_DOWN), std::string::npos) << "closed " << name;
    EXPECT_LT(log.size(), 100000u) << "closed " << name;
  }
}

namespace {

// A console that takes nothing (a pipe or a socket nobody reads, a stopped
// terminal) holds up neither start-up, nor the log, nor the shutdown; once
// it reads again it is told how many lines it missed.
enum class QuietConsole { Pipe, Socket, StoppedTerminal };

void console_that_does_not_read(QuietConsole kind) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"loud\" />\n</content>\n");
  server.write_file("Scripts/loud/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  // Far more than the pipes and the writer's buffer hold together.
  server.write_file("Scripts/loud/main.nut",
                    "local pad = \"\"; for (local i = 0; i < 100; ++i) pad += \"x\";\n"
                    "for (local i = 0; i < 8000; ++i) print(\"line \" + i + \" \" + pad);\n"
                    "print(\"all printed\");\n");

  // fds[0] is where the console is read, fds[1] what the server writes to.
  int fds[2];
  if (kind == QuietConsole::StoppedTerminal) {
    // A terminal whose output is stopped, as Ctrl+S does.
    fds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fds[0], 0);
    ASSERT_EQ(grantpt(fds[0]), 0);
    ASSERT_EQ(unlockpt(fds[0]), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(fds[0], name, sizeof name), 0);
    fds[1] = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fds[1], 0);
    ASSERT_EQ(tcflow(fds[1], TCOOFF), 0);
  } else {
    if (kind == QuietConsole::Socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    } else {
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    }
    // Fill the console before the server starts: it can show nothing.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string junk(4096, 'j');
    size_t filled = 0;
    while (write(fds[1], junk.data(), junk.size()) > 0) filled += junk.size();
    ASSERT_GT(filled, 0u);
    fcntl(fds[1], F_SETFL, 0);
  }

  pid_t pid = spawn_server(server, [&] {
    on_null(0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_log(server, "all printed"));
  ASSERT_TRUE(wait_log(server, READY)) << server.read_file(LOG).size();
  EXPECT_NE(server.read_file(LOG).find("line 7999 "), std::string::npos);

  // The console reads again: what it missed is counted.
  if (kind == QuietConsole::StoppedTerminal) tcflow(fds[1], TCOON);
  close(fds[1]);
  std::string console;
  long long deadline = now_ms() + 20000;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (console.find("console line(s) dropped") == std::string::npos && now_ms() < deadline) {
    pollfd p = {fds[0], POLLIN, 0};
    poll(&p, 1, 50);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) console.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(console.find("console line(s) dropped while the console was not taking output"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_child(pid), 0);
  close(fds[0]);
  std::string log = server.read_file(LOG);
  EXPECT_NE(log.find(SHUT_DOWN), std::string::npos);
  EXPECT_NE(log.find("[WARNING] "), std::string::npos);
}

}  // namespace

TEST(StartupE2E, PipeConsoleThatDoesNotReadNeverStopsTheServer) { console_that_does_not_read(QuietConsole::Pipe); }
TEST(StartupE2E, SocketConsoleThatDoesNotReadNeverStopsTheServer) {
  console_that_does_not_read(QuietConsole::Socket);
}
TEST(StartupE2E, StoppedTerminalNeverStopsTheServer) { console_that_does_not_read(QuietConsole::StoppedTerminal); }

// A stop while the port is still taken ends the retries and shuts down
// normally, long before the retries would have given up.
TEST(StartupE2E, StopDuringPortRetriesShutsDownCleanly) {
  TestServer server;
  server.write_conf();
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  ASSERT_TRUE(server.start());
  // The configuration lines come before the first attempt; the signals are
  // in place by then.
  ASSERT_TRUE(server.wait_line("MAX PLAYERS: 100", 20000)) << server.output();
  EXPECT_EQ(server.stop(SIGTERM, 30000), 0) << server.output();
  close(holder);
  EXPECT_TRUE(server.has_line("SERVER: shut down cleanly.")) << server.output();
  EXPECT_EQ(server.output().find("failed to start"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find(READY), std::string::npos);
  EXPECT_TRUE(server.clean()) << server.output();
}

// The first thing an operator tries: help, the version, a mistyped port.
// None of them starts anything or leaves a file behind.
TEST(StartupE2E, HelpVersionAndBadPortCreateNothing) {
  struct Case {
    const char* arg;
    int exit_code;
    const char* shown;
  } cases[] = {
      {"--help", 0, "Usage: Server [port]"},
      {"--version", 0, "Quillmark server 0.6"},
      {"notaport", 1, "Server: invalid port argument \"notaport\""},
      {"65536", 1, "Server: invalid port argument \"65536\""},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.write_conf();
    ASSERT_TRUE(server.start({c.arg}));
    EXPECT_EQ(server.wait_exit(20000), c.exit_code) << c.arg << "\n" << server.output();
    EXPECT_NE(server.output().find(c.shown), std::string::npos) << c.arg << "\n" << server.output();
    EXPECT_EQ(server.output().find("listening"), std::string::npos) << c.arg;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(server.dir()))
      made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"server.conf"}) << c.arg;
  }
}

// A log that stops taking lines (a dead network disk; here a pipe nobody
// reads in the log's place) leaves the writer stuck: the server still
// serves, and a stop still ends the process.
TEST(StartupE2E, StuckLogWriterStillLetsTheServerStop) {
  TestServer server;
  server.write_conf();
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"loud\" />\n</content>\n");
  server.write_file("Scripts/loud/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
  // More log than the pipe holds, less than the writer's own pipe as well.
  server.write_file("Scripts/loud/main.nut",
                    "local pad = \"\"; for (local i = 0; i < 100; ++i) pad += \"x\";\n"
                    "for (local i = 0; i < 500; ++i) print(\"line \" + i + \" \" + pad);\n");
  std::filesystem::create_directories(server.dir() + "/Logs");
  std::string log_path = server.dir() + "/" + LOG;
  ASSERT_EQ(mkfifo(log_path.c_str(), 0644), 0);
  int log_reader = open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(log_reader, 0);

  ASSERT_TRUE(server.start());
  // The console shows nothing once the writer is stuck: a connection
  // answered tells that the main loop runs.
  TestClient client("127.0.0.91");
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(server.port()), 20000)) << server.output();
  EXPECT_EQ(server.stop(SIGTERM, 20000), 0) << server.output();
  // The writer was stuck indeed: the last lines never reached the console.
  EXPECT_EQ(server.output().find("shut down cleanly"), std::string::npos) << server.output();
  char head[64] = {};
  EXPECT_GT(read(log_reader, head, sizeof head - 1), 0);
  EXPECT_NE(std::string(head).find("---- server log opened ----"), std::string::npos) << head;
  close(log_reader);
}
