#pragma once
// Shared by the civil reader tests: the fresh temporary folder, file writing, a workbook writer
// with exact cell kinds, and the code data table the checks compare against.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

#include "fixtures/civil_aggregate_fixtures.h"
#include "fixtures/temp_folder.h"
#include "shared/error_dict.h"
#include "shared/value.h"

namespace velmora::civil_test {

using fixtures::TempFolder;

inline std::filesystem::path write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// Writes one sheet: rows[0] is the header. Text, integer, real and boolean cells keep their
// kind; a missing or absent value leaves the cell empty.
inline std::filesystem::path write_workbook(const std::filesystem::path& path,
                                            const std::vector<std::vector<Value>>& rows) {
  lxw_workbook* workbook = workbook_new(path.string().c_str());
  if (!workbook) throw std::runtime_error("cannot create " + path.string());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Value& v = rows[r][c];
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      switch (v.kind()) {
        case Value::Kind::Text: worksheet_write_string(sheet, row, col, v.text().c_str(), nullptr); break;
        case Value::Kind::Integer:
          worksheet_write_number(sheet, row, col, static_cast<double>(v.as_integer()), nullptr);
          break;
        case Value::Kind::Real: worksheet_write_number(sheet, row, col, v.as_real(), nullptr); break;
        case Value::Kind::Boolean: worksheet_write_boolean(sheet, row, col, v.as_bool(), nullptr); break;
        case Value::Kind::Absent:
        case Value::Kind::Missing: break;
      }
    }
  }
  if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
  return path;
}

inline const std::array<std::string, 5> CODES_A = {"1", "2", "3", "4", "5"};
inline const std::array<std::string, 5> CODES_B = {"1", "2", "3", "4", "6"};

// Code A has the answers Q_1_1 and Q_2_1; code B has no answers.
inline Table test_codedata() { return fixtures::two_code_codedata(CODES_A, CODES_B); }

// code -> count of one file's entries, in recording order.
inline std::vector<std::pair<std::string, long long>> entries(const ErrorDict& dict, const std::string& file) {
  std::vector<std::pair<std::string, long long>> out;
  if (const FileErrors* errors = dict.find(file))
    for (const auto& [code, entry] : *errors) out.emplace_back(code, entry.count);
  return out;
}

// Opens the files with a fresh processor and returns the code its open_file raises (empty when
// it raises none); the entries recorded under the key must be that code alone.
template <class Processor, class Failure>
std::string open_failure(const std::string& code_version, std::vector<std::string> paths, const Table& codedata,
                         const std::string& key) {
  Processor p(code_version, std::move(paths), codedata);
  try {
    p.open_file();
  } catch (const Failure& e) {
    EXPECT_THAT(entries(p.error_dict(), key), ::testing::ElementsAre(::testing::Pair(e.code(), 1)));
    EXPECT_EQ(p.error_dict().size(), 1u);
    return e.code();
  }
  return "";
}

}  // namespace velmora::civil_test
