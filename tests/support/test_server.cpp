/*
 * Runs a server program as a child process in a temporary folder and collects its stdout and
 * stderr through one pipe into output_. The constructor makes the folder and picks a port, and
 * start_program forks and executes the binary. The waiting methods call pump, the one place where
 * output_ grows, so the text queries see only what has been pumped so far. Once wait_exit has
 * reaped the child, pid_ is -1 and the status is kept for later calls. The destructor kills a
 * child that is still running and keeps the folder if the test failed.
 */
#include "test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef QM_SERVER_BINARY
#error "QM_SERVER_BINARY must name the Server program"
#endif

namespace fs = std::filesystem;

namespace {

// The steady clock keeps deadlines correct when the system time is changed during a test.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string test_folder_name() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "server";
  // A parameterised test has slashes in its name; replacing them keeps the result a single path
  // component.
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  return name;
}

}  // namespace

namespace {

// Ports for test servers come from below the kernel's ephemeral range: every
// test client binds port 0 and gets an ephemeral port, and a server port
// picked from that range could be taken by a client socket of a parallel
// test between the pick and the server's bind. Below the range only another
// test server can want the same port, and a lock file per port settles that
// between the processes of a test run: the lock lives as long as the process
// that took it.
const int TEST_PORT_LOWEST = 10000;
const char* const TEST_PORT_LOCK_DIR = "qm-test-ports";

int ephemeral_low() {
  int low = 32768, high = 60999;
  FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (f) {
    // A failed parse may already have overwritten low, so the fallback is set again.
    if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    fclose(f);
  }
  return low;
}

// The probe socket is closed again, so the answer holds only for the moment of the call. Binding
// the wildcard address also detects a socket bound to just one local address.
bool udp_port_free(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Takes the port's lock for the rest of the process; false when another
// process holds it.
bool port_lock_take(int port) {
  // These descriptors are never closed, because closing one would release its lock.
  static std::vector<int> held;
  std::string dir = fs::temp_directory_path().string() + "/" + TEST_PORT_LOCK_DIR;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string path = dir + "/" + std::to_string(port);
  // A forked child shares the lock through the inherited descriptor. O_CLOEXEC drops it at exec,
  // so a server cannot keep the port locked after the test process ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // LOCK_NB makes a held port fail at once instead of waiting. Separate opens conflict even within
  // one process, so a port this process already took is refused too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

}  // namespace

int test_free_udp_port() {
  // With an ephemeral range starting at 32768, high is 32767 and span is 22768, which gives ports
  // 10000 to 32767.
  int high = ephemeral_low() - 1;
  if (high > 65535) high = 65535;
  if (high <= TEST_PORT_LOWEST + 100) high = TEST_PORT_LOWEST + 20000;
  int span = high - TEST_PORT_LOWEST + 1;
  // The pid and the time give parallel processes different starting points. Being static, next
  // carries on from the last pick; unsigned wraparound is harmless here.
  static unsigned next = static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(now_ms());
  for (int attempt = 0; attempt < span; ++attempt) {
    int port = TEST_PORT_LOWEST + static_cast<int>(next++ % static_cast<unsigned>(span));
    // The lock comes first, so no other test process can choose this port between the probe and
    // the server's bind. A locked port that turns out to be busy stays locked and is skipped.
    if (port_lock_take(port) && udp_port_free(port)) return port;
  }
  return 40000 + getpid() % 20000;
}

std::string test_minimal_conf(const std::string& extra) {
  return "announce off\nauto_update off\nradio_http_port 0\n" + extra;
}

TestServer::TestServer() {
  std::string base = fs::temp_directory_path().string() + "/qm-tests";
  fs::create_directories(base);
  std::string pattern = base + "/" + test_folder_name() + ".XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  dir_ = made ? made : base;
  port_ = test_free_udp_port();
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    // SIGKILL cannot be ignored, so the wait ends, and the server has stopped writing to the
    // folder before it is removed.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  close_input();
  // Keep the folder of a failed test for inspection.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  bool failed = info && info->result() && info->result()->Failed();
  if (!failed) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  } else {
    fprintf(stderr, "test server folder kept: %s\n", dir_.c_str());
  }
}

void TestServer::write_file(const std::string& relative, const std::string& content) {
  fs::path path = fs::path(dir_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that is missing or cannot be opened reads as an empty string; use file_exists to tell the
// difference.
std::string TestServer::read_file(const std::string& relative) const {
  std::ifstream in(fs::path(dir_) / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TestServer::file_exists(const std::string& relative) const { return fs::exists(fs::path(dir_) / relative); }

bool TestServer::start_with_input(const std::vector<std::string>& args) {
  // start_program reads this flag to decide whether to make a stdin pipe. It is reset afterwards,
  // so a later plain start gets /dev/null.
  with_input_ = true;
  bool started = start(args);
  with_input_ = false;
  return started;
}

bool TestServer::send_input(const std::string& text) {
  if (in_fd_ < 0) return false;
  // A server that has gone away makes the write fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may accept only part of the text, so the loop continues from done; an interrupted
    // write is retried.
    ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closing the write end lets the server read end of file on stdin. Setting in_fd_ to -1 makes
// repeated calls harmless.
void TestServer::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

const char* test_server_binary() { return QM_SERVER_BINARY; }

bool TestServer::start(const std::vector<std::string>& args) { return start_program(QM_SERVER_BINARY, args); }

bool TestServer::start_program(const std::string& program, const std::vector<std::string>& args) {
  own_port_ = false;
  int fds[2];
  // dup2 clears the close-on-exec flag on its copies, so the server keeps just descriptors 0, 1
  // and 2. If it inherited the write end of its own stdin pipe, it would never see end of file
  // there.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int in_fds[2] = {-1, -1};
  if (with_input_ && pipe2(in_fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child leaves with _exit so that it does not run the test process's exit handlers or
    // flush its copied buffers. Status 127 reports a failed chdir or exec.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    int devnull = in_fds[0] >= 0 ? in_fds[0] : open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> argv;
    std::string binary = program;
    argv.push_back(binary.data());
    // argv points into these strings, so copies must stay unchanged until execv.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("TERM", "dumb", 1);
    // Applied after TERM, so an entry in env_ can override it.
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this write end, read could never return 0 and the draining loop in
  // wait_exit would not finish.
  close(fds[1]);
  if (in_fds[0] >= 0) {
    close(in_fds[0]);
    close_input();
    in_fd_ = in_fds[1];
  }
  out_fd_ = fds[0];
  // pump reads until nothing is left; a blocking descriptor would hang there once the pipe was
  // empty.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  pid_ = pid;
  return true;
}

void TestServer::pump(int timeout_ms) {
  if (out_fd_ < 0) {
    // With the pipe closed there is nothing to poll, and the sleep keeps waiting loops from
    // spinning.
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  pollfd p = {out_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Zero means that all write ends are closed. A negative result, such as an empty pipe, also
    // ends the loop but keeps the descriptor open.
    if (n == 0) {
      close(out_fd_);
      out_fd_ = -1;
    }
    break;
  }
}

bool TestServer::wait_for(const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  // The search covers everything collected so far, so text that arrived before the call matches at
  // once.
  while (output_.find(text) == std::string::npos) {
    if (now_ms() >= deadline) return false;
    if (out_fd_ < 0 && pid_ < 0) return false;
    pump(20);
    if (out_fd_ < 0) {
      // The pump that saw the pipe close may also have brought the last output, so the text is
      // checked once more.
      if (output_.find(text) != std::string::npos) return true;
      return false;
    }
  }
  return true;
}

bool TestServer::wait_ready(int timeout_ms) {
  const int RESTARTS = 2;
  for (int attempt = 0;; ++attempt) {
    // wait_for gives up as soon as the output closes, so a server that dies early does not use up
    // the whole timeout.
    if (wait_for("ready - listening on UDP port", timeout_ms)) return true;
    std::string taken = "Failed to start on port " + std::to_string(port_);
    if (!own_port_ || attempt >= RESTARTS || output_.find(taken) == std::string::npos) return false;
    if (wait_exit(10000) < 0) return false;
    fprintf(stderr, "test server: port %d was taken, starting again on another\n", port_);
    port_ = test_free_udp_port();
    output_.clear();
    exit_status_ = -1;
    if (!start()) return false;
  }
}

int TestServer::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Pumping while waiting keeps a server with much to print from blocking on a full pipe and
    // never exiting.
    pump(10);
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The pid may be reused after reaping, so it must not be signalled again. The pipe is then
      // drained to collect what was written just before the exit.
      pid_ = -1;
      while (out_fd_ >= 0) pump(50);
      if (WIFEXITED(status))
        exit_status_ = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        exit_status_ = 128 + WTERMSIG(status);
      // A normal exit gives its own code and a signal gives 128 plus its number, so SIGKILL (9)
      // becomes 137.
      return exit_status_;
    }
    // On timeout the process keeps running and pid_ stays set, so the caller can wait again or the
    // destructor kills it.
    if (now_ms() >= deadline) return -1;
  }
}

int TestServer::stop(int signal_number, int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  kill(pid_, signal_number);
  return wait_exit(timeout_ms);
}

std::string TestServer::output() const { return output_; }

int TestServer::count(const std::string& text) const {
  int n = 0;
  // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t pos = output_.find(text); pos != std::string::npos; pos = output_.find(text, pos + 1)) ++n;
  return n;
}

namespace {

// Splits "TAG: message" the way the console does (upper-case tag of 2 to 18
// characters before ": ").
void split_tagged(const std::string& tagged, std::string* tag, std::string* message) {
  // "SEAT: player 3" has its colon at 4 and splits into "SEAT" and "player 3". "Seat: player 3"
  // fails on the lower-case letters, so the whole string becomes the message and the tag stays
  // empty.
  size_t colon = tagged.find(": ");
  bool tag_ok = colon != std::string::npos && colon >= 2 && colon <= 18;
  for (size_t i = 0; tag_ok && i < colon; ++i) {
    char c = tagged[i];
    tag_ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' || c == '/';
  }
  if (tag_ok) {
    *tag = tagged.substr(0, colon);
    *message = tagged.substr(colon + 2);
  } else {
    tag->clear();
    *message = tagged;
  }
}

}  // namespace

int TestServer::count_lines(const std::string& tagged) const {
  std::string tag, message;
  split_tagged(tagged, &tag, &message);
  int n = 0;
  size_t start = 0;
  while (start < output_.size()) {
    size_t end = output_.find('\n', start);
    // A last line without a newline is still examined.
    if (end == std::string::npos) end = output_.size();
    std::string line = output_.substr(start, end - start);
    start = end + 1;
    size_t bar = line.find(" | ");
    // Lines without the column separator are not counted.
    if (bar == std::string::npos) continue;
    std::string column = line.substr(0, bar);
    std::string rest = line.substr(bar + 3);
    if (rest.find(message) == std::string::npos) continue;
    // The leading space makes the tag match from the start of a word. Only its first 14 characters
    // are compared, so longer tags that agree up to there count as equal.
    if (!tag.empty() && column.find(" " + tag.substr(0, 14)) == std::string::npos) continue;
    ++n;
  }
  return n;
}

bool TestServer::wait_line(const std::string& tagged, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (!has_line(tagged)) {
    if (now_ms() >= deadline) return false;
    // No more output can come after the pipe closes, so this check is final.
    if (out_fd_ < 0) return has_line(tagged);
    pump(20);
  }
  return true;
}

bool TestServer::clean() const {
  if (output_.find("AddressSanitizer") != std::string::npos) return false;
  if (output_.find("runtime error:") != std::string::npos) return false;
  if (output_.find("LeakSanitizer") != std::string::npos) return false;
  // By wait_exit's convention, such a status means death by a signal. Reap the server before
  // asking, or exit_status_ and the output printed at exit are not yet known.
  if (exit_status_ >= 128) return false;
  return true;
}

std::map<std::string, std::string> test_script_results(const TestServer& server) {
  std::map<std::string, std::string> out;
  std::istringstream lines(server.output());
  std::string line;
  while (std::getline(lines, line)) {
    // A line ending in "| R speed = 12" stores "12" under "speed". The first " = " splits, so a
    // value may contain another, and a repeated name keeps its last value.
    size_t r = line.find("| R ");
    if (r == std::string::npos) continue;
    std::string rest = line.substr(r + 4);
    size_t eq = rest.find(" = ");
    if (eq != std::string::npos) out[rest.substr(0, eq)] = rest.substr(eq + 3);
  }
  return out;
}
