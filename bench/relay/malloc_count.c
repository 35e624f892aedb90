/* A preloaded counter of heap allocations, for the relay benchmark.
 *
 * LD_PRELOAD=libqm_malloc_count.so QM_MALLOC_COUNT_FILE=path program
 *
 * Counts every malloc, calloc and realloc of the program. On SIGUSR2 it
 * appends the count so far as one line to the file, so a benchmark can take
 * the count before and after a load and divide by what was done meanwhile.
 */
#define _GNU_SOURCE
#include <fcntl.h>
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

void* malloc(size_t size) {
  atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
  return __libc_realloc(p, size);
}

static void report(int sig) {
  (void)sig;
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
  const char* path = getenv("QM_MALLOC_COUNT_FILE");
  if (!path) return;
  g_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = report;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &sa, NULL);
}
