#pragma once
// A plain column-major table: named columns in order, each with its cells and its kind.
// Column names are values because a header cell can hold a number.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/value.h"

namespace velmora {

// Integer: every cell an integer, none missing. Real: numbers with possibly missing cells.
// Mixed: anything else (texts, booleans, numbers as read).
enum class ColumnKind : unsigned char { Integer, Real, Mixed };

struct Column {
  Value name;
  ColumnKind kind = ColumnKind::Mixed;
  std::vector<Value> cells;

  // The name as text (a number name in its text form).
  std::string name_text() const;
  bool operator==(const Column&) const = default;
};

class Table {
 public:
  std::vector<Column> columns;

  std::size_t column_count() const { return columns.size(); }
  std::size_t row_count() const { return columns.empty() ? 0 : columns.front().cells.size(); }
  bool empty() const { return columns.empty() || row_count() == 0; }

  // Index of the first column whose name is this text, or -1.
  int find_column(std::string_view name) const;
  Column& column(std::string_view name);
  const Column& column(std::string_view name) const;
  const Value& at(std::size_t row, std::string_view column_name) const { return column(column_name).cells.at(row); }

  // Adds a column at the end (its cell count must match the other columns).
  Column& add_column(Value name, std::vector<Value> cells, ColumnKind kind = ColumnKind::Mixed);
  // Appends a row given in column order.
  void append_row(std::vector<Value> row);
  std::vector<std::string> column_names() const;

  bool operator==(const Table& other) const { return columns == other.columns; }
};

// Recomputes a column's kind from its cells (Integer, Real or Mixed).
ColumnKind infer_column_kind(const std::vector<Value>& cells);

}  // namespace velmora
