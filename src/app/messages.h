#pragma once
// The texts a run shows in its message box.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr std::string_view UNEXPECTED_FAILURE_MESSAGE = "処理中に予期せぬエラーが発生しました。";
inline constexpr std::string_view CANCELLED_MESSAGE = "処理を中止しました。";

// Lines of the error message; the lines of the check workbook and of the BCF package only
// when asked.
std::string make_error_message(std::string_view model_type, long long total_errors,
                               std::string_view run_folder_text, bool with_check_workbook, bool with_bcf = false);
// The success message; it has no line break after its last line. A run in which no object had
// a quantity set says so on its second line.
std::string make_success_message(std::string_view run_folder_text, bool without_quantity_sets = false);
inline constexpr std::string_view NO_QUANTITY_SET_OBJECT_LINE =
    "IFCファイルに、数量データの属性セットが設定されたオブジェクトがありません。";
// Instances of entities the schema does not know that a quantity set is related to but that
// cannot be read as objects, each given as (file name, "#id ENTITY"): what happened, then the
// file and the instance of each (the first 20, then how many more).
std::string make_unreadable_objects_lines(std::string_view model_type,
                                          const std::vector<std::pair<std::string, std::string>>& instances);
// A run without problems but with such instances: their lines, that result.xml was not written,
// and the other files as in the error message.
std::string make_unreadable_objects_message(std::string_view model_type,
                                            const std::vector<std::pair<std::string, std::string>>& instances,
                                            std::string_view run_folder_text);
// A run whose estimation XML would hold a character XML cannot carry: what and where, and
// that result.xml was not written; the other files are listed as in the error message.
std::string make_unwritable_text_message(std::string_view model_type, std::string_view character,
                                         std::string_view file_name, std::string_view place,
                                         std::string_view run_folder_text);
// "[" + code + "]" + line break + catalogue message, with a trailing line break when asked.
std::string make_coded_message(const std::string& code, bool trailing_line_break = false);

}  // namespace velmora
