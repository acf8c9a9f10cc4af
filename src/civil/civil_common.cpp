/*
 * Supplies the civil runs with input path checks, code lookups and the link between findings and
 * rows. CodeCombinations makes one key from a row's five level codes and a second with the answer
 * code added, so a check is a single set lookup. flag_unwritable_values notes the row position as
 * read; place_unwritable_values later replaces it with the sorted position, so it must run once,
 * after all flagging. fill_error_columns then writes the finding codes into the rows.
 */
#include "civil/civil_common.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "civil/aggregate/civil_aggregate.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::civil {

namespace {

// Length-prefixed pieces, so that no two different combinations share a key.
template <class Text>
void append_piece(Text& key, std::string_view piece) {
  // Room for the 20 digits of the largest 64-bit size; to_chars adds no terminator. "A1" and "B"
  // give "2:A11:B", while "A" and "1B" give "1:A2:1B", though the plain texts joined would be
  // equal.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, piece.size()).ptr;
  key.append(digits, static_cast<std::size_t>(end - digits));
  key += ':';
  key += piece;
}

// A key built on the stack while it fits: the checks look up one per row.
class KeyBuffer {
 public:
  void append(const char* text, std::size_t size) {
    // A key of exactly 200 bytes still fits. With 190 bytes held, 20 more move everything to the
    // string, and later pieces go there too, so that the key stays in one stretch.
    if (!spilled_ && size_ + size <= sizeof small_) {
      std::memcpy(small_ + size_, text, size);
      size_ += size;
      return;
    }
    if (!spilled_) {
      large_.assign(small_, size_);
      spilled_ = true;
    }
    large_.append(text, size);
  }
  KeyBuffer& operator+=(char c) {
    append(&c, 1);
    return *this;
  }
  KeyBuffer& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  // The view points into this object, so it ends with the buffer and is outdated by the next
  // append.
  std::string_view view() const { return spilled_ ? std::string_view(large_) : std::string_view(small_, size_); }

 private:
  char small_[200];
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string large_;
};

// The codes must come in the order L0 to L4 that the constructor uses, or no key will match.
void append_levels(KeyBuffer& key, const CodeCombinations::Levels& levels) {
  for (std::string_view l : levels) append_piece(key, l);
}

const std::string* cell_text(const Value& cell) { return cell.is_text() ? &cell.text() : nullptr; }

}  // namespace

std::optional<std::string> check_input_path(const std::vector<std::string>& input_paths, std::string_view family,
                                            std::string_view extension) {
  const std::string f(family);
  // An empty list also counts as all blank, so front() further down has an element to return.
  if (std::ranges::all_of(input_paths, [](const std::string& p) { return is_empty_or_whitespace(p); }))
    return f + "1000-1";
  // The limit itself is already too long: with a MAX_PATH of 260, a path of 259 code points passes
  // and one of 260 does not.
  for (const std::string& p : input_paths)
    if (code_point_count(p) >= static_cast<std::size_t>(MAX_PATH)) return f + "1000-2";
  if (input_paths.size() > 1) return f + "1000-3";
  const std::string& input_path = input_paths.front();
  const std::filesystem::path path = path_from_utf8(input_path);
  // Only the path's extension is lowered, so the caller must pass the expected one in lower case.
  if (ascii_lower(path_extension(input_path)) != extension) return f + "1000-4";
  std::error_code ec;
  // With the error code argument, a path that cannot be examined gives false and this result, not
  // an exception.
  if (!std::filesystem::is_regular_file(path, ec)) return f + "2000-1";
  return std::nullopt;
}

CodeCombinations::CodeCombinations(const Table& df_cwts) {
  namespace C = PreprocessedCodedataColumn;
  const std::array<Name, 5> level_names = {C::CODE_L0, C::CODE_L1, C::CODE_L2, C::CODE_L3, C::CODE_L4};
  std::array<const Column*, 5> level_columns{};
  for (std::size_t i = 0; i < level_names.size(); ++i) {
    const int index = df_cwts.find_column(level_names[i]);
    if (index < 0) throw std::runtime_error("the code data table has no column " + std::string(level_names[i]));
    level_columns[i] = &df_cwts.columns[static_cast<std::size_t>(index)];
  }
  const int answer_index = df_cwts.find_column(C::ANSWER_CODE);
  if (answer_index < 0) throw std::runtime_error("the code data table has no column " + std::string(C::ANSWER_CODE));
  const Column& answer_column = df_cwts.columns[static_cast<std::size_t>(answer_index)];
  // A row mostly gives keys of its own: the sets are sized once rather than grown.
  levels_.reserve(df_cwts.row_count());
  answers_.reserve(df_cwts.row_count());

  for (std::size_t row = 0; row < df_cwts.row_count(); ++row) {
    std::string key;
    bool complete = true;
    for (const Column* column : level_columns) {
      const auto text = cell_text(column->cells.at(row));
      // One level code that is not text drops the whole row. A missing answer drops only the
      // answer key, and the levels are still recorded.
      if (!text) {
        complete = false;
        break;
      }
      append_piece(key, *text);
    }
    if (!complete) continue;
    if (const auto answer = cell_text(answer_column.cells.at(row))) {
      // The answer key extends a copy, because the bare level key is stored as well.
      std::string answer_key = key;
      append_piece(answer_key, *answer);
      answers_.insert(std::move(answer_key));
    }
    levels_.insert(std::move(key));
  }
}

bool CodeCombinations::has_levels(const Levels& levels) const {
  KeyBuffer key;
  append_levels(key, levels);
  return levels_.contains(key.view());
}

bool CodeCombinations::has_answer(const Levels& levels, std::string_view answer) const {
  KeyBuffer key;
  append_levels(key, levels);
  append_piece(key, answer);
  return answers_.contains(key.view());
}

void flag_unwritable_values(Findings& findings, std::uint32_t file, const DfCivil& row, std::uint32_t row_index) {
  constexpr std::size_t MODEL_COLUMNS = 13;  // ProjectName .. CodeAnswer, as read
  for (std::size_t i = 0; i < MODEL_COLUMNS; ++i) {
    const std::string& text = row.field(i);
    // Each column is tested on its own, so one row can add several entries.
    if (xml_can_carry(text)) continue;
    UnwritableValue value;
    value.kind = UnwritableValue::Kind::CivilRow;
    value.file = file;
    value.row = row_index;
    value.property = DfCivil::COLUMNS[i];
    value.text = text;
    findings.add_unwritable(std::move(value));
  }
}

void place_unwritable_values(Findings& findings, const std::vector<DfCivil>& rows_as_read) {
  if (findings.unwritable().empty()) return;
  const std::vector<std::size_t> order = _sorted_row_order(rows_as_read);
  std::vector<std::uint32_t> sheet_row(order.size());
  // This inverts the order: if order is 2, 0, 1, the row read as number 2 goes to sheet row 0,
  // number 0 to row 1 and number 1 to row 2.
  for (std::size_t i = 0; i < order.size(); ++i) sheet_row[order[i]] = static_cast<std::uint32_t>(i);
  for (UnwritableValue& value : findings.unwritable())
    if (value.kind == UnwritableValue::Kind::CivilRow && value.row < sheet_row.size()) value.row = sheet_row[value.row];
}

void fill_error_columns(const Findings& findings, std::vector<DfCivil>& rows) {
  for (const Finding& f : findings.items()) {
    // Findings without a row, or with one beyond the table, have no cell to go to.
    if (f.row == NO_INDEX || f.row >= rows.size()) continue;
    std::string& column = rows[f.row].ErrorCode;
    // Codes are added after any text already there, so a second call would repeat them.
    if (!column.empty()) column += ',';
    column += findings.code(f);
  }
}

}  // namespace velmora::civil
