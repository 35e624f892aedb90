// Writing the verified build and replacing the running program with it.
//
// The new file is written beside the program (same folder, so the renames
// are atomic), synced, and only then renamed into place. The restart is an
// exec in place: the process keeps its id, so a service manager that watches
// it keeps watching the new program instead of finding its service gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/console.h"
#include "server/text.h"
#include "update/update_state.h"

namespace {

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The renames are durable only once the folder itself is synced.
void sync_program_folder() {
  std::string folder = g_update.program;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool update_program_path_with(const char* suffix, char* out, size_t size) {
  if (!g_update.program[0]) return false;
  int n = snprintf(out, size, "%s%s", g_update.program, suffix);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool update_new_file_write(const uint8_t* data, size_t size) {
  char new_path[PATH_MAX];
  char part_path[PATH_MAX];
  if (!update_program_path_with(".new", new_path, sizeof new_path) ||
      !update_program_path_with(".new.part", part_path, sizeof part_path)) {
    printf("UPDATE: cannot find the server binary\n");
    return false;
  }
  int fd = open(part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool ok = fd >= 0;
  // The mode is given whatever the umask says: the file is to be run.
  ok = ok && fchmod(fd, 0755) == 0;
  ok = ok && write_all(fd, data, size);
  ok = ok && fsync(fd) == 0;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && rename(part_path, new_path) == 0;
  if (!ok) {
    unlink(part_path);
    printf("UPDATE: cannot write %s\n", new_path);
    return false;
  }
  sync_program_folder();
  return true;
}

void update_replace_and_exec() {
  char old_path[PATH_MAX];
  char new_path[PATH_MAX];
  if (!update_program_path_with(".old", old_path, sizeof old_path) ||
      !update_program_path_with(".new", new_path, sizeof new_path)) {
    printf("UPDATE: could not replace %s - restart it by hand\n", g_update.program);
    return;
  }
  unlink(old_path);
  if (rename(g_update.program, old_path) != 0) {
    printf("UPDATE: could not replace %s - restart it by hand\n", g_update.program);
    return;
  }
  if (rename(new_path, g_update.program) != 0) {
    rename(old_path, g_update.program);
    printf("UPDATE: could not replace %s - restart it by hand\n", g_update.program);
    return;
  }
  sync_program_folder();

  // The console writer dies with this image: it stops here and descriptors
  // 1 and 2 get the original output back, which the new program redirects
  // into a writer of its own. Everything else the server opened is
  // close-on-exec.
  console_finish();
  char* fallback[] = {g_update.program, nullptr};
  char** argv = g_update.argv && g_update.argv[0] ? g_update.argv : fallback;
  execv(g_update.program, argv);

  // Still here: the old program goes back to its path, so there is always a
  // program to start by hand.
  rename(old_path, g_update.program);
  const char* line = "UPDATE: the new server did not start - start it by hand";
  printf("%s\n", line);
  fflush(stdout);
  // The writer that logs console lines has stopped: this one is logged here.
  console_log_write(CONSOLE_LOG_SERVER, line);
}
