// Animation packages over any bytes, in an exact-size heap buffer; a
// package that passes has an animation count inside its bounds, and a
// refusal always names its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "content/content_rw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  char reason[100];
  int animations = -1;
  bool ok = content_ifp_validate(file.data(), file.size(), &animations, reason, sizeof reason);
  if (ok && (animations < 0 || animations > CONTENT_IFP_ANIMATIONS_MAX)) abort();
  if (!ok && reason[0] == 0) abort();
  return 0;
}
