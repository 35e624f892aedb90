// qm_http's costs as a server sees them.
//   BM_HttpSmallGets: 1000 small GETs against a local HTTP server through
//       the module, with SQPulse called once per 10 ms tick as the main loop
//       does; reports requests per second and the longest pulse next to the
//       longest idle pulse (the main thread's pass while requests run).
//   BM_HttpToJson / BM_HttpParseJson: a 1 MB document (MB/s).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <squirrel.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ext/ext_modules.h"
#include "support/bench_module_vm.h"

namespace {

using Clock = std::chrono::steady_clock;

// A VM with the module loaded the way the server loads it.
struct HttpVm : BenchModuleVm {
  HttpVm() : BenchModuleVm(QM_HTTP_MODULE) {}
};

// The tests' local server, in a folder of its own under /tmp.
struct LocalServer {
  std::string dir;
  pid_t pid = -1;
  int input = -1;
  int port = 0;
  LocalServer() {
    char tmpl[] = "/tmp/qm_bench_http_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                       " -subj /CN=127.0.0.1 -keyout " + dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    if (system(make.c_str()) != 0) abort();
    int fds[2];
    if (pipe(fds) != 0) abort();
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
      execlp("python3", "python3", QM_HTTP_TEST_SERVER, dir.c_str(), cert.c_str(), key.c_str(), nullptr);
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    for (int i = 0; i < 3000 && port == 0; ++i) {
      std::ifstream in(dir + "/ports");
      in >> port;
      if (port == 0) usleep(10000);
    }
    if (port == 0) abort();
  }
  ~LocalServer() {
    close(input);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

constexpr int GETS = 1000;

// Pulses like the main loop: once per 10 ms tick until the condition holds.
template <class Done>
double pulse_ticks(HttpVm& m, Done done, int max_ticks) {
  double longest = 0;
  auto next = Clock::now();
  for (int t = 0; t < max_ticks && !done(); ++t) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    auto start = Clock::now();
    m.pulse();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms > longest) longest = ms;
  }
  return longest;
}

void BM_HttpSmallGets(benchmark::State& state) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  LocalServer server;
  HttpVm m;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/json";
  m.run("sent <- 0; done <- 0; oks <- 0; total <- 0;\n"
        "function top_up() { while (sent < total && sent - done < 250) { ++sent; http_get(\"" + url +
        "\", on_done); } }\n"
        "function on_done(r) { ++done; if (r.ok) ++oks; top_up(); }\n"
        "function start() { sent = 0; done = 0; oks = 0; total = " + std::to_string(GETS) + "; top_up(); }\n");
  int ticks = 0;
  double idle = pulse_ticks(m, [&] { return ++ticks > 100; }, 100);
  double longest = 0;
  for (auto _ : state) {
    m.call("start");
    double l = pulse_ticks(m, [&] { return m.global("done") >= GETS; }, 100000);
    if (l > longest) longest = l;
    if (m.global("oks") != GETS) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * GETS);
  state.counters["longest_pulse_ms"] = longest;
  state.counters["idle_pulse_ms"] = idle;
}
BENCHMARK(BM_HttpSmallGets)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 1 MB of JSON: player records with names, positions and flags.
const char* const DOCUMENT =
    "doc <- [];\n"
    "for (local i = 0; i < 9000; ++i)\n"
    "  doc.push({id = i, name = \"player name \" + i, pos = [i * 1.25, i * 0.1, -i / 3.0], online = i % 2 == 0,"
    " tags = [\"a\", \"b\\n\"]});\n"
    "text <- ToJson(doc);\n"
    "function write() { text = ToJson(doc); }\n"
    "function read() { doc = ParseJson(text); }\n";

SQInteger text_size(HttpVm& m) {
  m.run("text_len <- text.len();");
  return m.global("text_len");
}

void BM_HttpToJson(benchmark::State& state) {
  HttpVm m;
  m.run(DOCUMENT);
  SQInteger bytes = text_size(m);
  for (auto _ : state) m.call("write");
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HttpToJson)->Unit(benchmark::kMillisecond);

void BM_HttpParseJson(benchmark::State& state) {
  HttpVm m;
  m.run(DOCUMENT);
  SQInteger bytes = text_size(m);
  for (auto _ : state) m.call("read");
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HttpParseJson)->Unit(benchmark::kMillisecond);

}  // namespace
