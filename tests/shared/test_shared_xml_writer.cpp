// The exact bytes of every output's escaping policy and of the indented document layout.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "shared/xml_writer.h"

namespace velmora {
namespace {

// Every character the markup treats specially, line breaks of all three kinds, a literal
// cell escape, and characters beyond ASCII and beyond U+FFFF: all of it XML can carry.
const std::string WRITABLE = "a&b<c>\"d\"'e\tf\ng\r\nh\ri_x0041_全\xF0\x9F\x98\x80";
// Then what it cannot: control characters (NUL too), U+FFFE, U+FFFF, a byte that starts no
// sequence, a cut sequence, a surrogate in UTF-8 form (three bytes that are no UTF-8).
const std::string UNWRITABLE = std::string("x\x01y\0z", 5) + "\x1F\xEF\xBF\xBE\xEF\xBF\xBF|\xFF|\xE6\xA9|\xED\xA0\x80";
const std::string FFFD = "\xEF\xBF\xBD";

struct TextPair {
  std::string in;
  std::string out;
};

struct GoldenCase {
  const char* output;
  XmlPolicy policy;
  XmlPlace place;
  std::string in;
  std::string expected;
};

TEST(XmlText, EachPolicyWritesExactlyTheseBytes) {
  const std::string attribute_form =
      "a&amp;b&lt;c&gt;&quot;d&quot;'e&#9;f&#10;g&#13;&#10;h&#13;i_x0041_全\xF0\x9F\x98\x80";
  const GoldenCase cases[] = {
      {"result.xml", XmlPolicy::Refuse, XmlPlace::Text, WRITABLE,
       "a&amp;b&lt;c&gt;&quot;d&quot;'e\tf\ng\nh\ni_x0041_全\xF0\x9F\x98\x80"},
      {"result.xml", XmlPolicy::Refuse, XmlPlace::Attribute, WRITABLE, attribute_form},
      {"workbook", XmlPolicy::CellEscape, XmlPlace::Text, WRITABLE,
       "a&amp;b&lt;c&gt;\"d\"'e\tf\ng_x000D_\nh_x000D_i_x005F_x0041_全\xF0\x9F\x98\x80"},
      {"workbook", XmlPolicy::CellEscape, XmlPlace::Text, UNWRITABLE,
       "x_x0001_y_x0000_z_x001F__xFFFE__xFFFF_|" + FFFD + "|" + FFFD + FFFD + "|" + FFFD + FFFD + FFFD},
      {"BCF, IDS", XmlPolicy::Replace, XmlPlace::Text, WRITABLE,
       "a&amp;b&lt;c&gt;&quot;d&quot;'e\tf\ng&#13;\nh&#13;i_x0041_全\xF0\x9F\x98\x80"},
      {"BCF, IDS", XmlPolicy::Replace, XmlPlace::Attribute, WRITABLE, attribute_form},
      {"BCF, IDS", XmlPolicy::Replace, XmlPlace::Text, UNWRITABLE,
       "x" + FFFD + "y" + FFFD + "z" + FFFD + FFFD + FFFD + "|" + FFFD + "|" + FFFD + FFFD + "|" + FFFD + FFFD + FFFD},
      {"BCF, IDS", XmlPolicy::Replace, XmlPlace::Attribute, UNWRITABLE,
       "x" + FFFD + "y" + FFFD + "z" + FFFD + FFFD + FFFD + "|" + FFFD + "|" + FFFD + FFFD + "|" + FFFD + FFFD + FFFD},
      {"any", XmlPolicy::Replace, XmlPlace::Text, "", ""},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.place == XmlPlace::Attribute ? ", attribute" : ", text"));
    EXPECT_EQ(xml_text(c.in, c.place, c.policy), c.expected);
    std::string appended = "kept";
    append_xml_text(appended, c.in, c.place, c.policy);
    EXPECT_EQ(appended, "kept" + c.expected);
  }
}

// Three-byte sequences at the edges of the range the escaping passes without decoding, and
// broken ones that start inside it.
TEST(XmlText, ThreeByteSequencesAreTakenOnlyWhenWhole) {
  // U+0FFF, U+1000, U+CFFF, U+D000, U+D7FF, U+E000, U+EFFF, U+F000, U+FFFD
  const std::string edges =
      "\xE0\xBF\xBF\xE1\x80\x80\xEC\xBF\xBF\xED\x80\x80\xED\x9F\xBF\xEE\x80\x80\xEE\xBF\xBF\xEF\x80\x80\xEF\xBF\xBD";
  EXPECT_EQ(xml_text(edges, XmlPlace::Text, XmlPolicy::Replace), edges);
  EXPECT_EQ(xml_text(edges, XmlPlace::Text, XmlPolicy::CellEscape), edges);
  EXPECT_EQ(xml_text(edges, XmlPlace::Text, XmlPolicy::Refuse), edges);
  const TextPair broken[] = {
      {"\xE1\x80", FFFD + FFFD},                // cut at the end
      {"\xEC\xBF" "A", FFFD + FFFD + "A"},       // a continuation missing
      {"\xEE\xC0\x80", FFFD + FFFD + FFFD},      // no continuation byte after the lead
      {"\xE1" "&\x80", FFFD + "&amp;" + FFFD},
  };
  for (const TextPair& c : broken) EXPECT_EQ(xml_text(c.in, XmlPlace::Text, XmlPolicy::Replace), c.out) << c.in;
}

// result.xml never writes such a text in any form; the message names the first one.
TEST(XmlText, RefusalNamesTheFirstCharacterOrByte) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {UNWRITABLE, "XML text holds a character not allowed in XML: U+0001"},
      {std::string("ok\0", 3), "XML text holds a character not allowed in XML: U+0000"},
      {"ok \xEF\xBF\xBE", "XML text holds a character not allowed in XML: U+FFFE"},
      {"\r\xEF\xBF\xBF", "XML text holds a character not allowed in XML: U+FFFF"},
      {"ab\xFF\x01", "XML text is not valid UTF-8 at byte 2"},
      {"全\xE6\xA9", "XML text is not valid UTF-8 at byte 3"},
      {"\xC0\xAF", "XML text is not valid UTF-8 at byte 0"},   // an overlong "/"
      {"\xED\xA0\x80", "XML text is not valid UTF-8 at byte 0"},  // a surrogate
  };
  for (const Case& c : cases) {
    for (XmlPlace place : {XmlPlace::Text, XmlPlace::Attribute}) {
      try {
        xml_text(c.in, place, XmlPolicy::Refuse);
        ADD_FAILURE() << "written: " << c.in;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

TEST(XmlText, FindsTheFirstUnwritableCharacterAndWhere) {
  struct Case {
    std::string in;
    std::optional<XmlUnwritable> expected;
  };
  const Case cases[] = {
      {WRITABLE, std::nullopt},
      {"\xEF\xBF\xBD", std::nullopt},
      {UNWRITABLE, XmlUnwritable{1, 0x01}},
      {"全\xEF\xBF\xBF", XmlUnwritable{3, 0xFFFF}},
      {"ab\xFF\x01", XmlUnwritable{2, std::nullopt}},
      {std::string("\0", 1), XmlUnwritable{0, 0}},
  };
  for (const Case& c : cases) {
    const auto found = find_xml_unwritable(c.in);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.in;
    if (!found) continue;
    EXPECT_EQ(found->offset, c.expected->offset) << c.in;
    EXPECT_EQ(found->character, c.expected->character) << c.in;
  }
}

// One document in both forms of the empty element: nesting, attributes, an inline text, an
// empty text, an empty element, and a text beside child elements.
std::string sample(XmlWriter::Empty empty, XmlPolicy policy) {
  XmlWriter w(policy, empty, "UTF-8");
  w.start("Markup");
  w.attribute("Guid", "g-1");
  w.start("Header");
  w.start("File");
  w.attribute("isExternal", "true");
  w.element("Filename", "a&b.ifc");
  w.element("Date", "");
  w.end();
  w.end();
  w.start("Empty");
  w.attribute("note", "x\ny");
  w.end();
  w.start("Mixed");
  w.text("before");
  w.element("Child", "1");
  w.text("after");
  w.end();
  w.end();
  return w.finish();
}

// The sample as written, the empty element in the form given.
std::string sample_bytes(const std::string& empty_element) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Markup Guid=\"g-1\">\n"
         "  <Header>\n"
         "    <File isExternal=\"true\">\n"
         "      <Filename>a&amp;b.ifc</Filename>\n"
         "      <Date></Date>\n"
         "    </File>\n"
         "  </Header>\n"
         "  " + empty_element + "\n"
         "  <Mixed>\n"
         "    before\n"
         "    <Child>1</Child>\n"
         "    after\n"
         "  </Mixed>\n"
         "</Markup>\n";
}

TEST(XmlWriter, IndentedDocumentByteExact) {
  EXPECT_EQ(sample(XmlWriter::Empty::SelfClosing, XmlPolicy::Replace), sample_bytes("<Empty note=\"x&#10;y\"/>"));
  EXPECT_EQ(sample(XmlWriter::Empty::EndTag, XmlPolicy::Refuse), sample_bytes("<Empty note=\"x&#10;y\"></Empty>"));
}

TEST(XmlWriter, RefusesBadNamesRepeatedAttributesAndMisplacedCalls) {
  for (const char* name : {"", "a b", "1x", "a<b", "-a", ".a", "a=b", "a/b", "a'b"}) {
    XmlWriter w(XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8");
    EXPECT_THROW(w.start(name), std::invalid_argument) << name;
    XmlWriter a(XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8");
    a.start("ok");
    EXPECT_THROW(a.attribute(name, "1"), std::invalid_argument) << name;
  }
  XmlWriter twice(XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8");
  twice.start("a");
  twice.attribute("n", "1");
  EXPECT_THROW(twice.attribute("n", "2"), std::invalid_argument);
  // The same name again on the next element is fine.
  twice.start("b");
  EXPECT_NO_THROW(twice.attribute("n", "1"));

  XmlWriter late(XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8");
  late.start("a");
  late.text("t");
  EXPECT_THROW(late.attribute("n", "1"), std::logic_error);
  EXPECT_THROW(late.finish(), std::logic_error);
  EXPECT_THROW(late.end("b"), std::logic_error);
  late.end("a");
  EXPECT_THROW(late.end(), std::logic_error);
  EXPECT_THROW(late.start("second"), std::logic_error);
  EXPECT_EQ(late.finish(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>t</a>\n");
}

}  // namespace
}  // namespace velmora
