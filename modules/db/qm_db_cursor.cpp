// SQLiteStatement and SQLiteResult: the row sources, their script classes
// and the column methods they share.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qm_db.h"

namespace qmdb {

// Implements the two row sources and exposes them to scripts as classes. A statement reads columns
// straight from its SQLite handle, while a result holds copied rows and a position, so it stays
// usable after its statement is gone. The column methods see both through Cursor, and the type
// tags defined here tell which record stands behind an instance. Native code creates the instances
// and attaches a release hook that frees the record. The classes must be registered before the
// first instance is pushed, because registration fills the class objects that instance_push needs.
int TAG_STATEMENT;
int TAG_RESULT;

// A finalized statement reports no columns, so the column methods find nothing to read instead of
// passing a null handle to SQLite.
int StmtData::column_count() const { return handle ? sqlite3_column_count(handle) : 0; }

// Callers pass the result to strlen and sq_pushstring, so it is never null. SQLite owns the text,
// which may go away when the statement is finalized, so it is used at once and not stored.
const char* StmtData::column_name(int index) const {
  const char* name = handle ? sqlite3_column_name(handle, index) : nullptr;
  return name ? name : "";
}

// Needs a live handle, which stmt_step gets from live_statement. False means either the end of the
// rows or a failure, and only a failure writes to *error.
bool StmtData::advance(std::string* error) {
  int rc = sqlite3_step(handle);
  if (rc == SQLITE_ROW) {
    row = true;
    return true;
  }
  row = false;
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(connection->db);
    // The message is copied before this reset, because SQLite owns the text and a later call may
    // change it.
    sqlite3_reset(handle);
  }
  return false;
}

void StmtData::value(int index, CellValue* out) const { cell_read(handle, index, out); }

// The position stops at the row count. With three rows it goes from -1 through 0, 1 and 2
// returning true, then to 3 returning false, and stays there. An empty result goes from -1 to 0
// and returns false at once.
bool ResultData::advance(std::string*) {
  int64_t count = static_cast<int64_t>(rows.size());
  if (position < count) ++position;
  return position < count;
}

// May be called again on the same statement: the handle is null by then and the list no longer
// holds it. The reference to the connection is kept until the release hook runs, so s->connection
// can still be followed here after an earlier finalize.
void statement_finalize(StmtData* s) {
  if (s->handle) {
    sqlite3_finalize(s->handle);
    s->handle = nullptr;
  }
  s->row = false;
  std::vector<StmtData*>& list = s->connection->statements;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == s) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  }
}

namespace {

HSQOBJECT g_statement_class;
HSQOBJECT g_result_class;

// The order matters. statement_finalize edits the connection's list, so the connection must still
// exist then, and its pointer is saved because s is deleted before the reference is given up. That
// release may free the connection record.
SQInteger statement_release_hook(SQUserPointer p, SQInteger) {
  StmtData* s = static_cast<StmtData*>(p);
  ConnectionData* c = s->connection;
  statement_finalize(s);
  delete s;
  connection_release(c);
  return 1;
}

SQInteger result_release_hook(SQUserPointer p, SQInteger) {
  delete static_cast<ResultData*>(p);
  return 1;
}

// sq_createinstance does not run the script constructor, which is why refuse_constructor can turn
// away every script call without blocking this path. The instance takes over data and frees it
// through hook. The class is removed from below it, leaving just the instance on the stack.
void instance_push(HSQUIRRELVM v, const HSQOBJECT& cls, void* data, SQRELEASEHOOK hook) {
  sq->sq_pushobject(v, cls);
  sq->sq_createinstance(v, -1);
  sq->sq_setinstanceup(v, -1, data);
  sq->sq_setreleasehook(v, -1, hook);
  sq->sq_remove(v, -2);
}

StmtData* this_statement(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  // The type tag makes this fail for instances of other classes, so the cast below is reached only
  // for a matching one.
  if (SQ_FAILED(sq->sq_getinstanceup(v, 1, &p, &TAG_STATEMENT))) return nullptr;
  return static_cast<StmtData*>(p);
}

ResultData* this_result(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq->sq_getinstanceup(v, 1, &p, &TAG_RESULT))) return nullptr;
  return static_cast<ResultData*>(p);
}

// Each pointer is first cast back to the type it was stored as, and only then converted to Cursor
// by the compiler. Casting the raw pointer directly to Cursor would rely on the object layout.
Cursor* this_cursor(HSQUIRRELVM v) {
  if (sq->sq_gettype(v, 1) != OT_INSTANCE) return nullptr;
  if (ResultData* r = this_result(v)) return r;
  return this_statement(v);
}

// Statement methods other than finalize and the column methods need a live
// statement on an open connection.
StmtData* live_statement(HSQUIRRELVM v, SQInteger* raised) {
  StmtData* s = this_statement(v);
  if (!s) {
    *raised = raise(v, "not a SQLiteStatement");
    return nullptr;
  }
  if (!s->handle || !s->connection->db) {
    *raised = raise(v, "the statement is finalized or its connection is closed");
    return nullptr;
  }
  return s;
}

// Declares s in the calling function and returns from that function when there is no live
// statement, so it belongs at the top of a native function whose VM parameter is called v. The
// trailing underscore leaves the name raised free for the function's own use.
#define QMDB_LIVE_STATEMENT(s)             \
  SQInteger raised_ = 0;                   \
  StmtData* s = live_statement(v, &raised_); \
  if (!s) return raised_

SQInteger refuse_constructor(HSQUIRRELVM v) {
  return raise(v, "SQLiteResult / SQLiteStatement objects come from SQLiteConnection.query() / prepare()");
}

// bind and bindBlob: an index or a parameter name, then the value.
SQInteger statement_bind_as(HSQUIRRELVM v, bool as_blob) {
  QMDB_LIVE_STATEMENT(s);
  int count = sqlite3_bind_parameter_count(s->handle);
  int param = 0;
  SQObjectType t = sq->sq_gettype(v, 2);
  if (t == OT_INTEGER) {
    SQInteger index = 0;
    sq->sq_getinteger(v, 2, &index);
    // Parameters count from 1, unlike columns, which count from 0.
    if (index < 1 || index > count)
      return raise(v, "parameter %lld out of range (the statement has %d)", static_cast<long long>(index), count);
    param = static_cast<int>(index);
  } else if (t == OT_STRING) {
    const char* name = nullptr;
    size_t len = 0;
    arg_string(v, 2, &name, &len);
    param = parameter_index(s->handle, name, len);
    if (param == 0) return raise(v, "no parameter named '%s' in the statement", name);
  } else {
    return raise(v, "bind(index | name, value)");
  }
  SQInteger raised = 0;
  // SQLite refuses to bind while a statement is between a step and a reset, so a script that has
  // stepped must call reset() first or it gets an error here.
  if (!bind_value(v, s->handle, param, 3, as_blob, &raised)) return raised;
  return 0;
}

SQInteger stmt_bind(HSQUIRRELVM v) { return statement_bind_as(v, false); }
SQInteger stmt_bindBlob(HSQUIRRELVM v) { return statement_bind_as(v, true); }

SQInteger stmt_bindAll(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  // The reset has to come first because SQLite rejects binding on a stepped statement. Clearing
  // then makes parameters that get no argument NULL instead of keeping their old value.
  sqlite3_reset(s->handle);
  sqlite3_clear_bindings(s->handle);
  s->row = false;
  SQInteger raised = 0;
  if (!bind_arguments(v, s->handle, 2, &raised)) return raised;
  return 0;
}

SQInteger stmt_clear(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  sqlite3_clear_bindings(s->handle);
  return 0;
}

SQInteger stmt_step(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  std::string error;
  bool row = s->advance(&error);
  // The text is the only sign that separates a failure from the normal end of the rows, since
  // advance returns false for both.
  if (!error.empty()) return raise(v, "%s", error.c_str());
  sq->sq_pushbool(v, row ? SQTrue : SQFalse);
  return 1;
}

SQInteger stmt_reset(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  sqlite3_reset(s->handle);
  s->row = false;
  return 0;
}

// run(...) and query(...): arguments, when given, replace every binding.
bool statement_rebind(HSQUIRRELVM v, StmtData* s, SQInteger* raised) {
  // Slot 1 is the statement itself, so fewer than two slots means no arguments, and the earlier
  // bindings are used again.
  if (sq->sq_gettop(v) < 2) return true;
  sqlite3_reset(s->handle);
  sqlite3_clear_bindings(s->handle);
  return bind_arguments(v, s->handle, 2, raised);
}

SQInteger stmt_run(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  SQInteger raised = 0;
  if (!statement_rebind(v, s, &raised)) return raised;
  // Needed for a call without arguments, where statement_rebind returns before its own reset and
  // the statement may still stand in the middle of its rows.
  sqlite3_reset(s->handle);
  s->row = false;
  sqlite3* db = s->connection->db;
  // The counter covers the whole connection, so the result is a difference: 10 before and 13 after
  // gives 3. It also counts rows changed by triggers, and a plain SELECT gives 0.
  sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc;
  // Rows are thrown away, but the statement must be stepped to its end for all of its work to be
  // done.
  while ((rc = sqlite3_step(s->handle)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_reset(s->handle);
    return raise(v, "%s", error.c_str());
  }
  sqlite3_reset(s->handle);
  sq->sq_pushinteger(v, static_cast<SQInteger>(sqlite3_total_changes64(db) - before));
  return 1;
}

SQInteger stmt_query(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  SQInteger raised = 0;
  if (!statement_rebind(v, s, &raised)) return raised;
  sqlite3_reset(s->handle);
  s->row = false;
  std::string error;
  ResultData* r = result_build(s->handle, &error);
  // Done on success and failure alike, so the statement does not stay open on its last row. The
  // rows and any error text are already copies.
  sqlite3_reset(s->handle);
  if (!r) return raise(v, "%s", error.c_str());
  result_instance_push(v, r);
  return 1;
}

SQInteger stmt_paramCount(HSQUIRRELVM v) {
  QMDB_LIVE_STATEMENT(s);
  sq->sq_pushinteger(v, sqlite3_bind_parameter_count(s->handle));
  return 1;
}

SQInteger stmt_finalize(HSQUIRRELVM v) {
  StmtData* s = this_statement(v);
  if (!s) return raise(v, "not a SQLiteStatement");
  statement_finalize(s);
  return 0;
}

SQInteger result_next(HSQUIRRELVM v) {
  ResultData* r = this_result(v);
  if (!r) return raise(v, "not a SQLiteResult");
  // Advancing over copied rows cannot fail, so this string only satisfies the shared signature.
  std::string unused;
  sq->sq_pushbool(v, r->advance(&unused) ? SQTrue : SQFalse);
  return 1;
}

SQInteger result_reset(HSQUIRRELVM v) {
  ResultData* r = this_result(v);
  if (!r) return raise(v, "not a SQLiteResult");
  r->position = -1;
  return 0;
}

SQInteger result_rowCount(HSQUIRRELVM v) {
  ResultData* r = this_result(v);
  if (!r) return raise(v, "not a SQLiteResult");
  sq->sq_pushinteger(v, static_cast<SQInteger>(r->rows.size()));
  return 1;
}

SQInteger result_rows(HSQUIRRELVM v) {
  ResultData* r = this_result(v);
  if (!r) return raise(v, "not a SQLiteResult");
  // row_push reads whatever row is current, so the position is moved through all rows and then put
  // back. A script may therefore call rows() in the middle of a next() loop without losing its
  // place.
  int64_t saved = r->position;
  sq->sq_newarray(v, 0);
  for (size_t i = 0; i < r->rows.size(); ++i) {
    r->position = static_cast<int64_t>(i);
    row_push(v, *r);
    sq->sq_arrayappend(v, -2);
  }
  r->position = saved;
  return 1;
}

// --- Column methods of both classes.

#define QMDB_CURSOR(c)                                                   \
  Cursor* c = this_cursor(v);                                            \
  if (!c) return raise(v, "not a SQLiteResult / SQLiteStatement")

// The column named by the argument at 2; -1 after raising.
int column_argument(HSQUIRRELVM v, const Cursor& c, SQInteger* raised) {
  int count = c.column_count();
  SQObjectType t = sq->sq_gettype(v, 2);
  if (t == OT_INTEGER) {
    SQInteger index = 0;
    sq->sq_getinteger(v, 2, &index);
    if (index < 0 || index >= count) {
      *raised = raise(v, "column %lld out of range (%d columns)", static_cast<long long>(index), count);
      return -1;
    }
    return static_cast<int>(index);
  }
  if (t == OT_STRING) {
    const char* name = nullptr;
    size_t len = 0;
    arg_string(v, 2, &name, &len);
    // Names must match byte for byte, including case, and the first match wins, whereas the table
    // from row() keeps the last. For SELECT 1 AS a, 2 AS a, get("a") gives 1 and row().a gives 2.
    for (int i = 0; i < count; ++i) {
      const char* column = c.column_name(i);
      if (strlen(column) == len && memcmp(column, name, len) == 0) return i;
    }
    *raised = raise(v, "no column named '%s'", name);
    return -1;
  }
  *raised = raise(v, "the column must be an index or a name");
  return -1;
}

// The cell of the column argument in the current row; false after raising.
bool current_cell(HSQUIRRELVM v, const Cursor& c, CellValue* cell, SQInteger* raised) {
  // The column is checked before the row, so a wrong name is reported even when next() has not
  // been called yet.
  int index = column_argument(v, c, raised);
  if (index < 0) return false;
  if (!c.has_row()) {
    *raised = raise(v, "no current row (call next() first)");
    return false;
  }
  c.value(index, cell);
  return true;
}

// Declares c and cell in the calling function and returns from it if either the column or the row
// is missing. Code after it can rely on a filled cell.
#define QMDB_CELL(cell)                                 \
  QMDB_CURSOR(c);                                       \
  CellValue cell;                                       \
  SQInteger raised_ = 0;                                \
  if (!current_cell(v, *c, &cell, &raised_)) return raised_

// Truncation toward zero that stays defined for any double.
int64_t double_to_int64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2 to the power 63, one above INT64_MAX, so the comparison has to include
  // equality; casting that value would be undefined. Ordinary values lose their fraction: 2.9
  // becomes 2 and -2.9 becomes -2.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The longest prefix of the text that reads as a number.
double text_number(const std::string& bytes) { return strtod(bytes.c_str(), nullptr); }

SQInteger col_columnCount(HSQUIRRELVM v) {
  QMDB_CURSOR(c);
  sq->sq_pushinteger(v, c->column_count());
  return 1;
}

SQInteger col_columnName(HSQUIRRELVM v) {
  QMDB_CURSOR(c);
  // Starting at -1 sends an argument that is not an integer into the same out of range error.
  SQInteger index = -1;
  if (sq->sq_gettype(v, 2) == OT_INTEGER) sq->sq_getinteger(v, 2, &index);
  if (index < 0 || index >= c->column_count()) return raise(v, "columnName(index): out of range");
  sq->sq_pushstring(v, c->column_name(static_cast<int>(index)), -1);
  return 1;
}

SQInteger col_columns(HSQUIRRELVM v) {
  QMDB_CURSOR(c);
  sq->sq_newarray(v, 0);
  for (int i = 0; i < c->column_count(); ++i) {
    sq->sq_pushstring(v, c->column_name(i), -1);
    sq->sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger col_get(HSQUIRRELVM v) {
  QMDB_CELL(cell);
  cell_push(v, cell);
  return 1;
}

// NULL and blob cells give 0, so isNull is needed to tell a NULL from a stored zero. Text goes
// through a double, which makes "1e3" read as 1000.
SQInteger col_getInt(HSQUIRRELVM v) {
  QMDB_CELL(cell);
  int64_t n = 0;
  if (cell.kind == CELL_INTEGER) n = cell.integer;
  else if (cell.kind == CELL_FLOAT) n = double_to_int64(cell.number);
  else if (cell.kind == CELL_TEXT) n = double_to_int64(text_number(cell.bytes));
  sq->sq_pushinteger(v, static_cast<SQInteger>(n));
  return 1;
}

SQInteger col_getFloat(HSQUIRRELVM v) {
  QMDB_CELL(cell);
  double d = 0;
  if (cell.kind == CELL_INTEGER) d = static_cast<double>(cell.integer);
  else if (cell.kind == CELL_FLOAT) d = cell.number;
  else if (cell.kind == CELL_TEXT) d = text_number(cell.bytes);
  sq->sq_pushfloat64(v, d);
  return 1;
}

// NULL gives an empty string, because its bytes are empty. Floats are written with up to 15
// significant digits, so 3.0 becomes "3". Text and blobs are pushed with their length, which keeps
// embedded NUL bytes.
SQInteger col_getString(HSQUIRRELVM v) {
  QMDB_CELL(cell);
  char text[64];
  if (cell.kind == CELL_INTEGER) {
    snprintf(text, sizeof text, "%lld", static_cast<long long>(cell.integer));
    sq->sq_pushstring(v, text, -1);
  } else if (cell.kind == CELL_FLOAT) {
    snprintf(text, sizeof text, "%.15g", cell.number);
    sq->sq_pushstring(v, text, -1);
  } else {
    sq->sq_pushstring(v, cell.bytes.data(), static_cast<SQInteger>(cell.bytes.size()));
  }
  return 1;
}

SQInteger col_isNull(HSQUIRRELVM v) {
  QMDB_CELL(cell);
  sq->sq_pushbool(v, cell.kind == CELL_NULL ? SQTrue : SQFalse);
  return 1;
}

SQInteger col_row(HSQUIRRELVM v) {
  QMDB_CURSOR(c);
  if (!c->has_row()) return raise(v, "no current row (call next() first)");
  row_push(v, *c);
  return 1;
}

// The numbers count the instance itself: 3 means exactly two arguments, and -1 means one slot or
// more. step and next share a function, so the same next() loop reads a statement or a result.
const Method STATEMENT_METHODS[] = {
    {"constructor", refuse_constructor, -1},
    {"bind", stmt_bind, 3},
    {"bindBlob", stmt_bindBlob, 3},
    {"bindAll", stmt_bindAll, -1},
    {"clear", stmt_clear, 1},
    {"step", stmt_step, 1},
    {"next", stmt_step, 1},
    {"reset", stmt_reset, 1},
    {"run", stmt_run, -1},
    {"query", stmt_query, -1},
    {"paramCount", stmt_paramCount, 1},
    {"finalize", stmt_finalize, 1},
    {"columnCount", col_columnCount, 1},
    {"columnName", col_columnName, 2},
    {"columns", col_columns, 1},
    {"get", col_get, 2},
    {"getInt", col_getInt, 2},
    {"getFloat", col_getFloat, 2},
    {"getString", col_getString, 2},
    {"isNull", col_isNull, 2},
    {"row", col_row, 1},
};

const Method RESULT_METHODS[] = {
    {"constructor", refuse_constructor, -1},
    {"next", result_next, 1},
    {"reset", result_reset, 1},
    {"rowCount", result_rowCount, 1},
    {"rows", result_rows, 1},
    {"columnCount", col_columnCount, 1},
    {"columnName", col_columnName, 2},
    {"columns", col_columns, 1},
    {"get", col_get, 2},
    {"getInt", col_getInt, 2},
    {"getFloat", col_getFloat, 2},
    {"getString", col_getString, 2},
    {"isNull", col_isNull, 2},
    {"row", col_row, 1},
};

}  // namespace

// The release hook gives up one connection reference, so s must already have its connection set
// and that reference counted.
void statement_instance_push(HSQUIRRELVM v, StmtData* s) {
  instance_push(v, g_statement_class, s, statement_release_hook);
}

void result_instance_push(HSQUIRRELVM v, ResultData* r) { instance_push(v, g_result_class, r, result_release_hook); }

void class_register(HSQUIRRELVM v, const char* name, int* tag, const Method* methods, size_t count, HSQOBJECT* keep) {
  sq->sq_pushroottable(v);
  sq->sq_pushstring(v, name, -1);
  sq->sq_newclass(v, SQFalse);
  sq->sq_settypetag(v, -1, tag);
  for (size_t i = 0; i < count; ++i) {
    sq->sq_pushstring(v, methods[i].name, -1);
    sq->sq_newclosure(v, methods[i].function, 0);
    // The null type mask leaves argument types unchecked, so each function tests them itself.
    sq->sq_setparamscheck(v, methods[i].params, nullptr);
    sq->sq_setnativeclosurename(v, -1, methods[i].name);
    // The name and closure lie above the class, which puts the class at -3. After the loop the
    // class is on top again, and the slot written below it goes into the root table.
    sq->sq_newslot(v, -3, SQFalse);
  }
  if (keep) {
    sq->sq_getstackobj(v, -1, keep);
    // The added reference keeps the class alive even if a script removes its global name.
    sq->sq_addref(v, keep);
  }
  sq->sq_newslot(v, -3, SQFalse);
  sq->sq_pop(v, 1);
}

void statement_class_register(HSQUIRRELVM v, HSQOBJECT* keep) {
  class_register(v, "SQLiteStatement", &TAG_STATEMENT, STATEMENT_METHODS,
                 sizeof STATEMENT_METHODS / sizeof STATEMENT_METHODS[0], keep);
  // Here keep must not be null, although class_register allows it. The copy adds no reference of
  // its own, so it is good only as long as the one held through keep.
  g_statement_class = *keep;
}

void result_class_register(HSQUIRRELVM v, HSQOBJECT* keep) {
  class_register(v, "SQLiteResult", &TAG_RESULT, RESULT_METHODS, sizeof RESULT_METHODS / sizeof RESULT_METHODS[0],
                 keep);
  g_result_class = *keep;
}

}  // namespace qmdb
