// The value printer of print and error, through real scripts.
#include <gtest/gtest.h>

#include "script_test_util.h"

namespace {

// Runs short Squirrel snippets and compares the text that print and error write, which run returns
// with its line ends. The tests go from one-line forms to the multi-line layout and then to the
// limits on depth, items and output per call. The last one counts how often a script's own
// _tostring is called.
class ScriptPrint : public ScriptHostTest {};

TEST_F(ScriptPrint, CompactForms) {
  struct Case {
    const char* source;
    const char* printed;
  };
  // Strings are bare as arguments but quoted inside containers, while _tostring results stay
  // unquoted in both. The seventh nested container shows dots for its contents. A table inside
  // itself prints <cycle>, but one that merely appears twice is written out twice. print() writes
  // nothing, whereas an empty string still gives a line end.
  const Case cases[] = {
      {"print([1, 2, {a = \"x\"}]);", "[1, 2, { a = \"x\" }]\n"},
      {"print(\"a\", 1, null);", "a 1 null\n"},
      {"print([], {});", "[] {}\n"},
      {"print({[1] = \"one\"});", "{ [1] = \"one\" }\n"},
      {"print({[\"k y\"] = 1});", "{ k y = 1 }\n"},
      {"print(true, 2.5);", "true 2.5\n"},
      {"print(print, function() {});", "function function\n"},
      {"print(Vector, class {});", "class Vector class (unnamed)\n"},
      {"print(Vector(1, 2, 3));", "Vector { x = 1, y = 2, z = 3 }\n"},
      {"class T { function _tostring() { return \"tee\"; } } print(T(), [T()]);", "tee [tee]\n"},
      {"class E { function m() {} } print(E());", "E\n"},
      {"local t = {}; t.me <- t; print(t);", "{ me = <cycle> }\n"},
      {"local t = {a = 1}; print([t, t]);", "[{ a = 1 }, { a = 1 }]\n"},
      {"print([[[[[[[1]]]]]]]);", "[[[[[[[...]]]]]]]\n"},
      {"print({a = {b = {c = {d = {e = {f = {g = 1}}}}}}});", "{ a = { b = { c = { d = { e = { f = {...} } } } } } }\n"},
      {"print(\"a\\nb\");", "a\nb\n"},
      {"print(\"\");", "\n"},
      {"print();", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.source), c.printed) << c.source;
}

TEST_F(ScriptPrint, LongContainersGoMultiLine) {
  std::string out = run(
      "print({ name = \"a long long long string value\", list = [1, 2, 3, 4, 5, 6, 7, 8, 9], "
      "more = \"another long long string value\" });");
  // Tables come out in the VM's own key order: check the layout, not it.
  EXPECT_EQ(out.substr(0, 2), "{\n");
  EXPECT_NE(out.find("\n    name = \"a long long long string value\""), std::string::npos) << out;
  EXPECT_NE(out.find("\n    list = [1, 2, 3, 4, 5, 6, 7, 8, 9]"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "}\n");
  // Three entries need two separators at line ends; the list stays on one line, so its own commas
  // do not count.
  EXPECT_EQ(count(out, ",\n"), 2) << out;

  // A nested item longer than 80 characters breaks too, one level deeper.
  out = run(
      "print([[\"aaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbb\", \"cccccccccccccccccccc\", "
      "\"dddddddddddddddddddd\"], 1]);");
  // On one line the inner array would take 4 * 22 characters for the quoted strings, 3 * 2 for
  // separators and 2 for brackets, 96 in all.
  EXPECT_EQ(out,
            "[\n    [\n        \"aaaaaaaaaaaaaaaaaaaa\",\n        \"bbbbbbbbbbbbbbbbbbbb\",\n"
            "        \"cccccccccccccccccccc\",\n        \"dddddddddddddddddddd\"\n    ],\n    1\n]\n");
}

TEST_F(ScriptPrint, AtMostTwoHundredItems) {
  std::string out = run("local a = []; for (local i = 0; i < 250; i++) a.append(i); print(a);");
  EXPECT_EQ(count(out, "\n"), 203) << "[, 200 items, ..., ]";
  // Each item equals its index, so 199 is the 200th and last one shown.
  EXPECT_NE(out.find("    199,\n    ...\n]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("    200"), std::string::npos);
  // Exactly 200 items are still within the limit and get no dots.
  out = run("local a = []; for (local i = 0; i < 200; i++) a.append(0); print(a);");
  EXPECT_EQ(out.find("..."), std::string::npos);
}

TEST_F(ScriptPrint, ErrorAlsoPrints) {
  EXPECT_EQ(run("error(\"x\", [1]);"), "x [1]\n");
}

// A nested container printed from deep in the call stack: every level of
// the printer has its own stack room.
TEST_F(ScriptPrint, NestedContainersFromADeepCallStayOnTheStack) {
  // Prints x once at each recursion depth from 0 to 399, so a printer level that lacked stack room
  // at some height would show up.
  std::string out = run(
      "local x=[[[[[[[[1]]]]]]]]; function deep(n){ if(n==0){print(x);return 0;} return deep(n-1)+1; }"
      "for(local d=0;d<400;d++) deep(d); print(\"end\");");
  EXPECT_EQ(count(out, "[[[[[[[...]]]]]]]\n"), 400);
  EXPECT_NE(out.find("end\n"), std::string::npos);
}

TEST_F(ScriptPrint, OneCallsOutputIsBoundedAndMarked) {
  // Written out, c would hold 200 * 200 * 200 = 8,000,000 numbers.
  std::string out = run(
      "local a = array(200, 0); local b = array(200, a); local c = array(200, b); print(c); print(\"next\");");
  EXPECT_LT(out.size(), 70000u);
  EXPECT_NE(out.find("... (output cut)\n"), std::string::npos);
  EXPECT_NE(out.find("next\n"), std::string::npos);
  // big has 7,000 characters, so the ten arguments make 70,000: plain strings count towards the
  // bound too.
  std::string many = run("local s = array(100, \"x\".tostring()); local big = \"\"; for (local i = 0; i < 700; i++) "
                         "big += \"0123456789\"; print(big, big, big, big, big, big, big, big, big, big);");
  EXPECT_NE(many.find("... (output cut)\n"), std::string::npos);
  // A cut does not carry over to the next call.
  EXPECT_EQ(run("print([1, 2], \"small\");"), "[1, 2] small\n");
}

// A value that holds one instance many times runs its _tostring once,
// whether the conversion answers, throws or leaves garbage behind;
// distinct instances each get their own.
TEST_F(ScriptPrint, EachInstanceIsConvertedOncePerValue) {
  const char* bodies[] = {
      "return \"t\";",
      "throw \"no\";",
      "local g = { a = array(100, 0) }; g.me <- g; throw g;",
  };
  for (const char* body : bodies) {
    // The instance t appears 150 + 3 = 153 times in the printed value, yet the counter must read
    // 1.
    std::string source = std::string("calls <- 0; class T { function _tostring() { ::calls++; ") + body +
                         " } } local t = T(); print([array(150, t), [t, [t, { k = t }]]]); print(\"calls\", calls);";
    std::string out = run(source);
    // The output is long, so a failure shows just its last 300 characters.
    EXPECT_NE(out.find("calls 1\n"), std::string::npos) << body << "\n" << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  }
  // Results are kept per instance, not per class: a gives t0 and b gives t1, each at both of its
  // places.
  EXPECT_EQ(run("class T { n = 0; function _tostring() { return \"t\" + n; } }"
                "local a = T(), b = T(); b.n = 1; print([a, b, a, b]);"),
            "[t0, t1, t0, t1]\n");
}

}  // namespace

