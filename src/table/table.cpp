/*
 * Finds columns by name, adds columns and rows, and derives a column's kind from its cells. Both
 * column() overloads go through find_column, so they share its linear search and turn its -1 into
 * an exception. add_column and append_row check lengths before changing anything, which keeps the
 * columns equally long.
 */
#include "table/table.h"

#include "shared/number_text.h"

namespace velmora {

std::string Column::name_text() const { return value_to_text(name); }

int Table::find_column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name.is_text() ? columns[i].name.text() == name : columns[i].name_text() == name)
      return static_cast<int>(i);
  return -1;
}

Column& Table::column(std::string_view name) {
  int i = find_column(name);
  if (i < 0) throw std::out_of_range("no column " + std::string(name));
  return columns[static_cast<std::size_t>(i)];
}

const Column& Table::column(std::string_view name) const {
  int i = find_column(name);
  if (i < 0) throw std::out_of_range("no column " + std::string(name));
  return columns[static_cast<std::size_t>(i)];
}

Column& Table::add_column(Value name, std::vector<Value> cells, ColumnKind kind) {
  // The first column sets the row count, so a table without columns takes any length.
  if (!columns.empty() && cells.size() != row_count())
    throw std::invalid_argument("column length differs from the table's row count");
  columns.push_back(Column{std::move(name), kind, std::move(cells)});
  return columns.back();
}

void Table::append_row(std::vector<Value> row) {
  if (row.size() != columns.size()) throw std::invalid_argument("row length differs from the column count");
  // Kinds are not updated here: a text appended to an Integer column leaves it marked Integer.
  for (std::size_t i = 0; i < row.size(); ++i) columns[i].cells.push_back(std::move(row[i]));
}

std::vector<std::string> Table::column_names() const {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.name_text());
  return names;
}

// {1, 2} gives Integer, {1, missing} Real and {1, text} Mixed. No cells at all give Integer, since
// nothing clears all_int.
ColumnKind infer_column_kind(const std::vector<Value>& cells) {
  bool all_int = true, all_num = true;
  for (const auto& v : cells) {
    if (v.is_integer()) continue;
    all_int = false;
    if (v.is_real() || v.is_missing()) continue;
    all_num = false;
    break;
  }
  if (all_int) return ColumnKind::Integer;
  if (all_num) return ColumnKind::Real;
  return ColumnKind::Mixed;
}

}  // namespace velmora
