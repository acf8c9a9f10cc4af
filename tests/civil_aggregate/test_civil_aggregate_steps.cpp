// Sorting, naming, summing and the nested dictionaries of the civil table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "civil/aggregate/civil_aggregate.h"
#include "fixtures/civil_aggregate_fixtures.h"

namespace velmora {
namespace {

using fixtures::civil_codedata;
using fixtures::civil_row;
using fixtures::CodedataRow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// CODES_A and CODES_B share their first four levels, so in the dictionary tests they become two
// children of one node. Joined with "_" they give the keys "1_2_3_4_5" and "1_2_3_4_6".
const std::array<std::string, 5> CODES_A = {"1", "2", "3", "4", "5"};
const std::array<std::string, 5> CODES_B = {"1", "2", "3", "4", "6"};
// No name here may contain "_", because the joined name in the code data has to split into exactly
// five parts.
const std::array<std::string, 5> NAMES_A = {"道路", "道路改良", "土工", "掘削", "掘削(土砂)"};
const std::array<std::string, 5> NAMES_B = {"道路", "道路改良", "土工", "掘削", "掘削(岩)"};

// Takes a pointer to a member, so that one column can be compared as a list, which checks the
// values and the row order at once.
std::vector<std::string> column_of(const std::vector<DfCivil>& rows, std::string DfCivil::*field) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.*field);
  return out;
}

// ---- sorting --------------------------------------------------------------------------------

TEST(CivilSort, StationsCompareAsNumbersNotTexts) {
  // By value, " 1e1 " is 10, the full-width text 15, the Devanagari one 25, the Arabic-Indic one
  // 50 and "1_000" is 1000. As texts, "100" would come before "20". The numbers serve only for
  // comparing: each row keeps its station text as written.
  std::vector<DfCivil> rows = {civil_row("No.100", "100", "L", "1", CODES_A),
                               civil_row("No.20", "20", "L", "1", CODES_A),
                               civil_row("No.3.5", "3.5", "L", "1", CODES_A),
                               civil_row("No.x", "nan", "L", "1", CODES_A),
                               civil_row("No.0", " 1e1 ", "L", "1", CODES_A),
                               civil_row("No.m", "-2", "L", "1", CODES_A),
                               civil_row("No.fw", "１５", "L", "1", CODES_A),       // full width
                               civil_row("No.us", "1_000", "L", "1", CODES_A),      // underscore
                               civil_row("No.ar", "٥٠", "L", "1", CODES_A),         // Arabic-Indic 50
                               civil_row("No.dv", "२.५e१", "L", "1", CODES_A)};     // Devanagari 25
  // A not-a-number station goes last.
  EXPECT_THAT(column_of(_sort_df_civil(rows), &DfCivil::CrossSectSta),
              ElementsAre("-2", "3.5", " 1e1 ", "１５", "20", "२.५e१", "٥٠", "100", "1_000", "nan"));
}

// All stations are equal, so the codes decide, and after them the answers, with an empty answer
// before "A_1_1". The rows first, second and third are equal in every sort key and must keep their
// input order, which takes a stable sort. LengthArea only labels the rows and isn't read as a
// number here.
TEST(CivilSort, CodesAndAnswersBreakTiesByCodePointAndEqualRowsKeepTheirOrder) {
  std::vector<DfCivil> rows = {
      civil_row("x", "5", "L", "first", {"1", "2", "3", "4", "a"}),
      civil_row("x", "5", "L", "upper", {"1", "2", "3", "4", "B"}),  // "B" < "a" by code point
      civil_row("x", "5", "L", "ten", {"1", "2", "3", "4", "10"}),   // "10" < "9" as texts
      civil_row("x", "5", "L", "nine", {"1", "2", "3", "4", "9"}),
      civil_row("x", "5", "L", "second", {"1", "2", "3", "4", "a"}),
      civil_row("x", "5", "L", "answer", {"1", "2", "3", "4", "a"}, "A_1_1"),
      civil_row("x", "5", "L", "kana", {"1", "2", "3", "4", "あ"}),
      civil_row("x", "5", "L", "third", {"1", "2", "3", "4", "a"}),
  };
  EXPECT_THAT(column_of(_sort_df_civil(rows), &DfCivil::LengthArea),
              ElementsAre("ten", "nine", "upper", "first", "second", "third", "answer", "kana"));
}

// The station is parsed even for a single row, where nothing needs comparing. "nan" is accepted by
// the sort, but "12m" isn't a number and throws.
TEST(CivilSort, StationThatIsNotANumberFails) {
  std::vector<DfCivil> rows = {civil_row("x", "12m", "L", "1", CODES_A)};
  EXPECT_THROW(_sort_df_civil(rows), CivilAggregateError);
}

// ---- names and the code dictionary ----------------------------------------------------------

class CivilNames : public ::testing::Test {
 protected:
  // CODES_A occurs twice with different names and units, so a result shows which row was used. The
  // two rows of CODES_B differ in their answer, and both belong to one code.
  Table codedata = civil_codedata({
      // Plain code without conditions, and a second row of the same code that must not win.
      {CODES_A, NAMES_A, Value("m3")},
      {CODES_A, {"x", "x", "x", "x", "x"}, Value("m2")},
      // A code with two answers; 属性 missing in the workbook arrives as the text nan.
      {CODES_B, NAMES_B, Value::missing(), Value("nan"), Value("2"), Value("1"), Value("土質"), Value("1"),
       Value("A_1_1"), Value("砂"), Value("  ")},
      {CODES_B, NAMES_B, Value::missing(), Value("7"), Value("3"), Value("2"), Value("深さ"), Value("4"),
       Value("A_2_4"), Value("2m"), Value("m")},
  });
};

// One call gives two results: it fills the names and QuestionAnswer of the rows in place, and
// returns the dictionary that _create_dict_civil needs later.
TEST_F(CivilNames, FillsLevelNamesAndQuestionAnswersAndBuildsTheCodeDictionary) {
  std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", "1", CODES_A),
                               civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1,A_2_4"),
                               civil_row("No.2", "20", "L", "1", CODES_B, "A_2_4"),
                               civil_row("No.2", "20", "L", "1", CODES_B, "A_1_1,A_2_4")};
  CodeDict dict = _set_system_name_and_create_dict_code(rows, codedata);

  EXPECT_EQ(rows[0].NameL4, "掘削(土砂)");
  EXPECT_EQ(rows[0].NameL0, "道路");
  EXPECT_EQ(rows[0].QuestionAnswer, "");
  EXPECT_EQ(rows[1].NameL4, "掘削(岩)");
  // Each answer code becomes question=answer, and the items are joined by commas in the order of
  // CodeAnswer. _create_dict_civil relies on that order to pair the two lists again.
  EXPECT_EQ(rows[1].QuestionAnswer, "土質=砂,深さ=2m");
  EXPECT_EQ(rows[2].QuestionAnswer, "深さ=2m");
  EXPECT_EQ(rows[3].QuestionAnswer, "土質=砂,深さ=2m");

  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.front().first, "1_2_3_4_5");
  EXPECT_EQ(std::get<Value>(dict.at("1_2_3_4_5").at("積算用単位")), Value("m3"));  // first code data row
  const CodeDictEntry& b = dict.at("1_2_3_4_6");
  // Three entries: the unit and the two answers. Three rows use this code, but a repeated answer
  // adds nothing.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_TRUE(std::get<Value>(b.at("積算用単位")).is_missing());
  // The answer's unit is two blanks in the code data and comes out as empty text, while the text
  // "nan" is kept as it stands.
  EXPECT_EQ(std::get<AnswerAttributes>(b.at("A_1_1")), (AnswerAttributes{"nan", "2", ""}));
  EXPECT_EQ(std::get<AnswerAttributes>(b.at("A_2_4")), (AnswerAttributes{"7", "3", "m"}));
}

// Neither case throws. A row with an unknown code gets no names and no dictionary entry, and an
// unknown answer is dropped from QuestionAnswer. The second row is left with two answer codes and
// one item, a difference that _create_dict_civil refuses.
TEST_F(CivilNames, UnknownCodeStaysUnnamedAndUnknownAnswerIsLeftOut) {
  std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", "1", {"9", "9", "9", "9", "9"}, "A_1_1"),
                               civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1,A_9_9")};
  CodeDict dict = _set_system_name_and_create_dict_code(rows, codedata);
  EXPECT_EQ(rows[0].NameL0, "");
  EXPECT_EQ(rows[0].QuestionAnswer, "");
  EXPECT_EQ(rows[1].QuestionAnswer, "土質=砂");
  EXPECT_FALSE(dict.contains("9_9_9_9_9"));
  EXPECT_FALSE(dict.at("1_2_3_4_6").contains("A_9_9"));
}

// Rows of one code and answer come together once sorted; each still gets exactly what it would
// alone: an unknown code's row keeps its own names, a row without answers its QuestionAnswer.
TEST_F(CivilNames, EachRowOfARunGetsWhatItWouldAlone) {
  // Neighbouring rows share their codes, so names found for one row could serve the next. The last
  // two rows show the limit: same codes, other answer, so QuestionAnswer must be worked out again.
  std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1"),
                               civil_row("No.2", "0", "R", "1", CODES_B, "A_1_1"),
                               civil_row("No.1", "0", "L", "1", {"9", "9", "9", "9", "9"}),
                               civil_row("No.2", "0", "L", "1", {"9", "9", "9", "9", "9"}),
                               civil_row("No.1", "0", "L", "1", CODES_A),
                               civil_row("No.2", "0", "L", "1", CODES_A),
                               civil_row("No.1", "0", "L", "1", CODES_B, "A_2_4"),
                               civil_row("No.2", "0", "L", "1", CODES_B, "A_1_1")};
  // Each row starts with a text of its own, so copying a whole result from the previous row would
  // show up as a wrong value.
  rows[2].NameL0 = "keep";
  rows[2].QuestionAnswer = "qa0";
  rows[3].NameL0 = "mine";
  rows[3].QuestionAnswer = "qa1";
  rows[4].QuestionAnswer = "pre";
  rows[5].QuestionAnswer = "pre2";
  _set_system_name_and_create_dict_code(rows, codedata);
  EXPECT_THAT(column_of(rows, &DfCivil::NameL4),
              ElementsAre("掘削(岩)", "掘削(岩)", "", "", "掘削(土砂)", "掘削(土砂)", "掘削(岩)", "掘削(岩)"));
  EXPECT_THAT(column_of(rows, &DfCivil::NameL0), ElementsAre("道路", "道路", "keep", "mine", "道路", "道路", "道路", "道路"));
  // A known code without answers leaves QuestionAnswer alone: "pre" and "pre2" are not cleared,
  // although the names of those rows are filled in.
  EXPECT_THAT(column_of(rows, &DfCivil::QuestionAnswer),
              ElementsAre("土質=砂", "土質=砂", "qa0", "qa1", "pre", "pre2", "深さ=2m", "土質=砂"));
}

TEST_F(CivilNames, JoinedNameWithoutFiveNamesFails) {
  Table bad = civil_codedata({{CODES_A, NAMES_A}});
  // Level names come from splitting this one cell at "_". Two parts can't fill five levels, so the
  // call throws instead of leaving some names empty.
  bad.column(PreprocessedCodedataColumn::CONTINUOUS_NAME).cells[0] = Value("道路_土工");
  std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", "1", CODES_A)};
  EXPECT_THROW(_set_system_name_and_create_dict_code(rows, bad), CivilAggregateError);
}

TEST_F(CivilNames, CodedataWithoutARequiredColumnFails) {
  Table bad = codedata;
  // The row has no answers and would not need an answer unit, yet the call still throws, so the
  // columns are required whatever the rows contain.
  bad.columns.erase(bad.columns.begin() + bad.find_column(PreprocessedCodedataColumn::ANSWER_UNIT));
  std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", "1", CODES_A)};
  EXPECT_THROW(_set_system_name_and_create_dict_code(rows, bad), CivilAggregateError);
}

// ---- summing ----------------------------------------------------------------------------------

struct SumCase {
  // The lengths of rows that all fall into one group, in row order.
  std::vector<std::string> values;
  std::string expected;
};

class CivilSum : public ::testing::TestWithParam<SumCase> {};

// The sum is exact decimal arithmetic, and a result with decimal places is then rounded to one
// place. 1.25 + 2.5 = 3.75 gives "3.8", while 10 + 20 stays "30" with no decimal added.
TEST_P(CivilSum, SumsExactlyAndRoundsHalfUpOnlyWithAFraction) {
  std::vector<DfCivil> rows;
  for (const auto& v : GetParam().values) rows.push_back(civil_row("No.1", "0", "L", v, CODES_A));
  auto out = _aggregate_length_area(rows);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].LengthArea, GetParam().expected);
}

// The cases mark the edges. "10.0" + "20" gives "30.0", because a written decimal place counts
// even when it is zero. 2.25 gives 2.3, where rounding halves to even would give 2.2. 0.05 three
// times is 0.15 and gives 0.2, whereas rounding each value first would give 0.3. -0.04 keeps its
// sign as "-0.0". Full-width and Arabic-Indic digits and underscores are read as well: 12.5 + 10 +
// 0.25 = 22.75 gives "22.8".
INSTANTIATE_TEST_SUITE_P(Cases, CivilSum,
                         ::testing::Values(SumCase{{"1.25", "2.5"}, "3.8"}, SumCase{{"10", "20"}, "30"},
                                           SumCase{{"10.0", "20"}, "30.0"}, SumCase{{"3.74"}, "3.7"},
                                           SumCase{{"4.00"}, "4.0"}, SumCase{{"0.1", "0.2"}, "0.3"},
                                           SumCase{{"-0.04"}, "-0.0"}, SumCase{{" 2.25 ", "0"}, "2.3"},
                                           SumCase{{"0.05", "0.05", "0.05"}, "0.2"},
                                           SumCase{{"１２.５", "1_0", "٠.٢٥"}, "22.8"},
                                           SumCase{{"１_０００", "2"}, "1002"}));

TEST(CivilAggregate, GroupsByAllKeysInOrderOfFirstAppearanceKeepingTheFirstRow) {
  auto first = civil_row("No.1", "0", "L", "1.5", CODES_A);
  first.NameL0 = "first";
  // Apart from the third row, each later row differs from the first in one part of the group key.
  // The third joins the first although its NameL0 is not "first", so names are not part of the
  // key.
  std::vector<DfCivil> rows = {
      first,
      civil_row("No.1", "0", "R", "2", CODES_A),                 // other side
      civil_row("No.1", "0", "L", "2.5", CODES_A),               // same group as the first
      civil_row("No.1", "0", "L", "4", CODES_A, "A_1_1"),        // other answers
      civil_row("No.1", "0", "L", "8", CODES_A, "", "30"),       // other accounting length
      civil_row("No.1", "0", "L", "16", CODES_B),                // other code
  };
  auto out = _aggregate_length_area(rows);
  // 1.5 + 2.5 is exactly 4.0 and keeps its decimal place, while the lengths of one-row groups
  // written as whole numbers stay whole.
  EXPECT_THAT(column_of(out, &DfCivil::LengthArea), ElementsAre("4.0", "2", "4", "8", "16"));
  EXPECT_THAT(column_of(out, &DfCivil::Side), ElementsAre("L", "R", "L", "L", "L"));
  EXPECT_EQ(out[0].NameL0, "first");
}

// A value read once serves every group it appears in: alone it is rounded as written, in a
// group of several rows it is summed first, also when a group gains its second row late.
TEST(CivilAggregate, RepeatedValuesSumPerGroup) {
  // No.1 sums 2.25 + 2.25 to 4.5; adding values already rounded to 2.3 would give 4.6. No.3 starts
  // alone and gains 0.1 in the last row: 2.25 + 0.1 = 2.35 gives "2.4". Groups come out in the
  // order No.1 to No.4, by first appearance.
  std::vector<DfCivil> rows = {
      civil_row("No.1", "0", "L", "2.25", CODES_A), civil_row("No.2", "20", "L", "2.25", CODES_A),
      civil_row("No.3", "40", "L", "2.25", CODES_A), civil_row("No.1", "0", "L", "2.25", CODES_A),
      civil_row("No.4", "60", "L", "2.25", CODES_A), civil_row("No.3", "40", "L", "0.1", CODES_A),
  };
  EXPECT_THAT(column_of(_aggregate_length_area(rows), &DfCivil::LengthArea), ElementsAre("4.5", "2.3", "2.4", "2.3"));
}

// "nan" is refused here although the station sort accepts it, since one such value would spoil the
// sum of its group. Empty text isn't taken as zero, and a comma is not a decimal point.
TEST(CivilAggregate, LengthAreaThatIsNotADecimalNumberFails) {
  for (const char* bad : {"", "abc", "1,5", "nan"}) {
    std::vector<DfCivil> rows = {civil_row("No.1", "0", "L", bad, CODES_A)};
    EXPECT_THROW(_aggregate_length_area(rows), CivilAggregateError) << bad;
  }
}

// ---- nested dictionary --------------------------------------------------------------------------

CodeDict code_dict_for_b() {
  // Has the same content as the dictionary that
  // FillsLevelNamesAndQuestionAnswersAndBuildsTheCodeDictionary expects, so the tests below can
  // run without a code data table. It covers CODES_A as well as CODES_B.
  CodeDict d;
  _update_nested_dict(d, "1_2_3_4_5", "積算用単位", CodeDictValue(Value("m3")));
  _update_nested_dict(d, "1_2_3_4_6", "積算用単位", CodeDictValue(Value::missing()));
  _update_nested_dict(d, "1_2_3_4_6", "A_1_1", CodeDictValue(AnswerAttributes{"nan", "2", ""}));
  _update_nested_dict(d, "1_2_3_4_6", "A_2_4", CodeDictValue(AnswerAttributes{"7", "3", "m"}));
  return d;
}

// The dictionary takes its node names from the rows and only units and answer attributes from the
// code dictionary. Rows built by hand therefore need their names and QuestionAnswer set before
// _create_dict_civil sees them.
DfCivil named(DfCivil r, const std::array<std::string, 5>& names, std::string qa = "") {
  r.NameL0 = names[0];
  r.NameL1 = names[1];
  r.NameL2 = names[2];
  r.NameL3 = names[3];
  r.NameL4 = names[4];
  r.QuestionAnswer = std::move(qa);
  return r;
}

TEST(CivilDictionary, NestsCodesAnswersSidesAndCrossSections) {
  std::vector<DfCivil> rows = {
      named(civil_row("No.1", "0", "L", "1.5", CODES_A, "", "20", "工事A"), NAMES_A),
      named(civil_row("No.1", "0", "", "2", CODES_B, "A_1_1,A_2_4", "20", "工事B"), NAMES_B, "土質=砂,深さ=2m=3"),
      named(civil_row("No.2", "20", "L", "3", CODES_A), NAMES_A),
      named(civil_row("No.2", "25", "L", "9", CODES_A), NAMES_A),  // same name, later station replaces
  };
  CivilDict d = _create_dict_civil(rows, code_dict_for_b());
  // The project name is that of the first row; the second row says 工事B and has no effect.
  EXPECT_EQ(d.project_name, "工事A");
  ASSERT_EQ(d.codes.size(), 1u);
  const CivilNode& l3 = d.codes.at("1").children.at("2").children.at("3").children.at("4");
  EXPECT_EQ(d.codes.at("1").name, "道路");
  EXPECT_EQ(l3.name, "掘削");
  // Only the node of the last level gets a unit; the levels above it leave the optional empty.
  EXPECT_FALSE(l3.unit.has_value());

  const CivilNode& a = l3.children.at("5");
  EXPECT_EQ(a.name, "掘削(土砂)");
  EXPECT_EQ(a.unit, Value("m3"));
  const CivilAnswerEntry& plain = a.answers.at("");
  EXPECT_TRUE(plain.conditions.empty());
  EXPECT_EQ(plain.stations.at("L").at("No.1"), "1.5");
  EXPECT_EQ(plain.stations.at("L").at("No.2"), "9");

  const CivilNode& b = l3.children.at("6");
  // Here the optional is set and holds a missing Value. That is a different state from the empty
  // optional of the upper levels: the code was found, but the code data has no unit for it.
  EXPECT_TRUE(b.unit->is_missing());
  const CivilAnswerEntry& cond = b.answers.at("A_1_1,A_2_4");
  // An empty side is a key like the others, so such lengths stay apart from those under "L".
  EXPECT_EQ(cond.stations.at("").at("No.1"), "2");
  ASSERT_EQ(cond.conditions.size(), 2u);
  // A condition joins three sources: the second and third parts of the answer code, the question
  // and answer names from the QuestionAnswer item, and the attributes stored in the code
  // dictionary.
  EXPECT_EQ(cond.conditions[0], (CivilCondition{"A_1_1", "1", "土質", "1", "砂", "", "nan", "2"}));
  // The item was "深さ=2m=3". The answer name is the part between the first and the second "=", and
  // the rest is not used.
  EXPECT_EQ(cond.conditions[1], (CivilCondition{"A_2_4", "2", "深さ", "4", "2m", "m", "7", "3"}));
}

// Every row of an answer entry gives its conditions: a later row's QuestionAnswer replaces an
// earlier one, and two paths whose codes join to the same text keep entries of their own.
TEST(CivilDictionary, ConditionsFollowEachEntrysRows) {
  CodeDict dict = code_dict_for_b();
  // Both {"1_2", "3", "4", "6", "7"} and {"1", "2_3", "4", "6", "7"} join to this key. They read
  // the same unit and attributes, yet lie on different paths of the tree, so the joined text must
  // not be used to identify an answer entry.
  _update_nested_dict(dict, "1_2_3_4_6_7", "積算用単位", CodeDictValue(Value("m")));
  _update_nested_dict(dict, "1_2_3_4_6_7", "A_1_1", CodeDictValue(AnswerAttributes{"p", "c", "u"}));
  std::vector<DfCivil> rows = {
      named(civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1"), NAMES_B, "土質=砂"),
      named(civil_row("No.2", "20", "L", "1", CODES_B, "A_1_1"), NAMES_B, "土質=粘土"),
      named(civil_row("No.3", "40", "L", "1", CODES_B, "A_1_1"), NAMES_B, "土質=粘土"),
      named(civil_row("No.1", "0", "L", "1", {"1_2", "3", "4", "6", "7"}, "A_1_1"), NAMES_A, "土質=砂"),
      named(civil_row("No.1", "0", "L", "1", {"1", "2_3", "4", "6", "7"}, "A_1_1"), NAMES_A, "土質=礫"),
  };
  const CivilDict d = _create_dict_civil(rows, dict);
  // Walks down one child per level and returns a copy of the conditions. at() throws when a level
  // is missing, so a wrong path fails the test.
  const auto conditions = [&](const std::array<std::string, 5>& codes) {
    const CivilNode* node = &d.codes.at(codes[0]);
    for (std::size_t level = 1; level < 5; ++level) node = &node->children.at(codes[level]);
    return node->answers.at("A_1_1").conditions;
  };
  ASSERT_EQ(conditions(CODES_B).size(), 1u);
  // The first row said 砂 and the later ones 粘土. The conditions are replaced and not added to, so
  // one remains, with the last name.
  EXPECT_EQ(conditions(CODES_B)[0].answer_name, "粘土");
  EXPECT_EQ(conditions(CODES_B)[0].property, "nan");
  const auto first = conditions({"1_2", "3", "4", "6", "7"});
  const auto second = conditions({"1", "2_3", "4", "6", "7"});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The attributes went in as p, c, u and stand here as u, p, c, because CivilCondition places the
  // unit before the other two.
  EXPECT_EQ(first[0], (CivilCondition{"A_1_1", "1", "土質", "1", "砂", "u", "p", "c"}));
  EXPECT_EQ(second[0].answer_name, "礫");
}

// Groups of one entry come together once sorted; a node's name is still the last group's and
// each group's lengths land under its side and cross section.
TEST(CivilDictionary, GroupsOfOneEntryInARunNameTheNodesAsTheLastDoes) {
  // Only the last level's name differs, while the codes stay those of CODES_B. The four rows thus
  // meet in one node and one answer entry.
  std::array<std::string, 5> other_names = NAMES_B;
  other_names[4] = "掘削(軟岩)";
  std::vector<DfCivil> rows = {
      named(civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1"), NAMES_B, "土質=砂"),
      named(civil_row("No.2", "0", "R", "2", CODES_B, "A_1_1"), NAMES_B, "土質=砂"),
      named(civil_row("No.3", "0", "L", "3", CODES_B, "A_1_1"), other_names, "土質=砂"),
      named(civil_row("No.4", "0", "L", "4", CODES_B, "A_1_1"), other_names, "土質=礫"),
  };
  const CivilDict d = _create_dict_civil(rows, code_dict_for_b());
  const CivilNode& b = d.codes.at("1").children.at("2").children.at("3").children.at("4").children.at("6");
  // The first two groups gave another name to this node. Skipping the name update for groups of
  // the same entry would leave that earlier one.
  EXPECT_EQ(b.name, "掘削(軟岩)");
  const CivilAnswerEntry& entry = b.answers.at("A_1_1");
  EXPECT_EQ(entry.stations.at("L").at("No.1"), "1");
  EXPECT_EQ(entry.stations.at("R").at("No.2"), "2");
  EXPECT_EQ(entry.stations.at("L").at("No.3"), "3");
  EXPECT_EQ(entry.stations.at("L").at("No.4"), "4");
  // Four groups wrote conditions for a single answer code, and the list still has one item, taken
  // from the last group.
  ASSERT_EQ(entry.conditions.size(), 1u);
  EXPECT_EQ(entry.conditions[0].answer_name, "礫");
}

TEST(CivilDictionary, CountCheckFailureTextListsBothSides) {
  // "a" and "b" don't have the three parts of an answer code either. The expected message is about
  // the counts, so the lists are compared in length before their items are taken apart.
  std::vector<DfCivil> rows = {named(civil_row("No.1", "0", "L", "1", CODES_B, "a,b"), NAMES_B, "x")};
  try {
    _create_dict_civil(rows, code_dict_for_b());
    // Without this line the test would pass if nothing were thrown.
    FAIL() << "no failure";
  } catch (const CivilAggregateError& e) {
    EXPECT_STREQ(e.what(),
                 "CodeAnswer と QuestionAnswer のサイズが異なります: CodeAnswer=['a', 'b'] (len=2), "
                 "QuestionAnswer=['x'] (len=1)");
  }
}

// Each row breaks one rule: its codes must be in the code dictionary even without answers, an
// answer code needs three parts, an item needs "=", and a well-formed answer code must be stored
// under its code.
TEST(CivilDictionary, MalformedInputsFail) {
  struct Case {
    const char* what;
    DfCivil row;
  };
  std::vector<Case> cases = {
      {"code not in the code dictionary", named(civil_row("No.1", "0", "L", "1", {"9", "9", "9", "9", "9"}), NAMES_A)},
      {"answer code with two pieces", named(civil_row("No.1", "0", "L", "1", CODES_B, "A_1"), NAMES_B, "土質=砂")},
      {"item without =", named(civil_row("No.1", "0", "L", "1", CODES_B, "A_1_1"), NAMES_B, "土質")},
      {"answer code not stored", named(civil_row("No.1", "0", "L", "1", CODES_B, "A_3_3"), NAMES_B, "x=y")},
  };
  for (const auto& c : cases)
    EXPECT_THROW(_create_dict_civil({c.row}, code_dict_for_b()), CivilAggregateError) << c.what;
  // An empty table is an error and doesn't give an empty dictionary. There would be no first row
  // to take the project name from.
  EXPECT_THAT([] { _create_dict_civil({}, CodeDict{}); },
              ::testing::ThrowsMessage<CivilAggregateError>(HasSubstr("empty")));
}

// Cross sections stay in order of first appearance, so No.2 comes before No.1. The later "99" for
// No.2 is ignored, unlike the lengths in _create_dict_civil, where a later value replaces an
// earlier one. The text is taken over without rounding, as "20.05" shows.
TEST(CivilDictionary, CrossSectionDictionaryKeepsTheFirstAccountingLengthInOrder) {
  std::vector<DfCivil> rows = {civil_row("No.2", "20", "L", "1", CODES_A, "", "20.05"),
                               civil_row("No.1", "0", "L", "1", CODES_A, "", "0"),
                               civil_row("No.2", "20", "R", "1", CODES_A, "", "99")};
  CrossSectDict d = _create_dict_cross_sect(rows);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.front().first, "No.2");
  EXPECT_EQ(d.at("No.2"), "20.05");
  EXPECT_EQ(d.at("No.1"), "0");
}

// The conversion builds the dictionaries from the groups of the rows, not from copied rows:
// both give the same, also where groups merge rows and a group's first row is not its last.
TEST(CivilDictionary, GroupsOfTheRowsGiveWhatTheAggregatedRowsGive) {
  std::vector<DfCivil> rows = {
      named(civil_row("No.2", "20", "L", "1.25", CODES_A, "", "20.05", "工事A"), NAMES_A),
      named(civil_row("No.1", "0", "", "2", CODES_B, "A_1_1,A_2_4"), NAMES_B, "土質=砂,深さ=2m=3"),
      named(civil_row("No.2", "20", "L", "2.5", CODES_A, "", "20.05"), NAMES_A),  // joins the first
      named(civil_row("No.1", "0", "L", "4", CODES_A, "", "0"), NAMES_A),
      named(civil_row("No.1", "0", "", "0.5", CODES_B, "A_1_1,A_2_4"), NAMES_B, "土質=砂,深さ=2m=3"),  // joins
  };
  // Rows 0 and 2 form the first group, 1.25 + 2.5 = 3.75, which gives "3.8". Rows 1 and 4 form the
  // second, 2 + 0.5 = 2.5, and row 3 stands alone.
  const std::vector<CivilGroup> groups = _aggregate_groups(rows);
  const std::vector<DfCivil> aggregated = _aggregate_length_area(rows);
  ASSERT_EQ(groups.size(), aggregated.size());
  for (std::size_t g = 0; g < groups.size(); ++g) EXPECT_EQ(groups[g].length_area, aggregated[g].LengthArea);
  // row is the position of the group's first row in the input vector. The groups are therefore
  // only valid together with the same rows in the same order, and both must be passed on together.
  EXPECT_EQ(groups[0].row, 0u);
  EXPECT_EQ(groups[0].length_area, "3.8");
  EXPECT_EQ(groups[1].length_area, "2.5");
  // Equality covers the whole nested dictionary, so a change made in only one of the two overloads
  // shows up here.
  EXPECT_EQ(_create_dict_civil(rows, groups, code_dict_for_b()), _create_dict_civil(aggregated, code_dict_for_b()));
  EXPECT_EQ(_create_dict_cross_sect(rows, groups), _create_dict_cross_sect(aggregated));
}

TEST(CivilDictionary, UpdateNestedDictNeverReplacesAValue) {
  // Plain int values are enough, because the helper works on any nested map of this shape.
  // Insertion is its only effect, so when several sources give the same pair of keys, the order of
  // the calls decides which value stays.
  OrderedMap<std::string, OrderedMap<std::string, int>> d;
  _update_nested_dict(d, "a", "x", 1);
  _update_nested_dict(d, "a", "x", 2);  // existing: unchanged
  _update_nested_dict(d, "a", "y", 3);  // new inner key
  _update_nested_dict(d, "b", "x", 4);  // new outer key
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at("a").at("x"), 1);
  EXPECT_EQ(d.at("a").at("y"), 3);
  EXPECT_EQ(d.at("a").size(), 2u);
  EXPECT_EQ(d.at("b").at("x"), 4);
  EXPECT_EQ(d.at("b").size(), 1u);
}

}  // namespace
}  // namespace velmora
