// Formatting of console and log lines, without any I/O or global state: the
// console writer thread, the banners and the tests share these functions.
#pragma once
#include <cstddef>

enum ConsoleColour {
  CONSOLE_PLAIN = 0,  // the console's own colour: no escape at all
  CONSOLE_RESET,
  CONSOLE_GREY,
  CONSOLE_BOLD_RED,
  CONSOLE_BOLD_GREEN,
  CONSOLE_BOLD_YELLOW,
  CONSOLE_BOLD_BLUE,
  CONSOLE_BOLD_MAGENTA,
  CONSOLE_BOLD_CYAN,
  CONSOLE_BOLD_WHITE,
  CONSOLE_ORANGE,
  CONSOLE_BOLD_ORANGE,
  CONSOLE_COLOUR_COUNT
};

enum ConsoleBox {
  CONSOLE_BOX_TOP_LEFT = 0,
  CONSOLE_BOX_TOP_RIGHT,
  CONSOLE_BOX_BOTTOM_LEFT,
  CONSOLE_BOX_BOTTOM_RIGHT,
  CONSOLE_BOX_HORIZONTAL,
  CONSOLE_BOX_VERTICAL,
  CONSOLE_BOX_LEFT_TEE,
  CONSOLE_BOX_RIGHT_TEE,
  CONSOLE_BOX_THIN_VERTICAL,
  CONSOLE_BOX_BULLET,
  CONSOLE_BOX_COUNT
};

enum ConsoleBorder { CONSOLE_BORDER_TOP = 0, CONSOLE_BORDER_SEPARATOR, CONSOLE_BORDER_BOTTOM };

// What the console can show, decided once at start: colour escapes and the
// UTF-8 box characters, or plain ASCII.
struct ConsoleStyle {
  bool colours;
  bool box;
};

enum : size_t {
  CONSOLE_PIPE_LINE_MAX = 4094,   // the writer hands over a line at this length
  CONSOLE_DECORATE_MAX = 1535,    // characters of a line that are decorated
  CONSOLE_TAG_SCAN_MAX = 19,      // the ':' of a tag lies within these
  CONSOLE_TAG_MAX = 18,
  CONSOLE_TAG_FIELD = 14,         // width of the centred tag column
  CONSOLE_LOG_TEXT_MAX = 4396,    // characters of one log line after its stamp
  CONSOLE_LOG_LINE_MAX = 1698,    // "[TAG] message" as handed to the log
  CONSOLE_LOG_PIECE_MAX = 2047,   // one piece of multi-line log text
  CONSOLE_RAW_MAX = 1023,         // formatted undecorated text
  CONSOLE_RAW_PIPE_MAX = 4093,    // undecorated text as it enters the pipe
  CONSOLE_HOLD_SIZE = 16384,
  CONSOLE_BANNER_WIDTH = 64,      // characters between the box borders
  CONSOLE_PARTIAL_WAIT_MS = 250,  // a line without its line feed waits this long
};

// The marker byte in front of undecorated text inside the pipe.
constexpr char CONSOLE_RAW_MARK = '\x01';

const char* console_style_colour(const ConsoleStyle* style, int colour);
const char* console_style_box(const ConsoleStyle* style, int box);

// Finds the upper-case tag of a line ("CONNECTION: ..."). On success the tag
// is line[0 .. *tag_len) and the message starts at line + *message_start.
bool console_tag_scan(const char* line, size_t* tag_len, size_t* message_start);

struct ConsoleDecoration {
  char tag[CONSOLE_TAG_MAX + 1];
  int tag_colour;
  int message_colour;
};
// Chooses the shown tag and the colours. tag is null for an untagged line.
void console_decoration_choose(const char* tag, const char* message, ConsoleDecoration* out);
// Script lines that report a problem are copied into the script log too.
bool console_script_log_wanted(const char* tag, const char* message);

// The text of a log line: carriage returns, line feeds and colour escapes
// removed, at most CONSOLE_LOG_TEXT_MAX characters. Returns the length.
size_t console_log_text_clean(const char* text, char* out, size_t out_size);

// The tag centred in a field of CONSOLE_TAG_FIELD characters.
void console_tag_centre(const char* tag, char out[CONSOLE_TAG_FIELD + 1]);

// One line from the pipe, made ready for the console and the logs.
struct ConsoleLine {
  char console[2048];  // with its line feed
  size_t console_len;
  char log[CONSOLE_LOG_LINE_MAX + 1];  // empty: nothing goes to the logs
  bool script_log;                     // the log line goes to the script log too
};
// clock_text is the console time stamp ("%H:%M:%S"). The line may hold any
// bytes (NULs are skipped); len is its length without a terminator.
void console_line_decorate(const ConsoleStyle* style, const char* clock_text, const char* line, size_t len,
                           ConsoleLine* out);

// Columns a UTF-8 text takes on the console (one per character).
size_t console_text_columns(const char* text);

// Banner lines, without their line feed. Each returns the length written.
size_t console_banner_border_format(const ConsoleStyle* style, int border, char* out, size_t size);
size_t console_banner_title_format(const ConsoleStyle* style, const char* title, const char* version, char* out,
                                   size_t size);
size_t console_banner_row_format(const ConsoleStyle* style, const char* label, const char* value, char* out,
                                 size_t size);
