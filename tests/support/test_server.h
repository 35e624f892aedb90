// Runs the real Server binary in a throwaway working folder and reads what it
// prints. Every wait is a bounded loop with a deadline.
#pragma once
#include <string>
#include <vector>

// A UDP port that nothing on this machine is bound to right now.
int test_free_udp_port();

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
  int exit_status_ = -1;
  bool own_port_ = false;  // started by start() on the port the harness picked
  bool port_given_ = false;  // set_port() named the port
  std::string output_;
};
