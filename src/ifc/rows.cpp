#include "ifc/rows.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace velmora::ifc {

namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::string_view intern_entry_name(std::string_view name) {
  // Nodes of an unordered set never move, so the views stay valid for the program's life.
  static std::mutex mutex;
  static std::unordered_set<std::string, NameHash, std::equal_to<>> names;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return *it;
}

Table object_rows_to_table(const std::vector<ObjectRow>& rows) {
  Table table;
  if (rows.empty()) return table;
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::size_t> position;
  for (const auto& row : rows)
    for (const auto& [name, value] : row.entries)
      if (position.emplace(name, names.size()).second) names.push_back(name);

  // An entry a row does not have is an empty cell.
  std::vector<std::vector<Value>> cells(names.size(), std::vector<Value>(rows.size(), Value::missing()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [name, value] : rows[r].entries) cells[position.at(name)][r] = value;
  for (std::size_t c = 0; c < names.size(); ++c) {
    ColumnKind kind = infer_column_kind(cells[c]);
    table.add_column(Value(std::string(names[c])), std::move(cells[c]), kind);
  }
  return table;
}

}  // namespace velmora::ifc
