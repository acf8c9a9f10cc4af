// The IFC estimation XML tree: header, numbering, units, quantities and conditions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ifc/aggregate/estimation_xml.h"

namespace velmora::ifc {
namespace {

using Strings = std::vector<std::string>;

// One line per element: indentation, tag, attributes and text.
void outline_into(const Element& e, int depth, std::string& out) {
  // Each level indents by two spaces, so an outline shows nesting as well as order.
  out += std::string(depth * 2, ' ') + e.tag;
  for (const auto& [n, v] : e.attributes) out += " " + n + "=" + v;
  // An element without text prints its bare tag, while one with empty text prints two quotes. The
  // head section tests rely on that difference to tell an absent project name from an empty one.
  if (e.text) out += " '" + *e.text + "'";
  out += "\n";
  for (const auto& c : e.children) outline_into(c, depth + 1, out);
}
std::string outline(const Element& e) {
  std::string out;
  outline_into(e, 0, out);
  return out;
}

// Indexing creates the entry when the key is new and returns the same entry when it is repeated,
// so tests can grow one branch through several calls with the same keys.
DictEntry& child(NestedDict& d, const std::string& key) { return d[key]; }
void leaf(NestedDict& d, const std::string& key, std::string quantity, Strings spec = {}) {
  d[key].leaf = LeafRecord{std::move(quantity), std::move(spec)};
}

// Level 0 to 3 down one path; returns the level-3 dictionary.
NestedDict& path(NestedDict& top, const std::string& k0, const std::string& k1, const std::string& k2,
                 const std::string& k3) {
  return child(child(child(child(top, k0).children, k1).children, k2).children, k3).children;
}

// Walks depth first: an element's own pair comes out before those of its descendants, and these
// before its next sibling. Children with other tags, such as レベル or 単位, are skipped, and the
// element passed in is not listed itself.
std::vector<std::pair<std::string, std::string>> names_and_numbers(const Element& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Element& c : e.children) {
    if (c.tag != "体系") continue;
    out.emplace_back(c.find("名称")->text.value(), c.find("番号")->text.value());
    auto below = names_and_numbers(c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

TEST(CreateXmlFromDict, WholeTreeOfOneLeaf) {
  NestedDict dict;
  // The second piece of each key here happens to equal the expected 番号, so this case cannot show
  // which of the two rules sets the number. NumbersFollowParentPlusPosition uses keys where they
  // differ.
  NestedDict& l3 = path(dict, "0_1_土工", "1_2_掘削", "2_3_機械", "3_4_普通");
  // The quantity text splits into 12.0 and m3, while the levels above get the unit 式 and no 数量. Of
  // the three conditions only the first has six pieces and reaches the tree. The bracketed end of
  // the key appears nowhere in it.
  leaf(l3, "4_5_土砂_['a']", "12_m3", {"10_20_1_材質_2_X", "bad_item", ""});
  // The date is the part of the period before the underscore with 01 added: 202501_01 gives
  // 20250101.
  Element root = create_xml_from_dict(dict, std::string("工事A"), std::string("202501_01"));
  EXPECT_EQ(outline(root), R"(ROOT
  鏡ブロック
    ファイル名 ''
    工事名 '工事A'
    事業区分 '土工'
    工事区分 '掘削'
    適用年月日 '20250101'
  体系ブロック
    体系
      レベル '0'
      番号 '1'
      体系コード '1'
      名称 '土工'
      単位 '式'
      体系
        レベル '1'
        番号 '2'
        体系コード '2'
        名称 '掘削'
        単位 '式'
        体系
          レベル '2'
          番号 '3'
          体系コード '3'
          名称 '機械'
          単位 '式'
          体系
            レベル '3'
            番号 '4'
            体系コード '4'
            名称 '普通'
            単位 '式'
            体系
              レベル '4'
              番号 '5'
              体系コード '5'
              名称 '土砂'
              単位 'm3'
              数量 '12.0'
              条件 属性=10 区分=20
                設問 番号=1 名称=材質
                回答 番号=2 名称=X
)");
}

// A number is the parent's number plus one plus the position among its siblings, with the top
// level counting from 1. C is 3, so D1 is 4 and D2 is 5. E1 under D1 is also 5, which means
// numbers are not unique across the tree.
TEST(MakeBodySection, NumbersFollowParentPlusPosition) {
  NestedDict dict;
  NestedDict& c = child(child(dict, "0_1_A").children, "1_1_B").children;
  NestedDict& c_children = child(c, "2_1_C").children;
  leaf(child(c_children, "3_1_D1").children, "4_1_E1_[]", "1_m");
  leaf(child(c_children, "3_1_D1").children, "4_2_E2_[]", "1_m");
  leaf(child(c_children, "3_2_D2").children, "4_1_E3_[]", "1_m");
  leaf(child(child(child(child(dict, "0_2_F").children, "1_1_G").children, "2_1_H").children, "3_1_I").children,
       "4_1_J_[]", "1_m");
  Element body = make_body_section(dict);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(names_and_numbers(body), (std::vector<P>{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D1", "4"}, {"E1", "5"},
                                                     {"E2", "6"}, {"D2", "5"}, {"E3", "6"}, {"F", "2"}, {"G", "3"},
                                                     {"H", "4"}, {"I", "5"}, {"J", "6"}}));
}

// The first new element takes the given number itself and the next one adds 1, whatever the 7 and
// 8 in the keys say. The レベル child already in the parent stays in front, hence three children.
TEST(MakeBodySection, FillsAGivenParentFromAGivenNumber) {
  NestedDict level4;
  leaf(level4, "4_7_x_[]", "3_m");
  leaf(level4, "4_8_y_[]", "4_m");
  Element parent("体系");
  parent.add_child("レベル", "3");
  Element filled = make_body_section(level4, parent, 10);
  EXPECT_EQ(filled.tag, "体系");
  ASSERT_EQ(filled.children.size(), 3u);
  EXPECT_EQ(filled.children[1].find("番号")->text, "10");
  EXPECT_EQ(filled.children[2].find("番号")->text, "11");
}

TEST(MakeBodySection, QuantityRoundedToThreePlacesOnTheBinaryValue) {
  struct Case { std::string sum; std::string expected; };
  // 0.0625 is exact in binary, so it is a true tie and goes to the even digit, 0.062. 2.0005 is
  // stored slightly above its decimal value and rounds up, while 1.0005 is stored slightly below
  // and rounds down. Whole results keep one decimal place, and 1e+16 keeps its exponent.
  const Case cases[] = {{"12", "12.0"},         {"12.0", "12.0"},  {"1.23456", "1.235"}, {"0.0625", "0.062"},
                        {"2.0005", "2.001"},    {"1.0005", "1.0"}, {"0.0004", "0.0"},     {"-1.5", "-1.5"},
                        {"1e+16", "1e+16"},     {"123456789.98765", "123456789.988"}};
  for (const auto& c : cases) {
    // Each sum is checked twice, directly and through a level 4 leaf, so the tree must use the
    // same rounding.
    EXPECT_EQ(rounded_quantity_text(c.sum), c.expected) << c.sum;
    NestedDict level4;
    leaf(level4, "4_1_x_[]", c.sum + "_m3");
    Element body = make_body_section(level4);
    EXPECT_EQ(body.children.at(0).find("数量")->text, c.expected) << c.sum;
  }
  EXPECT_THROW(rounded_quantity_text("abc"), std::invalid_argument);
  EXPECT_THROW(rounded_quantity_text("inf"), std::invalid_argument);
}

TEST(MakeBodySection, UnitIsThePieceAfterTheFirstUnderscore) {
  NestedDict level4;
  leaf(level4, "4_1_x_[]", "2.5_m3_extra");
  Element body = make_body_section(level4);
  EXPECT_EQ(body.children.at(0).find("単位")->text, "m3");
  EXPECT_EQ(body.children.at(0).find("数量")->text, "2.5");
}

TEST(MakeBodySection, OnlySixPieceConditionsBecomeElements) {
  NestedDict level4;
  // Pieces are counted by underscores and must be exactly six. An underscore inside a name makes
  // seven, so that entry is dropped, yet five bare underscores give six empty pieces and an
  // element with empty values. Letters pass where numbers are usual, and the ampersand stays
  // unescaped in the tree.
  leaf(level4, "4_1_x_[]", "1_m",
       {"", "1_2_3_名_前_4_5", "1_2_3_q", "a_b_c_d_e_f", "_____", "1_2_3_名_5_A&B"});
  Element body = make_body_section(level4);
  std::string conditions;
  for (const Element& c : body.children.at(0).children)
    if (c.tag == "条件") conditions += outline(c);
  EXPECT_EQ(conditions, R"(条件 属性=a 区分=b
  設問 番号=c 名称=d
  回答 番号=e 名称=f
条件 属性= 区分=
  設問 番号= 名称=
  回答 番号= 名称=
条件 属性=1 区分=2
  設問 番号=3 名称=名
  回答 番号=5 名称=A&B
)");
}

TEST(MakeHeadSection, Cases) {
  NestedDict dict;
  // The keys are added in the order 5, 3, 9, and the head takes 二番, the first one added, not the
  // one with the lowest number.
  for (const char* k1 : {"1_5_二番", "1_3_一番", "1_9_三番"})
    leaf(path(dict, "0_1_事業", k1, "2_1_c", "3_1_d"), "4_1_e_[]", "1_m");
  // A second top-level entry must leave the head unchanged.
  path(dict, "0_2_別事業", "1_1_z", "2_1_c", "3_1_d");

  Element head = make_head_section(dict, std::nullopt, std::string("202407_02"));
  EXPECT_EQ(outline(head), R"(鏡ブロック
  ファイル名 ''
  工事名
  事業区分 '事業'
  工事区分 '二番'
  適用年月日 '20240701'
)");
  // The 01 is added even to an empty period, and a period without an underscore is used whole.
  EXPECT_EQ(make_head_section(dict, std::string(""), std::string("")).find("適用年月日")->text, "01");
  EXPECT_EQ(make_head_section(dict, std::string(""), std::string("202501")).find("適用年月日")->text, "20250101");
  EXPECT_THROW(make_head_section(dict, std::string("p"), std::nullopt), std::invalid_argument);
}

TEST(CreateXmlFromDict, EmptyDictionaryGivesEmptyBlocks) {
  // Both blocks are still present but have no children, so even ファイル名 is left out. A missing
  // period throws all the same.
  Element root = create_xml_from_dict({}, std::string("p"), std::string("202501_01"));
  EXPECT_EQ(outline(root), "ROOT\n  鏡ブロック\n  体系ブロック\n");
  EXPECT_THROW(create_xml_from_dict({}, std::string("p"), std::nullopt), std::invalid_argument);
}

TEST(MakeBodySection, MalformedKeysFail) {
  NestedDict no_digit;
  // The level is read from the first piece of the key, so it has to be a number.
  leaf(no_digit, "x_1_a", "1_m");
  EXPECT_THROW(make_body_section(no_digit), std::invalid_argument);
  NestedDict too_few;
  // Two pieces leave no name for the element.
  too_few["0_1"];
  EXPECT_THROW(make_body_section(too_few), std::invalid_argument);
  NestedDict leaf_without_unit;
  leaf(leaf_without_unit, "4_1_a_[]", "12");
  EXPECT_THROW(make_body_section(leaf_without_unit), std::invalid_argument);
  NestedDict level4_without_leaf;
  // Indexing alone makes an entry with no leaf record, which a level 4 key must have.
  level4_without_leaf["4_1_a_[]"];
  EXPECT_THROW(make_body_section(level4_without_leaf), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::ifc
