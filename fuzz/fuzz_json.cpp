// The JSON reader and writer of the qm_http module, called directly on the
// server's own VM with the module API table the server hands its modules.
// The input after the first byte is a document. One that reads must write,
// and the text written must read again to the same value (integral numbers
// may come back as integers, numbers beyond the writer's range as null); no
// value read is nested deeper than the reader's bound. The first byte picks
// what is written: the value itself, or the value inside shared containers,
// inside a cycle (which must be refused), under keys that are not strings, or
// next to values JSON has no form for (functions, instances whose _tostring
// throws, weak references). URL encoding must decode to the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <squirrel.h>

#include "ext/ext_modules.h"
#include "qm_http.h"
#include "script/script_vm.h"
#include "world/world_state.h"

namespace {

// Deepest container level a value read may reach: the reader refuses the
// 65th level.
constexpr int JSON_LEVELS_MAX = 64;

// Each takes the value read and returns what is written; `expect` says how
// the write must end, `levels` how many levels deeper the value read sits in
// what is written.
enum WrapExpect { WRAP_EXACT, WRAP_WRITES, WRAP_CYCLE };
struct Wrap {
  const char* source;
  WrapExpect expect;
  int levels;
};
const Wrap WRAPS[] = {
    {"return function(v) { return v; }", WRAP_EXACT, 0},
    {"return function(v) { return [v, v, { k = v, [\"\"] = [v] }]; }", WRAP_WRITES, 3},
    {"return function(v) { local a = [v]; a.append({ inner = a }); return a; }", WRAP_CYCLE, 1},
    {"return function(v) { local t = {}; t[1] <- v; t[2.5] <- v; t[true] <- v; t[-9223372036854775807 - 1] <- v; "
     "return t; }",
     WRAP_WRITES, 1},
    {"return function(v) { class C { function _tostring() { throw v; } } class D { function _tostring() { return v; } } "
     "local t = { x = v }; return [C(), D(), print, function() {}, C, t.weakref(), 0.0 / 0.0, 1e308 * 10, "
     "9223372036854775807, 1e-320, -0.0, v]; }",
     WRAP_WRITES, 1},
};
constexpr size_t WRAP_COUNT = sizeof WRAPS / sizeof WRAPS[0];

HSQOBJECT g_wraps[WRAP_COUNT];

HSQUIRRELVM vm() {
  static bool started = false;
  if (!started) {
    if (!freopen("/dev/null", "w", stdout)) abort();
    world_state_init();
    if (!script_vm_start()) abort();
    HSQUIRRELVM v = script_vm();
    // What SQLoad would receive.
    qmhttp::sq = ext_module_api();
    for (size_t i = 0; i < WRAP_COUNT; ++i) {
      const char* s = WRAPS[i].source;
      if (SQ_FAILED(sq_compilebuffer(v, s, static_cast<SQInteger>(strlen(s)), "wrap", SQTrue))) abort();
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) abort();
      sq_resetobject(&g_wraps[i]);
      sq_getstackobj(v, -1, &g_wraps[i]);
      sq_addref(v, &g_wraps[i]);
      sq_pop(v, 2);
    }
    started = true;
  }
  return script_vm();
}

bool is_number(SQObjectType t) { return t == OT_INTEGER || t == OT_FLOAT; }

double number_at(HSQUIRRELVM v, SQInteger idx) {
  if (sq_gettype(v, idx) == OT_INTEGER) {
    SQInteger n = 0;
    sq_getinteger(v, idx, &n);
    return static_cast<double>(n);
  }
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  return static_cast<double>(f);
}

std::string string_at(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* s = nullptr;
  sq_getstring(v, idx, &s);
  return std::string(s, static_cast<size_t>(sq_getsize(v, idx)));
}

[[noreturn]] void mismatch(const char* what) {
  fprintf(stderr, "JSON round trip: %s\n", what);
  abort();
}

// The value read first (at a) against the value read from its written text
// (at b); both absolute stack indices. Aborts on a difference.
void same_value(HSQUIRRELVM v, SQInteger a, SQInteger b, int level) {
  if (level > JSON_LEVELS_MAX) mismatch("a value nested deeper than the reader allows");
  SQObjectType ta = sq_gettype(v, a), tb = sq_gettype(v, b);
  if (ta == OT_FLOAT) {
    double d = number_at(v, a);
    if (std::isnan(d) || d < -1e300 || d > 1e300) {
      if (tb != OT_NULL) mismatch("a number beyond the writer's range did not come back as null");
      return;
    }
  }
  if (is_number(ta) && is_number(tb)) {
    if (number_at(v, a) != number_at(v, b)) mismatch("a number changed");
    return;
  }
  if (ta != tb) mismatch("a value changed its type");
  switch (ta) {
    case OT_NULL: return;
    case OT_BOOL: {
      SQBool x = SQFalse, y = SQFalse;
      sq_getbool(v, a, &x);
      sq_getbool(v, b, &y);
      if (x != y) mismatch("a boolean changed");
      return;
    }
    case OT_STRING:
      if (string_at(v, a) != string_at(v, b)) mismatch("a string changed");
      return;
    case OT_ARRAY: {
      SQInteger n = sq_getsize(v, a);
      if (n != sq_getsize(v, b)) mismatch("an array changed its length");
      for (SQInteger i = 0; i < n; ++i) {
        sq_pushinteger(v, i);
        sq_rawget(v, a);
        sq_pushinteger(v, i);
        sq_rawget(v, b);
        SQInteger top = sq_gettop(v);
        same_value(v, top - 1, top, level + 1);
        sq_pop(v, 2);
      }
      return;
    }
    case OT_TABLE: {
      if (sq_getsize(v, a) != sq_getsize(v, b)) mismatch("an object changed its key count");
      SQInteger base = sq_gettop(v);
      sq_pushnull(v);
      while (SQ_SUCCEEDED(sq_next(v, a))) {
        // key at base + 2, value at base + 3
        sq_push(v, base + 2);
        if (SQ_FAILED(sq_rawget(v, b))) mismatch("an object lost a key");
        same_value(v, base + 3, base + 4, level + 1);
        sq_pop(v, 3);
      }
      sq_settop(v, base);
      return;
    }
    default: mismatch("the reader made a value JSON has no form for");
  }
}

// The level of the deepest value inside the container at idx (0 for a
// value that is no container or an empty one).
int deepest_level(HSQUIRRELVM v, SQInteger idx) {
  SQObjectType t = sq_gettype(v, idx);
  if (t != OT_ARRAY && t != OT_TABLE) return 0;
  int deepest = 0;
  SQInteger base = sq_gettop(v);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, idx))) {
    int d = 1 + deepest_level(v, base + 3);
    if (d > deepest) deepest = d;
    sq_pop(v, 2);
  }
  sq_settop(v, base);
  return deepest;
}

void url_round_trip(const uint8_t* data, size_t size) {
  const char* s = reinterpret_cast<const char*>(data);
  std::string encoded = qmhttp::url_encode(s, size);
  for (char c : encoded)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~%", c)))
      mismatch("URL encoding left a character that needs escaping");
  if (qmhttp::url_decode(encoded.data(), encoded.size()) != std::string(s, size))
    mismatch("URL decoding did not give the bytes back");
  qmhttp::url_decode(s, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  HSQUIRRELVM v = vm();
  const Wrap& wrap = WRAPS[data[0] % WRAP_COUNT];
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t len = size - 1;
  url_round_trip(data + 1, len);

  SQInteger top = sq_gettop(v);
  std::string error;
  // The reader gets exactly the input bytes: a read past them is a finding.
  if (!qmhttp::json_read(v, text, len, &error)) {
    if (sq_gettop(v) != top) mismatch("a failed read left values on the stack");
    if (error.rfind("invalid JSON at offset ", 0) != 0)
      mismatch("a failed read without its message");
    return 0;
  }
  if (sq_gettop(v) != top + 1) mismatch("a read pushed other than one value");
  SQInteger first = top + 1;

  sq_pushobject(v, g_wraps[&wrap - WRAPS]);
  sq_pushroottable(v);
  sq_push(v, first);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) abort();
  SQInteger written_value = sq_gettop(v);

  std::string out;
  error.clear();
  bool wrote = qmhttp::json_write(v, written_value, &out, &error);
  if (sq_gettop(v) != written_value) mismatch("the writer left the stack changed");
  if (wrap.expect == WRAP_CYCLE) {
    if (wrote) mismatch("a cycle was written");
    sq_settop(v, top);
    sq_collectgarbage(v);
    return 0;
  }
  if (!wrote) mismatch(error.c_str());
  SQInteger before = sq_gettop(v);
  if (!qmhttp::json_read(v, out.data(), out.size(), &error)) {
    // The writer writes null from the 65th level on, and the reader refuses
    // any value there: a value that deep does not read again, by design.
    if (error.find("nested too deep") != std::string::npos &&
        deepest_level(v, first) + wrap.levels > JSON_LEVELS_MAX) {
      sq_settop(v, top);
      sq_collectgarbage(v);
      return 0;
    }
    fprintf(stderr, "written: %.200s\nerror: %s\n", out.c_str(), error.c_str());
    mismatch("the text written does not read again");
  }
  if (wrap.expect == WRAP_EXACT) same_value(v, first, before + 1, 0);
  sq_settop(v, top);
  sq_collectgarbage(v);
  return 0;
}
