// The script host: one Squirrel VM on the main thread, shared by every
// script folder. Every entry point checks the VM handle first and does
// nothing while it is null (before start, during a reload, after close).
#pragma once
#include <squirrel.h>

#include <cstdint>

// Opens the VM with the standard libraries, the classes, constants and
// global functions. True when the VM exists afterwards.
bool script_vm_start();
// Tears the VM down (modules, timers, folder records, handler lists first).
void script_vm_close();
// Loads the script folders listed in QM/content.xml. False when the VM is
// closed or the file cannot be opened.
bool script_folders_load_all();
// Remembers the world settings that a script reload restores.
void script_snapshot_world_defaults();
// Once per due tick: pending reloads, content changes, queued console lines,
// timers.
void script_tick();

// The VM, or null while it is closed.
HSQUIRRELVM script_vm();
// Sets the reload request flag; the reload runs in the next script tick, so
// the calling script finishes its current call first.
void script_reload_request();
bool script_reload_pending();
// Players must download again: the next tick restarts every join.
void script_content_changed_set();

// The VM's print and error functions (the standard error handlers print the
// call stack through the error function). Text is cut to 4094 characters and
// gets a line feed when it has none; error text also goes to the script log.
void script_vm_print(HSQUIRRELVM vm, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));
void script_vm_error(HSQUIRRELVM vm, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));
