// Small BMP images for the skin tests: a valid file of any size at least its
// headers and pixels, filled with a pattern or with zeros.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// A 32-bit BMP of width x height pixels, padded to total bytes (never less
// than the headers and pixels need). fill: the pixel and padding bytes.
inline std::vector<uint8_t> skin_test_bmp(size_t total, int32_t width = 8, int32_t height = 8, int fill = -1) {
  const size_t headers = 14 + 40;
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height < 0 ? -height : height) * 4;
  if (total < headers + pixels) total = headers + pixels;
  std::vector<uint8_t> b(total, 0);
  for (size_t i = headers; i < total; ++i)
    b[i] = fill >= 0 ? static_cast<uint8_t>(fill) : static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&b[at], &v, 2); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(total));
  put32(10, static_cast<uint32_t>(headers));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 32);
  put32(30, 0);
  put32(34, static_cast<uint32_t>(pixels));
  return b;
}
