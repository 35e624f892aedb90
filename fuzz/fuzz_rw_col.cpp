// Collision files over any bytes, in an exact-size heap buffer. A converted
// file holds only old records, which need no second conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "content/content_rw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> out;
  char reason[128];
  ContentRwResult r = content_rw_convert("col", file.data(), file.size(), true, &out, reason, sizeof reason);
  if (r == CONTENT_RW_FAILED && reason[0] == 0) abort();
  if (r == CONTENT_RW_CONVERTED) {
    std::vector<uint8_t> again;
    if (content_col_convert(out.data(), out.size(), &again, reason, sizeof reason) != CONTENT_RW_NO_CHANGE) abort();
  }
  return 0;
}
