#pragma once
// The two row records of the IFC traversal.
#include <optional>
#include <string>
#include <vector>

#include "shared/ordered_map.h"
#include "shared/value.h"
#include "table/table.h"

namespace velmora::ifc {

// Named entries in insertion order; an absent entry differs from a missing value.
struct ObjectRow {
  OrderedMap<std::string, Value> entries;
};

struct QuantityRow {
  Value quantity;                                  // absent, missing, integer or real
  std::optional<std::string> structure_name;       // 構造物名
  std::optional<std::string> continuous_code;      // 連続体系管理番号
  std::optional<std::vector<std::string>> spec;    // 規格
  std::optional<std::vector<std::string>> processed_spec;  // 処理_規格
};

// One table row per record; columns are the union of the entry names in order of first
// appearance. No rows gives a table without columns.
Table object_rows_to_table(const std::vector<ObjectRow>& rows);

}  // namespace velmora::ifc
