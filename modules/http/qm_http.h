// qm_http's own declarations: the request record, the queue the workers
// share with the main thread, and the helpers its files share.
//
// Threads: the main thread runs every script call, the delivery (SQPulse)
// and the unload; up to four workers perform requests. Workers never see a
// VM object: a request carries the number of its callback, and the callback
// references live in the main thread's own table. So a request a worker is
// still performing when the module unloads can finish at any time without
// touching a VM that is closing or already closed.
#pragma once
#include <quillmark/qm_module.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmhttp {

extern const ModuleApiTable* sq;

constexpr int HTTP_WORKERS_MAX = 4;
constexpr size_t HTTP_PENDING_MAX = 256;
constexpr int HTTP_DELIVER_PER_PULSE = 16;
constexpr size_t HTTP_BODY_MAX = 16777216;
constexpr int HTTP_DEFAULT_TIMEOUT_MS = 15000;
constexpr SQInteger HTTP_STACK_RESERVE = 400;

struct HttpRequest {
  uint64_t callback_id = 0;  // key of the callback in the main thread's table
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  int timeout_ms = HTTP_DEFAULT_TIMEOUT_MS;
  bool insecure = false;
  bool follow = true;
  int kind = 0;  // 1: the callback gets the parsed JSON answer first

  bool ok = false;
  int status = 0;
  std::string response_body;
  std::string response_headers;  // the final answer's header block
  std::string error;
  std::string final_url;
  int time_ms = 0;
};

// Shared by the main thread and the workers; every field but `cancel` is
// guarded by `lock`. Workers hold a shared_ptr, so the record outlives an
// unload that had to leave a worker behind.
struct HttpQueue {
  std::mutex lock;
  std::condition_variable work;    // pending work or the end of running
  std::condition_variable exited;  // a worker left its loop
  std::deque<std::unique_ptr<HttpRequest>> pending;
  std::deque<std::unique_ptr<HttpRequest>> finished;
  bool running = true;
  int workers = 0;       // started and not yet exited
  std::string user_agent = "QM-Server-http/1.0";
  std::atomic<bool> cancel{false};  // aborts transfers in progress at unload
};

// Performs one request on a worker thread; touches only the request.
void http_perform(HttpRequest* r, const std::string& user_agent, const std::atomic<bool>& cancel);

// Library set-up, once per process, on the main thread.
void http_library_init();

// Submission (main thread): keeps a reference to the callback at
// callback_idx and queues the request, or finishes it at once with an error
// when the queue is full.
void http_submit(HSQUIRRELVM v, std::unique_ptr<HttpRequest> r, SQInteger callback_idx);
// The module-wide defaults for new requests.
int http_default_timeout();
bool http_default_insecure();
bool http_loaded();

// Script functions of the request family.
SQInteger fn_fetch(HSQUIRRELVM v);
SQInteger fn_http_get(HSQUIRRELVM v);
SQInteger fn_GetJson(HSQUIRRELVM v);
SQInteger fn_http_post(HSQUIRRELVM v);
SQInteger fn_PostJson(HSQUIRRELVM v);

// JSON and URL encoding.
// Reads JSON from [text, text + len) and pushes one value; on failure
// pushes nothing and returns false with the formatted message in *error.
bool json_read(HSQUIRRELVM v, const char* text, size_t len, std::string* error);
// Writes the value at idx as JSON; false with *error on a cycle or when the
// text would grow beyond its limit.
bool json_write(HSQUIRRELVM v, SQInteger idx, std::string* out, std::string* error);
std::string url_encode(const char* s, size_t len);
std::string url_decode(const char* s, size_t len);
// A value's script text form (tostring), as the VM makes it.
std::string script_text(HSQUIRRELVM v, SQInteger idx);

SQInteger fn_ParseJson(HSQUIRRELVM v);
SQInteger fn_ToJson(HSQUIRRELVM v);
SQInteger fn_UrlEncode(HSQUIRRELVM v);
SQInteger fn_UrlDecode(HSQUIRRELVM v);

// Raises a script error (formatted into 1024 bytes).
SQInteger raise(HSQUIRRELVM v, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool arg_string(HSQUIRRELVM v, SQInteger idx, const char** s, size_t* len);

// Text helpers of header lines.
std::string text_trimmed(const std::string& s);  // blanks, tabs, CR and LF off both ends
// A header line "Name: value" with this name, in any letter case.
bool headers_have(const std::vector<std::string>& headers, const char* name);

}  // namespace qmhttp
