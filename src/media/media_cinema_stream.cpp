// The screens' streams: the pipeline thread of each run (yt-dlp, then
// ffmpeg into the ring), the child processes, and the viewers that follow
// the ring on the media server's connection threads.
//
// Children run in process groups of their own (the group id is the
// child's process id). Only the pipeline thread that started a child reaps it. The
// child's process id stays in the stream, under the lock, until the
// pipeline takes it out to reap it, so whoever kills it under the lock
// signals a process that has not been reaped and whose id therefore cannot
// have been given to another process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/media_cinema.h"

extern char** environ;

namespace {

const int VIEWER_HEAD_WAIT_STEPS = 1500;
const int VIEWER_HEAD_WAIT_STEP_MS = 10;
const int VIEWER_IDLE_MS = 8;
const size_t YTDLP_OUTPUT_MAX = 2047;
const size_t YTDLP_UPDATE_OUTPUT_MAX = 1023;
const uint64_t STREAM_TOO_SHORT = 1000;
const int SHUTDOWN_WAIT_STEPS = 3000;  // x 10 ms
const int SHUTDOWN_WAIT_STEP_MS = 10;

struct CinemaStream {
  std::mutex lock;  // exists from start: viewers may test a stream before its first play
  bool initialised;
  uint64_t written;
  size_t head_length;
  uint32_t run_id;
  pid_t child;  // unreaped child of the current pipeline, 0 when none
  char address[CINEMA_ADDRESS_SIZE];
  double start_seconds;
  bool active;
  uint8_t head[CINEMA_HEAD_SIZE];
  uint8_t ring[CINEMA_RING_SIZE];
};

CinemaStream g_streams[CINEMA_SCREENS_MAX];
std::atomic<int> g_pipelines{0};
std::atomic<bool> g_update_checked{false};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void print_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_line(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fputs(line, stdout);
  fflush(stdout);
}

bool send_all(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool run_is(CinemaStream& s, uint32_t run) {
  std::lock_guard<std::mutex> guard(s.lock);
  return s.run_id == run;
}

// Ends the run under the lock: the next id, inactive, the child killed.
void run_end_locked(CinemaStream& s) {
  ++s.run_id;
  s.active = false;
  if (s.child > 0) kill(-s.child, SIGKILL);
}

// Starts a child with standard input from /dev/null, standard output into
// a pipe and error output into the same pipe (log null) or into log,
// replaced. The pipe's read end (close-on-exec) goes to *out; the child is
// recorded in the stream when the run is still current, else killed at
// once. 0 when it could not be started.
pid_t child_start(CinemaStream& s, uint32_t run, const std::vector<std::string>& args, const char* log, int* out) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (log)
    posix_spawn_file_actions_addopen(&actions, 2, log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // A group of its own, so that a stop also reaches what the child started
  // (a wrapper script's programs would otherwise keep the pipe open).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (failed) {
    close(pipe_fds[0]);
    return 0;
  }
  {
    // Stopped while it was starting: it goes at once, and the stream keeps
    // naming the child of the run that replaced this one.
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.run_id == run)
      s.child = pid;
    else
      kill(-pid, SIGKILL);
  }
  *out = pipe_fds[0];
  return pid;
}

// Takes the child out of the stream, kills it in case it still runs, and
// reaps it. Only the pipeline that started it calls this.
void child_finish(CinemaStream& s, pid_t pid, int fd) {
  close(fd);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.child == pid) s.child = 0;
  }
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads at most max bytes of a child's output (the rest is left unread;
// the child is killed afterwards).
std::string child_read_bounded(int fd, size_t max) {
  std::string out;
  char buf[1024];
  while (out.size() < max) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string one_line(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Once per process, when the owner allowed it: yt-dlp updates itself.
void ytdlp_update_check(CinemaStream& s, uint32_t run, const CinemaRunSettings& settings) {
  if (!settings.ytdlp_update || settings.ytdlp.compare(0, 2, "./") != 0) return;
  if (g_update_checked.exchange(true)) return;
  int fd = -1;
  pid_t pid = child_start(s, run, {settings.ytdlp, "-U", "--no-warnings", "--socket-timeout", "20"}, nullptr, &fd);
  if (!pid) return;
  std::string out = child_read_bounded(fd, YTDLP_UPDATE_OUTPUT_MAX);
  child_finish(s, pid, fd);
  print_line("CINEMA: yt-dlp update check: %.200s\n", one_line(out, 200).c_str());
}

// Resolves a page address to the stream addresses; false when the run
// should end (the reason is printed, or the run was stopped).
bool resolve(int screen, CinemaStream& s, uint32_t run, const CinemaRunSettings& settings, const std::string& address,
             std::string* video, std::string* audio) {
  ytdlp_update_check(s, run, settings);
  if (!run_is(s, run)) return false;
  int fd = -1;
  std::vector<std::string> argv = cinema_ytdlp_argv(settings.ytdlp, settings.ytdlp_args.c_str(), address.c_str());
  pid_t pid = child_start(s, run, argv, nullptr, &fd);
  if (!pid) {
    print_line("CINEMA %d: cannot start '%s' (server.conf cinema_ytdlp)\n", screen, settings.ytdlp.c_str());
    return false;
  }
  std::string out = child_read_bounded(fd, YTDLP_OUTPUT_MAX);
  child_finish(s, pid, fd);
  if (!run_is(s, run)) return false;
  std::string problem;
  if (!cinema_ytdlp_parse(out, video, audio, &problem)) {
    print_line("CINEMA %d: yt-dlp did not return a stream address: %.200s\n", screen, problem.c_str());
    return false;
  }
  return true;
}

// Appends a piece under the lock: to the head while it has room, and to
// the ring at written mod its size, wrapping. False when the run changed.
bool stream_append(CinemaStream& s, uint32_t run, const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.run_id != run) return false;
  if (s.head_length < CINEMA_HEAD_SIZE) {
    size_t take = std::min(n, CINEMA_HEAD_SIZE - s.head_length);
    memcpy(s.head + s.head_length, data, take);
    s.head_length += take;
  }
  size_t at = static_cast<size_t>(s.written % CINEMA_RING_SIZE);
  size_t first = std::min(n, CINEMA_RING_SIZE - at);
  memcpy(s.ring + at, data, first);
  memcpy(s.ring, data + first, n - first);
  s.written += n;
  return true;
}

// ffmpeg's output into the ring until it ends or the run changes. Returns
// the bytes of this run.
uint64_t transcode(int screen, CinemaStream& s, uint32_t run, const CinemaRunSettings& settings,
                   const std::string& video, const std::string& audio, double start_seconds, bool* started) {
  char log[64];
  snprintf(log, sizeof log, "cinema_ffmpeg_%d.log", screen);
  int fd = -1;
  pid_t pid = child_start(s, run, cinema_ffmpeg_argv(settings.ffmpeg, video, audio, start_seconds), log, &fd);
  *started = pid != 0;
  if (!pid) {
    print_line("CINEMA %d: cannot start '%s' (server.conf cinema_ffmpeg)\n", screen, settings.ffmpeg.c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.run_id == run) {
      s.written = 0;
      s.head_length = 0;
    }
  }
  uint64_t total = 0;
  uint8_t piece[CINEMA_PIPE_PIECE];
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!stream_append(s, run, piece, static_cast<size_t>(n))) break;
    total += static_cast<uint64_t>(n);
  }
  child_finish(s, pid, fd);
  return total;
}

struct PipelineJob {
  int screen;
  uint32_t run;
  CinemaRunSettings settings;
};

void pipeline_run(PipelineJob job) {
  CinemaStream& s = g_streams[job.screen];
  std::string address;
  double start_seconds;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    address = s.address;
    start_seconds = s.start_seconds;
  }
  std::string video = address, audio;
  bool ok = true;
  if (cinema_address_needs_resolver(address.c_str()))
    ok = resolve(job.screen, s, job.run, job.settings, address, &video, &audio);
  bool started = false;
  uint64_t bytes = ok ? transcode(job.screen, s, job.run, job.settings, video, audio, start_seconds, &started) : 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.run_id == job.run) {
      if (started)
        print_line("CINEMA %d: the stream ended (%llu bytes)%s\n", job.screen, static_cast<unsigned long long>(bytes),
                   bytes < STREAM_TOO_SHORT ? " - check the address and that ffmpeg works" : "");
      run_end_locked(s);
    }
  }
  g_pipelines.fetch_sub(1);
}

// The head and the position to follow from, once the head holds enough
// (or the run ended); false when there is nothing to serve.
bool viewer_wait_head(CinemaStream& s, std::string* head, uint32_t* run, uint64_t* position) {
  for (int i = 0; i < VIEWER_HEAD_WAIT_STEPS; ++i) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (!s.active || s.head_length >= CINEMA_HEAD_WAIT_BYTES) break;
    }
    sleep_ms(VIEWER_HEAD_WAIT_STEP_MS);
  }
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.active || s.head_length == 0) return false;
  head->assign(reinterpret_cast<const char*>(s.head), s.head_length);
  *run = s.run_id;
  *position = s.written;
  return true;
}

// The next bytes after position (at most one piece); -1 when the run changed.
long viewer_take(CinemaStream& s, uint32_t run, uint64_t* position, uint8_t* out) {
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.run_id != run) return -1;
  *position = cinema_viewer_next(*position, s.written);
  uint64_t available = s.written - *position;
  size_t n = static_cast<size_t>(std::min<uint64_t>(available, CINEMA_VIEWER_PIECE));
  size_t at = static_cast<size_t>(*position % CINEMA_RING_SIZE);
  size_t first = std::min(n, CINEMA_RING_SIZE - at);
  memcpy(out, s.ring + at, first);
  memcpy(out + first, s.ring, n - first);
  *position += n;
  return static_cast<long>(n);
}

const char NOT_FOUND[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nNot found\n";
const char STREAM_HEADER[] =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

}  // namespace

bool cinema_stream_start(int screen, const char* address, double start_seconds, const CinemaRunSettings& settings) {
  if (screen < 0 || screen >= CINEMA_SCREENS_MAX) return false;
  CinemaStream& s = g_streams[screen];
  PipelineJob job;
  job.screen = screen;
  job.settings = settings;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    run_end_locked(s);
    s.initialised = true;
    snprintf(s.address, sizeof s.address, "%s", address);
    s.start_seconds = start_seconds < 0 ? 0 : start_seconds;
    s.active = true;
    s.written = 0;
    s.head_length = 0;
    job.run = ++s.run_id;
  }
  g_pipelines.fetch_add(1);
  try {
    std::thread(pipeline_run, std::move(job)).detach();
  } catch (...) {
    g_pipelines.fetch_sub(1);
    std::lock_guard<std::mutex> guard(s.lock);
    run_end_locked(s);
    return false;
  }
  return true;
}

void cinema_stream_stop(int screen) {
  if (screen < 0 || screen >= CINEMA_SCREENS_MAX) return;
  CinemaStream& s = g_streams[screen];
  std::lock_guard<std::mutex> guard(s.lock);
  run_end_locked(s);
}

bool cinema_stream_active(int screen) {
  if (screen < 0 || screen >= CINEMA_SCREENS_MAX) return false;
  std::lock_guard<std::mutex> guard(g_streams[screen].lock);
  return g_streams[screen].active;
}

uint32_t cinema_stream_run_id(int screen) {
  if (screen < 0 || screen >= CINEMA_SCREENS_MAX) return 0;
  std::lock_guard<std::mutex> guard(g_streams[screen].lock);
  return g_streams[screen].run_id;
}

void cinema_viewer_serve(int fd, int screen, bool head_request) {
  if (screen < 0 || screen >= CINEMA_SCREENS_MAX) {
    send_all(fd, NOT_FOUND, sizeof NOT_FOUND - 1);
    return;
  }
  CinemaStream& s = g_streams[screen];
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initialised || !s.active) {
      send_all(fd, NOT_FOUND, sizeof NOT_FOUND - 1);
      return;
    }
  }
  std::string head;
  uint32_t run = 0;
  uint64_t position = 0;
  if (!viewer_wait_head(s, &head, &run, &position)) {
    send_all(fd, NOT_FOUND, sizeof NOT_FOUND - 1);
    return;
  }
  if (!send_all(fd, STREAM_HEADER, sizeof STREAM_HEADER - 1) || head_request) return;
  if (!send_all(fd, head.data(), head.size())) return;
  uint8_t piece[CINEMA_VIEWER_PIECE];
  for (;;) {
    long n = viewer_take(s, run, &position, piece);
    if (n < 0) return;
    if (n == 0) {
      sleep_ms(VIEWER_IDLE_MS);
      continue;
    }
    if (!send_all(fd, piece, static_cast<size_t>(n))) return;
  }
}

void cinema_shutdown() {
  for (CinemaStream& s : g_streams) {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.initialised) run_end_locked(s);
  }
  // Each pipeline sees its run end, reaps its child and leaves; the kill
  // makes that quick, so this bounded wait normally ends at once.
  for (int i = 0; i < SHUTDOWN_WAIT_STEPS && g_pipelines.load() > 0; ++i) sleep_ms(SHUTDOWN_WAIT_STEP_MS);
}

int cinema_pipelines_live() { return g_pipelines.load(); }
