/*
 * Turns one pipe line into its console and log forms, and builds the rows of boxed banners, with
 * nothing kept between calls. For a line, console_line_decorate strips it, looks for a leading
 * tag, lets the tag or the message text choose the colours, then prints both forms into a
 * ConsoleLine. Banner functions measure text in characters, work out the padding and append the
 * pieces through TextOut, so that the right border stays aligned. Colours and box characters come
 * from two lookups that depend on ConsoleStyle, so the layout code is the same for a terminal and
 * for plain output.
 */
#include "server/console_format.h"

#include <cstdio>
#include <cstring>

namespace {

// Indexed by ConsoleColour, so the order must follow that enum.
const char* const COLOUR_ESCAPES[CONSOLE_COLOUR_COUNT] = {
    "",                 // plain
    "\033[0m",          // reset
    "\033[90m",         // grey
    "\033[1;31m",       // bold red
    "\033[1;32m",       // bold green
    "\033[1;33m",       // bold yellow
    "\033[1;34m",       // bold blue
    "\033[1;35m",       // bold magenta
    "\033[1;36m",       // bold cyan
    "\033[1;37m",       // bold white
    "\033[38;5;208m",   // orange
    "\033[1;38;5;208m", // bold orange
};

// Both box tables are indexed by ConsoleBox and must keep its order; each entry takes one column,
// though a UTF-8 one takes three bytes.
const char* const BOX_UTF8[CONSOLE_BOX_COUNT] = {"╔", "╗", "╚", "╝", "═", "║", "╠", "╣", "│", "●"};
const char* const BOX_ASCII[CONSOLE_BOX_COUNT] = {"+", "+", "+", "+", "=", "|", "+", "+", "|", "*"};

// Appends into a fixed buffer, always terminated, cutting silently.
struct TextOut {
  char* p;
  size_t size;
  // Excludes the terminator and stays below size once size is above zero, which keeps the room
  // calculation in add_n from wrapping.
  size_t len;

  void add_n(const char* text, size_t n) {
    // With size 0 there is no place even for the terminator, and size - 1 would wrap to a huge
    // number.
    if (size == 0) return;
    size_t room = size - 1 - len;
    if (n > room) n = room;
    memcpy(p + len, text, n);
    len += n;
    p[len] = '\0';
  }
  void add(const char* text) { add_n(text, strlen(text)); }
  void add_repeat(const char* text, size_t times) {
    for (size_t i = 0; i < times; ++i) add(text);
  }
};

TextOut text_out(char* p, size_t size) {
  // Terminates the buffer at once, so it is a valid string even when nothing is added.
  if (size > 0) p[0] = '\0';
  return TextOut{p, size, 0};
}

// A lower-case letter ends the scan, so "Player: hi" is not taken for a tag.
bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' || c == '/';
}

// The word list must end with a null pointer; words match anywhere inside the text, not just as
// whole words.
bool contains_any(const char* text, const char* const* words, bool ignore_case) {
  for (const char* const* word = words; *word; ++word) {
    if (ignore_case ? strcasestr(text, *word) != nullptr : strstr(text, *word) != nullptr) return true;
  }
  return false;
}

// What snprintf put into a buffer of size bytes.
size_t printed_length(int n, size_t size) {
  // snprintf returns the length it wanted, not what it stored: 3000 for a buffer of 2048 means
  // 2047 bytes are there.
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the first `columns` characters of text.
size_t utf8_prefix_bytes(const char* text, size_t columns) {
  size_t bytes = 0;
  size_t seen = 0;
  while (text[bytes]) {
    if (!is_utf8_continuation(static_cast<unsigned char>(text[bytes]))) {
      // Stopping at the first byte of the next character, not right after counting the last one,
      // keeps that last character's continuation bytes: one column of "é=" gives 2 bytes.
      if (seen == columns) break;
      ++seen;
    }
    ++bytes;
  }
  return bytes;
}

}  // namespace

const char* console_style_colour(const ConsoleStyle* style, int colour) {
  // An unknown colour gives an empty string, never null, so the result can go straight into a %s.
  if (!style->colours || colour < 0 || colour >= CONSOLE_COLOUR_COUNT) return "";
  return COLOUR_ESCAPES[colour];
}

const char* console_style_box(const ConsoleStyle* style, int box) {
  if (box < 0 || box >= CONSOLE_BOX_COUNT) return "";
  return style->box ? BOX_UTF8[box] : BOX_ASCII[box];
}

bool console_tag_scan(const char* line, size_t* tag_len, size_t* message_start) {
  size_t i = 0;
  while (i < CONSOLE_TAG_SCAN_MAX && is_tag_char(line[i])) ++i;
  // Stopping at 19 means a tag has at most 18 characters, which is what the tag buffers hold. A
  // single letter before the colon is refused.
  if (i >= CONSOLE_TAG_SCAN_MAX || i < 2 || line[i] != ':') return false;
  // "12:30" or "A:B" are not tags: the colon must end a word.
  if (line[i + 1] != ' ' && line[i + 1] != '\0') return false;
  // For "CONNECTION: joined" the tag length is 10 and the message starts at 12.
  size_t message = i + 1;
  while (line[message] == ' ') ++message;
  *tag_len = i;
  *message_start = message;
  return true;
}

void console_decoration_choose(const char* tag, const char* message, ConsoleDecoration* out) {
  out->message_colour = CONSOLE_PLAIN;
  if (!tag) {
    static const char* const errors[] = {"error", "failed", "exception", nullptr};
    static const char* const warnings[] = {"warning", nullptr};
    // Errors are tested before warnings, so "warning: load failed" is shown as ERROR.
    if (contains_any(message, errors, true)) {
      snprintf(out->tag, sizeof out->tag, "%s", "ERROR");
      out->tag_colour = out->message_colour = CONSOLE_BOLD_RED;
    } else if (contains_any(message, warnings, true)) {
      snprintf(out->tag, sizeof out->tag, "%s", "WARNING");
      out->tag_colour = out->message_colour = CONSOLE_BOLD_YELLOW;
    } else {
      snprintf(out->tag, sizeof out->tag, "%s", "SERVER");
      out->tag_colour = CONSOLE_GREY;
    }
    return;
  }

  snprintf(out->tag, sizeof out->tag, "%s", tag);
  // First match wins; only errors and warnings colour the message as well.
  static const struct {
    const char* words[6];
    int colour;
    bool message_too;
  } groups[] = {
      {{"ERROR", "FATAL", "CRASH", "FAIL", nullptr}, CONSOLE_BOLD_RED, true},
      {{"WARN", nullptr}, CONSOLE_BOLD_YELLOW, true},
      {{"CONNECTION", "JOIN", "PART", nullptr}, CONSOLE_BOLD_CYAN, false},
      {{"MASTERLIST", "ANNOUNCE", nullptr}, CONSOLE_BOLD_MAGENTA, false},
      {{"SCRIPT", "SQUIRREL", "MODULE", "PLUGIN", "VC", nullptr}, CONSOLE_BOLD_GREEN, false},
      {{"CHAT", "SAY", nullptr}, CONSOLE_BOLD_WHITE, false},
      {{"LAG", "TRAFFIC", "VOICE", nullptr}, CONSOLE_ORANGE, false},
  };
  // Words are found inside the tag, so the order decides mixed tags: "SCRIPT ERROR" is red, not
  // green.
  for (const auto& group : groups) {
    if (contains_any(out->tag, group.words, false)) {
      out->tag_colour = group.colour;
      if (group.message_too) out->message_colour = group.colour;
      return;
    }
  }
  out->tag_colour = CONSOLE_BOLD_BLUE;
}

bool console_script_log_wanted(const char* tag, const char* message) {
  static const char* const script_tags[] = {"SCRIPT", "SQUIRREL", nullptr};
  static const char* const problems[] = {"error",   "failed",  "could not", "empty",    "invalid",   "too long",
                                         "reached", "full",    "skipping",  "exception", nullptr};
  // Both tests must hold. An untagged line arrives here as ERROR, WARNING or SERVER and so stays
  // out of the script log.
  return contains_any(tag, script_tags, false) && contains_any(message, problems, true);
}

size_t console_log_text_clean(const char* text, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  size_t limit = out_size - 1;
  if (limit > CONSOLE_LOG_TEXT_MAX) limit = CONSOLE_LOG_TEXT_MAX;
  size_t len = 0;
  for (size_t i = 0; text[i] && len < limit; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '\033' && text[i + 1] == '[') {
      // An escape sequence ends at its first letter, which goes too.
      i += 2;
      while (text[i] && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
      // Here i stands on the terminator; continuing would let the loop's increment step past it
      // and read beyond the text.
      if (!text[i]) break;
      continue;
    }
    out[len++] = c;
  }
  out[len] = '\0';
  return len;
}

void console_tag_centre(const char* tag, char out[CONSOLE_TAG_FIELD + 1]) {
  size_t len = strlen(tag);
  if (len > CONSOLE_TAG_FIELD) len = CONSOLE_TAG_FIELD;
  memset(out, ' ', CONSOLE_TAG_FIELD);
  out[CONSOLE_TAG_FIELD] = '\0';
  // An odd space goes to the right: "ERROR" leaves 9 columns, 4 before and 5 after. A longer tag
  // keeps its first 14 characters.
  memcpy(out + (CONSOLE_TAG_FIELD - len) / 2, tag, len);
}

void console_line_decorate(const ConsoleStyle* style, const char* clock_text, const char* line, size_t len,
                           ConsoleLine* out) {
  // Every field is reset first, because the early returns below rely on an empty log and a false
  // script_log.
  out->console[0] = '\0';
  out->console_len = 0;
  out->log[0] = '\0';
  out->script_log = false;

  // NULs cannot be shown or logged; dropping them keeps the rest of the line.
  char text[CONSOLE_DECORATE_MAX + 1];
  size_t text_len = 0;
  if (len > CONSOLE_DECORATE_MAX) len = CONSOLE_DECORATE_MAX;
  for (size_t i = 0; i < len; ++i)
    if (line[i] != '\0') text[text_len++] = line[i];
  while (text_len > 0 && (text[text_len - 1] == '\r' || text[text_len - 1] == '\n')) --text_len;
  text[text_len] = '\0';

  // A blank line stays a bare line feed, without stamp or tag, and is not logged.
  if (text_len == 0) {
    snprintf(out->console, sizeof out->console, "\n");
    out->console_len = 1;
    return;
  }

  // Marked text skips tag, stamp and colours; only the marker byte is removed. A marker alone
  // gives a blank line and an empty log text.
  if (text[0] == CONSOLE_RAW_MARK) {
    const char* rest = text + 1;
    int n = snprintf(out->console, sizeof out->console, "%s\n", rest);
    out->console_len = printed_length(n, sizeof out->console);
    snprintf(out->log, sizeof out->log, "%s", rest);
    return;
  }

  size_t tag_len = 0;
  size_t message_start = 0;
  char tag[CONSOLE_TAG_MAX + 1];
  const char* message = text;
  bool tagged = console_tag_scan(text, &tag_len, &message_start);
  if (tagged) {
    memcpy(tag, text, tag_len);
    tag[tag_len] = '\0';
    message = text + message_start;
  }

  ConsoleDecoration decoration;
  console_decoration_choose(tagged ? tag : nullptr, message, &decoration);

  // The log gets the chosen tag, so an untagged "load failed" becomes "[ERROR] load failed".
  snprintf(out->log, sizeof out->log, "[%s] %s", decoration.tag, message);
  out->script_log = console_script_log_wanted(decoration.tag, message);

  char centred[CONSOLE_TAG_FIELD + 1];
  console_tag_centre(decoration.tag, centred);
  const char* grey = console_style_colour(style, CONSOLE_GREY);
  const char* reset = console_style_colour(style, CONSOLE_RESET);
  // With an eight-character clock the decoration takes at most 75 bytes, so the longest message
  // still fits in 2048 with its closing reset and line feed.
  int n = snprintf(out->console, sizeof out->console, "%s[%s]%s %s%s%s %s%s%s %s%s%s\n", grey, clock_text, reset,
                   console_style_colour(style, decoration.tag_colour), centred, reset, grey,
                   console_style_box(style, CONSOLE_BOX_THIN_VERTICAL), reset,
                   console_style_colour(style, decoration.message_colour), message, reset);
  out->console_len = printed_length(n, sizeof out->console);
}

size_t console_text_columns(const char* text) {
  size_t columns = 0;
  for (const char* p = text; *p; ++p)
    if (!is_utf8_continuation(static_cast<unsigned char>(*p))) ++columns;
  return columns;
}

size_t console_banner_border_format(const ConsoleStyle* style, int border, char* out, size_t size) {
  // Any value other than top or bottom gets the tees of a separator.
  int left = CONSOLE_BOX_LEFT_TEE;
  int right = CONSOLE_BOX_RIGHT_TEE;
  if (border == CONSOLE_BORDER_TOP) {
    left = CONSOLE_BOX_TOP_LEFT;
    right = CONSOLE_BOX_TOP_RIGHT;
  } else if (border == CONSOLE_BORDER_BOTTOM) {
    left = CONSOLE_BOX_BOTTOM_LEFT;
    right = CONSOLE_BOX_BOTTOM_RIGHT;
  }
  TextOut o = text_out(out, size);
  o.add(console_style_colour(style, CONSOLE_ORANGE));
  o.add(console_style_box(style, left));
  // With the two corners a border is 66 columns wide, but with UTF-8 and colours it needs 213
  // bytes plus the terminator.
  o.add_repeat(console_style_box(style, CONSOLE_BOX_HORIZONTAL), CONSOLE_BANNER_WIDTH);
  o.add(console_style_box(style, right));
  o.add(console_style_colour(style, CONSOLE_RESET));
  return o.len;
}

size_t console_banner_title_format(const ConsoleStyle* style, const char* title, const char* version, char* out,
                                   size_t size) {
  const char* reset = console_style_colour(style, CONSOLE_RESET);
  const char* vertical = console_style_box(style, CONSOLE_BOX_VERTICAL);
  const char* orange = console_style_colour(style, CONSOLE_ORANGE);
  // "SERVER STATUS" with an empty version takes 13 columns and gets 47 spaces. Texts that together
  // exceed 60 columns are not shortened; they get no padding and widen the row.
  size_t title_columns = console_text_columns(title);
  size_t version_columns = console_text_columns(version);
  // Two spaces on each side: title and version fill the other 60 columns.
  size_t padding = 0;
  if (title_columns + version_columns < CONSOLE_BANNER_WIDTH - 4)
    padding = CONSOLE_BANNER_WIDTH - 4 - title_columns - version_columns;

  TextOut o = text_out(out, size);
  o.add(orange);
  o.add(vertical);
  o.add(reset);
  o.add("  ");
  o.add(console_style_colour(style, CONSOLE_BOLD_WHITE));
  o.add(title);
  o.add(reset);
  o.add_repeat(" ", padding);
  o.add(console_style_colour(style, CONSOLE_GREY));
  o.add(version);
  o.add(reset);
  o.add("  ");
  o.add(orange);
  o.add(vertical);
  o.add(reset);
  return o.len;
}

size_t console_banner_row_format(const ConsoleStyle* style, const char* label, const char* value, char* out,
                                 size_t size) {
  const char* reset = console_style_colour(style, CONSOLE_RESET);
  const char* vertical = console_style_box(style, CONSOLE_BOX_VERTICAL);
  const char* orange = console_style_colour(style, CONSOLE_ORANGE);

  char label_text[64];
  if (label[0])
    snprintf(label_text, sizeof label_text, "  %-12s", label);
  else
    snprintf(label_text, sizeof label_text, "  ");
  // Measured after formatting because %-12s pads by bytes, not characters. "Uptime" becomes 14
  // columns and leaves 50 for the value; an empty label leaves 62.
  size_t label_columns = console_text_columns(label_text);
  size_t room = label_columns < CONSOLE_BANNER_WIDTH ? CONSOLE_BANNER_WIDTH - label_columns : 0;

  // A value wider than the row keeps what fits and ends in "...".
  size_t value_columns = console_text_columns(value);
  size_t value_bytes = strlen(value);
  bool cut = value_columns > room;
  if (cut) {
    // With room for 50 columns, a value of 70 keeps 47 characters and the three dots fill the
    // rest.
    size_t keep = room >= 3 ? room - 3 : 0;
    value_bytes = utf8_prefix_bytes(value, keep);
    value_columns = keep + 3;
  }

  TextOut o = text_out(out, size);
  o.add(orange);
  o.add(vertical);
  o.add(reset);
  o.add(console_style_colour(style, CONSOLE_GREY));
  o.add(label_text);
  o.add(reset);
  o.add(console_style_colour(style, CONSOLE_BOLD_WHITE));
  o.add_n(value, value_bytes);
  if (cut) o.add("...");
  o.add(reset);
  // The comparison guards the unsigned subtraction: a cut value counts as at least 3 columns, even
  // when the room is smaller.
  o.add_repeat(" ", room > value_columns ? room - value_columns : 0);
  o.add(orange);
  o.add(vertical);
  o.add(reset);
  return o.len;
}
