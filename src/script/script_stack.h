// Stack room for natives that push in loops (see ScriptStackGuard).
#pragma once
#include <squirrel.h>

// Makes room for `slots` more values above the top; an error (and nothing
// changed) inside a metamethod, where the VM cannot move its stack.
SQRESULT script_stack_reserve(HSQUIRRELVM v, SQInteger slots);
