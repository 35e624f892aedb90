// Texture dictionaries over any bytes, in an exact-size heap buffer. A
// converted dictionary is in the old form: converting it again must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "content/content_rw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> out;
  char reason[128];
  ContentRwResult r = content_rw_convert("txd", file.data(), file.size(), false, &out, reason, sizeof reason);
  if (r == CONTENT_RW_FAILED && reason[0] == 0) abort();
  if (r == CONTENT_RW_CONVERTED) {
    std::vector<uint8_t> again;
    if (content_rw_convert("txd", out.data(), out.size(), false, &again, reason, sizeof reason) == CONTENT_RW_FAILED)
      abort();
  }
  return 0;
}
