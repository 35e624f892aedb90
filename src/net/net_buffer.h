// Bounded little-endian readers and writers for message payloads. Packet
// bytes are never cast to structs: fields are copied with memcpy, and several
// records have 32-bit fields at odd offsets.
//
// A read past the end returns 0 and clears ok; a handler decodes everything,
// checks ok once, and only then changes state. A write past the capacity is
// dropped and clears ok.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok;

  Reader(const void* data, size_t size)
      : p(static_cast<const uint8_t*>(data)), end(static_cast<const uint8_t*>(data) + size), ok(true) {}

  size_t left() const { return static_cast<size_t>(end - p); }

  bool read_bytes(void* out, size_t n) {
    if (!ok || left() < n) {
      ok = false;
      p = end;
      if (out && n) memset(out, 0, n);
      return false;
    }
    if (n) memcpy(out, p, n);
    p += n;
    return true;
  }
  bool skip(size_t n) {
    if (!ok || left() < n) {
      ok = false;
      p = end;
      return false;
    }
    p += n;
    return true;
  }
  template <typename T>
  T read() {
    T value;
    read_bytes(&value, sizeof value);
    return value;
  }
  uint8_t u8() { return read<uint8_t>(); }
  int8_t i8() { return read<int8_t>(); }
  uint16_t u16() { return read<uint16_t>(); }
  int16_t i16() { return read<int16_t>(); }
  uint32_t u32() { return read<uint32_t>(); }
  int32_t i32() { return read<int32_t>(); }
  float f32() { return read<float>(); }
  // n bytes of text into a zero-terminated buffer of size bytes; the text is
  // consumed whole and cut to size - 1.
  bool text(char* out, size_t size, size_t n) {
    if (!ok || left() < n) {
      ok = false;
      p = end;
      if (size) out[0] = '\0';
      return false;
    }
    size_t keep = size ? (n < size - 1 ? n : size - 1) : 0;
    if (size) {
      memcpy(out, p, keep);
      out[keep] = '\0';
    }
    p += n;
    return true;
  }
};

struct Writer {
  uint8_t* p;
  uint8_t* start;
  uint8_t* end;
  bool ok;

  Writer(void* data, size_t capacity)
      : p(static_cast<uint8_t*>(data)),
        start(static_cast<uint8_t*>(data)),
        end(static_cast<uint8_t*>(data) + capacity),
        ok(true) {}

  size_t size() const { return static_cast<size_t>(p - start); }
  size_t left() const { return static_cast<size_t>(end - p); }

  bool write_bytes(const void* data, size_t n) {
    if (!ok || left() < n) {
      ok = false;
      return false;
    }
    if (n) memcpy(p, data, n);
    p += n;
    return true;
  }
  bool zeros(size_t n) {
    if (!ok || left() < n) {
      ok = false;
      return false;
    }
    memset(p, 0, n);
    p += n;
    return true;
  }
  template <typename T>
  bool write(T value) {
    return write_bytes(&value, sizeof value);
  }
  bool u8(uint8_t v) { return write(v); }
  bool i8(int8_t v) { return write(v); }
  bool u16(uint16_t v) { return write(v); }
  bool i16(int16_t v) { return write(v); }
  bool u32(uint32_t v) { return write(v); }
  bool i32(int32_t v) { return write(v); }
  bool f32(float v) { return write(v); }
  // Writes a fixed field of n bytes: the text cut to n, the rest zero.
  bool text_fixed(const char* text, size_t n) {
    size_t len = strnlen(text, n);
    return write_bytes(text, len) && zeros(n - len);
  }
};
