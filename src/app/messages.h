#pragma once
// The texts a run shows in its message box.
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view UNEXPECTED_FAILURE_MESSAGE = "処理中に予期せぬエラーが発生しました。";
inline constexpr std::string_view CANCELLED_MESSAGE = "処理を中止しました。";

// Lines of the error message; the lines of the check workbook and of the BCF package only
// when asked.
std::string make_error_message(std::string_view model_type, long long total_errors,
                               std::string_view run_folder_text, bool with_check_workbook, bool with_bcf = false);
// The success message; it has no line break after its last line.
std::string make_success_message(std::string_view run_folder_text);
// A run whose estimation XML would hold a character XML cannot carry: what and where, and
// that result.xml was not written; the other files are listed as in the error message.
std::string make_unwritable_text_message(std::string_view model_type, std::string_view character,
                                         std::string_view file_name, std::string_view place,
                                         std::string_view run_folder_text);
// "[" + code + "]" + line break + catalogue message, with a trailing line break when asked.
std::string make_coded_message(const std::string& code, bool trailing_line_break = false);

}  // namespace velmora
