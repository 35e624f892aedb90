// Model files are commonly downloaded: the model converter in both modes and
// the bike wheel fix over any bytes. The first input byte chooses the mode,
// the rest is the file, held in an exact-size heap buffer so that a read one
// past the end is caught. A converted model is in the old form and must
// need no second conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/content_rw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool custom = data[0] & 1;
  std::vector<uint8_t> file(data + 1, data + size);
  std::vector<uint8_t> out;
  char reason[128];
  ContentRwResult r = content_rw_convert("dff", file.data(), file.size(), custom, &out, reason, sizeof reason);
  if (r == CONTENT_RW_FAILED && reason[0] == 0) abort();
  if (r == CONTENT_RW_CONVERTED) {
    std::vector<uint8_t> again;
    if (content_rw_convert("dff", out.data(), out.size(), custom, &again, reason, sizeof reason) !=
        CONTENT_RW_NO_CHANGE)
      abort();
    content_rw_bike_wheels_fix(out.data(), out.size());
  }
  if (size > 1 && memcmp(file.data(), data + 1, size - 1) != 0) abort();  // the input stays untouched
  int moved = content_rw_bike_wheels_fix(file.data(), file.size());
  if (moved < 0 || moved > RW_BIKE_FRAMES_MAX * static_cast<int>(file.size() / 12 + 1)) abort();
  return 0;
}
