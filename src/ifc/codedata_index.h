#pragma once
// Hash indexes into the code data table, built once per processor so that reading a
// property never scans the table. Only text cells are indexed: a number cell never equals
// the text of an IFC attribute.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifc/error_checker.h"
#include "table/table.h"

namespace velmora::ifc {

class CodedataIndex {
 public:
  explicit CodedataIndex(const Table& table);

  const Table& table() const { return *table_; }
  // Rows whose 連続体系管理番号 equals the code.
  RowSelection by_code(std::string_view code) const;
  // Rows with that code and 回答番号.
  RowSelection by_code_answer(std::string_view code, std::string_view answer_code) const;
  // Rows with that code and 設問名称.
  RowSelection by_code_question(std::string_view code, std::string_view question_name) const;

 private:
  using Rows = std::vector<std::size_t>;
  RowSelection select(const std::unordered_map<std::string, Rows>& map, const std::string& key) const;

  const Table* table_;
  std::unordered_map<std::string, Rows> by_code_;
  std::unordered_map<std::string, Rows> by_code_answer_;
  std::unordered_map<std::string, Rows> by_code_question_;
};

}  // namespace velmora::ifc
