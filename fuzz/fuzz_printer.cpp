// The value printer and the error handlers show whatever a script hands
// them. The input drives a small grammar that writes a Squirrel value (edge
// numbers, byte strings, shared and cyclic containers, weak references,
// classes whose _tostring throws or returns no string, large and deep
// containers); the value is then printed, formatted, thrown and raised as a
// runtime error inside a nested call.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <squirrel.h>

#include "script/script_print.h"
#include "script/script_vm.h"
#include "world/world_state.h"

namespace {

// Turns input bytes into the source text of one Squirrel expression. Each choice takes the next
// byte modulo the number of options, so the same input gives the same kinds of value.
struct Grammar {
  const uint8_t* p;
  size_t left;
  // Once the input runs out this gives 0, which picks case 0 and its first entry in value(), so an
  // unfinished expression closes with plain "0" values.
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }

  // Writes one expression, calling itself for the parts inside it. Depths 0 to 6 read the input;
  // below that the fixed "1" ends the recursion, however long the input is.
  std::string value(int depth) {
    if (depth > 6) return "1";
    switch (byte() % 13) {
      case 0: {
        static const char* const ints[] = {"0", "-1", "2147483647", "-2147483648", "4294967295",
                                           "9223372036854775807", "(-9223372036854775807 - 1)", "0x7F"};
        return ints[byte() % 8];
      }
      case 1: {
        static const char* const floats[] = {"0.0", "-0.0", "(0.0 / 0.0)", "(1e308 * 10)", "(-1e308 * 10)",
                                             "1e19", "1.17549435e-38", "3.14159"};
        return floats[byte() % 8];
      }
      case 2: {
        std::string s = "\"";
        int n = byte() % 24;
        char hex[8];
        for (int i = 0; i < n; ++i) {
          snprintf(hex, sizeof hex, "\\x%02x", byte());
          s += hex;
        }
        return s + "\"";
      }
      case 3: {
        std::string s = "[";
        int n = byte() % 5;
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + value(depth + 1);
        return s + "]";
      }
      case 4: {
        std::string s = "{";
        int n = byte() % 4;
        for (int i = 0; i < n; ++i) s += "[" + value(depth + 1) + "] = " + value(depth + 1) + ", ";
        return s + "}";
      }
      case 5: {
        // Sizes go in steps of 16, from 0 up to 255 * 16 = 4080; a byte of 3 gives 48.
        int n = (byte() << 4) % 4096;
        return "array(" + std::to_string(n) + ", " + value(depth + 1) + ")";
      }
      case 6:
        // The array holds itself, so a printer that follows elements without a limit would never
        // end.
        return "(function() { local a = [" + value(depth + 1) + "]; a.append(a); return a; })()";
      case 7:
        return "(function() { local t = { x = " + value(depth + 1) + " }; t.self <- t; return [t, t.weakref()]; })()";
      case 8:
        return "(function() { class C { function _tostring() { throw " + value(depth + 1) + "; } } return C(); })()";
      case 9:
        // The value is set after construction and handed back by _tostring, so the result is a
        // string only when the nested expression makes one.
        return "(function() { class C { v = null; function _tostring() { return v; } } local c = C(); c.v = " +
               value(depth + 1) + "; return c; })()";
      case 10: {
        // Up to 95 brackets cost a single depth step, so the nesting can go far past the limit of
        // value().
        int n = byte() % 96;
        return std::string(static_cast<size_t>(n), '[') + value(depth + 1) + std::string(static_cast<size_t>(n), ']');
      }
      case 11: {
        static const char* const others[] = {"null", "true", "false", "print", "function(a) { return a; }",
                                             "class { x = 1; }", "newthread(function() {})", "blob(16)"};
        return others[byte() % 8];
      }
      default: {
        // The text is written once and bound to a local, so the four uses of s refer to one value
        // instead of four equal copies.
        std::string shared = value(depth + 1);
        return "(function() { local s = " + shared + "; return [s, s, { a = s, b = [s] }]; })()";
      }
    }
  }
};

// Starts the VM on the first call and returns the same one for later inputs.
HSQUIRRELVM vm() {
  static bool started = false;
  if (!started) {
    // Printed lines are not what is being checked.
    if (!freopen("/dev/null", "w", stdout)) abort();
    world_state_init();
    if (!script_vm_start()) abort();
    started = true;
  }
  return script_vm();
}

void run(HSQUIRRELVM v, const std::string& source) {
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), "fuzz", SQTrue))) {
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) {
      std::string text = script_value_format(v, -1);
      (void)text;
    }
  }
  // The closure, the result or nothing may be left on the stack, depending on which step failed;
  // restoring the top covers each case.
  sq_settop(v, top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  HSQUIRRELVM v = vm();
  Grammar g{data + 1, size - 1};
  std::string value = g.value(0);
  // The last form counts n through 3, 2, 1 and 0, and reads the missing member at 0.
  static const char* const uses[] = {"return %s;", "print(%s); return 0;", "throw %s;",
                                     ("local f; f = function(n, v) { if (n == 0) return v.nosuchmember; "
                                      "return f(n - 1, v); }; return f(3, %s);")};
  std::string use = uses[data[0] % 4];
  size_t at = use.find("%s");
  std::string source = use.substr(0, at) + value + use.substr(at + 2);
  // QM_FUZZ_SHOW=1 shows the script an input stands for, to reproduce it.
  if (getenv("QM_FUZZ_SHOW")) fprintf(stderr, "script: %s\n", source.c_str());
  run(v, source);
  // Reference counting alone can't free the cyclic containers, which would otherwise pile up in
  // the shared VM from input to input.
  sq_collectgarbage(v);
  return 0;
}
