// Prints "R <name> = <value>" for a case, or "R <name> = ERR <message>".
function check(name, f) {
  local r;
  try {
    r = f();
    r = r == null ? "null" : r.tostring();
  } catch (e) {
    r = "ERR " + e;
  }
  print("R " + name + " = " + r);
}
function report(name, value) { print("R " + name + " = " + value); }
function kind(x) { return typeof x + " " + x; }
function str(x) { return x == null ? "null" : x.tostring(); }
