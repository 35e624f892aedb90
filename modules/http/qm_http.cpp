// qm_http: HTTP and HTTPS requests for server scripts without blocking the
// server. A script call queues the request and returns; up to four worker
// threads perform requests; SQPulse hands up to 16 finished requests per
// tick to their script callbacks on the main thread.
//
// Unloading (a script reload, shutdown, an update restart) never lets a
// worker near the VM: callbacks are held in a table only the main thread
// uses, SQUnload releases all of them while the VM is alive, tells the
// transfers in progress to stop and waits a bounded time for the workers.
// A worker that is still busy after that keeps the shared queue record
// alive through its own reference and drops its request when it finishes.
#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "qm_http.h"

QM_STATIC_ASSERT(sizeof(ModuleApiTable) == 944, "qm_http is built for the 118-slot module API table");

namespace qmhttp {

const ModuleApiTable* sq = nullptr;

namespace {

// How long an unload waits for workers whose transfers were told to stop
// (our figure; curl checks the stop flag at least once a second).
constexpr auto HTTP_UNLOAD_WAIT = std::chrono::seconds(5);
constexpr int HTTP_TIMEOUT_MIN = 100;
constexpr int HTTP_TIMEOUT_MAX = 600000;

// Main-thread state of the module.
struct ModuleState {
  HSQUIRRELVM vm = nullptr;
  std::shared_ptr<HttpQueue> queue;
  std::vector<std::thread> threads;
  std::unordered_map<uint64_t, HSQOBJECT> callbacks;  // by callback_id
  uint64_t next_callback = 1;
  uint64_t generation = 0;  // changes at every load and unload
  int timeout_ms = HTTP_DEFAULT_TIMEOUT_MS;
  bool insecure = false;
};
ModuleState g_http;

void worker_main(std::shared_ptr<HttpQueue> q) {
  std::unique_lock<std::mutex> lock(q->lock);
  for (;;) {
    q->work.wait(lock, [&] { return !q->running || !q->pending.empty(); });
    if (!q->running) break;
    std::unique_ptr<HttpRequest> r = std::move(q->pending.front());
    q->pending.pop_front();
    std::string user_agent = q->user_agent;
    lock.unlock();
    http_perform(r.get(), user_agent, q->cancel);
    lock.lock();
    // After an unload the request is simply dropped here: its callback was
    // released on the main thread while the VM still existed.
    if (q->running) q->finished.push_back(std::move(r));
  }
  --q->workers;
  q->exited.notify_all();
}

void callback_release(uint64_t id) {
  auto it = g_http.callbacks.find(id);
  if (it == g_http.callbacks.end()) return;
  sq->sq_release(g_http.vm, &it->second);
  g_http.callbacks.erase(it);
}

void slot_string(HSQUIRRELVM v, const char* name, const std::string& value) {
  sq->sq_pushstring(v, name, -1);
  sq->sq_pushstring(v, value.data(), static_cast<SQInteger>(value.size()));
  sq->sq_newslot(v, -3, SQFalse);
}

void slot_integer(HSQUIRRELVM v, const char* name, SQInteger value) {
  sq->sq_pushstring(v, name, -1);
  sq->sq_pushinteger(v, value);
  sq->sq_newslot(v, -3, SQFalse);
}

// The answer's headers: lower-case names, trimmed values, repeated names
// joined with ", "; the status line and other lines without a name are
// skipped.
void headers_push(HSQUIRRELVM v, const std::string& block) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = text_trimmed(line.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string value = text_trimmed(line.substr(colon + 1));
    bool merged = false;
    for (auto& f : fields)
      if (f.first == name) {
        f.second += ", " + value;
        merged = true;
        break;
      }
    if (!merged) fields.emplace_back(name, value);
  }
  sq->sq_newtable(v);
  for (const auto& f : fields) slot_string(v, f.first.c_str(), f.second);
}

void result_push(HSQUIRRELVM v, const HttpRequest& r) {
  sq->sq_newtable(v);
  sq->sq_pushstring(v, "ok", -1);
  sq->sq_pushbool(v, r.ok ? SQTrue : SQFalse);
  sq->sq_newslot(v, -3, SQFalse);
  slot_integer(v, "status", r.status);
  slot_string(v, "body", r.response_body);
  slot_string(v, "error", r.error);
  slot_string(v, "url", r.final_url);
  slot_integer(v, "time", r.time_ms);
  sq->sq_pushstring(v, "headers", -1);
  headers_push(v, r.response_headers);
  sq->sq_newslot(v, -3, SQFalse);
}

void deliver(HSQUIRRELVM v, HttpRequest* r) {
  auto it = g_http.callbacks.find(r->callback_id);
  if (it == g_http.callbacks.end()) return;
  SQInteger top = sq->sq_gettop(v);
  if (SQ_FAILED(sq->sq_reservestack(v, HTTP_STACK_RESERVE))) {
    callback_release(r->callback_id);
    return;
  }
  sq->sq_pushobject(v, it->second);
  sq->sq_pushroottable(v);
  SQInteger params = 2;
  if (r->kind == 1) {
    bool parsed = false;
    if (r->ok || !r->response_body.empty()) {
      std::string error;
      parsed = json_read(v, r->response_body.data(), r->response_body.size(), &error);
      if (!parsed && r->ok) {
        r->ok = false;
        if (r->error.empty()) r->error = error;
      }
    }
    if (!parsed) sq->sq_pushnull(v);
    params = 3;
  }
  result_push(v, *r);
  sq->sq_call(v, params, SQFalse, SQTrue);
  sq->sq_settop(v, top);
  // The callback may have unloaded the module (and released this entry).
  if (g_http.vm) callback_release(r->callback_id);
}

void function_register(HSQUIRRELVM v, const char* name, SQFUNCTION f, SQInteger params) {
  sq->sq_pushroottable(v);
  sq->sq_pushstring(v, name, -1);
  sq->sq_newclosure(v, f, 0);
  sq->sq_setparamscheck(v, params, nullptr);
  sq->sq_setnativeclosurename(v, -1, name);
  sq->sq_newslot(v, -3, SQFalse);
  sq->sq_pop(v, 1);
}

SQInteger fn_SetHttpTimeout(HSQUIRRELVM v) {
  // A float is truncated toward zero; the range is checked before any
  // conversion, so no number can overflow on the way.
  SQObjectType t = sq->sq_gettype(v, 2);
  double ms = 0;
  if ((t != OT_INTEGER && t != OT_FLOAT) || SQ_FAILED(sq->sq_getfloat64(v, 2, &ms)) || !(ms >= HTTP_TIMEOUT_MIN) ||
      !(ms < HTTP_TIMEOUT_MAX + 1.0))
    return raise(v, "SetHttpTimeout(ms): 100 .. 600000");
  g_http.timeout_ms = static_cast<int>(ms);
  return 0;
}

SQInteger fn_SetHttpInsecure(HSQUIRRELVM v) {
  SQBool b = SQFalse;
  if (sq->sq_gettype(v, 2) == OT_BOOL) sq->sq_getbool(v, 2, &b);
  g_http.insecure = b != SQFalse;
  return 0;
}

SQInteger fn_SetHttpUserAgent(HSQUIRRELVM v) {
  const char* s = nullptr;
  size_t len = 0;
  // A NUL would cut the header short; CR or LF would start a new one.
  if (!arg_string(v, 2, &s, &len) || len == 0 || memchr(s, '\r', len) || memchr(s, '\n', len) ||
      strlen(s) != len)
    return raise(v, "SetHttpUserAgent(string)");
  if (!g_http.queue) return raise(v, "qm_http is not loaded");
  std::lock_guard<std::mutex> lock(g_http.queue->lock);
  g_http.queue->user_agent.assign(s, len);
  return 0;
}

SQInteger fn_HttpPending(HSQUIRRELVM v) {
  size_t n = 0;
  if (g_http.queue) {
    std::lock_guard<std::mutex> lock(g_http.queue->lock);
    n = g_http.queue->pending.size() + g_http.queue->finished.size();
  }
  sq->sq_pushinteger(v, static_cast<SQInteger>(n));
  return 1;
}

struct Function {
  const char* name;
  SQFUNCTION function;
  SQInteger params;
};

// The script name and the native function come from one word.
#define HTTP_FN(name, params) {#name, fn_##name, params}
const Function FUNCTIONS[] = {
    HTTP_FN(fetch, -3),
    HTTP_FN(http_get, -3),
    HTTP_FN(GetJson, -3),
    HTTP_FN(http_post, 4),
    HTTP_FN(PostJson, 4),
    HTTP_FN(SetHttpTimeout, 2),
    HTTP_FN(SetHttpInsecure, 2),
    HTTP_FN(SetHttpUserAgent, 2),
    HTTP_FN(HttpPending, 1),
    HTTP_FN(ParseJson, 2),
    HTTP_FN(ToJson, 2),
    HTTP_FN(UrlEncode, 2),
    HTTP_FN(UrlDecode, 2),
};
#undef HTTP_FN

// Keeps this image mapped even under a host that would unload it: a worker
// left running after an unload still executes its code.
void module_pin_image() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&module_pin_image), &info) || !info.dli_fname) return;
  if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
}

void workers_stop(HttpQueue* q) {
  std::unique_lock<std::mutex> lock(q->lock);
  bool all_exited = q->exited.wait_for(lock, HTTP_UNLOAD_WAIT, [&] { return q->workers == 0; });
  lock.unlock();
  for (std::thread& t : g_http.threads) {
    if (all_exited)
      t.join();
    else
      t.detach();  // it holds its own reference to the queue record
  }
  g_http.threads.clear();
}

}  // namespace

SQInteger raise(HSQUIRRELVM v, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return sq->sq_throwerror(v, buf);
}

bool arg_string(HSQUIRRELVM v, SQInteger idx, const char** s, size_t* len) {
  if (sq->sq_gettype(v, idx) != OT_STRING) return false;
  if (SQ_FAILED(sq->sq_getstring(v, idx, s))) return false;
  *len = static_cast<size_t>(sq->sq_getsize(v, idx));
  return true;
}

int http_default_timeout() { return g_http.timeout_ms; }
bool http_default_insecure() { return g_http.insecure; }
bool http_loaded() { return g_http.queue != nullptr && g_http.vm != nullptr; }

void http_submit(HSQUIRRELVM v, std::unique_ptr<HttpRequest> r, SQInteger callback_idx) {
  HSQOBJECT callback;
  sq->sq_resetobject(&callback);
  sq->sq_getstackobj(v, callback_idx, &callback);
  sq->sq_addref(v, &callback);
  r->callback_id = g_http.next_callback++;
  g_http.callbacks[r->callback_id] = callback;
  HttpQueue* q = g_http.queue.get();
  std::unique_lock<std::mutex> lock(q->lock);
  if (q->pending.size() >= HTTP_PENDING_MAX) {
    r->error = "too many pending requests";
    r->final_url = r->url;
    q->finished.push_back(std::move(r));
    return;
  }
  HttpRequest* queued = r.get();
  q->pending.push_back(std::move(r));
  bool start = q->workers < HTTP_WORKERS_MAX;
  if (start) ++q->workers;
  lock.unlock();
  if (start) {
    try {
      g_http.threads.emplace_back(worker_main, g_http.queue);
    } catch (const std::system_error&) {
      lock.lock();
      --q->workers;
      if (q->workers == 0) {
        for (auto it = q->pending.begin(); it != q->pending.end(); ++it)
          if (it->get() == queued) {
            std::unique_ptr<HttpRequest> failed = std::move(*it);
            q->pending.erase(it);
            failed->error = "could not start a worker thread";
            failed->final_url = failed->url;
            q->finished.push_back(std::move(failed));
            break;
          }
      }
      lock.unlock();
    }
  }
  q->work.notify_one();
}

}  // namespace qmhttp

using namespace qmhttp;

QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM vm, const ModuleApiTable* api) {
  // A kept image still holds the previous load's state: start over.
  sq = api;
  uint64_t generation = g_http.generation + 1;
  for (std::thread& t : g_http.threads)
    if (t.joinable()) t.detach();
  g_http = ModuleState{};
  g_http.generation = generation;
  g_http.vm = vm;
  g_http.queue = std::make_shared<HttpQueue>();
  module_pin_image();
  // Before any worker exists, on the main thread.
  http_library_init();
  for (const Function& f : FUNCTIONS) function_register(vm, f.name, f.function, f.params);
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQPulse(void) {
  if (!g_http.queue || !g_http.vm) return 0;
  uint64_t generation = g_http.generation;
  for (int i = 0; i < HTTP_DELIVER_PER_PULSE; ++i) {
    std::unique_ptr<HttpRequest> r;
    {
      std::lock_guard<std::mutex> lock(g_http.queue->lock);
      if (g_http.queue->finished.empty()) break;
      r = std::move(g_http.queue->finished.front());
      g_http.queue->finished.pop_front();
    }
    deliver(g_http.vm, r.get());
    if (g_http.generation != generation || !g_http.queue) break;
  }
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQUnload(void) {
  if (!g_http.queue) return 0;
  std::shared_ptr<HttpQueue> q = g_http.queue;
  std::deque<std::unique_ptr<HttpRequest>> pending, finished;
  {
    std::lock_guard<std::mutex> lock(q->lock);
    q->running = false;
    q->cancel.store(true);
    pending.swap(q->pending);
    finished.swap(q->finished);
  }
  q->work.notify_all();
  // Every callback reference, including those of requests a worker is
  // still performing, goes back to the VM while it exists. No callback is
  // called for a discarded request.
  for (auto& entry : g_http.callbacks) sq->sq_release(g_http.vm, &entry.second);
  g_http.callbacks.clear();
  pending.clear();
  finished.clear();
  workers_stop(q.get());
  g_http.queue.reset();
  g_http.vm = nullptr;
  ++g_http.generation;
  return 0;
}

QM_MODULE_EXPORT int QM_CALL SQCallback(void) { return 0; }
