// Script folders and their manifests.
//
// Loading runs in two passes over each manifest: first the content tags of
// every folder (custom models and weapons, so that scripts of any folder can
// use them), then the script lines folder by folder. A folder owns the root
// table slots, handlers, entities and client files its loading created;
// unloading it removes exactly those.
#include "script/script_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

#include "content/content_catalogue.h"
#include "content/content_custom.h"
#include "content/content_weapons.h"
#include "script/script_dispatch.h"
#include "script/script_events.h"
#include "script/script_hooks.h"
#include "script/script_host.h"
#include "script/script_stack.h"
#include "script/script_stores.h"
#include "script/script_vm.h"
#include "server/files.h"
#include "server/hooks.h"
#include "server/text.h"
#include "world/world_xml_line.h"

namespace {

constexpr size_t SCRIPT_LINE_SIZE = 512;       // manifest and content.xml lines
constexpr size_t SCRIPT_PATH_SIZE = 512;
constexpr size_t SCRIPT_FOLDER_ATTR_SIZE = 128;
constexpr size_t SCRIPT_FILE_ATTR_SIZE = 256;
constexpr size_t SCRIPT_FLAG_ATTR_SIZE = 8;
constexpr size_t SCRIPT_CLIENT_NAME_SIZE = 192;
constexpr size_t SCRIPT_FOLDER_NAME_MAX = 100;
constexpr size_t SCRIPT_DIR_MAX = 80;
// The folder named in the manifest is depth 0, and sub-folders are queued while the depth is below
// 8. A folder at depth 8 still has its files collected but is not descended any further.
constexpr int SCRIPT_DIR_DEPTH_MAX = 8;
// Highest stack level script_folder_of_caller looks at. Level 0 is included, so at most 24 call
// frames are searched.
constexpr int SCRIPT_CALLER_LEVELS = 23;

// Everything one folder has to give back when it is unloaded. The first pass fills the two custom
// lists, script_file_load adds to the handlers, and script_load_snapshot_compare fills the rest
// once the manifest has been run.
struct ScriptFolder {
  std::string name;
  std::vector<std::string> globals;
  // Event name and closure. Each closure carries one VM reference held by this record, which
  // script_folder_release gives back.
  std::vector<std::pair<std::string, HSQOBJECT>> handlers;
  std::vector<int32_t> custom_vehicles;
  std::vector<int32_t> custom_weapons;
  std::vector<std::string> client_files;
  std::vector<std::string> content_files;
  std::vector<int32_t> load_timers;  // timers that became active while it loaded
  // True when the folder brought custom models, custom weapons or client files. Only then does an
  // unload touch the content lists and report changed content.
  bool has_new_content = false;
  // Set when the folder is unloaded; a load still running for it stops at
  // the next file and releases what the rest of its loading registered.
  bool unloaded = false;
};
using ScriptFolderRef = std::shared_ptr<ScriptFolder>;

// Records are shared: a script may unload its own folder (or load another)
// while the folder's files are still being run.
std::vector<ScriptFolderRef> g_folders;
// Lower-case folder names; a name's index plus 1 is its owner number. Entries are not removed when
// a folder is unloaded, so a folder that is loaded again gets the number it had before.
std::vector<std::string> g_owner_names;
std::vector<ScriptClientFile> g_client_scripts;
std::vector<ScriptClientFile> g_client_contents;

// What existed before a folder's manifest was processed.
struct ScriptLoadSnapshot {
  // Names only, not values: a slot that already existed and is merely assigned a new value during
  // loading does not count as new.
  std::unordered_set<std::string> root_keys;
  size_t client_scripts = 0;
  size_t client_contents = 0;
  // One flag per timer slot, true when the slot was already taken before the folder's scripts ran.
  bool timers[SCRIPT_TIMERS_MAX] = {};
};

// Adds the string keys of the root table to keys; other key types are skipped. Each sq_next pushes
// a key and a value, which must be popped before the next round so that the iterator is back on
// top. The final settop drops the iterator and the table.
void script_root_keys(HSQUIRRELVM v, std::unordered_set<std::string>* keys) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    const SQChar* key = nullptr;
    if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -2, &key))) keys->insert(key);
    sq_pop(v, 2);
  }
  sq_settop(v, top);
}

// Must run before the first manifest line is processed, because whatever is registered later is
// credited to the folder. The client lists only need their lengths here, since new entries are
// appended at the end.
void script_load_snapshot_take(HSQUIRRELVM v, ScriptLoadSnapshot* s) {
  script_root_keys(v, &s->root_keys);
  s->client_scripts = g_client_scripts.size();
  s->client_contents = g_client_contents.size();
  script_timers_in_use(s->timers);
}

// New root keys become the folder's globals, except event names and slots
// holding native functions (the API that modules register belongs to no
// folder). A folder unloaded during its loading keeps none of them: the
// globals and client files its loading added are removed at once.
void script_load_snapshot_compare(HSQUIRRELVM v, const ScriptLoadSnapshot& s, ScriptFolder* folder) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    const SQChar* key = nullptr;
    // The names are only gathered in this loop. Deleting slots waits until the iteration is over,
    // so the table does not change under the iterator.
    if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -2, &key)) && !s.root_keys.count(key) &&
        !script_event_name_is(key) && sq_gettype(v, -1) != OT_NATIVECLOSURE)
      folder->globals.push_back(key);
    sq_pop(v, 2);
  }
  sq_settop(v, top);
  // script_folder_unload has already cleaned up what the record listed at that moment, but the
  // globals were not in it yet. They are known only now, so this branch has to delete them itself.
  if (folder->unloaded) {
    for (const std::string& global : folder->globals) {
      sq_pushroottable(v);
      sq_pushstring(v, global.c_str(), -1);
      sq_deleteslot(v, -2, SQFalse);
      sq_settop(v, top);
    }
    folder->globals.clear();
    // The unload may have shortened the list below its old length. Without the size test, resize
    // would then grow it again with empty entries. With 5 entries before and 7 now, the last 2 are
    // cut; with 3 now, nothing happens.
    if (g_client_scripts.size() > s.client_scripts)
      g_client_scripts.resize(s.client_scripts);
    if (g_client_contents.size() > s.client_contents)
      g_client_contents.resize(s.client_contents);
    return;
  }
  // A slot that was free before and is active now was started while this folder loaded. Slots that
  // were already busy are left out, even if they are still running.
  for (int32_t i = 0; i < SCRIPT_TIMERS_MAX; ++i)
    if (!s.timers[i] && script_timer_active(i)) folder->load_timers.push_back(i);
  for (size_t i = s.client_scripts; i < g_client_scripts.size(); ++i)
    folder->client_files.push_back(g_client_scripts[i].name);
  for (size_t i = s.client_contents; i < g_client_contents.size(); ++i)
    folder->content_files.push_back(g_client_contents[i].name);
  // The custom vehicles and weapons come from the first pass, which ran before the snapshot, so
  // they are tested here alongside the files found by comparison.
  folder->has_new_content = !folder->custom_vehicles.empty() || !folder->client_files.empty() ||
                            !folder->content_files.empty() || !folder->custom_weapons.empty();
}

// Compares names without regard to case, so "Main" and "main" are the same folder. index may be
// null; it is written only when the folder is found. Returns an empty reference otherwise.
ScriptFolderRef script_folder_find(const char* name, size_t* index) {
  for (size_t i = 0; i < g_folders.size(); ++i) {
    if (text_equal_nocase(g_folders[i]->name.c_str(), name)) {
      if (index) *index = i;
      return g_folders[i];
    }
  }
  return nullptr;
}

// Gives back the closure references only; root table slots and entities stay as they are. The list
// is emptied as well, so a second call does not release anything twice. v must be the VM the
// closures came from.
void script_folder_release(HSQUIRRELVM v, ScriptFolder* folder) {
  for (auto& handler : folder->handlers) sq_release(v, &handler.second);
  folder->handlers.clear();
}

void script_first_pass(ScriptFolder* folder) {
  // Room for every model and weapon the tables can hold: a key left out of
  // the folder's list would outlive the folder's unload and block its id.
  std::vector<int32_t> vehicles(CUSTOM_MODELS_MAX), weapons(CUSTOM_WEAPONS_MAX);
  size_t vehicle_count = 0, weapon_count = 0;
  content_folder_first_pass(folder->name.c_str(), vehicles.data(), vehicles.size(), &vehicle_count, weapons.data(),
                            weapons.size(), &weapon_count);
  // Cuts the list from table size to the number of ids filled in. The min keeps a count larger
  // than the buffer from growing the list with zero ids that the folder does not own.
  vehicles.resize(std::min(vehicle_count, vehicles.size()));
  weapons.resize(std::min(weapon_count, weapons.size()));
  folder->custom_vehicles = std::move(vehicles);
  folder->custom_weapons = std::move(weapons);
}

// Reads one line of at most SCRIPT_LINE_SIZE - 1 characters; a longer line
// is read on as the next one, as the fixed line buffer always did.
bool script_line_read(FILE* f, char* line) { return fgets(line, SCRIPT_LINE_SIZE, f) != nullptr; }

// --- Loading one server script file -------------------------------------

void script_file_load(HSQUIRRELVM v, ScriptFolder* folder, const char* path) {
  FILE* f = files_open_nocase(path, "rb");
  if (!f) {
    printf("SCRIPT: Could not open %s\n", path);
    return;
  }
  std::string source;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) source.append(chunk, n);
  fclose(f);
  if (source.empty()) {
    printf("SCRIPT: Empty script %s\n", path);
    return;
  }
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(script_stack_reserve(v, 8))) {
    sq_settop(v, top);
    return;
  }
  // The path is handed over as the source name of the compiled code. script_folder_of_caller later
  // searches that name for "Scripts/" to tell which folder a running function belongs to, so the
  // path must keep that form.
  if (SQ_FAILED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), path, SQTrue))) {
    printf("SCRIPT: Compile error in %s\n", path);
    fflush(stdout);
    sq_settop(v, top);
    return;
  }
  ScriptHandlerSnapshot before;
  // Handlers are found by comparing the state before and after the file runs. The first snapshot
  // therefore has to be taken after compiling succeeded and before the call.
  script_handlers_snapshot(v, &before);
  sq_pushroottable(v);
  // The root table is pushed as the one argument, the script's "this", so its top level
  // definitions land there. No return value is kept.
  bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
  // A runtime error does not end the function: handlers the file defined before it failed are
  // live, so they still have to be collected below and credited to the folder.
  printf(ok ? "SCRIPT: Loaded %s\n" : "SCRIPT: Runtime error in %s\n", path);
  fflush(stdout);
  sq_settop(v, top);
  if (script_vm() != v) return;  // the VM went away under the script
  ScriptHandlerSnapshot after;
  script_handlers_snapshot(v, &after);
  std::vector<std::pair<std::string, HSQOBJECT>> added;
  // Each entry put in added holds a closure reference. It is either passed on to folder->handlers
  // or released in the unloaded branch; the snapshots give back their own references separately.
  script_handlers_merge(v, before, after, &added);
  script_handlers_snapshot_release(v, &before);
  script_handlers_snapshot_release(v, &after);
  if (folder->unloaded) {
    // The file unloaded its own folder: the handlers it went on to define
    // must not stay live for a folder that is gone.
    for (auto& handler : added) {
      // Removal comes before the release because it still needs the closure to work with.
      script_handler_remove(v, handler.first, handler.second);
      sq_release(v, &handler.second);
    }
  } else {
    folder->handlers.insert(folder->handlers.end(), added.begin(), added.end());
  }
  sq_settop(v, top);
}

// --- Client script folders (<script dir=... client="1">) ------------------

// The folder exists and is a real folder, not a symbolic link (which stands
// for what Windows calls a reparse point).
bool script_dir_is_plain(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts a relative path of plain parts, such as "ui/menus". An empty part ("a//b", "/a") and a
// part that starts with a dot (".git", "..") are refused, as are control characters, colons and
// backslashes. The caller strips trailing slashes first, as "ui/" would fail too.
bool script_dir_value_valid(const std::string& dir) {
  if (dir.empty() || dir.size() > SCRIPT_DIR_MAX) return false;
  size_t start = 0;
  // The comparison includes the end position, so that a trailing slash leads to one more round,
  // with an empty part that is refused.
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    if (end == start || dir[start] == '.') return false;
    start = end + 1;
  }
  for (char c : dir) {
    // The cast keeps bytes above 127, as in UTF-8 names, from turning negative and being taken for
    // control characters.
    if (static_cast<unsigned char>(c) < 32 || c == ':' || c == '\\') return false;
  }
  return true;
}

// Names that differ only in case fall back to an exact comparison. "A.nut" and "a.nut" can both
// exist on a case-sensitive disk and still sort in a fixed order.
bool script_less_nocase(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

// Collects the .nut files below folder_root/rel (rel relative to the script
// folder), descending into sub-folders while depth allows.
void script_dir_collect(const std::string& folder_root, const std::string& rel, int depth, bool recursive,
                        std::vector<std::string>* out) {
  std::string dir_path = folder_root + "/" + rel;
  // Checked again on every level of the descent, since opendir by itself would follow a link.
  if (!script_dir_is_plain(dir_path.c_str())) {
    printf("SCRIPT: %s is missing or a link, not sent to the clients\n", dir_path.c_str());
    return;
  }
  DIR* d = opendir(dir_path.c_str());
  if (!d) {
    printf("SCRIPT: %s is missing or a link, not sent to the clients\n", dir_path.c_str());
    return;
  }
  // Sub-folders are remembered and visited after closedir, so a deep tree does not hold one open
  // directory handle per level.
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    std::string full = dir_path + "/" + name;
    struct stat st;
    // An entry that disappeared after readdir returned it, or that cannot be examined, is passed
    // over silently.
    if (lstat(full.c_str(), &st) != 0) continue;
    size_t len = strlen(name);
    // lstat describes the link and not its target, so links are caught here whatever they point
    // to. The message appears only for a link that would have mattered: one named like a script,
    // or any other one during a recursive scan.
    if (S_ISLNK(st.st_mode)) {
      if (len > 4 && strcasecmp(name + len - 4, ".nut") == 0)
        printf("SCRIPT: %s/%s is a link, not sent to the clients\n", dir_path.c_str(), name);
      else if (recursive)
        printf("SCRIPT: %s is missing or a link, not sent to the clients\n", full.c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (recursive && depth < SCRIPT_DIR_DEPTH_MAX) subdirs.push_back(name);
      continue;
    }
    // The length must exceed 4, so a file called just ".nut" is not taken. Paths are stored
    // relative to the script folder, such as "ui/menu.nut".
    if (S_ISREG(st.st_mode) && len > 4 && strcasecmp(name + len - 4, ".nut") == 0) out->push_back(rel + "/" + name);
  }
  closedir(d);
  for (const std::string& sub : subdirs) script_dir_collect(folder_root, rel + "/" + sub, depth + 1, recursive, out);
}

// Handles one <script dir=...> line: checks the folder value, collects its .nut files, sorts them
// and registers those not yet in named. With load="0" they are registered as include-only.
void script_client_dir_load(const ScriptFolder* folder, const char* line, const char* dir_attr,
                            std::set<std::string>* named) {
  const char* fname = folder->name.c_str();
  char client[SCRIPT_FLAG_ATTR_SIZE] = "";
  char recursive[SCRIPT_FLAG_ATTR_SIZE] = "";
  char load[SCRIPT_FLAG_ATTR_SIZE] = "";
  xml_line_attr(line, "client", client, sizeof client);
  xml_line_attr(line, "recursive", recursive, sizeof recursive);
  xml_line_attr(line, "load", load, sizeof load);
  if (strcmp(client, "1") != 0) {
    printf("SCRIPT: <script dir=\"%s\"> in %s: dir only works with client=\"1\"\n", dir_attr, fname);
    return;
  }
  // "ui/" becomes "ui". A value made only of slashes becomes empty and is refused by the check
  // that follows.
  std::string dir = dir_attr;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (!script_dir_value_valid(dir)) {
    printf("SCRIPT: <script dir=\"%s\"> in %s: must be a sub folder of the script folder\n", dir_attr, fname);
    return;
  }
  char root[SCRIPT_PATH_SIZE];
  snprintf(root, sizeof root, "Scripts/%s", fname);
  char resolved[SCRIPT_PATH_SIZE];
  // The folder's real spelling on disk is needed because the scan below uses lstat and opendir,
  // which are case-sensitive here. If nothing matches, the path is used as written and the scan
  // reports it missing.
  std::string folder_root = files_resolve_nocase(root, resolved, sizeof resolved) ? resolved : root;
  // lstat looks only at the last part of a path, so the parents are tested one by one. For "a/b/c"
  // this loop checks "a" and then "a/b"; script_dir_collect checks "a/b/c" itself.
  for (size_t slash = dir.find('/'); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    std::string prefix = folder_root + "/" + dir.substr(0, slash);
    if (!script_dir_is_plain(prefix.c_str())) {
      printf("SCRIPT: <script dir=\"%s\"> in %s leads through a link, skipped\n", dir_attr, fname);
      return;
    }
  }
  std::vector<std::string> files;
  script_dir_collect(folder_root, dir, 0, strcmp(recursive, "1") == 0, &files);
  // readdir returns entries in no fixed order. Sorting makes the order in which the scripts are
  // registered the same on each run.
  std::sort(files.begin(), files.end(), script_less_nocase);
  bool include_only = strcmp(load, "0") == 0;
  int count = 0;
  for (const std::string& rel : files) {
    // The insert fails for a file the manifest names directly and for one that an earlier dir line
    // already brought in. Such a file is skipped, so the more specific line decides how it is
    // loaded.
    if (!named->insert(script_path_normalise(rel.c_str())).second) continue;
    std::string path = "Scripts/" + folder->name + "/" + rel;
    std::string name = folder->name + "/" + rel;
    if (script_client_script_add(path.c_str(), name.c_str(), include_only)) ++count;
  }
  printf("SCRIPT: %s/%s: %d client script(s)%s\n", fname, dir.c_str(), count,
         include_only ? " (run by IncludeScript)" : "");
}

// --- The manifest ----------------------------------------------------------

void script_path_refused(const char* tag, const char* file, const char* folder) {
  printf("SCRIPT: <%s file=\"%s\"> in %s: the file must be inside the folder, skipped\n", tag, file, folder);
}

// sub is empty or ends in a slash, and it becomes part of the client name as well: folder "race"
// with sub "Sprites/" and file "car.png" gives the name "race/Sprites/car.png".
void script_client_file_add(const char* folder, const char* sub, const char* file, bool include_only) {
  char path[SCRIPT_PATH_SIZE];
  char name[SCRIPT_CLIENT_NAME_SIZE];
  snprintf(path, sizeof path, "Scripts/%s/%s%s", folder, sub, file);
  snprintf(name, sizeof name, "%s/%s%s", folder, sub, file);
  script_client_script_add(path, name, include_only);
}

bool script_has_font_suffix(const char* file) {
  size_t len = strlen(file);
  if (len < 4) return false;
  const char* ext = file + len - 4;
  return strcasecmp(ext, ".ttf") == 0 || strcasecmp(ext, ".otf") == 0 || strcasecmp(ext, ".ttc") == 0;
}

// Handles one manifest line, testing for script, sprite, font and sound in that order; at most one
// of them applies. Server scripts run right here, so they execute in manifest order and can unload
// their own folder or close the VM before this returns.
void script_manifest_line(HSQUIRRELVM v, ScriptFolder* folder, const char* line, std::set<std::string>* named) {
  const char* fname = folder->name.c_str();
  char file[SCRIPT_FILE_ATTR_SIZE];
  if (xml_line_has(line, "<script")) {
    // file takes precedence over dir: a line with both is treated as a single file, and the dir
    // attribute is not looked at.
    if (xml_line_attr(line, "file", file, sizeof file)) {
      if (!script_path_is_inside(file)) {
        script_path_refused("script", file, fname);
        return;
      }
      char client[SCRIPT_FLAG_ATTR_SIZE] = "";
      xml_line_attr(line, "client", client, sizeof client);
      if (strcmp(client, "1") != 0) {
        char path[SCRIPT_PATH_SIZE];
        snprintf(path, sizeof path, "Scripts/%s/%s", fname, file);
        script_file_load(v, folder, path);
      } else {
        char load[SCRIPT_FLAG_ATTR_SIZE] = "";
        xml_line_attr(line, "load", load, sizeof load);
        script_client_file_add(fname, "", file, strcmp(load, "0") == 0);
      }
      return;
    }
    char dir[SCRIPT_FILE_ATTR_SIZE];
    if (xml_line_attr(line, "dir", dir, sizeof dir)) script_client_dir_load(folder, line, dir, named);
    return;
  }
  if (xml_line_has(line, "<sprite")) {
    if (!xml_line_attr(line, "file", file, sizeof file)) return;
    if (!script_path_is_inside(file)) return script_path_refused("sprite", file, fname);
    script_client_file_add(fname, "Sprites/", file, false);
    return;
  }
  if (xml_line_has(line, "<font")) {
    if (!xml_line_attr(line, "file", file, sizeof file)) return;
    if (!script_has_font_suffix(file)) {
      printf("SCRIPT: <font file=\"%s\"> in %s: only .ttf / .otf / .ttc files are fonts\n", file, fname);
      return;
    }
    if (!script_path_is_inside(file)) return script_path_refused("font", file, fname);
    script_client_file_add(fname, "Fonts/", file, false);
    return;
  }
  if (xml_line_has(line, "<sound")) {
    if (!xml_line_attr(line, "file", file, sizeof file)) return;
    if (!script_path_is_inside(file)) return script_path_refused("sound", file, fname);
    char path[SCRIPT_PATH_SIZE];
    // Sounds are read from the common Sounds directory, not from the script folder. Two folders
    // that name the same sound share one entry, because script_client_content_add refuses a name
    // it already has.
    snprintf(path, sizeof path, "Sounds/%s", file);
    // The client stores a sound under the name the manifest gives it.
    script_client_content_add(path, file);
  }
}

// Runs a folder's manifest and records what it registered. Returns false when the manifest cannot
// be opened or the folder was unloaded meanwhile. It returns true when the VM was closed or
// replaced, so callers must compare script_vm() with their own v before going on.
bool script_manifest_load(HSQUIRRELVM v, const ScriptFolderRef& folder) {
  char path[SCRIPT_PATH_SIZE];
  snprintf(path, sizeof path, "Scripts/%s/Script.xml", folder->name.c_str());
  FILE* f = files_open_nocase(path, "r");
  if (!f) {
    printf("SCRIPT: Could not open %s\n", path);
    return false;
  }
  ScriptLoadSnapshot snapshot;
  script_load_snapshot_take(v, &snapshot);

  // The files the manifest names directly: a client folder scan skips them.
  std::set<std::string> named;
  // The manifest is read twice. All directly named files are gathered first, so that a dir line
  // skips them even when it stands above the line that names them.
  char line[SCRIPT_LINE_SIZE];
  while (script_line_read(f, line)) {
    char file[SCRIPT_FILE_ATTR_SIZE];
    if (xml_line_has(line, "<script") && xml_line_attr(line, "file", file, sizeof file))
      named.insert(script_path_normalise(file));
  }
  rewind(f);
  while (script_line_read(f, line)) {
    script_manifest_line(v, folder.get(), line, &named);
    // Tested after each line, since a line may have run a script. Once the VM is gone or the
    // folder unloaded, no further file may be started on its behalf.
    if (script_vm() != v || folder->unloaded) break;
  }
  fclose(f);
  if (script_vm() != v) return true;
  script_load_snapshot_compare(v, snapshot, folder.get());
  if (folder->unloaded) {
    // Entities the rest of the unloading file made after the unload.
    script_folder_remove_entities(script_owner_number(folder->name.c_str()));
    // script_folder_unload already did this for the owner number, but the file kept running
    // afterwards and could start new timers.
    script_timers_free_owner(script_owner_number(folder->name.c_str()));
    printf("SCRIPT: %s was unloaded while it was loading: its remaining files were skipped and what its loading "
           "left was released\n",
           folder->name.c_str());
    fflush(stdout);
    return false;
  }
  return true;
}

// Calls only this folder's onScriptLoad handlers, so folders loaded earlier do not get the event a
// second time when one folder is added at run time.
void script_folder_call_own_load_handlers(HSQUIRRELVM v, const ScriptFolderRef& folder) {
  // Copied: an onScriptLoad handler may load or unload folders.
  std::vector<HSQOBJECT> closures;
  for (auto& handler : folder->handlers) {
    if (handler.first != "onScriptLoad") continue;
    // The extra reference keeps the closure alive while it waits in the copy, even if an earlier
    // handler unloads the folder and thereby releases the record's own reference.
    sq_addref(v, &handler.second);
    closures.push_back(handler.second);
  }
  for (HSQOBJECT& closure : closures) {
    // Tested for each closure, as the one before it may have closed the VM.
    if (script_vm() == v) {
      SQInteger top = sq_gettop(v);
      if (SQ_SUCCEEDED(script_stack_reserve(v, 4))) {
        sq_pushobject(v, closure);
        sq_pushroottable(v);
        script_event_call(v, 0, false);
      }
      sq_settop(v, top);
    }
    sq_release(v, &closure);
  }
}

}  // namespace

// --- Client lists ------------------------------------------------------------

const std::vector<ScriptClientFile>& script_client_scripts() { return g_client_scripts; }
const std::vector<ScriptClientFile>& script_client_contents() { return g_client_contents; }

// Returns false when the name is already listed or the content side refuses the file. The name
// comparison is exact, and the first entry with a name stays.
bool script_client_script_add(const char* path, const char* name, bool include_only) {
  char resolved[SCRIPT_PATH_SIZE];
  if (!files_resolve_nocase(path, resolved, sizeof resolved)) snprintf(resolved, sizeof resolved, "%s", path);
  for (const ScriptClientFile& e : g_client_scripts)
    if (e.name == name) return false;
  // The content side is asked first and the local list is extended only if it accepts, which keeps
  // the two in step.
  if (!content_script_add(resolved, name, include_only)) return false;
  g_client_scripts.push_back({resolved, name, include_only});
  return true;
}

bool script_client_content_add(const char* path, const char* name) {
  char resolved[SCRIPT_PATH_SIZE];
  if (!files_resolve_nocase(path, resolved, sizeof resolved)) snprintf(resolved, sizeof resolved, "%s", path);
  for (const ScriptClientFile& e : g_client_contents)
    if (e.name == name) return false;
  if (!content_file_add(resolved, name)) return false;
  g_client_contents.push_back({resolved, name, false});
  return true;
}

void script_client_lists_clear() {
  g_client_scripts.clear();
  g_client_contents.clear();
  content_catalogue_clear();
}

// --- Paths -------------------------------------------------------------------

std::string script_path_normalise(const char* path) {
  // Leading "./" parts are dropped, backslashes become slashes, repeated slashes shrink to one and
  // ASCII letters are lowered: ".\UI//Menu.nut" becomes "ui/menu.nut". Only ASCII is lowered, so
  // the result does not depend on the locale.
  const char* p = path;
  while (p[0] == '.' && (p[1] == '/' || p[1] == '\\')) p += 2;
  std::string out;
  for (; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

// Refuses empty and absolute paths, control characters, colons and any part that is exactly "..",
// with either kind of slash. For "a/../b" the second slash closes a part of length 2 made of dots,
// so it fails; "a..b" passes. path must not be null.
bool script_path_is_inside(const char* path) {
  if (!path[0] || path[0] == '/' || path[0] == '\\') return false;
  size_t start = 0;
  size_t len = strlen(path);
  // Runs up to and including the terminator, so that the last part is checked as well: "a/.." has
  // no slash after its dots.
  for (size_t i = 0; i <= len; ++i) {
    char c = path[i];
    if (i < len && (static_cast<unsigned char>(c) < 32 || c == ':')) return false;
    if (i == len || c == '/' || c == '\\') {
      if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

// --- Owner numbers -----------------------------------------------------------

int16_t script_owner_number(const char* folder) {
  // Lowering the name lets "Main" and "main" share one number, in line with the case-blind folder
  // search.
  std::string lower = folder;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (size_t i = 0; i < g_owner_names.size(); ++i)
    if (g_owner_names[i] == lower) return static_cast<int16_t>(i + 1);
  // Numbers must fit int16_t. When they are used up the result is 0, the same value
  // script_folder_of_caller returns when it finds no folder; real numbers start at 1.
  if (g_owner_names.size() >= INT16_MAX) return 0;
  g_owner_names.push_back(lower);
  return static_cast<int16_t>(g_owner_names.size());
}

// Finds the owner of whatever is being created, by walking from the innermost call outwards to the
// first function whose source lies in a script folder.
int16_t script_folder_of_caller(HSQUIRRELVM v) {
  for (SQInteger level = 0; level <= SCRIPT_CALLER_LEVELS; ++level) {
    SQStackInfos si;
    if (SQ_FAILED(sq_stackinfos(v, level, &si))) break;
    if (!si.source) continue;
    const char* at = strstr(si.source, "Scripts/");
    if (!at) at = strstr(si.source, "Scripts\\");
    if (!at) continue;
    // Both spellings searched for are 8 characters long. For "Scripts/race/main.nut" start points
    // at "race" and end at the slash after it.
    const char* start = at + 8;
    const char* end = start;
    while (*end && *end != '/' && *end != '\\') ++end;
    // A source directly under Scripts, such as "Scripts/main.nut", has no separator after the name
    // and so no folder; the search goes on with the next caller.
    if (end == start || !*end) continue;
    std::string folder(start, static_cast<size_t>(end - start));
    return script_owner_number(folder.c_str());
  }
  return 0;
}

// --- Folder list -------------------------------------------------------------

std::vector<std::string> script_folder_names() {
  std::vector<std::string> names;
  for (const ScriptFolderRef& f : g_folders) names.push_back(f->name);
  return names;
}

// The list is emptied before the references are released. Root table slots, entities and content
// are not removed here, unlike in script_folder_unload.
void script_folders_free_all(HSQUIRRELVM v) {
  std::vector<ScriptFolderRef> folders;
  folders.swap(g_folders);
  for (const ScriptFolderRef& f : folders) script_folder_release(v, f.get());
}

bool script_folders_load_all() {
  HSQUIRRELVM v = script_vm();
  if (!v) return false;
  content_server_entries_rebuild();
  const char* list_path = "QM/content.xml";
  FILE* f = files_open_nocase(list_path, "r");
  if (!f) {
    printf("SCRIPT: Could not open %s. No scripts loaded.\n", list_path);
    return false;
  }
  std::vector<std::string> names;
  char line[SCRIPT_LINE_SIZE];
  while (script_line_read(f, line)) {
    char folder[SCRIPT_FOLDER_ATTR_SIZE];
    // Entries beyond SCRIPT_FOLDERS_MAX are ignored.
    if (xml_line_has(line, "<script") && xml_line_attr(line, "folder", folder, sizeof folder) &&
        names.size() < static_cast<size_t>(SCRIPT_FOLDERS_MAX))
      names.push_back(folder);
  }
  fclose(f);
  printf("SCRIPT: %d script folder(s) in %s\n", static_cast<int>(names.size()), list_path);

  script_folders_free_all(v);
  // A second list to iterate over, because scripts may call LoadScript or UnloadScript and change
  // g_folders during the loop. The shared references also keep an unloaded record alive until its
  // turn has passed.
  std::vector<ScriptFolderRef> loading;
  for (const std::string& name : names) {
    auto folder = std::make_shared<ScriptFolder>();
    folder->name = name;
    // Every folder is listed before any script runs. A script can therefore unload a folder whose
    // turn has not come, and LoadScript for such a folder is answered with "already loaded".
    g_folders.push_back(folder);
    loading.push_back(folder);
    script_first_pass(folder.get());
  }
  content_custom_objects_report();
  for (const ScriptFolderRef& folder : loading) {
    if (script_vm() != v) return false;
    // A folder unloaded by an earlier folder's script is passed over.
    if (!folder->unloaded) script_manifest_load(v, folder);
  }
  if (script_vm() != v) return false;
  sq_settop(v, 0);

  int scripts = 0, sprites = 0;
  for (const ScriptClientFile& e : g_client_scripts) {
    size_t len = e.name.size();
    if (len >= 4 && strcasecmp(e.name.c_str() + len - 4, ".nut") == 0)
      ++scripts;
    else
      ++sprites;
  }
  printf("SCRIPT: Loaded %d client script(s), %d sprite(s) and %d sound(s)\n", scripts, sprites,
         content_file_count());
  fflush(stdout);
  script_event_script_load();
  if (script_vm() == v) sq_settop(v, 0);
  return true;
}

bool script_folder_load(const char* name) {
  HSQUIRRELVM v = script_vm();
  if (!v) return false;
  size_t len = strlen(name);
  // The name must be a single directory name of 1 to 100 characters; anything that could lead to
  // another directory is refused before a path is built from it.
  if (len < 1 || len > SCRIPT_FOLDER_NAME_MAX || strstr(name, "..") || strchr(name, '/') || strchr(name, '\\') ||
      strchr(name, ':')) {
    printf("SCRIPT: LoadScript: invalid folder name\n");
    return false;
  }
  if (script_folder_find(name, nullptr)) {
    printf("SCRIPT: LoadScript: %s is already loaded (UnloadScript it first)\n", name);
    return false;
  }
  char path[SCRIPT_PATH_SIZE];
  snprintf(path, sizeof path, "Scripts/%s/Script.xml", name);
  // Opened just to see that it exists, before anything is registered. A wrong name thus fails
  // without a record or content left behind; script_manifest_load opens the file again.
  FILE* manifest = files_open_nocase(path, "r");
  if (!manifest) {
    printf("SCRIPT: LoadScript: %s not found\n", path);
    return false;
  }
  fclose(manifest);
  auto folder = std::make_shared<ScriptFolder>();
  folder->name = name;
  media_set_loading();
  script_first_pass(folder.get());
  content_custom_objects_report();
  // Listed before the manifest runs, so that the folder's own scripts can find it, and unload it,
  // while they are still loading.
  g_folders.push_back(folder);
  bool ok = script_manifest_load(v, folder);
  media_set_running();
  // With the VM gone this returns true if the manifest got that far, and with the folder unloaded
  // it returns false. In both cases the handlers must not be called.
  if (script_vm() != v || folder->unloaded) return ok && !folder->unloaded;
  script_folder_call_own_load_handlers(v, folder);
  printf("SCRIPT: LoadScript: %s loaded (%d handler(s), %d global(s)%s)\n", name,
         static_cast<int>(folder->handlers.size()), static_cast<int>(folder->globals.size()),
         folder->has_new_content ? ", new content: the players rejoin to download it" : "");
  fflush(stdout);
  if (folder->has_new_content) script_content_changed_set();
  return ok;
}

bool script_folder_unload(const char* name) {
  HSQUIRRELVM v = script_vm();
  if (!v) return false;
  size_t index = 0;
  ScriptFolderRef folder = script_folder_find(name, &index);
  if (!folder) {
    printf("SCRIPT: UnloadScript: %s is not loaded\n", name);
    return false;
  }
  // Out of the list first: handlers that run during the clean-up must not
  // find the folder half unloaded.
  g_folders.erase(g_folders.begin() + static_cast<std::ptrdiff_t>(index));
  // A load of this folder further up the call stack shares the record and sees the flag:
  // script_file_load then drops newly added handlers, and script_manifest_load stops before the
  // next line.
  folder->unloaded = true;

  for (int32_t id : folder->load_timers) script_timer_free(id);
  // Collects the names of the folder's globals and handlers for script_timers_free_named, which
  // runs before those slots are taken out of the root table.
  std::vector<std::string> names = folder->globals;
  for (auto& handler : folder->handlers) names.push_back(handler.first);
  script_timers_free_named(names);
  for (auto& handler : folder->handlers) script_handler_remove(v, handler.first, handler.second);
  SQInteger top = sq_gettop(v);
  for (const std::string& global : folder->globals) {
    sq_pushroottable(v);
    sq_pushstring(v, global.c_str(), -1);
    sq_deleteslot(v, -2, SQFalse);
    sq_settop(v, top);
  }
  int removed = script_folder_remove_entities(script_owner_number(folder->name.c_str()));
  script_timers_free_owner(script_owner_number(folder->name.c_str()));  // not counted

  if (folder->has_new_content) {
    media_set_loading();
    content_custom_vehicles_remove(folder->custom_vehicles.data(), folder->custom_vehicles.size());
    content_custom_weapons_remove(folder->custom_weapons.data(), folder->custom_weapons.size());
    content_version_invalidate();
    // Removes the entries whose names the folder recorded. Going by name is needed because
    // positions shift when other folders are unloaded.
    auto drop = [](std::vector<ScriptClientFile>* list, const std::vector<std::string>& names) {
      list->erase(std::remove_if(list->begin(), list->end(),
                                 [&](const ScriptClientFile& e) {
                                   return std::find(names.begin(), names.end(), e.name) != names.end();
                                 }),
                  list->end());
    };
    drop(&g_client_scripts, folder->client_files);
    drop(&g_client_contents, folder->content_files);
    std::vector<const char*> names;
    for (const std::string& n : folder->client_files) names.push_back(n.c_str());
    // The content side keeps its own entries, so the names have to be removed there as well as
    // from the local lists.
    content_scripts_remove_names(names.data(), names.size());
    names.clear();
    for (const std::string& n : folder->content_files) names.push_back(n.c_str());
    content_files_remove_names(names.data(), names.size());
    media_set_running();
    script_content_changed_set();
  }
  printf("SCRIPT: UnloadScript: %s unloaded (%d handler(s), %d global(s), %d entit%s removed%s)\n",
         folder->name.c_str(), static_cast<int>(folder->handlers.size()), static_cast<int>(folder->globals.size()),
         removed, removed == 1 ? "y" : "ies",
         folder->has_new_content ? ", the players rejoin to drop its content" : "");
  fflush(stdout);
  // Comes last because it empties the handler list, which the message above still counts. The
  // references belong to v, so they are given back only if it is still the current VM.
  if (script_vm() == v) script_folder_release(v, folder.get());
  return true;
}
