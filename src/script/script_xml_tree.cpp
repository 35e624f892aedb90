// The XML pools and their links, the reader and the writer.
#include <cstdio>
#include <cstring>

#include "script/script_xml_tree.h"

XmlElement g_xml_elements[SCRIPT_XML_ELEMENTS_MAX];
XmlDocument g_xml_documents[SCRIPT_XML_DOCUMENTS_MAX];

namespace {

// src needs no NUL, as length rules. At most size - 1 bytes are kept: in a 64-byte name field, 70
// characters become 63 plus the terminator. size must be at least 1, or size - 1 wraps.
void xml_copy(char* dst, size_t size, const char* src, size_t length) {
  if (length > size - 1) length = size - 1;
  memcpy(dst, src, length);
  dst[length] = '\0';
}

// Zero is a real index, so the cleared links must be set to -1 or they would point at element 0.
// in_use becomes false too, so this is also how an element is freed.
void xml_element_reset(XmlElement* el) {
  memset(el, 0, sizeof *el);
  el->parent = el->first_child = el->last_child = el->prev = el->next = el->document = -1;
}

}  // namespace

bool xml_element_valid(int64_t id) {
  // The range test comes first, so a negative or too large id never reaches the array.
  return id >= 0 && id < SCRIPT_XML_ELEMENTS_MAX && g_xml_elements[id].in_use;
}
bool xml_document_valid(int64_t id) {
  return id >= 0 && id < SCRIPT_XML_DOCUMENTS_MAX && g_xml_documents[id].in_use;
}

void xml_pools_clear() {
  for (XmlElement& el : g_xml_elements) xml_element_reset(&el);
  for (XmlDocument& d : g_xml_documents) {
    memset(&d, 0, sizeof d);
    d.first = d.last = -1;
  }
}

int32_t xml_element_alloc(const char* name) {
  for (int32_t i = 0; i < SCRIPT_XML_ELEMENTS_MAX; ++i) {
    if (g_xml_elements[i].in_use) continue;
    // The slot is wiped before use, so neither an earlier element nor the zero links of program
    // start show through.
    xml_element_reset(&g_xml_elements[i]);
    g_xml_elements[i].in_use = true;
    xml_copy(g_xml_elements[i].name, sizeof g_xml_elements[i].name, name, strlen(name));
    return i;
  }
  return -1;
}

int32_t xml_document_alloc(const char* path) {
  for (int32_t i = 0; i < SCRIPT_XML_DOCUMENTS_MAX; ++i) {
    XmlDocument* d = &g_xml_documents[i];
    if (d->in_use) continue;
    d->in_use = true;
    xml_copy(d->path, sizeof d->path, path, strlen(path));
    // An empty list needs -1 at both ends, since 0 would name the first element of the pool.
    d->first = d->last = -1;
    return i;
  }
  return -1;
}

void xml_element_unlink(int32_t e) {
  XmlElement* el = &g_xml_elements[e];
  int32_t* first = nullptr;
  int32_t* last = nullptr;
  // The parent is tested first because a child also carries a document number copied from its
  // parent, and the document's list holds only top-level elements. An element with neither has no
  // list ends to mend.
  if (el->parent >= 0) {
    first = &g_xml_elements[el->parent].first_child;
    last = &g_xml_elements[el->parent].last_child;
  } else if (el->document >= 0) {
    first = &g_xml_documents[el->document].first;
    last = &g_xml_documents[el->document].last;
  }
  // Removing B from A, B, C sets A.next to C and C.prev to A. At an end of the list the owner's
  // first or last moves instead; removing an only child leaves both at -1.
  if (el->prev >= 0)
    g_xml_elements[el->prev].next = el->next;
  else if (first && *first == e)
    *first = el->next;
  if (el->next >= 0)
    g_xml_elements[el->next].prev = el->prev;
  else if (last && *last == e)
    *last = el->prev;
  // The child links are left as they are, so the whole subtree moves along with the element.
  el->parent = el->prev = el->next = el->document = -1;
}

void xml_element_append_child(int32_t parent, int32_t child) {
  XmlElement* p = &g_xml_elements[parent];
  XmlElement* c = &g_xml_elements[child];
  c->parent = parent;
  // Only the appended element takes the document number; its descendants keep theirs, which
  // xml_element_unlink does not consult while they have a parent.
  c->document = p->document;
  c->prev = p->last_child;
  c->next = -1;
  if (p->last_child >= 0)
    g_xml_elements[p->last_child].next = child;
  else
    p->first_child = child;
  p->last_child = child;
}

void xml_document_append(int32_t doc, int32_t e) {
  XmlDocument* d = &g_xml_documents[doc];
  XmlElement* el = &g_xml_elements[e];
  el->parent = -1;
  el->document = doc;
  el->prev = d->last;
  el->next = -1;
  if (d->last >= 0)
    g_xml_elements[d->last].next = e;
  else
    d->first = e;
  d->last = e;
}

void xml_element_insert_after(int32_t other, int32_t e) {
  XmlElement* o = &g_xml_elements[other];
  XmlElement* el = &g_xml_elements[e];
  el->parent = o->parent;
  el->document = o->document;
  el->prev = other;
  el->next = o->next;
  // Without a follower the new element becomes the last one, so the owner's end must move; a list
  // with neither parent nor document has no owner. o->next is overwritten only afterwards, as its
  // old value is needed here.
  if (o->next >= 0) {
    g_xml_elements[o->next].prev = e;
  } else if (o->parent >= 0) {
    g_xml_elements[o->parent].last_child = e;
  } else if (o->document >= 0) {
    g_xml_documents[o->document].last = e;
  }
  o->next = e;
}

// The walk goes up the parent links, starting at e itself. With C under B under A, asking for A
// from C visits C, B, A and finds it, so LinkChild refuses to put A below C.
bool xml_element_is_ancestor(int32_t ancestor, int32_t e) {
  // The chain is at most the pool long: links never form a cycle.
  for (int32_t n = e, steps = 0; n >= 0 && steps <= SCRIPT_XML_ELEMENTS_MAX; n = g_xml_elements[n].parent, ++steps)
    if (n == ancestor) return true;
  return false;
}

// Goes down to a leaf, frees it, then moves to its next sibling or back up to the parent. For a
// root with children A and B, where A holds A1 and A2, the order is A1, A2, A, B. The root stays
// allocated and ends the walk.
void xml_element_free_children(int32_t root) {
  // Walked without recursion: scripts can link chains thousands deep.
  int32_t n = g_xml_elements[root].first_child;
  while (n >= 0 && n != root) {
    XmlElement* el = &g_xml_elements[n];
    if (el->first_child >= 0) {
      n = el->first_child;
      continue;
    }
    // Both links must be read before the reset wipes them.
    int32_t next = el->next, parent = el->parent;
    xml_element_reset(el);
    if (next >= 0) {
      n = next;
    } else {
      // The parent's children are all freed now.
      if (parent >= 0) g_xml_elements[parent].first_child = g_xml_elements[parent].last_child = -1;
      // With its child links at -1 the parent now counts as a leaf, so the next pass frees it in
      // turn, unless it is the root.
      n = parent;
    }
  }
  g_xml_elements[root].first_child = g_xml_elements[root].last_child = -1;
}

void xml_document_clear(int32_t doc) {
  XmlDocument* d = &g_xml_documents[doc];
  for (int32_t e = d->first; e >= 0;) {
    int32_t next = g_xml_elements[e].next;
    xml_element_free_children(e);
    xml_element_reset(&g_xml_elements[e]);
    e = next;
  }
  d->first = d->last = -1;
}

bool xml_element_set_attribute(int32_t e, const char* name, const char* value) {
  XmlElement* el = &g_xml_elements[e];
  char cut[XML_ATTR_NAME_MAX + 1];
  // Cutting before the comparison lets an overlong name find the entry stored under its cut form
  // instead of taking a second one.
  xml_copy(cut, sizeof cut, name, strlen(name));
  XmlAttribute* slot = nullptr;
  for (XmlAttribute& a : el->attributes)
    if (a.in_use && strcmp(a.name, cut) == 0) slot = &a;
  // A free entry is taken only after all entries were compared, because a removed attribute can
  // leave a gap in front of the matching one.
  for (XmlAttribute& a : el->attributes)
    if (!slot && !a.in_use) slot = &a;
  if (!slot) return false;
  slot->in_use = true;
  memcpy(slot->name, cut, sizeof cut);
  xml_copy(slot->value, sizeof slot->value, value, strlen(value));
  return true;
}

const XmlAttribute* xml_element_find_attribute(int32_t e, const char* name) {
  for (const XmlAttribute& a : g_xml_elements[e].attributes)
    if (a.in_use && strcmp(a.name, name) == 0) return &a;
  return nullptr;
}

std::string xml_entities_decode(const char* begin, const char* end) {
  static const struct {
    const char* entity;
    char c;
  } ENTITIES[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // Decoded characters are not looked at again: "&amp;lt;" gives "&lt;", not "<".
  for (const char* p = begin; p < end; ++p) {
    bool matched = false;
    if (*p == '&') {
      for (const auto& en : ENTITIES) {
        size_t n = strlen(en.entity);
        if (static_cast<size_t>(end - p) >= n && memcmp(p, en.entity, n) == 0) {
          out += en.c;
          // One less than the entity's length, as the loop's own ++p adds the last step.
          p += n - 1;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += *p;
  }
  return out;
}

// --- Reader.
namespace {

struct XmlReader {
  const char* p;
  const char* end;
};

bool xml_is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void xml_skip_space(XmlReader* r) {
  while (r->p < r->end && xml_is_space(*r->p)) ++r->p;
}

bool xml_starts(const XmlReader& r, const char* text) {
  size_t n = strlen(text);
  // The length test keeps memcmp inside the buffer, which need not end in a NUL.
  return static_cast<size_t>(r.end - r.p) >= n && memcmp(r.p, text, n) == 0;
}

// Skips past the next occurrence of mark; false when there is none.
bool xml_skip_past(XmlReader* r, const char* mark) {
  size_t n = strlen(mark);
  for (const char* q = r->p; static_cast<size_t>(r->end - q) >= n; ++q) {
    if (memcmp(q, mark, n) == 0) {
      r->p = q + n;
      return true;
    }
  }
  return false;
}

// "<?...>" and "<!...-->" (comments and declarations); false when unclosed.
bool xml_skip_markup(XmlReader* r, bool* skipped) {
  *skipped = true;
  if (xml_starts(*r, "<?")) return xml_skip_past(r, ">");
  if (xml_starts(*r, "<!")) return xml_skip_past(r, "-->");
  *skipped = false;
  // Success with skipped false tells the caller that something other than markup starts here.
  return true;
}

bool xml_read_attribute(XmlReader* r, int32_t e) {
  const char* name = r->p;
  while (r->p < r->end && *r->p != '=' && !xml_is_space(*r->p) && *r->p != '>' && *r->p != '/') ++r->p;
  const char* name_end = r->p;
  if (name_end == name) return false;
  while (r->p < r->end && (*r->p == ' ' || *r->p == '\t')) ++r->p;
  // A name without a value, as in <a checked>, fails here and with it the whole parse.
  if (r->p >= r->end || *r->p != '=') return false;
  ++r->p;
  while (r->p < r->end && (*r->p == ' ' || *r->p == '\t')) ++r->p;
  if (r->p >= r->end) return false;
  const char* value = r->p;
  const char* value_end = nullptr;
  if (*r->p == '"' || *r->p == '\'') {
    // Only the kind of quote that opened the value closes it, so "it's" keeps its apostrophe.
    char quote = *r->p;
    value = ++r->p;
    while (r->p < r->end && *r->p != quote) ++r->p;
    if (r->p >= r->end) return false;
    value_end = r->p++;
  } else {
    while (r->p < r->end && !xml_is_space(*r->p) && *r->p != '>') ++r->p;
    value_end = r->p;
  }
  std::string n(name, name_end);
  std::string v = xml_entities_decode(value, value_end);
  // A 17th distinct attribute is dropped, as an element keeps 16.
  xml_element_set_attribute(e, n.c_str(), v.c_str());
  return true;
}

void xml_text_run(const char* begin, const char* end, int32_t e) {
  while (begin < end && xml_is_space(*begin)) ++begin;
  while (end > begin && xml_is_space(end[-1])) --end;
  // Blank runs, such as the indentation between child tags, leave the text alone. A later run with
  // content replaces an earlier one: <a>x<b/>y</a> ends with the text "y".
  if (begin == end) return;
  std::string text = xml_entities_decode(begin, end);
  if (text.size() > XML_TEXT_MAX) text.resize(XML_TEXT_MAX);
  // The cut may end in white space, which a saved copy would not keep.
  while (!text.empty() && xml_is_space(text.back())) text.pop_back();
  xml_copy(g_xml_elements[e].text, sizeof g_xml_elements[e].text, text.data(), text.size());
}

// At "<name": reads the element with its subtree and links it under parent
// (or at the document's top level). -1 when the text cannot be read whole.
int32_t xml_read_element(XmlReader* r, int32_t doc, int32_t parent, int depth) {
  // Top-level elements have depth 1. The limit bounds the recursion, which grows by one call per
  // nesting level.
  if (depth > SCRIPT_XML_DEPTH_MAX) return -1;
  ++r->p;  // '<'
  const char* name = r->p;
  while (r->p < r->end && !xml_is_space(*r->p) && *r->p != '>' && *r->p != '/') ++r->p;
  if (r->p == name) return -1;
  std::string n(name, r->p);
  int32_t e = xml_element_alloc(n.c_str());
  if (e < 0) return -1;
  // Linking before the content is read puts a half-read element into the document's tree, where
  // xml_document_parse finds and frees it through xml_document_clear when a later step returns -1.
  if (parent >= 0)
    xml_element_append_child(parent, e);
  else
    xml_document_append(doc, e);
  for (;;) {
    xml_skip_space(r);
    if (r->p >= r->end) return -1;
    if (*r->p == '/') {
      if (r->p + 1 >= r->end || r->p[1] != '>') return -1;
      r->p += 2;
      return e;
    }
    if (*r->p == '>') {
      ++r->p;
      break;
    }
    if (!xml_read_attribute(r, e)) return -1;
  }
  for (;;) {
    // Each turn takes the text up to the next '<', then one of three things: a closing tag, which
    // ends the element, markup to skip, or a child read by recursion.
    const char* text = r->p;
    while (r->p < r->end && *r->p != '<') ++r->p;
    xml_text_run(text, r->p, e);
    if (r->p >= r->end) return -1;  // never closed
    if (xml_starts(*r, "</")) {
      // The closing name is not compared with the element's.
      return xml_skip_past(r, ">") ? e : -1;
    }
    bool skipped = false;
    if (!xml_skip_markup(r, &skipped)) return -1;
    if (skipped) continue;
    if (xml_read_element(r, doc, e, depth + 1) < 0) return -1;
  }
}

}  // namespace

bool xml_document_parse(int32_t doc, const char* text, size_t size) {
  // Clearing first returns the old elements to the pool, so the new content can use their slots.
  xml_document_clear(doc);
  // Text files hold no NUL bytes; the pools keep C strings.
  if (memchr(text, '\0', size)) return false;
  XmlReader r{text, text + size};
  for (;;) {
    xml_skip_space(&r);
    // Success is possible only between top-level elements. Text of nothing but white space or
    // comments gives true and an empty document.
    if (r.p >= r.end) return true;
    bool skipped = false;
    // Outside the elements only markup or an opening tag may follow; plain characters and a stray
    // "</" fail.
    bool ok = *r.p == '<' && !xml_starts(r, "</") && xml_skip_markup(&r, &skipped);
    if (ok && !skipped) ok = xml_read_element(&r, doc, -1, 1) >= 0;
    if (!ok) {
      xml_document_clear(doc);
      return false;
    }
  }
}

// --- Writer.
namespace {

void xml_escape_append(std::string* out, const char* text, bool quotes) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      // Quotes need escaping only inside attribute values, which the writer encloses in double
      // quotes.
      case '"':
        *out += quotes ? "&quot;" : "\"";
        break;
      default: *out += *p;
    }
  }
}

void xml_write_element(std::string* out, int32_t e, size_t depth) {
  const XmlElement& el = g_xml_elements[e];
  out->append(depth, '\t');
  *out += '<';
  *out += el.name;
  for (const XmlAttribute& a : el.attributes) {
    if (!a.in_use) continue;
    *out += ' ';
    *out += a.name;
    *out += "=\"";
    xml_escape_append(out, a.value, true);
    *out += '"';
  }
  // An element a with neither text nor children becomes "<a />", and one with just the text x
  // becomes "<a>x</a>" on one line. Children stand on lines of their own, one tab deeper.
  if (el.first_child < 0 && el.text[0] == '\0') {
    *out += " />\n";
    return;
  }
  *out += '>';
  if (el.first_child < 0) {
    xml_escape_append(out, el.text, false);
  } else {
    *out += '\n';
    for (int32_t c = el.first_child; c >= 0; c = g_xml_elements[c].next) xml_write_element(out, c, depth + 1);
    out->append(depth, '\t');
  }
  *out += "</";
  *out += el.name;
  *out += ">\n";
}

}  // namespace

std::string xml_document_write(int32_t doc) {
  std::string out;
  for (int32_t e = g_xml_documents[doc].first; e >= 0; e = g_xml_elements[e].next) xml_write_element(&out, e, 0);
  return out;
}
