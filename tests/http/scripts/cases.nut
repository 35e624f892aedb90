// The JSON reader and writer, the URL functions and the usage errors of the
// request functions; none of these needs the network.
local cb = function(r) {};
check("parse_blanks", @() kind(ParseJson(" 42 ")));
check("parse_int_max", @() kind(ParseJson("2147483647")));
check("parse_over", @() kind(ParseJson("2147483648")));
check("parse_min", @() kind(ParseJson("-2147483648")));
check("parse_eleven", @() kind(ParseJson("10000000000")));
check("parse_exp", @() kind(ParseJson("1e3")));
check("parse_run", @() kind(ParseJson("1-2")));
check("parse_big_float", @() ParseJson("123456789.25") == 123456789.25);
check("parse_empty", @() ParseJson(""));
check("parse_comma", @() ParseJson("[1,]"));
check("parse_colon", @() ParseJson("{\"a\" 1}"));
check("parse_trailing", @() ParseJson("[1] x"));
check("parse_word", @() ParseJson("trueX"));
check("parse_unterminated", @() ParseJson("\"abc"));
check("parse_bad_escape", @() ParseJson("\"\\q\""));
check("parse_bad_u", @() ParseJson("\"\\u12G4\""));
check("parse_key", @() ParseJson("{1:2}"));
check("parse_obj_end", @() ParseJson("{\"a\":1 2}"));
check("parse_arr_end", @() ParseJson("[1 2]"));
check("parse_not_string", @() ParseJson(5));
local deep = "";
for (local i = 0; i < 65; ++i) deep = "[" + deep + "]";
check("nest_65", @() typeof ParseJson(deep));
check("nest_66", @() ParseJson("[" + deep + "]"));
check("surrogates", @() ParseJson("\"\\ud83d\\ude00\"").len());
check("surrogate_bytes", function() {
  local s = ParseJson("\"\\uD83D\\uDE00\"");
  return format("%02x%02x%02x%02x", s[0] & 255, s[1] & 255, s[2] & 255, s[3] & 255);
});
check("surrogate_alone", @() ParseJson("\"\\ud83d\"").len());
check("surrogate_then_other", @() ParseJson("\"\\ud83d\\u0041\"").len());
check("escapes", @() ParseJson("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"").len());
check("object", function() {
  local t = ParseJson("{\"a\": [true, false, null], \"b\": {\"c\": \"d\"}, \"a\": 7}");
  return t.a + "," + t.b.c + "," + t.len();
});
check("nul_in_string", @() ParseJson("\"a\\u0000b\"").len());

check("tojson_two", @() ToJson(2.0));
check("tojson_tenth", @() ToJson(0.1));
check("tojson_huge", @() ToJson(1e301));
check("tojson_nan", @() ToJson(sqrt(-1.0)));
check("tojson_int64", @() ToJson(5000000000));
check("tojson_intkey", @() ToJson({[1] = "x"}));
check("tojson_scalars", @() ToJson([null, true, false, -3, "s"]));
check("tojson_escapes", @() ToJson("\"\\\b\t\n\f\r\x01/\x7f"));
check("tojson_function", @() ToJson([cb]).slice(0, 11));
check("tojson_empty", @() ToJson([[], {}]));
check("tojson_shared", function() {
  local s = [1, 2];
  return ToJson([s, s, {k = s}]);
});
check("tojson_cycle", function() {
  local t = {};
  t.a <- t;
  t.b <- t;
  return ToJson(t);
});
check("tojson_array_cycle", function() {
  local a = [1];
  a.push([a]);
  return ToJson(a);
});
// Shared without a cycle: written in full at each place, within a limit.
check("tojson_doubling", function() {
  local leaf = "";
  for (local i = 0; i < 1024; ++i) leaf += "x";
  local v = [leaf];
  for (local i = 0; i < 60; ++i) v = [v, v];
  return ToJson(v);
});
check("tojson_deep", function() {
  local v = 1;
  for (local i = 0; i < 70; ++i) v = [v];
  local s = ToJson(v);
  return s.len() + "," + s.find("null");
});
check("roundtrip", function() {
  local values = [0.1, 1.0 / 3, 2.0 / 3, 1234567.891, 1e-300, 6.02214076e23, -2.5e-7,
                  1700000000.123456, 3.141592653589793, 4503599627370497.0, 1e300, -1e300, 0.0];
  local back = ParseJson(ToJson(values));
  foreach (i, x in values)
    if (back[i] != x) return "differs at " + i + ": " + ToJson([x]);
  return "same " + back.len();
});
check("roundtrip_table", function() {
  local t = {lat = 52.520008123456, lon = 13.404954987654, n = 7, s = "x\ny", list = [1, [2, {z = null}]]};
  local back = ParseJson(ToJson(t));
  return (back.lat == t.lat) + "," + (back.lon == t.lon) + "," + back.n + "," + back.s.len() + "," +
         back.list[1][1].rawin("z");
});

check("url_encode", @() UrlEncode("a b&c"));
check("url_encode_all", @() UrlEncode("-._~AZaz09/?=\xff"));
check("url_decode", @() UrlDecode("a+b%2"));
check("url_decode_hex", @() UrlDecode("%41%4a%4A%2g%"));
check("url_decode_nul", @() UrlDecode("a%00b").len());
check("url_encode_bad", @() UrlEncode(1));
check("url_decode_bad", @() UrlDecode(null));

check("fetch_url", @() fetch(1, cb));
check("fetch_callback", @() fetch("http://127.0.0.1/", 1));
check("fetch_third", @() fetch("http://127.0.0.1/", 5, cb));
check("fetch_options_more", @() fetch("http://127.0.0.1/", {}, 1, cb));
check("fetch_method_type", @() fetch("http://127.0.0.1/", {method = 1}, cb));
check("fetch_headers_type", @() fetch("http://127.0.0.1/", {headers = 1}, cb));
check("fetch_body_type", @() fetch("http://127.0.0.1/", "POST", cb, cb));
check("fetch_too_many", @() fetch("http://127.0.0.1/", "POST", "b", null, null, cb));
check("fetch_body_cycle", function() {
  local t = {};
  t.t <- t;
  return fetch("http://127.0.0.1/", "POST", t, cb);
});
check("get_url", @() http_get(1, cb));
check("get_callback", @() GetJson("http://127.0.0.1/", null, 1));
check("get_query", @() http_get("http://127.0.0.1/", 5, cb));
check("post_url", @() http_post(null, "", cb));
check("post_callback", @() PostJson("http://127.0.0.1/", "", "x"));
check("post_body", @() http_post("http://127.0.0.1/", cb, cb));
check("timeout_low", @() SetHttpTimeout(99));
check("timeout_high", @() SetHttpTimeout(600001));
check("timeout_float", @() SetHttpTimeout(500.9));
check("timeout_float_low", @() SetHttpTimeout(99.9));
check("timeout_nan", @() SetHttpTimeout(sqrt(-1.0)));
check("timeout_huge", @() SetHttpTimeout(1e300));
check("timeout_int64", @() SetHttpTimeout(4294967396));
check("timeout_string", @() SetHttpTimeout("1000"));
check("agent_empty", @() SetHttpUserAgent(""));
check("agent_crlf", @() SetHttpUserAgent("a\r\nX-Injected: 1"));
check("agent_type", @() SetHttpUserAgent(5));
check("pending_none", @() HttpPending());
report("cases_done", "yes");
