// Connections and statements released in every order, held in globals at a
// reload and at shutdown. Run twice: the second VM comes from a reload.
local marks = SQLiteConnection("life.db");
marks.exec("CREATE TABLE IF NOT EXISTS runs(n)");
marks.exec("INSERT INTO runs VALUES(1)");
local run = marks.queryValue("SELECT count(*) FROM runs");

// Closed with live statements, then the statements, then the connection.
local c1 = SQLiteConnection("life.db");
local s1 = c1.prepare("SELECT 1");
local s2 = c1.prepare("SELECT 2");
s1.step();
c1.close();
s1 = null;
s2 = null;
c1 = null;
// The connection's instance first: the statement outlives it.
local c2 = SQLiteConnection("life.db");
local s3 = c2.prepare("SELECT 3");
s3.step();
c2 = null;
check("outlived_" + run, @() s3.columnCount());
check("outlived_step_" + run, @() s3.step());
s3 = null;
// The statement first.
local c3 = SQLiteConnection("life.db");
local s4 = c3.prepare("SELECT 4");
s4 = null;
check("after_stmt_" + run, @() c3.queryValue("SELECT 4"));
c3 = null;
// Finalized, then the connection, then the statement.
local c4 = SQLiteConnection("life.db");
local s5 = c4.prepare("SELECT 5");
s5.finalize();
c4 = null;
s5 = null;
// Statements released in the opposite order of preparation, connection open.
local c5 = SQLiteConnection("life.db");
local many = [];
for (local i = 0; i < 20; ++i) many.push(c5.prepare("SELECT " + i));
for (local i = 19; i >= 0; i -= 2) many.remove(i);
c5.close();
many = null;
c5 = null;

// Held by globals when the modules unload.
keptConn <- SQLiteConnection("life.db");
keptStmt <- keptConn.prepare("SELECT 6");
keptStmt.step();
keptResult <- keptConn.query("SELECT 7");
keptResult.next();
orphan <- SQLiteConnection("life.db").prepare("SELECT 8");
keptTable <- { s = SQLiteConnection("life.db").query("SELECT 9"), c = SQLiteConnection("life.db") };
keptTable.t <- keptTable.c.prepare("SELECT 10");
check("orphan_" + run, @() orphan.columnCount());
check("kept_" + run, @() keptStmt.get(0) + "," + keptResult.get(0) + "," + keptTable.s.rowCount());
marks.close();
if (run == 1) ReloadScripts();
else print("R second = yes");
