// The exact bytes of result.xml.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/save_file.h"
#include "output/xml_text.h"

namespace velmora {
namespace {

// A small IFC-style document holding every element of the estimation XML.
Element sample_document() {
  // Each reference returned by add_child is finished with before a sibling is added to the same
  // parent, so the builder does not rely on earlier references staying valid while a child list
  // grows.
  Element root("ROOT");
  Element& head = root.add_child("鏡ブロック");
  // One child is given an empty text and the next no text at all. Both must print as a start tag
  // directly followed by its end tag.
  head.add_child("ファイル名", "");
  head.add_child("工事名");
  head.add_child("事業区分", "土工");
  head.add_child("工事区分", "掘削");
  head.add_child("適用年月日", "20250101");
  Element& body = root.add_child("体系ブロック");
  Element& l0 = body.add_child("体系");
  l0.add_child("レベル", "0");
  l0.add_child("番号", "1");
  l0.add_child("体系コード", "1");
  l0.add_child("名称", "土工");
  l0.add_child("単位", "式");
  Element& l4 = l0.add_child("体系");
  l4.add_child("レベル", "4");
  l4.add_child("番号", "2");
  l4.add_child("体系コード", "5");
  l4.add_child("名称", "土砂");
  l4.add_child("単位", "m3");
  l4.add_child("数量", "12.0");
  Element& condition = l4.add_child("条件");
  // Attributes are expected in the order they are set here, so swapping these two calls would
  // change the expected bytes.
  condition.set("属性", "10");
  condition.set("区分", "20");
  Element& question = condition.add_child("設問");
  question.set("番号", "1");
  question.set("名称", "材質");
  Element& answer = condition.add_child("回答");
  answer.set("番号", "2");
  answer.set("名称", "X");
  // An empty attribute value is still written, as 単位="", rather than left out.
  answer.set("単位", "");
  Element& record = l4.add_child("調書");
  record.set("様式", "1");
  Element& row = record.add_child("行");
  row.set("工区番号", "1");
  row.set("測点", "No.0");
  return root;
}

TEST(SerializeEstimationXml, WholeDocumentByteExact) {
  // The literal fixes the layout: two spaces per level, an element without children on one line,
  // no self-closing tags, and a line feed after the last tag. The inner 体系 sits three levels below
  // the declaration's column, hence its six spaces.
  EXPECT_EQ(serialize_estimation_xml(sample_document()),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<ROOT>\n"
            "  <鏡ブロック>\n"
            "    <ファイル名></ファイル名>\n"
            "    <工事名></工事名>\n"
            "    <事業区分>土工</事業区分>\n"
            "    <工事区分>掘削</工事区分>\n"
            "    <適用年月日>20250101</適用年月日>\n"
            "  </鏡ブロック>\n"
            "  <体系ブロック>\n"
            "    <体系>\n"
            "      <レベル>0</レベル>\n"
            "      <番号>1</番号>\n"
            "      <体系コード>1</体系コード>\n"
            "      <名称>土工</名称>\n"
            "      <単位>式</単位>\n"
            "      <体系>\n"
            "        <レベル>4</レベル>\n"
            "        <番号>2</番号>\n"
            "        <体系コード>5</体系コード>\n"
            "        <名称>土砂</名称>\n"
            "        <単位>m3</単位>\n"
            "        <数量>12.0</数量>\n"
            "        <条件 属性=\"10\" 区分=\"20\">\n"
            "          <設問 番号=\"1\" 名称=\"材質\"></設問>\n"
            "          <回答 番号=\"2\" 名称=\"X\" 単位=\"\"></回答>\n"
            "        </条件>\n"
            "        <調書 様式=\"1\">\n"
            "          <行 工区番号=\"1\" 測点=\"No.0\"></行>\n"
            "        </調書>\n"
            "      </体系>\n"
            "    </体系>\n"
            "  </体系ブロック>\n"
            "</ROOT>\n");
}

TEST(SerializeEstimationXml, EmptyBlocks) {
  Element root("ROOT");
  root.add_child("鏡ブロック");
  root.add_child("体系ブロック");
  EXPECT_EQ(serialize_estimation_xml(root),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROOT>\n  <鏡ブロック></鏡ブロック>\n"
            "  <体系ブロック></体系ブロック>\n</ROOT>\n");
  // A root without children follows the same one-line rule as any inner element.
  EXPECT_EQ(serialize_estimation_xml(Element("ROOT")),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROOT></ROOT>\n");
}

TEST(SerializeEstimationXml, EscapesInTextsAndAttributes) {
  struct Case { std::string value; std::string text_form; std::string attribute_form; };
  // Text and attribute forms differ only for white space. An XML reader turns line ends in text
  // into a line feed and white space in attributes into spaces, so attributes need character
  // references to survive. "l1\r\nl2\rl3" therefore becomes two plain line feeds in text, but
  // &#13;&#10; and &#13; in an attribute. An ampersand is escaped even when it already starts an
  // entity, so "&amp;" reads back unchanged.
  const Case cases[] = {
      {"A&B", "A&amp;B", "A&amp;B"},
      {"<x>", "&lt;x&gt;", "&lt;x&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;", "say &quot;hi&quot;"},
      {"it's", "it's", "it's"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"a\tb", "a\tb", "a&#9;b"},
      {"l1\nl2", "l1\nl2", "l1&#10;l2"},
      {"l1\r\nl2\rl3", "l1\nl2\nl3", "l1&#13;&#10;l2&#13;l3"},
      {"全角　空白", "全角　空白", "全角　空白"},
      {"&x<", "&amp;x&lt;", "&amp;x&lt;"},  // escapes at both ends
      {"\r\n\r\na\r", "\n\na\n", "&#13;&#10;&#13;&#10;a&#13;"},
  };
  for (const auto& c : cases) {
    Element root("ROOT");
    root.add_child("名称", c.value);
    root.add_child("設問").set("名称", c.value);
    EXPECT_EQ(serialize_estimation_xml(root),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROOT>\n  <名称>" + c.text_form + "</名称>\n  <設問 名称=\"" +
                  c.attribute_form + "\"></設問>\n</ROOT>\n")
        << c.value;
  }
}

TEST(SerializeEstimationXml, TextBesideChildrenStandsOnItsOwnLine) {
  // A root with both text and a child puts the text on a line of its own at the child's
  // indentation.
  Element root("ROOT", "note");
  root.add_child("a", "1");
  EXPECT_EQ(serialize_estimation_xml(root),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ROOT>\n  note\n  <a>1</a>\n</ROOT>\n");
}

TEST(SerializeEstimationXml, RefusesWhatNoXmlReaderAccepts) {
  // The first four are broken UTF-8: a stray byte, a sequence cut short, an overlong slash and a
  // surrogate. The explicit length 4 keeps the NUL, which would otherwise end the string after
  // three bytes.
  const std::string bad_texts[] = {"\xff", "a\xe3\x81", "\xc0\xaf", "\xed\xa0\x80", std::string("nul\0", 4), "bell\x07"};
  for (const auto& text : bad_texts) {
    Element in_text("ROOT", text);
    EXPECT_THROW(serialize_estimation_xml(in_text), std::invalid_argument);
    Element in_attribute("ROOT");
    in_attribute.set("a", text);
    EXPECT_THROW(serialize_estimation_xml(in_attribute), std::invalid_argument);
  }
  // A digit, hyphen or dot is refused only as the first character; the name accepted further down
  // holds all three later on.
  for (const char* tag : {"", "a b", "1x", "a<b", "-a", ".a"}) EXPECT_THROW(serialize_estimation_xml(Element(tag)), std::invalid_argument);
  for (char c : std::string_view(" \t\r\n<>&\"'=/!?")) {
    EXPECT_THROW(serialize_estimation_xml(Element(std::string("a") + c + "b")), std::invalid_argument) << c;
    Element attribute("ROOT");
    attribute.set(std::string("n") + c, "1");
    EXPECT_THROW(serialize_estimation_xml(attribute), std::invalid_argument) << c;
  }
  Element fine("名称-1.x_y");
  fine.set("番号", "1");
  EXPECT_NO_THROW(serialize_estimation_xml(fine));
  Element twice("ROOT");
  // The list is assigned directly so that the repeated name reaches the serialiser whatever set
  // does with a name already present.
  twice.attributes = {{"a", "1"}, {"a", "2"}};
  EXPECT_THROW(serialize_estimation_xml(twice), std::invalid_argument);
}

// Texts XML 1.0 has no form for are found before writing, with the element they sit in.
TEST(XmlTextFault, FindsEveryCharacterXmlCannotHoldAndWhere) {
  struct Case {
    std::string text;
    std::string character;  // "" when XML can carry the text
  };
  // The last literal is split because "\xFFb" would be read as a single hex escape. U+FFFD is
  // accepted although its neighbours U+FFFE and U+FFFF are refused.
  const std::vector<Case> cases = {
      {"plain 名称 \t\n\r", ""},          {std::string("a\0b", 3), "U+0000"}, {"a\x01", "U+0001"},
      {"\x1F", "U+001F"},                  {"x\xEF\xBF\xBE", "U+FFFE"},        {"\xEF\xBF\xBFy", "U+FFFF"},
      {"\xEF\xBF\xBD\xF0\x9F\x98\x80", ""}, {"a\xFF" "b", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool in_attribute : {false, true}) {
      Element root("ROOT");
      Element& block = root.add_child("体系ブロック");
      // A sound sibling comes first, so the search has to go past it and name the right element.
      block.add_child("名称", "fine");
      Element& answer = block.add_child("回答");
      if (in_attribute)
        answer.set("名称", c.text);
      else
        answer.text = c.text;
      const auto fault = find_text_xml_cannot_hold(root);
      if (c.character.empty()) {
        EXPECT_FALSE(fault);
        // The search and the serialiser must agree: no fault found means that writing succeeds.
        EXPECT_NO_THROW(serialize_estimation_xml(root));
        continue;
      }
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->character, c.character);
      EXPECT_EQ(fault->text, c.text);
      // The path joins the tags from the root with slashes, and a fault in an attribute adds @ and
      // the attribute's name.
      EXPECT_EQ(fault->element_path, in_attribute ? "ROOT/体系ブロック/回答@名称" : "ROOT/体系ブロック/回答");
      // The serialiser never writes such a text in any form.
      EXPECT_THROW(serialize_estimation_xml(root), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace velmora
