// Vector and Colour: value classes whose members the scripts read and write.
#pragma once
#include <squirrel.h>

void script_vector_class_register(HSQUIRRELVM v);
void script_colour_class_register(HSQUIRRELVM v);
// Vector2D, registered with the global functions.
void script_value_functions_register(HSQUIRRELVM v);
