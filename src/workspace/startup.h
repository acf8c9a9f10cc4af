#pragma once
// Start-up and workspace checks: the code data workbooks in data/, the code version of a
// workbook name, and the checks that decide whether the program may open its window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view STARTUP_ERROR_CONSOLE_LINE =
    "実行ファイル起動時にエラーが発生しました。詳細はエラーダイアログをご確認ください。";

// The absolute path of the current folder, taken once at start by the caller.
std::filesystem::path current_working_folder();

// True for a workbook file name whose name without the final ".xlsx" (any letter case) reads
// codedata_YYYYMM_NN (year and serial in any decimal digits, month "01" to "12").
bool is_codedata_file_name(std::string_view file_name);

// The code data workbooks in <working folder>/data, sorted by file name. Nothing when data did
// not exist; the folder is created then. A data that is not a folder gives an empty list.
std::optional<std::vector<std::filesystem::path>> _get_codedata_paths(
    const std::filesystem::path& working_folder);

// "YYYYMM_NN" from a workbook path text: the file name without its final extension, without
// the piece before the first "_".
std::string _get_code_version(std::string_view path_text);

// The first failing check: EB2000-1 (data was missing), EB2001-1 (no workbook), EB1000-1
// (working folder path longer than MAX_OUTPUT_PATH characters in its native form).
std::optional<std::string> _check_for_errors_on_exe_startup(
    const std::filesystem::path& working_folder,
    const std::optional<std::vector<std::filesystem::path>>& codedata_paths);

// "[" + code + "]" + line feed + catalogue message; for EB2000-1 the working folder path
// follows on the last line.
std::string startup_error_message(const std::string& code,
                                  const std::filesystem::path& working_folder);

// Lists the workbooks and runs the checks. On a failure writes the console line and returns
// the message to show (level "error"); otherwise fills codedata_paths and returns nothing.
std::optional<std::string> run_startup_checks(const std::filesystem::path& working_folder,
                                              std::vector<std::filesystem::path>& codedata_paths);

}  // namespace velmora
