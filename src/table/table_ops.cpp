/*
 * Filters, groups, joins, sorts and deduplicates tables, building new results and leaving the
 * inputs unchanged. Much of the work is done on row numbers: a filter or sort yields a list of
 * them, and take_rows turns such a list into a table. Grouping, joining and deduplication gather
 * the key cells of a row into a Key and look it up in a hash map, so hash_value has to agree with
 * the equality of Value. Column names are resolved once, before the rows are walked, and an
 * unknown one throws from Table::column.
 */
#include "table/table_ops.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace velmora {
namespace {

// The order between kinds for compare_values: numbers, booleans, texts, then whatever is none of
// these.
int rank(const Value& v) {
  if (v.is_number()) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_text()) return 2;
  return 3;
}

std::size_t hash_value(const Value& v) {
  // The kind seeds the hash, so the integer 1 and the real 1.0 start from different values. Kinds
  // without a case below hash to the seed alone.
  std::size_t h = static_cast<std::size_t>(v.kind()) * 0x9e3779b97f4a7c15ULL;
  switch (v.kind()) {
    case Value::Kind::Integer: return h ^ std::hash<long long>{}(v.as_integer());
    case Value::Kind::Real: return h ^ std::hash<double>{}(v.as_real() == 0.0 ? 0.0 : v.as_real());  // -0.0 == 0.0
    case Value::Kind::Text: return h ^ std::hash<std::string>{}(v.text());
    case Value::Kind::Boolean: return h ^ static_cast<std::size_t>(v.as_bool());
    default: return h;
  }
}

using Key = std::vector<Value>;

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    std::size_t h = 0;
    // Multiplying before each addition makes the position count, so (a, b) and (b, a) normally
    // hash apart. An empty key gives 0.
    for (const auto& v : key) h = h * 31 + hash_value(v);
    return h;
  }
};

// The pointers lead into the table's own columns and hold only while that vector is not changed.
// They follow the order of names, which group_sum relies on when it pairs keys with columns.
std::vector<const Column*> columns_of(const Table& table, const std::vector<std::string>& names) {
  std::vector<const Column*> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(&table.column(n));
  return out;
}

Key key_at(const std::vector<const Column*>& columns, std::size_t row) {
  Key key;
  key.reserve(columns.size());
  for (const Column* c : columns) key.push_back(c->cells[row]);
  return key;
}

bool any_missing(const Key& key) {
  return std::any_of(key.begin(), key.end(), [](const Value& v) { return v.is_missing(); });
}

// A running group sum: integers while every value is an integer, a double from the first real on.
struct Sum {
  bool real = false;
  long long i = 0;
  double d = 0.0;

  void add(const Value& v) {
    // Missing values are skipped, so a group with nothing else sums to 0.
    if (v.is_missing()) return;
    if (v.is_integer() && !real) {
      if (__builtin_add_overflow(i, v.as_integer(), &i)) throw std::invalid_argument("integer sum overflows");
      return;
    }
    if (!v.is_number()) throw std::invalid_argument("cannot sum a value that is not a number");
    // The integer total moves to d once, at the first real: 2, 3, 0.5 gives i = 5, then d = 5.0,
    // then 5.5. Later integers are added to d as doubles.
    if (!real) {
      real = true;
      d = static_cast<double>(i);
    }
    d += v.as_double();
  }
  Value result(ColumnKind kind) const {
    // A Real column keeps real sums even for a group that held only integers: 5 comes out as 5.0.
    if (kind == ColumnKind::Real) return Value(real ? d : static_cast<double>(i));
    return real ? Value(d) : Value(i);
  }
};

}  // namespace

int compare_values(const Value& a, const Value& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      // Two integers are compared as integers because doubles would merge large neighbours, such
      // as 2^53 and 2^53 + 1.
      if (a.is_integer() && b.is_integer())
        return a.as_integer() < b.as_integer() ? -1 : a.as_integer() > b.as_integer() ? 1 : 0;
      return a.as_double() < b.as_double() ? -1 : a.as_double() > b.as_double() ? 1 : 0;
    case 1: return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    case 2: {
      int c = a.text().compare(b.text());  // UTF-8 byte order is code point order
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default: return 0;
  }
}

// A row must meet all conditions, and an empty list selects every row. Row numbers come out
// ascending.
std::vector<std::size_t> select_rows(const Table& table,
                                     const std::vector<std::pair<std::string, Value>>& conditions) {
  std::vector<const Column*> columns;
  for (const auto& [name, value] : conditions) columns.push_back(&table.column(name));
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    bool match = true;
    for (std::size_t i = 0; i < columns.size() && match; ++i) match = columns[i]->cells[r] == conditions[i].second;
    if (match) rows.push_back(r);
  }
  return rows;
}

// Rows may come in any order and repeat: sort_rows passes a permutation, left_join repeats a left
// row for each match. Kinds are copied, not inferred again, and a row number past the end throws.
Table take_rows(const Table& table, const std::vector<std::size_t>& rows) {
  Table out;
  out.columns.reserve(table.column_count());
  for (const auto& c : table.columns) {
    Column column{c.name, c.kind, {}};
    column.cells.reserve(rows.size());
    for (std::size_t r : rows) column.cells.push_back(c.cells.at(r));
    out.columns.push_back(std::move(column));
  }
  return out;
}

Table group_sum(const Table& table, const std::vector<std::string>& keys, const std::string& value_column,
                bool sorted) {
  auto key_columns = columns_of(table, keys);
  const Column& values = table.column(value_column);
  std::unordered_map<Key, std::size_t, KeyHash> index;
  std::vector<Key> group_keys;
  std::vector<Sum> sums;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    Key key = key_at(key_columns, r);
    // A row with a missing key cell belongs to no group. With no key columns the key is empty, and
    // all rows fall into one group.
    if (any_missing(key)) continue;
    // The map stores a group's position in group_keys and sums, which grow together. The key is
    // copied into the map here so that it can still be moved into group_keys below.
    auto [it, inserted] = index.try_emplace(key, group_keys.size());
    if (inserted) {
      group_keys.push_back(std::move(key));
      sums.emplace_back();
    }
    sums[it->second].add(values.cells[r]);
  }
  // Group numbers are sorted instead of the groups, so keys and sums stay paired. Unsorted, the
  // groups keep the order of their first rows.
  std::vector<std::size_t> order(group_keys.size());
  std::iota(order.begin(), order.end(), 0);
  if (sorted)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        int c = compare_values(group_keys[a][k], group_keys[b][k]);
        if (c != 0) return c < 0;
      }
      return false;
    });
  Table out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::vector<Value> cells;
    cells.reserve(order.size());
    for (std::size_t g : order) cells.push_back(group_keys[g][k]);
    // Inferred afresh because rows were dropped: a Real key column of 1, missing, 2 leaves only
    // integers and becomes Integer.
    ColumnKind kind = infer_column_kind(cells);
    out.add_column(key_columns[k]->name, std::move(cells), kind);
  }
  std::vector<Value> cells;
  cells.reserve(order.size());
  for (std::size_t g : order) cells.push_back(sums[g].result(values.kind));
  ColumnKind kind = infer_column_kind(cells);
  out.add_column(values.name, std::move(cells), kind);
  return out;
}

Table left_join(const Table& left, const Table& right, const std::vector<std::string>& left_keys,
                const std::vector<std::string>& right_keys) {
  if (left_keys.size() != right_keys.size()) throw std::invalid_argument("left_join: key lists differ in length");
  auto lk = columns_of(left, left_keys);
  auto rk = columns_of(right, right_keys);
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> matches;
  for (std::size_t r = 0; r < right.row_count(); ++r) {
    Key key = key_at(rk, r);
    // Rows are added in ascending order, so the matches of a left row come out in the right
    // table's order.
    if (!any_missing(key)) matches[std::move(key)].push_back(r);
  }
  std::vector<std::size_t> left_rows;
  std::vector<std::ptrdiff_t> right_rows;  // -1: no match
  for (std::size_t r = 0; r < left.row_count(); ++r) {
    Key key = key_at(lk, r);
    // A missing key cell matches nothing, not even another missing one, but the left row is still
    // kept.
    auto it = any_missing(key) ? matches.end() : matches.find(key);
    if (it == matches.end()) {
      left_rows.push_back(r);
      right_rows.push_back(-1);
      continue;
    }
    // One output row per match: if left row 0 matches right rows 0 and 2 and left row 1 matches
    // none, left_rows is 0, 0, 1 and right_rows is 0, 2, -1.
    for (std::size_t m : it->second) {
      left_rows.push_back(r);
      right_rows.push_back(static_cast<std::ptrdiff_t>(m));
    }
  }
  Table out = take_rows(left, left_rows);
  for (const auto& c : right.columns) {
    // The right key columns are left out, recognised by address and not by name.
    if (std::find(rk.begin(), rk.end(), &c) != rk.end()) continue;
    std::vector<Value> cells;
    cells.reserve(right_rows.size());
    for (auto m : right_rows) cells.push_back(m < 0 ? Value::missing() : c.cells[static_cast<std::size_t>(m)]);
    ColumnKind kind = infer_column_kind(cells);
    // An Integer column with unmatched rows becomes Real through its missing cells. The reverse is
    // prevented here: a Real column whose matched cells happen to be integers stays Real.
    if (kind == ColumnKind::Integer && c.kind != ColumnKind::Integer) kind = c.kind;
    out.columns.push_back(Column{c.name, kind, std::move(cells)});
  }
  return out;
}

std::vector<std::size_t> sort_order(const Table& table, const std::vector<SortKey>& keys) {
  std::vector<const Column*> columns;
  for (const auto& k : keys) columns.push_back(&table.column(k.column));
  std::vector<std::size_t> order(table.row_count());
  std::iota(order.begin(), order.end(), 0);
  // Earlier keys decide first. Rows equal in all keys stay in table order, in descending sorts
  // too, because a tie returns false either way.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Value& va = columns[k]->cells[a];
      const Value& vb = columns[k]->cells[b];
      int c = keys[k].compare ? keys[k].compare(va, vb) : compare_values(va, vb);
      // Descending flips the whole comparison, so values that rank last in ascending order come
      // first.
      if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
    }
    return false;
  });
  return order;
}

Table sort_rows(const Table& table, const std::vector<SortKey>& keys) { return take_rows(table, sort_order(table, keys)); }

std::vector<Value> distinct_values(const Table& table, const std::string& column) {
  Table one = distinct_rows(table, {column});
  // The table is a local copy, so its cells can be moved out.
  return one.columns.empty() ? std::vector<Value>{} : std::move(one.columns.front().cells);
}

Table distinct_rows(const Table& table, const std::vector<std::string>& columns) {
  auto cols = columns_of(table, columns);
  std::unordered_map<Key, bool, KeyHash> seen;
  std::vector<std::size_t> rows;
  // Insertion succeeds only for a key's first row, so that row represents its duplicates. Unlike
  // in group_sum, rows with missing cells are not dropped.
  for (std::size_t r = 0; r < table.row_count(); ++r)
    if (seen.try_emplace(key_at(cols, r), true).second) rows.push_back(r);
  Table out;
  for (const Column* c : cols) {
    std::vector<Value> cells;
    cells.reserve(rows.size());
    for (std::size_t r : rows) cells.push_back(c->cells[r]);
    out.columns.push_back(Column{c->name, c->kind, std::move(cells)});
  }
  return out;
}

}  // namespace velmora
