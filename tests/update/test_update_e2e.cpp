// The automatic update of the real Server: a local HTTP server (Python's
// standard library) serves the manifest and a newer build, which is the
// same server linked with the version text "0.7" and signed with a key made
// for the test. The server under test runs from a copy of Server in its
// working folder, so the update replaces that copy and nothing of the build.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_server.h"
#include "testclient/join_client.h"
#include "update/update_verify.h"

#ifndef QM_UPDATE_NEXT_SERVER
#error "QM_UPDATE_NEXT_SERVER must name the newer test build"
#endif

namespace fs = std::filesystem;

namespace {

// Milliseconds of a monotonic clock, for deadlines. A change of the system time does not move it,
// so no wait is cut short or stretched. The value has no meaning as a date.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A file that does not exist gives "", the same as an empty one. The polling loops depend on this:
// they read the port file and the request log before the Python process has written them.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary that is destroyed at the end of its statement, so the content is
// flushed and the file closed before the rename. A reader then finds either the whole old file or
// the whole new one, which matters when a test swaps the manifest while the server keeps asking
// for it.
void write_atomic(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::string temp = path + ".tmp";
  std::ofstream(temp, std::ios::binary) << content;
  fs::rename(temp, path);
}

// Serves a folder on 127.0.0.1 and writes the path of every GET to a log.
const char* const HTTP_SERVER_PY = R"PY(
import http.server, os, sys
root, port_file, log_file = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(log_file, 'a') as log:
            log.write(self.path + '\n')
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(port_file + '.tmp', 'w') as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)PY";

class LocalHttp {
 public:
  explicit LocalHttp(const std::string& dir) : dir_(dir) {
    fs::create_directories(root());
    std::ofstream(dir_ + "/http_server.py") << HTTP_SERVER_PY;
    pid_ = fork();
    if (pid_ == 0) {
      // The child gives up the test's input and output but keeps stderr, so a Python error still
      // shows up in the test's output.
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
      }
      std::string script = dir_ + "/http_server.py", port_file = dir_ + "/http.port", log = dir_ + "/http.log";
      std::string r = root();
      execlp("python3", "python3", script.c_str(), r.c_str(), port_file.c_str(), log.c_str(), nullptr);
      // Reached when execlp fails, for example without python3. _exit ends the child without
      // running the exit handlers or flushing the stdio buffers it copied from the test process.
      _exit(127);
    }
    // The system picks the port, so it has to be read back. The script renames the port file into
    // place once it is written, so a text that is not empty is a whole number for stoi, and the
    // socket is already listening by then.
    long long deadline = now_ms() + 30000;
    while (port_ == 0 && now_ms() < deadline) {
      std::string text = read_all(dir_ + "/http.port");
      if (!text.empty()) port_ = std::stoi(text);
      else usleep(20000);
    }
  }
  ~LocalHttp() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process this user may
    // signal. The waitpid collects the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string root() const { return dir_ + "/www"; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Compares whole lines, so /builds/Server-0.7 does not count a request for a longer path. The
  // script logs a request before it answers, so a count says that the request arrived, not that
  // the download has ended.
  int count(const std::string& path) const {
    std::istringstream in(read_all(dir_ + "/http.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line == path;
    return n;
  }
  // Waits until path has been asked for at least n times.
  bool wait_count(const std::string& path, int n, int timeout_ms = 30000) const {
    long long deadline = now_ms() + timeout_ms;
    while (count(path) < n) {
      if (now_ms() >= deadline) return false;
      usleep(20000);
    }
    return true;
  }
  // path starts with a slash, since it is appended to the root as it stands. Missing folders are
  // made on the way.
  void serve(const std::string& path, const std::string& content) { write_atomic(root() + path, content); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Returns what the command wrote to stdout, without the newlines at its end. The exit status is
// dropped, so a failed tool shows up as an empty or malformed text, which ready() catches by its
// length and word count.
std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Makes a key pair with the signing tool; returns the public key hex.
std::string make_key(const std::string& pem) {
  std::string line = run(std::string(QM_UPDATE_SIGN_TOOL) + " keygen " + pem);
  // "auto_update_key " has 16 characters, so the rest is the hex text. Other output gives "",
  // which fails the length check in ready().
  return line.rfind("auto_update_key ", 0) == 0 ? line.substr(16) : "";
}

// build is the file on disk that gets signed, path the name the line gives it on the HTTP server.
// The result has five words: the system, the path, the size, the CRC and the signature, in the
// order the refusal test changes them.
std::string sign_line(const std::string& pem, const std::string& build, const std::string& path) {
  return run(std::string(QM_UPDATE_SIGN_TOOL) + " sign " + pem + " " + build + " " + path);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Undoes words() with single spaces, so a test can split a manifest line, change one field and put
// it together again.
std::string join_words(const std::vector<std::string>& w) {
  std::string out;
  for (const std::string& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

// These paths serve twice: appended to the HTTP root they name the file on disk, and in the
// request log they are the text that count() compares with.
const std::string MANIFEST = "/update/latest.txt";
const std::string BUILD = "/builds/Server-0.7";
// Printed once by each program that comes up. The output is kept across the restart, so a count of
// 1 means that no restart took place and 2 that the new program is listening.
const std::string ASKED = "ready - listening on UDP port";

// One server folder with a copy of Server, a served newer build and a key.
struct UpdateSetup {
  // The order of the members matters: http, program and key_pem are initialized from server.dir(),
  // so server has to come first. Destruction runs the other way, which ends the HTTP process
  // before the server object goes.
  TestServer server;
  LocalHttp http{server.dir()};
  std::string program = server.dir() + "/Server";
  std::string key_pem = server.dir() + "/update-key.pem";
  std::string key;
  std::string good_line;  // the manifest line the tool made

  UpdateSetup() {
    fs::copy_file(test_server_binary(), program);
    fs::create_directories(http.root() + "/builds");
    // Has to come before the signing below, which reads this copy under the HTTP root.
    fs::copy_file(QM_UPDATE_NEXT_SERVER, http.root() + BUILD);
    key = make_key(key_pem);
    good_line = sign_line(key_pem, http.root() + BUILD, BUILD);
    // A check every 300 ms lets a test watch several of them within seconds. The console line
    // still speaks of 5 minutes.
    server.set_env("QM_UPDATE_INTERVAL_MS", "300");
    // Only the local update server is ever asked, whatever proxy the
    // machine names.
    server.set_env("no_proxy", "*");
    server.set_env("NO_PROXY", "*");
  }
  // A constructor cannot use ASSERT, so each test asks here whether Python, the key and the
  // signature came about. The key is 32 bytes as 64 hex digits.
  bool ready() const { return http.port() > 0 && key.size() == 64 && words(good_line).size() == 5; }
  // The line for the other system is there to be skipped, and its size and CRC are dummies. With
  // the defaults the text starts with "version 0.7" and "build 1"; line goes in unchanged, so a
  // test can pass a spoiled one.
  std::string manifest(const std::string& line, const std::string& version = "0.7", int build = 1) const {
    return "version " + version + "\nbuild " + std::to_string(build) + "\nwindows /w/Server.exe 10 ff\n" + line + "\n";
  }
  // Call it before start(). The URL contains the port the system picked, so the file can't be a
  // constant. Without a key the auto_update_key line is left out, not written empty.
  void write_conf(bool with_key) {
    server.write_file("server.conf", "announce off\nradio_http_port 0\nauto_update on\nauto_update_url " +
                                         http.url(MANIFEST) + "\n" + (with_key ? "auto_update_key " + key + "\n" : ""));
  }
  // Runs the copy in the working folder, since this is the file the update replaces.
  bool start() { return server.start_program(program, {std::to_string(server.port())}); }
  // The restarted program has come up again: a second ready line and its
  // own update line.
  bool wait_restarted(int timeout_ms = 30000) {
    long long deadline = now_ms() + timeout_ms;
    while (server.count(ASKED) < 2 || !server.has_line("UPDATE: automatic updates on - this is 0.7 build 1")) {
      if (now_ms() >= deadline) return false;
      // The server does not print this text, so the call serves as a pause of 20 ms between two
      // looks at the output.
      server.wait_for("\x01", 20);
    }
    return true;
  }
};

// Keeps the client's connection serviced while waiting for a console line.
bool wait_line_serving(TestServer& server, TestClient& client, const std::string& line, int timeout_ms = 30000) {
  long long deadline = now_ms() + timeout_ms;
  while (!server.has_line(line)) {
    if (now_ms() >= deadline) return false;
    // Without this the client would stop answering and could be dropped as timed out. The server
    // would then be empty and restart before the test wants it to.
    client.service(5);
    server.wait_for("\x01", 15);
  }
  return true;
}

// The version text the server answers a query with ("" when no answer).
bool query_has_version(int port, const std::string& version, int timeout_ms = 20000) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Every section, every server field.
  const uint8_t query[] = {0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0, 0, 0xFF, 0xFF, 0xFF};
  long long deadline = now_ms() + timeout_ms;
  bool found = false;
  while (!found && now_ms() < deadline) {
    // Sent again in each round, because UDP may lose a packet and the server may just be changing
    // programs. A round waits up to 200 ms for an answer.
    sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // The answer is not parsed: the version may stand anywhere in its bytes. An answer without it
    // is no failure yet, the loop asks again until the deadline.
    if (n > 0) found = std::string(buf, static_cast<size_t>(n)).find(version) != std::string::npos;
  }
  close(fd);
  return found;
}

}  // namespace

// The player keeps the server from being empty, which holds the update in its pending state long
// enough to look at it. The disconnect then sets off the restart.
TEST(UpdateE2E, SignedBuildReplacesTheServerWhenTheLastPlayerLeaves) {
  UpdateSetup s;
  ASSERT_TRUE(s.ready()) << s.good_line;
  s.http.serve(MANIFEST, s.manifest(s.good_line));
  s.write_conf(true);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
  EXPECT_TRUE(query_has_version(s.server.port(), "0.6"));
  // An exec keeps the process id, so the same number after the restart shows that no second
  // process was started.
  int pid = s.server.pid();

  JoinClient player;
  ASSERT_TRUE(player.join(static_cast<uint16_t>(s.server.port()), JoinFields{})) << s.server.output();
  ASSERT_TRUE(wait_line_serving(s.server, player,
                                "UPDATE: 0.7 build 1 downloaded - the server restarts with it as soon as no player is "
                                "online"))
      << s.server.output();
  EXPECT_TRUE(s.server.has_line("UPDATE: 0.7 build 1 is available (this server is 0.6 build 1) - downloading"));
  ASSERT_TRUE(wait_line_serving(s.server, player, "UPDATE: 0.7 is ready - waiting until the server is empty"))
      << s.server.output();
  // Later checks find the same build pending and leave it; the hook keeps
  // waiting without saying so again.
  int asked = s.http.count(MANIFEST);
  // Eight more checks take about 2.4 seconds at 300 ms each. The player is serviced all the while,
  // or the server might lose it and restart.
  long long deadline = now_ms() + 30000;
  while (s.http.count(MANIFEST) < asked + 8 && now_ms() < deadline) player.service(20);
  EXPECT_EQ(s.server.count_lines("waiting until the server is empty"), 1) << s.server.output();
  EXPECT_EQ(s.http.count(BUILD), 1);
  EXPECT_EQ(s.server.count(ASKED), 1);

  player.disconnect(0);
  ASSERT_TRUE(s.server.wait_line("UPDATE: the server is empty - restarting with 0.7 build 1", 30000))
      << s.server.output();
  ASSERT_TRUE(s.wait_restarted()) << s.server.output();

  // The same process runs the new program from the same path, on the same
  // port; the old program is gone and nothing is left over.
  EXPECT_EQ(s.server.pid(), pid);
  EXPECT_TRUE(s.server.running());
  // The link names the file the process really runs. An old program still running from a renamed
  // or deleted file would show a different path here.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(), s.program);
  EXPECT_EQ(read_all(s.program), read_all(s.http.root() + BUILD));
  // The downloaded file is new and does not inherit the mode of the old one, so the execute bit
  // has to have been set for it.
  EXPECT_EQ(fs::status(s.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(query_has_version(s.server.port(), "0.7")) << s.server.output();
  EXPECT_FALSE(fs::exists(s.program + ".old"));
  EXPECT_FALSE(fs::exists(s.program + ".new"));
  EXPECT_FALSE(fs::exists(s.program + ".new.part"));
  // Nothing the old program opened reached the new one: each log is open
  // once, by the new program's own console.
  std::map<std::string, int> open_files;
  // A descriptor that survived the exec would appear as a second entry for the same log. The error
  // code overload skips descriptors that close between the listing and the read, where the other
  // one would throw.
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec) ++open_files[target.filename().string()];
  }
  EXPECT_EQ(open_files["ServerLog.log"], 1);
  EXPECT_EQ(open_files["ScriptLog.log"], 1);
  // The new build is what the manifest names: it finds nothing newer.
  ASSERT_TRUE(s.http.wait_count(MANIFEST, s.http.count(MANIFEST) + 3));
  // Still the one download made by the old program.
  EXPECT_EQ(s.http.count(BUILD), 1);

  EXPECT_EQ(s.server.stop(), 0) << s.server.output();
  EXPECT_TRUE(s.server.has_line("SERVER: shut down cleanly.")) << s.server.output();
  EXPECT_TRUE(s.server.clean()) << s.server.output();
}

TEST(UpdateE2E, NewerBuildReplacesThePendingOneWhileAPlayerStays) {
  UpdateSetup s;
  ASSERT_TRUE(s.ready()) << s.good_line;
  s.http.serve(MANIFEST, s.manifest(s.good_line));
  s.write_conf(true);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
  JoinClient player;
  ASSERT_TRUE(player.join(static_cast<uint16_t>(s.server.port()), JoinFields{})) << s.server.output();
  ASSERT_TRUE(wait_line_serving(s.server, player, "UPDATE: 0.7 is ready - waiting until the server is empty"))
      << s.server.output();
  // The same file under a higher build number: the bytes do not change, so the second download
  // below comes from the number alone.
  s.http.serve(MANIFEST, s.manifest(s.good_line, "0.7", 2));
  ASSERT_TRUE(wait_line_serving(s.server, player, "UPDATE: 0.7 build 2 downloaded")) << s.server.output();
  EXPECT_EQ(s.http.count(BUILD), 2);
  // The pending build lies beside the program as .new until the restart puts it in place.
  EXPECT_EQ(read_all(s.program + ".new"), read_all(s.http.root() + BUILD));
  EXPECT_EQ(s.server.count_lines("waiting until the server is empty"), 1) << s.server.output();
  // Stopped while the player is still on: no restart, the old program stays.
  EXPECT_EQ(s.server.stop(), 0) << s.server.output();
  EXPECT_FALSE(s.server.has_line("restarting with")) << s.server.output();
  EXPECT_EQ(read_all(s.program), read_all(test_server_binary()));
  EXPECT_TRUE(s.server.clean()) << s.server.output();
}

// Each case spoils one property of a good manifest line or build and expects the matching refusal.
// Afterwards the good line is served to the same server, which shows that a refusal does not end
// the updates.
TEST(UpdateE2E, RefusedBuildsAreNotUsedAndTheNextCheckTriesAgain) {
  struct Case {
    const char* name;
    const char* refusal;
  } cases[] = {
      {"wrong crc", "UPDATE: the download does not match the manifest (size "},
      {"wrong size", "UPDATE: the download does not match the manifest (size "},
      {"no signature", "UPDATE: the download is not signed - not used"},
      {"signature by another key", "UPDATE: the download's signature does not match auto_update_key - not used"},
      {"tampered build", "UPDATE: the download's signature does not match auto_update_key - not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder, key and server for each case, so no download or log line of an earlier case
    // can satisfy a check.
    UpdateSetup s;
    ASSERT_TRUE(s.ready()) << s.good_line;
    std::vector<std::string> bad = words(s.good_line);
    std::string name = c.name;
    std::string build_path = BUILD;
    if (name == "wrong crc") {
      // The CRC field. Should the real value happen to be 00000000, the other constant is used, so
      // the field is wrong in either case.
      bad[3] = bad[3] == "00000000" ? "00000001" : "00000000";
    } else if (name == "wrong size") {
      bad[2] = std::to_string(std::stoll(bad[2]) + 1);
    } else if (name == "no signature") {
      // The signature is the last word, so four words remain.
      bad.pop_back();
    } else if (name == "signature by another key") {
      std::string other = s.server.dir() + "/other-key.pem";
      ASSERT_EQ(make_key(other).size(), 64u);
      bad = words(sign_line(other, s.http.root() + BUILD, BUILD));
    } else {
      // Changed bytes with a manifest line made to match them: only the
      // signature can tell.
      std::string bytes = read_all(s.http.root() + BUILD);
      // XOR with a value other than zero changes the byte whatever it was, and the length stays
      // the same, so the size field remains right.
      bytes[bytes.size() / 2] ^= 0x55;
      build_path = "/builds/Server-tampered";
      s.http.serve(build_path, bytes);
      char crc[16];
      // Eight lower case digits with leading zeros: 0x1a2b becomes 00001a2b. Path and CRC are
      // replaced below, while the signature stays that of the untouched build.
      snprintf(crc, sizeof crc, "%08x", update_crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      bad[1] = build_path;
      bad[3] = crc;
    }
    s.http.serve(MANIFEST, s.manifest(join_words(bad)));
    s.write_conf(true);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
    ASSERT_TRUE(s.server.wait_line(c.refusal, 30000)) << s.server.output();
    // Refused again by the next check, and never written beside the program.
    ASSERT_TRUE(s.http.wait_count(build_path, 2)) << s.server.output();
    // The second build request may still be running when it is counted. Waiting for one more check
    // gives it time to end before the folder is looked at.
    ASSERT_TRUE(s.http.wait_count(MANIFEST, s.http.count(MANIFEST) + 1));
    EXPECT_FALSE(fs::exists(s.program + ".new"));
    EXPECT_FALSE(s.server.has_line("downloaded - the server restarts"));
    EXPECT_EQ(read_all(s.program), read_all(test_server_binary()));

    // A good build on the update server is taken by the next check.
    s.http.serve(MANIFEST, s.manifest(s.good_line));
    ASSERT_TRUE(s.server.wait_line("UPDATE: 0.7 build 1 downloaded", 30000)) << s.server.output();
    // Nobody is online in this test, so the restart follows the download without a disconnect.
    ASSERT_TRUE(s.wait_restarted()) << s.server.output();
    EXPECT_EQ(s.server.stop(), 0) << s.server.output();
    EXPECT_TRUE(s.server.clean()) << s.server.output();
  }
}

TEST(UpdateE2E, WithoutAKeyNothingIsEverDownloaded) {
  UpdateSetup s;
  ASSERT_TRUE(s.ready());
  s.http.serve(MANIFEST, s.manifest(s.good_line));
  s.write_conf(false);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
  ASSERT_TRUE(s.server.wait_line("UPDATE: 0.7 build 1 is available, but no auto_update_key is set", 30000))
      << s.server.output();
  ASSERT_TRUE(s.http.wait_count(MANIFEST, 4)) << s.server.output();
  // Four checks have asked for the manifest by now, but the missing key is reported once and not
  // at each of them.
  EXPECT_EQ(s.server.count_lines("no auto_update_key is set"), 1) << s.server.output();
  EXPECT_EQ(s.http.count(BUILD), 0);
  EXPECT_FALSE(fs::exists(s.program + ".new"));
  EXPECT_EQ(s.server.stop(), 0) << s.server.output();
  EXPECT_EQ(s.server.count(ASKED), 1);
  EXPECT_TRUE(s.server.clean()) << s.server.output();
}

TEST(UpdateE2E, ManifestCases) {
  struct Case {
    const char* name;
    std::string manifest;  // empty: none served
    const char* line;      // expected console line, nullptr: none about a build
  } cases[] = {
      {"no manifest", "", "UPDATE: could not read http://127.0.0.1:"},
      {"windows only", "version 0.7\nbuild 1\nwindows /w/Server.exe 10 ff\n",
       "UPDATE: the manifest has no linux-x86_64 build"},
      {"no version", "build 5\nlinux-x86_64 /builds/Server-0.7 10 ff\n", "UPDATE: the manifest has no linux-x86_64 build"},
      {"same version and build", "version 0.6\nbuild 1\nlinux-x86_64 /builds/Server-0.7 10 ff\n", nullptr},
      {"older version", "version 0.5\nbuild 9\nlinux-x86_64 /builds/Server-0.7 10 ff\n", nullptr},
      {"later build of this version", "version 0.6\nbuild 2\nlinux-x86_64 /builds/Server-0.7 10 ff\n",
       "UPDATE: 0.6 build 2 is available (this server is 0.6 build 1) - downloading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSetup s;
    ASSERT_TRUE(s.ready());
    // With nothing served the Python server answers 404 but still logs the request, so the wait
    // for three requests works in this case too.
    if (!c.manifest.empty()) s.http.serve(MANIFEST, c.manifest);
    s.write_conf(true);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
    ASSERT_TRUE(s.http.wait_count(MANIFEST, 3)) << s.server.output();
    ASSERT_TRUE(s.server.wait_line("UPDATE: automatic updates on - this is 0.6 build 1, checked now and every 5 minutes "
                                   "(auto_update no in server.conf turns them off)"))
        << s.server.output();
    if (c.line) {
      EXPECT_TRUE(s.server.wait_line(c.line, 30000)) << s.server.output();
    } else {
      EXPECT_FALSE(s.server.has_line("is available")) << s.server.output();
      EXPECT_EQ(s.http.count(BUILD), 0);
    }
    // This holds for the later build as well: its line claims 10 bytes and the CRC ff, which the
    // served file does not match, so the download is refused.
    EXPECT_FALSE(s.server.has_line("downloaded - the server restarts"));
    EXPECT_EQ(s.server.stop(), 0) << s.server.output();
    EXPECT_TRUE(s.server.clean()) << s.server.output();
  }
}

TEST(UpdateE2E, NewProgramThatCannotStartLeavesTheOldOneInPlace) {
  UpdateSetup s;
  ASSERT_TRUE(s.ready());
  // Signed, but no program: the exec fails.
  s.http.serve("/builds/not-a-program", "this is not a program\n");
  std::string line = sign_line(s.key_pem, s.http.root() + "/builds/not-a-program", "/builds/not-a-program");
  s.http.serve(MANIFEST, s.manifest(line));
  s.write_conf(true);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.server.wait_ready()) << s.server.output();
  // No player ever joins, so the server goes straight from the download to the restart.
  ASSERT_TRUE(s.server.wait_line("UPDATE: the server is empty - restarting with 0.7 build 1", 30000))
      << s.server.output();
  EXPECT_EQ(s.server.wait_exit(30000), 0) << s.server.output();
  // The console writer had stopped for the exec: the line comes undecorated.
  EXPECT_EQ(s.server.count("UPDATE: the new server did not start - start it by hand"), 1) << s.server.output();
  EXPECT_NE(s.server.read_file("Logs/ServerLog.log").find("the new server did not start"), std::string::npos);
  // The rename had already taken place when the exec failed, so the old program must have been put
  // back under its own name.
  EXPECT_EQ(read_all(s.program), read_all(test_server_binary()));
  EXPECT_FALSE(fs::exists(s.program + ".old"));
  EXPECT_TRUE(s.server.clean()) << s.server.output();
}

// Uses TestServer directly: without an auto_update line no manifest is needed, and so no HTTP
// server or key.
TEST(UpdateE2E, OffByDefault) {
  TestServer server;
  server.write_file("server.conf", "announce off\nradio_http_port 0\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.wait_line("UPDATE: automatic updates disabled (auto_update no)")) << server.output();
  EXPECT_EQ(server.stop(), 0);
}
