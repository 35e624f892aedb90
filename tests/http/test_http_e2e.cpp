// The qm_http module as server owners use it: `plugins qm_http` in
// server.conf, script folders that make requests, run by the real Server
// against a local HTTP and HTTPS server on 127.0.0.1 (tests/http/
// http_test_server.py, with a throwaway self-signed certificate that
// openssl makes for each test).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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

#include <dlfcn.h>
#include <squirrel.h>

#include "ext/ext_modules.h"
#include "test_server.h"

namespace fs = std::filesystem;

namespace {

// A steady clock, so that a change of the system time cannot stretch or cut a deadline. The value
// has no meaning except as a difference.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A file that does not exist reads as an empty string. The polling of the ports file and of the
// request log relies on this while the helper process has not written them yet.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Taken from the path this file was compiled under, so the source tree has to be present when the
// tests run.
fs::path source_dir() { return fs::path(__FILE__).parent_path(); }

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_tcp_port() {
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket never
  // listens, so a connection to that port is refused. The result is 0 when no port could be had.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The local test server; ends when the test closes its standard input.
class LocalHttp {
 public:
  // Makes the certificate, starts the Python server and waits for its ports. The constructor
  // reports no failure itself: whatever goes wrong leaves a port at 0, so a test has to check
  // ready() before it uses the addresses.
  explicit LocalHttp(const std::string& dir) : dir_(dir + "/http") {
    fs::create_directories(dir_);
    std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                       " -subj /CN=127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
    // The call returns after openssl has ended, so both files are complete before the server is
    // started with their paths.
    if (system(make.c_str()) != 0) return;
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    // The child reads its standard input from the pipe. It must close its copy of the write end,
    // or it would hold its own input open and never see the end of file that tells it to stop.
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 1);
      std::string script = (source_dir() / "http_test_server.py").string();
      execlp("python3", "python3", script.c_str(), dir_.c_str(), cert.c_str(), key.c_str(), nullptr);
      // Reached when python3 could not be started. _exit leaves without running the exit handlers
      // and flushing the buffers that the child copied from the test process.
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    long long deadline = now_ms() + 30000;
    // The server chooses its own ports and announces them in a file, so the test polls for it. An
    // empty file leaves both numbers at 0 and the loop goes on until the deadline.
    while (http_port_ == 0 && now_ms() < deadline) {
      std::istringstream ports(read_text(dir_ + "/ports"));
      ports >> http_port_ >> https_port_;
      if (http_port_ == 0) usleep(20000);
    }
  }
  // Closing the pipe asks the server to end, and the signal makes sure of it. waitpid then
  // collects the process, so that none is left behind when the next test begins.
  ~LocalHttp() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return http_port_ > 0 && https_port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
  std::string tls() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  // Requests that have arrived and whose request line contains text.
  int count(const std::string& text) const {
    // The log is read again from the start on each call, so the count includes what arrived since
    // the last one. The comparison adds 1 for a matching line and 0 for another.
    std::istringstream in(read_text(dir_ + "/requests.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
  bool wait_count(const std::string& text, int n, int timeout_ms = 30000) const {
    long long deadline = now_ms() + timeout_ms;
    // The count is taken before the clock is checked, so a condition that already holds succeeds
    // even with a timeout of 0.
    while (count(text) < n) {
      if (now_ms() >= deadline) return false;
      usleep(20000);
    }
    return true;
  }
  // The file itself is the signal that lets the held requests go on. The temporary stream is
  // closed at the end of the statement, so the file is on disk when this returns.
  void release() { std::ofstream(dir_ + "/release") << "go"; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// A server whose script folder runs config.nut, check.nut and then the
// named scripts of tests/http/scripts.
void http_server(TestServer& server, const LocalHttp& local, const std::vector<std::string>& scripts) {
  // Needs a local server that is ready, because its ports are written into config.nut, and has to
  // run before the test server starts.
  fs::path to = fs::path(server.dir()) / "Modules";
  fs::create_directories(to);
  fs::copy_file(fs::path(QM_MODULES_DIR) / "qm_http.so", to / "qm_http.so");
  server.write_conf("plugins qm_http\n");
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"http\" />\n</content>\n");
  // Nothing may go through a proxy of the machine's environment.
  server.set_env("no_proxy", "*");
  // Both spellings are set because programs differ in which one they read.
  server.set_env("NO_PROXY", "*");
  // The other scripts use these globals, so config.nut has to stand first in the manifest. CLOSED
  // is a port picked at this moment, for the request that must fail to connect.
  server.write_file("Scripts/http/config.nut", "BASE <- \"" + local.base() + "\";\nTLS <- \"" + local.tls() +
                                                    "\";\nCLOSED <- \"" + std::to_string(closed_tcp_port()) + "\";\n");
  std::string manifest = "<scripts>\n  <script file=\"config.nut\" />\n  <script file=\"check.nut\" />\n";
  server.write_file("Scripts/http/check.nut", read_text(source_dir() / "scripts" / "check.nut"));
  for (const std::string& s : scripts) {
    manifest += "  <script file=\"" + s + "\" />\n";
    server.write_file("Scripts/http/" + s, read_text(source_dir() / "scripts" / s));
  }
  server.write_file("Scripts/http/Script.xml", manifest + "</scripts>\n");
}


using Cases = std::vector<std::pair<std::string, std::string>>;

// Waits until every case has reported, then compares.
void expect_results(TestServer& server, const Cases& want, int timeout_ms = 60000) {
  // Waiting depends on the names alone. A case that reported a wrong value counts as finished, so
  // it fails at once in the comparison and does not hold the test up to the deadline.
  long long deadline = now_ms() + timeout_ms;
  std::map<std::string, std::string> got;
  for (;;) {
    got = test_script_results(server);
    bool all = true;
    for (const auto& w : want) all = all && got.count(w.first);
    if (all || now_ms() >= deadline) break;
    // The text never matches, so this is a pause of up to 100 ms between two looks at the output.
    server.wait_for("(only the deadline ends this wait)", 100);
  }
  for (const auto& [name, value] : want) {
    auto it = got.find(name);
    // A missing case fails under its own name and the loop goes on, so one run shows every case
    // that went wrong.
    if (it == got.end()) {
      ADD_FAILURE() << name << ": no result";
      continue;
    }
    EXPECT_EQ(it->second, value) << name;
  }
}

// The first four texts appear at the end of or inside a request's result, after the success flag
// and the status. The last two are complete results of a call refused for its arguments.
const std::string URL_ERROR = "invalid url (only http:// and https:// are supported)";
const std::string TLS_ERROR = "TLS / certificate error (SetHttpInsecure(true) skips certificate checks)";
const std::string METHOD_ERROR = "invalid request (the method must be an HTTP token)";
const std::string SIZE_ERROR = "the answer is larger than 16 MB";
const std::string FETCH_BAD = "ERR fetch: bad arguments (method / body / headers / options)";
const std::string CYCLE = "ERR ToJson: the value contains a cycle (a table or array inside itself)";

TEST(Http, JsonUrlAndUsageCases) {
  TestServer server;
  // Declared after the server object whose folder it uses, so it is destroyed first and its
  // process has ended before that object goes away.
  LocalHttp local(server.dir());
  ASSERT_TRUE(local.ready());
  http_server(server, local, {"cases.nut"});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("MODULE: Loaded qm_http"));
  // Several cases sit on a limit. 65 nested arrays are read, while the 66th bracket, at offset 65,
  // is refused. 2147483647 stays an integer, but 1e+10 comes back as a float. f09f9880 is one four
  // byte UTF-8 character made from a surrogate pair, whereas a half on its own gives three bytes.
  expect_results(server, {
      {"parse_blanks", "integer 42"},
      {"parse_int_max", "integer 2147483647"},
      {"parse_over", "float 2.14748e+09"},
      {"parse_min", "float -2.14748e+09"},
      {"parse_eleven", "float 1e+10"},
      {"parse_exp", "float 1000"},
      {"parse_run", "integer 1"},
      {"parse_big_float", "true"},
      {"parse_empty", "ERR invalid JSON at offset 0: unexpected end"},
      {"parse_comma", "ERR invalid JSON at offset 3: unexpected character"},
      {"parse_colon", "ERR invalid JSON at offset 5: ':' expected"},
      {"parse_trailing", "ERR invalid JSON at offset 4: trailing characters"},
      {"parse_word", "ERR invalid JSON at offset 4: trailing characters"},
      {"parse_unterminated", "ERR invalid JSON at offset 4: unterminated string"},
      {"parse_bad_escape", "ERR invalid JSON at offset 3: bad escape"},
      {"parse_bad_u", "ERR invalid JSON at offset 3: bad \\u escape"},
      {"parse_key", "ERR invalid JSON at offset 1: object key expected"},
      {"parse_obj_end", "ERR invalid JSON at offset 7: ',' or '}' expected"},
      {"parse_arr_end", "ERR invalid JSON at offset 3: ',' or ']' expected"},
      {"parse_not_string", "ERR ParseJson(text): text must be a string"},
      {"nest_65", "array"},
      {"nest_66", "ERR invalid JSON at offset 65: nested too deep"},
      {"surrogates", "4"},
      {"surrogate_bytes", "f09f9880"},
      {"surrogate_alone", "3"},
      {"surrogate_then_other", "4"},
      {"escapes", "10"},
      {"object", "7,d,2"},
      {"nul_in_string", "3"},
      {"tojson_two", "2"},
      {"tojson_tenth", "0.1"},
      {"tojson_huge", "null"},
      {"tojson_nan", "null"},
      {"tojson_int64", "5000000000"},
      {"tojson_intkey", "{\"1\":\"x\"}"},
      {"tojson_scalars", "[null,true,false,-3,\"s\"]"},
      {"tojson_escapes", "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001/\x7f\""},
      {"tojson_function", "[\"(function"},
      {"tojson_empty", "[[],{}]"},
      {"tojson_shared", "[[1,2],[1,2],{\"k\":[1,2]}]"},
      {"tojson_cycle", CYCLE},
      {"tojson_array_cycle", CYCLE},
      {"tojson_doubling", "ERR ToJson: the text would be larger than 64 MB"},
      {"tojson_deep", "134,65"},
      {"roundtrip", "same 13"},
      {"roundtrip_table", "true,true,7,3,true"},
      {"url_encode", "a%20b%26c"},
      {"url_encode_all", "-._~AZaz09%2F%3F%3D%FF"},
      {"url_decode", "a b%2"},
      {"url_decode_hex", "AJJ%2g%"},
      {"url_decode_nul", "3"},
      {"url_encode_bad", "ERR UrlEncode(string)"},
      {"url_decode_bad", "ERR UrlDecode(string)"},
      {"fetch_url", "ERR fetch: the url must be a string"},
      {"fetch_callback", "ERR fetch: the last argument must be a callback function"},
      {"fetch_third", FETCH_BAD},
      {"fetch_options_more", FETCH_BAD},
      {"fetch_method_type", FETCH_BAD},
      {"fetch_headers_type", FETCH_BAD},
      {"fetch_body_type", FETCH_BAD},
      {"fetch_too_many", FETCH_BAD},
      {"fetch_body_cycle", CYCLE},
      {"get_url", "ERR http_get(url [, query], callback)"},
      {"get_callback", "ERR GetJson: the last argument must be a callback function"},
      {"get_query", "ERR http_get: the query must be a string or a table"},
      {"post_url", "ERR http_post(url, body, callback)"},
      {"post_callback", "ERR PostJson: the last argument must be a callback function"},
      {"post_body", "ERR http_post: the body must be a string, table or array"},
      {"timeout_low", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_high", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_float", "null"},
      {"timeout_float_low", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_nan", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_huge", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_int64", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"timeout_string", "ERR SetHttpTimeout(ms): 100 .. 600000"},
      {"agent_empty", "ERR SetHttpUserAgent(string)"},
      {"agent_crlf", "ERR SetHttpUserAgent(string)"},
      {"agent_type", "ERR SetHttpUserAgent(string)"},
      {"pending_none", "0"},
      {"cases_done", "yes"},
  });
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.has_line("MODULE: Unloaded qm_http"));
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(Http, RequestsAgainstALocalServer) {
  TestServer server;
  LocalHttp local(server.dir());
  ASSERT_TRUE(local.ready());
  http_server(server, local, {"requests.nut"});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // Begins the result of a request that got no answer at all: not successful, status 0, then the
  // error text.
  const std::string refused = "false,0,";
  // An error after the status line keeps the status: a redirect that cannot be followed reports
  // 302, and a stalled answer reports 200 together with the part that had arrived. The size limit
  // is inclusive, so an answer of 16777216 bytes, which is 16 times 1024 times 1024, still
  // succeeds and a larger one is an error.
  expect_results(server, {
      {"get_json", "array,2,integer 1,float 2.5,true,200,"},
      {"get_json_accept", "application/json"},
      {"get_json_204", "null,false,204,invalid JSON at offset 0: unexpected end"},
      {"get_json_html", "null,false,200,invalid JSON at offset 0: unexpected character"},
      {"get_json_404", "null,false,404,"},
      {"get_json_404_text", "null,false,404,,missing"},
      {"get_json_accept_sent", "application/json"},
      {"post_json_string", "POST,x=1&y=2,application/x-www-form-urlencoded,application/json"},
      {"post_json_table", "{\"a\":1},application/json"},
      {"post_json_array", "[1.5,\"x\"]"},
      {"post_form", "plain,application/x-www-form-urlencoded"},
      {"post_null", "[],0"},
      {"post_scalar", "12.5"},
      {"get_text", "11,true,200,,true,integertrue"},
      {"get_query", "true"},
      {"get_query_more", "/echo?z=0&a=1"},
      {"get_query_string", "/echo?raw=1&s=%20"},
      {"url_blank", "/echo?q=a%20b"},
      {"url_fragment", "/echo"},
      {"url_upper", "true,200,"},
      {"url_query_no_path", "/?only"},
      {"url_ftp", refused + URL_ERROR + ",ftp://127.0.0.1/x"},
      {"url_no_host", refused + URL_ERROR},
      {"url_port_zero", refused + URL_ERROR},
      {"url_port_high", refused + URL_ERROR},
      {"url_control", refused + URL_ERROR},
      {"url_tab", refused + URL_ERROR},
      {"url_crlf", refused + URL_ERROR},
      {"url_userinfo", "true,200,,(none)"},
      {"connect_refused", refused + "could not connect"},
      {"fetch_plain", "GET,QM-Server-http/1.0,*/*"},
      {"agent_set", "Custom/2"},
      {"fetch_options", "PUT,{\"x\":[1,2]},1,application/json"},
      {"fetch_options_case", "PATCH,j,text/plain"},
      {"fetch_positional", "DELETE,abc,1,2,(none)"},
      {"headers_crlf", "(none),2"},
      {"headers_lf", "1,2"},
      {"headers_injection", "(none),(none),ok"},
      {"header_empty", "[]"},
      {"accept_own", "text/x-own"},
      {"method_crlf", refused + METHOD_ERROR},
      {"method_blank", refused + METHOD_ERROR},
      {"method_get_body", "GET,b"},
      {"method_custom", "PURGE"},
      {"method_empty", "GET"},
      {"method_head", "200,0"},
      {"redirect_chain", "true,200,,true,/echo"},
      {"redirect_off", "false,302,,/echo"},
      {"redirect_off_alias", "302"},
      {"redirect_ten", "true,200,"},
      {"redirect_too_many", "false,302,redirect failed"},
      {"redirect_ftp", "false,302,redirect failed"},
      {"redirect_file", "false,302,redirect failed"},
      {"redirect_cookie", "c=1"},
      {"dup_headers", "a=1, b=2|one, two"},
      {"no_status_line", "0"},
      {"status_404", "false,404,,missing"},
      {"size_exact", "true,200,,16777216"},
      {"size_over", "false,200," + SIZE_ERROR + ",true"},
      {"size_endless", "false,200," + SIZE_ERROR + ",true"},
      {"stall", "false,200,timeout,part,true"},
      {"tls_checked", "null,false,0," + TLS_ERROR},
      {"tls_insecure_option", "true,200,,[1, 2.5]"},
      {"tls_insecure_default", "true,200,"},
      {"tls_insecure_int", "false"},
      {"tls_insecure_string", "false"},
      {"pending_counted", "true"},
      {"after_throw", "true"},
      {"returns", "1"},
  });
  // The method and url cases never reached the server.
  EXPECT_EQ(local.count("evil"), 0);
  // The request log would hold these texts if a malformed method or a header smuggled in by a line
  // break had gone out on the wire.
  EXPECT_EQ(local.count("GE T"), 0);
  EXPECT_EQ(local.count("Injected"), 0);
  EXPECT_TRUE(server.has_line("callback failure")) << server.output();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

TEST(Http, QueueLimitsUnderAFlood) {
  TestServer server;
  LocalHttp local(server.dir());
  ASSERT_TRUE(local.ready());
  http_server(server, local, {"flood.nut"});
  // Started with console input because the flood must wait until the four held requests occupy the
  // workers. Sent any earlier, some of its requests would run at once and the numbers below would
  // change.
  ASSERT_TRUE(server.start_with_input());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // All four workers are busy with held requests.
  ASSERT_TRUE(local.wait_count("/hold", 4)) << server.output();
  ASSERT_TRUE(server.send_input("flood\n"));
  // The refused request still gets its callback, with status 0 and the reason, while 256 others
  // are pending.
  expect_results(server, {
      {"flood_start", "0"},
      {"flood_full", "256"},
      {"flood_after", "257"},
      {"flood_refused", "false,0,too many pending requests,256"},
  });
  // Never more than four at once reached the server.
  EXPECT_EQ(local.count("/hold"), 4);
  // Must come after the count above, since the queued requests reach the server as soon as the
  // held ones finish.
  local.release();
  // The 4 held requests and the 256 queued ones make up the 260. The longer limit leaves time for
  // the whole queue to pass through four workers.
  expect_results(server, {{"flood_done", "260,260,0"}}, 120000);
  // The request over the limit was turned down inside the module, so its address never shows up in
  // the server's log.
  EXPECT_EQ(local.count("refused"), 0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

// Requests in flight and queued while the modules unload at a reload and at
// shutdown; the sanitizer build turns any late touch of the VM into a
// failure, and the stop must not wait for the held requests.
TEST(Http, RequestsInFlightAtReloadAndShutdown) {
  TestServer server;
  LocalHttp local(server.dir());
  ASSERT_TRUE(local.ready());
  http_server(server, local, {"lifecycle.nut"});
  ASSERT_TRUE(server.start_with_input());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  ASSERT_TRUE(server.wait_line("R loaded = yes", 20000)) << server.output();
  ASSERT_TRUE(server.send_input("start 1\n"));
  ASSERT_TRUE(server.wait_line("R live_1 = 2.5,true", 20000)) << server.output();
  // Four requests at the server mean that the four workers are occupied, so the unload that
  // follows really meets requests in flight.
  ASSERT_TRUE(local.wait_count("run=1", 4)) << server.output();
  ASSERT_TRUE(server.send_input("reload\n"));
  // Waiting for the line alone would succeed at once on the copy from the first load, so the loop
  // counts up to the second.
  for (long long deadline = now_ms() + 30000; server.count_lines("R loaded = yes") < 2 && now_ms() < deadline;)
    server.wait_for("(only the deadline ends this wait)", 100);
  ASSERT_EQ(server.count_lines("R loaded = yes"), 2) << server.output();
  EXPECT_EQ(server.count_lines("MODULE: Unloaded qm_http"), 1);
  ASSERT_TRUE(server.send_input("start 2\n"));
  ASSERT_TRUE(server.wait_line("R live_2 = 2.5,true", 20000)) << server.output();
  // The same state is built again after the reload, which also shows that the newly loaded module
  // can send requests.
  ASSERT_TRUE(local.wait_count("run=2", 4)) << server.output();
  long long before = now_ms();
  // The stop itself may take up to 30 seconds here, so that a slow one fails the time check below
  // and is not cut off first.
  EXPECT_EQ(server.stop(2, 30000), 0);
  // The bounded wait of the unload, not the held requests, ends the stop.
  EXPECT_LT(now_ms() - before, 20000);
  EXPECT_EQ(server.count_lines("MODULE: Unloaded qm_http"), 2);
  // A callback of an unloaded module would print this name, so its absence covers both the reload
  // and the stop.
  EXPECT_EQ(server.count("late_callback"), 0) << server.output();
  EXPECT_TRUE(server.clean()) << server.output();
}

// The module in a VM of this process, loaded the way the server loads it,
// so that the test decides when SQPulse runs.
class ModuleVm {
 public:
  ModuleVm() {
    // The function table handed to SQLoad has to be filled before the module can use it.
    ext_module_api_fill();
    v_ = sq_open(1024);
    // RTLD_NODELETE keeps the library mapped for the rest of the process, and RTLD_LOCAL keeps its
    // symbols from serving other libraries.
    void* lib = dlopen((std::string(QM_MODULES_DIR) + "/qm_http.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) return;
    auto load = reinterpret_cast<QmModuleLoadFunction>(dlsym(lib, "SQLoad"));
    unload_ = reinterpret_cast<QmModuleHookFunction>(dlsym(lib, "SQUnload"));
    pulse_ = reinterpret_cast<QmModuleHookFunction>(dlsym(lib, "SQPulse"));
    // SQLoad is called after all three symbols were found, and a negative result means the module
    // refused. In either failure loaded_ stays false and the destructor closes the VM without
    // calling SQUnload.
    loaded_ = load && unload_ && pulse_ && load(v_, ext_module_api()) >= 0;
  }
  ~ModuleVm() {
    // The module has to let go of its callbacks and workers while the VM still exists, so it is
    // unloaded before sq_close.
    if (loaded_) unload_();
    sq_close(v_);
  }
  bool loaded() const { return loaded_; }
  // Callbacks of finished requests run inside this call, on the calling thread. It needs loaded()
  // to be true, since the pointer may be null otherwise.
  void pulse() { pulse_(); }
  bool run(const std::string& source) {
    SQInteger top = sq_gettop(v_);
    sq_pushroottable(v_);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v_, source.c_str(), static_cast<SQInteger>(source.size()), "test", SQTrue));
    if (ok) {
      // The compiled closure now lies on top of the root table, so -2 copies the table as the
      // environment that the call takes as its one parameter.
      sq_push(v_, -2);
      ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue));
    }
    // Whatever a failed compile or call left behind is dropped here, so the stack is as high as
    // before on every path.
    sq_settop(v_, top);
    return ok;
  }
  // Calls a global function with one string; true when it returned, with
  // the result left in *out as its JSON text (through ToJson).
  bool call_string(const char* function, const std::string& arg) {
    // A script error is not passed to the VM's error handler but just makes the result false,
    // because the mangled documents are expected to be refused in great numbers.
    SQInteger top = sq_gettop(v_);
    sq_pushroottable(v_);
    sq_pushstring(v_, function, -1);
    sq_get(v_, -2);
    sq_pushroottable(v_);
    // The length is given explicitly, so a zero byte inside the text is passed on and does not end
    // it.
    sq_pushstring(v_, arg.data(), static_cast<SQInteger>(arg.size()));
    bool ok = SQ_SUCCEEDED(sq_call(v_, 2, SQTrue, SQFalse));
    if (ok) {
      sq_pushroottable(v_);
      sq_pushstring(v_, "__value", -1);
      // With the root table and the key pushed on top, the result of the call is third from the
      // top. sq_newslot then takes the key and the value and stores them in the table, where later
      // scripts can reach the value.
      sq_push(v_, -3);
      sq_newslot(v_, -3, SQFalse);
    }
    sq_settop(v_, top);
    return ok;
  }
  // ToJson of the value the last call_string left.
  std::string last_as_json() {
    // Works on the global __value, so it belongs directly after a call_string that returned true.
    // The text travels back through another global, and is empty when that global is missing or is
    // no string.
    run("__text <- ToJson(__value);");
    SQInteger top = sq_gettop(v_);
    std::string text;
    sq_pushroottable(v_);
    sq_pushstring(v_, "__text", -1);
    const SQChar* p = nullptr;
    if (SQ_SUCCEEDED(sq_get(v_, -2)) && SQ_SUCCEEDED(sq_getstring(v_, -1, &p)))
      text.assign(p, static_cast<size_t>(sq_getsize(v_, -1)));
    sq_settop(v_, top);
    return text;
  }
  // A global integer, or a call of a global function without arguments.
  SQInteger integer(const std::string& expression) {
    // The expression is evaluated by a small script and its value fetched from a global. A value
    // that cannot be read as an integer gives -1, which none of the expected counts uses.
    run("__result <- (" + expression + ");");
    SQInteger top = sq_gettop(v_);
    SQInteger n = -1;
    sq_pushroottable(v_);
    sq_pushstring(v_, "__result", -1);
    if (SQ_SUCCEEDED(sq_get(v_, -2))) sq_getinteger(v_, -1, &n);
    sq_settop(v_, top);
    return n;
  }

 private:
  HSQUIRRELVM v_ = nullptr;
  QmModuleHookFunction unload_ = nullptr;
  QmModuleHookFunction pulse_ = nullptr;
  bool loaded_ = false;
};

TEST(Http, DeliversAtMostSixteenCallbacksPerPulse) {
  // This server is never started; the requests come from the test process itself.
  TestServer folder;  // a working folder for the local server
  LocalHttp local(folder.dir());
  ASSERT_TRUE(local.ready());
  // Nothing may go through a proxy of the machine's environment.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  ModuleVm m;
  ASSERT_TRUE(m.loaded());
  // Each request carries its own n in the query, and the shared counter records how many callbacks
  // have run.
  ASSERT_TRUE(m.run("delivered <- 0;\n"
                    "for (local i = 0; i < 40; ++i) http_get(\"" + local.base() + "/json\", {n = i}, @(r) ++delivered);"));
  // Every request has reached the server, so none is pending any more;
  // once none is running either, all 40 wait in the finished queue.
  ASSERT_TRUE(local.wait_count("/json", 40));
  long long deadline = now_ms() + 30000;
  while (m.integer("HttpPending()") != 40 && now_ms() < deadline) usleep(10000);
  ASSERT_EQ(m.integer("HttpPending()"), 40);
  // All the answers are in, yet no callback has run, because callbacks wait for a pulse.
  EXPECT_EQ(m.integer("delivered"), 0);
  // 40 finished requests are handed out as 16, 16 and 8. The fourth pulse finds nothing left and
  // must not deliver any callback twice.
  for (int want : {16, 32, 40, 40}) {
    m.pulse();
    EXPECT_EQ(m.integer("delivered"), want);
  }
  EXPECT_EQ(m.integer("HttpPending()"), 0);
}

// Answers of remote servers reach the reader unchecked: mangled documents
// (bytes changed, cut, doubled; a fixed seed) are refused or read, never
// crash, and whatever was read writes back as text the reader accepts.
TEST(Http, JsonReaderSurvivesMangledDocuments) {
  ModuleVm m;
  ASSERT_TRUE(m.loaded());
  // The seeds cover nesting, escapes, paired and lone surrogates, numbers at and beyond the
  // integer range, and number texts that are already malformed.
  const std::vector<std::string> seeds = {
      "{\"a\": [1, -2.5e-3, true, false, null], \"b\": {\"c\": \"d\\u00e9\\ud83d\\ude00\\n\"}}",
      "[[[[[]]]], {}, \"\\\"\\\\\\/\\b\\f\\r\\t\", 2147483647, -2147483648, 1e308, 12345678901]",
      "\"\\ud83d\\u0041\\udc00\"", "  -0.0e+1 ", "[1-2, 3.4.5, 1e, -]",
  };
  // A small generator with a fixed start value, so a failing document comes up again in the next
  // run. The low eight bits are dropped because they repeat after short periods in a generator of
  // this kind.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  // The array also holds the terminating zero, which is why the choice below uses its size minus
  // one.
  const char specials[] = "{}[],:\"\\u0-.eE+ \x01\x80\xff";
  int read = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[next() % seeds.size()];
    // One to four edits per document. An edit may empty the text, and the loop then has to stop,
    // because the position is taken modulo the length.
    for (int edits = 1 + next() % 4; edits > 0 && !text.empty(); --edits) {
      size_t at = next() % text.size();
      switch (next() % 4) {
        case 0: text[at] = specials[next() % (sizeof specials - 1)]; break;
        // Erasing up to 8 characters and, in the next case, doubling up to 15 may run past the
        // end; the string functions shorten the range by themselves.
        case 1: text.erase(at, 1 + next() % 8); break;
        case 2: text.insert(at, text.substr(at, next() % 16)); break;
        // Cuts the document at the chosen position; position 0 leaves it empty.
        default: text.resize(at); break;
      }
    }
    if (!m.call_string("ParseJson", text)) {
      ++refused;
      continue;
    }
    ++read;
    std::string again = m.last_as_json();
    // What the writer produced from an accepted document has to be accepted by the reader, and a
    // failure prints both texts.
    EXPECT_TRUE(m.call_string("ParseJson", again)) << text << " -> " << again;
  }
  // Both outcomes have to occur often enough, or the loop would have tested just one half of the
  // reader.
  EXPECT_GT(read, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
