// Small services kept in fixed pools outside the VM: timers, named hash
// tables that live in text files, and an XML tree store. Script instances
// of their classes hold only the pool index.
#pragma once
#include <squirrel.h>

#include <cstdint>
#include <string>
#include <vector>

#include "script/script_bind.h"

constexpr int SCRIPT_TIMERS_MAX = 128;
constexpr int SCRIPT_TIMER_ARGS_MAX = 8;
constexpr int SCRIPT_HASHTABLES_MAX = 64;
constexpr int SCRIPT_XML_ELEMENTS_MAX = 4096;
constexpr int SCRIPT_XML_DOCUMENTS_MAX = 16;
constexpr int SCRIPT_XML_ATTRIBUTES_MAX = 16;
// A hostile file cannot nest deeper than this (the reader, the writer and
// the recursive free all walk the tree recursively).
constexpr int SCRIPT_XML_DEPTH_MAX = 64;

extern const ScriptEntityClass SCRIPT_CLASS_TIMER;
extern const ScriptEntityClass SCRIPT_CLASS_HASHTABLE;
extern const ScriptEntityClass SCRIPT_CLASS_XML_DOCUMENT;
extern const ScriptEntityClass SCRIPT_CLASS_XML_ELEMENT;

// Global functions of each family (registration order in script_vm.cpp).
void script_timer_functions_register(HSQUIRRELVM v);
void script_hashtable_functions_register(HSQUIRRELVM v);
void script_xml_functions_register(HSQUIRRELVM v);

// --- Timers.
// Runs every due timer with the tick count `now` (the script tick passes the
// monotonic clock; tests pass their own).
void script_timers_run_at(uint32_t now);
// The clock NewTimer and the script tick read; null restores the monotonic
// clock. Tests drive the timers with a clock of their own.
void script_timers_clock_set(uint32_t (*clock)());
bool script_timer_active(int64_t id);
// Which slots are in use (the folder load snapshot).
void script_timers_in_use(bool out[SCRIPT_TIMERS_MAX]);
// Stops and frees one timer and releases its references.
void script_timer_free(int32_t id);
// Folder unload: timers calling one of these root functions by name, and
// timers owned by the folder.
void script_timers_free_named(const std::vector<std::string>& names);
void script_timers_free_owner(int16_t owner);

// --- Files of hash tables and documents. Backslashes are separators; an
// existing file (or, for a new file, its folder) is found without regard to
// letter case.
std::string script_store_path(const char* path);
