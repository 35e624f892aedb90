// The server's own content: the replacement files under QM/ that every
// client downloads, collected again at every load of the script folders.
#pragma once
#include <string>
#include <vector>

// Files of a folder (resolved without regard to letter case) whose names end
// in one of the suffixes (compared without regard to letter case), for each
// suffix in turn and sorted by name case-folded within it (ties by byte
// order), so the order the clients see does not follow the file system's.
// Names beginning with '.' and anything that is not a regular file are left
// out. The folder path that was opened goes to resolved_dir.
std::vector<std::string> content_dir_list(const char* dir, const char* const* suffixes, size_t suffix_count,
                                          std::string* resolved_dir);
// The sub-folders of a folder (not names beginning with '.'), sorted by name
// case-folded.
std::vector<std::string> content_dir_subfolders(const char* dir, std::string* resolved_dir);
// Case-folded comparison with byte order as the tie-break.
bool content_name_less(const std::string& a, const std::string& b);

// Removes the server's entries from the content file list, collects them
// again from QM/, builds the radio stations and starts the media server.
void content_server_entries_rebuild();
