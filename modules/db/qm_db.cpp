// qm_db: SQLite databases for server scripts. The module entry points, the
// SQLiteConnection class and the two global functions.
//
// Every connection is hardened before first use, because scripts commonly
// build SQL from player text: defensive mode on (no writes that corrupt the
// file's structure), the two-argument fts3_tokenizer() off (it takes a raw
// function pointer from SQL text), extension loading off, and URI file names
// off for the whole library, so neither a path nor an ATTACH can name
// another file through "file:" options.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "qm_db.h"

// Scripts create a connection object, and each native method fetches the record behind it, checks
// that the database is open, runs SQLite and pushes its answer onto the script stack or raises an
// error. A record is shared by its script instance and by the statements prepared from it, so it
// is reference counted and can outlive the open database. Loading sets the API pointer and the
// global state before it registers the classes and functions, since the natives reach the script
// engine through that pointer. Unloading closes open databases but leaves the records to their
// instances' release hooks. The size check below stands for 118 pointers of 8 bytes, 944 in all.
QM_STATIC_ASSERT(sizeof(ModuleApiTable) == 944, "qm_db is built for the 118-slot module API table");

namespace qmdb {

const ModuleApiTable* sq = nullptr;
// Only the address matters: it is the type tag that tells a connection instance from other script
// instances. The value is not read here.
int TAG_CONNECTION;

namespace {

constexpr int QMDB_DEFAULT_BUSY_MS = 2000;
constexpr SQInteger QMDB_MAX_BUSY_MS = 600000;

// State of one load of the module. The list of open connections holds plain pointers without
// counting a reference, so a connection must leave it before its record can be deleted.
struct ModuleState {
  HSQUIRRELVM vm = nullptr;
  HSQOBJECT statement_class;
  HSQOBJECT result_class;
  std::vector<ConnectionData*> open;  // connections whose database is open
};
ModuleState g_db;

// Closes the database but keeps the record, so later method calls find a null handle instead of a
// freed record. Calling it again does nothing, which lets close(), the release hook and SQUnload
// run in any order.
void connection_close(ConnectionData* c) {
  if (!c->db) return;
  // Newest first: each statement gets a null handle and leaves the list,
  // but keeps its reference until its own instance is released.
  while (!c->statements.empty()) statement_finalize(c->statements.back());
  // The v2 form accepts a connection that still has unfinished statements and delays the real
  // close until they are finalized; plain sqlite3_close would refuse with a busy error. A
  // transaction still open is rolled back.
  sqlite3_close_v2(c->db);
  c->db = nullptr;
  g_db.open.erase(std::remove(g_db.open.begin(), g_db.open.end(), c), g_db.open.end());
}

// Runs when the script engine frees the instance. The close must come first, because giving up the
// instance's reference may delete the record.
SQInteger connection_release_hook(SQUserPointer p, SQInteger) {
  ConnectionData* c = static_cast<ConnectionData*>(p);
  connection_close(c);
  connection_release(c);
  return 1;
}

// Gives null for an object of another class and also for an instance whose constructor has not
// succeeded, as its user pointer is still null. Script classes derived from SQLiteConnection pass
// the tag check too.
ConnectionData* this_connection(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq->sq_getinstanceup(v, 1, &p, &TAG_CONNECTION))) return nullptr;
  return static_cast<ConnectionData*>(p);
}

// Every method except path, isOpen and close needs an open connection.
ConnectionData* open_connection(HSQUIRRELVM v, SQInteger* raised) {
  ConnectionData* c = this_connection(v);
  if (!c) {
    *raised = raise(v, "not a SQLiteConnection");
    return nullptr;
  }
  if (!c->db) {
    *raised = raise(v, "the connection is closed");
    return nullptr;
  }
  return c;
}

// Both macros expect a parameter named v and may return from the enclosing native function, so
// they belong at its top, before anything that needs cleaning up.
#define QMDB_OPEN_CONNECTION(c)                \
  SQInteger raised_ = 0;                       \
  ConnectionData* c = open_connection(v, &raised_); \
  if (!c) return raised_

#define QMDB_CONNECTION(c)          \
  ConnectionData* c = this_connection(v); \
  if (!c) return raise(v, "not a SQLiteConnection")

// Finalizes a statement when the native function leaves, whichever way.
struct StatementGuard {
  sqlite3_stmt* stmt;
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

void connection_harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // The previous call governs the C interface alone; this one also covers the load_extension() SQL
  // function.
  sqlite3_enable_load_extension(db, 0);
}

// Every check and the open itself come before the record is created, so a failed constructor
// leaves the user pointer null and nothing to release.
SQInteger conn_constructor(HSQUIRRELVM v) {
  const char* path = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &path, &len) || len == 0) return raise(v, "cannot open database: the path must be a non-empty string");
  // SQLite takes the path as a C string and would stop at the NUL, opening a different file from
  // the one the script named.
  if (strlen(path) != len) return raise(v, "cannot open database: the path contains a NUL byte");
  SQUserPointer existing = nullptr;
  if (SQ_FAILED(sq->sq_getinstanceup(v, 1, &existing, &TAG_CONNECTION))) return raise(v, "not a SQLiteConnection");
  // A second constructor call on the same instance would replace the user pointer and lose the
  // first record with its open database.
  if (existing) return raise(v, "cannot open database '%s': this connection is already constructed", path);
  bool read_only = false;
  // The optional third value is the read-only flag: true or a non-zero integer sets it. Values of
  // other types are ignored, which leaves the file writable and created if absent.
  if (sq->sq_gettop(v) >= 3) {
    SQObjectType t = sq->sq_gettype(v, 3);
    if (t == OT_BOOL) {
      SQBool b = SQFalse;
      sq->sq_getbool(v, 3, &b);
      read_only = b != SQFalse;
    } else if (t == OT_INTEGER) {
      SQInteger i = 0;
      sq->sq_getinteger(v, 3, &i);
      read_only = i != 0;
    }
  }
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it must still be closed. The
    // text is copied first because it belongs to that handle; without a handle the general text
    // for the code is used.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return raise(v, "cannot open database '%s': %s", path, message.c_str());
  }
  connection_harden(db);
  sqlite3_busy_timeout(db, QMDB_DEFAULT_BUSY_MS);
  ConnectionData* c = new ConnectionData;
  c->db = db;
  c->path.assign(path, len);
  g_db.open.push_back(c);
  // From here the instance owns the record, and the hook gives up that reference when the instance
  // dies.
  sq->sq_setinstanceup(v, 1, c);
  sq->sq_setreleasehook(v, 1, connection_release_hook);
  return 0;
}

// Runs all statements in the text in turn, discards their rows and returns how many rows they
// changed. When one fails, the earlier ones keep their effect unless a transaction is rolled back.
SQInteger conn_exec(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  const char* sql = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &sql, &len)) return raise(v, "the SQL must be a string");
  if (strlen(sql) != len) return raise(v, "the SQL contains a NUL byte");
  // The running total is compared, not the last statement's count, so the result covers the whole
  // text, triggers included: 10 before and 13 after gives 3.
  sqlite3_int64 before = sqlite3_total_changes64(c->db);
  const char* end = sql + len;
  const char* at = sql;
  bool bound = false;
  while (at < end && *at) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Each statement is prepared only after the previous one has run, so an INSERT may use a table
    // that a CREATE earlier in the same text made.
    if (sqlite3_prepare_v2(c->db, at, static_cast<int>(end - at), &stmt, &tail) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return raise(v, "%s", sqlite3_errmsg(c->db));
    }
    StatementGuard guard{stmt};
    // Blank text or a lone comment prepares successfully but gives a null statement, which is
    // skipped.
    if (stmt) {
      // The script's values go to the first real statement only; parameters in later statements
      // stay unbound and read as NULL.
      if (!bound) {
        bound = true;
        SQInteger raised = 0;
        if (!bind_arguments(v, stmt, 3, &raised)) return raised;
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return raise(v, "%s", sqlite3_errmsg(c->db));
    }
    // Without progress in the text the loop would never end.
    if (!tail || tail <= at) break;
    at = tail;
    // The statement may have closed the connection's last handle on us: a
    // script function called from SQL cannot, but stay safe.
    if (!c->db) break;
  }
  sq->sq_pushinteger(v, static_cast<SQInteger>(sqlite3_total_changes64(c->db) - before));
  return 1;
}

// The statement of query, queryRow and queryValue, bound; null after raising.
sqlite3_stmt* prepare_bound(HSQUIRRELVM v, ConnectionData* c, SQInteger* raised) {
  sqlite3_stmt* stmt = prepare_first(v, c->db, 2, raised);
  if (!stmt) return nullptr;
  if (!bind_arguments(v, stmt, 3, raised)) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

// The whole result is built before the guard finalizes the statement, so the object handed to the
// script does not depend on a live statement.
SQInteger conn_query(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  SQInteger raised = 0;
  sqlite3_stmt* stmt = prepare_bound(v, c, &raised);
  if (!stmt) return raised;
  StatementGuard guard{stmt};
  std::string error;
  ResultData* r = result_build(stmt, &error);
  if (!r) return raise(v, "%s", error.c_str());
  result_instance_push(v, r);
  return 1;
}

// Steps once: true with a row, false when done, and raises on an error.
bool step_once(HSQUIRRELVM v, ConnectionData* c, sqlite3_stmt* stmt, bool* row, SQInteger* raised) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    *row = true;
    return true;
  }
  *row = false;
  if (rc == SQLITE_DONE) return true;
  *raised = raise(v, "%s", sqlite3_errmsg(c->db));
  return false;
}

// Steps once and returns the first row as a table keyed by column name, or null when there is no
// row. A statement that yields no rows still runs in full in that step.
SQInteger conn_queryRow(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  SQInteger raised = 0;
  sqlite3_stmt* stmt = prepare_bound(v, c, &raised);
  if (!stmt) return raised;
  StatementGuard guard{stmt};
  bool row = false;
  if (!step_once(v, c, stmt, &row, &raised)) return raised;
  if (!row) {
    sq->sq_pushnull(v);
    return 1;
  }
  sq->sq_newtable(v);
  CellValue cell;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    sq->sq_pushstring(v, name ? name : "", -1);
    cell_read(stmt, i, &cell);
    cell_push(v, cell);
    // Two columns with the same name share one slot, so the later one wins; an alias in the SQL
    // keeps both.
    sq->sq_newslot(v, -3, SQFalse);
  }
  return 1;
}

SQInteger conn_queryValue(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  SQInteger raised = 0;
  sqlite3_stmt* stmt = prepare_bound(v, c, &raised);
  if (!stmt) return raised;
  StatementGuard guard{stmt};
  bool row = false;
  if (!step_once(v, c, stmt, &row, &raised)) return raised;
  if (!row || sqlite3_column_count(stmt) == 0) {
    sq->sq_pushnull(v);
    return 1;
  }
  CellValue cell;
  cell_read(stmt, 0, &cell);
  cell_push(v, cell);
  return 1;
}

SQInteger conn_prepare(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  SQInteger raised = 0;
  sqlite3_stmt* stmt = prepare_first(v, c->db, 2, &raised);
  if (!stmt) return raised;
  StmtData* s = new StmtData;
  s->handle = stmt;
  // The statement takes a reference to the record, so it can still look at its connection after
  // the script has dropped the connection object. Being in the list lets connection_close finalize
  // it before the database closes.
  s->connection = c;
  c->statements.push_back(s);
  ++c->references;
  statement_instance_push(v, s);
  return 1;
}

// BEGIN, COMMIT, ROLLBACK: false with the error text.
bool run_plain(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

SQInteger conn_plain(HSQUIRRELVM v, const char* sql) {
  QMDB_OPEN_CONNECTION(c);
  std::string error;
  if (!run_plain(c->db, sql, &error)) return raise(v, "%s", error.c_str());
  return 0;
}

SQInteger conn_begin(HSQUIRRELVM v) { return conn_plain(v, "BEGIN"); }
SQInteger conn_commit(HSQUIRRELVM v) { return conn_plain(v, "COMMIT"); }
SQInteger conn_rollback(HSQUIRRELVM v) { return conn_plain(v, "ROLLBACK"); }

// Whether a function wants the connection as an argument besides `this`.
bool function_takes_argument(HSQUIRRELVM v, SQInteger idx) {
  SQUnsignedInteger params = 0, freevars = 0;
  if (SQ_FAILED(sq->sq_getclosureinfo(v, idx, &params, &freevars))) return false;
  // A native's variable count reads as a negative number.
  SQInteger p = static_cast<SQInteger>(params);
  return p >= 2 || p <= -2;
}

// Runs the function inside a transaction and returns its result. Only an error rolls back; the
// returned value is not examined, so returning false still commits.
SQInteger conn_transaction(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  SQObjectType t = sq->sq_gettype(v, 2);
  if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) return raise(v, "transaction(function)");
  std::string error;
  bool began = false;
  // Autocommit is off while a transaction is open. In that case the call joins it, and committing
  // or rolling back stays with whoever began it, so nested calls work without a second BEGIN,
  // which SQLite would reject.
  if (sqlite3_get_autocommit(c->db)) {
    if (!run_plain(c->db, "BEGIN", &error)) return raise(v, "%s", error.c_str());
    began = true;
  }
  // `this` at index 1 keeps the instance, and so the record, alive however
  // the function treats the connection.
  sq->sq_push(v, 2);
  // This first push is the function's `this`; the optional second one is its visible argument.
  sq->sq_push(v, 1);
  SQInteger args = 1;
  if (function_takes_argument(v, 2)) {
    sq->sq_push(v, 1);
    args = 2;
  }
  if (SQ_FAILED(sq->sq_call(v, args, SQTrue, SQTrue))) {
    // The function may have closed the connection, hence the check of the handle. A failed
    // rollback is not reported, so the script sees the function's own error.
    if (began && c->db) run_plain(c->db, "ROLLBACK", &error);
    return SQ_ERROR;
  }
  // The function may have ended the transaction itself, and a COMMIT would then fail for want of
  // an active one.
  if (began && c->db && !sqlite3_get_autocommit(c->db)) {
    if (!run_plain(c->db, "COMMIT", &error)) {
      std::string ignored;
      // A COMMIT can fail and leave the transaction open, for example when another process holds a
      // lock. Rolling back returns the connection to autocommit, and the COMMIT error is the one
      // raised.
      run_plain(c->db, "ROLLBACK", &ignored);
      return raise(v, "%s", error.c_str());
    }
  }
  return 1;
}

SQInteger conn_inTransaction(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushbool(v, sqlite3_get_autocommit(c->db) ? SQFalse : SQTrue);
  return 1;
}

SQInteger conn_lastInsertId(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushinteger(v, static_cast<SQInteger>(sqlite3_last_insert_rowid(c->db)));
  return 1;
}

SQInteger conn_changes(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushinteger(v, static_cast<SQInteger>(sqlite3_changes64(c->db)));
  return 1;
}

SQInteger conn_totalChanges(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushinteger(v, static_cast<SQInteger>(sqlite3_total_changes64(c->db)));
  return 1;
}

// Reads the schema of the main database, so temporary and attached tables give false. Case is
// ignored for ASCII letters: "Players" finds "players".
SQInteger conn_tableExists(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  const char* name = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &name, &len)) return raise(v, "tableExists(name)");
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE LIMIT 1";
  if (sqlite3_prepare_v2(c->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return raise(v, "%s", sqlite3_errmsg(c->db));
  }
  StatementGuard guard{stmt};
  // The name is bound instead of being joined into the SQL, so quotes in it have no effect.
  // SQLITE_TRANSIENT makes SQLite take its own copy.
  sqlite3_bind_text(stmt, 1, name, static_cast<int>(len), SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return raise(v, "%s", sqlite3_errmsg(c->db));
  sq->sq_pushbool(v, rc == SQLITE_ROW ? SQTrue : SQFalse);
  return 1;
}

SQInteger conn_errorCode(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushinteger(v, sqlite3_errcode(c->db));
  return 1;
}

SQInteger conn_errorMessage(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  sq->sq_pushstring(v, sqlite3_errmsg(c->db), -1);
  return 1;
}

SQInteger conn_setBusyTimeout(HSQUIRRELVM v) {
  QMDB_OPEN_CONNECTION(c);
  // The starting value of -1 makes anything but an integer fail the range check below. Zero is
  // allowed and turns waiting off; the limit of 600000 ms is ten minutes.
  SQInteger ms = -1;
  if (sq->sq_gettype(v, 2) == OT_INTEGER) sq->sq_getinteger(v, 2, &ms);
  if (ms < 0 || ms > QMDB_MAX_BUSY_MS) return raise(v, "setBusyTimeout(ms): 0 .. 600000");
  sqlite3_busy_timeout(c->db, static_cast<int>(ms));
  return 0;
}

SQInteger conn_path(HSQUIRRELVM v) {
  QMDB_CONNECTION(c);
  sq->sq_pushstring(v, c->path.data(), static_cast<SQInteger>(c->path.size()));
  return 1;
}

SQInteger conn_isOpen(HSQUIRRELVM v) {
  QMDB_CONNECTION(c);
  sq->sq_pushbool(v, c->db ? SQTrue : SQFalse);
  return 1;
}

SQInteger conn_close(HSQUIRRELVM v) {
  QMDB_CONNECTION(c);
  connection_close(c);
  return 0;
}

SQInteger fn_SQLiteVersion(HSQUIRRELVM v) {
  sq->sq_pushstring(v, sqlite3_libversion(), -1);
  return 1;
}

// Doubles single quotes, so it's becomes it''s. The result is meant to stand between single quotes
// in SQL, which the caller must add; it gives no protection for names or bare numbers.
SQInteger fn_SQLiteEscape(HSQUIRRELVM v) {
  const char* s = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &s, &len)) return raise(v, "SQLiteEscape(string)");
  std::string out;
  out.reserve(len + 8);
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == '\'') out.push_back('\'');
    out.push_back(s[i]);
  }
  sq->sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
  return 1;
}

// The numbers are argument counts including `this`: positive means exactly that many, negative at
// least that many. Thus -2 requires the SQL or path and lets further values follow.
const Method CONNECTION_METHODS[] = {
    {"constructor", conn_constructor, -2},
    {"exec", conn_exec, -2},
    {"query", conn_query, -2},
    {"queryRow", conn_queryRow, -2},
    {"queryValue", conn_queryValue, -2},
    {"prepare", conn_prepare, 2},
    {"transaction", conn_transaction, 2},
    {"begin", conn_begin, 1},
    {"commit", conn_commit, 1},
    {"rollback", conn_rollback, 1},
    {"inTransaction", conn_inTransaction, 1},
    {"lastInsertId", conn_lastInsertId, 1},
    {"changes", conn_changes, 1},
    {"totalChanges", conn_totalChanges, 1},
    {"tableExists", conn_tableExists, 2},
    {"errorCode", conn_errorCode, 1},
    {"errorMessage", conn_errorMessage, 1},
    {"setBusyTimeout", conn_setBusyTimeout, 2},
    {"path", conn_path, 1},
    {"isOpen", conn_isOpen, 1},
    {"close", conn_close, 1},
};

// Builds the slot on the stack as root table, name, closure. The argument check and the name apply
// to the closure on top, so they must be set before sq_newslot takes it; the final pop removes the
// root table.
void function_register(HSQUIRRELVM v, const char* name, SQFUNCTION f, SQInteger params) {
  sq->sq_pushroottable(v);
  sq->sq_pushstring(v, name, -1);
  sq->sq_newclosure(v, f, 0);
  sq->sq_setparamscheck(v, params, nullptr);
  sq->sq_setnativeclosurename(v, -1, name);
  sq->sq_newslot(v, -3, SQFalse);
  sq->sq_pop(v, 1);
}

// Keeps this image mapped even under a host that would unload it: instances
// held by scripts call back into it from their release hooks.
void module_pin_image() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&module_pin_image), &info) || !info.dli_fname) return;
  // RTLD_NOLOAD only finds the image already in memory, and RTLD_NODELETE marks it to stay. The
  // mark outlasts the handle, so closing the handle merely returns the extra reference.
  if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
}

}  // namespace

// The last holder deletes the record, whether the connection's instance or a statement goes last.
// Callers must not touch the pointer afterwards.
void connection_release(ConnectionData* c) {
  if (--c->references == 0) delete c;
}

}  // namespace qmdb

using namespace qmdb;

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM vm, const ModuleApiTable* api) {
  // A kept image still holds the previous load's state: start over.
  sq = api;
  g_db = ModuleState{};
  g_db.vm = vm;
  // Both handles must be valid null objects before registration fills them.
  sq->sq_resetobject(&g_db.statement_class);
  sq->sq_resetobject(&g_db.result_class);
  // Only takes effect before the library is first used in the process,
  // which is why the module sets it on its first load.
  sqlite3_config(SQLITE_CONFIG_URI, 0);
  module_pin_image();
  result_class_register(vm, &g_db.result_class);
  statement_class_register(vm, &g_db.statement_class);
  class_register(vm, "SQLiteConnection", &TAG_CONNECTION, CONNECTION_METHODS,
                 sizeof CONNECTION_METHODS / sizeof CONNECTION_METHODS[0], nullptr);
  function_register(vm, "SQLiteVersion", fn_SQLiteVersion, 1);
  function_register(vm, "SQLiteEscape", fn_SQLiteEscape, 2);
  return 0;
}

// Closes the databases without deleting the records, since script instances may still point to
// them. Their hooks later find a null handle and only drop the reference. The loop ends because
// each close removes its connection from the list.
QM_MODULE_EXPORT int QM_CALL SQUnload(void) {
  while (!g_db.open.empty()) connection_close(g_db.open.back());
  if (g_db.vm) {
    sq->sq_release(g_db.vm, &g_db.statement_class);
    sq->sq_release(g_db.vm, &g_db.result_class);
  }
  // With the VM cleared, a second unload does not release the class handles again.
  g_db.vm = nullptr;
  return 0;
}

// Database work happens inside the script calls themselves, so the periodic entry point has
// nothing to do.
QM_MODULE_EXPORT int QM_CALL SQPulse(void) { return 0; }
QM_MODULE_EXPORT int QM_CALL SQCallback(void) { return 0; }
