// The command line: the port argument, --help and --version.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/command_line.h"

namespace {

// Runs the command line parser in-process on made-up arguments and checks its action, the parsed
// line and the text it printed. parse supplies temporary files as the two output streams, and
// stream_text turns each into a string, so every test compares plain values in a Parsed.
struct Parsed {
  CommandLineAction action;
  CommandLine line;
  std::string out;
  std::string err;
};

// Rewinds first because writing left the position at the end; closing also deletes the temporary
// file, so f is unusable afterwards.
std::string stream_text(FILE* f) {
  std::string text;
  rewind(f);
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

Parsed parse(std::vector<std::string> args) {
  // The program name goes in before the pointers are taken, since an insertion can move the
  // strings and leave argv dangling.
  args.insert(args.begin(), "Server");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  Parsed p;
  p.action = command_line_parse(static_cast<int>(args.size()), argv.data(), &p.line, out, err);
  p.out = stream_text(out);
  p.err = stream_text(err);
  return p;
}

}  // namespace

// Accepted numbers keep their low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. 65536 wraps
// to 0 and is refused like 0 itself. 99999999999 would wrap to 59391; the expected 65535 fits
// clamping to the largest signed integer first.
TEST(CommandLine, PortArgument) {
  struct Case {
    const char* arg;
    bool accepted;
    int port;
  } cases[] = {
      {"2302", true, 2302},   {"70000", true, 4464}, {"+2302", true, 2302}, {"-1", true, 65535},
      {"65536", false, 0},    {"0", false, 0},       {"abc", false, 0},     {"23o1", false, 0},
      {"", false, 0},         {"0x900", false, 0},   {" 2302", false, 0},   {"2302 ", false, 0},
      {"--port", false, 0},   {"-", false, 0},       {"99999999999", true, 65535},
  };
  for (const Case& c : cases) {
    Parsed p = parse({c.arg});
    if (c.accepted) {
      EXPECT_EQ(p.action, COMMAND_LINE_RUN) << c.arg;
      EXPECT_TRUE(p.line.has_port) << c.arg;
      EXPECT_EQ(p.line.port, c.port) << c.arg;
      EXPECT_EQ(p.err, "") << c.arg;
    } else {
      EXPECT_EQ(p.action, COMMAND_LINE_REFUSED) << c.arg;
      EXPECT_NE(p.err.find("Server: invalid port argument \"" + std::string(c.arg) + "\""), std::string::npos)
          << c.arg << ": " << p.err;
      EXPECT_EQ(p.out, "") << c.arg;
    }
  }
}

TEST(CommandLine, NoArgumentKeepsTheConfiguredPortAndFurtherOnesAreIgnored) {
  Parsed none = parse({});
  EXPECT_EQ(none.action, COMMAND_LINE_RUN);
  EXPECT_FALSE(none.line.has_port);
  // The port comes first, so the later --help must print nothing.
  Parsed more = parse({"2303", "whatever", "--help"});
  EXPECT_EQ(more.action, COMMAND_LINE_RUN);
  EXPECT_EQ(more.line.port, 2303);
  EXPECT_EQ(more.out, "");
}

TEST(CommandLine, HelpAndVersionPrintAndEnd) {
  for (const char* arg : {"--help", "-h"}) {
    Parsed p = parse({arg});
    EXPECT_EQ(p.action, COMMAND_LINE_DONE) << arg;
    // rfind from position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(p.out.rfind("Usage: Server [port]\n", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("--version"), std::string::npos);
    EXPECT_EQ(p.err, "");
  }
  Parsed v = parse({"--version"});
  EXPECT_EQ(v.action, COMMAND_LINE_DONE);
  EXPECT_EQ(v.out.rfind("Quillmark server 0.6 (built ", 0), 0u) << v.out;
}
