// The two value classes, Vector and Colour: plain script-visible members,
// read back by the bindings with script_read_vector / script_read_colour.
#include "script/script_values.h"

#include "script/script_bind.h"

namespace {

void script_member_add(HSQUIRRELVM v, const char* name, SQFloat value) {
  sq_pushstring(v, name, -1);
  sq_pushfloat(v, value);
  sq_newslot(v, -3, SQFalse);
}

void script_this_set(HSQUIRRELVM v, const char* name, SQFloat value) {
  sq_pushstring(v, name, -1);
  sq_pushfloat(v, value);
  if (SQ_FAILED(sq_set(v, 1))) {
    sq_reseterror(v);
    sq_pop(v, 2);
  }
}

// Vector(x, y, z): a missing, null or non-numeric argument leaves 0.0;
// numbers keep double precision.
SQInteger script_vector_constructor(HSQUIRRELVM v) {
  const char* names[3] = {"x", "y", "z"};
  for (SQInteger i = 0; i < 3; ++i) {
    double value = 0;
    if (script_arg_number(v, 2 + i, &value)) script_this_set(v, names[i], value);
  }
  return 0;
}

// Colour(r, g, b, a): integers stored as floats, floats truncated, no
// clamping; the bindings clamp when they read a colour.
SQInteger script_colour_constructor(HSQUIRRELVM v) {
  const char* names[4] = {"r", "g", "b", "a"};
  for (SQInteger i = 0; i < 4; ++i) {
    int64_t value = 0;
    if (script_arg_integer(v, 2 + i, &value)) script_this_set(v, names[i], static_cast<SQFloat>(value));
  }
  return 0;
}

void script_value_class_begin(HSQUIRRELVM v, const char* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_newclass(v, SQFalse);
}

void script_value_class_end(HSQUIRRELVM v, uint32_t tag, SQFUNCTION constructor) {
  sq_pushstring(v, "constructor", -1);
  sq_newclosure(v, constructor, 0);
  sq_newslot(v, -3, SQFalse);
  sq_settypetag(v, -1, script_tag_pointer(tag));
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// Vector2D(x, y): z is 0; x and y pass through 32-bit floats.
SQInteger sq_Vector2D(HSQUIRRELVM v) {
  script_push_vector(v, script_arg_float(v, 2, 0.0f), script_arg_float(v, 3, 0.0f), 0.0f);
  return 1;
}

const ScriptFunctionEntry VALUE_FUNCTIONS[] = {
    SCRIPT_FN(Vector2D),
};

}  // namespace

void script_vector_class_register(HSQUIRRELVM v) {
  script_value_class_begin(v, "VectorClass");
  script_member_add(v, "x", 0.0);
  script_member_add(v, "y", 0.0);
  script_member_add(v, "z", 0.0);
  script_value_class_end(v, SCRIPT_TAG_VECTOR, script_vector_constructor);
}

void script_colour_class_register(HSQUIRRELVM v) {
  script_value_class_begin(v, "ColourClass");
  script_member_add(v, "r", 0.0);
  script_member_add(v, "g", 0.0);
  script_member_add(v, "b", 0.0);
  script_member_add(v, "a", 128.0);
  script_value_class_end(v, SCRIPT_TAG_COLOUR, script_colour_constructor);
}

void script_value_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, VALUE_FUNCTIONS, SCRIPT_COUNT(VALUE_FUNCTIONS));
}
