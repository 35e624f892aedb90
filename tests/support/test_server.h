// Runs the real Server binary in a throwaway working folder and reads what it
// prints. Every wait is a bounded loop with a deadline.
#pragma once
#include <map>
#include <string>
#include <vector>

// A UDP port that nothing on this machine is bound to right now.
int test_free_udp_port();

// The Server program the tests run.
const char* test_server_binary();

class TestServer;
// The "R name = value" lines the server's scripts printed, by name (the last
// one of each name): script tests report their checks this way.
std::map<std::string, std::string> test_script_results(const TestServer& server);

// The smallest server.conf a test server needs: no announce, no auto update.
std::string test_minimal_conf(const std::string& extra = "");

class TestServer {
 public:
  // Creates an empty working folder named after the test.
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // A port given by the test is used as it is, taken or not.
  void set_port(int port) {
    port_ = port;
    port_given_ = true;
  }

  // Writes a file relative to the working folder, creating its folders.
  void write_file(const std::string& relative, const std::string& content);
  std::string read_file(const std::string& relative) const;
  bool file_exists(const std::string& relative) const;
  void write_conf(const std::string& extra = "") { write_file("server.conf", test_minimal_conf(extra)); }

  // Starts Server with the given arguments (by default the port).
  bool start(const std::vector<std::string>& args);
  bool start() {
    bool ok = start({std::to_string(port_)});
    own_port_ = !port_given_;
    return ok;
  }
  // The same with a pipe as the server's standard input (else /dev/null):
  // send_input types into the console, close_input ends its input.
  bool start_with_input(const std::vector<std::string>& args);
  bool start_with_input() { return start_with_input({std::to_string(port_)}); }
  bool send_input(const std::string& text);
  void close_input();
  // Starts another program as the server (a copy of Server, say).
  bool start_program(const std::string& binary, const std::vector<std::string>& args);
  // An environment variable the server is started with.
  void set_env(const std::string& name, const std::string& value) { env_.push_back({name, value}); }
  // Waits until the output contains text (or the server exits).
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // The console shows "SERVER" in the tag column and the message after it.
  // A server started on the harness's own port that finds the port taken is
  // started again on another one (the port then changes).
  bool wait_ready(int timeout_ms = 15000);
  // Sends a signal and waits for the exit; returns the exit code, or
  // 128 + signal when the server died by a signal, or -1 on time-out.
  int stop(int signal_number = 2, int timeout_ms = 10000);
  int wait_exit(int timeout_ms);
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

  std::string output() const;
  // Lines of the output containing text.
  int count(const std::string& text) const;
  // Decorated console lines: "TAG: message" is shown as the tag centred in
  // its column, a "|" and the message. These find such a line by its
  // undecorated form ("CONNECTION: Joined [a] | Index [0]"); a text without a
  // tag matches the message of any line.
  bool has_line(const std::string& tagged) const { return count_lines(tagged) > 0; }
  int count_lines(const std::string& tagged) const;
  bool wait_line(const std::string& tagged, int timeout_ms = 10000);
  // Sanitizer reports and deaths by signal count as failures.
  bool clean() const;

 private:
  void pump(int timeout_ms);
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  bool with_input_ = false;
  int exit_status_ = -1;
  bool own_port_ = false;  // started by start() on the port the harness picked
  bool port_given_ = false;  // set_port() named the port
  std::string output_;
  std::vector<std::pair<std::string, std::string>> env_;
};
