// The request functions of scripts: fetch, http_get, GetJson, http_post and
// PostJson. They check their arguments, build the request and queue it; all
// of it runs inside the script call on the main thread.
#include <cstring>
#include <strings.h>

#include "qm_http.h"

namespace qmhttp {

namespace {

// Shared by the fetch paths that meet a value of the wrong type. It goes through raise as a "%s"
// argument, not as the format itself.
const char* const FETCH_BAD = "fetch: bad arguments (method / body / headers / options)";

// Accepts script closures and native closures. Every request function runs this on its last
// argument before a request is built, so a missing callback raises at once.
bool is_function(HSQUIRRELVM v, SQInteger idx) {
  SQObjectType t = sq->sq_gettype(v, idx);
  return t == OT_CLOSURE || t == OT_NATIVECLOSURE;
}

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lets defaults such as Content-Type be added only where the script has not set that header
// itself.
bool has_header(const HttpRequest& r, const char* name) { return headers_have(r.headers, name); }

// A header candidate is kept only without CR, LF (which would start another
// header) and NUL (which would cut it short), and with a name before ':'.
void header_add(HttpRequest* r, const std::string& line) {
  // The length 3 is given explicitly because the literal holds a NUL. Without it the string would
  // end after CR and LF, and NUL would not be searched for.
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return;
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;
  std::string name = text_trimmed(line.substr(0, colon));
  if (name.empty()) return;
  // Stores the line in one fixed form, "Name: value". For "X-A:" the value is empty and the line
  // becomes "X-A: ", the ending that header_list looks for when it writes "X-A;" so that curl
  // sends the header empty.
  r->headers.push_back(name + ": " + text_trimmed(line.substr(colon + 1)));
}

// Copies the value into a std::string, so the text stays usable after the stack slot is popped. A
// script string is copied by length and keeps embedded NULs; any other type goes through
// script_text.
std::string stack_string(HSQUIRRELVM v, SQInteger idx) {
  const char* s = nullptr;
  size_t len = 0;
  if (arg_string(v, idx, &s, &len)) return std::string(s, len);
  return script_text(v, idx);
}

// Header values: a string of LF-separated lines, an array of lines, a table
// of name -> value, or null. False for any other type.
bool headers_apply(HSQUIRRELVM v, SQInteger idx, HttpRequest* r) {
  SQObjectType t = sq->sq_gettype(v, idx);
  if (t == OT_NULL) return true;
  if (t == OT_STRING) {
    std::string all = stack_string(v, idx);
    // Splits at LF and also hands over the piece after the last LF. Empty pieces from a trailing
    // LF or a blank line have no colon, so header_add drops them.
    size_t at = 0;
    for (;;) {
      size_t end = all.find('\n', at);
      header_add(r, all.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return true;
  }
  if (t != OT_ARRAY && t != OT_TABLE) return false;
  SQInteger top = sq->sq_gettop(v);
  // The null is the start value of the iterator that sq_next advances. It is pushed above idx, so
  // idx must be an absolute position; a negative one would now point at another value.
  sq->sq_pushnull(v);
  while (SQ_SUCCEEDED(sq->sq_next(v, idx))) {
    if (t == OT_ARRAY) {
      // Array elements that are not strings are skipped without an error.
      if (sq->sq_gettype(v, -1) == OT_STRING) header_add(r, stack_string(v, -1));
    } else {
      std::string name = stack_string(v, -2);
      std::string value = stack_string(v, -1);
      header_add(r, name + ":" + value);
    }
    // Removes the key and value but leaves the iterator, which the next sq_next call expects on
    // top.
    sq->sq_pop(v, 2);
  }
  // Drops the iterator too, so the callback is again the top value when submit looks for it there.
  sq->sq_settop(v, top);
  return true;
}

// BODY_BAD_TYPE leaves the raising to the caller, who knows which message fits. BODY_RAISED means
// the script error is already set and the value in *raised has to be returned as it is.
enum BodyResult { BODY_OK, BODY_BAD_TYPE, BODY_RAISED };

// Body values: a string as it is, a scalar as its text, an array or table as
// JSON, null as nothing. *json is set for the JSON forms.
BodyResult body_apply(HSQUIRRELVM v, SQInteger idx, HttpRequest* r, bool* json, SQInteger* raised) {
  // The json flag is only ever set to true here, so callers start it at false.
  switch (sq->sq_gettype(v, idx)) {
    case OT_NULL: r->body.clear(); return BODY_OK;
    case OT_STRING:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT: r->body = stack_string(v, idx); return BODY_OK;
    case OT_ARRAY:
    case OT_TABLE: {
      std::string text, error;
      if (!json_write(v, idx, &text, &error)) {
        *raised = raise(v, "%s", error.c_str());
        return BODY_RAISED;
      }
      r->body = std::move(text);
      *json = true;
      return BODY_OK;
    }
    default: return BODY_BAD_TYPE;
  }
}

// Starts a request with the module's current time-out and certificate defaults. The options of
// fetch are applied afterwards and can override both for this one request.
std::unique_ptr<HttpRequest> request_new(const char* url, size_t len) {
  auto r = std::make_unique<HttpRequest>();
  r->url.assign(url, len);
  r->timeout_ms = http_default_timeout();
  r->insecure = http_default_insecure();
  return r;
}

// An empty method means GET, and "post" becomes "POST". The upper case matters because
// transfer_setup compares with "HEAD", "POST" and "GET" exactly.
void method_set(HttpRequest* r, const std::string& method) { r->method = method.empty() ? "GET" : upper(method); }

// The options table of fetch. False with *raised set on a bad option.
bool options_apply(HSQUIRRELVM v, SQInteger idx, HttpRequest* r, bool* json, SQInteger* raised) {
  SQInteger top = sq->sq_gettop(v);
  sq->sq_pushnull(v);
  bool ok = true;
  // Stops at the first bad option. The pop below still runs in that round, and settop then
  // restores the stack on success and failure alike.
  while (ok && SQ_SUCCEEDED(sq->sq_next(v, idx))) {
    if (sq->sq_gettype(v, -2) == OT_STRING) {
      // Option names match in any letter case, so "Timeout" works like "timeout". Unknown names
      // and keys that are not strings are passed over.
      std::string key = lower(stack_string(v, -2));
      SQObjectType t = sq->sq_gettype(v, -1);
      // Takes the absolute position of the value, because headers_apply pushes its own iterator
      // and -1 would then mean something else.
      SQInteger value = sq->sq_gettop(v);
      if (key == "method") {
        if (t != OT_STRING) {
          *raised = raise(v, "%s", FETCH_BAD);
          ok = false;
        } else {
          method_set(r, stack_string(v, value));
        }
      } else if (key == "body" || key == "json") {
        BodyResult b = body_apply(v, value, r, json, raised);
        if (b == BODY_BAD_TYPE) *raised = raise(v, "%s", FETCH_BAD);
        ok = b == BODY_OK;
      } else if (key == "headers") {
        if (!headers_apply(v, value, r)) {
          *raised = raise(v, "%s", FETCH_BAD);
          ok = false;
        }
      } else if (key == "timeout") {
        double d = 0;
        // A value below 1 or of another type is ignored and the default time-out stays. 2.9
        // becomes 2, and 3000000000 is held at 2147483647, since converting an out-of-range double
        // to int is undefined.
        if ((t == OT_INTEGER || t == OT_FLOAT) && SQ_SUCCEEDED(sq->sq_getfloat64(v, value, &d)) && d >= 1) {
          // Truncated toward zero; kept within the 32-bit field.
          r->timeout_ms = d >= 2147483647.0 ? 2147483647 : static_cast<int>(d);
        }
      } else if (key == "insecure" || key == "follow" || key == "redirect") {
        // Only real booleans count; a 0 or 1 leaves the setting as it was. Both "follow" and
        // "redirect" write the same field.
        if (t == OT_BOOL) {
          SQBool b = SQFalse;
          sq->sq_getbool(v, value, &b);
          (key == "insecure" ? r->insecure : r->follow) = b != SQFalse;
        }
      }
    }
    sq->sq_pop(v, 2);
  }
  sq->sq_settop(v, top);
  return ok;
}

// The query of http_get and GetJson: a string as it is, a table as
// URL-encoded pairs, null as nothing.
bool query_append(HSQUIRRELVM v, SQInteger idx, HttpRequest* r) {
  std::string query;
  SQObjectType t = sq->sq_gettype(v, idx);
  if (t == OT_STRING) {
    query = stack_string(v, idx);
  } else if (t == OT_TABLE) {
    SQInteger top = sq->sq_gettop(v);
    sq->sq_pushnull(v);
    while (SQ_SUCCEEDED(sq->sq_next(v, idx))) {
      std::string key = stack_string(v, -2), value = stack_string(v, -1);
      if (!query.empty()) query += '&';
      // Key and value are encoded separately, so an '&' or '=' inside either cannot be taken for a
      // separator.
      query += url_encode(key.data(), key.size()) + "=" + url_encode(value.data(), value.size());
      sq->sq_pop(v, 2);
    }
    sq->sq_settop(v, top);
  } else if (t != OT_NULL) {
    return false;
  }
  if (!query.empty()) r->url += (r->url.find('?') == std::string::npos ? "?" : "&") + query;
  return true;
}

// Last step of every request function. The callback must be the top stack value, as its position
// is taken from sq_gettop. The pushed 1 is what the script call returns.
void submit(HSQUIRRELVM v, std::unique_ptr<HttpRequest> r, bool json_body) {
  if (json_body && !has_header(*r, "Content-Type")) r->headers.push_back("Content-Type: application/json");
  http_submit(v, std::move(r), sq->sq_gettop(v));
  sq->sq_pushinteger(v, 1);
}

SQInteger get_common(HSQUIRRELVM v, const char* name, int kind) {
  SQInteger top = sq->sq_gettop(v);
  const char* url = nullptr;
  size_t len = 0;
  // Stack position 1 holds the script's "this", so the url is at 2. A top of 3 means url and
  // callback; 4 means a query sits between them.
  if (top < 3 || top > 4 || !arg_string(v, 2, &url, &len)) return raise(v, "%s(url [, query], callback)", name);
  if (!is_function(v, top)) return raise(v, "%s: the last argument must be a callback function", name);
  if (!http_loaded()) return raise(v, "qm_http is not loaded");
  std::unique_ptr<HttpRequest> r = request_new(url, len);
  if (top == 4 && !query_append(v, 3, r.get())) return raise(v, "%s: the query must be a string or a table", name);
  r->kind = kind;
  if (kind == 1) r->headers.push_back("Accept: application/json");
  submit(v, std::move(r), false);
  return 1;
}

SQInteger post_common(HSQUIRRELVM v, const char* name, int kind) {
  SQInteger top = sq->sq_gettop(v);
  const char* url = nullptr;
  size_t len = 0;
  if (top != 4 || !arg_string(v, 2, &url, &len)) return raise(v, "%s(url, body, callback)", name);
  if (!is_function(v, 4)) return raise(v, "%s: the last argument must be a callback function", name);
  if (!http_loaded()) return raise(v, "qm_http is not loaded");
  std::unique_ptr<HttpRequest> r = request_new(url, len);
  r->method = "POST";
  r->kind = kind;
  if (kind == 1) r->headers.push_back("Accept: application/json");
  bool json = false;
  SQInteger raised = 0;
  BodyResult b = body_apply(v, 3, r.get(), &json, &raised);
  if (b == BODY_RAISED) return raised;
  if (b == BODY_BAD_TYPE) return raise(v, "%s: the body must be a string, table or array", name);
  // The order decides the type: a table or array body is labelled JSON first, and the form type
  // below then applies only to what still has none, such as the text "a=1" or a null body.
  if (json && !has_header(*r, "Content-Type")) r->headers.push_back("Content-Type: application/json");
  if (!has_header(*r, "Content-Type")) r->headers.push_back("Content-Type: application/x-www-form-urlencoded");
  // The JSON flag is passed as false because Content-Type has been settled above.
  submit(v, std::move(r), false);
  return 1;
}

}  // namespace

// Strips blanks at both ends and keeps inner ones. In "  a b " the first kept index is 2 and the
// last 4, so 3 characters remain. Text made only of blanks gives an empty string.
std::string text_trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The colon must follow the name directly, so "Accept" does not match "Accept-Encoding: x". The
// size test comes first and keeps h[n] inside the string.
bool headers_have(const std::vector<std::string>& headers, const char* name) {
  size_t n = strlen(name);
  for (const std::string& h : headers)
    if (h.size() > n && h[n] == ':' && strncasecmp(h.c_str(), name, n) == 0) return true;
  return false;
}

SQInteger fn_fetch(HSQUIRRELVM v) {
  SQInteger top = sq->sq_gettop(v);
  if (top < 3) return raise(v, "fetch(url [, method, body, headers], callback)");
  const char* url = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &url, &len)) return raise(v, "fetch: the url must be a string");
  if (!is_function(v, top)) return raise(v, "fetch: the last argument must be a callback function");
  if (!http_loaded()) return raise(v, "qm_http is not loaded");
  std::unique_ptr<HttpRequest> r = request_new(url, len);
  bool json = false;
  // Position 3 selects the form: a table holds all options and must be the only value before the
  // callback, while a string is the method in the positional form.
  if (top > 3) {
    SQObjectType t = sq->sq_gettype(v, 3);
    if (t == OT_TABLE) {
      if (top != 4) return raise(v, "%s", FETCH_BAD);
      SQInteger raised = 0;
      if (!options_apply(v, 3, r.get(), &json, &raised)) return raised;
    } else if (t == OT_STRING) {
      if (top > 6) return raise(v, "%s", FETCH_BAD);
      method_set(r.get(), stack_string(v, 3));
      // The last position is always the callback. With a top of 4 there is only a method, from 5
      // on position 4 is the body, and with 6 position 5 holds the headers.
      if (top >= 5) {
        SQInteger raised = 0;
        BodyResult b = body_apply(v, 4, r.get(), &json, &raised);
        if (b == BODY_RAISED) return raised;
        if (b == BODY_BAD_TYPE) return raise(v, "%s", FETCH_BAD);
      }
      if (top == 6 && !headers_apply(v, 5, r.get())) return raise(v, "%s", FETCH_BAD);
    } else {
      return raise(v, "%s", FETCH_BAD);
    }
  }
  submit(v, std::move(r), json);
  return 1;
}

SQInteger fn_http_get(HSQUIRRELVM v) { return get_common(v, "http_get", 0); }
SQInteger fn_GetJson(HSQUIRRELVM v) { return get_common(v, "GetJson", 1); }
SQInteger fn_http_post(HSQUIRRELVM v) { return post_common(v, "http_post", 0); }
SQInteger fn_PostJson(HSQUIRRELVM v) { return post_common(v, "PostJson", 1); }

}  // namespace qmhttp
