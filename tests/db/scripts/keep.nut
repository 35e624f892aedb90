// Data survives a restart in the database file.
local db = SQLiteConnection("keep.db");
db.exec("CREATE TABLE IF NOT EXISTS runs(n INTEGER)");
db.exec("INSERT INTO runs VALUES((SELECT count(*) FROM runs) + 1)");
print("R runs = " + db.queryValue("SELECT group_concat(n) FROM runs"));
