// Hash tables: named key/value tables kept in the VM and saved to / loaded
// from text files of "key=value" lines.
//
// File form. Integers are written in decimal (64 bits), floats with six
// decimals of their single-precision value, strings as their text. So that
// every table comes back as it was saved:
//   - a backslash, LF and CR are written as "\\", "\n" and "\r" (keys and
//     values), and '=' in a key as "\=" (the first unescaped '=' ends the key);
//   - a string whose text would read back as a number gets the prefix "\s"
//     ("123" saved as a string loads as the string "123"); the prefix counts
//     only in front of a number, so "\server" in a hand-written file stays.
// Other backslash pairs are kept as they are, so hand-written files with
// Windows paths in them still load. A file is written to a temporary name,
// synced and renamed over the old one.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/script_stores.h"
#include "script/script_vm.h"
#include "server/files.h"

namespace {

constexpr size_t SCRIPT_HASHTABLE_NAME_MAX = 63;

struct ScriptHashTable {
  bool in_use;
  char name[SCRIPT_HASHTABLE_NAME_MAX + 1];
  HSQOBJECT table;
};

ScriptHashTable g_tables[SCRIPT_HASHTABLES_MAX];

bool script_hashtable_exists(int64_t id) { return id >= 0 && id < SCRIPT_HASHTABLES_MAX && g_tables[id].in_use; }

// Names are kept to 63 characters: a longer one is compared by what is kept,
// so asking again finds the table made the first time.
int32_t script_hashtable_find(const char* name) {
  for (int32_t i = 0; i < SCRIPT_HASHTABLES_MAX; ++i)
    if (g_tables[i].in_use && strncmp(g_tables[i].name, name, SCRIPT_HASHTABLE_NAME_MAX) == 0) return i;
  return -1;
}

// A new empty table in the first free slot, -1 when all are used.
int32_t script_hashtable_create(HSQUIRRELVM v, const char* name) {
  for (int32_t i = 0; i < SCRIPT_HASHTABLES_MAX; ++i) {
    ScriptHashTable* t = &g_tables[i];
    if (t->in_use) continue;
    snprintf(t->name, sizeof t->name, "%s", name);
    sq_newtable(v);
    sq_resetobject(&t->table);
    sq_getstackobj(v, -1, &t->table);
    sq_addref(v, &t->table);
    sq_pop(v, 1);
    t->in_use = true;
    return i;
  }
  return -1;
}

void script_hashtable_release(HSQUIRRELVM v, ScriptHashTable* t) {
  if (v) sq_release(v, &t->table);
  memset(t, 0, sizeof *t);
}

// --- Values in the file.
bool script_text_is_integer(const char* text, int64_t* out) {
  if (!*text) return false;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *out = value;
  return true;
}

// A leading float ("12abc" reads 12.0); false when nothing reads as one.
bool script_text_float_prefix(const char* text, double* out) {
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text) return false;
  *out = value;
  return true;
}

void script_escape_append(std::string* out, const char* text, bool is_key) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '=':
        *out += is_key ? "\\=" : "=";
        break;
      default: *out += *p;
    }
  }
}

// Undoes the escapes of [begin, end); unknown pairs stay as written.
std::string script_unescape(const char* begin, const char* end) {
  std::string out;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) {
      char c = p[1];
      if (c == '\\' || c == '=') {
        out += c;
        ++p;
        continue;
      }
      if (c == 'n' || c == 'r') {
        out += c == 'n' ? '\n' : '\r';
        ++p;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

void script_entry_append(HSQUIRRELVM v, std::string* out) {
  const SQChar* key = nullptr;
  if (sq_gettype(v, -2) != OT_STRING || SQ_FAILED(sq_getstring(v, -2, &key))) return;
  char number[64];
  switch (sq_gettype(v, -1)) {
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, -1, &i);
      snprintf(number, sizeof number, "%" PRId64, static_cast<int64_t>(i));
      break;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, -1, &f);
      snprintf(number, sizeof number, "%f", static_cast<double>(static_cast<float>(f)));
      break;
    }
    case OT_STRING: {
      const SQChar* text = nullptr;
      sq_getstring(v, -1, &text);
      script_escape_append(out, key, true);
      *out += '=';
      double unused = 0;
      if (script_text_float_prefix(text, &unused)) *out += "\\s";
      script_escape_append(out, text, false);
      *out += '\n';
      return;
    }
    default: return;
  }
  script_escape_append(out, key, true);
  *out += '=';
  *out += number;
  *out += '\n';
}

// Stores one "key=value" line in the table on top of the stack.
void script_line_store(HSQUIRRELVM v, const char* line) {
  const char* eq = nullptr;
  for (const char* p = line; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '=') {
      eq = p;
      break;
    }
  }
  if (!eq) return;
  std::string key = script_unescape(line, eq);
  const char* value = eq + 1;
  sq_pushstring(v, key.c_str(), static_cast<SQInteger>(key.size()));
  int64_t i = 0;
  double f = 0;
  if (strncmp(value, "\\s", 2) == 0 && script_text_float_prefix(value + 2, &f)) {
    std::string text = script_unescape(value + 2, value + strlen(value));
    sq_pushstring(v, text.c_str(), static_cast<SQInteger>(text.size()));
  } else if (script_text_is_integer(value, &i)) {
    sq_pushinteger(v, static_cast<SQInteger>(i));
  } else if (script_text_float_prefix(value, &f)) {
    sq_pushfloat(v, static_cast<SQFloat>(f));
  } else {
    std::string text = script_unescape(value, value + strlen(value));
    sq_pushstring(v, text.c_str(), static_cast<SQInteger>(text.size()));
  }
  sq_rawset(v, -3);
}

void script_push_hashtable(HSQUIRRELVM v, int32_t id) { script_push_entity(v, SCRIPT_CLASS_HASHTABLE.name, id); }

// --- Global functions.
SQInteger sq_HashTable(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  if (!name) {
    sq_pushnull(v);
    return 1;
  }
  int32_t id = script_hashtable_find(name);
  if (id < 0) {
    id = script_hashtable_create(v, name);
    if (id < 0) {
      printf("SCRIPT: Max hash tables (%d) reached\n", SCRIPT_HASHTABLES_MAX);
      fflush(stdout);
      sq_pushnull(v);
      return 1;
    }
    printf("SCRIPT: HashTable created [%d] \"%s\"\n", id, g_tables[id].name);
    fflush(stdout);
  }
  script_push_hashtable(v, id);
  return 1;
}

SQInteger sq_FindHashTable(HSQUIRRELVM v) {
  const char* name = script_arg_string(v, 2, nullptr);
  int32_t id = name ? script_hashtable_find(name) : -1;
  if (id < 0)
    sq_pushnull(v);
  else
    script_push_hashtable(v, id);
  return 1;
}

// --- Methods.
SQInteger mth_Get(HSQUIRRELVM v, int32_t id) {
  if (sq_gettype(v, 2) != OT_STRING) {
    sq_pushnull(v);
    return 1;
  }
  sq_pushobject(v, g_tables[id].table);
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_reseterror(v);
    sq_pushnull(v);
    return 1;
  }
  return 1;
}

SQInteger mth_Add(HSQUIRRELVM v, int32_t id) {
  if (sq_gettype(v, 2) == OT_STRING) {
    sq_pushobject(v, g_tables[id].table);
    sq_push(v, 2);
    SQObjectType kind = sq_gettype(v, 3);
    if (kind == OT_INTEGER || kind == OT_FLOAT || kind == OT_STRING)
      sq_push(v, 3);
    else
      sq_pushnull(v);
    sq_rawset(v, -3);
    sq_pop(v, 1);
  }
  sq_pushnull(v);
  return 1;
}

SQInteger mth_Del(HSQUIRRELVM v, int32_t id) {
  if (sq_gettype(v, 2) == OT_STRING) {
    sq_pushobject(v, g_tables[id].table);
    sq_push(v, 2);
    if (SQ_FAILED(sq_rawdeleteslot(v, -2, SQFalse))) sq_reseterror(v);
    sq_pop(v, 1);
  }
  sq_pushnull(v);
  return 1;
}

// The entry's value as an integer: floats truncated (saturated), strings
// read as decimal integers, anything else 0.
int64_t script_entry_integer(HSQUIRRELVM v) {
  switch (sq_gettype(v, -1)) {
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, -1, &i);
      return i;
    }
    case OT_FLOAT: {
      int64_t i = 0;
      return script_arg_integer(v, sq_gettop(v), &i) ? i : 0;
    }
    case OT_STRING: {
      const SQChar* text = nullptr;
      int64_t i = 0;
      sq_getstring(v, -1, &text);
      return script_text_is_integer(text, &i) ? i : 0;
    }
    default: return 0;
  }
}

SQInteger script_hashtable_step(HSQUIRRELVM v, int32_t id, int64_t step) {
  if (sq_gettype(v, 2) == OT_STRING) {
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, g_tables[id].table);
    sq_push(v, 2);
    int64_t value = 0;
    if (SQ_SUCCEEDED(sq_rawget(v, -2)))
      value = script_entry_integer(v);
    else
      sq_reseterror(v);
    sq_settop(v, top + 1);
    // Saturated: the counter stops at the ends of the 64-bit range.
    if (!((step > 0 && value == INT64_MAX) || (step < 0 && value == INT64_MIN))) value += step;
    sq_push(v, 2);
    sq_pushinteger(v, static_cast<SQInteger>(value));
    sq_rawset(v, -3);
    sq_settop(v, top);
  }
  sq_pushnull(v);
  return 1;
}
SQInteger mth_Inc(HSQUIRRELVM v, int32_t id) { return script_hashtable_step(v, id, 1); }
SQInteger mth_Dec(HSQUIRRELVM v, int32_t id) { return script_hashtable_step(v, id, -1); }

SQInteger mth_Close(HSQUIRRELVM v, int32_t id) {
  script_hashtable_release(v, &g_tables[id]);
  printf("SCRIPT: HashTable [%d] closed\n", id);
  fflush(stdout);
  sq_pushnull(v);
  return 1;
}

SQInteger mth_Save(HSQUIRRELVM v, int32_t id) {
  const char* path = script_arg_string(v, 2, nullptr);
  sq_pushnull(v);
  if (!path) return 1;
  std::string text;
  {
    ScriptStackGuard guard(v, 8);
    if (!guard.ok()) return 1;
    sq_pushobject(v, g_tables[id].table);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
      script_entry_append(v, &text);
      sq_pop(v, 2);
    }
  }
  std::string target = script_store_path(path);
  if (!files_write_atomic(target.c_str(), text.data(), text.size())) {
    printf("SCRIPT: HashTable.Save - could not open %s\n", path);
  } else {
    printf("SCRIPT: HashTable [%d] saved to %s\n", id, path);
  }
  fflush(stdout);
  return 1;
}

SQInteger mth_Load(HSQUIRRELVM v, int32_t) {
  const char* path = script_arg_string(v, 2, nullptr);
  if (!path) {
    sq_pushnull(v);
    return 1;
  }
  FILE* f = files_open_nocase(path, "rb");
  if (!f) {
    printf("SCRIPT: HashTable.Load - could not open %s\n", path);
    fflush(stdout);
    sq_pushnull(v);
    return 1;
  }
  char name[SCRIPT_HASHTABLE_NAME_MAX + 1];
  snprintf(name, sizeof name, "%s", path);
  if (char* dot = strrchr(name, '.')) *dot = '\0';
  int32_t id = script_hashtable_find(name);
  if (id < 0) id = script_hashtable_create(v, name);
  if (id < 0) {
    fclose(f);
    printf("SCRIPT: HashTable.Load - max hash tables reached\n");
    fflush(stdout);
    sq_pushnull(v);
    return 1;
  }
  {
    ScriptStackGuard guard(v, 8);
    if (guard.ok()) {
      sq_pushobject(v, g_tables[id].table);
      char* line = nullptr;
      size_t capacity = 0;
      ssize_t length = 0;
      while ((length = getline(&line, &capacity, f)) >= 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        // A NUL inside a line ends it, as for any C text.
        script_line_store(v, line);
      }
      free(line);
    }
  }
  fclose(f);
  printf("SCRIPT: HashTable [%d] \"%s\" loaded from %s\n", id, name, path);
  fflush(stdout);
  script_push_hashtable(v, id);
  return 1;
}

ScriptProperty HASHTABLE_PROPERTIES[1] = {{"", nullptr, nullptr}};
#define HASHTABLE_METHOD(name) SCRIPT_METHOD(SCRIPT_TAG_HASHTABLE, script_hashtable_exists, name, SCRIPT_FAIL_NULL)
const ScriptMethodEntry HASHTABLE_METHODS[] = {
    HASHTABLE_METHOD(Get), HASHTABLE_METHOD(Add),   HASHTABLE_METHOD(Del),  HASHTABLE_METHOD(Inc),
    HASHTABLE_METHOD(Dec), HASHTABLE_METHOD(Close), HASHTABLE_METHOD(Save), HASHTABLE_METHOD(Load),
};

const ScriptFunctionEntry HASHTABLE_FUNCTIONS[] = {
    SCRIPT_FN(HashTable),
    SCRIPT_FN(FindHashTable),
};

}  // namespace

const ScriptEntityClass SCRIPT_CLASS_HASHTABLE =
    SCRIPT_ENTITY_CLASS(HASHTABLE, "HashTableClass", nullptr, SCRIPT_TAG_HASHTABLE, script_hashtable_exists,
                        HASHTABLE_PROPERTIES, HASHTABLE_METHODS, false);

void script_hashtable_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, HASHTABLE_FUNCTIONS, SCRIPT_COUNT(HASHTABLE_FUNCTIONS));
}

void script_hashtables_release_all() {
  HSQUIRRELVM v = script_vm();
  for (ScriptHashTable& t : g_tables)
    if (t.in_use) script_hashtable_release(v, &t);
}

std::string script_store_path(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  char resolved[4096];
  if (files_resolve_nocase(p.c_str(), resolved, sizeof resolved)) return resolved;
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return p;
  if (files_resolve_nocase(p.substr(0, slash).c_str(), resolved, sizeof resolved))
    return std::string(resolved) + p.substr(slash);
  return p;
}
