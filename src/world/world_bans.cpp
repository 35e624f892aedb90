// The ban list and its file. A rewrite goes to banlist.xml.tmp, is synced and
// then renamed over banlist.xml, so a crash or a full disk during a rewrite
// leaves either the old list or the new one on disk, never a cut file.
#include "world/world_bans.h"

#include <cstdio>
#include <cstring>

#include "server/files.h"
#include "server/text.h"
#include "world/world_state.h"
#include "world/world_xml_line.h"

const char* const WORLD_BAN_FILE = "banlist.xml";

namespace {

// Lines are read in pieces of this many characters, as the other line files.
const size_t BAN_LINE_MAX = 255;

// The file's own name when one of another letter case exists (a folder
// moved from Windows), else the plain name.
void ban_file_path(char* out, size_t size) {
  if (!files_resolve_nocase(WORLD_BAN_FILE, out, size)) text_copy(out, size, WORLD_BAN_FILE);
}

bool ban_file_write() {
  char path[4096];
  ban_file_path(path, sizeof path);
  std::string text = world_bans_file_text();
  return files_write_atomic(path, text.data(), text.size());
}

// A trailing "\n" or "\r\n" is not part of the line.
void ban_line_trim(char* line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

void ban_list_append(const char* address) {
  BanList& b = g_state.bans;
  text_copy(b.entries[b.count], sizeof b.entries[b.count], address);
  ++b.count;
}

void ban_file_read(FILE* f) {
  char line[BAN_LINE_MAX + 1];
  while (fgets(line, sizeof line, f)) {
    ban_line_trim(line);
    if (!xml_line_has(line, "<ban ")) continue;
    char value[BAN_ADDRESS_SIZE];
    if (!xml_line_attr(line, "ip", value, sizeof value)) continue;
    if (g_state.bans.count >= MAX_BANS) continue;
    ban_list_append(value);
    char shown[BAN_ADDRESS_SIZE];
    text_sanitize_for_log(shown, sizeof shown, value, strlen(value));
    printf("BAN: Loaded [%s]\n", shown);
  }
}

}  // namespace

std::string world_bans_file_text() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<banlist>\n";
  const BanList& b = g_state.bans;
  for (int i = 0; i < b.count; ++i) {
    text += "\t<ban ip=\"";
    text += b.entries[i];
    text += "\" />\n";
  }
  text += "</banlist>\n";
  return text;
}

void world_bans_load() {
  memset(&g_state.bans, 0, sizeof g_state.bans);
  char path[4096];
  if (!files_resolve_nocase(WORLD_BAN_FILE, path, sizeof path)) {
    if (ban_file_write())
      printf("BAN: Created empty %s\n", WORLD_BAN_FILE);
    else
      printf("BAN: Could not create %s\n", WORLD_BAN_FILE);
    return;
  }
  FILE* f = fopen(path, "rb");
  if (!f) {
    // Rewriting a file that could not be read would lose every ban in it.
    g_state.bans.file_unreadable = 1;
    printf("BAN: Could not read %s - new bans are kept until the server stops\n", WORLD_BAN_FILE);
    return;
  }
  ban_file_read(f);
  fclose(f);
  printf("BAN: %d banned IP(s) loaded from %s\n", g_state.bans.count, WORLD_BAN_FILE);
}

bool world_ban_is_listed(const char* address) {
  if (!address) return false;
  const BanList& b = g_state.bans;
  for (int i = 0; i < b.count; ++i)
    if (strcmp(b.entries[i], address) == 0) return true;
  return false;
}

WorldBanResult world_ban_add(const char* address) {
  if (!address) return WORLD_BAN_NO_ADDRESS;
  char entry[BAN_ADDRESS_SIZE];
  text_copy(entry, sizeof entry, address);
  if (world_ban_is_listed(entry)) return WORLD_BAN_ALREADY;
  if (g_state.bans.count >= MAX_BANS) return WORLD_BAN_LIST_FULL;
  ban_list_append(entry);
  char shown[BAN_ADDRESS_SIZE];
  text_sanitize_for_log(shown, sizeof shown, entry, strlen(entry));
  if (g_state.bans.file_unreadable || !ban_file_write()) {
    printf("BAN: Could not write banlist.xml\n");
    fflush(stdout);
    return WORLD_BAN_NOT_WRITTEN;
  }
  printf("BAN: Added [%s] to banlist\n", shown);
  fflush(stdout);
  return WORLD_BAN_ADDED;
}
