#pragma once
// The code data loader: workbook -> checked table with the joined code and name columns,
// cached beside the workbook.
#include <optional>
#include <string>
#include <utility>

#include "table/table.h"

namespace velmora {

struct CodedataResult {
  std::string status;         // "ok" or "error"
  std::optional<Table> data;  // with "ok"
  std::string code;           // with "error": EC2000-1, EC3001-1 or EC3000-1
};

// Loads the code data table (from the cache when it is valid). Writes its console lines.
// Failures without an error code (a file that is not a workbook, a level name that is not a
// text, a cache that cannot be written) are thrown.
CodedataResult open_codedata_file(const std::string& path);

// The cache file of a workbook: same folder and stem, extension ".sqlite".
std::string codedata_cache_path(const std::string& workbook_path);

// The steps of open_codedata_file, usable alone.
// Reads, checks and derives: (table, nothing) or (nothing, EC2000-1 / EC3001-1 / EC3000-1).
std::pair<std::optional<Table>, std::optional<std::string>> _load_excel_file(const std::string& path);
// The cached table when the cache reads and passes both checks; otherwise deletes the cache
// file and gives nothing. Throws std::runtime_error when the file cannot be deleted.
std::optional<Table> _load_cache_file(const std::string& cache_path);
// Writes the table as the cache (built in a temporary file, then renamed over the target).
// Throws std::runtime_error on failure.
void _save_cache_file(const Table& table, const std::string& cache_path);
// The table stored in a cache file, without the checks; throws std::runtime_error when the
// file is not a readable cache.
Table _read_cache_table(const std::string& cache_path);
// Level codes to their texts, then 連続体系管理番号 and 連続体系名称 overwritten in place or
// appended. Throws std::runtime_error for a missing level column or a level name that is
// not a text.
Table& _make_unique_code(Table& table);
// Throw CodedataReadError("EC3001-1") for a table without rows or columns, and
// CodedataReadError("EC3000-1") for columns other than EXPECTED_COLUMNS in order.
void _check_df_empty(const Table& table);
void _check_column_names(const Table& table);

}  // namespace velmora
