// Root-table reads for the event path. Raising an event looks its handler
// up in the root table for every movement record; by name that costs a
// string hash per call and an error text per miss. These reads use key
// strings the VM interned once (per name, keyed by the name's address, so
// names must have static storage) and read the slot itself on every call:
// whatever a script assigned, replaced or deleted there is what is found.
#pragma once
#include <squirrel.h>

enum ScriptRootProbe {
  SCRIPT_ROOT_FOUND,
  SCRIPT_ROOT_MISSING,
  SCRIPT_ROOT_ASK,  // not answered here: use script_root_push
};
// The slot name without touching the stack: *out borrows the root table's
// value (push it before anything can run). ASK when the name is not
// interned yet or the root table has a delegate (which a by-name read asks).
ScriptRootProbe script_root_find(HSQUIRRELVM v, const char* name, HSQOBJECT* out);
// Pushes the slot's value and answers true, or pushes nothing and answers
// false when there is none; a delegate of the root table is asked as a
// by-name read asks it. Needs two free stack slots.
bool script_root_push(HSQUIRRELVM v, const char* name);
// The interned string of name, made on first use (needs one free stack
// slot); null when the table of names is full.
const HSQOBJECT* script_root_key(HSQUIRRELVM v, const char* name);
// VM close: gives back the interned names.
void script_root_keys_release(HSQUIRRELVM v);

// A script closure declared with "..." (its getinfos() lists "..." last).
bool script_closure_is_varargs(const HSQOBJECT& closure);
