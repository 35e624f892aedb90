/*
 * Picks tags and attributes out of one line of text by plain search, keeping no state between
 * calls. Attribute reads share one lookup that tries the quoted form before the bare one, and the
 * number readers convert the text it yields. Results are written to buffers the caller owns.
 */
#include "world/world_xml_line.h"

#include <cstring>

#include "server/text.h"

namespace {

// NUL ends a name too, so a scan using this test cannot run past the end of the line.
bool xml_line_is_name_char(char c) {
  return c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>';
}

// Finds `name` immediately followed by `suffix` ("=\"" or "="); returns the
// first character after the suffix, or null.
const char* xml_line_find(const char* line, const char* name, const char* suffix) {
  size_t name_len = strlen(name);
  size_t suffix_len = strlen(suffix);
  // strstr matches an empty name everywhere, even at the terminator, so the loop could step beyond
  // the line.
  if (name_len == 0) return nullptr;
  // Occurrences without the suffix are passed over: for "x" and "=" in "<x x=5>", the first x
  // fails and the result points at "5>".
  for (const char* p = strstr(line, name); p; p = strstr(p + 1, name)) {
    if (strncmp(p + name_len, suffix, suffix_len) == 0) return p + name_len + suffix_len;
  }
  return nullptr;
}

// Manifests carry longer values (file and dir names up to 255 characters)
// than the world file's 63, so the caller's buffer sets the cut.
size_t xml_line_cap(size_t size) { return size - 1; }

}  // namespace

bool xml_line_tag(const char* line, char* tag, size_t size) {
  if (!line || !tag || size == 0) return false;
  for (const char* p = strchr(line, '<'); p; p = strchr(p + 1, '<')) {
    char first = p[1];
    // A '<' that ends the line is followed by NUL and is skipped here as well; "</a><b c=1>" gives
    // "b".
    if (first == '/' || first == '!' || first == '?' || !xml_line_is_name_char(first)) continue;
    size_t n = 0;
    while (xml_line_is_name_char(p[1 + n])) ++n;
    text_copy_n(tag, size, p + 1, n);
    return true;
  }
  tag[0] = '\0';
  return false;
}

bool xml_line_has(const char* line, const char* text) { return line && text && strstr(line, text) != nullptr; }

bool xml_line_attr(const char* line, const char* name, char* out, size_t size) {
  if (!line || !name || !out || size == 0) return false;
  out[0] = '\0';
  if (const char* value = xml_line_find(line, name, "=\"")) {
    const char* close = strchr(value, '"');
    // Falling through to the bare form would return a value that starts with the opening quote.
    if (!close) return false;
    size_t n = static_cast<size_t>(close - value);
    size_t cap = xml_line_cap(size);
    text_copy_n(out, size, value, n < cap ? n : cap);
    return true;
  }
  // Reached only when the quoted form is nowhere on the line; "id=7/>" gives "7".
  if (const char* value = xml_line_find(line, name, "=")) {
    size_t n = 0;
    size_t cap = xml_line_cap(size);
    while (n < cap && value[n] != '\0' && value[n] != '\n' && value[n] != '\r' && value[n] != ' ' && value[n] != '/' &&
           value[n] != '>')
      ++n;
    text_copy_n(out, size, value, n);
    return n > 0;
  }
  return false;
}

bool xml_line_attr_int(const char* line, const char* name, int32_t* out) {
  char value[XML_LINE_VALUE_MAX + 1];
  if (!xml_line_attr(line, name, value, sizeof value)) return false;
  *out = text_to_int(value);
  return true;
}

bool xml_line_attr_float(const char* line, const char* name, float* out) {
  char value[XML_LINE_VALUE_MAX + 1];
  if (!xml_line_attr(line, name, value, sizeof value)) return false;
  *out = text_to_float(value);
  return true;
}
