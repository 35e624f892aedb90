// qm_db's overhead: the same SQL through the module (a script loop in the
// server's VM, as game modes write it) and through the SQLite C API.
//   BM_DbInsert*: rows inserted in one transaction through a prepared
//                 statement.
//   BM_DbPointSelect*: point selects by primary key, the module through
//                 queryValue (which prepares every time), the C side the same.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <squirrel.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ext/ext_modules.h"
#include "support/bench_module_vm.h"

namespace {

// Times the same SQLite work twice, once by calling a script function in a VM with the module
// loaded and once through the C API, so the difference within a pair is what the script and module
// layers add. Each benchmark owns a database file, does its setup outside the timed loop and
// deletes the file at the end. One iteration covers ROWS_PER_RUN rows and the item count is scaled
// to match, so a pair is comparable only while both sides issue the same statements for the same
// rows.
constexpr int ROWS_PER_RUN = 1000;
constexpr int TABLE_ROWS = 10000;

// The process id keeps runs at the same time apart, and the name keeps the benchmarks of one
// process apart.
std::string bench_db_path(const char* name) { return "/tmp/qm_bench_" + std::to_string(getpid()) + "_" + name; }

// A VM with the module loaded the way the server loads it.
struct ModuleVm : BenchModuleVm {
  ModuleVm() : BenchModuleVm(QM_DB_MODULE) {}
};

void BM_DbInsertModule(benchmark::State& state) {
  std::string path = bench_db_path("insert_module.db");
  {
    // The inner scope destroys the VM before the file is unlinked below.
    ModuleVm m;
    m.run("db <- SQLiteConnection(\"" + path + "\");\n"
          "db.exec(\"CREATE TABLE t(id INTEGER, name TEXT)\");\n"
          "ins <- db.prepare(\"INSERT INTO t VALUES(?, ?)\");\n"
          "function insertRows() {\n"
          "  db.begin();\n"
          "  for (local i = 0; i < " + std::to_string(ROWS_PER_RUN) + "; ++i) ins.run(i, \"player name\");\n"
          "  db.commit();\n"
          "}\n");
    // Rows are never deleted, so the table grows by 1000 rows with each iteration. It has no key
    // or index, so an insert only appends.
    for (auto _ : state) m.call("insertRows");
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * ROWS_PER_RUN);
}
BENCHMARK(BM_DbInsertModule)->Unit(benchmark::kMillisecond);

void BM_DbInsertCApi(benchmark::State& state) {
  std::string path = bench_db_path("insert_c.db");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < ROWS_PER_RUN; ++i) {
      // Reset makes the statement ready to run again but keeps its old bindings, which is why they
      // are cleared separately.
      sqlite3_reset(ins);
      sqlite3_clear_bindings(ins);
      sqlite3_bind_int64(ins, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text on every bind, and that copy is part of the
      // measured time.
      sqlite3_bind_text(ins, 2, "player name", -1, SQLITE_TRANSIENT);
      while (sqlite3_step(ins) == SQLITE_ROW) {
      }
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The statement has to be finalized first, because sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(ins);
  sqlite3_close(db);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * ROWS_PER_RUN);
}
BENCHMARK(BM_DbInsertCApi)->Unit(benchmark::kMillisecond);

// The table both select benchmarks read.
void bench_fill(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The BEGIN at the end puts all the inserts below into one transaction, so filling costs one
  // commit instead of 10000.
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, score INTEGER); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < TABLE_ROWS; ++i) {
    // The ids run from 0 to TABLE_ROWS - 1 without gaps, so a select for any number modulo
    // TABLE_ROWS finds its row.
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_int(ins, 2, i * 7);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_DbPointSelectModule(benchmark::State& state) {
  std::string path = bench_db_path("select_module.db");
  bench_fill(path);
  {
    ModuleVm m;
    m.run("db <- SQLiteConnection(\"" + path + "\");\n"
          "sum <- 0;\n"
          "function selectRows() {\n"
          "  for (local i = 0; i < " + std::to_string(ROWS_PER_RUN) + "; ++i)\n"
          "    sum += db.queryValue(\"SELECT score FROM t WHERE id = ?\", (i * 13) % " + std::to_string(TABLE_ROWS) + ");\n"
          "}\n");
    for (auto _ : state) m.call("selectRows");
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * ROWS_PER_RUN);
}
BENCHMARK(BM_DbPointSelectModule)->Unit(benchmark::kMillisecond);

void BM_DbPointSelectCApi(benchmark::State& state) {
  std::string path = bench_db_path("select_c.db");
  bench_fill(path);
  sqlite3* db = nullptr;
  // No create flag is needed, as bench_fill has already made the file.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < ROWS_PER_RUN; ++i) {
      sqlite3_stmt* sel = nullptr;
      sqlite3_prepare_v2(db, "SELECT score FROM t WHERE id = ?", -1, &sel, nullptr);
      // Steps of 13 spread the lookups over the table: i = 769 reads id 9997, i = 770 wraps to id
      // 10. Since 13 and 10000 share no factor, the 1000 ids of a run are all different. The
      // script uses the same formula.
      sqlite3_bind_int64(sel, 1, (i * 13) % TABLE_ROWS);
      if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int64(sel, 0);
      sqlite3_finalize(sel);
    }
  }
  // Using the sum keeps the compiler from dropping the column reads.
  benchmark::DoNotOptimize(sum);
  sqlite3_close(db);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * ROWS_PER_RUN);
}
BENCHMARK(BM_DbPointSelectCApi)->Unit(benchmark::kMillisecond);

}  // namespace
