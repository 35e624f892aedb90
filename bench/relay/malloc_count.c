/* A preloaded counter of heap allocations, for the relay benchmark.
 *
 * LD_PRELOAD=libqm_malloc_count.so QM_MALLOC_COUNT_FILE=path program
 *
 * Counts every malloc, calloc and realloc of the program. On SIGUSR2 it
 * appends the count so far as one line to the file, so a benchmark can take
 * the count before and after a load and divide by what was done meanwhile.
 *
 * QM_MALLOC_TRACE_FILE=path QM_MALLOC_TRACE_EVERY=n additionally writes the
 * call stack (raw return addresses, `addr2line -e program -f -C` or
 * bench/relay/malloc_trace_report.sh turns them into names) of every n-th
 * allocation made between the first and the second SIGUSR2, so a benchmark
 * can see who allocates in its steady state. One stack per line, the
 * addresses separated by spaces, each with the offset inside its object.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t size);

static atomic_ullong g_allocations;
static int g_fd = -1;
static int g_trace_fd = -1;
static unsigned long long g_trace_every;
static atomic_int g_tracing;  /* 1 between the first and the second SIGUSR2 */
static atomic_int g_reports;
static __thread int t_in_trace;

/* One line: "size a1 a2 ..." where each address is object+offset, so the
 * line can be resolved after the program has ended. Uses no heap (dladdr and
 * backtrace are warmed up in the constructor). */
static void trace_write(size_t size) {
  void* frames[24];
  int n = backtrace(frames, 24);
  char line[24 * 160 + 32];
  int len = snprintf(line, sizeof line, "%zu", size);
  for (int i = 2; i < n && len < (int)sizeof line - 160; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_fname) {
      len += snprintf(line + len, sizeof line - (size_t)len, " %s+0x%lx", info.dli_fname,
                      (unsigned long)((char*)frames[i] - (char*)info.dli_fbase) - 1);
    } else {
      len += snprintf(line + len, sizeof line - (size_t)len, " ?+%p", frames[i]);
    }
  }
  line[len++] = '\n';
  ssize_t ignored = write(g_trace_fd, line, (size_t)len);
  (void)ignored;
}

static void count_one(size_t size) {
  unsigned long long v = atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
  if (g_trace_fd < 0 || !atomic_load_explicit(&g_tracing, memory_order_relaxed)) return;
  if (v % g_trace_every != 0 || t_in_trace) return;
  t_in_trace = 1;
  trace_write(size);
  t_in_trace = 0;
}

void* malloc(size_t size) {
  count_one(size);
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  count_one(n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  count_one(size);
  return __libc_realloc(p, size);
}

static void report(int sig) {
  (void)sig;
  int reports = atomic_fetch_add(&g_reports, 1);
  atomic_store(&g_tracing, reports == 0);
  if (g_fd < 0) return;
  char buf[32];
  int n = 0;
  unsigned long long v = atomic_load_explicit(&g_allocations, memory_order_relaxed);
  char digits[24];
  int d = 0;
  do {
    digits[d++] = (char)('0' + v % 10);
    v /= 10;
  } while (v && d < 24);
  while (d) buf[n++] = digits[--d];
  buf[n++] = '\n';
  ssize_t ignored = write(g_fd, buf, (size_t)n);
  (void)ignored;
}

__attribute__((constructor)) static void malloc_count_start(void) {
  const char* trace = getenv("QM_MALLOC_TRACE_FILE");
  const char* every = getenv("QM_MALLOC_TRACE_EVERY");
  if (trace) {
    g_trace_every = every ? strtoull(every, NULL, 10) : 1;
    if (g_trace_every == 0) g_trace_every = 1;
    /* backtrace loads its unwinder on first use, which allocates. */
    void* warm[2];
    backtrace(warm, 2);
    Dl_info info;
    dladdr((void*)malloc_count_start, &info);
    g_trace_fd = open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  const char* path = getenv("QM_MALLOC_COUNT_FILE");
  if (!path) return;
  g_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = report;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &sa, NULL);
}
