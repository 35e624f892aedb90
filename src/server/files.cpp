/*
 * Lookups turn a path into a name that exists by trying it as given, then walking it part by part
 * and scanning a folder where a part is missing. Opening runs that lookup first and falls back to
 * the plain name when the mode does not start with 'r'. The atomic write skips the lookup and uses
 * its path exactly as given. No state is kept between calls.
 */
#include "server/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The first match in readdir's order wins, so among names that differ only in case the folder's
// order decides. An empty dir stands for the current folder.
bool find_entry_nocase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return false;
  bool ok = false;
  while (dirent* entry = readdir(handle)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      *found = entry->d_name;
      ok = true;
      break;
    }
  }
  closedir(handle);
  return ok;
}

}  // namespace

bool files_resolve_nocase(const char* path, char* out, size_t out_size) {
  std::string wanted(path);
  for (char& c : wanted)
    if (c == '\\') c = '/';
  struct stat st;
  if (stat(wanted.c_str(), &st) == 0) {
    if (wanted.size() + 1 > out_size) return false;
    memcpy(out, wanted.c_str(), wanted.size() + 1);
    return true;
  }
  std::string resolved;
  size_t pos = 0;
  if (!wanted.empty() && wanted[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  // For "maps\Town.txt" the parts are "maps" (pos becomes 5) and "Town.txt" (pos becomes 14, past
  // the length 13, which ends the loop).
  while (pos <= wanted.size()) {
    size_t slash = wanted.find('/', pos);
    if (slash == std::string::npos) slash = wanted.size();
    std::string part = wanted.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    std::string candidate = resolved.empty() ? part : (resolved.back() == '/' ? resolved + part : resolved + "/" + part);
    // ".." is taken as it stands, never searched for by name.
    if (part != ".." && stat(candidate.c_str(), &st) != 0) {
      std::string found;
      if (!find_entry_nocase(resolved, part, &found)) return false;
      candidate = resolved.empty() ? found : (resolved.back() == '/' ? resolved + found : resolved + "/" + found);
    }
    resolved = candidate;
  }
  if (resolved.empty() || resolved.size() + 1 > out_size) return false;
  memcpy(out, resolved.c_str(), resolved.size() + 1);
  return true;
}

FILE* files_open_nocase(const char* path, const char* mode) {
  char resolved[4096];
  bool reading = mode[0] == 'r';
  if (files_resolve_nocase(path, resolved, sizeof resolved)) return fopen(resolved, mode);
  if (reading) return nullptr;
  std::string plain(path);
  for (char& c : plain)
    if (c == '\\') c = '/';
  return fopen(plain.c_str(), mode);
}

bool files_make_dir(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

bool files_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

long long files_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool files_write_atomic(const char* path, const void* data, size_t size) {
  std::string temp = std::string(path) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  // write may take fewer bytes than asked, so p and left move on by what was taken; a signal's
  // interruption just repeats the call.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  bool ok = fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's own sync; without
  // it a power cut could bring back the old name.
  std::string folder(path);
  size_t slash = folder.find_last_of('/');
  // "a/b" gives "a", "/b" keeps the root "/", and a bare "b" gives ".".
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash == 0 ? 1 : slash);
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}
