// The XML reader takes documents from files anyone with access to the
// server folder can change. The input is parsed into a document; when it
// loads, its saved form must load again and save to the same bytes, and a
// refused input must leave the document empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/script_xml_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One document for the run: every parse empties it first, and everything
  // the reader allocates hangs from it.
  static int32_t doc = -1;
  if (doc < 0) {
    xml_pools_clear();
    doc = xml_document_alloc("fuzz.xml");
    if (doc < 0) abort();
  }
  const char* text = reinterpret_cast<const char*>(data);
  if (!xml_document_parse(doc, text, size)) {
    if (g_xml_documents[doc].first != -1) abort();
    return 0;
  }
  std::string saved = xml_document_write(doc);
  if (!xml_document_parse(doc, saved.data(), saved.size())) {
    // An empty document saves as nothing, which loads as nothing.
    if (!saved.empty()) abort();
    return 0;
  }
  if (xml_document_write(doc) != saved) abort();
  xml_document_clear(doc);
  for (int32_t i = 0; i < SCRIPT_XML_ELEMENTS_MAX; i += 97)
    if (xml_element_valid(i)) abort();  // nothing outlives its document
  return 0;
}
