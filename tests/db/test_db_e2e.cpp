// The qm_db module as server owners use it: `plugins qm_db` in server.conf,
// script folders that use the database classes, run by the real Server;
// database files are checked afterwards with the sqlite3 command-line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_server.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so the bytes come through unchanged. A file that cannot be opened gives an empty
// string rather than an error, so a misspelt script name shows up later as missing results, not
// here.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A server whose script folder runs check.nut and then the named scripts
// of tests/db/scripts.
void db_server(TestServer& server, const std::vector<std::string>& scripts) {
  // The module is copied into this server's own directory. copy_file throws when its source is
  // missing or its target already exists, so call db_server once per TestServer.
  fs::path to = fs::path(server.dir()) / "Modules";
  fs::create_directories(to);
  fs::copy_file(fs::path(QM_MODULES_DIR) / "qm_db.so", to / "qm_db.so");
  server.write_conf("plugins qm_db\n");
  server.write_file("QM/content.xml", "<content>\n  <script folder=\"db\" />\n</content>\n");
  // The scripts come from the source tree next to this test, located through __FILE__. The tree
  // must therefore still be there, at that path, when the test runs.
  fs::path source = fs::path(__FILE__).parent_path() / "scripts";
  // The manifest grows in step with the files: each name in the vector is listed in the order
  // given and written under the same name. With {"cases.nut"} it names check.nut first, then
  // cases.nut.
  std::string manifest = "<scripts>\n  <script file=\"check.nut\" />\n";
  server.write_file("Scripts/db/check.nut", read_text(source / "check.nut"));
  for (const std::string& s : scripts) {
    manifest += "  <script file=\"" + s + "\" />\n";
    server.write_file("Scripts/db/" + s, read_text(source / s));
  }
  server.write_file("Scripts/db/Script.xml", manifest + "</scripts>\n");
}


// One query through the sqlite3 command-line tool.
std::string cli(const TestServer& server, const std::string& file, const std::string& sql) {
  // The path stands in single quotes, so the shell leaves a name such as plain.db?mode=ro alone.
  // The SQL stands in double quotes: string literals in single quotes pass through, but a double
  // quote, a dollar sign or a backtick in it would be taken by the shell. Error output is merged
  // in, so a failing query appears in the compared text.
  std::string command = "sqlite3 '" + server.dir() + "/" + file + "' \"" + sql + "\" 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  // Chunks are appended with the length fread returned, so buf needs no terminator. A return of 0
  // ends the loop.
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The exit status is not looked at; a failure shows in the text. Newlines at the end are then
  // dropped, while those between rows stay: two rows come back as "7,x\nNULL,y".
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Checks the wanted names and goes on after a mismatch, so one run reports all of them. Results in
// got that want does not name are ignored: a new script result is untested until it is added to
// the list.
void expect_results(const std::map<std::string, std::string>& got,
                    const std::vector<std::pair<std::string, std::string>>& want) {
  for (const auto& [name, value] : want) {
    // find tells a missing result from an empty one. The continue below is needed, since the
    // iterator must not be read when it is end().
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << ": no result";
      continue;
    }
    EXPECT_EQ(it->second, value) << name;
  }
}

// The one text expected both after a statement is finalized and after its connection is closed.
const std::string CLOSED = "ERR the statement is finalized or its connection is closed";
// How Squirrel shows a null inside a string concatenation.
const std::string NULL_TEXT = "(null : 0x(nil))";
// The tail of the message for a bad argument given by position, where "parameter 1 has an " goes
// before it. bind() words its own error differently, so bind_badvalue spells it out.
const std::string UNSUPPORTED = "unsupported type (use null / bool / integer / float / string)";

TEST(Database, EdgeCases) {
  TestServer server;
  db_server(server, {"cases.nut"});
  // This database must exist before the server starts. The table secret holds one row, and
  // attach_uri expects that the scripts cannot see it as o.secret.
  ASSERT_EQ(system(("sqlite3 '" + server.dir() + "/other.db' 'CREATE TABLE secret(x); INSERT INTO secret VALUES(1);'").c_str()), 0);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  EXPECT_TRUE(server.has_line("MODULE: Loaded qm_db"));
  EXPECT_TRUE(server.has_line("R done = yes")) << server.output();
  std::map<std::string, std::string> got = test_script_results(server);
  // The expected version comes from the command-line tool, so the comparison holds where the tool
  // and the module use the same SQLite version.
  std::string version = cli(server, "cases.db", "SELECT sqlite_version()");
  // Some values are picked to expose narrowing. 4294967297 is 2^32 + 1 and would become the valid
  // parameter 1 if cut to 32 bits. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
  // shows that integers do not pass through a float.
  expect_results(got, {
      {"exec_empty", "0"},
      {"exec_two", "2"},
      {"exec_comment", "0"},
      {"query_comment", "ERR the SQL contains no statement"},
      {"exec_error", "ERR no such table: nowhere"},
      {"value_no_rows", "null"},
      {"value_null_first", "null"},
      {"row_none", "null"},
      {"row_dup_names", "2,3,2"},
      {"bind_plain_first", "5," + NULL_TEXT + ",6"},
      {"bind_prefixes", "1,two,3"},
      {"bind_unknown", "ERR no parameter named 'nope' in the statement"},
      {"bind_range", "ERR parameter 4 out of range (the statement has 3)"},
      {"bind_range_big", "ERR parameter 4294967297 out of range (the statement has 3)"},
      {"bind_zero", "ERR parameter 0 out of range (the statement has 3)"},
      {"bind_badkey", "ERR bind(index | name, value)"},
      {"bind_badvalue", "ERR unsupported value type (use null / bool / integer / float / string)"},
      {"bindall_array", "10,20"},
      {"bindall_table", "1,2"},
      {"bindall_two_args", "ERR parameter 1 has an " + UNSUPPORTED},
      {"bindall_too_many", "ERR too many parameters: the statement has 2"},
      {"bindall_array_too_long", "ERR too many parameters: the statement has 2"},
      {"bindall_table_intkey", "ERR parameter table keys must be strings"},
      {"bindall_table_unknown", "ERR no parameter named 'zz' in the statement"},
      {"bindall_keeps_rest", "1," + NULL_TEXT},
      {"busy_max", "null"},
      {"busy_over", "ERR setBusyTimeout(ms): 0 .. 600000"},
      {"busy_neg", "ERR setBusyTimeout(ms): 0 .. 600000"},
      {"busy_float", "ERR setBusyTimeout(ms): 0 .. 600000"},
      {"nested_tx", "true,true,0"},
      {"self_commit", "done,1"},
      {"tx_commit", "true,false"},
      {"tx_throw", "ERR boom"},
      {"tx_throw_rolled_back", "0,false"},
      {"tx_closes", "false"},
      {"tx_not_function", "ERR transaction(function)"},
      {"tx_native", "true"},
      {"commit_none", "ERR cannot commit - no transaction is active"},
      {"begin_twice", "ERR cannot start a transaction within a transaction"},
      {"version", version},
      {"escape_len", "7"},
      {"escape_text", "it''s ''x''"},
      {"escape_nul", "4"},
      {"escape_bad", "ERR SQLiteEscape(string)"},
      {"col_case", "ERR no column named 'Name'"},
      {"col_exact", "ann"},
      {"table_case", "true"},
      {"table_missing", "false"},
      {"table_view", "true"},
      {"table_bad", "ERR tableExists(name)"},
      {"col_index_range", "ERR column 2 out of range (2 columns)"},
      {"col_negative", "ERR column -1 out of range (2 columns)"},
      {"col_bad_type", "ERR the column must be an index or a name"},
      {"col_name_range", "ERR columnName(index): out of range"},
      {"columns", "2age"},
      {"result_past_end", "false,false,1"},
      {"result_no_row", "ERR no current row (call next() first)"},
      {"result_row_no_row", "ERR no current row (call next() first)"},
      {"result_reset", "true,ann"},
      {"result_rows", "1ann30,true"},
      {"conv", "12|12.7|2|-2|0|0|0|true|9007199254740993|0.1|9007199254740993|2|0|9223372036854775807|false"},
      {"blob", "3blob"},
      {"text_nul", "3text"},
      {"blob_roundtrip", "3"},
      {"sql_nul", "ERR the SQL contains a NUL byte"},
      {"query_nul", "ERR the SQL contains a NUL byte"},
      {"sql_not_string", "ERR the SQL must be a string"},
      {"rowid64", "5000000000,1"},
      {"int64_bind", "9223372036854775807"},
      {"bool_bind", "10"},
      {"float_bind", "true"},
      {"null_bind", "1"},
      {"table_bind", "named"},
      {"array_bind", "two"},
      {"bad_arg_type", "ERR parameter 1 has an " + UNSUPPORTED},
      {"stmt_step", "true,1,0,a"},
      {"stmt_row", "7"},
      {"stmt_reset", "ERR no current row (call next() first)"},
      {"stmt_run", "4"},
      {"stmt_query", "2,0,2"},
      {"stmt_error", "ERR UNIQUE constraint failed: u.x"},
      {"stmt_step_error", "ERR UNIQUE constraint failed: u.x"},
      {"stmt_clear", "null"},
      {"total_changes", "true"},
      {"error_message", "true"},
      {"constructor_result", "ERR SQLiteResult / SQLiteStatement objects come from SQLiteConnection.query() / prepare()"},
      {"constructor_stmt", "ERR SQLiteResult / SQLiteStatement objects come from SQLiteConnection.query() / prepare()"},
      {"open_empty", "ERR cannot open database: the path must be a non-empty string"},
      {"open_missing_ro", "ERR cannot open database 'missing.db': unable to open database file"},
      {"open_missing_ro_int", "ERR cannot open database 'missing.db': unable to open database file"},
      {"open_ro_write", "ERR attempt to write a readonly database"},
      {"wrong_this", "ERR not a SQLiteConnection"},
      {"wrong_this_stmt", "ERR not a SQLiteStatement"},
      {"wrong_this_col", "ERR not a SQLiteResult / SQLiteStatement"},
      {"wrong_this_result", "ERR not a SQLiteResult"},
      {"double_construct", "ERR cannot open database 'other.db': this connection is already constructed"},
      {"after_close", "closing.db,false"},
      {"after_close_step", CLOSED},
      {"after_close_exec", "ERR the connection is closed"},
      {"after_close_cols", "0"},
      {"after_close_get", "ERR column 0 out of range (0 columns)"},
      {"finalize_twice", "0"},
      {"finalized_run", CLOSED},
      {"fts3_tokenizer", "ERR fts3tokenize disabled"},
      {"attach_uri", "ERR no such table: o.secret"},
      {"path_mode", "plain.db?mode=ro"},
      {"load_extension", "ERR not authorized"},
      {"defensive", "ERR table sqlite_master may not be modified"},
      {"busy_locked", "ERR database is locked"},
      {"busy_code", "5"},
      {"busy_free", "1"},
  });
  // The unload line is checked after the stop because the module goes at shutdown. The files are
  // also read from here on, when the server no longer has them open.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.has_line("MODULE: Unloaded qm_db"));
  EXPECT_TRUE(server.clean()) << server.output();

  // What the files hold afterwards.
  EXPECT_EQ(cli(server, "cases.db", "SELECT quote(a) || ',' || b FROM t WHERE b IN ('x', 'y') ORDER BY rowid"),
            "7,x\nNULL,y");
  // BETWEEN includes both ends, so four values could match. 100 and 102 must be absent from the
  // file.
  EXPECT_EQ(cli(server, "cases.db", "SELECT group_concat(a) FROM t WHERE a BETWEEN 100 AND 103 ORDER BY a"), "101,103");
  // An id cut to 32 bits would read 705032704 here.
  EXPECT_EQ(cli(server, "cases.db", "SELECT id FROM big"), "5000000000");
  EXPECT_EQ(cli(server, "busy.db", "SELECT group_concat(x) FROM b"), "1,3");
  // Still the single row put in before the start: the scripts neither added to the table nor
  // emptied it.
  EXPECT_EQ(cli(server, "other.db", "SELECT count(*) FROM secret"), "1");
  // A "?mode=" in a path is part of the file name.
  EXPECT_TRUE(fs::exists(fs::path(server.dir()) / "plain.db?mode=ro"));
  // Finding the table k shows that the data went into the file with the full name, which its mere
  // existence would not.
  EXPECT_EQ(cli(server, "plain.db?mode=ro", "SELECT name FROM sqlite_master"), "k");
}

// Both runs use the same TestServer and so the same directory, which is how the second one finds
// the keep.db of the first.
TEST(Database, DataSurvivesARestart) {
  TestServer server;
  db_server(server, {"keep.nut"});
  // Counts the starts, and so the ready lines the kept output must hold by now.
  int run = 0;
  for (const char* want : {"R runs = 1", "R runs = 1,2"}) {
    ++run;
    ASSERT_TRUE(server.start());
    // The output of the earlier run is kept: wait for this run's own line.
    for (int i = 0; i < 300 && server.count("ready - listening on UDP port") < run; ++i)
      server.wait_for("(only the deadline ends this wait)", 100);
    // The loop above also ends when its 300 waits run out, so the count is checked again. Going on
    // without it could read the results too early.
    ASSERT_EQ(server.count("ready - listening on UDP port"), run) << server.output();
    // The wanted text differs per run because earlier output is kept: the first run's "1" cannot
    // satisfy the check for "1,2".
    EXPECT_TRUE(server.has_line(want)) << server.output();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.clean()) << server.output();
  }
  EXPECT_EQ(cli(server, "keep.db", "SELECT group_concat(n) FROM runs"), "1,2");
}

// Release orders and instances still held by script globals when the module
// unloads, at a reload and at shutdown; the sanitizer build turns any use
// of freed memory into a failure.
TEST(Database, ReleaseOrdersReloadAndShutdown) {
  TestServer server;
  db_server(server, {"lifecycle.nut"});
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.output();
  // Being ready is not enough here. The results of the second round must be in the output before
  // they are collected below.
  ASSERT_TRUE(server.wait_line("R second = yes", 20000)) << server.output();
  std::map<std::string, std::string> got = test_script_results(server);
  // Both rounds must give the same values under names ending in their number, such as kept_1 and
  // kept_2.
  for (const char* run : {"1", "2"}) {
    std::string r = run;
    expect_results(got, {
        {"outlived_" + r, "0"},
        {"outlived_step_" + r, CLOSED},
        {"after_stmt_" + r, "4"},
        {"orphan_" + r, "0"},
        {"kept_" + r, "6,7,1"},
    });
  }
  EXPECT_EQ(server.stop(), 0);
  // One unload for the reload and one for the shutdown, so this is counted after the stop.
  EXPECT_EQ(server.count_lines("MODULE: Unloaded qm_db"), 2);
  EXPECT_TRUE(server.clean()) << server.output();
  // One row per round, both still in the file after the reload and the shutdown.
  EXPECT_EQ(cli(server, "life.db", "SELECT count(*) FROM runs"), "2");
}

TEST(Database, HostileCallsOnEveryState) {
  TestServer server;
  db_server(server, {"sweep.nut"});
  ASSERT_TRUE(server.start());
  // A longer limit than the other tests pass. The sweep line is looked up straight afterwards with
  // no further wait, so the script must have finished by the time the server is ready.
  ASSERT_TRUE(server.wait_ready(60000)) << server.output();
  EXPECT_TRUE(server.has_line("R sweep = true,true,true")) << server.output();
  // The sweep must also leave the server able to shut down normally, with exit code 0.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(server.clean()) << server.output();
}

}  // namespace
