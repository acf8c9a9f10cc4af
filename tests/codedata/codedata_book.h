#pragma once
// Code data workbooks for the loader tests: the 21 workbook columns and rows built from
// their level codes and names.
#include <array>
#include <string>
#include <vector>

#include "fixtures/xlsx_builder.h"
#include "shared/vocabulary.h"

namespace velmora::codedata_test {

inline std::vector<Value> workbook_header() {
  std::vector<Value> header;
  for (std::size_t i = 0; i < 21; ++i) header.emplace_back(EXPECTED_COLUMNS[i]);
  return header;
}

// One workbook row: five codes and names, then the eleven other columns.
inline std::vector<Value> code_row(std::array<Value, 5> codes, std::array<Value, 5> names, Value unit = "m3") {
  std::vector<Value> row;
  for (std::size_t level = 0; level < 5; ++level) {
    row.push_back(codes[level]);
    row.push_back(names[level]);
  }
  for (Value v : std::vector<Value>{unit, unit, 1, "区分", 10, "Q1", "設問名", 100, "A1", "回答名", "m"}) row.push_back(v);
  return row;
}

inline std::vector<Value> simple_row(int l4_code, const std::string& l4_name = "型枠") {
  return code_row({1, 2, 3, 4, l4_code}, {"道路", "舗装", "下層", "材料", l4_name});
}

}  // namespace velmora::codedata_test
