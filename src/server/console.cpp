// Console and log output on Linux.
//
// Descriptors 1 and 2 are redirected into a pipe at start; the writer thread
// reads it, decorates each complete line and writes it to the real console
// (a close-on-exec duplicate of the original standard output) and to the
// logs. Undecorated text (banners, console commands) travels through the same
// pipe behind a marker byte so it keeps its place among the other lines.
//
// The writer touches nothing but plain descriptors and this file's record, so
// a writer that does not stop in time cannot be hurt by the process exiting.
#include "server/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "server/clock.h"
#include "server/files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr long long CONSOLE_LOG_ROTATE_BYTES = 20971520;  // 20 MiB
constexpr int CONSOLE_PIPE_BYTES = 65536;
constexpr int CONSOLE_WRITER_POLL_MS = 5;
constexpr size_t CONSOLE_PIPE_READ = 1024;
constexpr int CONSOLE_FINISH_WAITS = 100;  // times 10 ms
constexpr int CONSOLE_WRITE_RETRIES = 50;  // a console that will not take output
// Decorated lines waiting for a console that is slow to take them. A console
// that stops reading (a pager, Ctrl+S, a stuck terminal) fills this and then
// loses lines, counted, instead of stopping the writer and with it the
// whole server; the logs still get every line.
constexpr size_t CONSOLE_OUT_BUFFER = 262144;
// Bytes handed to the console per write: a pipe or terminal that reported
// room takes this much without blocking.
constexpr size_t CONSOLE_OUT_CHUNK = 4096;
// At shutdown the console gets this long to take what is still waiting.
constexpr uint32_t CONSOLE_OUT_FINAL_MS = 500;

const char* const LOG_NAMES[2] = {"ServerLog", "ScriptLog"};
const char* const LOG_WORDS[2] = {"server", "script"};

struct ConsoleState {
  bool opened = false;
  int log_fd[2] = {-1, -1};
  ConsoleStyle style = {false, false};

  std::mutex log_lock[2];
  bool log_line_open[2] = {false, false};  // a write stopped inside a line

  int saved_out = -1;  // the real console, put back as standard output at finish
  int saved_err = -1;  // the original standard error, put back at finish
  // Where the writer shows decorated lines: the console opened a second time
  // without blocking where that is possible, else saved_out.
  int console_out = -1;
  bool console_socket = false;
  bool console_gone = false;  // the console failed for good: logs only
  size_t out_start = 0;
  size_t out_fill = 0;
  unsigned long long out_dropped = 0;
  char out[CONSOLE_OUT_BUFFER] = {};
  int pipe_read = -1;  // -1 without a writer
  bool writer_started = false;
  pthread_t writer = {};
  std::atomic<bool> writer_active{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> finished{false};

  std::mutex hold_lock;
  bool hold_on = false;
  size_t hold_fill = 0;
  char hold[CONSOLE_HOLD_SIZE] = {};
};

ConsoleState g_console;
// A writer that outlives console_finish must find its record intact while the
// process exits.
static_assert(std::is_trivially_destructible_v<ConsoleState>);

void console_time_text(const char* format, char* out, size_t size) {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  if (strftime(out, size, format, &local) == 0 && size > 0) out[0] = '\0';
}

// Writes everything or gives up on a console that has gone away; returns the
// bytes written.
size_t console_fd_write_some(int fd, const char* data, size_t len) {
  int retries = 0;
  size_t written = 0;
  if (fd < 0) return 0;
  while (written < len) {
    ssize_t n = write(fd, data + written, len - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && ++retries < CONSOLE_WRITE_RETRIES) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    break;
  }
  return written;
}

bool console_fd_write_all(int fd, const char* data, size_t len) { return console_fd_write_some(fd, data, len) == len; }

// Descriptors 0..2 that a service manager or a shell left closed would be
// taken by the first files opened (a log, say), and the redirection below
// would then turn the log into the writer's own pipe. /dev/null fills them.
void console_std_descriptors_fill() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// Keeps a new descriptor away from 0..2, which the redirection overwrites.
int console_fd_above_std(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void console_log_open(int index) {
  char dir[512];
  if (!files_resolve_nocase("Logs", dir, sizeof dir)) {
    files_make_dir("Logs");
    snprintf(dir, sizeof dir, "Logs");
  }
  char wanted[640];
  char path[640];
  char old_path[640];
  snprintf(wanted, sizeof wanted, "%s/%s.log", dir, LOG_NAMES[index]);
  if (!files_resolve_nocase(wanted, path, sizeof path)) snprintf(path, sizeof path, "%s", wanted);
  snprintf(wanted, sizeof wanted, "%s/%s.old.log", dir, LOG_NAMES[index]);
  if (!files_resolve_nocase(wanted, old_path, sizeof old_path)) snprintf(old_path, sizeof old_path, "%s", wanted);

  if (files_size(path) > CONSOLE_LOG_ROTATE_BYTES) {
    unlink(old_path);
    rename(path, old_path);
  }
  g_console.log_fd[index] = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (g_console.log_fd[index] < 0) return;
  char opened[64];
  snprintf(opened, sizeof opened, "---- %s log opened ----", LOG_WORDS[index]);
  console_log_write(index, opened);
}

// Undecorated text written without a writer also goes to the server log,
// one log line per text line.
void console_log_copy_lines(const char* text) {
  char piece[CONSOLE_RAW_MAX + 1];
  size_t len = 0;
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == '\0') {
      piece[len] = '\0';
      if (len > 0) console_log_write(CONSOLE_LOG_SERVER, piece);
      len = 0;
      if (*p == '\0') break;
    } else if (len < CONSOLE_RAW_MAX) {
      piece[len++] = *p;
    }
  }
}

// --- The console side of the writer ----------------------------------------
//
// Decorated lines wait in g_console.out until the console takes them. The
// writer only writes when the console has reported room, through a
// non-blocking descriptor where the system gives one, so a console that does
// not read never holds the writer up.

// Terminals and pipes are opened a second time through /proc: the new open
// file has its own non-blocking flag, where setting the flag on the shared
// one would surprise the shell that owns the terminal. Files never block.
int console_out_open(int saved_out) {
  struct stat st = {};
  if (fstat(saved_out, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return saved_out;
  // A socket (a service manager's journal) cannot be opened again, but
  // each send can be told not to wait.
  g_console.console_socket = S_ISSOCK(st.st_mode);
  if (g_console.console_socket) return saved_out;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", saved_out);
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return saved_out;
  fd = console_fd_above_std(fd);
  return fd < 0 ? saved_out : fd;
}

bool console_out_pending() { return g_console.out_fill > g_console.out_start; }

// Queues one decorated line for the console; a line that does not fit is
// dropped and counted.
void console_out_queue(const char* data, size_t len) {
  if (g_console.console_gone || len == 0) return;
  if (g_console.out_fill + len > CONSOLE_OUT_BUFFER && g_console.out_start > 0) {
    size_t waiting = g_console.out_fill - g_console.out_start;
    memmove(g_console.out, g_console.out + g_console.out_start, waiting);
    g_console.out_start = 0;
    g_console.out_fill = waiting;
  }
  if (g_console.out_fill + len > CONSOLE_OUT_BUFFER) {
    ++g_console.out_dropped;
    return;
  }
  memcpy(g_console.out + g_console.out_fill, data, len);
  g_console.out_fill += len;
}

void console_writer_decorate(const char* line, size_t len, ConsoleLine* out) {
  char clock_text[16];
  console_time_text("%H:%M:%S", clock_text, sizeof clock_text);
  console_line_decorate(&g_console.style, clock_text, line, len, out);
}

// Once a console that lost lines has caught up, it says how many: the log
// has them all.
void console_out_report_dropped() {
  if (g_console.out_dropped == 0 || console_out_pending()) return;
  char text[160];
  int n = snprintf(text, sizeof text,
                   "WARNING: %llu console line(s) dropped while the console was not taking output (the log has them)",
                   g_console.out_dropped);
  g_console.out_dropped = 0;
  ConsoleLine out;
  console_writer_decorate(text, static_cast<size_t>(n), &out);
  if (out.log[0]) console_log_write(CONSOLE_LOG_SERVER, out.log);
  console_out_queue(out.console, out.console_len);
}

// Hands the console what it takes now without waiting. Returns true when
// bytes went out.
bool console_out_flush() {
  bool progress = false;
  while (console_out_pending()) {
    pollfd p = {g_console.console_out, POLLOUT, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLOUT)) {
      // A console whose reader is gone never takes anything again.
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        g_console.console_gone = true;
        g_console.out_start = g_console.out_fill = 0;
      }
      break;
    }
    size_t len = g_console.out_fill - g_console.out_start;
    if (len > CONSOLE_OUT_CHUNK) len = CONSOLE_OUT_CHUNK;
    const char* data = g_console.out + g_console.out_start;
    ssize_t n = g_console.console_socket ? send(g_console.console_out, data, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : write(g_console.console_out, data, len);
    if (n > 0) {
      g_console.out_start += static_cast<size_t>(n);
      progress = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    g_console.console_gone = true;
    g_console.out_start = g_console.out_fill = 0;
    break;
  }
  if (!console_out_pending()) {
    g_console.out_start = g_console.out_fill = 0;
    console_out_report_dropped();
  }
  return progress;
}

// The last lines at shutdown: a console that keeps taking them gets them,
// one that does not is given up on after a short while.
void console_out_flush_final() {
  uint32_t start = clock_ms();
  while (console_out_pending() && clock_diff(clock_ms(), start) < static_cast<int32_t>(CONSOLE_OUT_FINAL_MS)) {
    if (console_out_flush()) continue;
    pollfd p = {g_console.console_out, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

// The log first: it must have every line whatever the console does.
void console_writer_emit(const char* line, size_t len) {
  ConsoleLine out;
  console_writer_decorate(line, len, &out);
  if (out.log[0]) {
    console_log_write(CONSOLE_LOG_SERVER, out.log);
    if (out.script_log) console_log_write(CONSOLE_LOG_SCRIPT, out.log);
  }
  console_out_queue(out.console, out.console_len);
}

void* console_writer_main(void*) {
  char line[CONSOLE_PIPE_LINE_MAX + 1];
  size_t fill = 0;
  char chunk[CONSOLE_PIPE_READ];
  uint32_t last_byte = clock_ms();

  for (;;) {
    // Read the stop request before looking at the pipe: whatever was written
    // before it was set is in the pipe by now and gets drained first.
    bool stop = g_console.stop_requested.load(std::memory_order_acquire);
    pollfd polled[2] = {{g_console.pipe_read, POLLIN, 0}, {g_console.console_out, POLLOUT, 0}};
    nfds_t count = console_out_pending() ? 2 : 1;
    int ready = poll(polled, count, stop ? 0 : CONSOLE_WRITER_POLL_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && polled[1].revents) console_out_flush();
    const pollfd& p = polled[0];
    if (ready > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(g_console.pipe_read, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // every write end is closed, or the pipe failed
      for (ssize_t i = 0; i < n; ++i) {
        char c = chunk[i];
        if (c == '\n') {
          console_writer_emit(line, fill);
          fill = 0;
          continue;
        }
        // A full buffer goes out as a line; this byte starts the next one.
        if (fill == CONSOLE_PIPE_LINE_MAX) {
          console_writer_emit(line, fill);
          fill = 0;
        }
        line[fill++] = c;
      }
      last_byte = clock_ms();
      console_out_flush();
      continue;
    }
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;

    // Nothing waiting. A print without its line feed is shown after a while,
    // and at once when the writer is asked to stop.
    if (fill > 0 && (stop || clock_diff(clock_ms(), last_byte) > static_cast<int32_t>(CONSOLE_PARTIAL_WAIT_MS))) {
      console_writer_emit(line, fill);
      fill = 0;
    }
    if (stop) break;
  }
  if (fill > 0) console_writer_emit(line, fill);
  console_out_flush_final();
  g_console.finished.store(true, std::memory_order_release);
  return nullptr;
}

// Output written after the writer stopped goes straight to the console, so
// late reports (a sanitizer's, say) are not lost in a pipe nobody reads.
void console_restore_descriptors() {
  fflush(stdout);
  fflush(stderr);
  dup2(g_console.saved_out, STDOUT_FILENO);
  dup2(g_console.saved_err >= 0 ? g_console.saved_err : g_console.saved_out, STDERR_FILENO);
}

// Waits up to a second for the writer to drain the pipe and stop.
bool console_writer_stop() {
  g_console.stop_requested.store(true, std::memory_order_release);
  for (int i = 0; i < CONSOLE_FINISH_WAITS && !g_console.finished.load(std::memory_order_acquire); ++i)
    clock_sleep_ms(10);
  return g_console.finished.load(std::memory_order_acquire);
}

#if defined(__SANITIZE_ADDRESS__)
// A dying process takes the pipe's unread lines with it.
void console_on_sanitizer_death() {
  if (!g_console.writer_started || pthread_equal(pthread_self(), g_console.writer)) return;
  g_console.writer_active = false;
  if (console_writer_stop()) console_restore_descriptors();
}

// Sanitizer reports are written to standard error, the pipe, and the
// process ends right after them: the death callback lets the writer show and
// log them first. With g++ the undefined-behaviour checker is a library of
// its own, with its own callback setting.
void console_sanitizers_attach() {
  __sanitizer_set_death_callback(console_on_sanitizer_death);
  void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!ubsan) return;
  using SetDeathCallback = void (*)(void (*)());
  auto set_death_callback = reinterpret_cast<SetDeathCallback>(dlsym(ubsan, "__sanitizer_set_death_callback"));
  if (set_death_callback) set_death_callback(console_on_sanitizer_death);
  dlclose(ubsan);
}
#endif

void console_writer_start() {
  fflush(stdout);
  fflush(stderr);
  int saved_out = console_fd_above_std(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (saved_out < 0) return;  // no console to write to: no writer, no decoration
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    close(saved_out);
    return;
  }
  fds[0] = console_fd_above_std(fds[0]);
  fds[1] = console_fd_above_std(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    close(saved_out);
    return;
  }
  // A bigger pipe absorbs bursts while the writer sleeps; the default will do
  // where the system refuses.
  fcntl(fds[1], F_SETPIPE_SZ, CONSOLE_PIPE_BYTES);
  int saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

  g_console.saved_out = saved_out;
  g_console.saved_err = saved_err;
  g_console.console_out = console_out_open(saved_out);
  g_console.pipe_read = fds[0];
  if (dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
    console_restore_descriptors();
    close(fds[0]);
    close(fds[1]);
    g_console.pipe_read = -1;
    return;
  }
  close(fds[1]);
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);

  // The writer takes no signals: stop signals belong to the main thread,
  // whose socket wait they cut short.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  g_console.writer_active = true;
  int failed = pthread_create(&g_console.writer, nullptr, console_writer_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failed) {
    g_console.writer_active = false;
    console_restore_descriptors();
    close(g_console.pipe_read);
    g_console.pipe_read = -1;
    return;
  }
  g_console.writer_started = true;
#if defined(__SANITIZE_ADDRESS__)
  console_sanitizers_attach();
#endif
}

// Undecorated text for the pipe: every line carries the marker, so a text of
// several lines stays undecorated as a whole.
size_t console_raw_build(const char* text, char* out, size_t size) {
  size_t len = 0;
  bool line_start = true;
  // Room is kept for the final line feed.
  for (const char* p = text; *p && len + 2 < size && len < CONSOLE_RAW_PIPE_MAX; ++p) {
    if (line_start) {
      out[len++] = CONSOLE_RAW_MARK;
      line_start = false;
      if (len + 2 >= size) break;
    }
    out[len++] = *p;
    if (*p == '\n') line_start = true;
  }
  if (len == 0) out[len++] = CONSOLE_RAW_MARK;
  if (out[len - 1] != '\n') out[len++] = '\n';
  return len;
}

void console_raw_text(const char* text) {
  if (!g_console.writer_active) {
    size_t len = strlen(text);
    console_fd_write_all(STDOUT_FILENO, text, len);
    if (len == 0 || text[len - 1] != '\n') console_fd_write_all(STDOUT_FILENO, "\n", 1);
    console_log_copy_lines(text);
    return;
  }
  char piece[CONSOLE_RAW_PIPE_MAX + 3];
  size_t len = console_raw_build(text, piece, sizeof piece);
  {
    std::lock_guard<std::mutex> lock(g_console.hold_lock);
    if (g_console.hold_on) {
      // A full hold buffer drops undecorated text only.
      if (len <= CONSOLE_HOLD_SIZE - g_console.hold_fill) {
        memcpy(g_console.hold + g_console.hold_fill, piece, len);
        g_console.hold_fill += len;
      }
      return;
    }
  }
  console_fd_write_all(STDOUT_FILENO, piece, len);
}

void console_banner_write(const char* line) { console_raw("%s\n", line); }

}  // namespace

void console_open() {
  if (g_console.opened) return;
  g_console.opened = true;
  console_std_descriptors_fill();
  console_log_open(CONSOLE_LOG_SERVER);
  console_log_open(CONSOLE_LOG_SCRIPT);
  const char* term = getenv("TERM");
  bool escapes = isatty(STDOUT_FILENO) && term && term[0] && strcmp(term, "dumb") != 0;
  g_console.style.colours = escapes;
  g_console.style.box = escapes;
  console_writer_start();
}

bool console_finish() {
  fflush(stdout);
  fflush(stderr);
  if (!g_console.writer_started) return true;
  g_console.writer_active = false;
  bool stopped = console_writer_stop();
  console_restore_descriptors();
  g_console.writer_started = false;
  if (!stopped) {
    // The writer is stuck (in a log write on a dead disk, say). It holds no
    // stream or lock that exit could tear down under it; the caller ends
    // the process without running static destructors under it.
    pthread_detach(g_console.writer);
    return false;
  }
  pthread_join(g_console.writer, nullptr);
  close(g_console.pipe_read);
  g_console.pipe_read = -1;
  if (g_console.console_out != g_console.saved_out) close(g_console.console_out);
  g_console.console_out = g_console.saved_out;
  return true;
}

void console_raw(const char* format, ...) {
  char text[CONSOLE_RAW_MAX + 1];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  console_raw_text(text);
}

void console_hold() {
  std::lock_guard<std::mutex> lock(g_console.hold_lock);
  g_console.hold_on = true;
}

void console_release() {
  std::lock_guard<std::mutex> lock(g_console.hold_lock);
  // Written in whole lines of at most PIPE_BUF bytes: the kernel keeps each
  // such write in one piece, so other threads' lines cannot cut into a line.
  size_t start = 0;
  while (start < g_console.hold_fill) {
    size_t end = start;
    size_t last_line_end = start;
    while (end < g_console.hold_fill && end - start < PIPE_BUF) {
      if (g_console.hold[end++] == '\n') last_line_end = end;
    }
    if (last_line_end == start || end == g_console.hold_fill) last_line_end = end;
    console_fd_write_all(STDOUT_FILENO, g_console.hold + start, last_line_end - start);
    start = last_line_end;
  }
  g_console.hold_fill = 0;
  g_console.hold_on = false;
}

void console_log_write(int log, const char* text) {
  if (log < 0 || log > 1 || g_console.log_fd[log] < 0 || !text) return;
  char line[CONSOLE_LOG_TEXT_MAX + 64];
  char stamp[32];
  console_time_text("%Y-%m-%d %H:%M:%S", stamp, sizeof stamp);
  int prefix = snprintf(line, sizeof line, "[%s] ", stamp);
  if (prefix < 0) return;
  size_t len = static_cast<size_t>(prefix);
  size_t added = console_log_text_clean(text, line + len, sizeof line - len - 1);
  if (added == 0) return;
  len += added;
  line[len++] = '\n';
  std::lock_guard<std::mutex> lock(g_console.log_lock[log]);
  console_log_line_write(g_console.log_fd[log], &g_console.log_line_open[log], line, len);
}

bool console_log_line_write(int fd, bool* line_open, const char* line, size_t len) {
  // A write that stopped inside a line (a full disk) left it without its
  // line feed: the next line starts on a line of its own rather than glued
  // onto the torn one.
  if (*line_open) {
    if (!console_fd_write_all(fd, "\n", 1)) return false;
    *line_open = false;
  }
  size_t written = console_fd_write_some(fd, line, len);
  *line_open = written > 0 && written < len;
  return written == len;
}

void console_log_write_lines(int log, const char* text) {
  if (!text) return;
  char piece[CONSOLE_LOG_PIECE_MAX + 1];
  size_t len = 0;
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == '\0') {
      piece[len] = '\0';
      if (len > 0) console_log_write(log, piece);
      len = 0;
      if (*p == '\0') break;
    } else if (len < CONSOLE_LOG_PIECE_MAX) {
      piece[len++] = *p;
    }
  }
}

bool console_colours_on() { return g_console.style.colours; }
bool console_boxes_on() { return g_console.style.box; }
const char* console_colour(int colour) { return console_style_colour(&g_console.style, colour); }
const char* console_box(int box) { return console_style_box(&g_console.style, box); }

void console_banner_border(int border) {
  char line[CONSOLE_RAW_MAX + 1];
  console_banner_border_format(&g_console.style, border, line, sizeof line);
  console_banner_write(line);
}

void console_banner_title(const char* title, const char* version) {
  char line[CONSOLE_RAW_MAX + 1];
  console_banner_title_format(&g_console.style, title ? title : "", version ? version : "", line, sizeof line);
  console_banner_write(line);
}

void console_banner_row(const char* label, const char* value) {
  char line[CONSOLE_RAW_MAX + 1];
  console_banner_row_format(&g_console.style, label ? label : "", value ? value : "", line, sizeof line);
  console_banner_write(line);
}

void console_banner_start(const ConsoleBannerInfo* info) {
  char version[96];
  char port[64];
  char options[64];
  char build[64];
  snprintf(version, sizeof version, "v%s", info->version ? info->version : "");
  snprintf(port, sizeof port, "%d (UDP)    Slots %d", info->port, info->slots);
  snprintf(options, sizeof options, "Password %s    Masterlist %s", info->password ? "yes" : "no",
           info->announce ? "yes" : "no");
  snprintf(build, sizeof build, "%s %s", __DATE__, __TIME__);

  console_hold();
  console_raw("\n");
  console_banner_border(CONSOLE_BORDER_TOP);
  console_banner_title("QUILLMARK  GTA III MULTIPLAYER SERVER", version);
  console_banner_border(CONSOLE_BORDER_SEPARATOR);
  console_banner_row("Server", info->server_name);
  if (info->gamemode && info->gamemode[0]) console_banner_row("Gamemode", info->gamemode);
  if (info->owner && info->owner[0]) console_banner_row("Owner", info->owner);
  if (info->website && info->website[0]) console_banner_row("Website", info->website);
  console_banner_row("Port", port);
  console_banner_row("Options", options);
  console_banner_row("Build", build);
  console_banner_border(CONSOLE_BORDER_SEPARATOR);
  console_banner_row("", "Type 'help' for the console commands");
  console_banner_border(CONSOLE_BORDER_BOTTOM);
  console_raw("\n");
  console_release();
}

void console_banner_failure(const char* server_name, const char* message) {
  console_hold();
  console_raw("\n");
  console_banner_border(CONSOLE_BORDER_TOP);
  console_banner_title("QUILLMARK SERVER", "failed to start");
  console_banner_border(CONSOLE_BORDER_SEPARATOR);
  console_banner_row("Server", server_name);
  console_banner_row("", message);
  console_banner_border(CONSOLE_BORDER_BOTTOM);
  console_raw("\n");
  console_release();
}
