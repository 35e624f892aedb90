// The throwaway working folder of the targets that read files where the
// server keeps them (QM/, QM/data/, Scripts/f/): made once per run with
// what is printed sent to /dev/null, and removed with the files named when
// the run ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz_work_folder {

constexpr int FILES_MAX = 8;
inline char g_path[64];
inline const char* g_files[FILES_MAX];
inline int g_file_count = 0;

inline void leave() {
  for (int i = 0; i < g_file_count; ++i) unlink(g_files[i]);
  const char* folders[] = {"Scripts/f", "Scripts", "QM/data", "QM", "Logs"};
  for (const char* d : folders) rmdir(d);
  if (chdir("/") == 0) rmdir(g_path);
}

}  // namespace fuzz_work_folder

// Enters a new folder made from name_template (mkdtemp's "...XXXXXX"); files
// are the string literals to remove at the end, at most eight.
inline void fuzz_work_folder_enter(const char* name_template, std::initializer_list<const char*> files) {
  using namespace fuzz_work_folder;
  // The readers report every line they take; that is not what is checked.
  if (!freopen("/dev/null", "w", stdout)) abort();
  if (snprintf(g_path, sizeof g_path, "%s", name_template) >= static_cast<int>(sizeof g_path)) abort();
  if (!mkdtemp(g_path) || chdir(g_path) != 0) abort();
  for (const char* f : files)
    if (g_file_count < FILES_MAX) g_files[g_file_count++] = f;
  atexit(leave);
  mkdir("QM", 0755);
  mkdir("QM/data", 0755);
  mkdir("Scripts", 0755);
  mkdir("Scripts/f", 0755);
}
