// XmlDocument and XmlElement: the script side of the XML tree store.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "script/script_xml_tree.h"
#include "server/files.h"

namespace {

// A negative index means "no element" throughout the pools, so an absent link and a failed
// allocation both reach the script as null.
void script_push_xml_element(HSQUIRRELVM v, int32_t e) {
  if (e < 0)
    sq_pushnull(v);
  else
    script_push_entity(v, SCRIPT_CLASS_XML_ELEMENT.name, e);
}

// The first element from e on (following next links) with the name at idx,
// or e itself when no name is given.
int32_t script_xml_match(HSQUIRRELVM v, SQInteger idx, int32_t e) {
  // With siblings a, b, a and the name "b", the walk from the first stops at the second; with "c"
  // it runs off the end and returns -1, which the callers push as null.
  const char* name = script_arg_string(v, idx, nullptr);
  if (!name) return e;
  while (e >= 0 && strcmp(g_xml_elements[e].name, name) != 0) e = g_xml_elements[e].next;
  return e;
}

// The "%s" format keeps percent signs in script text as plain characters. Text longer than size -
// 1 is cut, and dst ends in a NUL either way.
void script_xml_copy(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src); }

// --- Global functions.
SQInteger sq_XmlDocument(HSQUIRRELVM v) {
  // Slot 1 of the Squirrel stack holds "this", so the first script argument is at 2.
  const char* path = script_arg_string(v, 2, nullptr);
  // A cut path would name another file.
  int32_t doc = path && *path && strlen(path) <= XML_PATH_MAX ? xml_document_alloc(path) : -1;
  // Null stands for a missing, empty or overlong path as well as for a full document pool.
  if (doc < 0)
    sq_pushnull(v);
  else
    script_push_entity(v, SCRIPT_CLASS_XML_DOCUMENT.name, doc);
  return 1;
}

SQInteger sq_XmlElement(HSQUIRRELVM v) {
  // A missing name gives an element with an empty name. The new element hangs in no tree until a
  // link method places it.
  script_push_xml_element(v, xml_element_alloc(script_arg_string(v, 2, "")));
  return 1;
}

// --- Documents.
SQInteger mth_LoadFile(HSQUIRRELVM v, int32_t doc) {
  std::string path = script_store_path(g_xml_documents[doc].path);
  bool ok = false;
  long long size = files_size(path.c_str());
  // An empty file is refused before it is opened, and the upper bound limits the buffer to 1 MiB.
  if (size >= 1 && size <= XML_FILE_MAX) {
    if (FILE* f = fopen(path.c_str(), "rb")) {
      std::vector<char> data(static_cast<size_t>(size));
      // The read must fill the buffer and then meet the end, so a file that shrank or grew since
      // files_size measured it is refused. Up to here the document still has its old elements;
      // only xml_document_parse replaces them, and it leaves the document empty when it fails.
      ok = fread(data.data(), 1, data.size(), f) == data.size() && fgetc(f) == EOF;
      fclose(f);
      if (ok) ok = xml_document_parse(doc, data.data(), data.size());
    }
  }
  sq_pushbool(v, ok);
  return 1;
}

SQInteger mth_SaveFile(HSQUIRRELVM v, int32_t doc) {
  std::string text = xml_document_write(doc);
  std::string path = script_store_path(g_xml_documents[doc].path);
  sq_pushbool(v, files_write_atomic(path.c_str(), text.data(), text.size()));
  return 1;
}

SQInteger mth_DocFirstChild(HSQUIRRELVM v, int32_t doc) {
  script_push_xml_element(v, script_xml_match(v, 2, g_xml_documents[doc].first));
  return 1;
}

SQInteger mth_DocLinkChild(HSQUIRRELVM v, int32_t doc) {
  int32_t e = script_arg_entity(v, 2, SCRIPT_CLASS_XML_ELEMENT);
  if (e < 0) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  // No ancestor check is needed, as a document cannot lie below an element. An element already in
  // this document moves to the end of its list.
  xml_element_unlink(e);
  xml_document_append(doc, e);
  sq_pushbool(v, true);
  return 1;
}

SQInteger mth_DocClear(HSQUIRRELVM v, int32_t doc) {
  // The document keeps its slot and path, so it can be filled, loaded or saved again.
  xml_document_clear(doc);
  sq_pushnull(v);
  return 1;
}

SQInteger pget_DocName(HSQUIRRELVM v, int32_t doc) {
  int32_t e = g_xml_documents[doc].first;
  // A document goes by the name of its first top-level element, and by an empty string when it has
  // none.
  sq_pushstring(v, e >= 0 ? g_xml_elements[e].name : "", -1);
  return 1;
}
void pset_DocName(HSQUIRRELVM v, int32_t doc, SQInteger value) {
  int32_t e = g_xml_documents[doc].first;
  const char* name = script_arg_string(v, value, nullptr);
  if (e >= 0 && name) script_xml_copy(g_xml_elements[e].name, sizeof g_xml_elements[e].name, name);
}

// --- Elements.
SQInteger pget_Name(HSQUIRRELVM v, int32_t e) {
  sq_pushstring(v, g_xml_elements[e].name, -1);
  return 1;
}
void pset_Name(HSQUIRRELVM v, int32_t e, SQInteger value) {
  if (const char* name = script_arg_string(v, value, nullptr))
    script_xml_copy(g_xml_elements[e].name, sizeof g_xml_elements[e].name, name);
}
SQInteger pget_Text(HSQUIRRELVM v, int32_t e) {
  sq_pushstring(v, g_xml_elements[e].text, -1);
  return 1;
}
void pset_Text(HSQUIRRELVM v, int32_t e, SQInteger value) {
  if (const char* text = script_arg_string(v, value, nullptr))
    script_xml_copy(g_xml_elements[e].text, sizeof g_xml_elements[e].text, text);
}
SQInteger pget_Parent(HSQUIRRELVM v, int32_t e) {
  // Top-level and unlinked elements both have parent -1 and give null.
  script_push_xml_element(v, g_xml_elements[e].parent);
  return 1;
}

SQInteger mth_FirstChild(HSQUIRRELVM v, int32_t e) {
  script_push_xml_element(v, script_xml_match(v, 2, g_xml_elements[e].first_child));
  return 1;
}
SQInteger mth_NextSibling(HSQUIRRELVM v, int32_t e) {
  // The search begins after e, so calling this on each result with the same name steps through the
  // matching siblings and ends with null.
  script_push_xml_element(v, script_xml_match(v, 2, g_xml_elements[e].next));
  return 1;
}

// Linking an element under itself or one of its own descendants would make
// a cycle that the writer and the free would follow for ever: refused.
SQInteger mth_LinkChild(HSQUIRRELVM v, int32_t e) {
  int32_t child = script_arg_entity(v, 2, SCRIPT_CLASS_XML_ELEMENT);
  if (child < 0 || xml_element_is_ancestor(child, e)) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  // Unlinking must come first: appending overwrites the child's parent, prev and next, and its old
  // neighbours would go on pointing at it.
  xml_element_unlink(child);
  xml_element_append_child(e, child);
  sq_pushbool(v, true);
  return 1;
}
SQInteger mth_LinkSibling(HSQUIRRELVM v, int32_t e) {
  int32_t other = script_arg_entity(v, 2, SCRIPT_CLASS_XML_ELEMENT);
  // The element that moves is the one the method is called on; the argument is the anchor. In the
  // list A, B, C, calling A.LinkSibling(C) gives B, C, A. An anchor that is e itself or lies below
  // e is refused, since e cannot follow itself or enter its own subtree.
  if (other < 0 || xml_element_is_ancestor(e, other)) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  xml_element_unlink(e);
  xml_element_insert_after(other, e);
  sq_pushbool(v, true);
  return 1;
}
SQInteger mth_RemoveSibling(HSQUIRRELVM v, int32_t e) {
  // Takes out the element the method is called on, not a neighbour. It keeps its children and
  // stays allocated, so it can be linked elsewhere; an element in no list gives true as well.
  xml_element_unlink(e);
  sq_pushbool(v, true);
  return 1;
}
SQInteger mth_RemoveChild(HSQUIRRELVM v, int32_t e) {
  int32_t child = script_arg_entity(v, 2, SCRIPT_CLASS_XML_ELEMENT);
  // Only a direct child counts: a grandchild has another parent, so it gives false and stays in
  // place.
  if (child < 0 || g_xml_elements[child].parent != e) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  xml_element_unlink(child);
  sq_pushbool(v, true);
  return 1;
}
SQInteger mth_Clear(HSQUIRRELVM v, int32_t e) {
  // The element's name, text, attributes and own place in the tree remain; only the subtree below
  // it is freed.
  xml_element_free_children(e);
  sq_pushnull(v);
  return 1;
}
SQInteger mth_GetAttribute(HSQUIRRELVM v, int32_t e) {
  const char* name = script_arg_string(v, 2, nullptr);
  // An absent attribute gives null, which a script can tell from one stored with an empty value.
  const XmlAttribute* a = name ? xml_element_find_attribute(e, name) : nullptr;
  if (a)
    sq_pushstring(v, a->value, -1);
  else
    sq_pushnull(v);
  return 1;
}
SQInteger mth_SetAttribute(HSQUIRRELVM v, int32_t e) {
  const char* name = script_arg_string(v, 2, nullptr);
  if (!name) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  // The empty start value is what the default case stores: a type not listed below, such as null,
  // sets the attribute to an empty string.
  char value[XML_ATTR_VALUE_MAX + 1] = "";
  switch (sq_gettype(v, 3)) {
    case OT_STRING: script_xml_copy(value, sizeof value, script_arg_string(v, 3, "")); break;
    case OT_INTEGER:
      snprintf(value, sizeof value, "%" PRId64, script_arg_int64(v, 3, 0));
      break;
    // %g keeps six significant digits: 0.1234567 is stored as "0.123457" and 2.0 as "2".
    case OT_FLOAT: snprintf(value, sizeof value, "%g", script_arg_double(v, 3, 0)); break;
    case OT_BOOL: script_xml_copy(value, sizeof value, script_arg_bool(v, 3, false) ? "1" : "0"); break;
    default: break;
  }
  sq_pushbool(v, xml_element_set_attribute(e, name, value));
  return 1;
}
SQInteger mth_RemoveAttribute(HSQUIRRELVM v, int32_t e) {
  const char* name = script_arg_string(v, 2, nullptr);
  XmlAttribute* a = name ? const_cast<XmlAttribute*>(xml_element_find_attribute(e, name)) : nullptr;
  if (!a) return script_failure_return(v, SCRIPT_FAIL_FALSE);
  // Zeroing also clears in_use, which opens the entry for the next new name in
  // xml_element_set_attribute.
  memset(a, 0, sizeof *a);
  sq_pushbool(v, true);
  return 1;
}

ScriptProperty DOCUMENT_PROPERTIES[] = {
    SCRIPT_PROP_ALIAS("Name", DocName),
};
// The handlers index the pools without a check of their own, so the macro is given the validity
// function. The Doc prefix separates them from element handlers of the same signature in this
// namespace, while scripts see the plain name.
#define DOC_METHOD(script_name, name, fail) \
  SCRIPT_METHOD_ALIAS(SCRIPT_TAG_XML_DOCUMENT, xml_document_valid, script_name, name, fail)
const ScriptMethodEntry DOCUMENT_METHODS[] = {
    DOC_METHOD("LoadFile", LoadFile, SCRIPT_FAIL_FALSE),
    DOC_METHOD("SaveFile", SaveFile, SCRIPT_FAIL_FALSE),
    DOC_METHOD("FirstChild", DocFirstChild, SCRIPT_FAIL_NULL),
    DOC_METHOD("LinkChild", DocLinkChild, SCRIPT_FAIL_FALSE),
    DOC_METHOD("Clear", DocClear, SCRIPT_FAIL_NULL),
};

// Parent has no setter: the tree changes through the link methods, which keep neighbours and list
// ends in step.
ScriptProperty ELEMENT_PROPERTIES[] = {
    SCRIPT_PROP(Name),
    SCRIPT_PROP(Text),
    SCRIPT_PROP_GET(Parent),
};
#define ELEMENT_METHOD(name, fail) SCRIPT_METHOD(SCRIPT_TAG_XML_ELEMENT, xml_element_valid, name, fail)
const ScriptMethodEntry ELEMENT_METHODS[] = {
    ELEMENT_METHOD(FirstChild, SCRIPT_FAIL_NULL),        ELEMENT_METHOD(NextSibling, SCRIPT_FAIL_NULL),
    ELEMENT_METHOD(LinkChild, SCRIPT_FAIL_FALSE),        ELEMENT_METHOD(LinkSibling, SCRIPT_FAIL_FALSE),
    ELEMENT_METHOD(RemoveSibling, SCRIPT_FAIL_FALSE),    ELEMENT_METHOD(RemoveChild, SCRIPT_FAIL_FALSE),
    ELEMENT_METHOD(Clear, SCRIPT_FAIL_NULL),             ELEMENT_METHOD(GetAttribute, SCRIPT_FAIL_NULL),
    ELEMENT_METHOD(SetAttribute, SCRIPT_FAIL_FALSE),     ELEMENT_METHOD(RemoveAttribute, SCRIPT_FAIL_FALSE),
};

const ScriptFunctionEntry XML_FUNCTIONS[] = {
    SCRIPT_FN(XmlDocument),
    SCRIPT_FN(XmlElement),
};

}  // namespace

const ScriptEntityClass SCRIPT_CLASS_XML_DOCUMENT =
    SCRIPT_ENTITY_CLASS(XML_DOCUMENT, "XmlDocumentClass", nullptr, SCRIPT_TAG_XML_DOCUMENT, xml_document_valid,
                        DOCUMENT_PROPERTIES, DOCUMENT_METHODS, false);
const ScriptEntityClass SCRIPT_CLASS_XML_ELEMENT =
    SCRIPT_ENTITY_CLASS(XML_ELEMENT, "XmlElementClass", nullptr, SCRIPT_TAG_XML_ELEMENT, xml_element_valid,
                        ELEMENT_PROPERTIES, ELEMENT_METHODS, false);

void script_xml_functions_register(HSQUIRRELVM v) {
  script_functions_register(v, XML_FUNCTIONS, SCRIPT_COUNT(XML_FUNCTIONS));
}

// A reload frees all XML data: every script instance of the old VM is gone.
void script_xml_pools_mark_empty() { xml_pools_clear(); }
