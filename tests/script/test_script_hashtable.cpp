// Hash tables: the pool, the entry methods, and the files Save writes and
// Load reads (compared byte for byte; hand-written files with CRLF ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

// The tests hand Squirrel source to run() and compare the text it returns, where the host's own
// lines start with "SCRIPT:". Tables live in a pool and stay open from one run() to the next until
// Close, so the slot numbers in the expected text depend on what was closed before. Saved files
// lie below dir_, where the fixture reads them back raw to check the format apart from Load.
class ScriptHashTables : public ScriptHostTest {
 protected:
  std::string read(const std::string& relative) {
    // Binary mode keeps \r\n as it is on every platform. A file that cannot be opened reads as "",
    // the same as an empty one.
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file's lines in sorted order (the table's own order is the VM's).
  std::vector<std::string> sorted_lines(const std::string& relative) {
    std::vector<std::string> lines;
    std::stringstream s(read(relative));
    // Lines are split at \n only, so a \r would stay in the line and fail the comparison.
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(ScriptHashTables, CreatedFoundAndClosedByExactName) {
  EXPECT_EQ(run("H <- HashTable(\"Scores\");"), "SCRIPT: HashTable created [0] \"Scores\"\n");
  // The second HashTable("Scores") hands back the open table and prints no "created" line.
  // FindHashTable("scores") finds nothing, because letter case counts.
  EXPECT_EQ(run("print(HashTable(\"Scores\") != null, FindHashTable(\"scores\") == null,"
                " FindHashTable(\"Scores\") != null, HashTable(5) == null);"),
            "true true true true\n");
  // The script still holds H after Close; Get on it then gives null instead of an error.
  EXPECT_EQ(run("H.Close(); print(FindHashTable(\"Scores\") == null, H.Get(\"a\"));"),
            "SCRIPT: HashTable [0] closed\ntrue null\n");
  // A name is cut to 63 characters on creation and on lookup alike, so the full 70 characters
  // still find the table.
  const std::string long_name(70, 'n');
  EXPECT_EQ(run("local a = HashTable(\"" + long_name + "\"); a.Add(\"k\", 1);"
                " print(HashTable(\"" + long_name + "\").Get(\"k\"), FindHashTable(\"" + long_name + "\").Get(\"k\"));"),
            "SCRIPT: HashTable created [0] \"" + long_name.substr(0, 63) + "\"\n1 1\n");
  // Empties the pool, so that exactly 64 of the 65 creations below succeed.
  run("FindHashTable(\"" + long_name + "\").Close();");
  std::string out = run("for (local i = 0; i < 65; i++) HashTable(\"t\" + i);");
  EXPECT_EQ(count(out, "created"), 64);
  EXPECT_NE(out.find("SCRIPT: Max hash tables (64) reached\n"), std::string::npos);
}

TEST_F(ScriptHashTables, EntriesAddGetDelIncDec) {
  // Inc and Dec leave whole numbers: 2.75 becomes 3, not 3.75, and the string "7" becomes 8. A
  // missing key counts from 0, so Dec makes it -1, and true ends as 1. The largest integer stays
  // where it is instead of wrapping to a negative one.
  EXPECT_EQ(run("local h = HashTable(\"x\"); h.Add(\"i\", 5); h.Add(\"f\", 2.75); h.Add(\"s\", \"7\");"
                " h.Add(\"b\", true); h.Add(\"n\", 1); h.Del(\"n\");\n"
                "h.Inc(\"i\"); h.Inc(\"f\"); h.Inc(\"s\"); h.Dec(\"missing\"); h.Inc(\"b\");\n"
                "h.Add(\"max\", 9223372036854775807); h.Inc(\"max\");\n"
                "foreach (k in [\"i\", \"f\", \"s\", \"missing\", \"b\", \"n\", \"max\"]) print(k, h.Get(k));")
                .substr(std::string("SCRIPT: HashTable created [0] \"x\"\n").size()),
            "i 6\nf 3\ns 8\nmissing -1\nb 1\nn null\nmax 9223372036854775807\n");
}

TEST_F(ScriptHashTables, SaveWritesEachTypeByteForByte) {
  struct Case {
    const char* value;
    const char* file;
  };
  // Text that would read back as a number gets the mark \s, even when only its start is numeric,
  // as in 12abc. An = needs no escape in a value, since the first unescaped one ends the key. The
  // smallest integer is written as a subtraction because its digits alone do not fit a positive
  // literal. null and arrays are not stored.
  const Case cases[] = {
      {"5", "k=5\n"},
      {"9223372036854775807", "k=9223372036854775807\n"},
      {"-9223372036854775807 - 1", "k=-9223372036854775808\n"},
      {"1.5", "k=1.500000\n"},
      {"0.1", "k=0.100000\n"},
      {"\"hello world\"", "k=hello world\n"},
      {"\"\"", "k=\n"},
      {"\"123\"", "k=\\s123\n"},
      {"\"12abc\"", "k=\\s12abc\n"},
      {"\"a=b\"", "k=a=b\n"},
      {"\"two\\nlines\\r\"", "k=two\\nlines\\r\n"},
      {"\"C:\\\\dir\"", "k=C:\\\\dir\n"},
      {"null", ""},
      {"[1]", ""},
  };
  for (const Case& c : cases) {
    // Close frees the name, so the next case starts with an empty table. out.txt is used again
    // each time, so the empty results also prove that the previous text is gone.
    run(std::string("local h = HashTable(\"t\"); h.Add(\"k\", ") + c.value + "); h.Save(\"out.txt\"); h.Close();");
    EXPECT_EQ(read("out.txt"), c.file) << c.value;
  }
  // In a key the = must be escaped, or the line would be split after a.
  run("local h = HashTable(\"t\"); h.Add(\"a=b\\nc\", 1); h.Save(\"out.txt\");");
  EXPECT_EQ(read("out.txt"), "a\\=b\\nc=1\n");
}

TEST_F(ScriptHashTables, EverySavedValueLoadsBackWithItsType) {
  // Creates the data folder, since Save does not make missing folders.
  write("data/keep", "");
  run("local h = HashTable(\"data/t\");\n"
      "h.Add(\"i\", 42); h.Add(\"big\", -9223372036854775807 - 1); h.Add(\"f\", 1.5); h.Add(\"s\", \"123\");\n"
      "h.Add(\"sf\", \"1.5\"); h.Add(\"sp\", \" 7\"); h.Add(\"lf\", \"a\\nb\\r\\nc\"); h.Add(\"eq\", \"x=y=z\");\n"
      "h.Add(\"k=\\n\\\\\", \"\\\\s1\"); h.Add(\"e\", \"\");\n"
      "h.Save(\"data/t.txt\"); h.Close();");
  // Load does not fill "other", which holds slot 0: it returns another table, slot 1, named after
  // the path without its extension. typeof is printed because 123 and "123" look alike.
  std::string out = run(
      "local h = HashTable(\"other\").Load(\"data/t.txt\");\n"
      "foreach (k in [\"i\", \"big\", \"f\", \"s\", \"sf\", \"sp\", \"lf\", \"eq\", \"k=\\n\\\\\", \"e\"]) {\n"
      "  local x = h.Get(k); print(typeof x + \"|\" + x + \"|\"); }");
  EXPECT_NE(out.find("SCRIPT: HashTable [1] \"data/t\" loaded from data/t.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("integer|42|\ninteger|-9223372036854775808|\nfloat|1.5|\nstring|123|\nstring|1.5|\n"
                     "string| 7|\nstring|a\nb\r\nc|\nstring|x=y=z|\nstring|\\s1|\nstring||\n"),
            std::string::npos)
      << out;
}

TEST_F(ScriptHashTables, AHandWrittenCrlfFileLoadsAsWritten) {
  // Without the \s mark 12abc loads as the float 12, and 99999999999999999999 is too large for an
  // integer and becomes a float. A line without = is skipped, an empty key is kept, and unknown
  // escapes such as \x stay as written. The last line has no line end and must still count.
  write("data/scores.txt",
        "a=5\r\nb=1.5\r\nc=hello\r\nd=12abc\r\nnoequals\r\ne=C:\\server\\x\r\nf=99999999999999999999\r\n=empty\r\n"
        "g=\\s\r\nlast=1");
  std::string out = run(
      "local h = HashTable(\"x\").Load(\"data/scores.txt\");\n"
      "foreach (k in [\"a\", \"b\", \"c\", \"d\", \"noequals\", \"e\", \"f\", \"\", \"g\", \"last\"]) {\n"
      "  local x = h.Get(k); print(k + \"|\" + typeof x + \"|\" + (x == null ? \"-\" : x)); }");
  EXPECT_NE(out.find("\"data/scores\" loaded from data/scores.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("a|integer|5\nb|float|1.5\nc|string|hello\nd|float|12\nnoequals|null|-\n"
                     "e|string|C:\\server\\x\nf|float|1e+20\n|string|empty\ng|string|\\s\nlast|integer|1\n"),
            std::string::npos)
      << out;
}

TEST_F(ScriptHashTables, SaveReplacesTheFileWholeAndFailuresArePrinted) {
  write("Data/Old.txt", "stale=1\nmore=2\n");
  // The path differs from the file on disk in letter case and separator, yet Save must write to
  // that file. The message repeats the path as given.
  EXPECT_EQ(run("local h = HashTable(\"t\"); h.Add(\"fresh\", 1); h.Save(\"data\\\\old.txt\");"
                " h.Save(\"nofolder/x.txt\"); h.Load(\"missing.txt\");")
                .substr(std::string("SCRIPT: HashTable created [0] \"t\"\n").size()),
            "SCRIPT: HashTable [0] saved to data\\old.txt\nSCRIPT: HashTable.Save - could not open nofolder/x.txt\n"
            "SCRIPT: HashTable.Load - could not open missing.txt\n");
  EXPECT_EQ(read("Data/Old.txt"), "fresh=1\n");
  // No text is left behind under the temporary name.
  EXPECT_EQ(read("Data/Old.txt.tmp"), "");
  EXPECT_EQ(sorted_lines("Data/Old.txt"), std::vector<std::string>{"fresh=1"});
}

}  // namespace
