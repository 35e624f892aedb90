// Script folders: the folders under Scripts/ that QM/content.xml lists or
// LoadScript adds, their Script.xml manifests, what each folder owns, and
// the clean-up when a folder is unloaded.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Folders taken from QM/content.xml; later lines are ignored.
constexpr int SCRIPT_FOLDERS_MAX = 64;

// LoadScript / console load_script: true when the folder's manifest was read.
bool script_folder_load(const char* name);
// UnloadScript / console unload_script: true when the folder was loaded.
bool script_folder_unload(const char* name);
// The loaded folder names, in load order.
std::vector<std::string> script_folder_names();
// Frees every folder record (their handler references) without unloading
// anything: VM close and the start of a full load.
void script_folders_free_all(HSQUIRRELVM v);

// Owner numbers: a folder's position in a process-wide list of lower-case
// names, plus one. The list only grows, so a folder keeps its number across
// reloads; 0 means no folder.
int16_t script_owner_number(const char* folder);
// The owner number of the innermost script on the call stack (0 when no
// script of a folder is running).
int16_t script_folder_of_caller(HSQUIRRELVM v);
// A reload clears every owner table and reuse mark.
void script_owner_tables_clear();

// The reload's steps outside the VM (script_reload.cpp).
void script_world_reset_for_reload();
void script_players_reload_part();
void script_players_reload_rejoin();
void script_players_rejoin_for_content();

// A typed console line that reached the main thread (reload_scripts,
// load_script, unload_script, say, or onConsoleInput).
void script_console_input(const char* line);

// --- Client lists: the client scripts (with sprites and fonts) and the
// client content files (sounds) the folders hand to the clients. The
// content catalogue serves the files behind the names.
struct ScriptClientFile {
  std::string path;         // on disk, relative to the working folder
  std::string name;         // the name the client sees
  bool include_only;        // run only through IncludeScript
};
const std::vector<ScriptClientFile>& script_client_scripts();
const std::vector<ScriptClientFile>& script_client_contents();
// False when the file does not exist or the name is listed already.
bool script_client_script_add(const char* path, const char* name, bool include_only);
bool script_client_content_add(const char* path, const char* name);
void script_client_lists_clear();

// Comparing paths: leading "./" pairs dropped, '\\' as '/', lower case,
// repeated '/' collapsed.
std::string script_path_normalise(const char* path);
// A file a manifest names must stay inside its folder: no absolute path, no
// drive letter or ':' stream, no ".." component, no control characters.
bool script_path_is_inside(const char* path);
