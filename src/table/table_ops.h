#pragma once
// Row selection, grouping, joining, sorting and distinct values on tables. Values compare by
// Value::operator== (same kind and value; missing equals missing; 1 and 1.0 differ).
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "table/table.h"

namespace velmora {

// Order of two values: numbers by value (integers and reals together), then booleans (false
// first), then texts by code point, then missing and absent values last. Negative, 0, positive.
int compare_values(const Value& a, const Value& b);

// Indices of the rows whose cells equal the given values in every named column.
std::vector<std::size_t> select_rows(const Table& table,
                                     const std::vector<std::pair<std::string, Value>>& conditions);
// A table of the given rows, in the given order; column names and kinds unchanged.
Table take_rows(const Table& table, const std::vector<std::size_t>& rows);

// Groups rows by the key columns and sums the value column, skipping missing values (a group
// without any number sums to 0). Result columns: the keys, then the value column. Rows with a
// missing or absent key belong to no group. Groups come out in ascending key order
// (compare_values, key by key) when sorted is true, else in order of first appearance.
// The sum is an integer when every summed value is an integer, otherwise a real; an Integer
// column gives Integer sums, a Real column Real sums. Throws std::invalid_argument for a
// value that is neither a number nor missing, or an integer sum that overflows.
Table group_sum(const Table& table, const std::vector<std::string>& keys, const std::string& value_column,
                bool sorted = true);

// Every left row with every matching right row (right order), or once with missing right
// cells when nothing matches. Result columns: the left columns, then the right columns that
// are not right keys. Missing keys never match. Kinds of the right columns are recomputed.
Table left_join(const Table& left, const Table& right, const std::vector<std::string>& left_keys,
                const std::vector<std::string>& right_keys);

struct SortKey {
  std::string column;
  bool ascending = true;
  // Replaces compare_values for this key when set.
  std::function<int(const Value&, const Value&)> compare;
};
// Row order of a stable sort by the keys, first key first.
std::vector<std::size_t> sort_order(const Table& table, const std::vector<SortKey>& keys);
Table sort_rows(const Table& table, const std::vector<SortKey>& keys);

// Distinct values of a column in order of first appearance.
std::vector<Value> distinct_values(const Table& table, const std::string& column);
// The named columns of the rows whose combination of values first appears there.
Table distinct_rows(const Table& table, const std::vector<std::string>& columns);

}  // namespace velmora
