// Performing one request on a worker thread with libcurl: one easy handle
// per request, no connection reuse between requests. Nothing here touches
// the VM.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "qm_http.h"

namespace qmhttp {

namespace {

const char* const URL_ERROR = "invalid url (only http:// and https:// are supported)";
const char* const TLS_ERROR = "TLS / certificate error (SetHttpInsecure(true) skips certificate checks)";
const char* const SIZE_ERROR = "the answer is larger than 16 MB";
constexpr long REDIRECTS_MAX = 10;

struct Transfer {
  HttpRequest* request;
  const std::atomic<bool>* cancel;
  bool too_large = false;
};

// The url as it is sent: blanks become %20, the fragment is dropped, the
// scheme is written in lower case. False when the url is not usable:
// another scheme, an empty host, a port outside 1..65535, or a control
// byte (which would let a script smuggle bytes into the request line).
bool url_prepare(const std::string& given, std::string* out) {
  std::string url;
  for (char c : given) {
    if (c == '#') break;
    if (c == ' ') {
      url += "%20";
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return false;
    url.push_back(c);
  }
  size_t scheme_len;
  if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    scheme_len = 8;
    url.replace(0, 8, "https://");
  } else if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    scheme_len = 7;
    url.replace(0, 7, "http://");
  } else {
    return false;
  }
  size_t host_end = url.find_first_of("/?", scheme_len);
  std::string host = url.substr(scheme_len, host_end == std::string::npos ? std::string::npos : host_end - scheme_len);
  // User information is dropped, never sent as credentials.
  size_t at = host.rfind('@');
  if (at != std::string::npos) {
    host.erase(0, at + 1);
    url.erase(scheme_len, at + 1);
    if (host_end != std::string::npos) host_end -= at + 1;
  }
  std::string port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.erase(colon);
    }
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    long n = strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
  }
  // "http://host?q" has an empty path: the request line needs "/".
  if (host_end != std::string::npos && url[host_end] == '?') url.insert(url.begin() + static_cast<std::ptrdiff_t>(host_end), '/');
  *out = url;
  return true;
}

// RFC 9110 token characters: anything else in a method would change the
// request line, and curl sends a custom method as it is.
bool method_is_token(const std::string& m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == 0) return false;
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string& body = t->request->response_body;
  // Checked as the bytes arrive: an endless answer never grows past the cap.
  if (n > HTTP_BODY_MAX - body.size()) {
    t->too_large = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Every answer of a redirect chain (and a 100 Continue) starts with its
  // status line: only the last answer's block is kept.
  if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) t->request->response_headers.clear();
  t->request->response_headers.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(user);
  return t->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

const char* error_text(CURLcode code, bool redirecting, char* buf, size_t size) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "timeout";
    case CURLE_URL_MALFORMAT: return "invalid url";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A redirect to a scheme other than http and https.
      return redirecting ? "redirect failed" : "unsupported url scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve the host name";
    case CURLE_COULDNT_CONNECT: return "could not connect";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "connection error";
    case CURLE_TOO_MANY_REDIRECTS: return "redirect failed";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return TLS_ERROR;
    default:
      snprintf(buf, size, "network error %lu", static_cast<unsigned long>(code));
      return buf;
  }
}

// Header lines for curl. Curl drops a header given as "Name:" with an
// empty value; "Name;" sends it empty.
curl_slist* header_list(const HttpRequest& r) {
  curl_slist* list = nullptr;
  for (const std::string& h : r.headers) {
    std::string line = h;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0) line.replace(line.size() - 2, 2, ";");
    list = curl_slist_append(list, line.c_str());
  }
  if (!headers_have(r.headers, "Accept")) list = curl_slist_append(list, "Accept: */*");
  // No "Expect: 100-continue" round trip for large bodies, and no
  // Content-Type that the script did not ask for.
  list = curl_slist_append(list, "Expect:");
  if (!r.body.empty() && !headers_have(r.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  return list;
}

void transfer_setup(CURL* h, Transfer* t, const std::string& url, const std::string& user_agent) {
  HttpRequest& r = *t->request;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, REDIRECTS_MAX);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // One time-out for resolving and connecting, and the same span without a
  // single byte for a stall; a slow answer that keeps moving is not cut.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.timeout_ms));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((r.timeout_ms + 999) / 1000));
  if (r.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST" || !r.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

void transfer_run(HttpRequest* r, const std::string& url, const std::string& user_agent,
                  const std::atomic<bool>& cancel) {
  CURL* h = curl_easy_init();
  if (!h) {
    r->error = "network error 2";
    return;
  }
  Transfer t{r, &cancel};
  transfer_setup(h, &t, url, user_agent);
  curl_slist* headers = header_list(*r);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  r->status = static_cast<int>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && status != 0)
    r->final_url = effective;
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (t.too_large) {
    r->error = SIZE_ERROR;
  } else if (code != CURLE_OK) {
    char buf[48];
    r->error = error_text(code, redirects > 0 || (status >= 300 && status <= 399), buf, sizeof buf);
  } else {
    r->ok = status >= 200 && status <= 299;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace

void http_library_init() {
  static bool done = false;
  if (done) return;
  done = true;
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

void http_perform(HttpRequest* r, const std::string& user_agent, const std::atomic<bool>& cancel) {
  auto start = std::chrono::steady_clock::now();
  r->final_url = r->url;
  std::string url;
  if (!url_prepare(r->url, &url)) {
    r->error = URL_ERROR;
  } else if (!method_is_token(r->method)) {
    r->error = "invalid request (the method must be an HTTP token)";
  } else {
    transfer_run(r, url, user_agent, cancel);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  r->time_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace qmhttp
