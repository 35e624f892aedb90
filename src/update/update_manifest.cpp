/*
 * Turns manifest text into an UpdateManifest and answers the questions that follow from it:
 * whether the named build is newer and where to download it. The text is cut at line feeds, each
 * line into fields that point into the original text, and the first field decides which part of
 * the result is filled. Values are checked before they are stored, so a rejected line leaves what
 * an earlier line set. The functions keep no state between calls.
 */
#include "update/update_manifest.h"

#include <cstring>

#include "server/text.h"

namespace {

constexpr int UPDATE_FIELDS_MAX = 5;
constexpr size_t UPDATE_LINE_MAX = 1024;

struct Field {
  const char* start;
  size_t len;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fields are not copied or NUL-terminated: they are valid only as long as the line and must be
// used with their length. Text after the fifth field is dropped.
int split_fields(const char* line, size_t len, Field* fields) {
  int count = 0;
  size_t i = 0;
  while (i < len && count < UPDATE_FIELDS_MAX) {
    while (i < len && is_blank(line[i])) ++i;
    if (i >= len) break;
    size_t start = i;
    while (i < len && !is_blank(line[i])) ++i;
    fields[count++] = {line + start, i - start};
  }
  return count;
}

// Version and path are printed on the console: a manifest from an
// unauthenticated server must not bring control characters along.
bool field_printable(const Field& f) {
  for (size_t i = 0; i < f.len; ++i) {
    unsigned char c = static_cast<unsigned char>(f.start[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool field_is(const Field& f, const char* word) { return f.len == strlen(word) && memcmp(f.start, word, f.len) == 0; }

// Decimal digits only, no sign; saturates far above any download limit.
bool parse_size(const Field& f, uint64_t* out) {
  // Nineteen nines still fit in 64 bits, so the loop below cannot overflow; longer text is
  // refused, even when it is only padded with zeros.
  if (f.len == 0 || f.len > 19) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < f.len; ++i) {
    if (!is_digit(f.start[i])) return false;
    value = value * 10 + static_cast<uint64_t>(f.start[i] - '0');
  }
  *out = value;
  return true;
}

bool parse_crc(const Field& f, uint32_t* out) {
  size_t i = 0;
  // The prefix counts only if something follows it. A bare "0x" keeps i at 0 and fails below,
  // because 'x' is not a hex digit.
  if (f.len > 2 && f.start[0] == '0' && (f.start[1] == 'x' || f.start[1] == 'X')) i = 2;
  // Eight hex digits fill the 32 bits; a ninth would shift the first one out.
  if (f.len - i == 0 || f.len - i > 8) return false;
  uint32_t value = 0;
  for (; i < f.len; ++i) {
    int v = hex_value(f.start[i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  *out = value;
  return true;
}

void parse_build_line(const Field* fields, int count, UpdateBuildLine* out) {
  if (count < 4 || fields[1].len > UPDATE_PATH_MAX || !field_printable(fields[1])) return;
  // Filled in a local and copied out at the end, so a bad size or CRC cannot leave a half-changed
  // build line.
  UpdateBuildLine line = {};
  if (!parse_size(fields[2], &line.size) || !parse_crc(fields[3], &line.crc)) return;
  text_copy_n(line.path, sizeof line.path, fields[1].start, fields[1].len);
  // A missing or malformed signature does not drop the line. It stays present with has_signature
  // false, and update_build_verify then answers UPDATE_NO_SIGNATURE.
  if (count >= 5)
    line.has_signature = update_hex_decode(fields[4].start, fields[4].len, line.signature, sizeof line.signature);
  line.present = true;
  *out = line;
}

void parse_line(const char* line, size_t len, UpdateManifest* out) {
  Field fields[UPDATE_FIELDS_MAX];
  int count = split_fields(line, len, fields);
  if (count < 2) return;
  if (field_is(fields[0], "version")) {
    if (fields[1].len > UPDATE_VERSION_MAX || !field_printable(fields[1])) return;
    text_copy_n(out->version, sizeof out->version, fields[1].start, fields[1].len);
    out->has_version = true;
  } else if (field_is(fields[0], "build")) {
    // text_to_int takes no length, and the field ends at a blank or the line's end, not at a NUL,
    // so it is copied out first.
    char number[24];
    text_copy_n(number, sizeof number, fields[1].start, fields[1].len);
    out->build = text_to_int(number);
  } else if (field_is(fields[0], UPDATE_PLATFORM)) {
    parse_build_line(fields, count, &out->linux_build);
  } else if (field_is(fields[0], "windows")) {
    parse_build_line(fields, count, &out->windows_build);
  }
}

}  // namespace

void update_manifest_parse(const char* text, size_t size, UpdateManifest* out) {
  memset(out, 0, sizeof *out);
  // Set after the memset, so a manifest without a build line compares as build 1 and not 0.
  out->build = 1;
  size_t start = 0;
  while (start < size) {
    const void* lf = memchr(text + start, '\n', size - start);
    // The last line may lack its LF: it then ends at size, and start becomes size + 1, which ends
    // the loop.
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text) : size;
    // Absurdly long lines are no line of ours.
    if (end - start <= UPDATE_LINE_MAX) parse_line(text + start, end - start, out);
    start = end + 1;
  }
}

// Walks both texts with separate indexes, since leading zeros can make equal numbers differ in
// length. "1.10" is above "1.9" because the run "10" is longer than "9"; "1.02" equals "1.2" once
// the zero is skipped.
int update_version_compare(const char* a, const char* b) {
  size_t i = 0, j = 0;
  while (a[i] && b[j]) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Numbers of any length: leading zeros skipped, then the longer run is
      // the greater number, equal lengths compare digit by digit.
      while (a[i] == '0' && is_digit(a[i + 1])) ++i;
      while (b[j] == '0' && is_digit(b[j + 1])) ++j;
      size_t ia = i, jb = j;
      while (is_digit(a[ia])) ++ia;
      while (is_digit(b[jb])) ++jb;
      // Valid only because the zeros are gone: without them, more digits always means a greater
      // number.
      if (ia - i != jb - j) return ia - i < jb - j ? -1 : 1;
      int digits = memcmp(a + i, b + j, ia - i);
      if (digits != 0) return digits < 0 ? -1 : 1;
      i = ia;
      j = jb;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ended first and the rest was equal: the longer one is greater, so "1.2.1" is above
  // "1.2".
  if (a[i]) return 1;
  if (b[j]) return -1;
  return 0;
}

// The build number only breaks a tie. A lower version with a higher build is not newer.
bool update_is_newer(const char* version, int32_t build, const char* own_version, int32_t own_build) {
  int order = update_version_compare(version, own_version);
  return order > 0 || (order == 0 && build > own_build);
}

bool update_download_address(const char* manifest_url, const char* path, char* out, size_t out_size) {
  if (strncmp(path, "http://", 7) == 0 || strncmp(path, "https://", 8) == 0) {
    if (strlen(path) >= out_size) return false;
    text_copy(out, out_size, path);
    return true;
  }
  const char* scheme_end = strstr(manifest_url, "://");
  if (!scheme_end || scheme_end == manifest_url) return false;
  const char* host = scheme_end + 3;
  // Everything up to the first slash counts as host, so a port is kept, while the manifest's own
  // folder and file name are not.
  size_t host_len = strcspn(host, "/");
  if (host_len == 0) return false;
  while (*path == '/') ++path;
  size_t prefix = static_cast<size_t>(host - manifest_url) + host_len;
  // The count leaves out the NUL, hence >= below. A prefix of 16 characters and a path of 5 need
  // 22, so out must hold at least 23.
  size_t needed = prefix + 1 + strlen(path);
  if (needed >= out_size) return false;
  memcpy(out, manifest_url, prefix);
  out[prefix] = '/';
  memcpy(out + prefix + 1, path, strlen(path) + 1);
  return true;
}

// The length must match exactly, so an odd or short text is refused before out is touched. A bad
// digit later on returns false with the bytes before it already written; callers must ignore out
// then.
bool update_hex_decode(const char* text, size_t text_len, uint8_t* out, size_t size) {
  if (text_len != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return true;
}
