// The rescan of the server content under QM/: maps, texture dictionaries,
// models, animations, blip icons, radar, paths, water, sound effects, HUD
// files, bullet holes, clothing and decals, then the radio stations.
#include "content/content_scan.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/content_catalogue.h"
#include "content/content_rw.h"
#include "media/media_radio.h"
#include "media/media_server.h"
#include "server/files.h"

namespace {

// Rebuilds the list of server files that clients download: the old entries are removed by these
// prefixes, then each folder under QM/ is listed again and its files registered. The scanners
// share one path: scan() gives a sorted list, a name check drops what does not fit, and add()
// registers the rest as prefix + file name. Clothes and decals are also registered by their name
// without extension. A prefix used by a scanner has to stand here too, or its entries from the
// previous rescan would stay in the list.
const char* const SERVER_PREFIXES[] = {"Maps/",   "Txd/",  "Dff/",  "Clothes/", "Blips/",       "Anim/", "Decals/",
                                       "Radio/",  "Radar/", "Paths/", "Water/",  "BulletHoles/", "Sfx/",  "Hud/"};

const size_t MAPS_NAME_MAX = 48;
const size_t TXD_NAME_MAX = 44;
const size_t DFF_NAME_MAX = 44;
const size_t ANIM_NAME_MAX = 40;
const size_t BLIP_NAME_MAX = 20;
const long BLIP_ID_FIRST = 30;
const long BLIP_ID_LAST = 255;
// "sfx" and ".wav" take 7 characters, so 9 to 23 leaves room for 2 to 16 digits.
const size_t SFX_NAME_MIN = 9;
const size_t SFX_NAME_MAX = 23;
const size_t HUD_NAME_MAX = 40;
// The base limits count the name without its extension, while IMAGE_NAME_MAX counts the whole file
// name.
const size_t CLOTHES_BASE_MAX = 31;
const size_t DECAL_BASE_MAX = 39;
const size_t IMAGE_NAME_MAX = 44;
const char PARTS_SUFFIX[] = "_parts";

const char* plural(int n, const char* one, const char* many) { return n == 1 ? one : many; }

// Some file systems report DT_UNKNOWN, and a link says nothing about its target, so both are
// settled by stat(), which follows links. A dangling link fails there and is left out.
bool is_regular(const std::string& dir, const struct dirent* d) {
  if (d->d_type == DT_REG) return true;
  if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) return false;
  struct stat st;
  std::string full = dir + "/" + d->d_name;
  return stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& dir, const struct dirent* d) {
  if (d->d_type == DT_DIR) return true;
  if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) return false;
  struct stat st;
  std::string full = dir + "/" + d->d_name;
  return stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The length test comes first because name + n - m would point before the string when the name is
// shorter than the suffix.
bool suffix_nocase(const char* name, const char* suffix) {
  size_t n = strlen(name), m = strlen(suffix);
  return n >= m && strcasecmp(name + n - m, suffix) == 0;
}

// Adds each file of the list as prefix + name; returns how many were added.
struct ScanFile {
  // The path on the server's disk, built from the folder as it was resolved, not as it was asked
  // for.
  std::string disk;
  // The bare file name with its letter case kept; it becomes the part of the client name after the
  // prefix.
  std::string name;
};

std::vector<ScanFile> scan(const char* dir, std::initializer_list<const char*> suffixes) {
  std::vector<const char*> list(suffixes);
  std::string resolved;
  std::vector<ScanFile> out;
  // The list is built once, before the first pass of the loop, so resolved is already filled when
  // the body uses it. A missing folder gives an empty list.
  for (const std::string& name : content_dir_list(dir, list.data(), list.size(), &resolved))
    out.push_back({resolved + "/" + name, name});
  return out;
}

bool add(const ScanFile& f, const char* prefix) {
  std::string client = std::string(prefix) + f.name;
  return content_file_add(f.disk.c_str(), client.c_str());
}

// Returns the count instead of printing it; the caller reports it after the other scans.
int scan_maps() {
  int added = 0;
  for (const ScanFile& f : scan("QM/data/maps", {".ipl", ".img", ".dir", ".ide", ".col", ".imgpart", ".txt"})) {
    if (f.name.size() > MAPS_NAME_MAX) {
      printf("MAPS: file name too long, skipped: %s\n", f.name.c_str());
      continue;
    }
    if (add(f, "Maps/")) ++added;
  }
  // This file lies one level above the maps folder, so the scan does not meet it. It is registered
  // under Maps/ so that the prefix removal covers it, and it is not part of the returned count.
  char timecyc[512];
  if (files_resolve_nocase("QM/data/timecyc.dat", timecyc, sizeof timecyc) &&
      content_file_add(timecyc, "Maps/timecyc.dat"))
    printf("MAPS: custom timecyc.dat will be sent to the clients\n");
  return added;
}

// A name_max of 0 means no length limit, and a null too_long_tag drops overlong names without a
// message.
int scan_named(const char* dir, std::initializer_list<const char*> suffixes, size_t name_max, const char* prefix,
               const char* too_long_tag) {
  int added = 0;
  for (const ScanFile& f : scan(dir, suffixes)) {
    if (name_max && f.name.size() > name_max) {
      if (too_long_tag) printf("%s: file name too long, skipped: %s\n", too_long_tag, f.name.c_str());
      continue;
    }
    if (add(f, prefix)) ++added;
  }
  return added;
}

void scan_animations() {
  int added = 0;
  for (const ScanFile& f : scan("QM/anim", {".ifp"})) {
    if (f.name.size() > ANIM_NAME_MAX) {
      printf("ANIM: file name too long, skipped: %s\n", f.name.c_str());
      continue;
    }
    if (!add(f, "Anim/")) continue;
    std::string client = "Anim/" + f.name;
    // The check gets the client name that add() has just registered, so it has to follow it. A
    // file that fails is not counted.
    if (!content_animation_check(client.c_str(), f.name.c_str())) continue;
    ++added;
  }
  if (added > 0)
    printf("ANIM: %d animation file%s from QM/anim will be sent to the clients\n", added, plural(added, "", "s"));
}

// The leading digit is required because strtol would also accept spaces or a sign. Parsing stops
// at the first other character, so "30.png" and "30_shop.png" both give 30, while "29.png" and
// "256.png" are out of range.
bool blip_name_ok(const std::string& name) {
  if (name.size() > BLIP_NAME_MAX || name.empty() || !isdigit(static_cast<unsigned char>(name[0]))) return false;
  long id = strtol(name.c_str(), nullptr, 10);
  return id >= BLIP_ID_FIRST && id <= BLIP_ID_LAST;
}

void scan_blips() {
  int added = 0;
  for (const ScanFile& f : scan("QM/blips", {".png", ".bmp", ".jpg", ".gif"})) {
    if (!blip_name_ok(f.name)) {
      printf("BLIPS: %s skipped (the file name must be the blip id, 30-255, e.g. 30.png)\n", f.name.c_str());
      continue;
    }
    if (add(f, "Blips/")) ++added;
  }
  if (added > 0)
    printf("BLIPS: %d custom radar blip icon%s from QM/blips will be sent to the clients\n", added,
           plural(added, "", "s"));
}

bool sfx_name_ok(const std::string& name) {
  if (name.size() < SFX_NAME_MIN || name.size() > SFX_NAME_MAX || strncasecmp(name.c_str(), "sfx", 3) != 0)
    return false;
  // Checks what lies between "sfx" and the last four characters, which scan() has already matched
  // as ".wav". For "sfx00012.wav", 12 characters long, i runs from 3 to 7.
  for (size_t i = 3; i + 4 < name.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

void scan_sfx() {
  int added = 0;
  for (const ScanFile& f : scan("QM/sfx", {".wav"})) {
    if (!sfx_name_ok(f.name)) {
      printf("SFX: %s is not named sfxNNNNN.wav, skipped\n", f.name.c_str());
      continue;
    }
    if (add(f, "Sfx/")) ++added;
  }
  if (added > 0) printf("SFX: %d replacement sound(s) from QM/sfx will be sent to the clients\n", added);
}

// Cuts at the last dot only: "a.b.png" becomes "a.b".
std::string base_name(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void scan_clothes() {
  int items = 0, masks = 0;
  for (const ScanFile& f : scan("QM/clothes", {".png", ".bmp", ".jpg"})) {
    std::string base = base_name(f.name);
    if (base.size() > CLOTHES_BASE_MAX || f.name.size() > IMAGE_NAME_MAX) {
      printf("CLOTHES: file name too long, skipped: %s\n", f.name.c_str());
      continue;
    }
    if (!add(f, "Clothes/")) continue;
    // A parts mask is sent like any image but does not become a clothing item: "coat_parts.png"
    // counts as a mask, "coat.png" as an item. A base that is just "_parts" has nothing before the
    // suffix and is taken as an item.
    if (base.size() > strlen(PARTS_SUFFIX) && suffix_nocase(base.c_str(), PARTS_SUFFIX))
      ++masks;
    else if (content_clothing_item_add(base.c_str()))
      ++items;
  }
  if (items > 0 || masks > 0)
    printf("CLOTHES: %d clothing item(s) and %d parts mask(s) from QM/clothes will be sent to the clients\n", items,
           masks);
}

void scan_decals() {
  int names = 0;
  for (const ScanFile& f : scan("QM/decals", {".png", ".bmp", ".jpg", ".gif"})) {
    std::string base = base_name(f.name);
    if (base.size() > DECAL_BASE_MAX || f.name.size() > IMAGE_NAME_MAX) {
      printf("DECALS: file name too long, skipped: %s\n", f.name.c_str());
      continue;
    }
    if (!add(f, "Decals/")) continue;
    if (content_decal_add(base.c_str())) ++names;
  }
  if (names > 0) printf("DECALS: %d image(s) from QM/decals will be sent to the clients\n", names);
}

}  // namespace

bool content_name_less(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  // Without the byte-order step, names differing only in case would count as equal, and std::sort
  // could leave them in either order.
  if (c != 0) return c < 0;
  return a < b;
}

std::vector<std::string> content_dir_list(const char* dir, const char* const* suffixes, size_t suffix_count,
                                          std::string* resolved_dir) {
  std::vector<std::string> out;
  char resolved[512];
  // On this return resolved_dir is untouched; if opendir fails below, it has already been set.
  if (!files_resolve_nocase(dir, resolved, sizeof resolved)) return out;
  if (resolved_dir) *resolved_dir = resolved;
  DIR* d = opendir(resolved);
  if (!d) return out;
  std::vector<std::string> names;
  while (const struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !is_regular(resolved, e)) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), content_name_less);
  // Suffix order outranks name order: with .ipl before .img, "b.ipl" is listed ahead of "a.img".
  for (size_t s = 0; s < suffix_count; ++s)
    for (const std::string& name : names) {
      if (!suffix_nocase(name.c_str(), suffixes[s])) continue;
      // A name that ends in a later, longer suffix too (x.imgpart and .img
      // cannot both match; .txt and .dat neither) is listed once.
      bool earlier = false;
      for (size_t t = 0; t < s; ++t) earlier = earlier || suffix_nocase(name.c_str(), suffixes[t]);
      if (!earlier) out.push_back(name);
    }
  return out;
}

std::vector<std::string> content_dir_subfolders(const char* dir, std::string* resolved_dir) {
  std::vector<std::string> out;
  char resolved[512];
  if (!files_resolve_nocase(dir, resolved, sizeof resolved)) return out;
  if (resolved_dir) *resolved_dir = resolved;
  DIR* d = opendir(resolved);
  if (!d) return out;
  while (const struct dirent* e = readdir(d)) {
    // The test for a leading '.' also drops the "." and ".." entries.
    if (e->d_name[0] == '.' || !is_folder(resolved, e)) continue;
    out.push_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end(), content_name_less);
  return out;
}

void content_server_entries_rebuild() {
  content_catalogue_attach();
  content_rw_converters_install();
  // Removal comes before the scans, so a file deleted from QM/ since the last load disappears from
  // the list.
  content_files_remove_prefixes(SERVER_PREFIXES, sizeof SERVER_PREFIXES / sizeof SERVER_PREFIXES[0]);
  // Clothing items are cleared by a call of their own, before scan_clothes() adds them again.
  content_clothing_items_clear();

  int maps = scan_maps();

  int n = scan_named("QM/txd", {".txd"}, TXD_NAME_MAX, "Txd/", "TXD");
  if (n > 0)
    printf("TXD: %d texture dictionar%s from QM/txd will be sent to the clients\n", n, plural(n, "y", "ies"));
  n = scan_named("QM/dff", {".dff"}, DFF_NAME_MAX, "Dff/", "DFF");
  if (n > 0)
    printf("DFF: %d replacement model file%s from QM/dff will be sent to the clients\n", n, plural(n, "", "s"));
  scan_animations();
  scan_blips();
  n = scan_named("QM/radar", {".png", ".jpg", ".bmp", ".txt"}, 0, "Radar/", nullptr);
  if (n > 0) printf("RADAR: %d file%s from QM/radar will be sent to the clients\n", n, plural(n, "", "s"));
  n = scan_named("QM/paths", {".lup"}, 0, "Paths/", nullptr);
  if (n > 0)
    printf("%s: %d file%s from %s will be sent to the clients\n", "PATHS", n, plural(n, "", "s"), "QM/paths/");
  n = scan_named("QM/water", {".lwt"}, 0, "Water/", nullptr);
  if (n > 0)
    printf("%s: %d file%s from %s will be sent to the clients\n", "WATER", n, plural(n, "", "s"), "QM/water/");
  scan_sfx();
  n = scan_named("QM/hud", {".txd", ".ttf", ".wav", ".png"}, HUD_NAME_MAX, "Hud/", nullptr);
  if (n > 0) printf("HUD: %d file%s from QM/hud will be sent to the clients\n", n, plural(n, "", "s"));

  char holes[512];
  // The client name is spelled out here, so it stays the same whatever letter case the file has on
  // disk.
  if (files_resolve_nocase("QM/bullet_holes.txd", holes, sizeof holes) &&
      content_file_add(holes, "BulletHoles/bullet_holes.txd"))
    printf("BULLET HOLES: QM/bullet_holes.txd will be sent to the clients\n");
  scan_clothes();
  scan_decals();
  if (maps > 0) printf("MAPS: %d custom IPL file(s) from QM/data/maps will be sent to the clients\n", maps);

  // The stations follow the removal of the Radio/ entries above, and the media server starts last,
  // when the scans are done.
  radio_stations_build();
  media_server_start();
}
