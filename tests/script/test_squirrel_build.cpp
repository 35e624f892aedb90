// The Squirrel library the server links: 64-bit integers, doubles, and
// integer overflow in division reported as a script error instead of a
// SIGFPE that would take the whole server down.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <squirrel.h>
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>

namespace {

// Script outcome: either a returned integer or float, or the error text.
struct ScriptResult {
  bool ok = false;
  SQObjectType type = OT_NULL;
  SQInteger integer = 0;
  SQFloat number = 0;
  std::string error;
};

// One VM per run, with the standard libraries the server registers.
class SquirrelVm {
 public:
  SquirrelVm() {
    vm_ = sq_open(1024);
    sq_pushroottable(vm_);
    sqstd_register_bloblib(vm_);
    sqstd_register_iolib(vm_);
    sqstd_register_mathlib(vm_);
    sqstd_register_stringlib(vm_);
    sqstd_register_systemlib(vm_);
    sq_pop(vm_, 1);
  }
  ~SquirrelVm() { sq_close(vm_); }
  SquirrelVm(const SquirrelVm&) = delete;
  SquirrelVm& operator=(const SquirrelVm&) = delete;

  ScriptResult run(const std::string& source) {
    ScriptResult result;
    SQInteger top = sq_gettop(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.c_str(), static_cast<SQInteger>(source.size()), "test", SQFalse))) {
      result.error = "compile error";
      sq_settop(vm_, top);
      return result;
    }
    sq_pushroottable(vm_);
    if (SQ_FAILED(sq_call(vm_, 1, SQTrue, SQFalse))) {
      result.error = last_error();
      sq_settop(vm_, top);
      return result;
    }
    result.ok = true;
    result.type = sq_gettype(vm_, -1);
    if (result.type == OT_INTEGER) sq_getinteger(vm_, -1, &result.integer);
    if (result.type == OT_FLOAT) sq_getfloat(vm_, -1, &result.number);
    sq_settop(vm_, top);
    return result;
  }

 private:
  std::string last_error() {
    sq_getlasterror(vm_);
    const SQChar* text = nullptr;
    std::string error = SQ_SUCCEEDED(sq_getstring(vm_, -1, &text)) ? text : "(no error text)";
    sq_pop(vm_, 1);
    return error;
  }
  HSQUIRRELVM vm_;
};

constexpr int64_t kInt64Min = INT64_MIN;

}  // namespace

TEST(SquirrelBuild, HeadersAgreeWithLibrary) {
  static_assert(sizeof(SQInteger) == 8, "script integers are 64-bit");
  static_assert(sizeof(SQFloat) == 8, "script floats are doubles (SQUSEDOUBLE)");
  SquirrelVm vm;
  ScriptResult intsize = vm.run("return _intsize_;");
  ScriptResult floatsize = vm.run("return _floatsize_;");
  ASSERT_TRUE(intsize.ok) << intsize.error;
  ASSERT_TRUE(floatsize.ok) << floatsize.error;
  EXPECT_EQ(intsize.integer, 8);
  EXPECT_EQ(floatsize.integer, 8);
}

TEST(SquirrelBuild, IntegerArithmeticIs64Bit) {
  struct Case {
    const char* source;
    int64_t expected;
  };
  const Case cases[] = {
      {"return 2147483647 + 1;", INT64_C(2147483648)},
      {"return 65536 * 65536;", INT64_C(4294967296)},
      {"return 1 << 40;", INT64_C(1099511627776)},
      {"return 9223372036854775807;", INT64_MAX},
      // The old 32-bit guard wrongly refused this one.
      {"return (-2147483647 - 1) / -1;", INT64_C(2147483648)},
      {"return (-2147483647 - 1) % -1;", 0},
      {"return -7 / 2;", -3},
      {"return -7 % 2;", -1},
      // Integers wrap as the language intends, also under the sanitizers.
      {"return 9223372036854775807 + 1;", kInt64Min},
      {"return 0xFFFFFFFF;", INT64_C(4294967295)},
  };
  SquirrelVm vm;
  for (const Case& c : cases) {
    ScriptResult r = vm.run(c.source);
    ASSERT_TRUE(r.ok) << c.source << ": " << r.error;
    ASSERT_EQ(r.type, OT_INTEGER) << c.source;
    EXPECT_EQ(r.integer, c.expected) << c.source;
  }
}

TEST(SquirrelBuild, FloatsAreDoubles) {
  SquirrelVm vm;
  ScriptResult r = vm.run("return 1.0 / 3.0;");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.type, OT_FLOAT);
  EXPECT_EQ(r.number, 1.0 / 3.0);
  // 2^53 + 1 is not a float but rounds to 2^53 only in double precision.
  r = vm.run("return (9007199254740992.0 + 2.0).tointeger();");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, INT64_C(9007199254740994));
}

// Every way a script can divide: the operator on locals and on constants,
// compound assignment on locals, table slots, class members and outer
// variables, each for / and %.
TEST(SquirrelBuild, SmallestIntegerByMinusOneIsAScriptError) {
  const char* sources[] = {
      "return (-9223372036854775807 - 1) / -1;",
      "return (-9223372036854775807 - 1) % -1;",
      "local a = -9223372036854775807 - 1; local b = -1; return a / b;",
      "local a = -9223372036854775807 - 1; local b = -1; return a % b;",
      "local a = -9223372036854775807 - 1; a /= -1; return a;",
      "local a = -9223372036854775807 - 1; a %= -1; return a;",
      "local t = { v = -9223372036854775807 - 1 }; t.v /= -1; return t.v;",
      "local t = { v = -9223372036854775807 - 1 }; t.v %= -1; return t.v;",
      "class C { v = -9223372036854775807 - 1; } local c = C(); c.v /= -1; return c.v;",
      "class C { v = -9223372036854775807 - 1; } local c = C(); c.v %= -1; return c.v;",
      "local a = -9223372036854775807 - 1; local f = function() { a /= -1; return a; }; return f();",
      "local a = -9223372036854775807 - 1; local f = function() { a %= -1; return a; }; return f();",
      "local a = [-9223372036854775807 - 1]; a[0] /= -1; return a[0];",
  };
  SquirrelVm vm;
  for (const char* source : sources) {
    ScriptResult r = vm.run(source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_EQ(r.error, "integer overflow") << source;
  }
  // The VM is still usable afterwards.
  ScriptResult after = vm.run("return 6 / -1;");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.integer, -6);
}

// A failed modulo stops the script like every other arithmetic error.
TEST(SquirrelBuild, ModuloByZeroStopsTheScript) {
  SquirrelVm vm;
  ScriptResult r = vm.run("local a = 5; local b = 0; local c = a % b; return 1;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "modulo by zero");
  r = vm.run("local a = 5; local b = 0; return a / b;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "division by zero");
}

// Endless recursion ends in a script error instead of eating the server's
// memory; deep but finite recursion still works.
TEST(SquirrelBuild, EndlessRecursionIsAScriptError) {
  SquirrelVm vm;
  ScriptResult r = vm.run("local f; f = function(n) { return f(n + 1) + 1; }; return f(0);");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "stack overflow");
  r = vm.run("local f; f = function(n) { return n == 0 ? 0 : f(n - 1) + 1; }; return f(5000);");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, 5000);
  // Tail calls do not deepen the stack.
  r = vm.run("local f; f = function(n) { if (n == 0) return 7; return f(n - 1); }; return f(100000);");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, 7);
}

// A native function cannot run as a thread: it has no script prototype to
// size the thread's stack from. Before the mend newthread(print) crashed.
TEST(SquirrelBuild, NewthreadOfANativeFunctionIsAScriptError) {
  SquirrelVm vm;
  ScriptResult r = vm.run("local t = newthread(print); return 1;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "newthread needs a script function");
  r = vm.run("local t = newthread(function(a) { return a + 1; }); return t.call(41);");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, 42);
}

// Float keys beyond the integer range are hashed without an out-of-range
// conversion (the sanitizer build checks float casts) and still find their
// slot; ordinary float keys behave as before.
TEST(SquirrelBuild, HugeFloatKeysAreUsable) {
  const char* sources[] = {
      "local t = {}; t[1e19] <- 5; return t[1e19];",
      "local t = {}; t[-1e300] <- 5; return t[-1e300];",
      "local t = {}; local inf = 1e308 * 10; t[inf] <- 5; return t[inf];",
      "local t = {}; t[2.5] <- 5; return t[2.5];",
      "local t = { [1e19] = 5 }; return t[1e19];",
  };
  SquirrelVm vm;
  for (const char* source : sources) {
    ScriptResult r = vm.run(source);
    ASSERT_TRUE(r.ok) << source << ": " << r.error;
    EXPECT_EQ(r.integer, 5) << source;
  }
}

// Compile errors inside loop bodies are reported like any other; the
// sanitizer build's leak check would fail this test if the compiler lost
// memory on the way out.
TEST(SquirrelBuild, CompileErrorsInLoopBodiesLeaveNothingBehind) {
  const char* sources[] = {
      "for (local i = 0; i < 3; i++) { local x = ; }",
      "for (local i = 0; i < 3; i++) for (local j = 0; j < 3; j++) { local x = ; }",
      "for (;;) { local x = ; }",
  };
  SquirrelVm vm;
  for (const char* source : sources) {
    ScriptResult r = vm.run(source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_EQ(r.error, "compile error") << source;
  }
  ScriptResult r = vm.run("local n = 0; for (local i = 0; i < 3; i++) n += i; return n;");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, 3);
}

// A native that reserves stack room (the value printer does, for nested
// containers) may make the VM move its stack; a closure's open outer
// variables point into it and must move too. The sanitizer build reads
// freed memory here without the mend.
TEST(SquirrelBuild, ReservingStackRoomKeepsOuterVariables) {
  HSQUIRRELVM v = sq_open(1024);
  sq_pushroottable(v);
  sq_pushstring(v, "reserve", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        sq_reservestack(vm, 100000);
        return 0;
      },
      0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  const char* source = "local x = 41; local f = function() { reserve(); return x + 1; }; return f();";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, source, static_cast<SQInteger>(strlen(source)), "test", SQFalse)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  SQInteger result = 0;
  sq_getinteger(v, -1, &result);
  EXPECT_EQ(result, 42);
  sq_close(v);
}

// A call deep inside a nested expression uses a target register above 127;
// read as a signed byte it pointed below the caller's frame.
TEST(SquirrelBuild, CallsInsideDeeplyNestedExpressionsKeepTheirResult) {
  SquirrelVm vm;
  for (int depth : {100, 127, 128, 200, 240}) {
    std::string source = "local f = function() { return 7; }; local x = " + std::string(depth, '[') + "f()" +
                         std::string(depth, ']') + "; local y = x; for (local i = 0; i < " + std::to_string(depth) +
                         "; i++) y = y[0]; return y;";
    ScriptResult r = vm.run(source);
    ASSERT_TRUE(r.ok) << depth << ": " << r.error;
    EXPECT_EQ(r.integer, 7) << depth;
  }
}

// A tail call (return f(...)) reuses the caller's frame; the caller's
// locals above the callee's frame must not outlive the call. The weak
// reference shows whether anything still holds the array.
TEST(SquirrelBuild, TailCallsReleaseTheCallersLocals) {
  SquirrelVm vm;
  ASSERT_TRUE(vm.run("function small(x) { return x; }\n"
                     "function big(tail) {\n"
                     "  local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;\n"
                     "  local kept = array(1000, 0);\n"
                     "  ::watch <- kept.weakref();\n"
                     "  if (tail) return small(0);\n"
                     "  local r = small(0);\n"
                     "  return r;\n"
                     "}\n"
                     "return 0;")
                  .ok);
  for (const char* tail : {"false", "true"}) {
    ScriptResult r = vm.run(std::string("big(") + tail + "); return ::watch == null ? 1 : 0;");
    ASSERT_TRUE(r.ok) << tail << ": " << r.error;
    EXPECT_EQ(r.integer, 1) << "tail call " << tail << " left the array alive";
  }
  // The same from inside a handler-like chain of calls.
  ScriptResult r = vm.run(
      "function outer() { local t = { big = array(100, 0) }; ::watch <- t.weakref(); return small(t.len()); }\n"
      "function caller() { local x = outer(); return x; }\n"
      "caller(); return ::watch == null ? 1 : 0;");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.integer, 1);
}
