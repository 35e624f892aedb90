// The value printer of print and error.
#pragma once
#include <squirrel.h>

#include <string>

// The value at idx as print shows it: compact form, or the multi-line form
// when that is longer than 100 characters and the value is a container.
// Strings print bare at the top level and quoted inside containers.
std::string script_value_format(HSQUIRRELVM v, SQInteger idx);
