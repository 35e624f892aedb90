// The edge cases of the database classes, one check each.
local db = SQLiteConnection("cases.db");
db.exec("CREATE TABLE t(a, b)");

check("exec_empty", @() db.exec(""));
check("exec_two", @() db.exec("INSERT INTO t VALUES(?, 'x'); INSERT INTO t VALUES(?, 'y')", 7));
check("exec_comment", @() db.exec("-- nothing here"));
check("query_comment", @() db.query("/* only */ -- a comment"));
check("exec_error", @() db.exec("INSERT INTO nowhere VALUES(1)"));
check("value_no_rows", @() db.queryValue("SELECT a FROM t WHERE a = 99"));
check("value_null_first", @() db.queryValue("SELECT NULL, 1"));
check("row_none", @() db.queryRow("SELECT a FROM t WHERE a = 99"));
check("row_dup_names", function() { local r = db.queryRow("SELECT 1 AS n, 2 AS n, 3 AS m"); return r.n + "," + r.m + "," + r.len(); });

local s = db.prepare("SELECT :id, @id, $other");
check("bind_plain_first", function() { s.bind("id", 5); s.bind("other", 6); s.step(); return s.get(0) + "," + s.get(1) + "," + s.get(2); });
local p2 = db.prepare("SELECT @x, $y, :z");
check("bind_prefixes", function() { p2.bind("x", 1); p2.bind("y", "two"); p2.bind(":z", 3); p2.step(); return p2.get(0) + "," + p2.get(1) + "," + p2.get(2); });
check("bind_unknown", @() s.bind("nope", 1));
check("bind_range", @() s.bind(4, 1));
check("bind_range_big", @() s.bind(4294967297, 1));
check("bind_zero", @() s.bind(0, 1));
check("bind_badkey", @() s.bind(1.5, 1));
check("bind_badvalue", @() s.bind(1, []));
local q = db.prepare("SELECT ?, ?");
check("bindall_array", function() { q.bindAll([10, 20]); q.step(); return q.get(0) + "," + q.get(1); });
local n = db.prepare("SELECT :a, :b");
check("bindall_table", function() { n.bindAll({b = 2, a = 1}); n.step(); return n.get(0) + "," + n.get(1); });
check("bindall_two_args", @() q.bindAll([1], 2));
check("bindall_too_many", @() q.bindAll(1, 2, 3));
check("bindall_array_too_long", @() q.bindAll([1, 2, 3]));
check("bindall_table_intkey", @() n.bindAll({[1] = 2}));
check("bindall_table_unknown", @() n.bindAll({zz = 2}));
check("bindall_keeps_rest", function() { q.bindAll(1); q.step(); return q.get(0) + "," + q.get(1); });

check("busy_max", @() db.setBusyTimeout(600000));
check("busy_over", @() db.setBusyTimeout(600001));
check("busy_neg", @() db.setBusyTimeout(-1));
check("busy_float", @() db.setBusyTimeout(1.0));

check("nested_tx", function() {
  db.begin();
  local r = db.transaction(function() { exec("INSERT INTO t VALUES(100, 'n')"); return inTransaction(); });
  local still = db.inTransaction();
  db.rollback();
  return r + "," + still + "," + db.queryValue("SELECT count(*) FROM t WHERE a = 100");
});
check("self_commit", function() {
  return db.transaction(function(c) { c.exec("INSERT INTO t VALUES(101, 's')"); c.commit(); return "done"; }) + "," +
         db.queryValue("SELECT count(*) FROM t WHERE a = 101");
});
check("tx_commit", @() db.transaction(function(c) { c.exec("INSERT INTO t VALUES(103, 'c')"); return c.inTransaction(); }) + "," + db.inTransaction());
check("tx_throw", @() db.transaction(function(c) { c.exec("INSERT INTO t VALUES(102, 'r')"); throw "boom"; }));
check("tx_throw_rolled_back", @() db.queryValue("SELECT count(*) FROM t WHERE a = 102") + "," + db.inTransaction());
check("tx_closes", @() db.transaction(function(c) { local o = SQLiteConnection("cases.db"); return o.transaction(function() { close(); return isOpen(); }); }));
check("tx_not_function", @() db.transaction(5));
check("tx_native", @() db.transaction(SQLiteVersion) == SQLiteVersion());
check("commit_none", @() db.commit());
check("begin_twice", function() { db.begin(); try { db.begin(); } catch (e) { db.rollback(); throw e; } });

check("version", @() SQLiteVersion());
check("escape_len", @() SQLiteEscape("a'b'c").len());
check("escape_text", @() SQLiteEscape("it's 'x'"));
check("escape_nul", @() SQLiteEscape("a" + "\x00" + "'").len());
check("escape_bad", @() SQLiteEscape(1));

db.exec("CREATE TABLE People(name TEXT, age INTEGER)");
db.exec("INSERT INTO People VALUES('ann', 30)");
local r = db.query("SELECT name, age FROM People");
check("col_case", function() { r.next(); return r.get("Name"); });
check("col_exact", @() r.get("name"));
check("table_case", @() db.tableExists("PEOPLE"));
check("table_missing", @() db.tableExists("nobody"));
check("table_view", function() { db.exec("CREATE VIEW v1 AS SELECT 1"); return db.tableExists("V1"); });
check("table_bad", @() db.tableExists(1));
check("col_index_range", @() r.get(2));
check("col_negative", @() r.get(-1));
check("col_bad_type", @() r.get(1.0));
check("col_name_range", @() r.columnName(5));
check("columns", @() r.columns().len() + r.columnName(1));
check("result_past_end", function() { local a = r.next(); local b = r.next(); return a + "," + b + "," + r.rowCount(); });
check("result_no_row", @() r.get(0));
check("result_row_no_row", @() r.row());
check("result_reset", function() { r.reset(); return r.next() + "," + r.get(0); });
check("result_rows", function() { r.reset(); local rows = r.rows(); return rows.len() + rows[0].name + rows[0].age + "," + r.next(); });
check("conv", function() {
  local x = db.query("SELECT '12.7abc', 2.9, -2.9, x'00ff', NULL, 9007199254740993, 0.1, 'abc', 1e300");
  x.next();
  return x.getInt(0) + "|" + x.getFloat(0) + "|" + x.getInt(1) + "|" + x.getInt(2) + "|" + x.getInt(3) + "|" +
         x.getFloat(4) + "|" + x.getString(4).len() + "|" + x.isNull(4) + "|" + x.get(5) + "|" + x.getString(6) + "|" +
         x.getString(5) + "|" + x.get(3).len() + "|" + x.getInt(7) + "|" + x.getInt(8) + "|" + x.isNull(0);
});
check("blob", function() { local st = db.prepare("SELECT length(?1), typeof(?1)"); st.bindBlob(1, "a" + "\x00" + "b"); st.step(); return st.get(0) + st.get(1); });
check("text_nul", function() { local st = db.prepare("SELECT length(CAST(?1 AS BLOB)), typeof(?1)"); st.bind(1, "a" + "\x00" + "z"); st.step(); return st.get(0) + st.get(1); });
check("blob_roundtrip", @() db.queryValue("SELECT ?", "q" + "\x00" + "r").len());
check("sql_nul", @() db.exec("SELECT 1;" + "\x00" + "DROP TABLE t"));
check("query_nul", @() db.query("SELECT 1" + "\x00"));
check("sql_not_string", @() db.query(5));
check("rowid64", function() { db.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, v)"); db.exec("INSERT INTO big VALUES(5000000000, 1)"); return db.lastInsertId() + "," + db.changes(); });
check("int64_bind", @() db.queryValue("SELECT ? + 1", 9223372036854775806));
check("bool_bind", @() db.queryValue("SELECT ? * 10 + ?", true, false));
check("float_bind", @() db.queryValue("SELECT ?", 0.1) == 0.1);
check("null_bind", @() db.queryValue("SELECT ? IS NULL", null));
check("table_bind", @() db.queryValue("SELECT :v", {v = "named"}));
check("array_bind", @() db.queryValue("SELECT ?2", ["one", "two"]));
check("bad_arg_type", @() db.queryValue("SELECT ?", db));

local st = db.prepare("SELECT a FROM t");
check("stmt_step", @() st.step() + "," + st.columnCount() + "," + st.paramCount() + "," + st.columnName(0));
check("stmt_row", @() st.row().a);
check("stmt_reset", function() { st.reset(); return st.isNull(0); });
check("stmt_run", function() { local ins = db.prepare("INSERT INTO t VALUES(?, 'run')"); local a = ins.run(1); local b = ins.run(2); return a + b + db.queryValue("SELECT count(*) FROM t WHERE b = 'run'"); });
check("stmt_query", function() { local sel = db.prepare("SELECT a FROM t WHERE b = ? ORDER BY a"); local res = sel.query("run"); return res.rowCount() + "," + sel.query("none").rowCount() + "," + res.rows()[1].a; });
check("stmt_error", function() { db.exec("CREATE TABLE u(x UNIQUE)"); local ins = db.prepare("INSERT INTO u VALUES(?)"); ins.run(1); return ins.run(1); });
check("stmt_step_error", function() { local ins = db.prepare("INSERT INTO u VALUES(1)"); return ins.step(); });
check("stmt_clear", function() { local c = db.prepare("SELECT ?"); c.bind(1, 5); c.clear(); c.step(); return c.get(0); });
check("total_changes", @() db.totalChanges() > 0);
check("error_message", @() db.errorMessage().len() > 0);
check("constructor_result", @() SQLiteResult());
check("constructor_stmt", @() SQLiteStatement(1));
check("open_empty", @() SQLiteConnection(""));
check("open_missing_ro", @() SQLiteConnection("missing.db", true));
check("open_missing_ro_int", @() SQLiteConnection("missing.db", 1));
check("open_ro_write", @() SQLiteConnection("cases.db", true).exec("INSERT INTO t VALUES(1, 2)"));
check("wrong_this", @() db.exec.call(r, "SELECT 1"));
check("wrong_this_stmt", @() st.step.call(r));
check("wrong_this_col", @() r.get.call(db, 0));
check("wrong_this_result", @() r.next.call(st));
check("double_construct", @() db.constructor("other.db"));

local closing = SQLiteConnection("closing.db");
local cs = closing.prepare("SELECT 1");
check("after_close", function() { closing.close(); closing.close(); return closing.path() + "," + closing.isOpen(); });
check("after_close_step", @() cs.step());
check("after_close_exec", @() closing.exec("SELECT 1"));
check("after_close_cols", @() cs.columnCount());
check("after_close_get", @() cs.get(0));
check("finalize_twice", function() { local f = db.prepare("SELECT 1"); f.finalize(); f.finalize(); return f.columnCount(); });
check("finalized_run", function() { local f = db.prepare("SELECT 1"); f.finalize(); return f.run(); });

check("fts3_tokenizer", @() db.queryValue("SELECT fts3_tokenizer('x', x'41414141')"));
check("attach_uri", function() { db.exec("ATTACH 'file:other.db?mode=ro' AS o"); return db.queryValue("SELECT count(*) FROM o.secret"); });
check("path_mode", function() { local m = SQLiteConnection("plain.db?mode=ro"); m.exec("CREATE TABLE k(x)"); return m.path(); });
check("load_extension", @() db.queryValue("SELECT load_extension('x')"));
check("defensive", @() db.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE name = 't'"));

// Locks: a second connection holds the write lock.
local a = SQLiteConnection("busy.db");
a.exec("CREATE TABLE b(x)");
local holder = SQLiteConnection("busy.db");
holder.begin();
holder.exec("INSERT INTO b VALUES(1)");
a.setBusyTimeout(50);
check("busy_locked", @() a.exec("INSERT INTO b VALUES(2)"));
check("busy_code", @() a.errorCode());
holder.commit();
check("busy_free", @() a.exec("INSERT INTO b VALUES(3)"));

// A qm_db function as an event handler leaves the server running.
onScriptLoad <- SQLiteEscape;
print("R done = yes");
