/*
 * Tests the table operations on small tables built in place: ordering of values, row selection,
 * grouping with sums, joining, sorting and removal of duplicates. Results are compared column by
 * column, so the expected lists also fix the row order. Missing values run through nearly all the
 * tests, since the operations treat them differently: as a match when selecting, but as no key
 * when grouping or joining.
 */
#include <gtest/gtest.h>

#include "table/table_ops.h"
#include "table/value_print.h"

namespace velmora {
namespace {

const Value M = Value::missing();

// Row 4 has no 構造物 and row 5 no 数量, while rows 0 and 3 share both keys. Tests rely on these
// positions.
Table quantities() {
  Table t;
  t.add_column("構造物", {"橋", "橋", "壁", "橋", Value(), "壁"});
  t.add_column("コード", {"1_2", "1_1", "1_2", "1_2", "1_2", "1_9"});
  t.add_column("数量", {2, 3, 4, 5, 6, M});
  return t;
}

// Neighbours are compared in both directions. Texts go by character, not amount, so "10" comes
// before "1_" and "2".
TEST(CompareValues, OrdersNumbersThenBooleansThenTextsThenMissing) {
  const std::vector<Value> ascending = {-1.5, 0, 2, 2.5, Value::boolean(false), Value::boolean(true), "10", "1_", "2", "あ", M};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare_values(ascending[i], ascending[i + 1]), 0) << i;
    EXPECT_GT(compare_values(ascending[i + 1], ascending[i]), 0) << i;
  }
  // Equal in order only: select_rows below still tells 2 from 2.0.
  EXPECT_EQ(compare_values(2, 2.0), 0);
  EXPECT_EQ(compare_values(Value(), M), 0);
}

TEST(SelectRows, AllConditionsMustHold) {
  Table t = quantities();
  EXPECT_EQ(select_rows(t, {{"構造物", "橋"}, {"コード", "1_2"}}), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(select_rows(t, {{"数量", M}}), (std::vector<std::size_t>{5}));
  EXPECT_TRUE(select_rows(t, {{"数量", 2.0}}).empty());  // 2 and 2.0 are different values
  Table some = take_rows(t, {3, 0});
  // Rows come in the order asked for, 3 before 0.
  EXPECT_EQ(some.column("数量").cells, (std::vector<Value>{5, 2}));
  EXPECT_THROW(select_rows(t, {{"無い", 1}}), std::out_of_range);
}

// Row 4 is dropped for its missing key. Rows 0 and 3 form one group, 2 + 5 = 7, and 壁 with 1_9 has
// only a missing quantity.
TEST(GroupSum, SortedGroupsSkipMissingKeysAndValues) {
  Table g = group_sum(quantities(), {"構造物", "コード"}, "数量");
  EXPECT_EQ(g.column_names(), (std::vector<std::string>{"構造物", "コード", "数量"}));
  EXPECT_EQ(g.column("構造物").cells, (std::vector<Value>{"壁", "壁", "橋", "橋"}));
  EXPECT_EQ(g.column("コード").cells, (std::vector<Value>{"1_2", "1_9", "1_1", "1_2"}));
  // A group without any quantity sums to 0; integer sums stay integers.
  EXPECT_EQ(g.column("数量").cells, (std::vector<Value>{4, 0, 3, 7}));

  // The last argument turns sorting off, leaving groups in order of first appearance.
  Table first_seen = group_sum(quantities(), {"構造物"}, "数量", false);
  EXPECT_EQ(first_seen.column("構造物").cells, (std::vector<Value>{"橋", "壁"}));
}

TEST(GroupSum, RealsAndRealColumns) {
  Table t;
  t.add_column("k", {"a", "a", "b", "c"});
  t.add_column("v", {1, 0.5, 2, M});
  Table g = group_sum(t, {"k"}, "v");
  // Integer and real mix within a group, 1 + 0.5 = 1.5, while b keeps its integer 2.
  EXPECT_EQ(g.column("v").cells, (std::vector<Value>{1.5, 2, 0}));

  // Replacing the column directly sets its kind by hand. A Real column gives real sums, even 0.0
  // for the group without values.
  t.columns[1] = Column{"v", ColumnKind::Real, {1.0, 2.0, 3.0, M}};
  g = group_sum(t, {"k"}, "v");
  EXPECT_EQ(g.column("v").cells, (std::vector<Value>{3.0, 3.0, 0.0}));
  EXPECT_EQ(g.column("v").kind, ColumnKind::Real);

  t.columns[1] = Column{"v", ColumnKind::Mixed, {1, "x", 3, M}};
  EXPECT_THROW(group_sum(t, {"k"}, "v"), std::invalid_argument);
  // Group a would need 9223372036854775807 + 1, beyond 64 bits, and this is an error rather than a
  // wrapped or real sum.
  t.columns[1] = Column{"v", ColumnKind::Integer, {9223372036854775807LL, 1, 0, 0}};
  EXPECT_THROW(group_sum(t, {"k"}, "v"), std::invalid_argument);
}

// Code "2" occurs twice on the right, so its left row appears twice, b before b2. A missing key
// matches nothing, not even another missing key, so the row with 40 gets no name.
TEST(LeftJoin, EveryMatchInRightOrderAndUnmatchedRowsKept) {
  Table left;
  left.add_column("code", {"1", "2", "3", Value()});
  left.add_column("qty", {10, 20, 30, 40});
  Table right;
  right.add_column("code", {"2", "1", "2", Value()});
  right.add_column("name", {"b", "a", "b2", "none"});
  right.add_column("unit", {"m", "m3", "t", "x"}, ColumnKind::Mixed);
  Table j = left_join(left, right, {"code"}, {"code"});
  EXPECT_EQ(j.column_names(), (std::vector<std::string>{"code", "qty", "name", "unit"}));
  EXPECT_EQ(j.column("code").cells, (std::vector<Value>{"1", "2", "2", "3", Value()}));
  EXPECT_EQ(j.column("qty").cells, (std::vector<Value>{10, 20, 20, 30, 40}));
  EXPECT_EQ(j.column("name").cells, (std::vector<Value>{"a", "b", "b2", M, M}));
  EXPECT_EQ(j.column("unit").cells, (std::vector<Value>{"m3", "m", "t", M, M}));
  // Both key lists must have the same length.
  EXPECT_THROW(left_join(left, right, {"code", "qty"}, {"code"}), std::invalid_argument);
}

TEST(SortRows, StableMultiKeyWithDirectionAndCustomOrder) {
  Table t;
  t.add_column("sta", {"100", "20", "3.5", "20", "20"});
  t.add_column("code", {"b", "b", "a", "a", "b"});
  t.add_column("id", {0, 1, 2, 3, 4});
  // A comparator returns negative, zero or positive. std::stod throws on text that is not a
  // number, so it suits only columns like this one.
  auto as_number = [](const Value& a, const Value& b) {
    double x = std::stod(a.text()), y = std::stod(b.text());
    return x < y ? -1 : x > y ? 1 : 0;
  };
  Table s = sort_rows(t, {{"sta", true, as_number}, {"code", true, nullptr}});
  EXPECT_EQ(s.column("id").cells, (std::vector<Value>{2, 3, 1, 4, 0}));  // 1 before 4: stable
  s = sort_rows(t, {{"sta", true, nullptr}});
  EXPECT_EQ(s.column("id").cells, (std::vector<Value>{0, 1, 3, 4, 2}));  // as texts
  // Descending order still keeps ties in their original order: 0, 1, 4 and not 4, 1, 0.
  s = sort_rows(t, {{"code", false, nullptr}});
  EXPECT_EQ(s.column("id").cells, (std::vector<Value>{0, 1, 4, 2, 3}));
}

TEST(Distinct, FirstAppearanceOrder) {
  Table t;
  t.add_column("code", {"1", "2", "1", "2", "1"});
  t.add_column("unit", {"m", "m", "m", "t", M});
  t.add_column("other", {1, 2, 3, 4, 5});
  EXPECT_EQ(distinct_values(t, "code"), (std::vector<Value>{"1", "2"}));
  // Only the named columns decide and are kept. Row 2 repeats row 0, while row 4 stays because a
  // missing unit differs from "m".
  Table d = distinct_rows(t, {"code", "unit"});
  EXPECT_EQ(d.column_names(), (std::vector<std::string>{"code", "unit"}));
  EXPECT_EQ(d.column("code").cells, (std::vector<Value>{"1", "2", "2", "1"}));
  EXPECT_EQ(d.column("unit").cells, (std::vector<Value>{"m", "m", "t", M}));
}

}  // namespace
}  // namespace velmora
