// Every method of every class on objects in every state, with many kinds of
// arguments: errors are fine, crashes and corrupted memory are not.
local keep = [];
function make(kind) {
  local c = SQLiteConnection(":memory:");
  keep.push(c);
  c.exec("CREATE TABLE IF NOT EXISTS t(a, b)");
  switch (kind) {
    case 0: return c;
    case 1: c.close(); return c;
    case 2: return c.prepare("SELECT 1 AS a, ? AS b");
    case 3: { local s = c.prepare("SELECT 1"); s.finalize(); return s; }
    case 4: { local s = c.prepare("SELECT 1"); c.close(); return s; }
    case 5: { local s = c.prepare("SELECT 1"); keep.pop(); return s; }
    case 6: return c.query("SELECT 1 AS a, 'x' AS b");
    case 7: { local s = c.prepare("SELECT 1 AS a"); s.step(); return s; }
    case 8: { local r = c.query("SELECT 1 AS a"); r.next(); return r; }
  }
}
local classes = [SQLiteConnection, SQLiteStatement, SQLiteResult];
local args = [[], [null], [0], [1], [-1], [4294967297], ["x"], ["a"], ["SELECT 1"], ["SELECT ?", 1], ["SELECT ?", [1]],
              ["SELECT :a", {a = 1}], [[]], [{}], [1.5], [true], [1, 2], ["a", "b", "c"], [SQLiteVersion], ["b", null],
              [1, "v"], ["", ""]];
local calls = 0, errors = 0;
foreach (cls in classes) {
  local names = [];
  foreach (name, member in cls) if (typeof member == "function" || typeof member == "native function") names.push(name);
  names.sort();
  for (local kind = 0; kind <= 8; ++kind) {
    foreach (name in names) {
      foreach (a in args) {
        local obj = make(kind);
        local call = [obj];
        call.extend(a);
        ++calls;
        try { cls[name].acall(call); } catch (e) { ++errors; }
        keep.clear();
        obj = null;
      }
    }
  }
}
print("R sweep = " + (calls > 3000) + "," + (errors > 0) + "," + (errors < calls));
