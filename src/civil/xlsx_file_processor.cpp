#include "civil/xlsx_file_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "civil/aggregate/civil_xml_builder.h"
#include "civil/civil_common.h"
#include "shared/errors.h"
#include "shared/number_text.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "table/xlsx.h"

namespace velmora {

namespace {

using Field = std::string DfCivil::*;

constexpr std::array<Field, 13> REQUIRED_FIELDS = {
    &DfCivil::ProjectName,      &DfCivil::CrossSectName, &DfCivil::CrossSectSta, &DfCivil::Side,
    &DfCivil::LengthArea,       &DfCivil::AccountingLength, &DfCivil::CodeCriterion, &DfCivil::CodeL0,
    &DfCivil::CodeL1,           &DfCivil::CodeL2,        &DfCivil::CodeL3,       &DfCivil::CodeL4,
    &DfCivil::CodeAnswer};

// A whole-valued real in plain digits (5.0 gives 5), as the sheet shows it.
std::string whole_real_text(double value) {
  if (value == 0) return "0";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// Every cell as text; a missing cell is the empty text.
std::string cell_text(const Value& cell) {
  switch (cell.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Missing: return "";
    case Value::Kind::Integer: return integer_to_text(cell.as_integer());
    case Value::Kind::Real: {
      const double d = cell.as_real();
      if (std::isfinite(d) && std::trunc(d) == d) return whole_real_text(d);
      return real_to_text(d);
    }
    case Value::Kind::Text: return cell.text();
    case Value::Kind::Boolean: return cell.as_bool() ? "True" : "False";
  }
  return "";
}

// Whether a header cell names the column: the leftmost of equal names is the one read.
bool names_column(const Value& name, Name column) {
  return name.is_text() ? name.text() == column : value_to_text(name) == column;
}

// The civil columns of a sheet, cell by cell straight into the rows, no table in between.
class CivilRowsReader : public SheetCellSink {
 public:
  explicit CivilRowsReader(std::vector<DfCivil>& rows) : rows_(rows) {}

  // A stated size is only a hint: a few MiB of rows at most are reserved on its word.
  void expect_rows(std::size_t rows) override {
    rows_.reserve(std::min<std::size_t>(rows, 1 << 17));
    prefer_huge_pages(rows_.data(), rows_.capacity() * sizeof(DfCivil));
  }
  void header(std::size_t column, const Value& name) override {
    if (header_.size() <= column) header_.resize(column + 1);
    header_[column] = name;
  }
  void cell(std::size_t row, std::size_t column, const Value& value) override {
    if (!mapped_) map_columns();  // the header row has been read whole
    if (column >= field_of_column_.size() || field_of_column_[column] < 0) return;
    if (rows_.size() <= row) rows_.resize(row + 1);
    rows_[row].*REQUIRED_FIELDS[static_cast<std::size_t>(field_of_column_[column])] = cell_text(value);
  }
  bool has_all_columns() {
    if (!mapped_) map_columns();
    return all_columns_;
  }

 private:
  void map_columns() {
    mapped_ = true;
    all_columns_ = true;
    field_of_column_.assign(header_.size(), -1);
    for (std::size_t i = 0; i < CivilXlsxProcessor::REQUIRED_COLUMNS.size(); ++i) {
      const auto named = std::ranges::find_if(
          header_, [&](const Value& name) { return names_column(name, CivilXlsxProcessor::REQUIRED_COLUMNS[i]); });
      if (named == header_.end())
        all_columns_ = false;
      else
        field_of_column_[static_cast<std::size_t>(named - header_.begin())] = static_cast<int>(i);
    }
  }

  std::vector<DfCivil>& rows_;
  std::vector<Value> header_;
  std::vector<int> field_of_column_;  // REQUIRED_FIELDS index per sheet column, or -1
  bool mapped_ = false;
  bool all_columns_ = false;
};

// The rows of a table read whole; false when a required column is missing.
bool rows_from_table(const Table& sheet, std::vector<DfCivil>& rows) {
  std::array<const Column*, REQUIRED_FIELDS.size()> columns{};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int index = sheet.find_column(CivilXlsxProcessor::REQUIRED_COLUMNS[i]);  // the leftmost of equal names
    if (index < 0) return false;
    columns[i] = &sheet.columns[static_cast<std::size_t>(index)];
  }
  rows.resize(sheet.row_count());
  for (std::size_t row = 0; row < rows.size(); ++row)
    for (std::size_t i = 0; i < columns.size(); ++i) rows[row].*REQUIRED_FIELDS[i] = cell_text(columns[i]->cells.at(row));
  return true;
}

}  // namespace

CivilXlsxProcessor::CivilXlsxProcessor(std::string code_version, std::vector<std::string> input_paths,
                                       const Table& df_cwts)
    : CivilProcessor(std::move(code_version), std::move(input_paths), df_cwts),
      file_name_(path_text_file_name(this->input_path)) {}

CivilXlsxProcessor::~CivilXlsxProcessor() = default;

std::uint32_t CivilXlsxProcessor::file_index() { return findings().file(file_name_); }

void CivilXlsxProcessor::record(const std::string& code) { findings().add(file_index(), code); }

void CivilXlsxProcessor::record_at_row(const std::string& code, std::size_t row, Name column, bool counted) {
  findings().add_at_row(file_index(), code, static_cast<std::uint32_t>(row), column, counted);
}

std::optional<std::string> CivilXlsxProcessor::_check_input_path() const {
  return civil::check_input_path(input_paths, "EF", ".xlsx");
}

std::string CivilXlsxProcessor::_sort_code_answer(const std::string& code_answer) {
  // One piece is its own sorted list.
  if (code_answer.find(',') == std::string::npos || is_empty_or_whitespace(code_answer)) return code_answer;
  std::vector<std::string> pieces = split(code_answer, ",");
  std::sort(pieces.begin(), pieces.end());
  return join(pieces, ",");
}

void CivilXlsxProcessor::open_file() {
  if (auto code = _check_input_path()) {
    findings().add(findings().file(""), *code);
    throw CivilXlsxReadError(*code);
  }
  std::vector<DfCivil> rows;
  bool all_columns = false;
  CivilRowsReader reader(rows);
  if (const auto row_count = read_xlsx_first_sheet_cells(path_from_utf8(input_path), reader)) {
    all_columns = reader.has_all_columns();
    rows.resize(*row_count);
  } else {
    // A sheet whose rows are out of order is gathered whole first.
    rows.clear();
    all_columns = rows_from_table(read_xlsx_first_sheet(path_from_utf8(input_path)), rows);
  }
  if (!all_columns) {
    record("EF3000-1");
    throw CivilXlsxReadError("EF3000-1");
  }
  if (rows.empty()) {
    record("EF3001-1");
    throw CivilXlsxReadError("EF3001-1");
  }

  // Answer lists repeat: each distinct one is sorted once.
  std::unordered_map<std::string, std::string> sorted_answers;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    DfCivil& out = rows[row];
    if (out.CodeAnswer.find(',') != std::string::npos) {
      auto sorted = sorted_answers.find(out.CodeAnswer);
      if (sorted == sorted_answers.end())
        sorted = sorted_answers.emplace(out.CodeAnswer, _sort_code_answer(out.CodeAnswer)).first;
      out.CodeAnswer = sorted->second;
    }
    civil::flag_unwritable_values(findings(), file_index(), out, static_cast<std::uint32_t>(row));
  }
  df_civil = std::move(rows);
  opened_ = true;
}

std::pair<std::vector<DfCivil>, std::optional<PreparedXml>> CivilXlsxProcessor::convert() {
  if (!opened_) throw std::logic_error("convert needs a successful open_file");

  std::set<std::string_view> project_names;
  std::set<std::string_view> code_l0;
  bool all_projects_blank = true;
  // Neighbouring rows mostly repeat both: a text like the row before's is already counted.
  const DfCivil* previous = nullptr;
  for (const DfCivil& row : df_civil) {
    if (!previous || row.ProjectName != previous->ProjectName) {
      project_names.insert(row.ProjectName);
      if (all_projects_blank && !strip(row.ProjectName).empty()) all_projects_blank = false;
    }
    if (!previous || row.CodeL0 != previous->CodeL0) code_l0.insert(row.CodeL0);
    previous = &row;
  }
  if (project_names.size() > 1) record("EF3100-1");
  if (all_projects_blank) record("EF3100-2");
  if (code_l0.size() > 1) record("EF3101-1");

  const ErrorFlags flags = _individual_check_after_preprocessing();
  _correlation_check_after_preprocessing(flags);
  civil::fill_error_columns(findings(), df_civil);

  // The rows are handed over, not copied: a second convert needs another open_file.
  opened_ = false;
  if (!findings().empty()) return {std::move(df_civil), std::nullopt};
  civil::place_unwritable_values(findings(), df_civil);
  std::set<std::string> code_l1;
  const std::string* previous_l1 = nullptr;
  for (const DfCivil& row : df_civil) {
    if (!previous_l1 || row.CodeL1 != *previous_l1) code_l1.insert(row.CodeL1);
    previous_l1 = &row.CodeL1;
  }
  auto [table, document] = convert_from_df_to_dict_civil(std::move(df_civil), df_cwts, code_l1, applicable_ym());
  return {std::move(table), std::move(document)};
}

CivilXlsxProcessor::ErrorFlags CivilXlsxProcessor::_individual_check_after_preprocessing() {
  ErrorFlags flags;

  // A check that gives each faulty row its code.
  const auto run = [&](const std::string& code, Name column, auto&& faulty) {
    bool any = false;
    for (std::size_t i = 0; i < df_civil.size(); ++i)
      if (faulty(df_civil[i])) {
        record_at_row(code, i, column);
        any = true;
      }
    return any;
  };

  flags.cross_sect_name = run("EF3102-1", DFCivilColumn::CROSS_SECT_NAME,
                              [](const DfCivil& r) { return strip(r.CrossSectName).empty(); });
  flags.cross_sect_sta = run("EF3103-1", DFCivilColumn::CROSS_SECT_STA,
                             [](const DfCivil& r) { return !matches_numeric(strip(r.CrossSectSta)); });
  flags.accounting_length = _check_positive(&DfCivil::AccountingLength, "EF3104", DFCivilColumn::ACCOUNTING_LENGTH);
  _check_positive(&DfCivil::LengthArea, "EF3105", DFCivilColumn::LENGTH_AREA);  // no cross-row check depends on it
  run("EF3106-1", DFCivilColumn::CODE_CRITERION, [this](const DfCivil& r) { return r.CodeCriterion != code_version; });
  return flags;
}

bool CivilXlsxProcessor::_check_positive(Field field, std::string_view group, Name column) {
  const std::string not_numeric = std::string(group) + "-1";
  const std::string negative = std::string(group) + "-2";
  std::vector<std::size_t> not_numeric_rows, negative_rows;
  enum class Outcome { Fine, NotNumeric, Negative };
  // Lengths and areas repeat: each distinct text is checked once.
  std::unordered_map<std::string_view, Outcome> outcomes;
  for (std::size_t i = 0; i < df_civil.size(); ++i) {
    const std::string& text = df_civil[i].*field;
    auto [known, inserted] = outcomes.try_emplace(text, Outcome::Fine);
    if (inserted) {
      const std::string value = strip(text);
      // A number beyond the range of a double (1e400) is no length or area either.
      if (!matches_numeric(value) || !finite_float_value(value))
        known->second = Outcome::NotNumeric;
      else if (!matches_positive_numeric(value))
        known->second = Outcome::Negative;
    }
    if (known->second == Outcome::NotNumeric)
      not_numeric_rows.push_back(i);
    else if (known->second == Outcome::Negative)
      negative_rows.push_back(i);
  }
  // Each row has at most one of the two; the codes are listed one after the other.
  for (std::size_t i : not_numeric_rows) record_at_row(not_numeric, i, column);
  for (std::size_t i : negative_rows) record_at_row(negative, i, column);
  return !not_numeric_rows.empty() || !negative_rows.empty();
}

void CivilXlsxProcessor::_correlation_check_after_preprocessing(const ErrorFlags& flags) {
  if (!flags.cross_sect_name && !flags.cross_sect_sta)
    _check_unique_to_cross_sect_name(&DfCivil::CrossSectSta, "EF3200-1", DFCivilColumn::CROSS_SECT_STA);
  if (!flags.cross_sect_name && !flags.accounting_length)
    _check_unique_to_cross_sect_name(&DfCivil::AccountingLength, "EF3201-1", DFCivilColumn::ACCOUNTING_LENGTH);
  _check_code_combinations();
}

void CivilXlsxProcessor::_check_unique_to_cross_sect_name(Field field, const std::string& code, Name column) {
  struct Group {
    std::string_view first;
    bool differs = false;
    bool counted = false;  // the group's first faulty row counts it
  };
  std::unordered_map<std::string_view, Group> groups;
  for (const DfCivil& row : df_civil) {
    auto [it, inserted] = groups.try_emplace(row.CrossSectName, Group{row.*field});
    if (!inserted && it->second.first != row.*field) it->second.differs = true;
  }
  // Every row of a faulty group shows the code; the log counts the groups.
  for (std::size_t i = 0; i < df_civil.size(); ++i) {
    Group& group = groups.at(df_civil[i].CrossSectName);
    if (!group.differs) continue;
    record_at_row(code, i, column, !group.counted);
    group.counted = true;
  }
}

void CivilXlsxProcessor::_check_code_combinations() {
  const civil::CodeCombinations combinations(df_cwts);
  // The row check that costs most: it stands for the conversion's progress.
  RunProgress& run_progress = progress();
  run_progress.begin(converting_stage(BimCimModelType::EXCEL), df_civil.size());
  // Rows repeat their codes: each distinct combination is looked up once.
  using Combination = std::array<std::string_view, 6>;
  struct CombinationHash {
    std::size_t operator()(const Combination& key) const {
      std::size_t h = 0;
      for (std::string_view piece : key) h = h * 1000003u ^ std::hash<std::string_view>{}(piece);
      return h;
    }
  };
  std::unordered_map<Combination, bool, CombinationHash> known;
  for (std::size_t i = 0; i < df_civil.size(); ++i) {
    run_progress.advance(i);
    const DfCivil& r = df_civil[i];
    auto [hit, inserted] =
        known.try_emplace(Combination{r.CodeL0, r.CodeL1, r.CodeL2, r.CodeL3, r.CodeL4, r.CodeAnswer}, false);
    if (inserted) {
      const civil::CodeCombinations::Levels levels = {r.CodeL0, r.CodeL1, r.CodeL2, r.CodeL3, r.CodeL4};
      if (r.CodeAnswer.empty())
        hit->second = combinations.has_levels(levels);
      else
        hit->second = std::ranges::all_of(split(r.CodeAnswer, ","), [&](const std::string& piece) {
          return combinations.has_answer(levels, piece);
        });
    }
    if (!hit->second) record_at_row("EF3202-1", i, DFCivilColumn::CODE_ANSWER);
  }
}

}  // namespace velmora
