// qm_db's own declarations: the records behind the three script classes and
// the helpers its files share. Everything runs on the server's main thread,
// inside the script call that uses it.
#pragma once
#include <quillmark/qm_module.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qmdb {

extern const ModuleApiTable* sq;

// Type tags: the addresses of these variables.
extern int TAG_CONNECTION;
extern int TAG_STATEMENT;
extern int TAG_RESULT;

struct StmtData;

// Behind a SQLiteConnection instance. One reference belongs to the script
// instance and one to every statement prepared on it that has not been
// released yet, so a statement may outlive its connection's instance; the
// record is freed when the count reaches zero.
struct ConnectionData {
  sqlite3* db = nullptr;  // null once closed
  int references = 1;
  std::string path;                 // as given to the constructor
  std::vector<StmtData*> statements;  // live, in order of preparation
};

// One value of a row.
enum CellKind : int { CELL_NULL = 0, CELL_INTEGER = 1, CELL_FLOAT = 2, CELL_TEXT = 3, CELL_BLOB = 4 };
struct CellValue {
  int kind = CELL_NULL;
  int64_t integer = 0;
  double number = 0;
  std::string bytes;  // text and blob bytes; may hold NUL bytes
};

// A row source: a statement's live rows, or a result's copied rows.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual int column_count() const = 0;
  virtual const char* column_name(int index) const = 0;
  // Writes an error text when stepping fails; true when a row is current.
  virtual bool advance(std::string* error) = 0;
  virtual bool has_row() const = 0;
  virtual void value(int index, CellValue* out) const = 0;
};

struct StmtData : Cursor {
  sqlite3_stmt* handle = nullptr;  // null once finalized
  ConnectionData* connection = nullptr;
  bool row = false;  // true only right after a step that produced a row

  int column_count() const override;
  const char* column_name(int index) const override;
  bool advance(std::string* error) override;
  bool has_row() const override { return row && handle; }
  void value(int index, CellValue* out) const override;
};

struct ResultData : Cursor {
  std::vector<std::string> names;
  std::vector<std::vector<CellValue>> rows;
  int64_t position = -1;  // before the first row

  int column_count() const override { return static_cast<int>(names.size()); }
  const char* column_name(int index) const override { return names[static_cast<size_t>(index)].c_str(); }
  bool advance(std::string* error) override;
  bool has_row() const override { return position >= 0 && position < static_cast<int64_t>(rows.size()); }
  void value(int index, CellValue* out) const override { *out = rows[static_cast<size_t>(position)][static_cast<size_t>(index)]; }
};

// Raises a script error formatted into 1024 bytes; returns what a native
// function returns to make the VM throw it.
SQInteger raise(HSQUIRRELVM v, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Strings from the stack with their exact length.
bool arg_string(HSQUIRRELVM v, SQInteger idx, const char** s, size_t* len);

// Binding (the rules of bind, bindBlob and of the extra arguments of the
// query functions). Each returns 0, or raises and returns the error result
// in *raised.
bool bind_value(HSQUIRRELVM v, sqlite3_stmt* stmt, int param, SQInteger idx, bool as_blob, SQInteger* raised);
// Finds a parameter by name: exact, then with ':', '@', '$'. 0 when absent.
int parameter_index(sqlite3_stmt* stmt, const char* name, size_t len);
// The arguments from `first` to the top of the stack.
bool bind_arguments(HSQUIRRELVM v, sqlite3_stmt* stmt, SQInteger first, SQInteger* raised);

// Prepares the first statement of the string at idx. Null with *raised set
// on error (not a string, a NUL byte, a prepare error, no statement).
sqlite3_stmt* prepare_first(HSQUIRRELVM v, sqlite3* db, SQInteger idx, SQInteger* raised);
// Steps stmt to its end, copying every row. Null with *error on failure.
ResultData* result_build(sqlite3_stmt* stmt, std::string* error);

void cell_read(sqlite3_stmt* stmt, int index, CellValue* out);
void cell_push(HSQUIRRELVM v, const CellValue& cell);
// A table of column name -> value of the current row.
void row_push(HSQUIRRELVM v, const Cursor& cursor);

// Instances made from native code (the constructors refuse scripts).
void statement_instance_push(HSQUIRRELVM v, StmtData* s);
void result_instance_push(HSQUIRRELVM v, ResultData* r);

void connection_release(ConnectionData* c);
void statement_finalize(StmtData* s);

// Class registration.
struct Method {
  const char* name;
  SQFUNCTION function;
  SQInteger params;
};
void class_register(HSQUIRRELVM v, const char* name, int* tag, const Method* methods, size_t count, HSQOBJECT* keep);
void statement_class_register(HSQUIRRELVM v, HSQOBJECT* keep);
void result_class_register(HSQUIRRELVM v, HSQOBJECT* keep);

}  // namespace qmdb
