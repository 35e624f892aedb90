// Cinema screens through the real Server binary: a script plays a clip made
// at test time, served by a local web server, through a stand-in for yt-dlp
// and the real ffmpeg; viewers follow the stream on /cinema/N and joined
// clients follow the screens through message 229.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_test_client.h"
#include "test_server.h"
#include "testclient/join_client.h"

extern char** environ;

namespace {

const uint8_t ID_PING = 18;
const uint8_t ID_CINEMA_STATE = 229;
const size_t HEAD_BYTES = 40960;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool starts_with_pack_header(const std::string& bytes) {
  return bytes.size() >= 4 && bytes.compare(0, 4, std::string("\x00\x00\x01\xBA", 4)) == 0;
}

// The processes whose parent is pid, with their state letters.
std::vector<std::pair<int, char>> children_of(int pid) {
  std::vector<std::pair<int, char>> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int child = atoi(e->d_name);
    if (child <= 0) continue;
    std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 >= stat.size()) continue;
    char state = stat[close_paren + 2];
    int parent = atoi(stat.c_str() + close_paren + 4);
    if (parent == pid) out.push_back({child, state});
  }
  closedir(d);
  return out;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (bounded) until pid has at most `most` children and none is a zombie.
bool children_settle(int pid, size_t most) {
  for (int i = 0; i < 3000; ++i) {
    auto kids = children_of(pid);
    bool zombie = false;
    for (auto& k : kids) zombie = zombie || k.second == 'Z';
    if (kids.size() <= most && !zombie) return true;
    pause_ms(10);
  }
  return false;
}

bool process_gone(int pid) {
  for (int i = 0; i < 3000; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    pause_ms(10);
  }
  return false;
}

// The local web server the clips come from (Python's standard library).
class ClipServer {
 public:
  bool start(const std::string& folder) {
    port_ = test_free_tcp_port();
    std::string port = std::to_string(port_);
    std::vector<std::string> args = {"python3", "-m",        "http.server", port,
                                     "--bind",  "127.0.0.1", "--directory", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    for (int i = 0; i < 3000; ++i) {
      int fd = http_connect(port_);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      pause_ms(10);
    }
    return false;
  }
  ~ClipServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string address(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A viewer on a raw connection, so the test controls how much it reads.
struct Viewer {
  int fd = -1;
  std::string bytes;  // the body so far
  int status = 0;
  ~Viewer() {
    if (fd >= 0) close(fd);
  }
  bool open(int port, int screen) {
    fd = http_connect(port);
    if (fd < 0) return false;
    if (!http_send(fd, "GET /cinema/" + std::to_string(screen) + " HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    std::string buf;
    char chunk[16384];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    status = atoi(buf.c_str() + 9);
    bytes = buf.substr(end + 4);
    return status == 200 && buf.find("Content-Type: video/mpeg\r\n") != std::string::npos;
  }
  // Reads until the body holds at least n bytes; false when the stream ended.
  bool read_to(size_t n) {
    char chunk[16384];
    while (bytes.size() < n) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }
  // Reads until the server ends the connection (bounded by the socket's
  // receive time-out and a byte limit).
  bool ends() {
    char chunk[65536];
    for (size_t total = 0; total < (64u << 20);) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got == 0) return true;
      if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      total += static_cast<size_t>(got);
    }
    return false;
  }
};

const char* const SCRIPT =
    "function onConsoleInput(cmd, text) {\n"
    "  local w = split(text, \" \");\n"
    "  if (cmd == \"create\") print(\"CINE create \" + CreateCinema());\n"
    "  else if (cmd == \"createat\") print(\"CINE create \" + CreateCinema(1.5, 2.5, 3.5, 90, 6.0, 4.0, 120.0));\n"
    "  else if (cmd == \"play\") print(\"CINE play \" + w[0] + \" \" + PlayCinema(w[0].tointeger(), "
    "text.slice(w[0].len() + 1)));\n"
    "  else if (cmd == \"stop\") { StopCinema(text.tointeger()); print(\"CINE stopped \" + text); }\n"
    "  else if (cmd == \"delete\") { DeleteCinema(text.tointeger()); print(\"CINE deleted \" + text); }\n"
    "  else if (cmd == \"volume\") { SetCinemaVolume(w[0].tointeger(), w[1].tointeger()); print(\"CINE volume "
    "\" + text); }\n"
    "  else if (cmd == \"fill\") { local last = 0; for (local i = 0; i < 9; i++) last = CreateCinema(); "
    "print(\"CINE fill \" + last); }\n"
    "  else if (cmd == \"hostile\") print(\"CINE hostile \" + PlayCinema(4294967296, \"http://a/b.mp4\") + "
    "PlayCinema(0) + PlayCinema(\"0\", \"http://a/b.mp4\") + PlayCinema(-1, \"http://a/b.mp4\"));\n"
    "}\n";

class CinemaE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string web = server_.dir() + "/web";
    mkdir(web.c_str(), 0755);
    // A minute of test picture and tone (far longer than any test needs a
    // run to last), the index first so that it plays from a server that
    // does not answer ranges.
    std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=22050 -t 60 -c:v mpeg4 -q:v 8 -c:a aac -b:a 32k "
        "-movflags +faststart '" +
        web + "/clip.mp4' </dev/null";
    ASSERT_EQ(system(make.c_str()), 0);
    ASSERT_TRUE(clips_.start(web));
    media_port_ = test_free_tcp_port();
    // The stand-in for yt-dlp notes its arguments and names the clip.
    stub_ = server_.dir() + "/ytdlp-stub";
    // A page whose address holds "noaddr" resolves to nothing.
    server_.write_file("ytdlp-stub",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; last=\"$a\"; done > '" + server_.dir() +
                           "/ytdlp-args.txt'\n"
                           "case \"$last\" in *noaddr*) echo; echo 'ERROR: Unsupported URL'; exit 1;; esac\n"
                           "echo '" +
                           clips_.address("clip.mp4") + "'\n");
    chmod(stub_.c_str(), 0755);
    server_.write_conf("radio_http_port " + std::to_string(media_port_) + "\ncinema_ytdlp " + stub_ + "\n");
    server_.write_file("QM/content.xml", "<content>\n  <script folder=\"main\" />\n</content>\n");
    server_.write_file("Scripts/main/Script.xml", "<scripts>\n  <script file=\"main.nut\" />\n</scripts>\n");
    server_.write_file("Scripts/main/main.nut", SCRIPT);
  }
  void TearDown() override {
    if (server_.running()) server_.stop();
  }
  bool command(const std::string& line, const std::string& answer) {
    int before = server_.count(answer);
    if (!server_.send_input(line + "\n")) return false;
    for (int i = 0; i < 300 && server_.count(answer) <= before; ++i) server_.wait_for("(a line no server prints)", 100);
    return server_.count(answer) > before;
  }
  std::string cinema_url(int screen) const {
    return "http://127.0.0.1:" + std::to_string(media_port_) + "/cinema/" + std::to_string(screen);
  }

  TestServer server_;
  ClipServer clips_;
  int media_port_ = 0;
  std::string stub_;
};

// The next message 229 at or after *from, moving *from past it. The ping
// probes passed over are answered as a real client answers them: the test
// client sends nothing by itself, and a player silent for 20 s is dropped
// as lost, which a slow run of this test (ASan, a loaded machine) reaches.
bool next_cinema_state(JoinClient& c, size_t* from, std::vector<uint8_t>* payload) {
  TestMessage m;
  if (!c.wait_for(ID_CINEMA_STATE, 20000, *from, &m)) return false;
  const std::vector<TestMessage>& log = c.log();
  size_t i = *from;
  for (; i < log.size() && log[i].id != ID_CINEMA_STATE; ++i)
    if (log[i].id == ID_PING && log[i].payload.size() == 8) c.send(ID_PING, log[i].payload);
  *from = i + 1;
  *payload = m.payload;
  return true;
}

uint32_t u32_at(const std::vector<uint8_t>& p, size_t at) {
  uint32_t v = 0;
  if (p.size() >= at + 4) memcpy(&v, p.data() + at, 4);
  return v;
}
uint16_t u16_at(const std::vector<uint8_t>& p, size_t at) {
  uint16_t v = 0;
  if (p.size() >= at + 2) memcpy(&v, p.data() + at, 2);
  return v;
}

TEST_F(CinemaE2e, ScreensReachViewersAndClients) {
  ASSERT_TRUE(server_.start_with_input());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  JoinClient early("127.0.0.41");
  JoinFields fields;
  fields.name = "Early";
  ASSERT_TRUE(early.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();
  size_t at = early.mark();

  ASSERT_TRUE(command("createat", "CINE create 0")) << server_.output();
  std::vector<uint8_t> p;
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  ASSERT_EQ(p.size(), 30u);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0);
  float placement[7];
  memcpy(placement, p.data() + 2, sizeof placement);
  const float expected[7] = {1.5f, 2.5f, 3.5f, 90.0f, 6.0f, 4.0f, 120.0f};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(placement[i], expected[i]) << i;

  // A page address goes through the resolver first.
  ASSERT_TRUE(command("play 0 http://127.0.0.1:9/watch?v=clip", "CINE play 0 true")) << server_.output();
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(u32_at(p, 2), 1u);
  EXPECT_EQ(u16_at(p, 6), media_port_);
  EXPECT_EQ(p[8], 100);

  std::string curl_out = server_.dir() + "/curl.out";
  std::string curl = "curl -s -N -m 60 '" + cinema_url(0) + "' 2>/dev/null | head -c 65536 > '" + curl_out + "'";
  ASSERT_EQ(system(curl.c_str()), 0);
  std::string received = read_file(curl_out);
  EXPECT_EQ(received.size(), 65536u) << server_.output();
  EXPECT_TRUE(starts_with_pack_header(received));
  std::string args = read_file(server_.dir() + "/ytdlp-args.txt");
  EXPECT_NE(args.find("-g\n-f\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n--\nhttp://127.0.0.1:9/watch?v=clip\n"), std::string::npos) << args;
  EXPECT_TRUE(server_.file_exists("cinema_ffmpeg_0.log"));

  // A viewer that comes late gets the head of the run, then live data.
  Viewer first;
  ASSERT_TRUE(first.open(media_port_, 0));
  ASSERT_TRUE(first.read_to(400000));
  Viewer late;
  ASSERT_TRUE(late.open(media_port_, 0));
  ASSERT_TRUE(late.read_to(HEAD_BYTES + 20000));
  EXPECT_EQ(late.bytes.substr(0, HEAD_BYTES), first.bytes.substr(0, HEAD_BYTES));
  EXPECT_TRUE(starts_with_pack_header(late.bytes));
  // Past the head it is live: not the bytes that followed the head.
  EXPECT_NE(late.bytes.substr(HEAD_BYTES, 20000), first.bytes.substr(HEAD_BYTES, 20000));

  // A player who joins now is told about the screen and its play.
  JoinClient joiner("127.0.0.42");
  fields.name = "Late";
  ASSERT_TRUE(joiner.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();
  size_t late_at = 0;
  ASSERT_TRUE(next_cinema_state(joiner, &late_at, &p));
  EXPECT_EQ(p.size(), 30u);
  EXPECT_EQ(p[0], 1);
  ASSERT_TRUE(next_cinema_state(joiner, &late_at, &p));
  EXPECT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(u32_at(p, 2), 1u);

  // A client of the older protocol, whose world is streamed, too.
  JoinClient streamed("127.0.0.44");
  JoinFields old_fields;
  old_fields.protocol = 10;
  old_fields.name = "Streamed";
  ASSERT_TRUE(streamed.join(static_cast<uint16_t>(server_.port()), old_fields)) << server_.output();
  size_t streamed_at = 0;
  ASSERT_TRUE(next_cinema_state(streamed, &streamed_at, &p));
  EXPECT_EQ(p.size(), 30u);
  ASSERT_TRUE(next_cinema_state(streamed, &streamed_at, &p));
  EXPECT_EQ(p.size(), 9u);

  ASSERT_TRUE(command("volume 0 40", "CINE volume 0 40"));
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[8], 40);

  // A replay ends the earlier viewers and the earlier ffmpeg; the new run
  // has its own head.
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4?again=1"), "CINE play 0 true"));
  EXPECT_TRUE(first.ends());
  EXPECT_TRUE(late.ends());
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  EXPECT_EQ(u32_at(p, 2), 2u);
  EXPECT_EQ(p[8], 40);
  EXPECT_TRUE(children_settle(server_.pid(), 1)) << "old ffmpeg left behind";
  Viewer replayed;
  ASSERT_TRUE(replayed.open(media_port_, 0));
  ASSERT_TRUE(replayed.read_to(HEAD_BYTES));
  EXPECT_TRUE(starts_with_pack_header(replayed.bytes));

  ASSERT_TRUE(command("stop 0", "CINE stopped 0"));
  EXPECT_TRUE(replayed.ends());
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(http_get(media_port_, "GET /cinema/0 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_TRUE(children_settle(server_.pid(), 0)) << "a child was left after the stop";

  // Deleting a screen that viewers watch ends them too.
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4"), "CINE play 0 true"));
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  EXPECT_EQ(u32_at(p, 2), 3u);
  Viewer watching;
  ASSERT_TRUE(watching.open(media_port_, 0));
  ASSERT_TRUE(watching.read_to(HEAD_BYTES));
  ASSERT_TRUE(command("delete 0", "CINE deleted 0"));
  EXPECT_TRUE(watching.ends());
  ASSERT_TRUE(next_cinema_state(early, &at, &p));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(http_get(media_port_, "GET /cinema/0 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_TRUE(command("play 0 " + clips_.address("clip.mp4"), "CINE play 0 false"));
  EXPECT_TRUE(children_settle(server_.pid(), 0));

  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(CinemaE2e, RefusedAddressesStartNothing) {
  ASSERT_TRUE(server_.start_with_input());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  JoinClient client("127.0.0.43");
  JoinFields fields;
  fields.name = "Viewer";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();
  size_t at = client.mark();
  // Without arguments: a 3.2 x 1.8 screen at the origin seen from 80 away.
  ASSERT_TRUE(command("create", "CINE create 0"));
  std::vector<uint8_t> p;
  ASSERT_TRUE(next_cinema_state(client, &at, &p));
  ASSERT_EQ(p.size(), 30u);
  float placement[7];
  memcpy(placement, p.data() + 2, sizeof placement);
  const float expected[7] = {0, 0, 0, 0, 3.2f, 1.8f, 80};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(placement[i], expected[i]) << i;
  ASSERT_TRUE(command("hostile", "CINE hostile falsefalsefalsefalse")) << server_.output();
  const char* const NOT_ALLOWED = "CINEMA 0: that address contains characters that are not allowed";
  const char* const NOT_WEB = "CINEMA 0: only http:// and https:// addresses can be played";
  const char* const CREDENTIALS = "CINEMA 0: addresses with a user name or password are not played";
  const std::pair<std::string, const char*> cases[] = {
      {"file:///etc/passwd", NOT_WEB},
      {"/etc/passwd", NOT_WEB},
      {"-i /etc/passwd", NOT_ALLOWED},
      {"-protocol_whitelist", NOT_ALLOWED},
      {"http://127.0.0.1/a b.mp4", NOT_ALLOWED},
      {"http://127.0.0.1/\"x\".mp4", NOT_ALLOWED},
      {"http://127.0.0.1/$(id).mp4", NOT_ALLOWED},
      {"http://user:secret@127.0.0.1/a.mp4", CREDENTIALS},
  };
  for (const auto& [address, message] : cases) {
    int before = server_.count_lines(message);
    ASSERT_TRUE(command("play 0 " + address, "CINE play 0 false")) << address << "\n" << server_.output();
    EXPECT_EQ(server_.count_lines(message), before + 1) << address;
  }
  // The password is never echoed by the server itself.
  std::string out = server_.output();
  size_t typed = out.find("user:secret@");
  EXPECT_EQ(out.find("user:secret@", typed + 1), std::string::npos);
  EXPECT_FALSE(server_.file_exists("cinema_ffmpeg_0.log"));
  EXPECT_FALSE(server_.file_exists("ytdlp-args.txt"));

  // An address whose path names a media file (a query after it) is played
  // without the resolver.
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4?token=1"), "CINE play 0 true"));
  Viewer v;
  ASSERT_TRUE(v.open(media_port_, 0)) << server_.output();
  ASSERT_TRUE(v.read_to(HEAD_BYTES));
  EXPECT_TRUE(starts_with_pack_header(v.bytes));
  EXPECT_FALSE(server_.file_exists("ytdlp-args.txt"));
  // Screens that do not exist serve nothing.
  EXPECT_EQ(http_get(media_port_, "GET /cinema/1 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_EQ(http_get(media_port_, "GET /cinema/8 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_EQ(http_get(media_port_, "GET /cinema/-1 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_TRUE(command("play 3 " + clips_.address("clip.mp4"), "CINE play 3 false"));
  // Eight screens at most.
  EXPECT_TRUE(command("fill", "CINE fill -1"));
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(CinemaE2e, FailuresAreReportedAndLeaveTheScreenInactive) {
  std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
      "sine=sample_rate=22050 -t 1 -c:v mpeg4 -c:a aac -movflags +faststart '" +
      server_.dir() + "/web/short.mp4' </dev/null";
  ASSERT_EQ(system(make.c_str()), 0);
  ASSERT_TRUE(server_.start_with_input());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  ASSERT_TRUE(command("create", "CINE create 0"));
  ASSERT_TRUE(command("create", "CINE create 1"));
  ASSERT_TRUE(command("create", "CINE create 2"));

  ASSERT_TRUE(command("play 0 http://127.0.0.1:9/watch?v=noaddr", "CINE play 0 true"));
  EXPECT_TRUE(server_.wait_line("CINEMA 0: yt-dlp did not return a stream address: ERROR: Unsupported URL", 30000))
      << server_.output();
  ASSERT_TRUE(command("play 1 " + clips_.address("missing.mp4"), "CINE play 1 true"));
  EXPECT_TRUE(
      server_.wait_line("CINEMA 1: the stream ended (0 bytes) - check the address and that ffmpeg works", 30000))
      << server_.output();
  // A clip that plays to its end: enough bytes, so no hint.
  ASSERT_TRUE(command("play 2 " + clips_.address("short.mp4"), "CINE play 2 true"));
  EXPECT_TRUE(server_.wait_line("CINEMA 2: the stream ended (", 30000)) << server_.output();
  EXPECT_EQ(server_.count_lines(" - check the address"), 1);
  for (int screen = 0; screen < 3; ++screen)
    EXPECT_EQ(http_get(media_port_, "GET /cinema/" + std::to_string(screen) + " HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_TRUE(children_settle(server_.pid(), 0));

  // A full reload wipes the screens with the rest of the world.
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4"), "CINE play 0 true"));
  ASSERT_TRUE(command("reload_scripts", "Scripts reloaded - the players start the join over"));
  EXPECT_TRUE(children_settle(server_.pid(), 0)) << "the reload left a child running";
  EXPECT_EQ(http_get(media_port_, "GET /cinema/0 HTTP/1.1\r\n\r\n").status, 404);
  EXPECT_TRUE(command("create", "CINE create 0"));
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

TEST_F(CinemaE2e, ShutdownReapsEveryChildAndFreesThePorts) {
  ASSERT_TRUE(server_.start_with_input());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  ASSERT_TRUE(command("create", "CINE create 0"));
  ASSERT_TRUE(command("create", "CINE create 1"));
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4"), "CINE play 0 true"));
  ASSERT_TRUE(command("play 1 http://127.0.0.1:9/page", "CINE play 1 true"));
  Viewer a, b;
  ASSERT_TRUE(a.open(media_port_, 0));
  ASSERT_TRUE(b.open(media_port_, 1));
  ASSERT_TRUE(a.read_to(HEAD_BYTES));
  ASSERT_TRUE(b.read_to(HEAD_BYTES));
  std::vector<std::pair<int, char>> kids = children_of(server_.pid());
  EXPECT_EQ(kids.size(), 2u);
  int game_port = server_.port();
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
  for (auto& k : kids) EXPECT_TRUE(process_gone(k.first)) << "child " << k.first << " outlived the server";
  EXPECT_TRUE(a.ends());

  // Nothing of the old run holds the ports: the next server gets both.
  server_.set_port(game_port);
  ASSERT_TRUE(server_.start_with_input());
  for (int i = 0; i < 150 && server_.count_lines("SERVER: ready - listening on UDP port") < 2; ++i)
    server_.wait_for("(a line no server prints)", 200);
  ASSERT_EQ(server_.count_lines("SERVER: ready - listening on UDP port " + std::to_string(game_port)), 2)
      << server_.output();
  ASSERT_TRUE(command("create", "CINE create 0"));
  ASSERT_TRUE(command("play 0 " + clips_.address("clip.mp4"), "CINE play 0 true"));
  EXPECT_EQ(server_.count_lines("RADIO: stream file server listening on TCP port " + std::to_string(media_port_)), 2)
      << server_.output();
  Viewer c;
  ASSERT_TRUE(c.open(media_port_, 0));
  ASSERT_TRUE(c.read_to(HEAD_BYTES));
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

}  // namespace
