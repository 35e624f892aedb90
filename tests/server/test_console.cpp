// Console line decoration, log-line cleaning and banner layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/console.h"
#include "server/console_format.h"

namespace {

// The two styles have both switches off or both on: ASCII without escapes, or box characters with
// colours. Expected texts below depend on this pairing.
const ConsoleStyle PLAIN = {false, false};
const ConsoleStyle FANCY = {true, true};

// Uses a fixed clock text so that results can be compared exactly. The length is passed along
// because a line may hold zero bytes, and the result is built from console_len for the same
// reason.
std::string decorate_console(const ConsoleStyle& style, const std::string& line, ConsoleLine* out) {
  console_line_decorate(&style, "12:34:56", line.data(), line.size(), out);
  return std::string(out->console, out->console_len);
}

// What the console shows of a banner line: escapes removed, one column per
// character.
size_t visible_columns(const std::string& text) {
  char clean[8192];
  console_log_text_clean(text.c_str(), clean, sizeof clean);
  return console_text_columns(clean);
}

// Builds the string from the returned length, so each row comparison also checks that the length
// matches the text written.
std::string banner_row(const ConsoleStyle& style, const char* label, const char* value) {
  char out[1024];
  size_t n = console_banner_row_format(&style, label, value, out, sizeof out);
  return std::string(out, n);
}

// A missing file gives an empty string, not a failure. The polling in log_wait_for depends on
// that, since the log may not exist at its first look.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". Callers that need whole lines end the searched text with a line feed.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Runs body in a child process with the real console writer: the child's
// standard output is a pipe read here, its working folder a fresh one.
struct WriterRun {
  // Holds standard output and standard error together, since the child sends both into the same
  // pipe.
  std::string console;
  std::string server_log;
  std::string script_log;
  // Stays -1 when the folder or the pipe can't be made, so a test's check for 0 fails instead of
  // judging empty output.
  int exit_code = -1;
};

// In the writer's child process: waits until the server log holds text
// (the writer shows and logs a line together), for at most 30 s.
void log_wait_for(const std::string& text) {
  // The relative path works because the child has already changed into its fresh folder. After
  // 3000 looks of 10 ms it returns without a word, and the parent's checks on the output then
  // report the failure.
  for (int waited = 0; waited < 30000; waited += 10) {
    if (read_all("Logs/ServerLog.log").find(text) != std::string::npos) return;
    usleep(10 * 1000);
  }
}

// The child runs the body between console_open and console_finish. The parent collects the pipe
// until it closes, then takes the exit code, reads both logs and removes the folder. Checks belong
// in the parent, after this returns: a failed expectation inside the body would be recorded only
// in the child.
WriterRun run_with_writer(const std::function<void()>& body) {
  WriterRun run;
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-console.XXXXXX").string();
  // mkdtemp changes its argument in place and needs a terminating zero, hence a writable copy of
  // the pattern.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) return run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  // Text still buffered at the fork would exist in both processes, and the child's copy could then
  // turn up in the pipe as if the body had printed it.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    // Must come before console_open so that the logs are created under the fresh folder, where the
    // parent looks for them.
    if (chdir(dir.data()) != 0) _exit(2);
    console_open();
    body();
    // _exit flushes no stdio buffers and runs no exit handlers, so pending lines have to be
    // finished here first.
    console_finish();
    // A plain return would let the child carry on with the remaining tests as a second copy of the
    // test program.
    _exit(0);
  }
  // While the parent holds its own copy of the write end, read never reports the end of the pipe
  // and the loop below would hang.
  close(fds[1]);
  char buf[4096];
  for (;;) {
    // Reading goes on to the end before waitpid. A child with more output than the pipe can hold
    // would otherwise block in write while the parent waits for its exit.
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      run.console.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus the signal number, as a shell reports it: an abort,
  // signal 6, becomes 134.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The logs are read after the child has ended, when no more can be added, and before the folder
  // is removed.
  run.server_log = read_all(std::string(dir.data()) + "/Logs/ServerLog.log");
  run.script_log = read_all(std::string(dir.data()) + "/Logs/ScriptLog.log");
  // With an error code, remove_all reports a file system error through it and doesn't throw, so a
  // failed clean-up doesn't fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir.data(), ec);
  return run;
}

}  // namespace

TEST(ConsoleTag, ScanFindsUpperCaseTags) {
  struct Case {
    const char* line;
    const char* tag;  // null: no tag
    const char* message;
  } cases[] = {
      {"CONNECTION: Incoming [127.0.0.1] | Index [0]", "CONNECTION", "Incoming [127.0.0.1] | Index [0]"},
      {"MAX PLAYERS: 100", "MAX PLAYERS", "100"},
      {"SCRIPT/VM-2_X: spaced", "SCRIPT/VM-2_X", "spaced"},
      {"SAY:    padded", "SAY", "padded"},
      {"AB: two letters", "AB", "two letters"},
      {"SERVER:", "SERVER", ""},
      {"CHAT: [Bob] hi: there", "CHAT", "[Bob] hi: there"},
      {"ABCDEFGHIJKLMNOPQR: eighteen", "ABCDEFGHIJKLMNOPQR", "eighteen"},
      {"ABCDEFGHIJKLMNOPQRS: nineteen", nullptr, nullptr},
      {"A: one letter", nullptr, nullptr},
      {": no tag", nullptr, nullptr},
      {"Loaded config from server.conf", nullptr, nullptr},
      {"Mixed: case word", nullptr, nullptr},
      {"TIME:12", nullptr, nullptr},
      {"HTTP://example", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    size_t tag_len = 0;
    size_t message_start = 0;
    bool tagged = console_tag_scan(c.line, &tag_len, &message_start);
    ASSERT_EQ(tagged, c.tag != nullptr) << c.line;
    // The outputs are compared only for tagged lines; an untagged case has null expectations,
    // which must not reach the string comparison.
    if (!tagged) continue;
    EXPECT_EQ(std::string(c.line, tag_len), c.tag) << c.line;
    EXPECT_STREQ(c.line + message_start, c.message) << c.line;
  }
}

// The groups are tried in a fixed order and the first match wins: "SCRIPT ERROR" is red, not
// green. A tagged line is coloured by its tag alone, so MASTERLIST stays magenta although its
// message says "failed". Without a tag the message is searched instead, in any letter case, and
// errors go before warnings.
TEST(ConsoleTag, ColoursFollowTheFirstMatchingGroup) {
  struct Case {
    const char* tag;  // null: untagged line
    const char* message;
    const char* shown;
    int tag_colour;
    int message_colour;
  } cases[] = {
      {"SCRIPT ERROR", "x", "SCRIPT ERROR", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {"FATAL", "x", "FATAL", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {"CRASH", "x", "CRASH", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {"UPDATE FAILED", "x", "UPDATE FAILED", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {"WARNING", "x", "WARNING", CONSOLE_BOLD_YELLOW, CONSOLE_BOLD_YELLOW},
      {"CONNECTION", "x", "CONNECTION", CONSOLE_BOLD_CYAN, CONSOLE_PLAIN},
      {"JOIN", "x", "JOIN", CONSOLE_BOLD_CYAN, CONSOLE_PLAIN},
      {"PART", "x", "PART", CONSOLE_BOLD_CYAN, CONSOLE_PLAIN},
      {"MASTERLIST", "failed", "MASTERLIST", CONSOLE_BOLD_MAGENTA, CONSOLE_PLAIN},
      {"ANNOUNCE", "x", "ANNOUNCE", CONSOLE_BOLD_MAGENTA, CONSOLE_PLAIN},
      {"SCRIPT", "x", "SCRIPT", CONSOLE_BOLD_GREEN, CONSOLE_PLAIN},
      {"SQUIRREL", "x", "SQUIRREL", CONSOLE_BOLD_GREEN, CONSOLE_PLAIN},
      {"MODULE", "x", "MODULE", CONSOLE_BOLD_GREEN, CONSOLE_PLAIN},
      {"PLUGIN", "x", "PLUGIN", CONSOLE_BOLD_GREEN, CONSOLE_PLAIN},
      {"VCMP", "x", "VCMP", CONSOLE_BOLD_GREEN, CONSOLE_PLAIN},
      {"CHAT", "x", "CHAT", CONSOLE_BOLD_WHITE, CONSOLE_PLAIN},
      {"SAY", "x", "SAY", CONSOLE_BOLD_WHITE, CONSOLE_PLAIN},
      {"VOICE CHAT", "x", "VOICE CHAT", CONSOLE_BOLD_WHITE, CONSOLE_PLAIN},  // CHAT comes first
      {"LAG COMP", "x", "LAG COMP", CONSOLE_ORANGE, CONSOLE_PLAIN},
      {"TRAFFIC", "x", "TRAFFIC", CONSOLE_ORANGE, CONSOLE_PLAIN},
      {"VOICE", "x", "VOICE", CONSOLE_ORANGE, CONSOLE_PLAIN},
      {"MAX PLAYERS", "x", "MAX PLAYERS", CONSOLE_BOLD_BLUE, CONSOLE_PLAIN},
      {"SERVER", "x", "SERVER", CONSOLE_BOLD_BLUE, CONSOLE_PLAIN},
      {"error", "x", "error", CONSOLE_BOLD_BLUE, CONSOLE_PLAIN},  // tag tests are case-sensitive
      {nullptr, "Loaded config from server.conf", "SERVER", CONSOLE_GREY, CONSOLE_PLAIN},
      {nullptr, "Something FAILED here", "ERROR", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {nullptr, "an Exception was thrown", "ERROR", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {nullptr, "Error and warning", "ERROR", CONSOLE_BOLD_RED, CONSOLE_BOLD_RED},
      {nullptr, "Warning: running low", "WARNING", CONSOLE_BOLD_YELLOW, CONSOLE_BOLD_YELLOW},
  };
  for (const Case& c : cases) {
    ConsoleDecoration d;
    console_decoration_choose(c.tag, c.message, &d);
    std::string what = std::string(c.tag ? c.tag : "(none)") + " / " + c.message;
    EXPECT_STREQ(d.tag, c.shown) << what;
    EXPECT_EQ(d.tag_colour, c.tag_colour) << what;
    EXPECT_EQ(d.message_colour, c.message_colour) << what;
  }
}

// Tag and message must both qualify. The tag test is case-sensitive, so "script" is refused, while
// problem words in the message match in any case, as "stack EMPTY" shows. A failing MODULE line is
// not taken.
TEST(ConsoleTag, ScriptLogTakesScriptProblemsOnly) {
  struct Case {
    const char* tag;
    const char* message;
    bool wanted;
  } cases[] = {
      {"SCRIPT", "Failed to initialise the Squirrel VM", true},
      {"SCRIPT", "Squirrel VM initialised", false},
      {"SQUIRREL", "stack EMPTY", true},
      {"SCRIPT", "runtime error in main.nut", true},
      {"SCRIPT", "Could not open Scripts/x/main.nut", true},
      {"SCRIPT", "Invalid folder name", true},
      {"SCRIPT", "name too long", true},
      {"SCRIPT", "limit reached", true},
      {"SCRIPT", "timer pool full", true},
      {"SCRIPT", "skipping folder", true},
      {"SCRIPT", "unhandled exception", true},
      {"SCRIPT ERROR", "x", false},
      {"MODULE", "failed to load", false},
      {"ERROR", "script failed", false},
      {"script", "failed", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console_script_log_wanted(c.tag, c.message), c.wanted) << c.tag << " / " << c.message;
}

// Line ends are removed, not replaced, so "a\r\nb" becomes "ab". A colour sequence goes as a
// whole, and one cut off before its end takes the rest of the text with it. An escape character
// without a bracket after it stays.
TEST(ConsoleLog, TextIsCleanedOfLineEndsAndEscapes) {
  struct Case {
    const char* text;
    const char* clean;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\r\nb\n", "ab"},
      {"\033[1;31mred\033[0m done", "red done"},
      {"\033[38;5;208m+===+\033[0m", "+===+"},
      {"lone \033 escape", "lone \033 escape"},
      {"cut \033[12", "cut "},
      {"\r\n", ""},
  };
  for (const Case& c : cases) {
    char out[CONSOLE_LOG_TEXT_MAX + 1];
    size_t n = console_log_text_clean(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.clean) << c.text;
    EXPECT_EQ(n, strlen(c.clean));
  }
  // Two limits apply and the smaller wins: the fixed text maximum even when the buffer has room to
  // spare, or the buffer size less the terminator, 8 - 1 = 7.
  std::string longer(6000, 'x');
  char out[CONSOLE_LOG_TEXT_MAX + 100];
  EXPECT_EQ(console_log_text_clean(longer.c_str(), out, sizeof out), size_t{CONSOLE_LOG_TEXT_MAX});
  char small[8];
  EXPECT_EQ(console_log_text_clean(longer.c_str(), small, sizeof small), 7u);
}

// The column is 14 wide and an odd space goes to the right: SAY leaves 11, split into 5 before and
// 6 after. The scan accepts tags of up to 18 characters, so longer ones are cut to 14 here to keep
// the separator in its place.
TEST(ConsoleLine, TagIsCentredInItsColumn) {
  struct Case {
    const char* tag;
    const char* centred;
  } cases[] = {
      {"CONNECTION", "  CONNECTION  "},
      {"SAY", "     SAY      "},
      {"MAX PLAYERS", " MAX PLAYERS  "},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN"},
      {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMN"},
      {"", "              "},
  };
  for (const Case& c : cases) {
    char out[CONSOLE_TAG_FIELD + 1];
    console_tag_centre(c.tag, out);
    EXPECT_STREQ(out, c.centred) << c.tag;
  }
}

// One call produces the console text, the log text and the script log decision. Blank lines appear
// on the console but have an empty log text. A leading byte 1 marks text to be passed on without
// clock, tag or separator; the byte itself is dropped.
TEST(ConsoleLine, DecoratedWithoutColours) {
  struct Case {
    std::string line;
    std::string console;
    std::string log;
    bool script_log;
  } cases[] = {
      {"CONNECTION: Incoming [127.0.0.1] | Index [0]\n",
       "[12:34:56]   CONNECTION   | Incoming [127.0.0.1] | Index [0]\n", "[CONNECTION] Incoming [127.0.0.1] | Index [0]",
       false},
      {"Loaded config from server.conf", "[12:34:56]     SERVER     | Loaded config from server.conf\n",
       "[SERVER] Loaded config from server.conf", false},
      {"WARNING: Could not open server.conf. Using default settings.\r\n",
       "[12:34:56]    WARNING     | Could not open server.conf. Using default settings.\n",
       "[WARNING] Could not open server.conf. Using default settings.", false},
      {"Mixed: case word", "[12:34:56]     SERVER     | Mixed: case word\n", "[SERVER] Mixed: case word", false},
      {"SCRIPT: Failed to initialise the Squirrel VM", "[12:34:56]     SCRIPT     | Failed to initialise the Squirrel VM\n",
       "[SCRIPT] Failed to initialise the Squirrel VM", true},
      {std::string("SCRIPT: a\0b", 11), "[12:34:56]     SCRIPT     | ab\n", "[SCRIPT] ab", false},
      {"", "\n", "", false},
      {"\r\r\n", "\n", "", false},
      {"\x01  undecorated | text", "  undecorated | text\n", "  undecorated | text", false},
      {"\x01", "\n", "", false},
  };
  for (const Case& c : cases) {
    ConsoleLine out;
    // This call fills the structure that the next two checks read, so it has to come first.
    EXPECT_EQ(decorate_console(PLAIN, c.line, &out), c.console) << c.line;
    EXPECT_STREQ(out.log, c.log.c_str()) << c.line;
    EXPECT_EQ(out.script_log, c.script_log) << c.line;
  }
}

// Each coloured part is closed by its own reset, and the line ends with a reset even when the
// message has no colour. In the warning case the message repeats the tag's colour.
TEST(ConsoleLine, DecoratedWithColours) {
  ConsoleLine out;
  EXPECT_EQ(decorate_console(FANCY, "CONNECTION: Incoming", &out),
            "\033[90m[12:34:56]\033[0m \033[1;36m  CONNECTION  \033[0m \033[90m│\033[0m Incoming\033[0m\n");
  EXPECT_EQ(decorate_console(FANCY, "WARNING: low", &out),
            "\033[90m[12:34:56]\033[0m \033[1;33m   WARNING    \033[0m \033[90m│\033[0m \033[1;33mlow\033[0m\n");
  EXPECT_EQ(decorate_console(FANCY, "fine", &out),
            "\033[90m[12:34:56]\033[0m \033[90m    SERVER    \033[0m \033[90m│\033[0m fine\033[0m\n");
  // The log never carries the colours.
  EXPECT_STREQ(out.log, "[SERVER] fine");
}

TEST(ConsoleLine, LongLinesAreCutNotOverrun) {
  // The limit counts the raw line with its tag. "CHAT: " takes 6 characters, so with a limit of
  // 1535 there is room for 1529 of the message.
  std::string line = "CHAT: " + std::string(5000, 'y');
  ConsoleLine out;
  std::string console = decorate_console(FANCY, line, &out);
  // The first CONSOLE_DECORATE_MAX characters of the line are decorated.
  EXPECT_EQ(console.find(std::string(CONSOLE_DECORATE_MAX - 6, 'y')) != std::string::npos, true);
  // One more character than fits must be absent, which pins the cut from above; the check before
  // pins it from below.
  EXPECT_EQ(console.find(std::string(CONSOLE_DECORATE_MAX - 5, 'y')), std::string::npos);
  EXPECT_EQ(console.back(), '\n');
  EXPECT_EQ(strlen(out.log), strlen("[CHAT] ") + CONSOLE_DECORATE_MAX - 6);

  // The marker byte counts towards the limit although it isn't shown, hence one character fewer
  // than the maximum.
  std::string undecorated = "\x01" + std::string(5000, 'z');
  console = decorate_console(PLAIN, undecorated, &out);
  EXPECT_EQ(console, std::string(CONSOLE_DECORATE_MAX - 1, 'z') + "\n");
}

// 64 line characters and two corners make the 66 columns that titles and rows must match. In ASCII
// the kinds of border look alike; with box characters the corners differ.
TEST(ConsoleBanner, BordersSpanTheBox) {
  char out[1024];
  console_banner_border_format(&PLAIN, CONSOLE_BORDER_TOP, out, sizeof out);
  EXPECT_EQ(std::string(out), "+" + std::string(64, '=') + "+");
  console_banner_border_format(&PLAIN, CONSOLE_BORDER_SEPARATOR, out, sizeof out);
  EXPECT_EQ(std::string(out), "+" + std::string(64, '=') + "+");

  std::string line;
  // The character takes several bytes in UTF-8, so the string constructor that repeats a single
  // char can't build this line.
  for (int i = 0; i < 64; ++i) line += "═";
  console_banner_border_format(&FANCY, CONSOLE_BORDER_TOP, out, sizeof out);
  EXPECT_EQ(std::string(out), "\033[38;5;208m╔" + line + "╗\033[0m");
  console_banner_border_format(&FANCY, CONSOLE_BORDER_SEPARATOR, out, sizeof out);
  EXPECT_EQ(std::string(out), "\033[38;5;208m╠" + line + "╣\033[0m");
  console_banner_border_format(&FANCY, CONSOLE_BORDER_BOTTOM, out, sizeof out);
  EXPECT_EQ(std::string(out), "\033[38;5;208m╚" + line + "╝\033[0m");
}

// Two spaces inside each border leave 60 columns for both texts. The first title has 37 and the
// version 4, so 19 spaces lie between; the failure title gives 60 - 16 - 15 = 29.
TEST(ConsoleBanner, TitleFillsTheLine) {
  char out[1024];
  console_banner_title_format(&PLAIN, "QUILLMARK  GTA III MULTIPLAYER SERVER", "v0.1", out, sizeof out);
  EXPECT_EQ(std::string(out), "|  QUILLMARK  GTA III MULTIPLAYER SERVER" + std::string(60 - 37 - 4, ' ') + "v0.1  |");
  console_banner_title_format(&FANCY, "QUILLMARK SERVER", "failed to start", out, sizeof out);
  EXPECT_EQ(std::string(out), "\033[38;5;208m║\033[0m  \033[1;37mQUILLMARK SERVER\033[0m" + std::string(29, ' ') +
                                  "\033[90mfailed to start\033[0m  \033[38;5;208m║\033[0m");
  // A title too long for the line gets no padding at all.
  console_banner_title_format(&PLAIN, std::string(70, 'T').c_str(), "v1", out, sizeof out);
  EXPECT_EQ(std::string(out), "|  " + std::string(70, 'T') + "v1  |");
}

// The border, two spaces and a label column of 12 leave 50 columns for the value. 50 characters
// fit exactly, while 51 become 47 and three dots. Without a label the value gets 62 columns, cut
// to 59 and the dots.
TEST(ConsoleBanner, RowsKeepTheBorderInItsColumn) {
  struct Case {
    const char* label;
    std::string value;
    std::string plain;  // null-free expectation with colours off
  } cases[] = {
      {"Server", "Quillmark 0.1 Server", "|  Server      Quillmark 0.1 Server" + std::string(30, ' ') + "|"},
      {"", "Type 'help' for the console commands",
       "|  Type 'help' for the console commands" + std::string(26, ' ') + "|"},
      {"Port", "2301 (UDP)    Slots 100", "|  Port        2301 (UDP)    Slots 100" + std::string(27, ' ') + "|"},
      {"Server", std::string(50, 'n'), "|  Server      " + std::string(50, 'n') + "|"},
      {"Server", std::string(51, 'n'), "|  Server      " + std::string(47, 'n') + "...|"},
      {"", std::string(100, 'm'), "|  " + std::string(59, 'm') + "...|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(banner_row(PLAIN, c.label, c.value.c_str()), c.plain) << c.value;
    // The fancy row is measured after its escapes are removed, since they take bytes but no
    // columns.
    EXPECT_EQ(visible_columns(banner_row(FANCY, c.label, c.value.c_str())), 66u) << c.value;
  }
  // Characters, not bytes, fill the row; a cut never splits one.
  std::string name;
  // 60 characters of two bytes each: the cut has to count 47 characters, not 47 bytes, which would
  // end in the middle of one.
  for (int i = 0; i < 60; ++i) name += "é";
  std::string row = banner_row(FANCY, "Server", name.c_str());
  EXPECT_EQ(visible_columns(row), 66u);
  EXPECT_NE(row.find("é...\033[0m"), std::string::npos);
  EXPECT_EQ(banner_row(FANCY, "Owner", "Ünïcödé"),
            "\033[38;5;208m║\033[0m\033[90m  Owner       \033[0m\033[1;37mÜnïcödé\033[0m" + std::string(43, ' ') +
                "\033[38;5;208m║\033[0m");
}

// A colour or box number outside its table gives an empty string, so callers can print the result
// without a check. The plain colour is empty as well.
TEST(ConsoleStyleSet, AsciiAndEscapesFollowTheConsole) {
  EXPECT_STREQ(console_style_colour(&PLAIN, CONSOLE_BOLD_RED), "");
  EXPECT_STREQ(console_style_colour(&FANCY, CONSOLE_BOLD_ORANGE), "\033[1;38;5;208m");
  EXPECT_STREQ(console_style_colour(&FANCY, CONSOLE_PLAIN), "");
  EXPECT_STREQ(console_style_colour(&FANCY, CONSOLE_COLOUR_COUNT), "");
  EXPECT_STREQ(console_style_colour(&FANCY, -1), "");
  // Both lists follow the order of the box constants. A new constant needs an entry in each, or
  // the loop below reads past their ends.
  const char* ascii = "++++=|++|*";
  const char* const utf8[] = {"╔", "╗", "╚", "╝", "═", "║", "╠", "╣", "│", "●"};
  for (int i = 0; i < CONSOLE_BOX_COUNT; ++i) {
    EXPECT_EQ(std::string(console_style_box(&PLAIN, i)), std::string(1, ascii[i]));
    EXPECT_STREQ(console_style_box(&FANCY, i), utf8[i]);
  }
  EXPECT_STREQ(console_style_box(&FANCY, CONSOLE_BOX_COUNT), "");
}

TEST(ConsoleWriter, HandsOverLinesWhateverTheirBytes) {
  WriterRun run = run_with_writer([] {
    // No line feed here, so the writer can't tell that the line is unfinished until the pause. The
    // remainder then arrives without a tag and is shown as a SERVER line, with its leading space
    // kept.
    printf("CHAT: first part");
    // A partial line is shown on its own once the pipe has been quiet for a
    // quarter second: the rest of the line waits until the log has it.
    log_wait_for("] [CHAT] first part\n");
    printf(" second part\n");
    // write takes a byte count and so gets past the zero byte, where printf would stop. The 17
    // bytes include that zero and the line feed.
    ssize_t ignored = write(STDOUT_FILENO, "SCRIPT: nul\0byte\n", 17);
    (void)ignored;
    fprintf(stderr, "MODULE: from standard error\n");
    std::string huge(10000, 'q');
    printf("%s\n", huge.c_str());
    // The body ends here, so this last piece depends on console_finish to be shown.
    printf("TRAFFIC: no line feed at the end");
  });
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.console.find("     CHAT      | first part\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("     SERVER     |  second part\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("     SCRIPT     | nulbyte\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("     MODULE     | from standard error\n"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("    TRAFFIC     | no line feed at the end\n"), std::string::npos) << run.console;
  // 10000 bytes arrive as lines of 4094, 4094 and 1812; each shows its
  // first 1535 characters.
  EXPECT_EQ(occurrences(run.console, "| " + std::string(1535, 'q') + "\n"), 3u);
  EXPECT_EQ(occurrences(run.server_log, "] [SERVER] " + std::string(1535, 'q') + "\n"), 3u) << run.server_log.size();
  EXPECT_NE(run.server_log.find("] [CHAT] first part\n"), std::string::npos);
  EXPECT_NE(run.server_log.find("] [MODULE] from standard error\n"), std::string::npos);
}

// Undecorated text can be held back while other output goes on. The body holds 20 blocks, prints a
// decorated line, releases the hold and then prints again; the parent checks the order, the
// dropped blocks and both logs.
TEST(ConsoleWriter, UndecoratedTextAndTheHoldBuffer) {
  WriterRun run = run_with_writer([] {
    console_raw("one\ntwo");
    console_raw("%s", "");
    console_hold();
    std::string block(1000, 'h');
    // The two-digit number in front of each block tells which ones survive: 16 x 1004 = 16064
    // fits, 17 x 1004 = 17068 does not.
    for (int i = 0; i < 20; ++i) console_raw("%02d%s", i, block.c_str());
    printf("SAY: printed during the hold\n");
    // Gives the writer time to show the SAY line before the release; otherwise the order checked
    // below would depend on chance.
    usleep(50 * 1000);
    console_release();
    console_raw("after the release");
    console_log_write_lines(CONSOLE_LOG_SCRIPT, ("a\n\nb" + std::string(3000, 'x')).c_str());
  });
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.console.find("one\ntwo\n\n"), std::string::npos) << run.console;
  // 16 held lines of 1004 bytes fit in 16384; the rest are dropped, while
  // decorated output written meanwhile is not, and shows first.
  size_t said = run.console.find("      SAY       | printed during the hold\n");
  ASSERT_NE(said, std::string::npos);
  for (int i = 0; i < 20; ++i) {
    char head[8];
    // The leading line feed ties the number to the start of a line.
    snprintf(head, sizeof head, "\n%02d", i);
    size_t at = run.console.find(std::string(head) + std::string(1000, 'h') + "\n");
    if (i < 16) {
      EXPECT_NE(at, std::string::npos) << i;
      EXPECT_GT(at, said) << i;
    } else {
      EXPECT_EQ(at, std::string::npos) << i;
    }
  }
  EXPECT_NE(run.console.find("\nafter the release\n"), std::string::npos);
  // Undecorated text is logged line by line, with a stamp but no tag, so one call with a line feed
  // gives two entries.
  EXPECT_NE(run.server_log.find("] one\n"), std::string::npos);
  EXPECT_NE(run.server_log.find("] two\n"), std::string::npos);
  EXPECT_NE(run.server_log.find("] 15hhh"), std::string::npos);
  EXPECT_EQ(run.server_log.find("] 16hhh"), std::string::npos);
  // Multi-line log text: empty pieces skipped, long ones cut at 2047.
  EXPECT_NE(run.script_log.find("] a\n"), std::string::npos) << run.script_log;
  // The "b" and 2046 more characters make the 2047 that one log line keeps.
  EXPECT_NE(run.script_log.find("] b" + std::string(2046, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(run.script_log.find("] \n"), std::string::npos);
}

// Four threads send 1200 numbered lines at once. Each line is a single printf call, and stdio
// locks the stream for one call at a time, not across several.
TEST(ConsoleWriter, LinesFromManyThreadsStayWhole) {
  WriterRun run = run_with_writer([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 300; ++i) printf("TRAFFIC: thread %d line %03d %s\n", t, i, std::string(80, 'p').c_str());
      });
    }
    // The threads must be done before the body returns, because console_finish follows right after
    // it.
    for (std::thread& thread : threads) thread.join();
  });
  ASSERT_EQ(run.exit_code, 0);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 300; ++i) {
      char text[64];
      snprintf(text, sizeof text, "] [TRAFFIC] thread %d line %03d ", t, i);
      // Exactly one match is asked for, so a lost, doubled or mixed-up line fails. The fixed tail
      // of 80 characters shows that the end of the line arrived with its start.
      ASSERT_EQ(occurrences(run.server_log, std::string(text) + std::string(80, 'p') + "\n"), 1u) << text;
    }
  }
}

TEST(ConsoleWriter, OutputAfterFinishReachesTheConsoleDirectly) {
  WriterRun run = run_with_writer([] {
    printf("SERVER: shut down cleanly.\n");
    // run_with_writer calls this again after the body, so a second call has to be harmless.
    console_finish();
    printf("late report\n");
    console_raw("late undecorated");
  });
  ASSERT_EQ(run.exit_code, 0);
  size_t last = run.console.find("     SERVER     | shut down cleanly.\n");
  ASSERT_NE(last, std::string::npos) << run.console;
  // The search starts at the shutdown line, so the late text must follow it. The line feed in
  // front shows that it has neither clock nor tag.
  EXPECT_NE(run.console.find("\nlate report\n", last), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("\nlate undecorated\n", last), std::string::npos) << run.console;
  EXPECT_EQ(run.server_log.find("late report"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer report must reach the console and the log even though
// standard error is the writer's pipe and the process dies at once.
TEST(ConsoleWriter, SanitizerReportReachesTheConsole) {
  WriterRun run = run_with_writer([] {
    printf("SERVER: about to fail\n");
    char* bytes = static_cast<char*>(malloc(4));
    // Being volatile, the index is unknown to the compiler, which therefore can't drop the bad
    // write or judge it at build time.
    volatile size_t past_the_end = 8;
    // Index 8 lies beyond the 4 bytes allocated. The sanitizer is expected to end the process
    // here, so neither the free nor console_finish runs.
    bytes[past_the_end] = 1;
    free(bytes);
  });
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.console.find("| about to fail\n"), std::string::npos) << run.console;
  // Either wording will do, as address and undefined behaviour sanitizers phrase their reports
  // differently.
  bool reported = run.console.find("AddressSanitizer") != std::string::npos ||
                  run.console.find("runtime error:") != std::string::npos;
  EXPECT_TRUE(reported) << run.console;
  // The report has no tag of the accepted form, so the word ERROR in its text is what gives it
  // this one.
  EXPECT_NE(run.server_log.find("] [ERROR] "), std::string::npos) << run.server_log;
}
#endif
