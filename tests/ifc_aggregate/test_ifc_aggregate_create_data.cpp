// Summing quantity rows into the check table, the XML table and the nested dictionary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ifc/aggregate/create_data.h"

namespace velmora {
// Readable values in failure messages.
inline void PrintTo(const Value& v, std::ostream* os) {
  // Missing is tested first and text is the fallback, so a value that is none of the first three
  // kinds goes to text(). The " (real)" suffix is needed because 12 and 12.0 both stream as 12,
  // and a failure caused only by the kind would otherwise show two equal values.
  if (v.is_missing()) *os << "<missing>";
  else if (v.is_integer()) *os << v.as_integer();
  else if (v.is_real()) *os << v.as_real() << " (real)";
  else *os << '"' << v.text() << '"';
}
}  // namespace velmora

namespace velmora::ifc {
namespace {

using Strings = std::vector<std::string>;

// Serves both as the header of the unit column built by codedata and as the column name handed to
// create_aggregate_data. The two must agree, since a name the table lacks makes the call throw.
const std::string UNIT = "積算用単位";

// A code data table with the three columns the aggregation reads.
struct CodeRow {
  std::string code;
  std::string name;
  // A Value rather than a string, so that a row can carry a missing unit.
  Value unit;
};

// The columns are created empty first and then filled row by row, so the order of values in
// append_row must follow the order of the add_column calls: code, name, unit.
Table codedata(const std::vector<CodeRow>& rows) {
  Table t;
  t.add_column(Value("連続体系管理番号"), {});
  t.add_column(Value("連続体系名称"), {});
  t.add_column(Value(UNIT), {});
  for (const auto& r : rows) t.append_row({Value(r.code), Value(r.name), r.unit});
  return t;
}

// Builds one input row. Leaving out the two lists gives lists that are present but empty, while
// passing std::nullopt gives absent ones; AbsentListsAreEmpty relies on that difference. Structure
// and code have no default because a row lacking either is left out of the sums.
QuantityRow qrow(Value quantity, std::optional<std::string> structure, std::optional<std::string> code,
                 std::optional<Strings> spec = Strings{}, std::optional<Strings> processed = Strings{}) {
  QuantityRow r;
  r.quantity = std::move(quantity);
  r.structure_name = std::move(structure);
  r.continuous_code = std::move(code);
  r.spec = std::move(spec);
  r.processed_spec = std::move(processed);
  return r;
}

// Code and name are parallel: each has five parts joined by "_", one per level. CODE_A and CODE_B
// differ only in the last part, so their rows share the first four level keys and part at the
// fifth.
const std::string CODE_A = "1_2_3_4_5";
const std::string NAME_A = "土工_掘削_機械_普通_土砂";
const std::string CODE_B = "1_2_3_4_6";
const std::string NAME_B = "土工_掘削_機械_普通_岩";

// The row for CODE_A is repeated on purpose. Identical code, name and unit rows must count as one
// in the join, otherwise every quantity under CODE_A would appear or be summed twice.
Table standard_codedata() {
  return codedata({{CODE_A, NAME_A, Value("m3")}, {CODE_A, NAME_A, Value("m3")}, {CODE_B, NAME_B, Value("m2")}});
}

// Flattens a column to strings so that it can be compared in one assertion. Numbers go through
// as_double and std::to_string, so an integer 4 would read "4.000000"; the callers use it on text
// columns.
std::vector<std::string> column_texts(const Table& t, const std::string& name) {
  std::vector<std::string> out;
  for (const Value& v : t.column(name).cells) out.push_back(v.is_missing() ? "<missing>" : v.is_text() ? v.text() : std::to_string(v.as_double()));
  return out;
}

// An item is put in single quotes unless it holds a single quote and no double quote, in which
// case double quotes are used. With both present, single quotes stay and the inner one is escaped:
// a'b"c becomes 'a\'b"c'. Backslashes and line breaks are escaped under either quoting, and
// non-ASCII text passes unchanged.
TEST(ListText, QuotesAndEscapesLikeALiteral) {
  struct Case { Strings items; std::string expected; };
  const Case cases[] = {
      {{}, "[]"},
      {{"a"}, "['a']"},
      {{"a", "b"}, "['a', 'b']"},
      {{""}, "['']"},
      {{"it's"}, "[\"it's\"]"},
      {{"say \"x\""}, "['say \"x\"']"},
      {{"a'b\"c"}, "['a\\'b\"c']"},
      {{"back\\slash"}, "['back\\\\slash']"},
      {{"l1\nl2\rx\ty"}, "['l1\\nl2\\rx\\ty']"},
      {{"it's\\"}, "[\"it's\\\\\"]"},
      {{"1_材質_2_ｱ"}, "['1_材質_2_ｱ']"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_text(c.items), c.expected) << c.expected;
}

// The spec goes in as b_y, a_x and comes out sorted inside its list text. The processed spec "p"
// takes part in the grouping but has no column of its own in the check table.
TEST(CreateAggregateData, CheckTableHasItsColumnsAndSortedSpecText) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(2), "橋A", CODE_A, Strings{"b_y", "a_x"}, Strings{"p"})}, UNIT);
  const Table& t = data.check_table;
  EXPECT_EQ(t.column_names(), (Strings{"構造物名", "連続体系名称", "規格", "数量", UNIT}));
  ASSERT_EQ(t.row_count(), 1u);
  EXPECT_EQ(t.at(0, "構造物名"), Value("橋A"));
  EXPECT_EQ(t.at(0, "連続体系名称"), Value(NAME_A));
  EXPECT_EQ(t.at(0, "規格"), Value("['a_x', 'b_y']"));
  EXPECT_EQ(t.at(0, "数量"), Value(2));
  // The column kind is checked besides the cell, because one real or missing quantity in the input
  // would make the whole column real.
  EXPECT_EQ(t.column("数量").kind, ColumnKind::Integer);
  EXPECT_EQ(t.at(0, UNIT), Value("m3"));
}

// The check table groups per structure, giving 4 for 橋A and 3 + 5 = 8 for 橋B, sorted by structure
// although 橋B came first. The XML table leaves the structure out of its key and adds the same rows
// to 12.
TEST(CreateAggregateData, TwoStructuresSameCodeGiveTwoCheckRowsAndOneXmlRow) {
  auto data = create_aggregate_data(
      standard_codedata(), {qrow(Value(3), "橋B", CODE_A), qrow(Value(4), "橋A", CODE_A), qrow(Value(5), "橋B", CODE_A)},
      UNIT);
  EXPECT_EQ(column_texts(data.check_table, "構造物名"), (Strings{"橋A", "橋B"}));
  EXPECT_EQ(data.check_table.at(0, "数量"), Value(4));
  EXPECT_EQ(data.check_table.at(1, "数量"), Value(8));
  // ASSERT rather than EXPECT, since the lines below index into rows and must not run when it is
  // empty.
  ASSERT_EQ(data.xml_table.rows.size(), 1u);
  const XmlTableRow& row = data.xml_table.rows[0];
  EXPECT_EQ(row.quantity, Value(12));
  EXPECT_EQ(row.unit, Value("m3"));
  EXPECT_EQ(row.continuous_code, CODE_A);
  EXPECT_EQ(row.continuous_name, NAME_A);
  // Each key is level index, code part and name part joined by "_". Only the last one also carries
  // the text of the condition list, so rows with different conditions share their upper levels.
  EXPECT_EQ(row.level_keys, (std::array<std::string, 5>{"0_1_土工", "1_2_掘削", "2_3_機械", "3_4_普通",
                                                        "4_5_土砂_[]"}));
}

// Lists are compared after sorting, so {"a", "c"} and {"c", "a"} fall into one group with 2 + 4 =
// 6. Groups are ordered item by item, a shorter list before a longer one it begins: {a}, {a, c},
// {b}.
TEST(CreateAggregateData, ConditionSetsAreSeparateGroupsOrderedItemByItem) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(1), "S", CODE_A, Strings{}, Strings{"b"}),
                                     qrow(Value(2), "S", CODE_A, Strings{}, Strings{"a", "c"}),
                                     qrow(Value(3), "S", CODE_A, Strings{}, Strings{"a"}),
                                     qrow(Value(4), "S", CODE_A, Strings{}, Strings{"c", "a"})},
                                    UNIT);
  // All four rows show the same spec text, yet three rows remain: the processed spec separates
  // groups in the check table even though it isn't displayed there.
  EXPECT_EQ(data.check_table.row_count(), 3u);
  const auto& rows = data.xml_table.rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].processed_spec, (Strings{"a"}));
  EXPECT_EQ(rows[1].processed_spec, (Strings{"a", "c"}));
  EXPECT_EQ(rows[1].quantity, Value(6));
  EXPECT_EQ(rows[2].processed_spec, (Strings{"b"}));
  EXPECT_EQ(rows[1].level_keys[3], rows[2].level_keys[3]);
  EXPECT_EQ(rows[1].level_keys[4], "4_5_土砂_['a', 'c']");
}

// Rows of a model share their lists and mostly repeat the structure of the row before: rows
// whose lists are one shared object (sorted or not), interleaved with rows holding equal or
// other lists of their own, sum as rows that share nothing.
TEST(CreateAggregateData, SharedListsSumAsListsOfTheirOwn) {
  // One object each, reused by many rows in every round. The unsorted list has to land in the same
  // group as separately owned {"a", "c"} lists, and reuse across structures and codes must not
  // merge groups.
  const SharedTexts unsorted(Strings{"c", "a"}), sorted(Strings{"a", "b"}), spec(Strings{"x=1"});
  std::vector<QuantityRow> shared, own;
  const std::vector<std::pair<std::string, Strings>> structures_and_lists = {
      {"S", {"c", "a"}}, {"S", {"a", "b"}}, {"T", {"c", "a"}}, {"S", {"a", "b"}}, {"S", {"b"}}, {"T", {"a", "c"}}};
  int k = 0;
  // Forty rounds of six rows give quantities 1 to 240. Rounds divisible by 3 use CODE_B and the
  // rest CODE_A, so the code changes between rounds while the list objects stay the same.
  for (int round = 0; round < 40; ++round) {
    for (const auto& [structure, list] : structures_and_lists) {
      // Every row gets a different quantity, so a row summed into the wrong group is likely to
      // show up as a wrong total.
      const Value quantity(++k);
      own.push_back(qrow(quantity, structure, round % 3 ? CODE_A : CODE_B, Strings{"x=1"}, list));
      QuantityRow row = qrow(quantity, structure, round % 3 ? CODE_A : CODE_B);
      row.spec = spec;
      // The list {"a", "c"} matches neither shared object and gets its own in the last branch,
      // although after sorting it equals the shared {"c", "a"}.
      if (list == Strings{"c", "a"}) row.processed_spec = unsorted;
      else if (list == Strings{"a", "b"}) row.processed_spec = sorted;
      else row.processed_spec = SharedTexts(Strings(list));
      shared.push_back(std::move(row));
    }
  }
  // The rows with lists of their own serve as the reference; both inputs have the same quantities
  // in the same order.
  const AggregateData expected = create_aggregate_data(standard_codedata(), own, UNIT);
  const AggregateData data = create_aggregate_data(standard_codedata(), shared, UNIT);
  ASSERT_EQ(data.check_table.row_count(), expected.check_table.row_count());
  EXPECT_EQ(data.check_table, expected.check_table);
  // Three distinct condition sets after sorting, {a, b}, {a, c} and {b}, times two codes.
  ASSERT_EQ(data.xml_table.rows.size(), 6u);
  ASSERT_EQ(data.xml_table.rows.size(), expected.xml_table.rows.size());
  for (std::size_t i = 0; i < data.xml_table.rows.size(); ++i) {
    EXPECT_EQ(data.xml_table.rows[i].processed_spec, expected.xml_table.rows[i].processed_spec) << i;
    EXPECT_EQ(data.xml_table.rows[i].quantity, expected.xml_table.rows[i].quantity) << i;
  }
}

TEST(CreateAggregateData, RowsWithoutStructureOrCodeTakeNoPart) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(1), std::nullopt, CODE_A), qrow(Value(2), "S", std::nullopt),
                                     qrow(Value(3), "S", CODE_B)},
                                    UNIT);
  EXPECT_EQ(column_texts(data.check_table, "連続体系名称"), (Strings{NAME_B}));
  ASSERT_EQ(data.xml_table.rows.size(), 1u);
  EXPECT_EQ(data.xml_table.rows[0].quantity, Value(3));
}

// The join keeps quantity rows that find no match: an unknown code leaves name and unit missing
// but still shows its 8. The XML table needs a unit, so neither row reaches it.
TEST(CreateAggregateData, MissingUnitOrUnknownCodeStaysInCheckTableOnly) {
  Table cd = codedata({{CODE_A, NAME_A, Value::missing()}});
  auto data = create_aggregate_data(cd, {qrow(Value(7), "S", CODE_A), qrow(Value(8), "S", "9_9_9_9_9")}, UNIT);
  const Table& t = data.check_table;
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.at(0, "連続体系名称"), Value(NAME_A));
  EXPECT_TRUE(t.at(0, UNIT).is_missing());
  EXPECT_EQ(t.at(0, "数量"), Value(7));
  EXPECT_TRUE(t.at(1, "連続体系名称").is_missing());
  EXPECT_TRUE(t.at(1, UNIT).is_missing());
  EXPECT_EQ(t.at(1, "数量"), Value(8));
  EXPECT_TRUE(data.xml_table.rows.empty());
}

// Zero is judged after summing over structures. CODE_A has 5 in S and -5 in T, both visible in the
// check table, but totals 0 for the XML; CODE_B is 0 from the start.
TEST(CreateAggregateData, ZeroSumKeptInCheckTableDroppedFromXml) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(5), "S", CODE_A), qrow(Value(-5), "T", CODE_A),
                                     qrow(Value(0), "S", CODE_B)},
                                    UNIT);
  EXPECT_EQ(data.check_table.row_count(), 3u);
  EXPECT_EQ(data.check_table.at(1, "数量"), Value(0));  // structure S, code B
  EXPECT_EQ(data.check_table.at(2, "数量"), Value(-5));
  EXPECT_TRUE(data.xml_table.rows.empty());
}

// The kind of the sum is settled over all input rows, including those later dropped for lack of a
// structure. The third row never adds to 5 + 7, yet its 1.5 or missing quantity turns 12 into
// 12.0, and the leaf text changes with it.
TEST(CreateAggregateData, IntegerSumsOnlyWhenEveryQuantityIsAnInteger) {
  struct Case {
    const char* label;
    Value dropped_row_quantity;  // quantity of a row without structure
    Value check_sum;
    std::string leaf_quantity;
  };
  const Case cases[] = {
      {"all integers", Value(1), Value(12), "12_m3"},
      {"a real in a dropped row", Value(1.5), Value(12.0), "12.0_m3"},
      {"a missing quantity", Value::missing(), Value(12.0), "12.0_m3"},
      {"an absent quantity", Value::absent(), Value(12.0), "12.0_m3"},
  };
  for (const auto& c : cases) {
    auto data = create_aggregate_data(standard_codedata(),
                                      {qrow(Value(5), "S", CODE_A), qrow(Value(7), "S", CODE_A),
                                       qrow(c.dropped_row_quantity, std::nullopt, CODE_A)},
                                      UNIT);
    EXPECT_EQ(data.check_table.at(0, "数量"), c.check_sum) << c.label;
    NestedDict dict = create_dict_from_table(data.xml_table);
    // One code and one condition set mean a single child per level, so following front() five
    // times reaches the only leaf.
    const DictEntry& leaf = dict.front().second.children.front().second.children.front().second
                                .children.front().second.children.front().second;
    ASSERT_TRUE(leaf.leaf) << c.label;
    EXPECT_EQ(leaf.leaf->quantity, c.leaf_quantity) << c.label;
  }
}

// The comparison is exact, so the order of addition matters: 0.1 + 0.2 + 0.3 gives
// 0.6000000000000001 in doubles, while starting from 0.3 gives 0.6. A missing quantity is skipped
// and doesn't spoil the sum.
TEST(CreateAggregateData, RealSumsAddInRowOrderAndSkipMissing) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(0.1), "S", CODE_A), qrow(Value::missing(), "S", CODE_A),
                                     qrow(Value(0.2), "S", CODE_A), qrow(Value(0.3), "S", CODE_A),
                                     qrow(Value::missing(), "S", CODE_B)},
                                    UNIT);
  EXPECT_EQ(data.check_table.at(0, "数量").as_real(), 0.1 + 0.2 + 0.3);
  EXPECT_EQ(data.check_table.at(1, "数量"), Value(0.0));  // no quantity at all sums to 0
  ASSERT_EQ(data.xml_table.rows.size(), 1u);
  EXPECT_EQ(data.xml_table.rows[0].quantity.as_real(), 0.1 + 0.2 + 0.3);
}

// An empty string is an item like any other: it sorts to the front, appears as '' in the level key
// and survives into the leaf's spec.
TEST(CreateAggregateData, EmptyConditionItemIsKept) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(1), "S", CODE_A, Strings{}, Strings{"x_y_1_q_2_a", ""})}, UNIT);
  ASSERT_EQ(data.xml_table.rows.size(), 1u);
  EXPECT_EQ(data.xml_table.rows[0].level_keys[4], "4_5_土砂_['', 'x_y_1_q_2_a']");
  NestedDict dict = create_dict_from_table(data.xml_table);
  const auto& leaf = *dict.front().second.children.front().second.children.front().second.children.front()
                          .second.children.front().second.leaf;
  EXPECT_EQ(leaf.spec, (Strings{"", "x_y_1_q_2_a"}));
}

// An absent list and an empty one belong to the same group, hence one row with 1 + 2 = 3.
TEST(CreateAggregateData, AbsentListsAreEmpty) {
  auto data = create_aggregate_data(standard_codedata(), {qrow(Value(1), "S", CODE_A, std::nullopt, std::nullopt),
                                                          qrow(Value(2), "S", CODE_A, Strings{}, Strings{})},
                                    UNIT);
  EXPECT_EQ(data.check_table.row_count(), 1u);
  EXPECT_EQ(data.check_table.at(0, "規格"), Value("[]"));
  EXPECT_EQ(data.check_table.at(0, "数量"), Value(3));
}

// Three code rows hold two distinct triples, so the quantity 4 appears in full under each unit,
// not split. The check table keeps the units in code table order, m3 then m2, whereas the XML
// table sorts them.
TEST(CreateAggregateData, CodeWithSeveralTriplesJoinsOncePerTriple) {
  Table cd = codedata({{CODE_A, NAME_A, Value("m3")}, {CODE_A, NAME_A, Value("m2")}, {CODE_A, NAME_A, Value("m3")}});
  auto data = create_aggregate_data(cd, {qrow(Value(4), "S", CODE_A)}, UNIT);
  EXPECT_EQ(column_texts(data.check_table, UNIT), (Strings{"m3", "m2"}));
  const auto& rows = data.xml_table.rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].unit, Value("m2"));  // ties stay in ascending unit order
  EXPECT_EQ(rows[1].unit, Value("m3"));
  // Same five keys: the later row's leaf replaces the earlier one.
  NestedDict dict = create_dict_from_table(data.xml_table);
  const auto& level4 = dict.front().second.children.front().second.children.front().second.children.front()
                           .second.children;
  ASSERT_EQ(level4.size(), 1u);
  EXPECT_EQ(level4.front().second.leaf->quantity, "4_m3");
}

// All names and units are equal, so the code alone decides the order. It is compared as one
// string, not as numbers per level: 1_1_1_1_10 follows 1_1_1_1_1, which is its prefix, and
// precedes 1_1_1_1_2.
TEST(CreateAggregateData, CodesSortByCodePointOfTheWholeJoinedCode) {
  Table cd = codedata({{"1_1_1_1_1", "a_b_c_d_e", Value("m")},
                       {"1_1_1_2_1", "a_b_c_d_e", Value("m")},
                       {"1_1_1_10_1", "a_b_c_d_e", Value("m")},
                       {"1_1_1_1_10", "a_b_c_d_e", Value("m")},
                       {"1_1_1_1_2", "a_b_c_d_e", Value("m")}});
  auto data = create_aggregate_data(cd,
                                    {qrow(Value(1), "S", "1_1_1_2_1"), qrow(Value(1), "S", "1_1_1_1_1"),
                                     qrow(Value(1), "S", "1_1_1_10_1"), qrow(Value(1), "S", "1_1_1_1_2"),
                                     qrow(Value(1), "S", "1_1_1_1_10")},
                                    UNIT);
  Strings codes;
  for (const auto& r : data.xml_table.rows) codes.push_back(r.continuous_code);
  // Level 3 codes 10, 1, 2 ("0" sorts before "_"); the last level has no "_" after it.
  EXPECT_EQ(codes, (Strings{"1_1_1_10_1", "1_1_1_1_1", "1_1_1_1_10", "1_1_1_1_2", "1_1_1_2_1"}));
  // The dictionary takes its order from the XML rows. The three rows with 1 at this level share
  // one key, so five rows leave three keys.
  NestedDict dict = create_dict_from_table(data.xml_table);
  Strings level3;
  for (const auto& [key, _] : dict.front().second.children.front().second.children.front().second.children)
    level3.push_back(key);
  EXPECT_EQ(level3, (Strings{"3_10_d", "3_1_d", "3_2_d"}));
}

// Sorting goes by structure, then code, then spec. The spec is compared as its text: "['y']" comes
// before "[]" because a quote sorts before "]", so the empty list ends up last, unlike the item by
// item order of the XML rows.
TEST(CreateAggregateData, StructureOrderDrivesCheckTable) {
  auto data = create_aggregate_data(standard_codedata(),
                                    {qrow(Value(1), "b", CODE_A), qrow(Value(1), "a", CODE_B),
                                     qrow(Value(1), "a", CODE_A), qrow(Value(1), "a", CODE_A, Strings{"z"}),
                                     qrow(Value(1), "a", CODE_A, Strings{"y"})},
                                    UNIT);
  EXPECT_EQ(column_texts(data.check_table, "構造物名"), (Strings{"a", "a", "a", "a", "b"}));
  EXPECT_EQ(column_texts(data.check_table, "規格"), (Strings{"['y']", "['z']", "[]", "[]", "[]"}));
  EXPECT_EQ(column_texts(data.check_table, "連続体系名称"), (Strings{NAME_A, NAME_A, NAME_A, NAME_B, NAME_A}));
}

// A run whose files hold no object (quantity sets that relate to nothing) has nothing to sum.
TEST(CreateAggregateData, NoRowsGiveTablesWithoutRows) {
  const AggregateData data = create_aggregate_data(standard_codedata(), {}, UNIT);
  EXPECT_EQ(data.check_table.row_count(), 0u);
  EXPECT_EQ(data.check_table.column_names(), (Strings{"構造物名", "連続体系名称", "規格", "数量", UNIT}));
  EXPECT_TRUE(data.xml_table.rows.empty());
  EXPECT_TRUE(create_dict_from_table(data.xml_table).empty());
}

TEST(CreateAggregateData, Failures) {
  // The table has no column of this name, which is reported instead of giving missing units.
  EXPECT_THROW(create_aggregate_data(standard_codedata(), {qrow(Value(1), "S", CODE_A)}, "総括表用単位"),
               std::invalid_argument);
  // Adding 1 to the largest long long has no integer result, and the sum must throw instead of
  // wrapping round.
  long long big = std::numeric_limits<long long>::max();
  EXPECT_THROW(create_aggregate_data(standard_codedata(), {qrow(Value(big), "S", CODE_A), qrow(Value(1), "S", CODE_A)},
                                     UNIT),
               std::invalid_argument);
  // A level name holding "_" would shift the names below it.
  Table cd = codedata({{CODE_A, "土工_掘削_機械_普通_土砂_A", Value("m3")}});
  // Six name parts face five code parts, so names and levels no longer pair up.
  EXPECT_THROW(create_aggregate_data(cd, {qrow(Value(1), "S", CODE_A)}, UNIT), std::invalid_argument);
  // ... but only when the row reaches the XML.
  EXPECT_NO_THROW(create_aggregate_data(cd, {qrow(Value(0), "S", CODE_A)}, UNIT));
}

TEST(CreateDictFromTable, NestsByLevelInFirstInsertionOrder) {
  XmlTable table{UNIT, {}};
  // Fixes levels 2 and 3 and leaves code and name empty, as the nesting is built from level_keys
  // alone.
  auto row = [](std::string k0, std::string k1, std::string k4, Value q, Value unit, Strings spec) {
    XmlTableRow r;
    r.unit = std::move(unit);
    r.quantity = std::move(q);
    r.processed_spec = std::move(spec);
    r.level_keys = {k0, k1, "2_1_c", "3_1_d", k4};
    return r;
  };
  table.rows.push_back(row("0_2_B", "1_1_x", "4_1_e_[]", Value(2.5), Value("m"), {}));
  // Covers the number formats of the leaf: 1e16 is written as 1e+16, and an integer unit 3 is
  // appended as _3.
  table.rows.push_back(row("0_1_A", "1_1_x", "4_1_e_[]", Value(1e16), Value(3), {"q"}));
  table.rows.push_back(row("0_2_B", "1_0_y", "4_1_e_[]", Value(7), Value("m2"), {}));
  NestedDict dict = create_dict_from_table(table);
  // Three rows give two top entries, since the third joins the first under 0_2_B. That entry stays
  // in front although 0_1_A would sort before it, and likewise 1_1_x stays ahead of 1_0_y.
  ASSERT_EQ(dict.size(), 2u);
  auto it = dict.begin();
  EXPECT_EQ(it->first, "0_2_B");
  ASSERT_EQ(it->second.children.size(), 2u);
  EXPECT_EQ(it->second.children.begin()->first, "1_1_x");
  const DictEntry& leaf = it->second.children.at("1_0_y").children.at("2_1_c").children.at("3_1_d").children.at("4_1_e_[]");
  EXPECT_EQ(leaf.leaf, (LeafRecord{"7_m2", {}}));
  const DictEntry& leaf_a = dict.at("0_1_A").children.at("1_1_x").children.at("2_1_c").children.at("3_1_d").children.at("4_1_e_[]");
  EXPECT_EQ(leaf_a.leaf, (LeafRecord{"1e+16_3", {"q"}}));
  EXPECT_EQ(dict.at("0_2_B").children.at("1_1_x").children.at("2_1_c").children.at("3_1_d").children.at("4_1_e_[]").leaf,
            (LeafRecord{"2.5_m", {}}));
}

}  // namespace
}  // namespace velmora::ifc
