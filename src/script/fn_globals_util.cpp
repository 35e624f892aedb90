// Small utilities for scripts: distances, number tests, tokens, the clocks
// and dates, and the type tests.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

#include "script/fn_globals.h"
#include "script/script_bind.h"

namespace {

// Texts the token functions look at, and the most tokens they find.
constexpr size_t TOKEN_TEXT_MAX = 2047;
// Also the size of the two arrays in Tokens, so tokens_split must stop at this count to stay
// inside them.
constexpr int TOKEN_MAX = 256;
// The first GetTickCount returns this, so scripts that subtract a start
// time from the count never see small values.
constexpr int64_t TICK_FIRST_VALUE = 600000;
// Squirrel reads a character literal as an integer, so a script writes 'u' and the native compares
// plain numbers.
constexpr SQInteger DATE_KIND_UTC = 'u';

// The flag is separate because no origin value could mean "unset": it is the time now minus
// 600000, which is negative while the monotonic clock is still below ten minutes.
struct TickOrigin {
  bool set;
  int64_t origin_ms;
};
// Static storage starts out zeroed, so the origin is unset until the first GetTickCount.
TickOrigin g_tick;

// The monotonic clock does not jump when the system time is changed. The nanoseconds are cut down,
// not rounded: 12 s and 345678901 ns give 12345.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The server's start, for clock(): taken when the library is first loaded.
const double g_process_start_seconds = monotonic_seconds();

// Number texts are read in the C locale whatever the environment says.
locale_t c_locale() {
  // Created on first use and kept for the life of the process, so a number test does not build a
  // locale each time.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// A fixed list in place of isspace, whose answer depends on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number: digits, sign, point and exponent only, so "inf", "nan"
// and hexadecimal forms that strtod also reads are not numbers here.
bool decimal_chars(const char* begin, const char* end) {
  for (const char* c = begin; c < end; ++c)
    if (!((*c >= '0' && *c <= '9') || *c == '+' || *c == '-' || *c == '.' || *c == 'e' || *c == 'E')) return false;
  return true;
}

// The starts and lengths are offsets into text, the struct's own copy, so tokens need no strings
// of their own and stay valid until the next split.
struct Tokens {
  std::string text;
  int starts[TOKEN_MAX];
  int lengths[TOKEN_MAX];
  int count;
};

// Every character of separators splits on its own, and a run of them counts as one gap, so no
// token is empty: "a,,b" split at "," gives starts 0 and 3 with lengths 1 and 1. Tokens past the
// 256th are ignored.
void tokens_split(const char* text, const char* separators, Tokens* out) {
  // Cuts the text at 2047 bytes or its first zero. The copy therefore holds no zero byte, which
  // matters because strchr would match one against the terminator of separators.
  out->text.assign(text, strnlen(text, TOKEN_TEXT_MAX));
  out->count = 0;
  size_t i = 0, n = out->text.size();
  while (i < n && out->count < TOKEN_MAX) {
    while (i < n && strchr(separators, out->text[i])) ++i;
    // Trailing separators end up here; without this test they would add an empty token.
    if (i >= n) break;
    size_t start = i;
    while (i < n && !strchr(separators, out->text[i])) ++i;
    out->starts[out->count] = static_cast<int>(start);
    out->lengths[out->count] = static_cast<int>(i - start);
    ++out->count;
  }
}

// Clears the output first, so a caller's uninitialised vector holds zeros before the read.
bool vector_at(HSQUIRRELVM v, SQInteger idx, ScriptVector* out) {
  *out = ScriptVector{0.0f, 0.0f, 0.0f};
  return script_read_vector(v, idx, out);
}

SQInteger sq_GetDistance(HSQUIRRELVM v) {
  ScriptVector a, b;
  // Both arguments must be vectors; otherwise the result is 0.0 and no error is raised.
  if (!vector_at(v, 2, &a) || !vector_at(v, 3, &b)) {
    sq_pushfloat(v, 0.0);
    return 1;
  }
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  sq_pushfloat(v, static_cast<SQFloat>(std::sqrt(dx * dx + dy * dy + dz * dz)));
  return 1;
}

// Accepts two vectors, whose z is ignored, or four plain numbers in the order x1, y1, x2, y2. The
// numbers 0, 0, 3, 4 give 5.0; any other mix gives 0.0.
SQInteger sq_GetDistance2D(HSQUIRRELVM v) {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ScriptVector a, b;
  if (vector_at(v, 2, &a) && vector_at(v, 3, &b)) {
    x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
  } else if (script_arg_is_number(v, 2) && script_arg_is_number(v, 3) && script_arg_is_number(v, 4) &&
             script_arg_is_number(v, 5)) {
    x1 = script_arg_float(v, 2, 0), y1 = script_arg_float(v, 3, 0);
    x2 = script_arg_float(v, 4, 0), y2 = script_arg_float(v, 5, 0);
  } else {
    sq_pushfloat(v, 0.0);
    return 1;
  }
  float dx = x1 - x2, dy = y1 - y2;
  sq_pushfloat(v, static_cast<SQFloat>(std::sqrt(dx * dx + dy * dy)));
  return 1;
}

SQInteger sq_IsNum(HSQUIRRELVM v) {
  // Asks for the type only when the argument is there, and treats a missing one as null, which
  // then ends in false.
  SQObjectType t = script_arg_present(v, 2) ? sq_gettype(v, 2) : OT_NULL;
  if (t == OT_INTEGER || t == OT_FLOAT) {
    sq_pushbool(v, SQTrue);
    return 1;
  }
  const char* text = script_arg_string(v, 2, nullptr);
  sq_pushbool(v, text && script_text_is_number(text) ? SQTrue : SQFalse);
  return 1;
}

// Returns tokens n to m, counted from 1 with both ends included; m defaults to n. With "a b c d",
// a space, 2 and 3 the result is "b c". Null means there is no token n.
SQInteger sq_GetTok(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, "");
  const char* separators = script_arg_string(v, 3, "");
  int64_t n = script_arg_int64(v, 4, 0);
  int64_t m = script_arg_int64(v, 5, n);
  // Static to keep the large struct off the stack. Each call overwrites it, so nothing may hold on
  // to its contents afterwards.
  static Tokens tokens;
  if (n < 1 || !separators[0]) {
    sq_pushnull(v);
    return 1;
  }
  tokens_split(text, separators, &tokens);
  if (n > tokens.count) {
    sq_pushnull(v);
    return 1;
  }
  // First m is raised to n, then lowered to the count. As n is already known not to exceed the
  // count, the range always holds at least one token.
  if (m < n) m = n;
  if (m > tokens.count) m = tokens.count;
  std::string out;
  for (int64_t i = n; i <= m && out.size() < TOKEN_TEXT_MAX; ++i) {
    // Tokens are joined by the whole separator text, not by the character found between them: with
    // ", " as separators "a,b" comes back as "a, b".
    if (i > n) out += separators;
    int k = static_cast<int>(i - 1);
    out.append(tokens.text, static_cast<size_t>(tokens.starts[k]), static_cast<size_t>(tokens.lengths[k]));
  }
  // The loop checks the length only before each token, so the last one may overshoot and is
  // trimmed here.
  if (out.size() > TOKEN_TEXT_MAX) out.resize(TOKEN_TEXT_MAX);
  sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
  return 1;
}

SQInteger sq_NumTok(HSQUIRRELVM v) {
  const char* text = script_arg_string(v, 2, "");
  const char* separators = script_arg_string(v, 3, "");
  // With no separators a text would count as one token; the answer is 0 instead, in step with
  // GetTok, which returns null.
  if (!separators[0]) {
    sq_pushinteger(v, 0);
    return 1;
  }
  static Tokens tokens;
  tokens_split(text, separators, &tokens);
  sq_pushinteger(v, tokens.count);
  return 1;
}

SQInteger sq_GetTickCount(HSQUIRRELVM v) {
  int64_t now = monotonic_ms();
  // The first call fixes the origin. If the clock reads 50000, the origin becomes -550000 and the
  // result 600000; a call 1500 ms later gives 601500.
  if (!g_tick.set) {
    g_tick.set = true;
    g_tick.origin_ms = now - TICK_FIRST_VALUE;
  }
  sq_pushinteger(v, static_cast<SQInteger>(now - g_tick.origin_ms));
  return 1;
}

// Seconds since the epoch in 64 bits: the 32-bit value turns negative in 2038.
SQInteger sq_GetTime(HSQUIRRELVM v) {
  sq_pushinteger(v, static_cast<SQInteger>(time(nullptr)));
  return 1;
}

// Seconds since the server started, from the monotonic clock: the C clock()
// counts processor time and would stand still while the server idles.
SQInteger sq_clock(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(monotonic_seconds() - g_process_start_seconds));
  return 1;
}

// Expects the table on top of the stack. After the key and value are pushed it sits at -3, and
// sq_newslot pops both, so the table is on top again for the next call.
void table_int(HSQUIRRELVM v, const char* key, SQInteger value) {
  sq_pushstring(v, key, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}

SQInteger sq_date(HSQUIRRELVM v) {
  time_t when = time(nullptr);
  SQInteger kind = 0;
  // The kind is read only when a first argument is present, so asking for UTC means passing a time
  // as well. If that argument is not an integer, the current time stays.
  if (script_arg_present(v, 2)) {
    int64_t t = 0;
    if (script_arg_integer(v, 2, &t)) when = static_cast<time_t>(t);
    kind = static_cast<SQInteger>(script_arg_int64(v, 3, 0));
  }
  tm parts{};
  // Any kind other than 'u' gives local time. The _r forms fill the local struct instead of a
  // buffer shared by the whole process.
  bool ok = kind == DATE_KIND_UTC ? gmtime_r(&when, &parts) != nullptr : localtime_r(&when, &parts) != nullptr;
  if (!ok) return script_throw(v, "crt api failure");
  // The table, a key and a value: within the room every native has.
  sq_newtable(v);
  table_int(v, "sec", parts.tm_sec);
  table_int(v, "min", parts.tm_min);
  table_int(v, "hour", parts.tm_hour);
  table_int(v, "day", parts.tm_mday);
  // Months run from 0 to 11, as in struct tm, and so do weekdays from 0 for Sunday and year days
  // from 0; only the year is adjusted.
  table_int(v, "month", parts.tm_mon);
  table_int(v, "year", static_cast<SQInteger>(parts.tm_year) + 1900);
  table_int(v, "wday", parts.tm_wday);
  table_int(v, "yday", parts.tm_yday);
  return 1;
}

// A missing argument counts as null, so isnull() without arguments is true and the other type
// tests are false.
SQObjectType arg_type(HSQUIRRELVM v) { return script_arg_present(v, 2) ? sq_gettype(v, 2) : OT_NULL; }

// Squirrel's own sq_is* macros take the plain names, hence TypeIs_*.
template <SQObjectType Type>
SQInteger type_test(HSQUIRRELVM v) {
  sq_pushbool(v, arg_type(v) == Type ? SQTrue : SQFalse);
  return 1;
}
// Each wrapper binds one type at compile time; scripts see it under the alias in the table below,
// such as isstring.
SQInteger sq_TypeIs_string(HSQUIRRELVM v) { return type_test<OT_STRING>(v); }
SQInteger sq_TypeIs_integer(HSQUIRRELVM v) { return type_test<OT_INTEGER>(v); }
SQInteger sq_TypeIs_float(HSQUIRRELVM v) { return type_test<OT_FLOAT>(v); }
SQInteger sq_TypeIs_bool(HSQUIRRELVM v) { return type_test<OT_BOOL>(v); }
SQInteger sq_TypeIs_null(HSQUIRRELVM v) { return type_test<OT_NULL>(v); }
SQInteger sq_TypeIs_array(HSQUIRRELVM v) { return type_test<OT_ARRAY>(v); }
SQInteger sq_TypeIs_table(HSQUIRRELVM v) { return type_test<OT_TABLE>(v); }
SQInteger sq_TypeIs_class(HSQUIRRELVM v) { return type_test<OT_CLASS>(v); }
SQInteger sq_TypeIs_instance(HSQUIRRELVM v) { return type_test<OT_INSTANCE>(v); }
SQInteger sq_TypeIs_generator(HSQUIRRELVM v) { return type_test<OT_GENERATOR>(v); }
SQInteger sq_TypeIs_thread(HSQUIRRELVM v) { return type_test<OT_THREAD>(v); }
SQInteger sq_TypeIs_weakref(HSQUIRRELVM v) { return type_test<OT_WEAKREF>(v); }

const ScriptFunctionEntry UTIL_FUNCTIONS[] = {
    SCRIPT_FN(GetDistance), SCRIPT_FN(GetDistance2D), SCRIPT_FN(IsNum),       SCRIPT_FN(GetTok),
    SCRIPT_FN(NumTok),      SCRIPT_FN(GetTickCount),  SCRIPT_FN(GetTime),     SCRIPT_FN_ALIAS("time", GetTime),
    SCRIPT_FN(date),        SCRIPT_FN(clock),         SCRIPT_FN_ALIAS("isstring", TypeIs_string),    SCRIPT_FN_ALIAS("isinteger", TypeIs_integer),
    SCRIPT_FN_ALIAS("isfloat", TypeIs_float),     SCRIPT_FN_ALIAS("isbool", TypeIs_bool),        SCRIPT_FN_ALIAS("isnull", TypeIs_null),      SCRIPT_FN_ALIAS("isarray", TypeIs_array),
    SCRIPT_FN_ALIAS("istable", TypeIs_table),     SCRIPT_FN_ALIAS("isclass", TypeIs_class),       SCRIPT_FN_ALIAS("isinstance", TypeIs_instance),  SCRIPT_FN_ALIAS("isgenerator", TypeIs_generator),
    SCRIPT_FN_ALIAS("isthread", TypeIs_thread),    SCRIPT_FN_ALIAS("isweakref", TypeIs_weakref),
};

}  // namespace

// True when the whole text is one decimal number with optional space around it. " 12.5 " passes;
// "12abc" fails because parsing stops at the a, and "0x10" fails because strtod accepts the x but
// decimal_chars does not.
bool script_text_is_number(const char* text) {
  while (is_space(*text)) ++text;
  // Leading space is skipped before this so that the range given to decimal_chars starts at the
  // number; strtod would skip the space itself, but the character check would reject it.
  if (!*text) return false;
  char* end = nullptr;
  strtod_l(text, &end, c_locale());
  if (end == text || !decimal_chars(text, end)) return false;
  while (is_space(*end)) ++end;
  return *end == '\0';
}

// Clears the flag, so the next GetTickCount starts again from 600000.
void script_tick_origin_forget() { g_tick = TickOrigin{}; }

void script_globals_util_register(HSQUIRRELVM v) {
  script_functions_register(v, UTIL_FUNCTIONS, SCRIPT_COUNT(UTIL_FUNCTIONS));
}
