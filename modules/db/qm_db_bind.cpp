// Binding script values to statement parameters, preparing, reading cells
// and building results.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qm_db.h"

namespace qmdb {

// Carries values between the script VM and SQLite in both directions. On the way in, SQL text is
// compiled and script values are bound by position, by array index or by parameter name, always
// through bind_one. On the way out, a column becomes a CellValue, which is pushed to the script or
// kept in a ResultData. Binding and preparing raise their own script errors and leave in *raised
// what the native function has to return. result_build hands back plain error text instead, so its
// caller can still reset the statement before raising.
SQInteger raise(HSQUIRRELVM v, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return sq->sq_throwerror(v, text);
}

// The bounds test only means something for positive indexes, so bind_container turns the key's
// position into one first. The pointer refers to the VM's own string and is good only while that
// string stays alive.
bool arg_string(HSQUIRRELVM v, SQInteger idx, const char** s, size_t* len) {
  if (sq->sq_gettop(v) < idx || sq->sq_gettype(v, idx) != OT_STRING) return false;
  if (SQ_FAILED(sq->sq_getstring(v, idx, s))) return false;
  *len = static_cast<size_t>(sq->sq_getsize(v, idx));
  return true;
}

// SQLite keeps the prefix as part of a parameter's name, so "id" misses the exact lookup and is
// then tried as ":id", "@id" and "$id". If a statement holds both :id and @id, plain "id" picks
// :id, while "@id" still reaches the other.
int parameter_index(sqlite3_stmt* stmt, const char* name, size_t len) {
  // SQLite takes C strings: a name with a NUL byte names no parameter.
  if (strlen(name) != len) return 0;
  int index = sqlite3_bind_parameter_index(stmt, name);
  if (index > 0) return index;
  std::string prefixed;
  for (char prefix : {':', '@', '$'}) {
    prefixed.assign(1, prefix);
    prefixed.append(name, len);
    index = sqlite3_bind_parameter_index(stmt, prefixed.c_str());
    if (index > 0) return index;
  }
  return 0;
}

namespace {

// 1: bound; 0: unsupported type; otherwise the negative SQLite code.
int bind_one(HSQUIRRELVM v, sqlite3_stmt* stmt, int param, SQInteger idx, bool as_blob) {
  int rc;
  switch (sq->sq_gettype(v, idx)) {
    case OT_NULL:
      rc = sqlite3_bind_null(stmt, param);
      break;
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq->sq_getbool(v, idx, &b);
      // SQLite has no boolean type, so true and false read back as the integers 1 and 0.
      rc = sqlite3_bind_int64(stmt, param, b ? 1 : 0);
      break;
    }
    case OT_INTEGER: {
      SQInteger i = 0;
      sq->sq_getinteger(v, idx, &i);
      rc = sqlite3_bind_int64(stmt, param, static_cast<sqlite3_int64>(i));
      break;
    }
    case OT_FLOAT: {
      double d = 0;
      sq->sq_getfloat64(v, idx, &d);
      rc = sqlite3_bind_double(stmt, param, d);
      break;
    }
    case OT_STRING: {
      const char* s = nullptr;
      sq->sq_getstring(v, idx, &s);
      SQInteger len = sq->sq_getsize(v, idx);
      // The length is passed to SQLite as an int, so a longer string is refused before the cast
      // could change its value.
      if (len > 0x7fffffff) return -SQLITE_TOOBIG;
      int n = static_cast<int>(len);
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, because the script may drop
      // its string long before the statement is stepped. as_blob matters only here: a number given
      // to bindBlob is still bound as a number.
      rc = as_blob ? sqlite3_bind_blob(stmt, param, s, n, SQLITE_TRANSIENT)
                   : sqlite3_bind_text(stmt, param, s, n, SQLITE_TRANSIENT);
      break;
    }
    default:
      return 0;
  }
  // SQLite's error codes are positive, so negating keeps them clear of 1 and 0: SQLITE_RANGE, 25,
  // comes back as -25, and the callers negate it again for sqlite3_errstr.
  return rc == SQLITE_OK ? 1 : -rc;
}

// Binds the value at idx to param with the rules of the extra arguments.
bool bind_argument(HSQUIRRELVM v, sqlite3_stmt* stmt, int param, SQInteger idx, SQInteger* raised) {
  int r = bind_one(v, stmt, param, idx, false);
  if (r == 1) return true;
  if (r == 0)
    *raised = raise(v, "parameter %d has an unsupported type (use null / bool / integer / float / string)", param);
  else
    *raised = raise(v, "%s", sqlite3_errstr(-r));
  return false;
}

// Array slot k goes to parameter k + 1, so [7, 8] fills parameters 1 and 2, while a table key is
// looked up by name. Parameters that no element addresses keep their binding, and an error stops
// the walk with the earlier elements already bound.
bool bind_container(HSQUIRRELVM v, sqlite3_stmt* stmt, SQInteger idx, SQInteger* raised) {
  int count = sqlite3_bind_parameter_count(stmt);
  bool is_array = sq->sq_gettype(v, idx) == OT_ARRAY;
  sq->sq_pushnull(v);
  // Each round leaves the key at -2 and the value on top, above the iterator. Both have to be
  // popped before the next call, and idx must be absolute because the stack height changes.
  while (SQ_SUCCEEDED(sq->sq_next(v, idx))) {
    int64_t param;
    if (is_array) {
      SQInteger k = 0;
      sq->sq_getinteger(v, -2, &k);
      param = static_cast<int64_t>(k) + 1;
    } else {
      const char* key = nullptr;
      size_t len = 0;
      if (!arg_string(v, sq->sq_gettop(v) - 1, &key, &len)) {
        *raised = raise(v, "parameter table keys must be strings");
        return false;
      }
      param = parameter_index(stmt, key, len);
      if (param == 0) {
        *raised = raise(v, "no parameter named '%s' in the statement", key);
        return false;
      }
    }
    // Only an array can fail this, since a name lookup yields an index within the count. Three
    // elements for two parameters stop at param 3.
    if (param < 1 || param > count) {
      *raised = raise(v, "too many parameters: the statement has %d", count);
      return false;
    }
    if (!bind_argument(v, stmt, static_cast<int>(param), sq->sq_gettop(v), raised)) return false;
    sq->sq_pop(v, 2);
  }
  sq->sq_pop(v, 1);
  return true;
}

}  // namespace

bool bind_value(HSQUIRRELVM v, sqlite3_stmt* stmt, int param, SQInteger idx, bool as_blob, SQInteger* raised) {
  int r = bind_one(v, stmt, param, idx, as_blob);
  if (r == 1) return true;
  if (r == 0)
    *raised = raise(v, "unsupported value type (use null / bool / integer / float / string)");
  else
    *raised = raise(v, "%s", sqlite3_errstr(-r));
  return false;
}

// Given first = 2, the call bindAll(7, "x") has top 3, so 7 goes to parameter 1 and "x" to
// parameter 2. An array is unpacked only when it is the sole argument; among several it is
// rejected as an unsupported type. Too few arguments are no error.
bool bind_arguments(HSQUIRRELVM v, sqlite3_stmt* stmt, SQInteger first, SQInteger* raised) {
  SQInteger top = sq->sq_gettop(v);
  if (first > top) return true;
  if (first == top) {
    SQObjectType t = sq->sq_gettype(v, first);
    if (t == OT_ARRAY || t == OT_TABLE) return bind_container(v, stmt, first, raised);
  }
  int count = sqlite3_bind_parameter_count(stmt);
  for (SQInteger idx = first; idx <= top; ++idx) {
    SQInteger param = idx - first + 1;
    if (param > count) {
      *raised = raise(v, "too many parameters: the statement has %d", count);
      return false;
    }
    if (!bind_argument(v, stmt, static_cast<int>(param), idx, raised)) return false;
  }
  return true;
}

// No tail pointer is requested, so SQL after the first statement is ignored. The caller owns the
// returned handle.
sqlite3_stmt* prepare_first(HSQUIRRELVM v, sqlite3* db, SQInteger idx, SQInteger* raised) {
  const char* sql = nullptr;
  size_t len = 0;
  if (!arg_string(v, idx, &sql, &len)) {
    *raised = raise(v, "the SQL must be a string");
    return nullptr;
  }
  // A NUL byte would silently cut the statement short.
  if (strlen(sql) != len) {
    *raised = raise(v, "the SQL contains a NUL byte");
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, static_cast<int>(len), &stmt, nullptr) != SQLITE_OK) {
    *raised = raise(v, "%s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // Blank SQL or a lone comment compiles without error to a null handle, so this case needs its
  // own message.
  if (!stmt) *raised = raise(v, "the SQL contains no statement");
  return stmt;
}

// Every field is cleared first because row_push reuses one CellValue for all columns.
void cell_read(sqlite3_stmt* stmt, int index, CellValue* out) {
  out->kind = CELL_NULL;
  out->integer = 0;
  out->number = 0;
  out->bytes.clear();
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      out->kind = CELL_INTEGER;
      out->integer = sqlite3_column_int64(stmt, index);
      break;
    case SQLITE_FLOAT:
      out->kind = CELL_FLOAT;
      out->number = sqlite3_column_double(stmt, index);
      break;
    case SQLITE_TEXT: {
      out->kind = CELL_TEXT;
      const unsigned char* text = sqlite3_column_text(stmt, index);
      // The length is asked for after the text, since sqlite3_column_text may convert the value to
      // UTF-8 and change its byte count.
      int n = sqlite3_column_bytes(stmt, index);
      if (text && n > 0) out->bytes.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
      break;
    }
    case SQLITE_BLOB: {
      out->kind = CELL_BLOB;
      const void* blob = sqlite3_column_blob(stmt, index);
      int n = sqlite3_column_bytes(stmt, index);
      if (blob && n > 0) out->bytes.assign(static_cast<const char*>(blob), static_cast<size_t>(n));
      break;
    }
    default:
      break;
  }
}

void cell_push(HSQUIRRELVM v, const CellValue& cell) {
  switch (cell.kind) {
    case CELL_INTEGER:
      sq->sq_pushinteger(v, static_cast<SQInteger>(cell.integer));
      break;
    case CELL_FLOAT:
      sq->sq_pushfloat64(v, cell.number);
      break;
    case CELL_TEXT:
    case CELL_BLOB:
      sq->sq_pushstring(v, cell.bytes.data(), static_cast<SQInteger>(cell.bytes.size()));
      break;
    default:
      sq->sq_pushnull(v);
      break;
  }
}

void row_push(HSQUIRRELVM v, const Cursor& cursor) {
  sq->sq_newtable(v);
  int count = cursor.column_count();
  CellValue cell;
  for (int i = 0; i < count; ++i) {
    sq->sq_pushstring(v, cursor.column_name(i), -1);
    cursor.value(i, &cell);
    cell_push(v, cell);
    // A later column of the same name overwrites an earlier one.
    sq->sq_newslot(v, -3, SQFalse);
  }
}

// Steps from wherever stmt stands, so the caller resets it beforehand, and again afterwards, since
// no path here does. The returned result belongs to the caller.
ResultData* result_build(sqlite3_stmt* stmt, std::string* error) {
  ResultData* r = new ResultData;
  int count = sqlite3_column_count(stmt);
  r->names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    r->names.emplace_back(name ? name : "");
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<CellValue> row(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) cell_read(stmt, i, &row[static_cast<size_t>(i)]);
    r->rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(sqlite3_db_handle(stmt));
    delete r;
    return nullptr;
  }
  return r;
}

}  // namespace qmdb
