#pragma once
// The code data table as an IDS 1.0 document: what a model's v1.3 quantity property sets must
// hold, for checking in authoring and review software before the model is handed over.
// Reads the loaded code data table only; writes no file.
#include <string>
#include <string_view>

#include "table/table.h"

namespace velmora::ids {

inline constexpr std::string_view IDS_NAMESPACE = "http://standards.buildingsmart.org/IDS";
inline constexpr std::string_view IFC_VERSIONS = "IFC2X3 IFC4 IFC4X3_ADD2";
// Identifier of the IDS entry that checks the work-type name of every set.
inline constexpr std::string_view NAME_ENTRY_ID = "体系コード";
// Identifier of the IDS entry that checks the code version of every set.
inline constexpr std::string_view VERSION_ENTRY_ID = "版";

struct IdsInfo {
  std::string code_version;  // YYYYMM_NN
  std::string date;          // YYYY-MM-DD
};

// The IDS bytes (UTF-8 XML). Never stricter than the checks of the v1.3 layout, but for what
// IDS cannot say (written in the instructions): a model those checks pass passes every entry.
// One entry for the sets' code version, one for the work-type names, then one per
// 連続体系名称 as the reader compares it (without ASCII spaces), in table order, identified
// by its 連続体系管理番号 (several, space-separated, when codes share the name). Throws std::out_of_range for a table without the
// code data columns (a loaded table always has them).
std::string make_ids(const Table& table, const IdsInfo& info);

// "requirements_" + code version + ".ids"
std::string ids_file_name(std::string_view code_version);
// The message shown after writing: names the file in its native form.
std::string ids_written_message(std::string_view native_path_text);
// The message shown when the file could not be written.
std::string ids_write_failed_message(std::string_view native_path_text);
// Today's local date as YYYY-MM-DD.
std::string today_text();

}  // namespace velmora::ids
