// The media server's request rules and the MP3 frame scan take bytes from
// outside (HTTP clients, files under Radio/). Whatever the input: a radio
// target that passes names a file inside its _stream folder, a range stays
// inside the file, and nothing reads past the bytes given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_http.h"
#include "media/media_radio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server always reads into its own buffer; an empty input has none.
  if (size == 0) return 0;
  // Exact-size copies, so that a read one past the end is caught.
  std::vector<char> bytes(data, data + size);
  MediaRequest request;
  size_t end = media_request_end(bytes.data(), bytes.size());
  if (end > size) abort();
  media_request_parse(bytes.data(), bytes.size(), &request);

  std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
  uint32_t crc = 0;
  int64_t file_size = 0;
  if (media_catalogue_name(text.c_str(), &crc, &file_size) && (file_size < 0 || file_size > INT32_MAX)) abort();

  std::string folder, file;
  if (media_radio_target(text.c_str(), &folder, &file) == 0) {
    for (const std::string* name : {&folder, &file})
      if (name->find('/') != std::string::npos || name->find('\\') != std::string::npos ||
          name->find("..") != std::string::npos || name->empty())
        abort();
  }
  const int64_t length = static_cast<int64_t>(size) + 1;
  MediaRange range = media_range_parse(text.c_str(), length);
  if (range.kind == MEDIA_RANGE_PARTIAL && !(range.first >= 0 && range.first <= range.last && range.last < length))
    abort();
  media_keep_alive(text.c_str());

  std::vector<uint8_t> mp3(data, data + size);
  radio_mp3_duration_ms(mp3.data(), mp3.size());
  return 0;
}
