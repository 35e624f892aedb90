/*
 * Takes raw request bytes apart and decides what they ask for: the target, the catalogue entry or
 * radio file it names, the byte range, and whether the connection stays open. Splitting the
 * request line, percent decoding and finding the end of a head are bounded by a length. Header
 * searches and name checks run to a terminating zero, so the caller must have put one there.
 * Results go out through pointers or return values, and nothing but errno carries over between
 * calls.
 */
#include "media/media_http.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Greatest distance from "Range:" to "bytes=", so that a "bytes=" in some much later header is not
// taken for this one. In "Range: bytes=0-" the distance is 7.
const size_t RANGE_WINDOW = 40;
const int64_t CATALOGUE_SIZE_MAX = INT32_MAX;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_nocase(const std::string& text, const char* suffix) {
  size_t m = strlen(suffix);
  return text.size() >= m && strcasecmp(text.c_str() + text.size() - m, suffix) == 0;
}

// A decimal read by strtoll; false on overflow or when no digit was read.
bool read_decimal(const char* p, int64_t* value, const char** end) {
  // strtoll leaves errno alone on success, so an old ERANGE would look like an overflow.
  // media_range_parse also reads errno after a failure to tell overflow from no number.
  errno = 0;
  char* stop = nullptr;
  long long v = strtoll(p, &stop, 10);
  if (stop == p || errno == ERANGE) return false;
  *value = v;
  if (end) *end = stop;
  return true;
}

}  // namespace

int media_request_parse(const char* request, size_t length, MediaRequest* out) {
  size_t skip;
  if (length >= 4 && memcmp(request, "GET ", 4) == 0) {
    skip = 4;
    out->head = false;
  } else if (length >= 5 && memcmp(request, "HEAD ", 5) == 0) {
    skip = 5;
    out->head = true;
  } else {
    return 405;
  }
  const char* start = request + skip;
  const char* end = request + length;
  const char* p = start;
  while (p < end && *p != ' ') {
    if (*p == '\r' || *p == '\n') return 400;
    ++p;
  }
  if (p >= end) return 400;
  std::string target(start, static_cast<size_t>(p - start));
  size_t query = target.find('?');
  if (query != std::string::npos) target.resize(query);
  out->target = target;
  return 0;
}

bool media_catalogue_name(const char* name, uint32_t* crc, int64_t* size) {
  size_t n = strlen(name);
  // More than 9 characters means at least one digit follows the underscore.
  if (n <= 9 || name[8] != '_') return false;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    int h = hex_value(name[i]);
    if (h < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(h);
  }
  const char* digits = name + 9;
  // strtoll alone would also accept leading blanks and a sign.
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  const char* stop = nullptr;
  if (!read_decimal(digits, &v, &stop) || *stop || v > CATALOGUE_SIZE_MAX) return false;
  *crc = value;
  *size = v;
  return true;
}

bool media_percent_decode(const char* in, size_t length, std::string* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    char c = in[i];
    // An escape cut short by the end stays as it is: "%4" is kept, "%41" becomes "A". Decoding
    // happens once, so "%2541" ends as "%41".
    if (c == '%' && i + 2 < length && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    }
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

bool media_radio_name_ok(const std::string& name) {
  if (name.empty() || name.size() > MEDIA_RADIO_NAME_MAX || name == "." || name == "..") return false;
  // Unsigned, because a signed char would make UTF-8 bytes negative and fail the test below 32.
  for (unsigned char c : name) {
    if (c < 32) return false;
    if (strchr("\"*/:<>?\\|", static_cast<char>(c))) return false;
  }
  return name.find("..") == std::string::npos;
}

int media_radio_target(const char* rest, std::string* folder, std::string* file) {
  // The split comes before decoding, so "%2F" cannot move the boundary. It decodes to a '/' inside
  // a name, which media_radio_name_ok refuses.
  const char* slash = strchr(rest, '/');
  if (!slash) return 404;
  if (!media_percent_decode(rest, static_cast<size_t>(slash - rest), folder)) return 403;
  if (!media_percent_decode(slash + 1, strlen(slash + 1), file)) return 403;
  if (!media_radio_name_ok(*folder) || !media_radio_name_ok(*file)) return 403;
  if (!ends_with_nocase(*folder, "_stream") || !ends_with_nocase(*file, ".mp3")) return 403;
  return 0;
}

MediaRange media_range_parse(const char* headers, int64_t size) {
  MediaRange none = {MEDIA_RANGE_NONE, 0, size - 1};
  const char* at = strstr(headers, "Range:");
  if (!at) at = strstr(headers, "range:");
  if (!at) return none;
  const char* bytes = strstr(at, "bytes=");
  if (!bytes || static_cast<size_t>(bytes - at) > RANGE_WINDOW) return none;
  const char* p = bytes + 6;
  int64_t first = 0;
  const char* stop = nullptr;
  if (!read_decimal(p, &first, &stop)) {
    // No number at all is no range; an overflowing one is a bad request.
    return errno == ERANGE ? MediaRange{MEDIA_RANGE_BAD, 0, 0} : none;
  }
  // A suffix range ("bytes=-500") reads as a negative start: the whole file.
  if (first < 0) return none;
  if (first >= size) return {MEDIA_RANGE_UNSATISFIABLE, 0, 0};
  int64_t last = size - 1;
  // The digit is checked first because strtoll would take a sign or blanks. Without an end, as in
  // "bytes=200-", the range runs to the last byte.
  if (*stop == '-' && stop[1] >= '0' && stop[1] <= '9') {
    int64_t end = 0;
    if (!read_decimal(stop + 1, &end, nullptr)) return {MEDIA_RANGE_BAD, 0, 0};
    // With a size of 1000, "bytes=200-9999" is cut to 200..999.
    if (end >= first) last = end < size - 1 ? end : size - 1;
  }
  return {MEDIA_RANGE_PARTIAL, first, last};
}

bool media_keep_alive(const char* headers) {
  // Leaving out the first letter matches both "Connection" and "connection".
  return !strstr(headers, "onnection: close") && !strstr(headers, "HTTP/1.0");
}

// 0 cannot be mistaken for a length, since the shortest end is two bytes.
size_t media_request_end(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n') continue;
    if (i >= 1 && data[i - 1] == '\n') return i + 1;
    if (i >= 3 && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r') return i + 1;
  }
  return 0;
}

const char* media_status_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string media_error_answer(int status) {
  char buf[160];
  snprintf(buf, sizeof buf, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
           media_status_reason(status));
  return buf;
}
