/*
 * Feeds single lines of XML-like text to the line reader and checks what it finds, without a
 * document or a parser state. Attribute lookup comes first, since the number readers take their
 * values from attributes too; then come cutting to the buffer, numbers and tag names. Many rows
 * pin down lenient behaviour, such as unquoted values and matches inside longer names, so a
 * stricter reader would fail here.
 */
#include <gtest/gtest.h>

#include <string>

#include "world/world_xml_line.h"

namespace {

// The value is compared only when present is true; for absent attributes it is a filler.
struct AttrCase {
  const char* line;
  const char* name;
  bool present;
  const char* value;
};

}  // namespace

TEST(XmlLine, Attributes) {
  // A quoted value runs to its closing quote, so "a b/c>d" comes back whole, while an unquoted one
  // ends at a space, slash, '>' or line end. An opening quote without a partner means absent; the
  // reader does not fall back to the unquoted form.
  const AttrCase cases[] = {
      {"<object model=\"1000\" x=\"5\"/>", "model", true, "1000"},
      {"<object model=1000 x=5 y=6 z=7 anglez=45/>", "x", true, "5"},
      {"<object model=1000 x=5 y=6 z=7 anglez=45/>", "anglez", true, "45"},
      {"<object model=1000 z=7>", "z", true, "7"},
      {"<object model=1000\r\n", "model", true, "1000"},
      {"<object model=\"\"/>", "model", true, ""},   // quoted and empty: present
      {"<object model= x=1/>", "model", false, ""},  // unquoted and empty: absent
      {"<object model=/>", "model", false, ""},
      {"<object model=\"1000/>", "model", false, ""},  // no closing quote
      {"<object x=\"1\"/>", "y", false, ""},
      {"<object x =\"1\"/>", "x", false, ""},       // the equals sign must follow the name
      {"<s camx=\"1\" x=\"2\"/>", "x", true, "1"},  // tail of a longer name comes first
      {"<s x=\"2\" camx=\"1\"/>", "x", true, "2"},
      {"<s camx=\"1\"/>", "x", true, "1"},      // found inside the longer name
      {"<s camx=1 x=\"2\"/>", "x", true, "2"},  // quoted form is searched first
      {"<s name=\"a b/c>d\"/>", "name", true, "a b/c>d"},
      {"<s a=\"1\"\t", "a", true, "1"},
  };
  for (const AttrCase& c : cases) {
    // The junk makes sure that an empty result, as for model="", was really written.
    char out[64] = "junk";
    EXPECT_EQ(xml_line_attr(c.line, c.name, out, sizeof out), c.present) << c.line << " / " << c.name;
    if (c.present) {
      EXPECT_STREQ(out, c.value) << c.line << " / " << c.name;
    }
  }
}

TEST(XmlLine, ValuesAreCutToTheCallersBuffer) {
  std::string longval(100, 'v');
  // One byte of the size passed goes to the terminator: 64 leaves 63 characters, and 4 leaves
  // "abc" of "abcdef". Cutting still counts as success.
  char out[XML_LINE_VALUE_MAX + 1];
  ASSERT_TRUE(xml_line_attr(("<a n=\"" + longval + "\"/>").c_str(), "n", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(63, 'v'));
  ASSERT_TRUE(xml_line_attr(("<a n=" + longval + "/>").c_str(), "n", out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(63, 'v'));
  char small[4];
  ASSERT_TRUE(xml_line_attr("<a n=\"abcdef\"/>", "n", small, sizeof small));
  EXPECT_STREQ(small, "abc");
  // Manifest file names run to 255 characters.
  std::string file(200, 'f');
  // The limit is the caller's size and not a fixed 63: all 200 characters fit into 256 bytes.
  char wide[256];
  ASSERT_TRUE(xml_line_attr(("<script file=\"" + file + "\"/>").c_str(), "file", wide, sizeof wide));
  EXPECT_EQ(std::string(wide), file);
}

TEST(XmlLine, Numbers) {
  int32_t i = 7;
  float f = 7.0f;
  EXPECT_TRUE(xml_line_attr_int("<v col1=\"-1\"/>", "col1", &i));
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(xml_line_attr_int("<v model=\"abc\"/>", "model", &i));
  EXPECT_EQ(i, 0);  // not a number reads as 0
  // 99999999999 does not fit into 32 bits and is held at the maximum instead of wrapping round.
  EXPECT_TRUE(xml_line_attr_int("<v model=99999999999/>", "model", &i));
  EXPECT_EQ(i, INT32_MAX);
  // Set back to a known value to show that an absent attribute leaves the output untouched.
  i = 7;
  EXPECT_FALSE(xml_line_attr_int("<v/>", "model", &i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(xml_line_attr_float("<v x=\"-892.445\"/>", "x", &f));
  EXPECT_FLOAT_EQ(f, -892.445f);
}

TEST(XmlLine, Tag) {
  const struct {
    const char* line;
    bool found;
    const char* tag;
  } cases[] = {
      {"<vehicle model=\"90\"/>", true, "vehicle"},
      {"  <script folder=\"main\">", true, "script"},
      {"<?xml version=\"1.0\"?><content>", true, "content"},
      {"</content>", false, ""},
      {"<!-- <colour r=1/> -->", true, "colour"},  // the element inside the comment still opens
      {"<br/>", true, "br"},
      {"<a>", true, "a"},
      {"plain text", false, ""},
      {"< spaced>", false, ""},
  };
  for (const auto& c : cases) {
    char tag[32] = "junk";
    EXPECT_EQ(xml_line_tag(c.line, tag, sizeof tag), c.found) << c.line;
    if (c.found) {
      EXPECT_STREQ(tag, c.tag) << c.line;
    }
  }
  // A plain text match in which letter case counts.
  EXPECT_TRUE(xml_line_has("<vehicle x=1/>", "<vehicle"));
  EXPECT_FALSE(xml_line_has("<Vehicle x=1/>", "<vehicle"));
}
