// XML documents and elements: the reader and writer (round trips, files it
// cannot read whole, hostile nesting), the links (cycles refused) and the
// attribute rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "script/script_xml_tree.h"
#include "script_test_util.h"

namespace {

// Tests push text through resave (file, script load, script save, bytes back from disk), build
// elements in scripts and compare what is printed, or do both.
class ScriptXml : public ScriptHostTest {
 protected:
  std::string read(const std::string& relative) {
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Loads text from a file and saves it again; "fail" when LoadFile refuses.
  std::string resave(const std::string& text) {
    // The document is named after in.xml, so SaveFile writes over the input and the final read
    // sees the writer's output.
    write("in.xml", text);
    // One document for all: a document slot stays taken until the VM closes.
    std::string out = run("if (!(\"D\" in getroottable())) D <- XmlDocument(\"in.xml\"); local d = D;"
                          " if (!d.LoadFile()) print(\"fail\");"
                          " else { d.SaveFile(); print(\"ok\"); }");
    if (out != "ok\n") return out == "fail\n" ? "fail" : out;
    return read("in.xml");
  }
};

TEST_F(ScriptXml, TheReaderAndWriterAsATable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // End tags close the innermost open element whatever name they carry. So the row with the tag
  // named wrong loads, while an a holding an unclosed b fails: the end tag meant for a closes b,
  // and a stays open.
  const Case cases[] = {
      {"<a/>", "<a />\n"},
      {"<?xml version=\"1.0\"?>\n<!-- note -->\n<a x=\"1\" y='two' z=3>text</a>", "<a x=\"1\" y=\"two\" z=\"3\">text</a>\n"},
      {"<a>\r\n  <b>one</b>\r\n  <c/>\r\n</a>\r\n", "<a>\n\t<b>one</b>\n\t<c />\n</a>\n"},
      {"<a>first<b/>last</a>", "<a>\n\t<b />\n</a>\n"},  // text and children: only the children
      {"<a>  &lt;&amp;&gt;&quot;&apos;&x; </a>", "<a>&lt;&amp;&gt;\"'&amp;x;</a>\n"},
      {"<a v=\"&lt;&quot;&amp;\"/>", "<a v=\"&lt;&quot;&amp;\" />\n"},
      {"<a x=\"1\" x=\"2\"/>", "<a x=\"2\" />\n"},
      {"<a></wrong><b/>", "<a />\n<b />\n"},
      {"", "fail"},  // empty file
      {"<!DOCTYPE a>\n<a/>", "fail"},
      {"<a>", "fail"},
      {"<a><b></a>", "fail"},
      {"text<a/>", "fail"},
      {"<a/>tail", "fail"},
      {"</a>", "fail"},
      {"<a x=\"1/>", "fail"},
      {"<a x/>", "fail"},
      {"<?xml", "fail"},
      {"<a><!-- never closed </a>", "fail"},
  };
  for (const Case& c : cases) EXPECT_EQ(resave(c.in), c.out) << c.in;
  // The explicit length carries the text past the embedded null; built from the bare literal, the
  // string would end after x.
  EXPECT_EQ(resave(std::string("<a>x\0y</a>", 11)), "fail");
  // A text cut at 255 characters does not end in the space where it was cut.
  EXPECT_EQ(resave("<a>" + std::string(254, 'x') + " y</a>"), "<a>" + std::string(254, 'x') + "</a>\n");
}

TEST_F(ScriptXml, ADeeplyNestedHostileFileIsRefused) {
  std::string deep;
  // A reader that recursed once per element without a limit would go 100000 calls deep here and
  // could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(resave(deep), "fail");
  std::string ok, close;
  for (int i = 0; i < SCRIPT_XML_DEPTH_MAX; ++i) ok += "<a>", close += "</a>";
  EXPECT_NE(resave(ok + close), "fail");
  // One level more than the text just accepted, so SCRIPT_XML_DEPTH_MAX itself is still allowed.
  EXPECT_EQ(resave("<a>" + ok + close + "</a>"), "fail");
  // A refused file leaves the document empty and every element free.
  for (int i = 0; i < SCRIPT_XML_ELEMENTS_MAX; ++i) EXPECT_FALSE(xml_element_valid(i)) << i;
}

TEST_F(ScriptXml, MoreElementsThanThePoolHoldsFailsTheLoad) {
  // The root takes an element too, so the total is one more than SCRIPT_XML_ELEMENTS_MAX.
  std::string many = "<r>";
  for (int i = 0; i < SCRIPT_XML_ELEMENTS_MAX; ++i) many += "<e/>";
  EXPECT_EQ(resave(many + "</r>"), "fail");
  // This succeeds only if the failed load gave back elements it had taken.
  EXPECT_EQ(run("print(XmlElement(\"x\") != null);"), "true\n");
}

TEST_F(ScriptXml, ABuiltTreeRoundTripsThroughAFile) {
  // This puts a Data folder on disk, which the script names data with a backslash: case is ignored
  // and either slash works.
  write("Data/keep", "");
  // b is linked after c, yet lands directly behind a and before c. On saving, true becomes 1 and
  // null an empty value.
  run("local d = XmlDocument(\"data\\\\Out.xml\"), root = XmlElement(\"root\"), a = XmlElement(\"item\");\n"
      "local b = XmlElement(\"item\"), c = XmlElement(\"other\");\n"
      "d.LinkChild(root); root.LinkChild(a); root.LinkChild(c); b.LinkSibling(a);\n"
      "a.SetAttribute(\"n\", 9223372036854775807); a.SetAttribute(\"f\", 1.5); a.SetAttribute(\"b\", true);\n"
      "a.SetAttribute(\"s\", \"<\\\"q\\\">\"); a.SetAttribute(\"x\", null); b.Text = \"a & b\";\n"
      "print(d.SaveFile());");
  EXPECT_EQ(read("Data/Out.xml"),
            "<root>\n\t<item n=\"9223372036854775807\" f=\"1.5\" b=\"1\" s=\"&lt;&quot;q&quot;&gt;\" x=\"\" />\n"
            "\t<item>a &amp; b</item>\n\t<other />\n</root>\n");
  EXPECT_EQ(run("local d = XmlDocument(\"DATA/out.XML\"); print(d.LoadFile(), d.Name);\n"
                "local r = d.FirstChild(\"root\"), i = r.FirstChild(\"item\");\n"
                "print(i.GetAttribute(\"s\"), i.GetAttribute(\"n\"), i.NextSibling(\"item\").Text,"
                " i.NextSibling(\"other\").Name, i.NextSibling(\"none\"), i.Parent.Name, r.Parent);"),
            "true root\n<\"q\"> 9223372036854775807 a & b other null root null\n");
}

TEST_F(ScriptXml, LinksThatWouldMakeACycleAreRefused) {
  // With a over b over c, a sibling link is refused too when it would put an element below itself:
  // a beside c would become a child of b. The later c.LinkSibling(b) moves c out of b and under a,
  // so b.RemoveChild(c) returns false.
  EXPECT_EQ(run("local a = XmlElement(\"a\"), b = XmlElement(\"b\"), c = XmlElement(\"c\");\n"
                "print(a.LinkChild(b), b.LinkChild(c));\n"
                "print(a.LinkChild(a), c.LinkChild(a), b.LinkChild(a), a.LinkSibling(a), a.LinkSibling(c),"
                " b.LinkSibling(c));\n"
                "print(c.Parent.Name, b.Parent.Name, a.Parent);\n"
                "print(c.LinkSibling(b), c.Parent.Name, b.NextSibling().Name, b.FirstChild());\n"
                "print(a.RemoveChild(a), b.RemoveChild(c), a.RemoveChild(c), c.Parent, a.FirstChild().Name);"),
            "true true\nfalse false false false false false\nb a null\n"
            "true a c null\nfalse false true null b\n");
}

TEST_F(ScriptXml, ClearFreesSubtreesAndAttributesKeepSixteen) {
  // Clear keeps root itself, while deep reads null because its element is gone. The 17th attribute
  // is refused, yet k3 can be overwritten with all sixteen in use. Clearing the document frees
  // root too.
  EXPECT_EQ(run("local root = XmlElement(\"r\"), deep = root;\n"
                "for (local i = 0; i < 3000; i++) { local n = XmlElement(\"n\"); deep.LinkChild(n); deep = n; }\n"
                "local d = XmlDocument(\"deep.xml\"); d.LinkChild(root); print(d.SaveFile());\n"
                "root.Clear(); print(deep.Name, root.FirstChild(), d.Name);\n"
                "for (local i = 0; i < 17; i++) print(root.SetAttribute(\"k\" + i, i));\n"
                "print(root.SetAttribute(\"k3\", \"again\"), root.GetAttribute(\"k3\"), root.RemoveAttribute(\"k3\"),"
                " root.GetAttribute(\"k3\"), root.RemoveAttribute(\"k3\"));\n"
                "d.Clear(); print(d.FirstChild(), root.Name, d.Name == \"\");"),
            "true\nnull null r\n" + std::string("true\n") + "true\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\n"
            "true\ntrue\ntrue\ntrue\ntrue\ntrue\nfalse\ntrue again true null false\nnull null true\n");
  // Each level is indented by one more tab, so the start tags alone need about 3000 * 3000 / 2 =
  // 4500000 bytes; a smaller file would mean a tree cut short.
  EXPECT_EQ(read("deep.xml").size() > 3000u * 3000u / 2, true);
}

TEST_F(ScriptXml, PoolsAndLimits) {
  EXPECT_EQ(resave(std::string("<a>") + std::string(1000, 'x') + "</a>").size(), 3 + 255 + 5u);
  // D, made by the resave above, holds one slot, so 15 of the 17 succeed and n + 1 gives 16, the
  // size of the pool.
  EXPECT_EQ(run("local n = 0; for (local i = 0; i < 17; i++) if (XmlDocument(\"d\" + i) != null) n++;\n"
                "print(n + 1, XmlDocument() == null, XmlDocument(\"\") == null);\n"  // D took one
                "local e = XmlElement(\"" + std::string(80, 'n') + "\"); e.Text = \"" + std::string(300, 't') +
                "\";\n print(e.Name.len(), e.Text.len(), XmlDocument(\"d0\") == null);"),
            "16 true true\n63 255 true\n");
}

}  // namespace
