#pragma once
// changes.xlsx: the comparison as the check workbook's kind of sheets (frozen header, filter,
// fitted widths, numbers as numbers), with what to know of the two runs above the header.
#include <filesystem>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "shared/progress.h"
#include "table/table.h"

namespace velmora::compare {

inline constexpr std::string_view CHANGES_FILE_NAME = "changes.xlsx";

struct ChangesSheet {
  std::string title;
  std::vector<std::string> notes;
  Table table;
};

// 数量比較, then オブジェクト比較 for IFC runs, then 問題比較. earlier_folder is the earlier run
// folder's name as the notes show it.
std::vector<ChangesSheet> changes_sheets(const Comparison& comparison, const RunRecord& earlier,
                                         const RunRecord& now, const std::string& earlier_folder);

// Writes the sheets to the path (atomically, through the workbook writer); the progress may
// stop the run with RunCancelled.
void write_changes_workbook(const std::vector<ChangesSheet>& sheets, const std::filesystem::path& path,
                            RunProgress* progress = nullptr);

}  // namespace velmora::compare
