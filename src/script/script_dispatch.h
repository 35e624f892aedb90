// Event dispatch inside the script host: the event call with arity
// adaptation, handler snapshots, the merge of handlers that several folders
// define, and their removal at unload.
#pragma once
#include <squirrel.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The event call. The stack holds the handler, `this` and n arguments (the
// handler at -(n + 2)). Adapts the arguments to the handler's declared
// parameter count, calls it with errors raised and prints the throttled
// failure line when the call fails. With want_result the handler's value is
// left on the stack. The caller restores the stack height.
SQRESULT script_event_call(HSQUIRRELVM v, SQInteger n, bool want_result);
// The failure line is shown at most once per few seconds for the whole
// process; this lets the next failure show it at once (tests start here).
void script_failure_line_reset();

// Event names: "on" followed by an upper-case letter A..Z.
bool script_event_name_is(const char* name);

// Root-table event handlers by name, each holding a VM reference.
struct ScriptHandlerSnapshot {
  std::vector<std::pair<std::string, HSQOBJECT>> entries;  // sorted by name
};
void script_handlers_snapshot(HSQUIRRELVM v, ScriptHandlerSnapshot* out);
void script_handlers_snapshot_release(HSQUIRRELVM v, ScriptHandlerSnapshot* snapshot);
// After a server script file ran: every handler of after that is new or
// differs from before is appended (with a new reference) to handlers; then
// replaced handlers are merged into combined dispatchers.
void script_handlers_merge(HSQUIRRELVM v, const ScriptHandlerSnapshot& before, const ScriptHandlerSnapshot& after,
                           std::vector<std::pair<std::string, HSQOBJECT>>* handlers);
// Takes an unloading folder's handler out of the root table / handler list.
void script_handler_remove(HSQUIRRELVM v, const std::string& name, const HSQOBJECT& closure);
// VM close: releases every handler list and dispatcher.
void script_handlers_release_all(HSQUIRRELVM v);

// Raise support used by script_events.cpp: finds the handler and pushes it
// with the root table as `this`; the arguments follow. Event and class
// names are string literals: they are interned once per VM by address
// (script_root.h).
class ScriptEventRaise {
 public:
  explicit ScriptEventRaise(const char* name);
  ~ScriptEventRaise();
  ScriptEventRaise(const ScriptEventRaise&) = delete;
  ScriptEventRaise& operator=(const ScriptEventRaise&) = delete;

  // False when the VM is closed or there is no handler: push nothing then.
  bool ready() const { return vm_ != nullptr; }
  HSQUIRRELVM vm() const { return vm_; }
  void arg_int(int64_t value);
  void arg_float(float value);
  void arg_bool(bool value);
  void arg_string(const char* text);
  void arg_null();
  void arg_player(int32_t id);          // a Player instance
  void arg_player_or_null(int32_t id);  // null unless a connected player 0..254
  void arg_entity(const char* class_name, int32_t id);
  void arg_vector(float x, float y, float z);
  // Calls the handler. With want_result, the answer is read by the helpers.
  bool call(bool want_result = false);
  // Result rules: integers non-zero and true allow; anything else gives
  // other (allow for chat and spawn, deny for crimes). fallback also holds
  // when the call failed.
  bool result_bool(bool fallback, bool other) const;

 private:
  HSQUIRRELVM vm_ = nullptr;
  SQInteger top_ = 0;
  SQInteger args_ = 0;
  bool called_ok_ = false;
};
