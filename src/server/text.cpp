/*
 * Converts C strings to numbers and copies or cleans text into fixed buffers; in the copying
 * functions size counts the terminator, and a size of 0 writes nothing.
 */
#include "server/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int32_t text_to_int(const char* text) {
  if (!text) return 0;
  errno = 0;
  // strtoll stops at the 64-bit limits by itself, so "99999999999999999999" also ends up as
  // INT32_MAX.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float text_to_float(const char* text) {
  if (!text) return 0.0f;
  return static_cast<float>(strtod(text, nullptr));
}

void text_copy(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void text_copy_n(char* dst, size_t size, const char* src, size_t n) {
  if (size == 0) return;
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool text_equal_nocase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void text_sanitize_for_log(char* dst, size_t size, const char* src, size_t len) {
  if (size == 0) return;
  size_t n = len < size - 1 ? len : size - 1;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, because where char is signed a byte such as 0xC3 would be negative, pass the <
    // 0x20 test and become '_'.
    unsigned char c = static_cast<unsigned char>(src[i]);
    dst[i] = (c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
  }
  dst[n] = '\0';
}
