// File-system helpers. Installations move over from Windows, where names are
// case-insensitive: fixed names are tried exactly first, then matched without
// regard to letter case, one path component at a time.
#pragma once
#include <cstddef>
#include <cstdio>

// Resolves a relative or absolute path ('/' or '\\' separated) to an existing
// file or folder, matching each component case-insensitively where the exact
// name is missing. Returns false when nothing matches.
bool files_resolve_nocase(const char* path, char* out, size_t out_size);
// fopen through files_resolve_nocase (for reading: "r", "rb"). For writing,
// the existing file of any letter case is reused, else the exact name.
FILE* files_open_nocase(const char* path, const char* mode);
// mkdir with mode 0755; "already exists" is success.
bool files_make_dir(const char* path);
bool files_exists(const char* path);
// -1 when the file does not exist.
long long files_size(const char* path);
// Writes data to path.tmp in the same folder, syncs it, renames it over path.
bool files_write_atomic(const char* path, const void* data, size_t size);
