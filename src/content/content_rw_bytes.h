// Little-endian reads and writes over byte buffers for the game file
// converters (memcpy: the records sit at any alignment).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

inline uint32_t rw_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint16_t rw_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline int16_t rw_i16(const uint8_t* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline float rw_f32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
inline void rw_put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void rw_put_f32(uint8_t* p, float v) { memcpy(p, &v, 4); }

inline void rw_append(std::vector<uint8_t>* out, const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); }
inline void rw_append_u32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  rw_put_u32(b, v);
  rw_append(out, b, 4);
}
inline void rw_append_f32(std::vector<uint8_t>* out, float v) {
  uint8_t b[4];
  rw_put_f32(b, v);
  rw_append(out, b, 4);
}

// count elements of element_size bytes at offset fit into size bytes; all in
// 64-bit arithmetic so no product can wrap.
inline bool rw_fits(uint64_t offset, uint64_t count, uint64_t element_size, uint64_t size) {
  return offset <= size && (element_size == 0 || count <= (size - offset) / element_size);
}

inline void rw_reason_set(char* reason, size_t reason_size, const char* text) {
  if (reason && reason_size > 0) snprintf(reason, reason_size, "%s", text);
}
