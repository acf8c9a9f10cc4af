#include "ifc/rows.h"

#include <unordered_map>

namespace velmora::ifc {

Table object_rows_to_table(const std::vector<ObjectRow>& rows) {
  Table table;
  if (rows.empty()) return table;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> position;
  for (const auto& row : rows)
    for (const auto& [name, value] : row.entries)
      if (position.emplace(name, names.size()).second) names.push_back(name);

  // An entry a row does not have is an empty cell.
  std::vector<std::vector<Value>> cells(names.size(), std::vector<Value>(rows.size(), Value::missing()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [name, value] : rows[r].entries) cells[position.at(name)][r] = value;
  for (std::size_t c = 0; c < names.size(); ++c) {
    ColumnKind kind = infer_column_kind(cells[c]);
    table.add_column(Value(names[c]), std::move(cells[c]), kind);
  }
  return table;
}

}  // namespace velmora::ifc
