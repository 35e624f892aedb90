// Requests to the media server come from anyone who can reach its TCP port.
// The input is one request head as a client would send it; it goes through
// every reader the connection threads use, in their order, and the radio
// path's name rules must never let a name with a separator or a dot-dot
// through (they are what keeps a request inside Radio/).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MEDIA_REQUEST_BUFFER) size = MEDIA_REQUEST_BUFFER;
  // The connection reads into a buffer that it ends with a zero byte.
  std::string head(reinterpret_cast<const char*>(data), size);
  const char* text = head.c_str();
  size_t end = media_request_end(text, head.size());
  if (end > head.size()) abort();

  MediaRequest request;
  if (media_request_parse(text, head.size(), &request) != 0) return 0;
  const std::string& target = request.target;
  if (target.rfind("/c/", 0) == 0) {
    uint32_t crc = 0;
    int64_t file_size = 0;
    if (media_catalogue_name(target.c_str() + 3, &crc, &file_size) && (file_size < 0 || file_size > INT32_MAX))
      abort();
  }
  if (target.rfind("/radio/", 0) == 0) {
    std::string folder, file;
    if (media_radio_target(target.c_str() + 7, &folder, &file) == 0) {
      for (const std::string* name : {&folder, &file}) {
        if (name->find('/') != std::string::npos || name->find('\\') != std::string::npos) abort();
        if (name->find("..") != std::string::npos) abort();
        if (name->find('\0') != std::string::npos) abort();
      }
    }
  }
  std::string decoded;
  media_percent_decode(target.data(), target.size(), &decoded);
  for (int64_t file_size : {int64_t{1}, int64_t{4096}, int64_t{INT64_MAX}}) {
    MediaRange range = media_range_parse(text, file_size);
    if (range.kind == MEDIA_RANGE_PARTIAL &&
        (range.first < 0 || range.last < range.first || range.last >= file_size))
      abort();
  }
  media_keep_alive(text);
  return 0;
}
