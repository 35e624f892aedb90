// The skin cache and its folder.
//
// BMP layout the check reads (little-endian):
//   file header, 14 bytes: "BM", u32 file size, u32 reserved, u32 pixel offset
//   info header: u32 header size (12 core; 40, 52, 56, 108, 124 info), then
//     core: u16 width, u16 height, u16 planes, u16 bits per pixel
//     info: i32 width, i32 height (negative: top-down), u16 planes,
//           u16 bits per pixel, u32 compression (0 none, 3 bit fields and
//           the others compressed), ...
#include "world/world_skins.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/files.h"

const char* const WORLD_SKIN_FOLDER = "Skins";

namespace {

const size_t BMP_FILE_HEADER = 14;
const uint32_t BMP_CORE_HEADER = 12;
const uint32_t BMP_COMPRESSION_NONE = 0;
const uint32_t BMP_COMPRESSION_BITFIELDS = 3;
const int SKIN_NAME_HEX_DIGITS = 8;

uint16_t bmp_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
uint32_t bmp_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

bool bmp_header_size_known(uint32_t size) {
  return size == BMP_CORE_HEADER || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool bmp_depth_known(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The folder as it exists in any letter case, else its plain name.
std::string skin_folder_path() {
  char resolved[4096];
  if (files_resolve_nocase(WORLD_SKIN_FOLDER, resolved, sizeof resolved)) return resolved;
  return WORLD_SKIN_FOLDER;
}

std::string skin_file_path(uint32_t crc) {
  char name[16];
  snprintf(name, sizeof name, "%08X.bmp", crc);
  return skin_folder_path() + "/" + name;
}

void skin_entry_clear(SkinCacheEntry& e) {
  free(e.data);
  memset(&e, 0, sizeof e);
}

// The entry a new skin takes without evicting anything, or -1.
int skin_entry_free() {
  for (int i = 0; i < MAX_SKIN_CACHE; ++i)
    if (!g_state.skins.entries[i].present) return i;
  return -1;
}

// The least recently used entry that nobody wears, or -1.
int skin_entry_evictable() {
  int best = -1;
  for (int i = 0; i < MAX_SKIN_CACHE; ++i) {
    const SkinCacheEntry& e = g_state.skins.entries[i];
    if (!e.present || world_skin_worn(e.crc)) continue;
    if (best < 0 || e.last_used < g_state.skins.entries[best].last_used) best = i;
  }
  return best;
}

int skin_entry_fill(int index, uint32_t crc, uint32_t size, const uint8_t* bytes) {
  SkinCache& c = g_state.skins;
  SkinCacheEntry& e = c.entries[index];
  uint8_t* copy = static_cast<uint8_t*>(malloc(size));
  if (!copy) {
    skin_entry_clear(e);
    return -1;
  }
  memcpy(copy, bytes, size);
  free(e.data);
  e.present = 1;
  e.crc = crc;
  e.size = size;
  e.data = copy;
  e.last_used = ++c.use_clock;
  if (c.count < index + 1) c.count = index + 1;
  return index;
}

bool skin_size_allowed(uint32_t size) { return size > 0 && size <= SKIN_MAX_BYTES; }

// A name that begins with a hexadecimal number of at most 8 digits and ends
// in .bmp (any letter case); the number is the CRC. 0 and 0xFFFFFFFF stand
// for "every skin" and "only the list" in requests, so no skin has them.
bool skin_file_name_crc(const char* name, uint32_t* crc) {
  size_t len = strlen(name);
  if (len < 4 || strcasecmp(name + len - 4, ".bmp") != 0) return false;
  uint32_t value = 0;
  int digits = 0;
  for (const char* p = name; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    if (++digits > SKIN_NAME_HEX_DIGITS) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  if (digits == 0 || value == 0 || value == 0xFFFFFFFFu) return false;
  *crc = value;
  return true;
}

// Reads a whole skin file; false when it is unreadable, empty, too large or
// shorter than it said.
bool skin_file_read(const std::string& path, std::vector<uint8_t>* out) {
  long long size = files_size(path.c_str());
  if (size <= 0 || size > static_cast<long long>(SKIN_MAX_BYTES)) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(size));
  size_t got = fread(out->data(), 1, out->size(), f);
  fclose(f);
  return got == out->size();
}

std::vector<std::string> skin_folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  // The same files load into the same entries on every start.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool world_skin_bmp_valid(const uint8_t* bytes, size_t size) {
  if (!bytes || size < BMP_FILE_HEADER + BMP_CORE_HEADER || size > SKIN_MAX_BYTES) return false;
  if (bytes[0] != 'B' || bytes[1] != 'M') return false;
  if (bmp_u32(bytes + 2) != size) return false;
  uint32_t pixel_offset = bmp_u32(bytes + 10);
  uint32_t header_size = bmp_u32(bytes + 14);
  if (!bmp_header_size_known(header_size) || BMP_FILE_HEADER + header_size > size) return false;
  int64_t width, height;
  uint16_t planes, bits;
  uint32_t compression = BMP_COMPRESSION_NONE;
  const uint8_t* h = bytes + BMP_FILE_HEADER;
  if (header_size == BMP_CORE_HEADER) {
    width = bmp_u16(h + 4);
    height = bmp_u16(h + 6);
    planes = bmp_u16(h + 8);
    bits = bmp_u16(h + 10);
  } else {
    int32_t w, hh;
    memcpy(&w, h + 4, 4);
    memcpy(&hh, h + 8, 4);
    width = w;
    height = hh < 0 ? -static_cast<int64_t>(hh) : hh;
    planes = bmp_u16(h + 12);
    bits = bmp_u16(h + 14);
    compression = bmp_u32(h + 16);
  }
  if (planes != 1 || !bmp_depth_known(bits)) return false;
  if (width < 1 || width > WORLD_SKIN_BMP_MAX_SIDE || height < 1 || height > WORLD_SKIN_BMP_MAX_SIDE) return false;
  if (pixel_offset < BMP_FILE_HEADER + header_size || pixel_offset >= size) return false;
  if (compression == BMP_COMPRESSION_NONE || compression == BMP_COMPRESSION_BITFIELDS) {
    int64_t row = (width * bits + 31) / 32 * 4;
    if (row * height > static_cast<int64_t>(size - pixel_offset)) return false;
  }
  return true;
}

void world_skins_free_all() {
  for (SkinCacheEntry& e : g_state.skins.entries) skin_entry_clear(e);
  g_state.skins.count = 0;
}

bool world_skins_enabled() { return g_state.skins.loaded && g_state.settings.sync_custom_skins; }

bool world_skin_worn(uint32_t crc) {
  if (crc == 0) return false;
  for (int id = 0; id < MAX_PLAYER_IDS; ++id) {
    const PlayerRecord& p = g_state.players[id];
    if (p.active && p.skin_crc == crc) return true;
  }
  return false;
}

int world_skin_find(uint32_t crc) {
  const SkinCache& c = g_state.skins;
  for (int i = 0; i < c.count && i < MAX_SKIN_CACHE; ++i)
    if (c.entries[i].present && c.entries[i].crc == crc) return i;
  return -1;
}

const SkinCacheEntry* world_skin_get(int index) {
  if (index < 0 || index >= MAX_SKIN_CACHE || !g_state.skins.entries[index].present) return nullptr;
  return &g_state.skins.entries[index];
}

void world_skin_touch(int index) {
  if (index < 0 || index >= MAX_SKIN_CACHE || !g_state.skins.entries[index].present) return;
  g_state.skins.entries[index].last_used = ++g_state.skins.use_clock;
}

int world_skin_store(uint32_t crc, uint32_t size, const uint8_t* bytes) {
  if (!bytes || !skin_size_allowed(size)) return -1;
  int index = world_skin_find(crc);
  if (index < 0) index = skin_entry_free();
  if (index < 0) {
    index = skin_entry_evictable();
    if (index < 0) return -1;
    unlink(skin_file_path(g_state.skins.entries[index].crc).c_str());
  }
  return skin_entry_fill(index, crc, size, bytes);
}

bool world_skin_save(int index) {
  const SkinCacheEntry* e = world_skin_get(index);
  if (!e || !e->data) return false;
  files_make_dir(skin_folder_path().c_str());
  std::string path = skin_file_path(e->crc);
  if (!files_write_atomic(path.c_str(), e->data, e->size)) return false;
  printf("SKIN: Saved skin crc=0x%08X (%u bytes) to %s\n", e->crc, e->size, path.c_str());
  fflush(stdout);
  return true;
}

void world_skins_load() {
  world_skins_free_all();
  g_state.skins.loaded = 1;
  std::string folder = skin_folder_path();
  files_make_dir(folder.c_str());
  for (const std::string& name : skin_folder_names(folder)) {
    uint32_t crc;
    if (!skin_file_name_crc(name.c_str(), &crc) || world_skin_find(crc) >= 0) continue;
    // Loading never evicts: nobody wears anything yet.
    int index = skin_entry_free();
    if (index < 0) break;
    std::vector<uint8_t> bytes;
    if (!skin_file_read(folder + "/" + name, &bytes)) continue;
    if (!world_skin_bmp_valid(bytes.data(), bytes.size())) continue;
    if (skin_entry_fill(index, crc, static_cast<uint32_t>(bytes.size()), bytes.data()) < 0) continue;
    printf("SKIN: Loaded cached skin crc=0x%08X (%ld bytes) from disk\n", crc, static_cast<long>(bytes.size()));
  }
  fflush(stdout);
}
