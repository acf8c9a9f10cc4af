/*
 * Indexes the code data in one pass into three hash maps, from a code alone, a code with an answer
 * number and a code with a question name to row numbers. A lookup builds the same key and returns
 * a selection that views the stored row list instead of copying it. The table and the index must
 * therefore both outlive the selections taken from them.
 */
#include "ifc/codedata_index.h"

#include "shared/vocabulary.h"

namespace velmora::ifc {

namespace {

// Length-prefixed so that no pair of texts can run into another pair.
std::string pair_key(std::string_view a, std::string_view b) {
  // The size sets the border: "a" with "bc" gives "1:abc", but "ab" with "c" gives "2:abc".
  std::string key = std::to_string(a.size());
  key += ':';
  key += a;
  key += b;
  return key;
}

const std::vector<Value>* cells_of(const Table& table, std::string_view column) {
  int i = table.find_column(column);
  return i < 0 ? nullptr : &table.columns[static_cast<std::size_t>(i)].cells;
}

}  // namespace

CodedataIndex::CodedataIndex(const Table& table) : table_(&table) {
  namespace col = PreprocessedCodedataColumn;
  const auto* codes = cells_of(table, col::CONTINUOUS_CODE);
  // Without the code column all three maps stay empty and each lookup selects no rows; a missing
  // answer or question column empties only its own map.
  if (!codes) return;
  const auto* answers = cells_of(table, col::ANSWER_CODE);
  const auto* questions = cells_of(table, col::QUESTION_NAME);
  // Rows are visited in table order, so each list is ascending and row 0 of a selection is the
  // first match in the table.
  for (std::size_t r = 0; r < codes->size(); ++r) {
    const Value& c = (*codes)[r];
    if (!c.is_text()) continue;
    by_code_[c.text()].push_back(r);
    if (answers && (*answers)[r].is_text()) by_code_answer_[pair_key(c.text(), (*answers)[r].text())].push_back(r);
    if (questions && (*questions)[r].is_text())
      by_code_question_[pair_key(c.text(), (*questions)[r].text())].push_back(r);
  }
}

RowSelection CodedataIndex::select(const std::unordered_map<std::string, Rows>& map, const std::string& key) const {
  auto it = map.find(key);
  if (it == map.end()) return RowSelection{table_, {}};
  return RowSelection{table_, std::span<const std::size_t>(it->second)};
}

RowSelection CodedataIndex::by_code(std::string_view code) const { return select(by_code_, std::string(code)); }

RowSelection CodedataIndex::by_code_answer(std::string_view code, std::string_view answer_code) const {
  return select(by_code_answer_, pair_key(code, answer_code));
}

RowSelection CodedataIndex::by_code_question(std::string_view code, std::string_view question_name) const {
  return select(by_code_question_, pair_key(code, question_name));
}

}  // namespace velmora::ifc
