#pragma once
// What the two civil readers share: the model path checks and the code data table's code
// combinations.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shared/findings.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora::civil {

// The path checks of the civil model paths given: codes family + "1000-1" (none, or only empty
// or blank ones), "1000-2" (one of MAX_PATH characters or more), "1000-3" (several paths),
// "1000-4" (final extension, in lower case, not the expected one) and "2000-1" (no regular
// file). Nothing when all pass.
std::optional<std::string> check_input_path(const std::vector<std::string>& input_paths, std::string_view family,
                                            std::string_view extension);

// The code data table's rows as exact text combinations of the five level codes, and of the
// five level codes with 回答番号, compared as exact texts: only text cells take part (a number
// or missing cell equals no text), as the civil aggregation reads only text answer cells.
class CodeCombinations {
 public:
  // Throws std::runtime_error when a needed column is missing.
  explicit CodeCombinations(const Table& df_cwts);

  using Levels = std::array<std::string_view, 5>;

  bool has_levels(const Levels& levels) const;
  bool has_answer(const Levels& levels, std::string_view answer) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Keys = std::unordered_set<std::string, KeyHash, std::equal_to<>>;
  Keys levels_;
  Keys answers_;
};

// Flags each value of the row as read (its thirteen model columns) that the estimation XML
// cannot carry, at the row's place in the reader's order.
void flag_unwritable_values(Findings& findings, std::uint32_t file, const DfCivil& row, std::uint32_t row_index);
// Gives the flagged values the rows of the check sheet the conversion writes: the rows as
// read, sorted as the estimation XML's aggregation sorts them.
void place_unwritable_values(Findings& findings, const std::vector<DfCivil>& rows_as_read);
// The error column of each row: the codes of its findings in the order found.
void fill_error_columns(const Findings& findings, std::vector<DfCivil>& rows);

}  // namespace velmora::civil
