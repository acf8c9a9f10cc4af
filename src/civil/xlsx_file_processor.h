#pragma once
// The civil workbook processor: reads the civil table from a workbook's first sheet, checks its
// columns, rows and cross-row agreements, and writes each row's codes into its ErrorCode.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "civil/civil_processor.h"

namespace velmora {

class CivilXlsxProcessor : public CivilProcessor {
 public:
  // The thirteen columns a civil workbook must supply, in DfCivil order.
  static constexpr std::array<Name, 13> REQUIRED_COLUMNS = {
      DFCivilColumn::PROJECT_NAME, DFCivilColumn::CROSS_SECT_NAME, DFCivilColumn::CROSS_SECT_STA,
      DFCivilColumn::SIDE,         DFCivilColumn::LENGTH_AREA,     DFCivilColumn::ACCOUNTING_LENGTH,
      DFCivilColumn::CODE_CRITERION, DFCivilColumn::CODE_L0,       DFCivilColumn::CODE_L1,
      DFCivilColumn::CODE_L2,      DFCivilColumn::CODE_L3,         DFCivilColumn::CODE_L4,
      DFCivilColumn::CODE_ANSWER};

  CivilXlsxProcessor(std::string code_version, std::vector<std::string> input_paths, const Table& df_cwts);
  CivilXlsxProcessor(std::string code_version, std::string input_path, const Table& df_cwts)
      : CivilXlsxProcessor(std::move(code_version), std::vector<std::string>{std::move(input_path)}, df_cwts) {}
  ~CivilXlsxProcessor() override;

  // Path checks, reading, column and data checks, preparation of df_civil. Throws
  // CivilXlsxReadError (text: the code) after recording it; a file that is not a workbook
  // throws the reader's XlsxError.
  void open_file() override;
  // Checks every row, fills ErrorCode from the findings and returns the table, with the estimation XML when
  // nothing was recorded. The rows move into the result (df_civil is left empty).
  std::pair<std::vector<DfCivil>, std::optional<PreparedXml>> convert() override;

  std::optional<std::string> _check_input_path() const;
  // The answer codes of one CodeAnswer text sorted by code point; empty or blank stays as it is.
  static std::string _sort_code_answer(const std::string& code_answer);

  // Which row checks found faulty rows; they decide the cross-row checks.
  struct ErrorFlags {
    bool cross_sect_name = false;
    bool cross_sect_sta = false;
    bool accounting_length = false;
  };

  std::vector<DfCivil> df_civil;

 private:
  using Field = std::string DfCivil::*;

  // The checks record a finding per faulty row, check by check, so that each row's error column
  // lists its codes in the order of the checks.
  ErrorFlags _individual_check_after_preprocessing();
  void _correlation_check_after_preprocessing(const ErrorFlags& flags);
  // Whether a row was faulty.
  bool _check_positive(Field field, std::string_view group, Name column);
  void _check_unique_to_cross_sect_name(Field field, const std::string& code, Name column);
  void _check_code_combinations();

  void record(const std::string& code);
  void record_at_row(const std::string& code, std::size_t row, Name column, bool counted = true);
  std::uint32_t file_index();

  std::string file_name_;
  bool opened_ = false;
};

}  // namespace velmora
