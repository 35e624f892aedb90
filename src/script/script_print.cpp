// Script output: the value printer behind print and error, and the error
// handlers that report compile and runtime errors through the error function.
#include "script/script_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/script_bind.h"
#include "script/script_host.h"
#include "script/script_stack.h"
#include "script/script_vm.h"

namespace {

constexpr size_t SCRIPT_PRINT_COMPACT_MAX = 100;   // longer: multi-line form
constexpr size_t SCRIPT_PRINT_ITEM_MAX = 80;       // longer nested items too
constexpr SQInteger SCRIPT_PRINT_ITEMS = 200;      // per container
constexpr int SCRIPT_PRINT_DEPTH = 5;              // nesting shown in full
constexpr size_t SCRIPT_PRINT_LINE_MAX = 4000;
// One print or error call writes at most this much (our figure): a shared
// array printed at every level would otherwise stall the main thread for a
// minute and fill the log with hundreds of megabytes.
constexpr size_t SCRIPT_PRINT_TOTAL_MAX = 65536;
constexpr const char* SCRIPT_PRINT_CUT_MARKER = "... (output cut)";
// Slots a container level pushes: the class, the iterator, key and value, a
// member read, and the class-name search (root table, iterator, key, value).
constexpr SQInteger SCRIPT_PRINT_LEVEL_SLOTS = 12;
constexpr size_t SCRIPT_PRINT_CLASS_NAMES = 32;  // classes one print remembers by name
constexpr SQInteger SCRIPT_CALLSTACK_LEVELS = 64;  // a runaway recursion stays readable
constexpr SQInteger SCRIPT_LOCALS_LEVELS = 10;

class ScriptValuePrinter {
 public:
  explicit ScriptValuePrinter(HSQUIRRELVM v) : v_(v) {}

  std::string top(SQInteger idx) {
    idx = absolute(idx);
    ScriptStackGuard room(v_, SCRIPT_PRINT_LEVEL_SLOTS);
    if (!room.ok()) return "<...>";
    std::string text = compact(idx, false, 0);
    if (text.size() > SCRIPT_PRINT_COMPACT_MAX && is_container(idx)) {
      used_ = 0;
      cut_ = false;
      text = multi(idx, 0);
    }
    return text;
  }

  bool cut() const { return cut_; }

 private:
  SQInteger absolute(SQInteger idx) const { return idx < 0 ? sq_gettop(v_) + idx + 1 : idx; }

  bool is_container(SQInteger idx) {
    SQObjectType t = sq_gettype(v_, idx);
    return t == OT_ARRAY || t == OT_TABLE || (t == OT_INSTANCE && instance_is_plain(idx));
  }

  const void* identity(SQInteger idx) const {
    HSQOBJECT o;
    sq_getstackobj(v_, idx, &o);
    return o._unVal.pRefCounted;
  }

  bool on_path(SQInteger idx) const {
    const void* id = identity(idx);
    for (const void* p : path_)
      if (p == id) return true;
    return false;
  }

  // The VM's own string conversion (which may run a _tostring metamethod).
  // An instance is converted once per value printed: a value that holds one
  // instance thousands of times would otherwise run its _tostring as often,
  // and whatever garbage each run leaves in reference cycles piles up until
  // the next collection (hundreds of megabytes for one print).
  std::string convert(SQInteger idx) {
    if (sq_gettype(v_, idx) == OT_INSTANCE) {
      const void* id = identity(idx);
      auto known = conversions_.find(id);
      if (known != conversions_.end()) return known->second;
      std::string text = convert_now(idx);
      conversions_.emplace(id, text);
      return text;
    }
    return convert_now(idx);
  }

  std::string convert_now(SQInteger idx) {
    SQInteger top = sq_gettop(v_);
    std::string text = "<?>";
    if (SQ_SUCCEEDED(sq_tostring(v_, idx))) {
      const SQChar* s = nullptr;
      if (SQ_SUCCEEDED(sq_getstring(v_, -1, &s))) text = s;
    } else {
      sq_reseterror(v_);
    }
    sq_settop(v_, top);
    return text;
  }

  // An instance without its own string conversion prints its members.
  bool instance_is_plain(SQInteger idx) { return convert(idx).rfind("(instance ", 0) == 0; }

  // The shortest root-table name that holds the class (Vector rather than
  // VectorClass), or "" when none does. The search walks the whole root
  // table, so one print remembers each class it named: a container of a
  // thousand instances of one class walks it once, not a thousand times.
  std::string class_name(SQInteger class_idx) {
    const void* id = identity(class_idx);
    for (const auto& known : class_names_)
      if (known.first == id) return known.second;
    std::string best = class_name_search(class_idx);
    // Remembered by address: the value being printed keeps its classes.
    if (class_names_.size() < SCRIPT_PRINT_CLASS_NAMES) class_names_.emplace_back(id, best);
    return best;
  }

  std::string class_name_search(SQInteger class_idx) {
    const void* id = identity(class_idx);
    std::string best;
    SQInteger top = sq_gettop(v_);
    sq_pushroottable(v_);
    sq_pushnull(v_);
    while (SQ_SUCCEEDED(sq_next(v_, -2))) {
      if (sq_gettype(v_, -1) == OT_CLASS && identity(-1) == id && sq_gettype(v_, -2) == OT_STRING) {
        const SQChar* key = nullptr;
        sq_getstring(v_, -2, &key);
        if (best.empty() || strlen(key) < best.size()) best = key;
      }
      sq_pop(v_, 2);
    }
    sq_settop(v_, top);
    return best;
  }

  std::string key_text(SQInteger idx) {
    if (sq_gettype(v_, idx) == OT_STRING) {
      const SQChar* s = nullptr;
      sq_getstring(v_, idx, &s);
      return s;
    }
    return "[" + compact(idx, true, 0) + "]";
  }

  std::string compact(SQInteger idx, bool nested, int depth) {
    switch (sq_gettype(v_, idx)) {
      case OT_NULL:
        return "null";
      case OT_STRING: {
        const SQChar* s = nullptr;
        sq_getstring(v_, idx, &s);
        std::string text;
        if (nested) text += '"';
        text += s;
        if (nested) text += '"';
        return text;
      }
      case OT_CLOSURE:
      case OT_NATIVECLOSURE:
        return "function";
      case OT_CLASS: {
        std::string name = class_name(idx);
        return "class " + (name.empty() ? std::string("(unnamed)") : name);
      }
      case OT_ARRAY:
      case OT_TABLE:
        return container(idx, depth, false, 0);
      case OT_INSTANCE: {
        std::string text = convert(idx);
        if (text.rfind("(instance ", 0) != 0) return text;
        return container(idx, depth, false, 0);
      }
      default:
        return convert(idx);
    }
  }

  std::string multi(SQInteger idx, int level) { return container(idx, level, true, level); }

  // One container in compact or multi-line form. indent counts nesting
  // levels of the multi-line layout (4 spaces each).
  std::string container(SQInteger idx, int depth, bool multiline, int indent) {
    // Every level reserves its own room: a deep call stack leaves a native
    // only a few free slots, and nested containers push on each level.
    ScriptStackGuard room(v_, SCRIPT_PRINT_LEVEL_SLOTS);
    if (!room.ok()) {
      cut_ = true;
      return "<...>";
    }
    SQObjectType t = sq_gettype(v_, idx);
    std::string prefix, open, close;
    SQInteger class_top = 0;
    if (t == OT_ARRAY) {
      open = "[";
      close = "]";
    } else if (t == OT_TABLE) {
      open = "{";
      close = "}";
    } else {
      SQInteger top = sq_gettop(v_);
      sq_getclass(v_, idx);
      std::string name = class_name(-1);
      prefix = name.empty() ? "instance" : name;
      class_top = top;
      open = "{";
      close = "}";
    }
    if (on_path(idx)) {
      if (class_top) sq_settop(v_, class_top);
      return "<cycle>";
    }
    if (depth > SCRIPT_PRINT_DEPTH) {
      if (class_top) sq_settop(v_, class_top);
      if (t == OT_ARRAY) return "[...]";
      if (t == OT_TABLE) return "{...}";
      return prefix;
    }
    path_.push_back(identity(idx));
    std::vector<std::string> items;
    bool more = false;
    SQInteger top = sq_gettop(v_);
    // Instances are walked through their class (members with their
    // defaults); each value is read from the instance itself.
    SQInteger walk = class_top ? sq_gettop(v_) : idx;
    sq_pushnull(v_);
    while (SQ_SUCCEEDED(sq_next(v_, walk))) {
      SQInteger key = sq_gettop(v_) - 1, value = sq_gettop(v_);
      if (class_top) {
        SQObjectType mt = sq_gettype(v_, value);
        if (mt == OT_CLOSURE || mt == OT_NATIVECLOSURE || mt == OT_CLASS) {
          sq_pop(v_, 2);
          continue;
        }
        sq_push(v_, key);
        if (SQ_FAILED(sq_rawget(v_, idx))) {
          sq_reseterror(v_);
          sq_pushnull(v_);
        }
        value = sq_gettop(v_);
      }
      if (static_cast<SQInteger>(items.size()) >= SCRIPT_PRINT_ITEMS || cut_) {
        more = true;
        sq_settop(v_, key + 1);
        sq_pop(v_, 2);
        break;
      }
      std::string text = item(value, depth + 1, multiline, indent + 1);
      if (t != OT_ARRAY) text = key_text(key) + " = " + text;
      used_ += text.size();
      if (used_ > SCRIPT_PRINT_TOTAL_MAX) cut_ = true;
      items.push_back(text);
      sq_settop(v_, key + 1);
      sq_pop(v_, 2);
    }
    sq_settop(v_, top);
    path_.pop_back();
    if (class_top) {
      sq_settop(v_, class_top);
      // Class members come out in hash order; sorted they read x, y, z.
      std::sort(items.begin(), items.end());
    }

    if (t == OT_INSTANCE && items.empty()) return prefix;
    std::string head = prefix.empty() ? open : prefix + " " + open;
    if (items.empty()) return head + close;
    std::string out = head;
    if (!multiline) {
      bool pad = t != OT_ARRAY;
      out += pad ? " " : "";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
      if (more) out += ", ...";
      out += pad ? " " : "";
      return out + close;
    }
    std::string inner(static_cast<size_t>(indent + 1) * 4, ' ');
    out += "\n";
    for (size_t i = 0; i < items.size(); ++i) out += inner + items[i] + (i + 1 < items.size() || more ? ",\n" : "\n");
    if (more) out += inner + "...\n";
    return out + std::string(static_cast<size_t>(indent) * 4, ' ') + close;
  }

  std::string item(SQInteger idx, int depth, bool multiline, int indent) {
    std::string text = compact(idx, true, depth);
    if (multiline && text.size() > SCRIPT_PRINT_ITEM_MAX && is_container(idx))
      text = container(idx, depth, true, indent);
    return text;
  }

  HSQUIRRELVM v_;
  std::vector<const void*> path_;
  std::vector<std::pair<const void*, std::string>> class_names_;
  // Remembered by address, like the class names.
  std::unordered_map<const void*, std::string> conversions_;
  size_t used_ = 0;   // characters of the items made so far
  bool cut_ = false;  // the output bound was reached: containers stop
};

// Joins the arguments, splits the text at line feeds and hands each line to
// the VM print or error function.
SQInteger script_output(HSQUIRRELVM v, bool to_error) {
  SQInteger top = sq_gettop(v);
  if (top < 2) return 0;
  std::string text;
  bool cut = false;
  for (SQInteger i = 2; i <= top && !cut; ++i) {
    if (i > 2) text += " ";
    text += script_value_format(v, i, &cut);
    if (text.size() > SCRIPT_PRINT_TOTAL_MAX) cut = true;
  }
  if (cut) {
    if (text.size() > SCRIPT_PRINT_TOTAL_MAX) text.resize(SCRIPT_PRINT_TOTAL_MAX);
    text += "\n";
    text += SCRIPT_PRINT_CUT_MARKER;
  }
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() > SCRIPT_PRINT_LINE_MAX) line.resize(SCRIPT_PRINT_LINE_MAX);
    if (to_error)
      script_vm_error(v, "%s", line.c_str());
    else
      script_vm_print(v, "%s", line.c_str());
    if (end == std::string::npos || end + 1 == text.size()) break;
    start = end + 1;
  }
  return 0;
}

SQInteger sq_print(HSQUIRRELVM v) { return script_output(v, false); }
SQInteger sq_error(HSQUIRRELVM v) { return script_output(v, true); }

const ScriptFunctionEntry PRINT_FUNCTIONS[] = {
    SCRIPT_FN(print),
    SCRIPT_FN(error),
};

void script_print_local(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar* name) {
  switch (sq_gettype(v, -1)) {
    case OT_NULL:
      pf(v, "[%s] NULL\n", name);
      break;
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, -1, &i);
      pf(v, "[%s] %lld\n", name, static_cast<long long>(i));
      break;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, -1, &f);
      pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
      break;
    }
    case OT_STRING: {
      const SQChar* s = nullptr;
      sq_getstring(v, -1, &s);
      pf(v, "[%s] \"%s\"\n", name, s);
      break;
    }
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, -1, &b);
      pf(v, "[%s] %s\n", name, b ? "true" : "false");
      break;
    }
    case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    default: pf(v, "[%s] ?\n", name); break;
  }
}

// The runtime error handler: the error, then the call stack and the locals
// of the innermost levels. The stack listing is capped so that a runaway
// recursion does not print a line per level.
SQInteger script_runtime_error(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf || sq_gettop(v) < 1) return 0;
  const SQChar* text = nullptr;
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &text)))
    pf(v, "\nAN ERROR HAS OCCURED [%s]\n", text);
  else
    pf(v, "\nAN ERROR HAS OCCURED [unknown]\n");
  pf(v, "\nCALLSTACK\n");
  SQStackInfos si;
  SQInteger level = 1;  // level 0 is this handler
  for (; level <= SCRIPT_CALLSTACK_LEVELS && SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    pf(v, "*FUNCTION [%s()] %s line [%lld]\n", si.funcname ? si.funcname : "unknown",
       si.source ? si.source : "unknown", static_cast<long long>(si.line));
  }
  if (level > SCRIPT_CALLSTACK_LEVELS && SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) pf(v, "*...\n");
  pf(v, "\nLOCALS\n");
  if (SQ_FAILED(script_stack_reserve(v, 2))) return 0;
  for (SQInteger l = 0; l < SCRIPT_LOCALS_LEVELS; ++l) {
    SQUnsignedInteger seq = 0;
    while (const SQChar* name = sq_getlocal(v, static_cast<SQUnsignedInteger>(l), seq)) {
      ++seq;
      script_print_local(v, pf, name);
      sq_pop(v, 1);
    }
  }
  return 0;
}

void script_compile_error(HSQUIRRELVM v, const SQChar* text, const SQChar* source, SQInteger line, SQInteger column) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (pf)
    pf(v, "%s line = (%d) column = (%d) : error %s\n", source, static_cast<int>(line), static_cast<int>(column), text);
}

}  // namespace

std::string script_value_format(HSQUIRRELVM v, SQInteger idx, bool* cut) {
  ScriptValuePrinter printer(v);
  SQInteger top = sq_gettop(v);
  std::string text = printer.top(idx);
  sq_settop(v, top);
  if (cut && printer.cut()) *cut = true;
  return text;
}

void script_print_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, PRINT_FUNCTIONS, SCRIPT_COUNT(PRINT_FUNCTIONS));
}

void script_error_handlers_install(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, script_compile_error);
  sq_newclosure(v, script_runtime_error, 0);
  sq_seterrorhandler(v);
}
