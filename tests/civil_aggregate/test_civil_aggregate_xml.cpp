// The civil estimation XML: header, numbering, units, conditions and cross-section records.
#include <functional>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "civil/aggregate/civil_xml_builder.h"
#include "fixtures/civil_aggregate_fixtures.h"
#include "output/save_file.h"

namespace velmora {
namespace {

using fixtures::civil_codedata;
using fixtures::civil_row;
using ::testing::ElementsAre;
using ::testing::Pair;

// The two code lists differ only at level 4, 5 against 6, so rows built from them share their
// parents on levels 0 to 3.
const std::array<std::string, 5> CODES_A = {"1", "2", "3", "4", "5"};
const std::array<std::string, 5> CODES_B = {"1", "2", "3", "4", "6"};
const std::array<std::string, 5> NAMES_A = {"道路", "道路改良", "土工", "掘削", "掘削(土砂)"};
const std::array<std::string, 5> NAMES_B = {"道路", "道路改良", "土工", "掘削", "掘削(岩)"};

// Builds a level-4 node from pairs of answer key and sides. Each side gets one station, No.1 with
// width 1.0, and keys and sides are inserted in the order given, which the numbering tests rely
// on. A key with an empty side list would add nothing, because the entry is created only when a
// side is stored.
CivilNode level4(std::string name, Value unit, std::vector<std::pair<std::string, std::vector<std::string>>> answers_sides) {
  CivilNode n;
  n.name = std::move(name);
  n.unit = std::move(unit);
  for (auto& [key, sides] : answers_sides)
    for (auto& side : sides) n.answers[key].stations[side].set("No.1", "1.0");
  return n;
}

// 1 > 2 > 3 > {4, 7}: code 4 holds level-4 code 5 with answer keys A (sides L, R) and B (L);
// code 7 holds level-4 code 8.
CivilDict numbering_dict() {
  CivilDict d;
  d.project_name = "P";
  // Each reference taken here points into a map that receives no second key, so later insertions
  // further down do not disturb it. Level 3 gets two codes and is looked up afresh for each use.
  CivilNode& l0 = d.codes["1"];
  l0.name = "道路";
  CivilNode& l1 = l0.children["2"];
  l1.name = "道路改良";
  CivilNode& l2 = l1.children["3"];
  l2.name = "土工";
  l2.children["4"].name = "掘削";
  l2.children["4"].children.set("5", level4("掘削(土砂)", Value("m3"), {{"A", {"L", "R"}}, {"B", {"L"}}}));
  l2.children["7"].name = "盛土";
  // An empty answer key with an empty side still counts as one station and therefore yields one
  // node.
  l2.children["7"].children.set("8", level4("盛土", Value::missing(), {{"", {""}}}));
  return d;
}

// The name matches the station that level4 creates, so the width is found there instead of falling
// back to 0.
CrossSectDict one_section() {
  CrossSectDict x;
  x.set("No.1", "20");
  return x;
}

struct NodeInfo {
  std::string level, number, code;
  // ElementsAre compares whole nodes, which needs this equality.
  bool operator==(const NodeInfo&) const = default;
};

// Walks depth first and records a parent before its children, which is the order in which numbers
// are handed out. Children with other tags are skipped, and each 体系 element must contain the three
// tags read here, since the results of find are dereferenced unchecked.
void collect_nodes(const Element& e, std::vector<NodeInfo>& out) {
  for (const auto& c : e.children) {
    if (c.tag != "体系") continue;
    out.push_back({*c.find("レベル")->text, *c.find("番号")->text, *c.find("体系コード")->text});
    collect_nodes(c, out);
  }
}

// Lists direct children only, in document order, so a test can check both presence and sequence.
std::vector<std::string> child_tags(const Element& e) {
  std::vector<std::string> tags;
  for (const auto& c : e.children) tags.push_back(c.tag);
  return tags;
}

// ---- header -------------------------------------------------------------------------------------

TEST(CivilXmlHeader, ConstructionTypeNamedOnlyForASingleLevel1Code) {
  // Both level-1 codes exist in the dictionary for all three cases, so only the set passed to the
  // builder decides whether a name appears. With 2 and 9 together the text is empty.
  CivilDict d = numbering_dict();
  d.codes.at("1").children["9"].name = "舗装";
  struct Case {
    std::set<std::string> l1;
    std::string expected;
  };
  for (const auto& c : {Case{{"2"}, "道路改良"}, Case{{"9"}, "舗装"}, Case{{"2", "9"}, ""}}) {
    XmlBuilder builder(d, "202501", c.l1);
    Element header("鏡ブロック");
    builder._build_header(header);
    EXPECT_THAT(child_tags(header), ElementsAre("ファイル名", "工事名", "事業区分", "工事区分", "適用年月日"));
    // The text is optional, and an absent one does not equal "". With two codes the element must
    // therefore carry an empty text, whereas the file name below may be either empty or absent.
    EXPECT_EQ(header.find("工事区分")->text, c.expected);
    EXPECT_EQ(header.find("ファイル名")->text.value_or(""), "");
    EXPECT_EQ(header.find("工事名")->text, "P");
    EXPECT_EQ(header.find("事業区分")->text, "道路");
    // The month 202501 is extended to its first day.
    EXPECT_EQ(header.find("適用年月日")->text, "20250101");
  }
}

TEST(CivilXmlHeader, MissingLevelKeysFail) {
  Element header("鏡ブロック");
  // The call is wrapped in a lambda because ThrowsMessage needs something it can invoke itself.
  EXPECT_THAT([&] { XmlBuilder(CivilDict{}, "202501", {"2"})._build_header(header); },
              ::testing::ThrowsMessage<CivilAggregateError>(::testing::StrEq("L0のキーが存在しません")));
  // X is not a level-1 code of the dictionary, so the name lookup for the single code fails.
  EXPECT_THROW(XmlBuilder(numbering_dict(), "202501", {"X"})._build_header(header), CivilAggregateError);
}

// ---- body ----------------------------------------------------------------------------------------

TEST(CivilXmlBody, OneRunningNumberThroughTheWholeSubtree) {
  // The dictionary and the builder are temporaries that last until the end of this statement. The
  // element is returned by value and can be inspected afterwards.
  Element root = XmlBuilder(numbering_dict(), "202501", {"2"})._convert_from_dict_civil_to_estimation_xml(one_section());
  EXPECT_THAT(child_tags(root), ElementsAre("鏡ブロック", "体系ブロック"));
  std::vector<NodeInfo> nodes;
  collect_nodes(*root.find("体系ブロック"), nodes);
  // Code 5 appears three times because each pair of answer key and side becomes its own node: A
  // with L, A with R and B with L take 5, 6 and 7. Code 7 then continues with 8, and its child 8
  // gets 9, so the count resumes after the deeper nodes rather than restarting for a sibling.
  EXPECT_THAT(nodes, ElementsAre(NodeInfo{"0", "1", "1"}, NodeInfo{"1", "2", "2"}, NodeInfo{"2", "3", "3"},
                                 NodeInfo{"3", "4", "4"}, NodeInfo{"4", "5", "5"}, NodeInfo{"4", "6", "5"},
                                 NodeInfo{"4", "7", "5"}, NodeInfo{"3", "8", "7"}, NodeInfo{"4", "9", "8"}));
}

TEST(CivilXmlBody, EachLevel0CodeCountsFromOne) {
  CivilDict d = numbering_dict();
  CivilNode copy = d.codes.at("1");
  d.codes.set("X", std::move(copy));
  // An empty set of level-1 codes is accepted, unlike the single unknown code in the header test.
  Element root = XmlBuilder(d, "202501", {})._convert_from_dict_civil_to_estimation_xml(one_section());
  const Element& body = *root.find("体系ブロック");
  ASSERT_EQ(body.children.size(), 2u);
  // The first subtree used the numbers 1 to 9, yet the second starts at 1 again.
  EXPECT_EQ(body.children[1].find("番号")->text, "1");
  EXPECT_EQ(body.children[1].find("体系コード")->text, "X");
}

TEST(CivilXmlBody, SiblingNodesPerAnswerKeyAndSideInFirstAppearanceOrder) {
  Element parent("p");
  XmlBuilder builder(CivilDict{}, "202501", {});
  OrderedMap<std::string, CivilNode> entries;
  entries.set("5", level4("掘削", Value("m3"), {{"A", {"L", "R"}}, {"B", {"L", "R"}}}));
  // The result is the next free number. Starting at 10, four nodes take 10 to 13 and 14 comes
  // back, which lets a caller carry on counting after the subtree.
  EXPECT_EQ(builder._build_body(parent, entries, one_section(), 10, 4), 14);
  ASSERT_EQ(parent.children.size(), 4u);
  std::vector<std::string> sides;
  for (const auto& n : parent.children) {
    EXPECT_EQ(n.find("体系コード")->text, "5");
    EXPECT_EQ(n.find("名称")->text, "掘削");
    // The side does not appear on the node itself, so it is read from the first row of the node's
    // record.
    sides.push_back(*n.find("調書")->children.at(0).get("横断位置"));
  }
  EXPECT_THAT(sides, ElementsAre("L", "R", "L", "R"));
  EXPECT_EQ(parent.children[3].find("番号")->text, "13");
}

TEST(CivilXmlBody, UnitAndQuantityFollowTheLevel4Unit) {
  struct Case {
    const char* what;
    // Three states lead to the same output: no unit at all, a unit that is missing, and a unit
    // that holds only blanks. Each is written as 式 and leaves out the quantity element.
    std::optional<Value> unit;
    std::string expected_unit;
    bool has_quantity;
  };
  const Case cases[] = {{"text unit", Value("m3"), "m3", true},
                        {"missing unit", Value::missing(), "式", false},
                        {"blank unit", Value(" \u3000"), "式", false},
                        {"empty text unit", Value(""), "式", false},
                        {"levels 0 to 3", std::nullopt, "式", false}};
  XmlBuilder builder(CivilDict{}, "202501", {});
  for (const auto& c : cases) {
    CivilNode entry;
    entry.name = "名";
    entry.unit = c.unit;
    Element parent("p");
    // The returned reference points to the element just added under parent, so parent has to
    // outlive its use.
    Element& node = builder._create_system_element(parent, "5", entry, 3, 4);
    EXPECT_EQ(node.find("単位")->text, c.expected_unit) << c.what;
    if (c.has_quantity) {
      EXPECT_THAT(child_tags(node), ElementsAre("レベル", "番号", "体系コード", "名称", "単位", "数量")) << c.what;
      const Element& quantity = *node.find("数量");
      EXPECT_THAT(quantity.attributes, ElementsAre(Pair("計", "0")));
      // The quantity has its attribute but no text, because this step writes no total.
      EXPECT_FALSE(quantity.text.has_value());
    } else {
      EXPECT_THAT(child_tags(node), ElementsAre("レベル", "番号", "体系コード", "名称", "単位")) << c.what;
    }
  }
}

TEST(CivilXmlBody, ConditionsCarryTheirAttributesInOrder) {
  CivilAnswerEntry entry;
  // The last two values of a condition, here "nan" and "2", become the attributes of the outer
  // element, while the middle five are shared between question and answer. The leading answer key
  // is not written.
  entry.conditions = {CivilCondition{"A_1_1", "1", "土質", "1", "砂", "", "nan", "2"},
                      CivilCondition{"A_2_4", "2", "深さ", "4", "2m", "m", "7", "3"}};
  Element node("体系");
  XmlBuilder(CivilDict{}, "202501", {})._create_condition_element(node, entry);
  ASSERT_EQ(node.children.size(), 2u);
  const Element& c = node.children[0];
  EXPECT_EQ(c.tag, "条件");
  EXPECT_THAT(c.attributes, ElementsAre(Pair("属性", "nan"), Pair("区分", "2")));
  EXPECT_THAT(child_tags(c), ElementsAre("設問", "回答"));
  EXPECT_THAT(c.children[0].attributes, ElementsAre(Pair("番号", "1"), Pair("名称", "土質")));
  // An empty unit is kept as an empty attribute. This differs from an empty side, which is dropped
  // from its row.
  EXPECT_THAT(c.children[1].attributes, ElementsAre(Pair("番号", "1"), Pair("名称", "砂"), Pair("単位", "")));
  EXPECT_THAT(node.children[1].children[1].attributes,
              ElementsAre(Pair("番号", "4"), Pair("名称", "2m"), Pair("単位", "m")));

  // An entry without conditions must leave the node untouched, with no empty 条件 element.
  Element empty("体系");
  XmlBuilder(CivilDict{}, "202501", {})._create_condition_element(empty, CivilAnswerEntry{});
  EXPECT_TRUE(empty.children.empty());
}

// ---- cross-section record -----------------------------------------------------------------------

TEST(CivilXmlRecord, ListsEveryCrossSectionInCodePointOrderWithZeroWhereNoQuantity) {
  // The names are inserted out of order to show that the rows are sorted. Comparison goes
  // character by character, so No.10 comes before No.2.
  CrossSectDict sections;
  sections.set("No.2", "20");
  sections.set("No.10", "20.05");
  sections.set("No.1", "20.00");
  sections.set("No.3", "1.2.3");
  CivilLengths lengths;
  // Only No.1 has a width. The other three sections must still get a row, with 0 as the width.
  lengths.set("No.1", "3.8");
  Element node("体系");
  XmlBuilder(CivilDict{}, "202501", {})._create_record_element(node, "L", lengths, sections);
  ASSERT_EQ(node.children.size(), 1u);
  const Element& record = node.children[0];
  EXPECT_EQ(record.tag, "調書");
  EXPECT_THAT(record.attributes, ElementsAre(Pair("様式", "1")));
  ASSERT_EQ(record.children.size(), 4u);
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  // Builds the expected attributes as an ordered list, so the comparison also fails when two
  // attributes swap places.
  auto row = [](std::string name, std::string length, std::string width) {
    return Attrs{{"工区番号", "0"}, {"測点", name},      {"区間長", length},
                 {"幅面積", width},  {"横断位置", "L"}, {"数量", "0"}};
  };
  // A length with a decimal point is written with one decimal, so 20.00 becomes 20.0. 20.05
  // becomes 20.1, where rounding halves to even would give 20.0. A length without a point, such as
  // 20, passes unchanged.
  EXPECT_EQ(record.children[0].attributes, row("No.1", "20.0", "3.8"));
  EXPECT_EQ(record.children[1].attributes, row("No.10", "20.1", "0"));
  EXPECT_EQ(record.children[2].attributes, row("No.2", "20", "0"));
  EXPECT_EQ(record.children[3].attributes, row("No.3", "1.2.3", "0"));  // not a number: unchanged
  for (const auto& r : record.children) EXPECT_EQ(r.tag, "行");
}

// Accounting lengths in other digits are rounded like ASCII ones, exactly at any size; one the
// exact reading refuses (the checks never admit it) fails instead of reaching the document.
TEST(CivilXmlRecord, AccountingLengthsReadInAnyDigitsAndRoundedAtAnySize) {
  struct Case {
    const char* length;
    const char* written;  // nullptr: the record cannot be built
  };
  // The decimal point decides whether a length is rounded at all: full-width ２０ has none and keeps
  // its digits, while ２０.０５ is read as 20.05 and written as 20.1. In the 28-digit case .96 rounds
  // up and carries into the last whole digit, 678 to 679, which a double could not hold. Texts
  // such as 1.x and nan. have a point but are no numbers, so they are copied as they stand.
  for (const Case& c : {Case{"２０.０５", "20.1"}, Case{"1_0.04", "10.0"}, Case{"٣.٥", "3.5"}, Case{"２０", "２０"},
                        Case{"1.5e30", "1500000000000000000000000000000.0"},
                        Case{"1234567890123456789012345678.96", "1234567890123456789012345679.0"},
                        Case{"1.0e20000", nullptr}, Case{"12345678901234567890123456.7", "12345678901234567890123456.7"},
                        Case{"1.x", "1.x"}, Case{"nan.", "nan."}}) {
    CrossSectDict sections;
    sections.set("No.1", c.length);
    CivilLengths lengths;
    lengths.set("No.1", "1");
    Element node("体系");
    XmlBuilder builder(CivilDict{}, "202501", {});
    // In the failing case there is no row to look at, so the loop moves on once the exception is
    // confirmed.
    if (!c.written) {
      EXPECT_THROW(builder._create_record_element(node, "L", lengths, sections), CivilAggregateError) << c.length;
      continue;
    }
    builder._create_record_element(node, "L", lengths, sections);
    EXPECT_THAT(node.children.at(0).children.at(0).attributes, ::testing::Contains(Pair("区間長", c.written)))
        << c.length;
  }
}

// The attribute is left out altogether instead of being written empty, and the remaining ones keep
// their order.
TEST(CivilXmlRecord, EmptySideIsLeftOutOfTheRow) {
  CivilLengths lengths;
  lengths.set("No.1", "2");
  Element node("体系");
  XmlBuilder(CivilDict{}, "202501", {})._create_record_element(node, "", lengths, one_section());
  EXPECT_THAT(node.children[0].children[0].attributes,
              ElementsAre(Pair("工区番号", "0"), Pair("測点", "No.1"), Pair("区間長", "20"), Pair("幅面積", "2"),
                          Pair("数量", "0")));
}

// ---- bytes written straight from the dictionary ---------------------------------------------------

// The document written without its tree is the tree's serialisation, byte for byte, whatever
// the dictionary holds: texts to escape, empty sides, widths missing or empty, units or none,
// conditions, several level-0 codes, no cross sections.
TEST(CivilXmlBytes, SameBytesAsTheSerialisedTree) {
  // Each case owns its dictionary and sections, so both are still alive when the builders are
  // created in the loop further down.
  struct Case {
    const char* what;
    CivilDict dict;
    std::set<std::string> l1;
    CrossSectDict sections;
  };
  std::vector<Case> cases;
  cases.push_back({"numbering", numbering_dict(), {"2"}, one_section()});
  {
    CivilDict d = numbering_dict();
    // Markup characters, quotes, a line break and a tab are escaped differently in text and in
    // attributes, so such characters are placed in both kinds of position.
    d.project_name = "工事 \"A&B\" <1>\r\n二行目\t";
    d.codes.at("1").name = "a&b<c>\"d\"";
    CivilNode& l4 = d.codes.at("1").children.at("2").children.at("3").children.at("4").children.at("5");
    l4.answers.at("A").conditions = {CivilCondition{"A_1_1", "1", "土\"質\"", "1", "砂&礫", "", "nan", "2"},
                                     CivilCondition{"A_2_4", "2", "深さ", "4", "2m", "m\t3", "7", "3"}};
    // This width is present but empty, which is a different state from a section that has no width
    // entry, such as the one named No.<&> below.
    l4.answers.at("A").stations.at("L").set("No.3", "");
    l4.answers.at("A").stations.at("L").set("No.2", "12.5");
    l4.answers["C"].stations["<&>\"\n"].set("No.1", "4");
    // The copy is made after the edits above, so the second level-0 code carries the same awkward
    // texts.
    d.codes.set("X", d.codes.at("1"));
    // The sections arrive unsorted and include an empty name, an empty length and a length that is
    // not a number, so both writers have to agree on order, rounding and pass-through.
    CrossSectDict x;
    x.set("No.2", "20.05");
    x.set("No.1", "20");
    x.set("No.3", "");
    x.set("", "1.25");
    x.set("No.<&>", "1.x");
    cases.push_back({"escapes, widths, sides and two level-0 codes", d, {"2"}, x});
  }
  // The stations still hold widths for No.1, but rows follow the section list, so the records have
  // none to write.
  cases.push_back({"no cross sections", numbering_dict(), {}, CrossSectDict{}});
  {
    CivilDict d = numbering_dict();
    // A level-3 code without children, followed by a level-4 code that has a unit but no answers.
    // Both writers must treat such dead ends alike.
    d.codes.at("1").children.at("2").children.at("3").children.set("9", CivilNode{"空", {}, {}, {}});
    d.codes.at("1").children.at("2").children.at("3").children.at("4").children.set("6", CivilNode{"空", Value("m"), {}, {}});
    // Code 3 is not on level 1 of this dictionary. With two codes given the construction type
    // stays empty, so the unknown one causes no failure.
    cases.push_back({"codes without children or answers", d, {"2", "3"}, one_section()});
  }
  for (const Case& c : cases) {
    const XmlBuilder builder(c.dict, "202501", c.l1);
    // The tree route serves as the reference here, and the direct writer must reproduce its bytes
    // exactly.
    const std::string tree = serialize_estimation_xml(builder._convert_from_dict_civil_to_estimation_xml(c.sections));
    EXPECT_EQ(builder._write_estimation_xml(c.sections), tree) << c.what;
  }
}

// The written document fails as the tree does: a missing key fails first, and a text XML cannot
// carry is refused rather than written.
TEST(CivilXmlBytes, FailsWhereTheTreeFails) {
  EXPECT_THROW(XmlBuilder(CivilDict{}, "202501", {})._write_estimation_xml(one_section()), CivilAggregateError);
  EXPECT_THROW(XmlBuilder(numbering_dict(), "202501", {"X"})._write_estimation_xml(one_section()), CivilAggregateError);
  CrossSectDict huge;
  // The exponent is beyond what the exact reading accepts. The dictionary and the level-1 code are
  // valid, so the failure can only come from the length.
  huge.set("No.1", "1.0e20000");
  EXPECT_THROW(XmlBuilder(numbering_dict(), "202501", {"2"})._write_estimation_xml(huge), CivilAggregateError);
  CivilDict d = numbering_dict();
  // XML 1.0 does not allow control characters other than tab, line feed and carriage return. This
  // failure surfaces as std::invalid_argument, not as the error type used for missing keys and
  // lengths.
  d.codes.at("1").name = "a\x01b";
  EXPECT_THROW(XmlBuilder(d, "202501", {"2"})._write_estimation_xml(one_section()), std::invalid_argument);
}

// ---- whole conversion ---------------------------------------------------------------------------

class CivilConversion : public ::testing::Test {
 protected:
  // The first row has a unit and no question. The second has a question and answer but no unit, so
  // the two level-4 nodes cover both forms of output.
  Table codedata = civil_codedata({
      {CODES_A, NAMES_A, Value("m3")},
      {CODES_B, NAMES_B, Value::missing(), Value("nan"), Value("2"), Value("1"), Value("土質"), Value("1"),
       Value("A_1_1"), Value("砂"), Value::missing()},
  });
  // The rows are deliberately out of order. The first and third share code, side and section and
  // must be added up in the document, and only the last carries the project name that the document
  // is expected to show. GoogleTest builds a new fixture for each test, so changes to these rows
  // do not leak.
  std::vector<DfCivil> rows = {
      civil_row("No.2", "20", "L", "1.25", CODES_B, "A_1_1", "20.05", "other"),
      civil_row("No.1", "0", "L", "2.5", CODES_B, "A_1_1", "0", "other"),
      civil_row("No.2", "20", "L", "2.5", CODES_B, "A_1_1", "20.05", "other"),
      civil_row("No.1", "0", "", "3", CODES_A, "", "0", "工事A&B"),
  };
};

TEST_F(CivilConversion, ReturnsTheSortedNamedTableWithEveryInputRow) {
  auto [table, document] = convert_from_df_to_dict_civil(rows, codedata, {"2"}, "202501");
  ASSERT_EQ(table.size(), 4u);
  std::vector<std::string> lengths;
  for (const auto& r : table) lengths.push_back(r.LengthArea);
  // Code 5 sorts before code 6, and No.1 before No.2 within a code. The two rows for No.2 remain
  // separate here with 1.25 and 2.5, since the summing affects the document and not the table.
  EXPECT_THAT(lengths, ElementsAre("3", "2.5", "1.25", "2.5"));
  EXPECT_EQ(table[0].NameL4, "掘削(土砂)");
  EXPECT_EQ(table[1].QuestionAnswer, "土質=砂");
  EXPECT_EQ(table[3].NameL4, "掘削(岩)");
}

TEST_F(CivilConversion, WritesTheExpectedDocument) {
  auto [table, document] = convert_from_df_to_dict_civil(rows, codedata, {"2"}, "202501");
  // The widths 1.25 and 2.5 for No.2 add up to 3.75 and are written as 3.8. The accounting length
  // 20.05 appears as 20.1, not the 20 from the same row's second value. Code 5 was measured only
  // at No.1, so its No.2 row shows width 0, and having no side it lacks the side attribute.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<ROOT>\n"
      "  <鏡ブロック>\n"
      "    <ファイル名></ファイル名>\n"
      "    <工事名>工事A&amp;B</工事名>\n"
      "    <事業区分>道路</事業区分>\n"
      "    <工事区分>道路改良</工事区分>\n"
      "    <適用年月日>20250101</適用年月日>\n"
      "  </鏡ブロック>\n"
      "  <体系ブロック>\n"
      "    <体系>\n"
      "      <レベル>0</レベル>\n"
      "      <番号>1</番号>\n"
      "      <体系コード>1</体系コード>\n"
      "      <名称>道路</名称>\n"
      "      <単位>式</単位>\n"
      "      <体系>\n"
      "        <レベル>1</レベル>\n"
      "        <番号>2</番号>\n"
      "        <体系コード>2</体系コード>\n"
      "        <名称>道路改良</名称>\n"
      "        <単位>式</単位>\n"
      "        <体系>\n"
      "          <レベル>2</レベル>\n"
      "          <番号>3</番号>\n"
      "          <体系コード>3</体系コード>\n"
      "          <名称>土工</名称>\n"
      "          <単位>式</単位>\n"
      "          <体系>\n"
      "            <レベル>3</レベル>\n"
      "            <番号>4</番号>\n"
      "            <体系コード>4</体系コード>\n"
      "            <名称>掘削</名称>\n"
      "            <単位>式</単位>\n"
      "            <体系>\n"
      "              <レベル>4</レベル>\n"
      "              <番号>5</番号>\n"
      "              <体系コード>5</体系コード>\n"
      "              <名称>掘削(土砂)</名称>\n"
      "              <単位>m3</単位>\n"
      "              <数量 計=\"0\"></数量>\n"
      "              <調書 様式=\"1\">\n"
      "                <行 工区番号=\"0\" 測点=\"No.1\" 区間長=\"0\" 幅面積=\"3\" 数量=\"0\"></行>\n"
      "                <行 工区番号=\"0\" 測点=\"No.2\" 区間長=\"20.1\" 幅面積=\"0\" 数量=\"0\"></行>\n"
      "              </調書>\n"
      "            </体系>\n"
      "            <体系>\n"
      "              <レベル>4</レベル>\n"
      "              <番号>6</番号>\n"
      "              <体系コード>6</体系コード>\n"
      "              <名称>掘削(岩)</名称>\n"
      "              <単位>式</単位>\n"
      "              <条件 属性=\"nan\" 区分=\"2\">\n"
      "                <設問 番号=\"1\" 名称=\"土質\"></設問>\n"
      "                <回答 番号=\"1\" 名称=\"砂\" 単位=\"\"></回答>\n"
      "              </条件>\n"
      "              <調書 様式=\"1\">\n"
      "                <行 工区番号=\"0\" 測点=\"No.1\" 区間長=\"0\" 幅面積=\"2.5\" 横断位置=\"L\" 数量=\"0\"></行>\n"
      "                <行 工区番号=\"0\" 測点=\"No.2\" 区間長=\"20.1\" 幅面積=\"3.8\" 横断位置=\"L\" 数量=\"0\"></行>\n"
      "              </調書>\n"
      "            </体系>\n"
      "          </体系>\n"
      "        </体系>\n"
      "      </体系>\n"
      "    </体系>\n"
      "  </体系ブロック>\n"
      "</ROOT>\n";
  EXPECT_FALSE(document.fault);
  EXPECT_EQ(document.bytes, expected);
}

// A text XML cannot carry gives no bytes but the first such text, named where the tree has it.
TEST_F(CivilConversion, TextXmlCannotCarryGivesItsPlaceInsteadOfBytes) {
  struct Case {
    const char* what;
    // Alters a copy of the fixture's rows, so each case starts from valid input.
    std::function<void(std::vector<DfCivil>&)> change;
    // Holds the offending text, the character or encoding problem found in it, and its place. An
    // attribute is marked with @ after the element path, and repeated elements carry no index.
    XmlTextFault fault;
  };
  // The project name is changed in all rows, so it does not matter which row supplies it. U+FFFE
  // is well-formed UTF-8 but excluded by XML, whereas the byte FF can never occur in UTF-8 and is
  // reported as an encoding problem instead of a code point.
  const Case cases[] = {
      {"project name", [](auto& r) { for (auto& row : r) row.ProjectName = "工事\x02"; },
       {"工事\x02", "U+0002", "ROOT/鏡ブロック/工事名"}},
      {"side", [](auto& r) { r[1].Side = "L\xEF\xBF\xBE"; },
       {"L\xEF\xBF\xBE", "U+FFFE", "ROOT/体系ブロック/体系/体系/体系/体系/体系/調書/行@横断位置"}},
      {"cross-section name", [](auto& r) { r[3].CrossSectName = "No.\xFF"; },
       {"No.\xFF", "invalid UTF-8", "ROOT/体系ブロック/体系/体系/体系/体系/体系/調書/行@測点"}},
  };
  for (const Case& c : cases) {
    std::vector<DfCivil> changed = rows;
    c.change(changed);
    auto [table, document] = convert_from_df_to_dict_civil(changed, codedata, {"2"}, "202501");
    EXPECT_TRUE(document.bytes.empty()) << c.what;
    // Stops the test here if no fault was reported, because the next line dereferences it.
    ASSERT_TRUE(document.fault) << c.what;
    EXPECT_EQ(*document.fault, c.fault) << c.what;
  }
}

TEST_F(CivilConversion, UnknownCodeWithoutAnswersFailsWhileNesting) {
  // The code data knows only 5 and 6 under this parent. The new row names no answer, so the
  // failure has to come from the unknown code itself.
  rows.push_back(civil_row("No.1", "0", "L", "1", {"1", "2", "3", "4", "99"}));
  EXPECT_THROW(convert_from_df_to_dict_civil(rows, codedata, {"2"}, "202501"), CivilAggregateError);
}

TEST_F(CivilConversion, AnswerMissingFromTheCodeDataFailsOnTheCountCheck) {
  // The field lists answer keys separated by commas. Two keys are given but only A_1_1 can be
  // resolved to a text, so the counts are 2 and 1 and the mismatch is reported.
  rows[0].CodeAnswer = "A_1_1,A_9_9";
  EXPECT_THAT([&] { convert_from_df_to_dict_civil(rows, codedata, {"2"}, "202501"); },
              ::testing::ThrowsMessage<CivilAggregateError>(::testing::HasSubstr("(len=2), QuestionAnswer=['土質=砂'] (len=1)")));
}

}  // namespace
}  // namespace velmora
