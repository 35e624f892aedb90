// qm_http's JSON reader and writer and its URL encoder and decoder. They
// work directly on the VM stack on the main thread: the reader pushes what
// it reads, the writer reads the value at a stack index.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qm_http.h"

namespace qmhttp {

namespace {

// The outermost value has depth 0, so 65 nested arrays are accepted and anything inside the 65th
// is too deep: the reader then fails, while the writer puts null. The limit also bounds the VM
// stack: a level holds at most two slots in the reader (table, key) and three in the writer
// (iterator, key, value), about 130 and 195 at full depth, which HTTP_STACK_RESERVE has to cover.
constexpr int JSON_DEPTH_MAX = 65;
// Room for the whole message: 23 characters of fixed text, at most 11 for the offset, 2 for ": "
// and at most 127 of error text make 163.
constexpr size_t JSON_MESSAGE_MAX = 199;
constexpr size_t JSON_ERROR_TEXT_MAX = 127;
// The writer's output limit (our figure): a table shared at many places of
// a value is written in full at each, and a deep enough sharing pattern
// would otherwise grow the text until memory runs out.
constexpr size_t JSON_WRITE_MAX = 64u * 1024u * 1024u;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns -1 for anything but a hex digit; callers test for that before they use the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends cp as one to four bytes, six bits in each byte after the first. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void utf8_append(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Recursive descent over text it does not copy, so the text must outlive the reader. All methods
// share the cursor at_. A value method that returns true has pushed exactly one value and stands
// just behind its text; one that returns false got there through fail() and may leave half-built
// containers on the stack, which read() removes.
class JsonReader {
 public:
  JsonReader(HSQUIRRELVM v, const char* text, size_t len) : v_(v), begin_(text), at_(text), end_(text + len) {}

  bool read(std::string* message) {
    SQInteger top = sq->sq_gettop(v_);
    bool ok = value(0);
    // value() stops at the end of the first complete value, so "1 2" is only noticed here.
    if (ok) {
      skip_space();
      if (at_ < end_) ok = fail("trailing characters");
    }
    if (ok) return true;
    // Drops whatever was pushed before the error, including a complete value followed by trailing
    // characters, so a failed read leaves the stack as it was.
    sq->sq_settop(v_, top);
    char buf[JSON_MESSAGE_MAX + 1];
    snprintf(buf, sizeof buf, "invalid JSON at offset %d: %.*s", static_cast<int>(error_at_ - begin_),
             static_cast<int>(JSON_ERROR_TEXT_MAX), error_.c_str());
    *message = buf;
    return false;
  }

 private:
  // Keeps the first error and the cursor position at that moment, which becomes the reported
  // offset. It returns false so that callers can fail in one statement.
  bool fail(const char* text) {
    if (error_.empty()) {
      error_ = text;
      error_at_ = at_;
    }
    return false;
  }

  void skip_space() {
    while (at_ < end_ && json_space(*at_)) ++at_;
  }

  bool literal(const char* word) {
    size_t n = strlen(word);
    // The length is tested first so that memcmp stays inside the text. Only the word itself is
    // compared: "truex" passes here and is rejected by the caller at the "x".
    if (static_cast<size_t>(end_ - at_) < n || memcmp(at_, word, n) != 0) return fail("unexpected character");
    at_ += n;
    return true;
  }

  // Chooses the kind of value by its first character. The depth test comes before anything is read
  // or pushed, which also bounds the native recursion.
  bool value(int depth) {
    if (depth >= JSON_DEPTH_MAX) return fail("nested too deep");
    skip_space();
    if (at_ >= end_) return fail("unexpected end");
    char c = *at_;
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      ++at_;
      std::string s;
      if (!string_body(&s)) return false;
      sq->sq_pushstring(v_, s.data(), static_cast<SQInteger>(s.size()));
      return true;
    }
    if (c == 't') {
      if (!literal("true")) return false;
      sq->sq_pushbool(v_, SQTrue);
      return true;
    }
    if (c == 'f') {
      if (!literal("false")) return false;
      sq->sq_pushbool(v_, SQFalse);
      return true;
    }
    if (c == 'n') {
      if (!literal("null")) return false;
      sq->sq_pushnull(v_);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("unexpected character");
  }

  bool object(int depth) {
    ++at_;
    sq->sq_newtable(v_);
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      // This runs after a comma too, so {"a":1,} fails here at the closing brace.
      if (at_ >= end_ || *at_ != '"') return fail("object key expected");
      ++at_;
      std::string key;
      if (!string_body(&key)) return false;
      skip_space();
      if (at_ >= end_ || *at_ != ':') return fail("':' expected");
      ++at_;
      // The key is pushed before its value is read, which leaves table, key, value on the stack as
      // sq_rawset with index -3 needs. It takes key and value off again, so the table is on top
      // for the next pair. A repeated key replaces the earlier value.
      sq->sq_pushstring(v_, key.data(), static_cast<SQInteger>(key.size()));
      if (!value(depth + 1)) return false;
      sq->sq_rawset(v_, -3);
      skip_space();
      if (at_ < end_ && *at_ == ',') {
        ++at_;
        continue;
      }
      if (at_ < end_ && *at_ == '}') {
        ++at_;
        return true;
      }
      return fail("',' or '}' expected");
    }
  }

  bool array(int depth) {
    ++at_;
    sq->sq_newarray(v_, 0);
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    // The first element is read outside the loop so that each comma must be followed by a value;
    // [1,] fails in value() at the bracket.
    if (!value(depth + 1)) return false;
    sq->sq_arrayappend(v_, -2);
    skip_space();
    while (at_ < end_ && *at_ == ',') {
      ++at_;
      if (!value(depth + 1)) return false;
      sq->sq_arrayappend(v_, -2);
      skip_space();
    }
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    return fail("',' or ']' expected");
  }

  static bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
  }

  // Takes the whole run of number characters first and decides on the type afterwards. A run that
  // is short and has no point or exponent becomes an integer, everything else a float.
  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    while (at_ < end_ && number_char(*at_)) ++at_;
    // The copy ends in a NUL, which strtod needs; the source text is only bounded by end_.
    std::string run(start, at_);
    // The sign counts toward the ten characters: -999999999 is still an integer, -1000000000 is
    // pushed as a float.
    bool integral = run.find_first_of(".eE") == std::string::npos && run.size() < 11;
    if (integral) {
      // The value of the digits up to the first non-digit; at most ten
      // characters, so it fits comfortably.
      size_t i = run[0] == '-' ? 1 : 0;
      int64_t n = 0;
      for (; i < run.size() && run[i] >= '0' && run[i] <= '9'; ++i) n = n * 10 + (run[i] - '0');
      if (run[0] == '-') n = -n;
      // Ten digits can still exceed 32 bits: 2147483647 is pushed as an integer, 2147483648 goes
      // on to the float path.
      if (n >= -2147483647 && n <= 2147483647) {
        sq->sq_pushinteger(v_, static_cast<SQInteger>(n));
        return true;
      }
    }
    // The longest prefix the C library reads; the rest of the run is
    // dropped. Numbers are read in the "C" locale the server keeps.
    sq->sq_pushfloat64(v_, strtod(run.c_str(), nullptr));
    return true;
  }

  bool unicode_escape(uint32_t* cp) {
    if (end_ - at_ < 4) return fail("bad \\u escape");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(at_[i]);
      if (h < 0) return fail("bad \\u escape");
      value = value * 16 + static_cast<uint32_t>(h);
    }
    at_ += 4;
    *cp = value;
    return true;
  }

  // After the opening quote; leaves the reader after the closing one.
  bool string_body(std::string* out) {
    for (;;) {
      if (at_ >= end_) return fail("unterminated string");
      char c = *at_++;
      if (c == '"') return true;
      if (c != '\\') {
        // Bytes are copied unchanged, so UTF-8 in the source needs no decoding.
        out->push_back(c);
        continue;
      }
      if (at_ >= end_) return fail("bad escape");
      char e = *at_++;
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!unicode_escape(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
            const char* after_first = at_;
            at_ += 2;
            uint32_t low = 0;
            bool low_ok = true;
            for (int i = 0; i < 4; ++i) {
              int h = hex_value(at_[i]);
              if (h < 0) {
                low_ok = false;
                break;
              }
              low = low * 16 + static_cast<uint32_t>(h);
            }
            if (low_ok && low >= 0xDC00 && low <= 0xDFFF) {
              at_ += 4;
              // Each half carries ten bits. D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
              // 0x1F600.
              cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
            } else {
              at_ = after_first;  // the next escape is read on its own
            }
          }
          utf8_append(out, cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
  }

  HSQUIRRELVM v_;
  const char* begin_;
  const char* at_;
  const char* end_;
  std::string error_;
  const char* error_at_ = nullptr;
};

// Writes the quotes as well. Bytes from 0x20 up, other than the quote and the backslash, pass
// unchanged, so UTF-8 text stays as it is.
void json_quote(std::string* out, const char* s, size_t len) {
  static const char HEX[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < len; ++i) {
    // Unsigned, because a signed char would make UTF-8 bytes negative and send them into the
    // control character branch below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(HEX[c >> 4]);
          out->push_back(HEX[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// Shortest text that reads back as the same double ("2" for 2.0, "0.1").
void json_float(std::string* out, double d) {
  // JSON has no notation for NaN or infinity. NaN needs its own test since it compares false with
  // both bounds.
  if (std::isnan(d) || d < -1e300 || d > 1e300) {
    out->append("null");
    return;
  }
  char buf[64];
  // 64 bytes are ample for the shortest form of a double. to_chars writes no NUL, so the text ends
  // at r.ptr.
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d);
  out->append(buf, r.ptr);
}

// Appends to the caller's string while it walks the value. On failure the string keeps the part
// written so far, and the caller must discard it.
class JsonWriter {
 public:
  JsonWriter(HSQUIRRELVM v, std::string* out) : v_(v), out_(out) {}

  bool write(SQInteger idx, std::string* error) {
    SQInteger top = sq->sq_gettop(v_);
    // The index must count from the bottom, because the walk pushes iterators, keys and values
    // above it: with five slots in use, -1 becomes 5.
    bool ok = value(idx < 0 ? top + idx + 1 : idx, 0);
    sq->sq_settop(v_, top);
    if (!ok) *error = error_;
    return ok;
  }

 private:
  // The address of a table or array, used only for comparison; no reference is taken, as the
  // container stays on the stack meanwhile.
  const void* identity(SQInteger idx) {
    HSQOBJECT o;
    sq->sq_getstackobj(v_, idx, &o);
    return o._unVal.pRefCounted;
  }

  bool value(SQInteger idx, int depth) {
    // Tested on entry to each value, so a table reached by many paths counts each time it is
    // written.
    if (out_->size() > JSON_WRITE_MAX) {
      error_ = "ToJson: the text would be larger than 64 MB";
      return false;
    }
    if (depth >= JSON_DEPTH_MAX) {
      out_->append("null");
      return true;
    }
    SQObjectType t = sq->sq_gettype(v_, idx);
    switch (t) {
      case OT_NULL: out_->append("null"); return true;
      case OT_BOOL: {
        SQBool b = SQFalse;
        sq->sq_getbool(v_, idx, &b);
        out_->append(b ? "true" : "false");
        return true;
      }
      case OT_INTEGER: {
        SQInteger n = 0;
        sq->sq_getinteger(v_, idx, &n);
        char buf[32];
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
        out_->append(buf);
        return true;
      }
      case OT_FLOAT: {
        double d = 0;
        sq->sq_getfloat64(v_, idx, &d);
        json_float(out_, d);
        return true;
      }
      case OT_STRING: {
        const char* s = nullptr;
        size_t len = 0;
        arg_string(v_, idx, &s, &len);
        json_quote(out_, s, len);
        return true;
      }
      case OT_ARRAY:
      case OT_TABLE: return container(idx, depth, t == OT_ARRAY);
      // Functions, instances and other types JSON lacks are written as a string holding their
      // script text.
      default: {
        std::string text = script_text(v_, idx);
        json_quote(out_, text.data(), text.size());
        return true;
      }
    }
  }

  bool container(SQInteger idx, int depth, bool is_array) {
    const void* self = identity(idx);
    // path_ holds only the containers still open, so the same table twice side by side, as in [t,
    // t], is no cycle; only a container inside itself is.
    for (const void* p : path_)
      if (p == self) {
        error_ = "ToJson: the value contains a cycle (a table or array inside itself)";
        return false;
      }
    path_.push_back(self);
    out_->push_back(is_array ? '[' : '{');
    SQInteger base = sq->sq_gettop(v_);
    sq->sq_pushnull(v_);  // the iterator
    bool first = true;
    bool ok = true;
    // sq_next expects the iterator on top of the stack and pushes key and value above it; its
    // failure ends the loop.
    while (ok && SQ_SUCCEEDED(sq->sq_next(v_, idx))) {
      if (!first) out_->push_back(',');
      first = false;
      if (!is_array) {
        if (sq->sq_gettype(v_, -2) == OT_STRING) {
          const char* s = nullptr;
          size_t len = 0;
          arg_string(v_, -2, &s, &len);
          json_quote(out_, s, len);
        } else {
          // JSON keys must be strings, so an integer key 1 is written as "1". The conversion works
          // on a copy and leaves the key itself in place for the iteration.
          std::string key = script_text(v_, -2);
          json_quote(out_, key.data(), key.size());
        }
        out_->push_back(':');
      }
      ok = value(sq->sq_gettop(v_), depth + 1);
      // Takes off key and value, after a failure as well, so that the iterator is on top again for
      // the next sq_next.
      sq->sq_pop(v_, 2);
    }
    sq->sq_settop(v_, base);
    path_.pop_back();
    if (ok) out_->push_back(is_array ? ']' : '}');
    return ok;
  }

  HSQUIRRELVM v_;
  std::string* out_;
  std::vector<const void*> path_;  // the containers being written, outermost first
  std::string error_;
};

}  // namespace

// Returns an empty string when the conversion fails. The stack is left as it was on either path,
// which the iteration in container() relies on.
std::string script_text(HSQUIRRELVM v, SQInteger idx) {
  std::string text;
  if (SQ_FAILED(sq->sq_tostring(v, idx))) {
    // A _tostring metamethod that throws: the error is not the caller's.
    sq->sq_reseterror(v);
    return text;
  }
  const char* s = nullptr;
  size_t len = 0;
  if (arg_string(v, -1, &s, &len)) text.assign(s, len);
  sq->sq_pop(v, 1);
  return text;
}

bool json_read(HSQUIRRELVM v, const char* text, size_t len, std::string* error) {
  if (SQ_FAILED(sq->sq_reservestack(v, HTTP_STACK_RESERVE))) {
    *error = "invalid JSON at offset 0: out of stack";
    return false;
  }
  JsonReader reader(v, text, len);
  return reader.read(error);
}

bool json_write(HSQUIRRELVM v, SQInteger idx, std::string* out, std::string* error) {
  if (idx < 0) idx = sq->sq_gettop(v) + idx + 1;
  if (SQ_FAILED(sq->sq_reservestack(v, HTTP_STACK_RESERVE))) {
    *error = "ToJson: out of stack";
    return false;
  }
  JsonWriter writer(v, out);
  return writer.write(idx, error);
}

std::string url_encode(const char* s, size_t len) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The worst case, where each byte becomes three characters.
  out.reserve(len * 3);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Any other byte is escaped on its own: a space becomes %20, and the two bytes C3 A9 of one
    // UTF-8 character become %C3%A9.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// Reverses url_encode and also reads "+" as a space; a real plus sign survives the round trip
// because url_encode writes it as %2B.
std::string url_decode(const char* s, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    // Both digits must lie inside the text. A "%" without two hex digits after it is kept as it
    // stands, so "%4" and "%zz" come out unchanged.
    if (s[i] == '%' && i + 2 < len && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

SQInteger fn_ParseJson(HSQUIRRELVM v) {
  const char* s = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &s, &len)) return raise(v, "ParseJson(text): text must be a string");
  std::string error;
  // The message goes in as an argument, not as the format, so a percent sign in it would have no
  // effect. On success the value json_read pushed is the return value.
  if (!json_read(v, s, len, &error)) return raise(v, "%s", error.c_str());
  return 1;
}

SQInteger fn_ToJson(HSQUIRRELVM v) {
  std::string out, error;
  // Index 2 is the first script argument, since index 1 holds "this". The text is pushed only
  // after a complete write, so a script never receives a partial one.
  if (!json_write(v, 2, &out, &error)) return raise(v, "%s", error.c_str());
  sq->sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
  return 1;
}

SQInteger fn_UrlEncode(HSQUIRRELVM v) {
  const char* s = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &s, &len)) return raise(v, "UrlEncode(string)");
  std::string out = url_encode(s, len);
  sq->sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
  return 1;
}

SQInteger fn_UrlDecode(HSQUIRRELVM v) {
  const char* s = nullptr;
  size_t len = 0;
  if (!arg_string(v, 2, &s, &len)) return raise(v, "UrlDecode(string)");
  std::string out = url_decode(s, len);
  sq->sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
  return 1;
}

}  // namespace qmhttp
