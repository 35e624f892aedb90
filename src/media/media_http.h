// Reading the requests of the media server: the request line, the
// catalogue and radio targets, ranges and keep-alive. Pure functions over
// the bytes received, so every rule can be tried without a socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

const size_t MEDIA_REQUEST_BUFFER = 4095;
const size_t MEDIA_RADIO_NAME_MAX = 120;

struct MediaRequest {
  bool head;           // HEAD (no body), else GET
  std::string target;  // up to the first '?'
};

// 0 when the request begins with "GET " or "HEAD " and its target ends in a
// blank before any CR or LF; otherwise the status to answer (405, 400).
int media_request_parse(const char* request, size_t length, MediaRequest* out);

// The name after "/c/": 8 hexadecimal digits of the CRC, '_', the size in
// decimal (digits only, at most 2^31 - 1). False for anything else.
bool media_catalogue_name(const char* name, uint32_t* crc, int64_t* size);

// '%' and two hexadecimal digits become that byte; everything else ('+'
// too) stays. A decoded zero byte makes the name invalid (false).
bool media_percent_decode(const char* in, size_t length, std::string* out);

// The part after "/radio/": the folder and file names decoded and checked.
// 0 with both set, 404 without a '/', 403 when a name breaks the rules
// (these rules are what keeps a request inside Radio/).
int media_radio_target(const char* rest, std::string* folder, std::string* file);
bool media_radio_name_ok(const std::string& name);

enum MediaRangeKind { MEDIA_RANGE_NONE, MEDIA_RANGE_PARTIAL, MEDIA_RANGE_UNSATISFIABLE, MEDIA_RANGE_BAD };
struct MediaRange {
  MediaRangeKind kind;
  int64_t first;
  int64_t last;
};
// The Range header of a request for a file of size bytes (size > 0).
MediaRange media_range_parse(const char* headers, int64_t size);

// A catalogue connection stays open unless the request says
// "onnection: close" or speaks HTTP/1.0.
bool media_keep_alive(const char* headers);

// Whether the bytes hold a whole request head (CR LF CR LF or LF LF); the
// length of the head including its end, or 0.
size_t media_request_end(const char* data, size_t length);

// "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
std::string media_error_answer(int status);
const char* media_status_reason(int status);
