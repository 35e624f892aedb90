// The script constants as one table of names and 32-bit values, registered
// into the root table at VM start.
#pragma once
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

struct ScriptConstant {
  const char* name;
  int32_t value;
};

// Every row in registration order (a name may occur more than once).
const ScriptConstant* script_constants_table(size_t* count);
// Sets one root-table slot per row.
void script_constants_register(HSQUIRRELVM v);
