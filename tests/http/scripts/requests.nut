// Requests against the local test server; every callback reports its case.
// BASE, TLS and CLOSED come from config.nut, which the test writes.
function summary(r) { return r.ok + "," + r.status + "," + r.error; }
function echo_of(r) { return r.status == 200 ? ParseJson(r.body) : {method = "-", path = "-", headers = {}, body = "-"}; }
function header_of(r, name) {
  local h = echo_of(r).headers;
  return name in h ? h[name] : "(none)";
}

GetJson(BASE + "/json", function(data, r) {
  report("get_json", typeof data + "," + data.len() + "," + kind(data[0]) + "," + kind(data[1]) + "," + summary(r));
  report("get_json_accept", r.headers["content-type"]);
});
GetJson(BASE + "/none", @(data, r) report("get_json_204", str(data) + "," + summary(r)));
GetJson(BASE + "/html", @(data, r) report("get_json_html", str(data) + "," + summary(r)));
GetJson(BASE + "/missing", @(data, r) report("get_json_404", str(data) + "," + summary(r)));
GetJson(BASE + "/missing-text", @(data, r) report("get_json_404_text", str(data) + "," + summary(r) + "," + r.body));
GetJson(BASE + "/echo", @(data, r) report("get_json_accept_sent", data.headers.accept));
PostJson(BASE + "/echo", "x=1&y=2", @(data, r) report("post_json_string",
    data.method + "," + data.body + "," + data.headers["content-type"] + "," + data.headers.accept));
PostJson(BASE + "/echo", {a = 1}, @(data, r) report("post_json_table", data.body + "," + data.headers["content-type"]));
PostJson(BASE + "/echo", [1.5, "x"], @(data, r) report("post_json_array", data.body));
http_post(BASE + "/echo", "plain", @(r) report("post_form", echo_of(r).body + "," + header_of(r, "content-type")));
http_post(BASE + "/echo", null, @(r) report("post_null", "[" + echo_of(r).body + "]," + header_of(r, "content-length")));
http_post(BASE + "/echo", 12.5, @(r) report("post_scalar", echo_of(r).body));

http_get(BASE + "/text", @(r) report("get_text", r.body.len() + "," + summary(r) + "," + (r.url == BASE + "/text") + "," + typeof r.time + (r.time >= 0)));
http_get(BASE + "/echo", {a = 1, b = "x y"}, function(r) {
  local p = echo_of(r).path;
  report("get_query", p == "/echo?a=1&b=x%20y" || p == "/echo?b=x%20y&a=1");
});
http_get(BASE + "/echo?z=0", {a = 1}, @(r) report("get_query_more", echo_of(r).path));
http_get(BASE + "/echo", "raw=1&s=%20", @(r) report("get_query_string", echo_of(r).path));
http_get(BASE + "/echo?q=a b", @(r) report("url_blank", echo_of(r).path));
http_get(BASE + "/echo#frag", @(r) report("url_fragment", echo_of(r).path));
http_get("HTTP://" + BASE.slice(7) + "/echo", @(r) report("url_upper", summary(r)));
http_get(BASE + "?only", @(r) report("url_query_no_path", echo_of(r).path));
http_get("ftp://127.0.0.1/x", @(r) report("url_ftp", summary(r) + "," + r.url));
http_get("http:///nohost", @(r) report("url_no_host", summary(r)));
http_get("http://127.0.0.1:0/", @(r) report("url_port_zero", summary(r)));
http_get("http://127.0.0.1:65536/", @(r) report("url_port_high", summary(r)));
http_get(BASE + "/echo\x01", @(r) report("url_control", summary(r)));
http_get(BASE + "/echo\tx", @(r) report("url_tab", summary(r)));
http_get(BASE + "/echo\r\nX-Injected: 1", @(r) report("url_crlf", summary(r)));
http_get("http://user:pw@" + BASE.slice(7) + "/echo", @(r) report("url_userinfo", summary(r) + "," + header_of(r, "authorization")));
http_get("http://127.0.0.1:" + CLOSED + "/", @(r) report("connect_refused", summary(r)));

// The user agent is taken when a worker starts a request: change it only
// once this one has been answered.
fetch(BASE + "/echo", function(r) {
  local e = echo_of(r);
  report("fetch_plain", e.method + "," + e.headers["user-agent"] + "," + e.headers.accept);
  SetHttpUserAgent("Custom/2");
  fetch(BASE + "/echo", @(r) report("agent_set", header_of(r, "user-agent")));
});
fetch(BASE + "/echo", {method = "put", body = {x = [1, 2]}, headers = {["X-One"] = 1}, timeout = 5000.9},
      function(r) {
        local e = echo_of(r);
        report("fetch_options", e.method + "," + e.body + "," + e.headers["x-one"] + "," + e.headers["content-type"]);
      });
fetch(BASE + "/echo", {Method = "PATCH", JSON = "j", Headers = "Content-Type: text/plain", unknown = 1},
      @(r) report("fetch_options_case", echo_of(r).method + "," + echo_of(r).body + "," + header_of(r, "content-type")));
fetch(BASE + "/echo", "delete", "abc", ["X-A: 1", "no colon", ":x", 5, " X-B : 2 "],
      function(r) {
        local e = echo_of(r);
        report("fetch_positional", e.method + "," + e.body + "," + e.headers["x-a"] + "," + e.headers["x-b"] + "," +
               header_of(r, "no colon"));
      });
fetch(BASE + "/echo", "GET", null, "X-A: 1\r\nX-B: 2", @(r) report("headers_crlf", header_of(r, "x-a") + "," + header_of(r, "x-b")));
fetch(BASE + "/echo", "GET", null, "X-A: 1\nX-B: 2", @(r) report("headers_lf", header_of(r, "x-a") + "," + header_of(r, "x-b")));
fetch(BASE + "/echo", "GET", null, {["X-C"] = "v\r\nX-Injected: 1", ["X-D"] = "ok"},
      @(r) report("headers_injection", header_of(r, "x-c") + "," + header_of(r, "x-injected") + "," + header_of(r, "x-d")));
fetch(BASE + "/echo", "GET", null, {["X-Empty"] = ""}, @(r) report("header_empty", "[" + header_of(r, "x-empty") + "]"));
fetch(BASE + "/echo", "GET", null, "Accept: text/x-own", @(r) report("accept_own", header_of(r, "accept")));
fetch(BASE + "/echo", "GET /evil HTTP/1.1\r\nX: y", @(r) report("method_crlf", summary(r)));
fetch(BASE + "/echo", "GE T", @(r) report("method_blank", summary(r)));
fetch(BASE + "/echo", "GET", "b", @(r) report("method_get_body", echo_of(r).method + "," + echo_of(r).body));
fetch(BASE + "/echo", "purge", @(r) report("method_custom", echo_of(r).method));
fetch(BASE + "/echo", "", @(r) report("method_empty", echo_of(r).method));
fetch(BASE + "/echo", "HEAD", @(r) report("method_head", r.status + "," + r.body.len()));

http_get(BASE + "/redirect/3", @(r) report("redirect_chain", summary(r) + "," + (r.url == BASE + "/echo") + "," + echo_of(r).path));
fetch(BASE + "/redirect/1", {follow = false}, @(r) report("redirect_off", summary(r) + "," + r.headers.location));
fetch(BASE + "/redirect/1", {redirect = false, follow = 1}, @(r) report("redirect_off_alias", r.status));
http_get(BASE + "/redirect/10", @(r) report("redirect_ten", summary(r)));
http_get(BASE + "/redirect/11", @(r) report("redirect_too_many", summary(r)));
http_get(BASE + "/to-ftp", @(r) report("redirect_ftp", summary(r)));
http_get(BASE + "/to-file", @(r) report("redirect_file", summary(r)));
http_get(BASE + "/cookie", @(r) report("redirect_cookie", header_of(r, "cookie")));
http_get(BASE + "/twice", function(r) {
  report("dup_headers", r.headers["set-cookie"] + "|" + r.headers["x-dup"]);
  local names = [];
  foreach (k, v in r.headers) if (k.find("http") == 0 || k.find(" ") != null) names.push(k);
  report("no_status_line", names.len());
});
http_get(BASE + "/missing-text", @(r) report("status_404", summary(r) + "," + r.body));

http_get(BASE + "/size/16777216", @(r) report("size_exact", summary(r) + "," + r.body.len()));
http_get(BASE + "/size/16777217", @(r) report("size_over", summary(r) + "," + (r.body.len() <= 16777216)));
http_get(BASE + "/endless", @(r) report("size_endless", summary(r) + "," + (r.body.len() <= 16777216)));
fetch(BASE + "/stall", {timeout = 2000}, @(r) report("stall", summary(r) + "," + r.body + "," + (r.time >= 1000)));

GetJson(TLS + "/json", @(data, r) report("tls_checked", str(data) + "," + summary(r)));
fetch(TLS + "/json", {insecure = true}, @(r) report("tls_insecure_option", summary(r) + "," + r.body));
SetHttpInsecure(true);
http_get(TLS + "/json", @(r) report("tls_insecure_default", summary(r)));
SetHttpInsecure(1);
http_get(TLS + "/json", @(r) report("tls_insecure_int", r.ok));
fetch(TLS + "/json", {insecure = "yes"}, @(r) report("tls_insecure_string", r.ok));

local before = HttpPending();
SetHttpTimeout(100);
SetHttpTimeout(600000);
report("pending_counted", before > 0);

// A callback that throws is reported by the VM and does not stop the others.
http_get(BASE + "/json", function(r) { throw "callback failure"; });
http_get(BASE + "/json", @(r) report("after_throw", r.ok));
local r = fetch(BASE + "/json", @(r) null);
report("returns", r);
