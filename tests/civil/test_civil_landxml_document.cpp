// The compact XML tree behind the J-LandXML reader: namespaces, attributes, document order,
// and hostile input refused with a clear failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "civil/civil_test_support.h"
#include "civil/landxml_document.h"

namespace velmora::landxml {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(LandXmlDocumentTest, NamesNamespacesAndAttributes) {
  const Document d = Document::parse(
      "<?xml version=\"1.0\"?>\n"
      "<r xmlns=\"urn:a\" xmlns:b=\"urn:b\" k=\"1\" b:k=\"2\">"
      "<c n=\"x\"><c n=\"deep\"/></c><b:c n=\"y\"/><c n=\"z\">text</c><d/></r>");
  EXPECT_EQ(d.namespace_uri(d.root()), "urn:a");
  EXPECT_EQ(d.local_name(d.root()), "r");
  // Only the attribute without namespace answers to a plain name.
  EXPECT_EQ(d.attribute(d.root(), "k"), "1");
  EXPECT_EQ(d.attribute(d.root(), "missing"), std::nullopt);

  const auto cs = d.children(d.root(), "urn:a", "c");
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(d.attribute(cs[0], "n"), "x");
  EXPECT_EQ(d.attribute(cs[1], "n"), "z");
  EXPECT_EQ(d.children(d.root(), "urn:b", "c").size(), 1u);
  EXPECT_TRUE(d.children(d.root(), "", "c").empty());
  EXPECT_TRUE(d.children(d.root(), "urn:a", "nothing").empty());

  const auto deep = d.first_descendant(cs[0], "urn:a", "c");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(d.attribute(*deep, "n"), "deep");
  // The search stays inside the subtree.
  EXPECT_FALSE(d.first_descendant(cs[1], "urn:a", "d").has_value());
  EXPECT_TRUE(d.first_descendant(d.root(), "urn:a", "d").has_value());
}

TEST(LandXmlDocumentTest, AttributeValuesAreDecoded) {
  const Document d = Document::parse(
      "<r a=\"x&amp;y\" b=\"&#38;&#x26;&lt;&gt;&quot;&apos;\" c=\"line\nbreak\ttab\" e=\"\" f=\"&#x6570;\"/>");
  EXPECT_EQ(d.attribute(d.root(), "a"), "x&y");
  EXPECT_EQ(d.attribute(d.root(), "b"), "&&<>\"'");
  EXPECT_EQ(d.attribute(d.root(), "c"), "line break tab");  // attribute-value normalisation
  EXPECT_EQ(d.attribute(d.root(), "e"), "");
  EXPECT_EQ(d.attribute(d.root(), "f"), "数");
}

TEST(LandXmlDocumentTest, DeclaredEncodingIsHonoured) {
  // 数量 in Shift_JIS, EUC-JP and UTF-16LE (with its byte-order mark).
  const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r a=\"\x90\x94\x97\xca\"/>";
  const std::string euc = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r a=\"\xbf\xf4\xce\xcc\"/>";
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("<r a=\"")) utf16 += {c, '\0'};
  utf16 += "\x70\x65\xcf\x91";
  for (char c : std::string("\"/>")) utf16 += {c, '\0'};
  for (const std::string& bytes : {sjis, euc, utf16}) {
    const Document d = Document::parse(bytes);
    EXPECT_EQ(d.attribute(d.root(), "a"), "数量");
  }
}

TEST(LandXmlDocumentTest, BadInputFailsClearly) {
  struct Case {
    std::string what, bytes, message;
  } cases[] = {
      {"empty", "", "not well-formed"},
      {"unclosed", "<r><a></r>", "not well-formed"},
      {"two roots", "<r/><r/>", "not well-formed"},
      {"unbound prefix", "<r><x:a/></r>", "not well-formed"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"NO-SUCH\"?><r/>", "not well-formed"},
      {"declared UTF-8, Shift_JIS bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\x90\x94\"/>",
       "not well-formed"},
      {"bytes that are not Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r a=\"\xef\x32\"/>",
       "not well-formed"},
      {"undecodable bytes after the root", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>\xef\x32",
       "not well-formed"},
      {"undeclared entity", "<r a=\"&x;\"/>", "not well-formed"},
      {"internal entity", "<!DOCTYPE r [<!ENTITY x \"y\">]><r a=\"&x;\"/>", "declares the entity"},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
       "declares the entity"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.invalid/x\"> %p;]><r/>",
       "declares the entity"},
  };
  for (const auto& c : cases) {
    try {
      Document::parse(c.bytes);
      ADD_FAILURE() << c.what << ": parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(LandXmlDocumentTest, BillionLaughsStopsAtTheFirstDeclaration) {
  std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 30; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]><r a=\"&l30;\">&l30;</r>";
  EXPECT_THROW(Document::parse(dtd), std::runtime_error);
}

TEST(LandXmlDocumentTest, NestingDepthIsBounded) {
  auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    for (std::size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  EXPECT_NO_THROW(Document::parse(nested(Document::MAX_DEPTH)));
  try {
    Document::parse(nested(Document::MAX_DEPTH + 1));
    ADD_FAILURE() << "parsed";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested deeper"));
  }
  EXPECT_THROW(Document::parse(nested(200000)), std::runtime_error);
}

TEST(LandXmlDocumentTest, ReadFileMatchesParse) {
  civil_test::TempFolder dir;
  const auto path = civil_test::write_bytes(dir / "a.xml", "<r xmlns=\"urn:a\"><c n=\"1\"/></r>");
  const Document d = Document::read_file(path);
  EXPECT_EQ(d.element_count(), 2u);
  EXPECT_THAT(d.children(d.root(), "urn:a", "c"), ElementsAre(1u));
  EXPECT_THROW(Document::read_file(dir / "missing.xml"), std::runtime_error);
}

}  // namespace
}  // namespace velmora::landxml
