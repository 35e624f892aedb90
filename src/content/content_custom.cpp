// The custom model table, its file cache and the manifest lines that fill
// it. The table belongs to the main thread; it is filled while folders load
// and emptied at a script reload.
#include "content/content_custom.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/content_delivery.h"
#include "content/content_rw.h"
#include "content/content_scan.h"
#include "content/content_weapons.h"
#include "net/net_encode.h"
#include "script/script_hooks.h"
#include "server/config.h"
#include "server/files.h"
#include "world/world_state.h"
#include "world/world_xml_line.h"

namespace {

// Room for 259 characters and the terminating zero, the same as CONTENT_PATH_SIZE.
const size_t CUSTOM_ATTR_SIZE = 260;
// fgets hands over at most 4095 characters at a time, so a longer line reaches the parser in
// pieces.
const size_t CUSTOM_LINE_SIZE = 4096;

// The outcome of one load, kept so that later models naming the same file skip reading and
// converting it. The CRC and size describe the bytes as they are sent, which differ from the disk
// file after a conversion.
struct CachedFile {
  ContentBytes data;  // null when streamed
  uint32_t crc;
  int32_t size;
  bool converted;
  ContentFileStamp stamp;  // of the file the bytes were read from
};

// All state of this module. Models hold their own references to the file bytes, so dropping a
// cache entry never takes data away from a model.
struct CustomTables {
  std::vector<CustomModel> models;
  // One flag per transport key, set by key_take and cleared when the model holding that key is
  // removed.
  std::vector<uint8_t> key_used = std::vector<uint8_t>(CUSTOM_KEYS, 0);
  // Position in models for each transport key, -1 for none. It is derived data, rebuilt on demand
  // by content_custom_model_index_by_key.
  std::vector<int32_t> key_index = std::vector<int32_t>(CUSTOM_KEYS, -1);
  size_t key_index_count = SIZE_MAX;  // model count the key lookup was built for
  std::map<std::string, CachedFile> cache;  // by disk path
  std::set<int32_t> road_pieces;
  bool road_pieces_built = false;
  // Counted since the last content_custom_objects_report, which prints them and sets them back to
  // zero.
  int objects_seen = 0, objects_loaded = 0;
};

CustomTables& tables() {
  static CustomTables* t = new CustomTables;  // never destroyed: no teardown order with the sender
  return *t;
}

// Copies at most size - 1 characters and always terminates, so size must be at least 1. A 64 byte
// field keeps the first 63 characters of a longer name.
void copy_cut(char* out, size_t size, const char* in) {
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = 0;
}

bool attr(const char* line, const char* name, char* out, size_t size = CUSTOM_ATTR_SIZE) {
  return xml_line_attr(line, name, out, size);
}

// A leading number other than zero counts as true, as do "true" and "yes" in any case: "1" and "2"
// are true, "0", "no" and an empty value are false.
bool truthy(const char* v) {
  return strtol(v, nullptr, 10) != 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0;
}

// "Scripts/<folder>/<attribute>" with backslashes as separators.
std::string disk_path_of(const char* folder, const char* attribute) {
  // Folder "cars" with attribute "models\a.dff" gives "Scripts/cars/models/a.dff".
  std::string p = std::string("Scripts/") + folder + "/" + attribute;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Accepts both separators, because it gets the attribute as written in the manifest:
// "models\a.dff" gives "a.dff". The result points into the argument and lives as long as it does.
const char* file_name_of(const char* attribute) {
  const char* name = attribute;
  for (const char* p = attribute; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

bool ends_with_nocase(const char* s, const char* suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

// The text after the last dot, without the dot: "a.b.txd" gives "txd". A name without a dot gives
// an empty string, never null.
const char* extension_of(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : "";
}

// The stamp is taken from the descriptor the bytes come from: a streamed
// file is later sent only while it is still that file.
bool read_file(const char* path, std::vector<uint8_t>* out, int64_t* size_seen, ContentFileStamp* stamp) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!content_file_stamp_of(fd, stamp)) *stamp = ContentFileStamp{};
  off_t size = lseek(fd, 0, SEEK_END);
  *size_seen = size;
  // A failed seek gives -1 and lands here too. Nothing is allocated before this check, so an
  // oversized file costs no memory.
  if (size < 1 || size > CUSTOM_FILE_SIZE_MAX || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return true;  // the caller reports the size
  }
  out->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    // An error or an early end of file leaves done short. The partial bytes are then cleared
    // below, so the caller never takes half a file for a whole one.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != out->size()) out->clear();
  return true;
}

// Loads (or takes from the cache) one file of a model; silently refused
// when the model is full or the name does not fit.
bool custom_file_add(CustomModel* m, const std::string& disk_path, const char* file_name, bool stream, bool bike) {
  if (m->file_count >= CUSTOM_MODEL_FILES_MAX || strlen(file_name) >= CUSTOM_FILE_NAME_SIZE) return false;
  CustomTables& t = tables();
  // The next free slot is filled, but file_count grows only at the end. A return before that
  // leaves the model with the files it had.
  CustomModelFile& f = m->files[m->file_count];
  // The cache knows a file by the path it resolves to, so "a/../x.txd" and
  // "b/../x.txd" share one copy.
  char resolved[CONTENT_PATH_SIZE];
  if (disk_path.size() >= sizeof resolved || !files_resolve_nocase(disk_path.c_str(), resolved, sizeof resolved)) {
    printf("CUSTOM VEH: could not open %s\n", disk_path.c_str());
    return false;
  }
  // The normal form is worked out from the text alone and serves just as the cache key; the file
  // is opened, and a streamed one later read, through resolved.
  std::string cache_key = std::filesystem::path(resolved).lexically_normal().string();
  auto cached = t.cache.find(cache_key);
  if (cached == t.cache.end()) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    int64_t size = 0;
    ContentFileStamp stamp{};
    if (!read_file(resolved, bytes.get(), &size, &stamp)) {
      printf("CUSTOM VEH: could not open %s\n", disk_path.c_str());
      return false;
    }
    // The size is tested before the empty buffer, since read_file leaves the buffer empty for a
    // refused size as well and the message would otherwise blame the opening.
    if (size < 1 || size > CUSTOM_FILE_SIZE_MAX) {
      printf("CUSTOM FILE: %s is %lld bytes, the limit is 32 MB\n", disk_path.c_str(), static_cast<long long>(size));
      return false;
    }
    if (bytes->empty()) {
      printf("CUSTOM VEH: could not open %s\n", disk_path.c_str());
      return false;
    }
    bool converted = false;
    std::vector<uint8_t> out;
    char reason[128] = "";
    // A failed conversion does not refuse the file: the bytes stay as read and go out unchanged.
    ContentRwResult r =
        content_rw_convert(extension_of(file_name), bytes->data(), bytes->size(), true, &out, reason, sizeof reason);
    if (r == CONTENT_RW_CONVERTED) {
      printf("RWCONV: %s converted to the GTA III format (%lld -> %u bytes)\n", file_name,
             static_cast<long long>(bytes->size()), static_cast<unsigned>(out.size()));
      *bytes = std::move(out);
      converted = true;
    } else if (r == CONTENT_RW_FAILED) {
      printf("RWCONV: could not convert %s (%s) - it is sent as it is\n", file_name, reason);
    }
    // Runs after the conversion, so that it works on the bytes that will be sent, and before the
    // CRC is taken, so that the CRC covers the moved wheels.
    if (bike && ends_with_nocase(file_name, ".dff")) {
      int moved = content_rw_bike_wheels_fix(bytes->data(), bytes->size());
      if (moved > 0) {
        printf("BIKE: %s: %d wheel frame(s) moved out from under the wheel dummies\n", file_name, moved);
        converted = true;  // the bytes on disk are no longer what is sent
      }
    }
    // CRC and size are taken from the final bytes. Taking them before the conversion would
    // describe a file no client ever receives.
    CachedFile entry{};
    entry.crc = net_crc32(bytes->data(), bytes->size());
    entry.size = static_cast<int32_t>(bytes->size());
    entry.converted = converted;
    entry.stamp = stamp;
    // A streamed file drops its bytes here and is read from disk when needed. A converted one must
    // stay in memory even when streaming was asked for, because its bytes exist nowhere on disk.
    if (!stream || converted) entry.data = std::move(bytes);
    cached = t.cache.emplace(cache_key, std::move(entry)).first;
    f.loaded_by_this_model = true;
  } else {
    // On a cache hit the stream and bike arguments have no effect: the first load of this path
    // settled both.
    f.loaded_by_this_model = false;
  }
  copy_cut(f.name, sizeof f.name, file_name);
  f.crc = cached->second.crc;
  f.size = cached->second.size;
  f.data = cached->second.data;
  // An empty path marks a file held in memory; a path is stored only when data is null.
  copy_cut(f.path, sizeof f.path, f.data ? "" : resolved);
  f.stamp = cached->second.stamp;
  ++m->file_count;
  // The first .dff names the model: "Turismo.DFF" gives "turismo", the 4 being the length of the
  // extension. The parsers take an empty model_name as a sign that no .dff was loaded.
  if (ends_with_nocase(file_name, ".dff") && !m->model_name[0]) {
    size_t n = strlen(file_name) - 4;
    if (n >= CUSTOM_NAME_SIZE) n = CUSTOM_NAME_SIZE - 1;
    // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    for (size_t i = 0; i < n; ++i) m->model_name[i] = static_cast<char>(tolower(static_cast<unsigned char>(file_name[i])));
    m->model_name[n] = 0;
  }
  return true;
}

bool custom_file_add_attr(CustomModel* m, const char* folder, const char* attribute, bool stream, bool bike) {
  return custom_file_add(m, disk_path_of(folder, attribute), file_name_of(attribute), stream, bike);
}

// An in-memory file made by the server (the handling text).
bool custom_file_add_bytes(CustomModel* m, const char* name, const std::string& text) {
  // Generated text bypasses the cache, as it belongs to this one model and has no disk path to be
  // found by.
  if (m->file_count >= CUSTOM_MODEL_FILES_MAX || text.empty()) return false;
  CustomModelFile& f = m->files[m->file_count++];
  copy_cut(f.name, sizeof f.name, name);
  auto bytes = std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
  f.crc = net_crc32(bytes->data(), bytes->size());
  f.size = static_cast<int32_t>(bytes->size());
  f.data = std::move(bytes);
  f.loaded_by_this_model = true;
  f.path[0] = 0;
  return true;
}

// Gives up this model's references only; buffers shared with the cache, another model or a running
// send live on. The id and names stay, so callers can still print them afterwards.
void custom_model_release(CustomModel* m) {
  for (int i = 0; i < m->file_count; ++i) m->files[i].data.reset();
  m->file_count = 0;
}

// Vehicles and skins may not share an id with each other. Objects are left out on purpose: an
// object may repeat such an id, and key_take then finds it a different key.
bool id_taken_by_vehicle_or_skin(int32_t id) {
  for (const CustomModel& m : tables().models)
    if (m.id == id && (m.kind == CUSTOM_VEHICLE || m.kind == CUSTOM_SKIN)) return true;
  return false;
}

// Prefers the model id itself as key. If a vehicle already holds key 4000, an object with id 4000
// gets the first free key from CUSTOM_KEY_FALLBACK_FIRST on. Returns -1 when that range is used
// up.
int32_t key_take(int32_t id) {
  CustomTables& t = tables();
  if (id >= 0 && id < CUSTOM_KEYS && !t.key_used[id]) {
    t.key_used[id] = 1;
    return id;
  }
  for (int32_t k = CUSTOM_KEY_FALLBACK_FIRST; k < CUSTOM_KEYS; ++k) {
    if (t.key_used[k]) continue;
    t.key_used[k] = 1;
    printf("CUSTOM: model id %d is used by a vehicle and an object - the second one travels as key %d (CreateVehicle "
           "/ CreateObject still resolve by kind)\n",
           id, k);
    return k;
  }
  return -1;
}

// Value initialisation zeroes the whole model. The parsers rely on it: file_count starts at 0, and
// model_name and descriptor start as empty strings.
CustomModel custom_model_new(int32_t id, CustomModelKind kind) {
  CustomModel m{};
  m.id = id;
  m.kind = kind;
  m.key = -1;
  return m;
}

// Keeps a finished model: it takes its transport key now, so a dropped one
// never holds a key.
bool custom_model_keep(CustomModel&& m, int32_t* key) {
  m.key = key_take(m.id);
  if (m.key < 0) {
    custom_model_release(&m);
    return false;
  }
  // The caller's key is written only on success, and a null pointer is allowed.
  if (key) *key = m.key;
  tables().models.push_back(std::move(m));
  return true;
}

bool table_full() { return tables().models.size() >= static_cast<size_t>(CUSTOM_MODELS_MAX); }

// Model ids of the traffic path sections of the map definition files.
void road_pieces_build() {
  CustomTables& t = tables();
  if (t.road_pieces_built) return;
  // Set before reading, so a missing or empty map folder is not searched again for each object;
  // content_custom_models_clear resets it.
  t.road_pieces_built = true;
  std::string dir;
  const char* suffixes[] = {".ide"};
  for (const std::string& name : content_dir_list("QM/data/maps", suffixes, 1, &dir)) {
    FILE* f = fopen((dir + "/" + name).c_str(), "r");
    if (!f) continue;
    char line[CUSTOM_LINE_SIZE];
    bool in_path = false;
    while (fgets(line, sizeof line, f)) {
      const char* p = line;
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p || *p == '\n' || *p == '\r' || *p == '#') continue;
      if (!in_path) {
        // The word must end after "path": "path" and "path # x" open the section, "paths" does
        // not.
        in_path = strncasecmp(p, "path", 4) == 0 && (p[4] == 0 || isspace(static_cast<unsigned char>(p[4])));
        continue;
      }
      if (strncasecmp(p, "end", 3) == 0 && (p[3] == 0 || isspace(static_cast<unsigned char>(p[3])))) {
        in_path = false;
        continue;
      }
      // The number after the first comma is the model id: "ped, 1234, name" gives 1234, as strtoll
      // skips the space. Other lines of the section are passed over.
      if (strncasecmp(p, "car,", 4) == 0 || strncasecmp(p, "ped,", 4) == 0) {
        long long id = strtoll(p + 4, nullptr, 10);
        if (id > 0 && id <= INT32_MAX) t.road_pieces.insert(static_cast<int32_t>(id));
      }
    }
    fclose(f);
  }
  if (g_config.stream_objects && !t.road_pieces.empty())
    printf("STREAM OBJECTS: %u road piece model(s) with traffic paths are always loaded at join\n",
           static_cast<unsigned>(t.road_pieces.size()));
}

// Given to the world code as a callback, so that it can ask whether a vehicle id belongs to a
// custom model.
bool custom_vehicle_model_check(int32_t model) { return content_custom_model_find(model, CUSTOM_VEHICLE) != nullptr; }

// A file that cannot be opened is reported and leaves text as it was, so the directives already in
// it are still sent.
void handling_append_file(std::string* text, const std::string& disk_path) {
  FILE* f = files_open_nocase(disk_path.c_str(), "rb");
  if (!f) {
    printf("CUSTOM VEH: could not open %s\n", disk_path.c_str());
    return;
  }
  char block[4096];
  // The length is tested before each block and includes the directives already in text, so the
  // result can pass CUSTOM_HANDLING_MAX by up to one block of 4096 bytes.
  while (text->size() <= CUSTOM_HANDLING_MAX) {
    size_t n = fread(block, 1, sizeof block, f);
    if (n == 0) break;
    text->append(block, n);
  }
  fclose(f);
}

}  // namespace

// ---- Lookups -----------------------------------------------------------------------

int content_custom_model_count() { return static_cast<int>(tables().models.size()); }

// The pointer leads into the model vector and is valid until a model is added or removed. An index
// out of range gives nullptr.
const CustomModel* content_custom_model_at(int index) {
  CustomTables& t = tables();
  if (index < 0 || static_cast<size_t>(index) >= t.models.size()) return nullptr;
  return &t.models[static_cast<size_t>(index)];
}

// The kind is part of the search because an object and a vehicle can carry the same id.
const CustomModel* content_custom_model_find(int32_t id, CustomModelKind kind) {
  for (const CustomModel& m : tables().models)
    if (m.id == id && m.kind == kind) return &m;
  return nullptr;
}

// Returns the position in the table, or -1 for an unknown or out of range key. The parameter is 64
// bits wide, so a large value is refused rather than cut down to a valid key.
int content_custom_model_index_by_key(int64_t key) {
  CustomTables& t = tables();
  if (key < 0 || key >= CUSTOM_KEYS) return -1;
  // An added model changes the count and so forces a rebuild. Removal must set SIZE_MAX instead:
  // one model out and one in would leave the count equal and the positions stale.
  if (t.key_index_count != t.models.size()) {
    std::fill(t.key_index.begin(), t.key_index.end(), -1);
    for (size_t i = t.models.size(); i-- > 0;) {
      int32_t k = t.models[i].key;
      if (k >= 0 && k < CUSTOM_KEYS) t.key_index[static_cast<size_t>(k)] = static_cast<int32_t>(i);
    }
    t.key_index_count = t.models.size();
  }
  return t.key_index[static_cast<size_t>(key)];
}

// ---- Manifest lines -------------------------------------------------------------------

bool content_custom_vehicle_parse(const char* line, const char* folder, int32_t* key) {
  // A line without model or dff is passed over silently; later refusals mostly print a reason. The
  // range, limit and duplicate checks come before any file is read.
  char model_text[CUSTOM_ATTR_SIZE], dff[CUSTOM_ATTR_SIZE];
  if (!attr(line, "model", model_text) || !attr(line, "dff", dff)) return false;
  long long id = strtoll(model_text, nullptr, 10);
  if (id < CUSTOM_VEHICLE_FIRST || id > CUSTOM_VEHICLE_LAST) {
    printf("CUSTOM VEH: model=%s out of range (4000-5499), skipped\n", model_text);
    return false;
  }
  if (table_full()) {
    printf("CUSTOM VEH: limit of %d reached\n", CUSTOM_MODELS_MAX);
    return false;
  }
  if (id_taken_by_vehicle_or_skin(static_cast<int32_t>(id))) {
    printf("CUSTOM VEH: model %d is defined twice, the second one is skipped\n", static_cast<int>(id));
    return false;
  }
  CustomModel m = custom_model_new(static_cast<int32_t>(id), CUSTOM_VEHICLE);
  char name[64], value[CUSTOM_ATTR_SIZE];
  if (attr(line, "name", name, sizeof name)) copy_cut(m.descriptor, sizeof m.descriptor, name);
  // Any value except exactly "0" turns this on. It affects both the wheel frames of the .dff and
  // the handling text.
  bool bike = attr(line, "bike", value) && strcmp(value, "0") != 0;
  // The result may be ignored: if the .dff fails, model_name stays empty and the check after all
  // files drops the vehicle. A txd or col that fails is left out and the vehicle still loads.
  custom_file_add_attr(&m, folder, dff, false, bike);
  char txd[CUSTOM_ATTR_SIZE], han[CUSTOM_ATTR_SIZE], base[CUSTOM_ATTR_SIZE];
  if (attr(line, "txd", txd)) custom_file_add_attr(&m, folder, txd, false, false);
  bool has_han = attr(line, "han", han);
  // With a base, the directives and the contents of the han file are joined into one handling.cfg,
  // directives first. For example, wheel="250" without wheelscale adds "!wheel 250 0.8", and a
  // class without freq gets 10.
  if (attr(line, "base", base)) {
    std::string text = std::string("!base ") + base + "\n";
    if (bike) text += "!bike 1\n";
    char wheel[CUSTOM_ATTR_SIZE], scale[CUSTOM_ATTR_SIZE];
    if (attr(line, "wheel", wheel))
      text += std::string("!wheel ") + wheel + " " + (attr(line, "wheelscale", scale) ? scale : "0.8") + "\n";
    char cls[CUSTOM_ATTR_SIZE], freq[CUSTOM_ATTR_SIZE];
    if (attr(line, "class", cls))
      text += std::string("!traffic ") + cls + " " + (attr(line, "freq", freq) ? freq : "10") + "\n";
    if (attr(line, "level", value)) text += std::string("!level ") + value + "\n";
    if (attr(line, "comprules", value)) text += std::string("!comprules ") + value + "\n";
    char colours[160];
    if (attr(line, "colours", colours, sizeof colours)) text += std::string("!colours ") + colours + "\n";
    if (has_han) handling_append_file(&text, disk_path_of(folder, han));
    if (!custom_file_add_bytes(&m, "handling.cfg", text))
      printf("CUSTOM VEH: id %d - could not attach the base/handling directive\n", m.id);
  } else if (has_han) {
    // Without a base there is nothing to join, so the han file goes out as it is under its own
    // name.
    custom_file_add_attr(&m, folder, han, false, false);
  }
  char col[CUSTOM_ATTR_SIZE];
  if (attr(line, "col", col)) custom_file_add_attr(&m, folder, col, false, false);
  if (m.file_count < 1 || !m.model_name[0]) {
    custom_model_release(&m);
    return false;
  }
  // Without a name attribute the model name with a capital first letter is used: "turismo" becomes
  // "Turismo".
  if (!m.descriptor[0]) {
    copy_cut(m.descriptor, sizeof m.descriptor, m.model_name);
    m.descriptor[0] = static_cast<char>(toupper(static_cast<unsigned char>(m.descriptor[0])));
  }
  printf("CUSTOM VEH: id %d (%s) \"%s\" - %d file(s)\n", m.id, m.model_name, m.descriptor, m.file_count);
  return custom_model_keep(std::move(m), key);
}

bool content_custom_skin_parse(const char* line, const char* folder, int32_t* key) {
  char id_text[CUSTOM_ATTR_SIZE], dff[CUSTOM_ATTR_SIZE], txd[CUSTOM_ATTR_SIZE];
  if (!attr(line, "id", id_text) || !attr(line, "dff", dff)) return false;
  if (!attr(line, "txd", txd)) {
    printf("CUSTOM SKIN: id=%s has no txd, skipped\n", id_text);
    return false;
  }
  long long id = strtoll(id_text, nullptr, 10);
  if (id < CUSTOM_SKIN_FIRST || id > CUSTOM_SKIN_LAST) {
    printf("CUSTOM SKIN: id=%s out of range (200-299), skipped\n", id_text);
    return false;
  }
  if (id_taken_by_vehicle_or_skin(static_cast<int32_t>(id))) {
    printf("CUSTOM SKIN: id %d defined twice, skipped\n", static_cast<int>(id));
    return false;
  }
  if (table_full()) {
    printf("CUSTOM SKIN: limit of %d custom models reached\n", CUSTOM_MODELS_MAX);
    return false;
  }
  CustomModel m = custom_model_new(static_cast<int32_t>(id), CUSTOM_SKIN);
  bool ok = custom_file_add_attr(&m, folder, dff, false, false);
  // The call stands before "&& ok" so that the txd is tried even after the dff failed, and both
  // problems are printed in one run.
  ok = custom_file_add_attr(&m, folder, txd, false, false) && ok;
  if (!ok || !m.model_name[0]) {
    custom_model_release(&m);
    printf("CUSTOM SKIN: id %d skipped (dff/txd missing or unreadable)\n", m.id);
    return false;
  }
  copy_cut(m.descriptor, sizeof m.descriptor, m.model_name);
  printf("CUSTOM SKIN: id %d (%s) - %d file(s)\n", m.id, m.model_name, m.file_count);
  return custom_model_keep(std::move(m), key);
}

bool content_custom_object_parse(const char* line, const char* folder, int32_t* key) {
  char id_text[CUSTOM_ATTR_SIZE], dff[CUSTOM_ATTR_SIZE], txd[CUSTOM_ATTR_SIZE];
  if (!attr(line, "id", id_text) || !attr(line, "dff", dff)) return false;
  CustomTables& t = tables();
  // Counted before the remaining checks, so that every object refused from here on shows up as
  // skipped in the report.
  ++t.objects_seen;
  if (!attr(line, "txd", txd)) {
    printf("CUSTOM OBJECT: id=%s has no txd, skipped\n", id_text);
    return false;
  }
  long long id = strtoll(id_text, nullptr, 10);
  if (id < CUSTOM_OBJECT_FIRST || id > CUSTOM_OBJECT_LAST) {
    printf("CUSTOM OBJECT: id=%s out of range (1-26999), skipped\n", id_text);
    return false;
  }
  // Only other objects are searched. The same id on a vehicle or skin is allowed and is settled by
  // key_take.
  if (content_custom_model_find(static_cast<int32_t>(id), CUSTOM_OBJECT)) {
    printf("CUSTOM OBJECT: id %d is already used by another custom map object, skipped\n", static_cast<int>(id));
    return false;
  }
  if (table_full()) {
    printf("CUSTOM OBJECT: limit of %d custom models reached\n", CUSTOM_MODELS_MAX);
    return false;
  }
  char value[CUSTOM_ATTR_SIZE];
  long long dist = 299;
  if (attr(line, "dist", value)) dist = strtoll(value, nullptr, 10);
  // Clamped to 10..99999: 5 becomes 10 and 150000 becomes 99999. A missing dist stays at 299.
  dist = dist < 10 ? 10 : dist > 99999 ? 99999 : dist;
  int32_t flags = 0;
  // Keeps the low 12 bits, so a manifest number cannot set the bits added below: 4100 (0x1004)
  // becomes 4.
  if (attr(line, "flags", value)) flags = static_cast<int32_t>(strtoll(value, nullptr, 10) & 0xFFF);
  if (attr(line, "glass", value) && truthy(value)) flags |= 0x1000;
  bool stream = attr(line, "stream", value) && truthy(value);
  if (stream) flags |= 0x2000;
  // With object streaming on, every object gets 0x4000 except the road pieces, which must be
  // loaded at join. The piece list has to be built before it is asked.
  if (g_config.stream_objects) {
    road_pieces_build();
    if (!t.road_pieces.count(static_cast<int32_t>(id))) flags |= 0x4000;
  }
  char col[CUSTOM_ATTR_SIZE];
  bool has_col = attr(line, "col", col);
  // n for no collision, a for "autogen", f for a collision file, which is then required like the
  // dff and txd.
  char kind = !has_col || strcasecmp(col, "none") == 0 ? 'n' : strcasecmp(col, "autogen") == 0 ? 'a' : 'f';
  CustomModel m = custom_model_new(static_cast<int32_t>(id), CUSTOM_OBJECT);
  char on[CUSTOM_ATTR_SIZE], off[CUSTOM_ATTR_SIZE], descriptor[48];
  // Both hours are needed, otherwise the object is untimed. The remainder brings any number into
  // 0..23: -2 becomes 22 and 25 becomes 1.
  if (attr(line, "timeon", on) && attr(line, "timeoff", off)) {
    // A negative hour counts back from midnight, so the text always fits.
    long long a = (strtoll(on, nullptr, 10) % 24 + 24) % 24, b = (strtoll(off, nullptr, 10) % 24 + 24) % 24;
    // The longest possible text, "OBJ;n;99999;32767;23;23", has 23 characters and fits the buffer
    // of 48. An autogen object with default dist, no flags and hours 20 to 6 gives
    // "OBJ;a;299;0;20;6".
    snprintf(descriptor, sizeof descriptor, "OBJ;%c;%d;%d;%d;%d", kind, static_cast<int>(dist), flags,
             static_cast<int>(a), static_cast<int>(b));
  } else {
    snprintf(descriptor, sizeof descriptor, "OBJ;%c;%d;%d", kind, static_cast<int>(dist), flags);
  }
  copy_cut(m.descriptor, sizeof m.descriptor, descriptor);
  bool ok = custom_file_add_attr(&m, folder, dff, stream, false);
  ok = custom_file_add_attr(&m, folder, txd, stream, false) && ok;
  if (kind == 'f') ok = custom_file_add_attr(&m, folder, col, stream, false) && ok;
  if (!ok || !m.model_name[0]) {
    custom_model_release(&m);
    printf("CUSTOM OBJECT: id %d skipped (dff/txd/col missing or unreadable)\n", m.id);
    return false;
  }
  ++t.objects_loaded;
  return custom_model_keep(std::move(m), key);
}

// ---- Hooks of the script host ------------------------------------------------------------

void content_custom_models_clear() {
  // Emptying the cache makes the next load read the files from disk again, so edits show after a
  // reload. The road piece list is dropped for the same reason.
  CustomTables& t = tables();
  for (CustomModel& m : t.models) custom_model_release(&m);
  t.models.clear();
  std::fill(t.key_used.begin(), t.key_used.end(), 0);
  t.key_index_count = SIZE_MAX;
  t.cache.clear();
  t.road_pieces.clear();
  t.road_pieces_built = false;
  content_custom_weapons_clear();
}

// Each element must stand on one line of Script.xml, as the file is parsed line by line. Both
// counts are zeroed first, so a folder without the file reports nothing.
void content_folder_first_pass(const char* folder, int32_t* vehicles, size_t vehicle_capacity, size_t* vehicle_count,
                               int32_t* weapons, size_t weapon_capacity, size_t* weapon_count) {
  *vehicle_count = 0;
  *weapon_count = 0;
  world_vehicle_set_custom_model_check(custom_vehicle_model_check);
  content_delivery_attach();
  std::string path = std::string("Scripts/") + folder + "/Script.xml";
  FILE* f = files_open_nocase(path.c_str(), "r");
  if (!f) return;
  char line[CUSTOM_LINE_SIZE];
  while (fgets(line, sizeof line, f)) {
    char tag[16];
    if (!xml_line_tag(line, tag, sizeof tag)) continue;
    int32_t key = -1;
    bool added = false;
    if (strcmp(tag, "vehicle") == 0) added = content_custom_vehicle_parse(line, folder, &key);
    else if (strcmp(tag, "skin") == 0) added = content_custom_skin_parse(line, folder, &key);
    else if (strcmp(tag, "object") == 0) added = content_custom_object_parse(line, folder, &key);
    else if (strcmp(tag, "weapon") == 0) {
      // A weapon gives two results: its own number, collected in weapons, and a transport key
      // through key. Either can be present without the other, so they are tested separately.
      int32_t weapon = content_custom_weapon_parse(line, folder, &key);
      added = key >= 0;
      if (weapon >= 0 && *weapon_count < weapon_capacity) weapons[(*weapon_count)++] = weapon;
    }
    // Despite its name, this list takes the keys of all kinds: skins, objects and weapon models
    // too. The capacity must cover them, since a key that does not fit is not handed back for a
    // later removal.
    if (added && *vehicle_count < vehicle_capacity) vehicles[(*vehicle_count)++] = key;
  }
  fclose(f);
}

// Call once the folders have loaded, since it resets the counts. With 10 seen and 8 loaded it
// prints 8 loaded and 2 skipped.
void content_custom_objects_report() {
  CustomTables& t = tables();
  int skipped = t.objects_seen - t.objects_loaded;
  if (skipped > 0)
    printf("CUSTOM OBJECT: %d custom object(s) loaded, %d skipped (see the errors above)\n", t.objects_loaded, skipped);
  else if (t.objects_loaded > 0)
    printf("CUSTOM OBJECT: %d custom object(s) loaded\n", t.objects_loaded);
  t.objects_seen = t.objects_loaded = 0;
}

// A folder unloads: its models go (by transport key) and their keys are free
// again. Files another model still shares keep their bytes.
void content_custom_vehicles_remove(const int32_t* keys, size_t count) {
  CustomTables& t = tables();
  std::set<int32_t> gone(keys, keys + count);
  std::vector<CustomModel> kept;
  kept.reserve(t.models.size());
  for (CustomModel& m : t.models) {
    if (gone.count(m.key)) {
      // Frees the key so that a later model can take it, possibly one with the same id when the
      // folder is loaded again.
      if (m.key >= 0 && m.key < CUSTOM_KEYS) t.key_used[static_cast<size_t>(m.key)] = 0;
      custom_model_release(&m);
    } else {
      // The remaining models keep their order but move to new positions, so earlier pointers and
      // indexes no longer hold.
      kept.push_back(std::move(m));
    }
  }
  t.models = std::move(kept);
  t.key_index_count = SIZE_MAX;
  // Cached files no model uses any more are let go.
  std::set<const void*> used;
  // Buffers are compared by address: a model and the cache entry it was filled from point to the
  // same vector, so an address missing from this set has no user left in the table.
  for (const CustomModel& m : t.models)
    for (int i = 0; i < m.file_count; ++i)
      if (m.files[i].data) used.insert(m.files[i].data.get());
  // erase returns the next entry, which keeps the walk valid while entries go. A send still
  // running holds its own reference and is not cut off.
  for (auto it = t.cache.begin(); it != t.cache.end();)
    it = it->second.data && !used.count(it->second.data.get()) ? t.cache.erase(it) : std::next(it);
}
