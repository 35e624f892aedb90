// Line-attribute reader for the server's XML-like files (QM/content.xml and
// each folder's Script.xml). These files are read one line at a time and every
// element takes its attributes from its own line: no document tree is built.
//
// Attribute lookup is a plain text search, as installations have always been
// written against it:
//   1. name="value"  the text up to the next double quote; present even when
//                    empty; without a closing quote the attribute is absent.
//   2. name=value    otherwise; the value runs up to NUL, LF, CR, space, '/'
//                    or '>' and counts only when not empty.
// Values are cut to the caller's buffer; the world file's numbers and names
// use XML_LINE_VALUE_MAX (63) characters. Because the search is for
// plain text, a name that is the tail of a longer one ("x" in "camx") is
// found inside the longer one when the shorter is absent or comes later.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t XML_LINE_VALUE_MAX = 63;

// The name of the first element opened on the line ("<name ..."), skipping
// closing tags, comments and declarations. False when the line opens none.
bool xml_line_tag(const char* line, char* tag, size_t size);
// Case-sensitive test for a plain text anywhere in the line ("<vehicle").
bool xml_line_has(const char* line, const char* text);
// Looks up an attribute (rules above); out receives the value, cut to
// size - 1. False when the attribute is absent.
bool xml_line_attr(const char* line, const char* name, char* out, size_t size);
// The attribute converted with the C library's decimal conversion (saturated
// to 32 bits); not-a-number gives 0. *out is left alone when absent.
bool xml_line_attr_int(const char* line, const char* name, int32_t* out);
// The attribute converted with the C library's float conversion.
bool xml_line_attr_float(const char* line, const char* name, float* out);
