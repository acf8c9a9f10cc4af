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

}  // namespace velmora
