// Console and log output. Every part of the server reports by writing plain
// lines to standard output ("TAG: message"); the console writer thread turns
// them into time-stamped, coloured lines with a centred tag column and copies
// them into Logs/ServerLog.log (and script lines into Logs/ScriptLog.log).
#pragma once
#include <cstddef>

#include "server/console_format.h"

enum { CONSOLE_LOG_SERVER = 0, CONSOLE_LOG_SCRIPT = 1 };

// Puts /dev/null on closed descriptors 0..2, opens the logs, probes the
// terminal, redirects stdout/stderr into the writer's pipe and starts the
// writer thread. Called first at start.
void console_open();
// Flushes stdout, asks the writer to stop and waits for it (up to 1 s).
// False when the writer did not stop: the process must then end with _exit,
// without static destructors.
bool console_finish();

// Undecorated output: printf-style, at most 1023 characters, written as is
// (under hold it is collected and released in one piece).
void console_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_hold();
void console_release();

// One time-stamped line into a log file (0 server, 1 script).
void console_log_write(int log, const char* text);
// Writes one finished log line (stamp, text, line feed) to fd. After a write
// that stopped inside a line (*line_open), the next one starts with a line
// feed. False when the line was not written whole.
bool console_log_line_write(int fd, bool* line_open, const char* line, size_t len);
// Multi-line text into a log: cut at line feeds, pieces of at most 2047
// characters, empty pieces skipped.
void console_log_write_lines(int log, const char* text);

bool console_colours_on();
bool console_boxes_on();
// The escape of a colour and a box character as this console shows them
// (empty escapes and the ASCII set when the output is not a terminal).
const char* console_colour(int colour);
const char* console_box(int box);

// Banners.
struct ConsoleBannerInfo {
  const char* server_name;
  const char* version;       // without the leading "v"
  const char* gamemode;      // row omitted when empty
  const char* owner;         // row omitted when empty
  const char* website;       // row omitted when empty
  int port;
  int slots;
  bool password;
  bool announce;
};
void console_banner_start(const ConsoleBannerInfo* info);
void console_banner_failure(const char* server_name, const char* message);
// Pieces of a banner box for other boxed listings; each writes one
// undecorated line (call them between console_hold and console_release).
void console_banner_border(int border);
void console_banner_title(const char* title, const char* version);
void console_banner_row(const char* label, const char* value);
