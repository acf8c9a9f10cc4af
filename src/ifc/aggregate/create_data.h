#pragma once
// IFC quantity aggregation: the quantity rows of a run are summed per structure, code and
// condition set (the check table, second sheet of result.xlsx) and per code and condition set
// over all structures (the XML table), which is then nested by work-type tree level.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifc/rows.h"
#include "shared/ordered_map.h"
#include "shared/value.h"
#include "shared/util.h"  // list_text
#include "table/table.h"

namespace velmora::ifc {

using velmora::list_text;

// One group of the XML table: one code, name, unit and condition set with a non-zero sum.
struct XmlTableRow {
  Value unit;                                // the unit cell as read (never missing here)
  std::string continuous_code;               // 連続体系管理番号
  std::string continuous_name;               // 連続体系名称
  std::vector<std::string> processed_spec;   // 処理_規格, ascending
  Value quantity;                            // integer or real sum
  std::array<std::string, 5> level_keys;     // 体系番号1 .. 体系番号5
  bool operator==(const XmlTableRow&) const = default;
};

// Rows ascending by code, name and condition list (ties by unit).
struct XmlTable {
  std::string unit_column;
  std::vector<XmlTableRow> rows;
};

struct AggregateData {
  // Columns 構造物名, 連続体系名称, 規格, 数量 and the unit column; zero sums kept.
  Table check_table;
  XmlTable xml_table;
};

// No quantity row gives the two tables without rows. Fails (std::invalid_argument) when the
// code data lacks the unit column, 連続体系管理番号 or 連続体系名称, on an integer sum out of range, and
// when a joined code or name that reaches the XML does not split into five level pieces.
AggregateData create_aggregate_data(const Table& df_cwts, const std::vector<QuantityRow>& rows,
                                    std::string_view unit_column);

// A level-4 leaf: 数量 ("<sum>_<unit>") and 規格 (the condition texts).
struct LeafRecord {
  std::string quantity;
  std::vector<std::string> spec;
  bool operator==(const LeafRecord&) const = default;
};

// A node of the nested dictionary: level keys 0 to 3 lead to children, level-4 keys to a leaf.
struct DictEntry;
using NestedDict = OrderedMap<std::string, DictEntry>;
struct DictEntry {
  NestedDict children;
  std::optional<LeafRecord> leaf;
  bool operator==(const DictEntry&) const = default;
};

// Levels keep first-insertion order; a row with the same five keys as an earlier one
// replaces its leaf.
NestedDict create_dict_from_table(const XmlTable& table);

}  // namespace velmora::ifc
