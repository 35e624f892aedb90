// The XML tree store behind XmlDocument and XmlElement: fixed pools of
// elements and documents linked by index, the reader and the writer. Kept
// apart from the bindings so that the reader can be driven without a VM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/script_stores.h"

constexpr size_t XML_NAME_MAX = 63;
constexpr size_t XML_TEXT_MAX = 255;
constexpr size_t XML_ATTR_NAME_MAX = 31;
constexpr size_t XML_ATTR_VALUE_MAX = 127;
constexpr size_t XML_PATH_MAX = 259;
// Files larger than this are not read.
constexpr long long XML_FILE_MAX = 1048576;

struct XmlAttribute {
  bool in_use;
  char name[XML_ATTR_NAME_MAX + 1];
  char value[XML_ATTR_VALUE_MAX + 1];
};

struct XmlElement {
  bool in_use;
  char name[XML_NAME_MAX + 1];
  char text[XML_TEXT_MAX + 1];
  XmlAttribute attributes[SCRIPT_XML_ATTRIBUTES_MAX];
  int32_t parent, first_child, last_child, prev, next;
  int32_t document;  // of a top-level element
};

struct XmlDocument {
  bool in_use;
  char path[XML_PATH_MAX + 1];
  int32_t first, last;
};

extern XmlElement g_xml_elements[SCRIPT_XML_ELEMENTS_MAX];
extern XmlDocument g_xml_documents[SCRIPT_XML_DOCUMENTS_MAX];

bool xml_element_valid(int64_t id);
bool xml_document_valid(int64_t id);
// Frees every element and document.
void xml_pools_clear();
// A new unlinked element (name cut to 63 characters), -1 when the pool is full.
int32_t xml_element_alloc(const char* name);
// -1 when all documents are used.
int32_t xml_document_alloc(const char* path);
// Takes the element out of its parent's or document's list; it stays allocated.
void xml_element_unlink(int32_t e);
// Appends an unlinked element as the last child / last top-level element.
void xml_element_append_child(int32_t parent, int32_t child);
void xml_document_append(int32_t doc, int32_t e);
// Inserts an unlinked element right after other, in other's list.
void xml_element_insert_after(int32_t other, int32_t e);
// True when ancestor is e itself or one of e's ancestors.
bool xml_element_is_ancestor(int32_t ancestor, int32_t e);
// Frees every child of the element (and theirs); the element keeps no children.
void xml_element_free_children(int32_t e);
// Frees every top-level element of the document with its subtree.
void xml_document_clear(int32_t doc);
// Sets or replaces an attribute (name cut to 31, value to 127 characters);
// false when all 16 entries are used.
bool xml_element_set_attribute(int32_t e, const char* name, const char* value);
const XmlAttribute* xml_element_find_attribute(int32_t e, const char* name);

// Replaces the document's elements by the parse of text. False, with the
// document left empty, when the text cannot be read whole: an unclosed
// element or declaration, text outside the elements, a NUL byte, nesting deeper than
// SCRIPT_XML_DEPTH_MAX, or more elements than the pool has room for.
bool xml_document_parse(int32_t doc, const char* text, size_t size);
// The document as the writer saves it.
std::string xml_document_write(int32_t doc);
// Entities: &amp; &lt; &gt; &quot; &apos; decoded, other ampersands kept.
std::string xml_entities_decode(const char* begin, const char* end);
