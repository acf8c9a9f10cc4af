// Column typing of a read sheet: a column of numbers and number texts becomes numeric.
#include <cmath>
#include <optional>

#include "shared/number_text.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

// The number a cell stands for in a numeric column; nothing when the cell is not number-like.
// A missing cell, and a text reading as not-a-number, give a missing value.
std::optional<Value> as_number(const Value& v) {
  if (v.is_missing() || v.is_number()) return v.is_missing() ? Value::missing() : v;
  if (!v.is_text()) return std::nullopt;
  // Exact first, so that long digit strings keep every digit.
  if (auto i = parse_integer(v.text())) return Value(*i);
  if (auto d = parse_real(v.text())) return Value(*d);
  return std::nullopt;
}

bool integral(const Value& v) {
  if (v.is_integer()) return true;
  if (!v.is_real()) return false;
  double d = v.as_real();
  return std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

}  // namespace

void apply_column_typing(Table& table) {
  for (auto& column : table.columns) {
    if (column.cells.empty()) continue;  // nothing to judge by
    std::vector<Value> numbers;
    numbers.reserve(column.cells.size());
    bool numeric = true, all_integral = true;
    for (const auto& cell : column.cells) {
      std::optional<Value> n = as_number(cell);
      if (!n) {
        numeric = false;
        break;
      }
      if (!integral(*n)) all_integral = false;
      numbers.push_back(std::move(*n));
    }
    if (!numeric) {
      column.kind = ColumnKind::Mixed;
      continue;
    }
    if (all_integral) {
      for (auto& n : numbers)
        if (n.is_real()) n = Value(static_cast<long long>(n.as_real()));
      column.kind = ColumnKind::Integer;
    } else {
      for (auto& n : numbers)
        if (n.is_integer()) n = Value(static_cast<double>(n.as_integer()));
      column.kind = ColumnKind::Real;
    }
    column.cells = std::move(numbers);
  }
}

}  // namespace velmora
