// The value printer of print and error.
#pragma once
#include <squirrel.h>

#include <string>

// The value at idx as print shows it: compact form, or the multi-line form
// when that is longer than 100 characters and the value is a container.
// Strings print bare at the top level and quoted inside containers.
// The printer stops early once one call's output bound is reached (*cut is
// then set) and reserves stack room for every nesting level it walks.
std::string script_value_format(HSQUIRRELVM v, SQInteger idx, bool* cut = nullptr);
