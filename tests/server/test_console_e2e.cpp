// Console and log output of the real Server binary: the log files, their
// rotation, the decorated console lines on a pipe and on a terminal, and the
// failure banner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testclient/test_client.h"
#include "test_server.h"

#ifndef QM_SERVER_BINARY
#error "QM_SERVER_BINARY must name the Server program"
#endif

namespace fs = std::filesystem;

namespace {

// Part of the last start-up line. Tests wait for it before they stop the server or connect to it.
const char* const READY = "ready - listening on UDP port";

// A steady clock, so a change of the system time can't stretch or cut short a timeout.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Drops the carriage return that a terminal puts before each line feed, so the same comparisons
// work for pipes and terminals. A last line without a line feed is included.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A line has a shape: '#' stands for a digit, '?' for any character, a
// final '*' for any rest; everything else stands for itself.
bool line_like(const std::string& line, const std::string& shape) {
  // Line and shape advance together, one character each. "##" fits "12" but not "123", because the
  // index must end at the line's length. A '*' before the end of the shape is an ordinary
  // character.
  size_t i = 0;
  for (; i < shape.size(); ++i) {
    if (shape[i] == '*' && i + 1 == shape.size()) return true;
    if (i >= line.size()) return false;
    if (shape[i] == '#' ? !isdigit(static_cast<unsigned char>(line[i])) : shape[i] != '?' && shape[i] != line[i])
      return false;
  }
  return i == line.size();
}

bool any_line_like(const std::string& text, const std::string& shape) {
  for (const std::string& line : lines_of(text))
    if (line_like(line, shape)) return true;
  return false;
}

// Matches 22 characters with the closing space; the tests below use that number to cut the stamp
// off a log line.
const char* const LOG_STAMP = "[####-##-## ##:##:##] ";
const char* const CLOCK = "[##:##:##]";

// Starts, waits for the ready line and stops one server in its folder.
// Reads the server's output for a while: the console never shows the marker
// byte of undecorated text, so the wait runs its full time.
void keep_reading(TestServer& server, int ms) { server.wait_for("\x01", ms); }

// The output of earlier runs stays in the server's record, so a run is ready
// when one more ready line has arrived.
void run_once(TestServer& server) {
  // Counted before the start, since a second run in the same folder would otherwise find the first
  // run's ready line and stop the server too early.
  int before = server.count(READY);
  // A failed ASSERT leaves only this function, not the calling test, which then goes on to its own
  // checks.
  ASSERT_TRUE(server.start());
  long long deadline = now_ms() + 15000;
  while (server.count(READY) == before && now_ms() < deadline) keep_reading(server, 50);
  ASSERT_GT(server.count(READY), before) << server.output();
  EXPECT_EQ(server.stop(), 0) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}

// The server on a pseudo-terminal, as an operator runs it.
class TerminalServer {
 public:
  // Ends a server that a failed check left running, and reaps it. The test for a positive number
  // matters: kill with -1 would signal every process this user may reach.
  ~TerminalServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // term: the TERM the server sees; null leaves it unset.
  bool start(const std::string& dir, int port, const char* term = "xterm-256color") {
    // The flags keep the terminal from becoming the test program's own and keep the server from
    // inheriting the master side.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other side can be opened only after it has been granted and unlocked.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The child leaves the test's session before it opens the terminal, so the terminal's
      // signals and hang-ups stay away from the test program.
      setsid();
      int slave = open(name, O_RDWR);
      if (slave < 0 || chdir(dir.c_str()) != 0) _exit(127);
      // Only output goes to the terminal. Input comes from the null device, so the server never
      // waits for someone to type.
      dup2(slave, 1);
      dup2(slave, 2);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      // Changed after the fork, so the test program keeps its own TERM.
      if (term)
        setenv("TERM", term, 1);
      else
        unsetenv("TERM");
      std::string binary = QM_SERVER_BINARY;
      std::string port_text = std::to_string(port);
      // execv wants writable strings and a null at the end; the two local strings own the text
      // until the program is replaced.
      char* argv[] = {binary.data(), port_text.data(), nullptr};
      execv(binary.c_str(), argv);
      // Reached only if execv fails. 127 is the shell's code for a command that could not be run.
      _exit(127);
    }
    // pump reads until nothing is left; on a blocking descriptor its last read would hang.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    return true;
  }

  bool wait_for(const std::string& text, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    // The text is looked for before the deadline is checked, so output already collected counts
    // even with a timeout of 0.
    while (!has(output_, text)) {
      if (now_ms() >= deadline || master_ < 0) return false;
      pump(20);
    }
    return true;
  }

  // Sends an interrupt, as Ctrl+C would, and returns the exit code, or -1 on timeout. After a
  // timeout pid_ is kept, so the destructor can still kill the server.
  int stop(int timeout_ms = 10000) {
    kill(pid_, SIGINT);
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
      // Reading has to go on during the shutdown: with a full terminal buffer the server would
      // block in a write and never exit.
      pump(10);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is reaped and its number may be reused, so the destructor must not signal
        // it.
        pid_ = -1;
        // Collects what was written just before the exit. The loop ends early once pump has closed
        // the master.
        for (int i = 0; i < 20 && master_ >= 0; ++i) pump(10);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (now_ms() >= deadline) return -1;
    }
  }

  const std::string& output() const { return output_; }

 private:
  // Waits up to the timeout for the first data, then takes all there is.
  void pump(int timeout_ms) {
    if (master_ < 0) return;
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        continue;
      }
      // On Linux, reading the master fails with EIO once the last descriptor of the other side is
      // closed, so this is the normal end of output.
      if (n == 0 || (n < 0 && errno == EIO)) {
        close(master_);
        master_ = -1;
      }
      break;
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

}  // namespace

TEST(ConsoleE2E, LogsRecordEveryLineWithoutDecoration) {
  TestServer server;
  server.write_conf("crouch on\n");
  // Two runs in one folder, so that the second has existing logs to append to.
  run_once(server);
  run_once(server);

  std::string log = server.read_file("Logs/ServerLog.log");
  const std::string stamp = LOG_STAMP;
  std::vector<std::string> lines = lines_of(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(line_like(lines[0], stamp + "---- server log opened ----")) << lines[0];
  for (const std::string& line : lines)
    EXPECT_TRUE(line_like(line, stamp + "*")) << "unstamped log line: " << line;
  // Appended, not replaced, by the second run.
  size_t opened = 0;
  // Adds one for each line with the text, as true counts as 1.
  for (const std::string& line : lines) opened += has(line, "---- server log opened ----");
  EXPECT_EQ(opened, 2u);

  std::string port = std::to_string(server.port());
  const char* expected[] = {
      "[SERVER] Loaded config from server.conf",
      "[CROUCH] ON (players can crouch with X)",
      "[MAX PLAYERS] 100",
      "[MASTERLIST] Announcing disabled (announce no)",
      "[SERVER] shut down cleanly.",
  };
  // The "] " in front and the line feed behind pin the text to a whole entry after its stamp.
  for (const char* text : expected) EXPECT_TRUE(has(log, std::string("] ") + text + "\n")) << text << "\n" << log;
  EXPECT_TRUE(has(log, "] [SERVER] ready - listening on UDP port " + port + " (100 slots)\n")) << log;
  // The banner is logged too, in its ASCII form and without escapes.
  EXPECT_TRUE(has(log, "] |  QUILLMARK  GTA III MULTIPLAYER SERVER")) << log;
  EXPECT_TRUE(has(log, "] +" + std::string(64, '=') + "+\n")) << log;
  EXPECT_FALSE(has(log, "\033")) << log;
  // Blank lines reach neither log.
  EXPECT_FALSE(has(log, "] \n"));

  // The script log holds its opened lines and the script lines that report
  // a problem, each also in the server log; nothing else.
  std::string script_text = server.read_file("Logs/ScriptLog.log");
  std::vector<std::string> script = lines_of(script_text);
  size_t script_opened = 0;
  for (const std::string& line : script) {
    if (line_like(line, stamp + "---- script log opened ----")) {
      ++script_opened;
      continue;
    }
    ASSERT_GT(line.size(), 22u);
    std::string text = line.substr(22);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_TRUE(text.rfind("[SCRIPT", 0) == 0 || text.rfind("[SQUIRREL", 0) == 0) << line;
    EXPECT_TRUE(has(log, "] " + text + "\n")) << line;
  }
  EXPECT_EQ(script_opened, 2u) << script_text;
  // The other direction: script lines with either of these two phrases must be in the script log,
  // and lines with another tag must not.
  for (const std::string& line : lines) {
    if (line.size() <= 22) continue;
    std::string text = line.substr(22);
    bool script_line = text.rfind("[SCRIPT] ", 0) == 0;
    if (script_line && (has(text, "Could not") || has(text, "failed"))) {
      EXPECT_TRUE(has(script_text, "] " + text + "\n")) << line;
    }
    if (!script_line) {
      EXPECT_FALSE(has(script_text, "] " + text + "\n")) << line;
    }
  }
}

TEST(ConsoleE2E, LargeLogIsRotatedAtStart) {
  TestServer server;
  server.write_conf();
  server.write_file("Logs/ServerLog.log", "first line of the old log\n");
  // Growing the file keeps its first line and fills the rest with zeros. 25000000 is above the
  // limit of 20971520, which is 20 x 1024 x 1024.
  fs::resize_file(fs::path(server.dir()) / "Logs/ServerLog.log", 25000000);
  server.write_file("Logs/ServerLog.old.log", "an older copy that makes way\n");
  // Exactly at the limit is not over it.
  server.write_file("Logs/ScriptLog.log", "");
  fs::resize_file(fs::path(server.dir()) / "Logs/ScriptLog.log", 20971520);
  run_once(server);

  // The exact size shows that nothing was added before the file was moved, and that the older copy
  // was replaced.
  EXPECT_EQ(fs::file_size(fs::path(server.dir()) / "Logs/ServerLog.old.log"), 25000000u);
  EXPECT_EQ(server.read_file("Logs/ServerLog.old.log").rfind("first line of the old log\n", 0), 0u);
  std::string fresh = server.read_file("Logs/ServerLog.log");
  EXPECT_LT(fresh.size(), 100000u);
  // The final '*' takes everything after the first line, line feeds included, as the whole file is
  // passed as one line.
  EXPECT_TRUE(line_like(fresh, std::string(LOG_STAMP) + "---- server log opened ----\n*")) << fresh;

  EXPECT_FALSE(server.file_exists("Logs/ScriptLog.old.log"));
  // Larger than the limit now, because this run was appended to the same file.
  EXPECT_GT(fs::file_size(fs::path(server.dir()) / "Logs/ScriptLog.log"), 20971520u);
}

// A pipe is not a terminal, so neither colours nor box characters may appear. The banner is then
// checked row by row from its top border.
TEST(ConsoleE2E, PipedConsoleShowsTagColumnInAscii) {
  TestServer server;
  server.write_conf("lag_comp on\ngamemode_name Capture\nowner Someone\nwebsite http://example.invalid/" +
                    std::string(80, 'w') + "\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_for(READY, 15000)) << server.output();
  EXPECT_EQ(server.stop(), 0);
  std::string out = server.output();
  const std::string clock = CLOCK;
  const std::string cases[] = {
      clock + "     SERVER     | Loaded config from server.conf",
      clock + "    LAG COMP    | ON",
      clock + "  MAX PLAYERS   | 100",
      clock + "     SERVER     | ready - listening on UDP port " + std::to_string(server.port()) + " (100 slots)",
      clock + "   MASTERLIST   | Announcing disabled (announce no)",
      clock + "     SERVER     | shut down cleanly.",
  };
  for (const std::string& shape : cases) EXPECT_TRUE(any_line_like(out, shape)) << shape << "\n" << out;
  EXPECT_FALSE(has(out, "\033")) << "no escapes on a pipe";
  EXPECT_FALSE(has(out, "═")) << "no box characters on a pipe";

  // The banner's lines stay together, in their ASCII box.
  std::vector<std::string> lines = lines_of(out);
  const std::string border = "+" + std::string(64, '=') + "+";
  size_t top = 0;
  while (top < lines.size() && lines[top] != border) ++top;
  // The rows are read by fixed offsets up to top + 13, so a shorter output has to stop the test
  // here.
  ASSERT_LT(top + 14, lines.size()) << out;
  EXPECT_EQ(lines[top - 1], "");
  EXPECT_EQ(lines[top + 1].rfind("|  QUILLMARK  GTA III MULTIPLAYER SERVER", 0), 0u) << lines[top + 1];
  EXPECT_EQ(lines[top + 2], border);
  EXPECT_EQ(lines[top + 3], "|  Server      Quillmark 0.1 Server" + std::string(30, ' ') + "|");
  EXPECT_EQ(lines[top + 4], "|  Gamemode    Capture" + std::string(43, ' ') + "|");
  EXPECT_EQ(lines[top + 5], "|  Owner       Someone" + std::string(43, ' ') + "|");
  // Too long for its row: cut, with an ellipsis.
  EXPECT_EQ(lines[top + 6], "|  Website     http://example.invalid/" + std::string(47 - 23, 'w') + "...|");
  std::string port_row = "|  Port        " + std::to_string(server.port()) + " (UDP)    Slots 100";
  EXPECT_EQ(lines[top + 7], port_row + std::string(66 - 1 - port_row.size(), ' ') + "|");
  EXPECT_EQ(lines[top + 8], "|  Options     Password no    Masterlist no" + std::string(22, ' ') + "|");
  // The build row holds a date and time that change with each build, so only its form is checked.
  // The '?' before the day's last digit allows a space for days below 10.
  EXPECT_TRUE(line_like(lines[top + 9], "|  Build       ??? ?# #### ##:##:##" + std::string(30, ' ') + "|"))
      << lines[top + 9];
  EXPECT_EQ(lines[top + 10], border);
  EXPECT_EQ(lines[top + 11], "|  Type 'help' for the console commands" + std::string(26, ' ') + "|");
  EXPECT_EQ(lines[top + 12], border);
  EXPECT_EQ(lines[top + 13], "");
  for (size_t i = top; i <= top + 12; ++i) EXPECT_EQ(lines[i].size(), 66u) << lines[i];
}

TEST(ConsoleE2E, TerminalGetsColoursAndBoxCharacters) {
  // Never started; it only supplies the folder, the settings file and a port for the server on the
  // terminal.
  TestServer folder;
  folder.write_conf("lag_comp on\nserver_name Terminal Test\n");
  TerminalServer server;
  ASSERT_TRUE(server.start(folder.dir(), folder.port()));
  ASSERT_TRUE(server.wait_for(READY, 15000)) << server.output();
  EXPECT_EQ(server.stop(), 0) << server.output();
  const std::string& out = server.output();

  const char* expected[] = {
      "\033[90m[",                                                      // grey clock
      "\033[0m \033[90m    SERVER    \033[0m \033[90m│\033[0m Loaded config from server.conf\033[0m",
      "\033[1;34m MAX PLAYERS  \033[0m \033[90m│\033[0m 100\033[0m",
      "\033[38;5;208m   LAG COMP   \033[0m \033[90m│\033[0m ON\033[0m",
      "\033[1;35m  MASTERLIST  \033[0m",
      "\033[38;5;208m╔═══",                                              // banner box
      "\033[38;5;208m║\033[0m\033[90m  Server      \033[0m\033[1;37mTerminal Test\033[0m",
      "\033[38;5;208m╚═══",
  };
  for (const char* text : expected) EXPECT_TRUE(has(out, text)) << "missing: " << text << "\n" << out;
  std::string log = folder.read_file("Logs/ServerLog.log");
  EXPECT_FALSE(has(log, "\033")) << log;
  // Escapes are removed for the log but box characters stay, so the logged banner follows the
  // style of the console.
  EXPECT_TRUE(has(log, "] ╔═══")) << log;
  EXPECT_TRUE(has(log, "] [LAG COMP] ON\n")) << log;
}

TEST(ConsoleE2E, TerminalWithoutEscapesGetsAscii) {
  // The cast gives the null the same type as the other two, without which the list's type can't be
  // deduced. It stands for an unset TERM.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    TestServer folder;
    folder.write_conf();
    TerminalServer server;
    ASSERT_TRUE(server.start(folder.dir(), folder.port(), term));
    ASSERT_TRUE(server.wait_for(READY, 15000)) << server.output();
    EXPECT_EQ(server.stop(), 0);
    std::string what = term ? std::string("TERM=") + term : "no TERM";
    EXPECT_FALSE(has(server.output(), "\033")) << what;
    EXPECT_TRUE(has(server.output(), "+" + std::string(64, '=') + "+")) << what;
    EXPECT_TRUE(has(server.output(), "  MAX PLAYERS   | 100")) << what;
  }
}

TEST(ConsoleE2E, IncomingConnectionIsTaggedConnection) {
  TestServer server;
  server.write_conf();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_for(READY, 15000)) << server.output();
  // Connects from a second loopback address, so the logged one must be the client's own and can't
  // be mistaken for the usual local one.
  TestClient client("127.0.0.2");
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(server.port())));
  ASSERT_TRUE(server.wait_for("CONNECTION   | Incoming", 5000)) << server.output();
  EXPECT_TRUE(any_line_like(server.output(), std::string(CLOCK) + "   CONNECTION   | Incoming [127.0.0.2*"))
      << server.output();
  client.disconnect(0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(has(server.read_file("Logs/ServerLog.log"), "] [CONNECTION] Incoming [127.0.0.2"));
}

TEST(ConsoleE2E, SecondServerOnTakenPortShowsFailureBannerSlow) {
  TestServer first;
  first.write_conf();
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.wait_for(READY, 15000)) << first.output();

  TestServer second;
  second.write_conf("server_name Second One\n");
  // Must come before the start: the second server is meant to find this port taken, and the first
  // one stays up until the second has given up.
  second.set_port(first.port());
  long long started = now_ms();
  ASSERT_TRUE(second.start());
  EXPECT_EQ(second.wait_exit(30000), 1) << second.output();
  // Ten attempts have nine pauses between them, hence at least 9000 ms and not 10000.
  EXPECT_GE(now_ms() - started, 9000) << "ten attempts, a second apart";
  first.stop();

  std::string message = "Failed to start on port " + std::to_string(first.port()) + " - is it already in use?";
  std::vector<std::string> lines = lines_of(second.output());
  const std::string border = "+" + std::string(64, '=') + "+";
  size_t top = 0;
  while (top < lines.size() && lines[top] != border) ++top;
  ASSERT_LT(top + 6, lines.size()) << second.output();
  EXPECT_EQ(lines[top + 1], "|  QUILLMARK SERVER" + std::string(29, ' ') + "failed to start  |");
  EXPECT_EQ(lines[top + 2], border);
  EXPECT_EQ(lines[top + 3], "|  Server      Second One" + std::string(40, ' ') + "|");
  // A row without a label has 62 columns for its text, so the padding follows the length of the
  // port number.
  EXPECT_EQ(lines[top + 4], "|  " + message + std::string(62 - message.size(), ' ') + "|");
  EXPECT_EQ(lines[top + 5], border);
  EXPECT_EQ(lines[top + 6], "");
  EXPECT_FALSE(has(second.output(), READY));
  EXPECT_TRUE(has(second.read_file("Logs/ServerLog.log"), "] |  " + message)) << second.read_file("Logs/ServerLog.log");
}
