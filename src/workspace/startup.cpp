/*
 * Decides whether the program may start: it lists the code data workbooks in the data folder and
 * turns the first problem found into a coded message. run_startup_checks drives the rest, handing
 * the optional list from _get_codedata_paths to the check, where null means the folder was missing
 * and an empty list means that no workbook was found.
 */
#include "workspace/startup.h"

#include <algorithm>
#include <system_error>

#include "shared/console.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"
#include "shared/utf8.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora {

namespace {

constexpr std::string_view CODEDATA_PREFIX = "codedata_";
constexpr std::string_view WORKBOOK_EXTENSION = ".xlsx";

// Reads exactly n Unicode decimal digits.
bool read_digits(std::string_view s, std::size_t& pos, int n) {
  for (int i = 0; i < n; ++i) {
    if (pos >= s.size()) return false;
    // Digits are read as code points, since a full-width digit takes three bytes in UTF-8; the
    // position therefore moves by the decoded length, not by one.
    Utf8Unit u = decode_utf8_at(s, pos);
    if (!u.valid || !is_unicode_decimal_digit(u.code_point)) return false;
    pos += u.length;
  }
  return true;
}

bool is_month(std::string_view m) {
  // Only ASCII digits match here, unlike in the year and serial. "09" and "12" pass, "00" and "13"
  // do not.
  return m.size() == 2 && ((m[0] == '0' && m[1] >= '1' && m[1] <= '9') ||
                           (m[0] == '1' && m[1] >= '0' && m[1] <= '2'));
}

}  // namespace

std::filesystem::path current_working_folder() {
  return std::filesystem::absolute(std::filesystem::current_path());
}

bool is_codedata_file_name(std::string_view file_name) {
  // The length test guards the subtraction below, which would wrap round for a name shorter than
  // the extension.
  if (file_name.size() < WORKBOOK_EXTENSION.size() ||
      !iequals_ascii(file_name.substr(file_name.size() - WORKBOOK_EXTENSION.size()),
                     WORKBOOK_EXTENSION))
    return false;
  std::string_view stem = file_name.substr(0, file_name.size() - WORKBOOK_EXTENSION.size());
  if (stem.substr(0, CODEDATA_PREFIX.size()) != CODEDATA_PREFIX) return false;
  std::size_t pos = CODEDATA_PREFIX.size();
  if (!read_digits(stem, pos, 4)) return false;
  // In "codedata_202504_01" the year ends at position 13, the month takes 13 and 14, and the
  // underscore is at 15; the serial then runs from 16 to the end at 18.
  if (pos + 3 > stem.size() || !is_month(stem.substr(pos, 2)) || stem[pos + 2] != '_')
    return false;
  pos += 3;
  if (!read_digits(stem, pos, 2)) return false;
  // Text after the serial, as in "codedata_202504_01_copy", leaves the position short of the end
  // and fails.
  return pos == stem.size();
}

std::optional<std::vector<std::filesystem::path>> _get_codedata_paths(
    const std::filesystem::path& working_folder) {
  const std::filesystem::path data = working_folder / path_from_utf8(DATA_DIR).lexically_normal();
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link named data counts as present
  // and gives an empty list below.
  auto status = std::filesystem::symlink_status(data, ec);
  if (!std::filesystem::exists(status)) {
    // A folder that cannot be created is reported the same way: the message asks the user to
    // put the workbooks into data at that place.
    std::filesystem::create_directory(data, ec);
    return std::nullopt;
  }
  std::vector<std::filesystem::path> paths;
  if (!std::filesystem::is_directory(data, ec)) return paths;
  std::filesystem::directory_iterator it(data, ec);
  if (ec) return paths;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = path_to_utf8(it->path().filename());
    if (is_codedata_file_name(name)) paths.push_back(it->path());
  }
  // The listing order differs between file systems; name order makes the default workbook
  // the same everywhere.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return path_to_utf8(a.filename()) < path_to_utf8(b.filename());
  });
  return paths;
}

std::string _get_code_version(std::string_view path_text) {
  const std::string file_name = path_text_file_name(path_text);
  std::string_view name = file_name;
  std::size_t point = name.rfind('.');
  // A point at the very start or end does not begin an extension. "codedata_202504_01.xlsx" loses
  // ".xlsx" here and the piece up to the first underscore below, which leaves "202504_01".
  if (point != std::string_view::npos && point != 0 && point + 1 != name.size())
    name = name.substr(0, point);
  std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return "";
  return std::string(name.substr(underscore + 1));
}

std::optional<std::string> _check_for_errors_on_exe_startup(
    const std::filesystem::path& working_folder,
    const std::optional<std::vector<std::filesystem::path>>& codedata_paths) {
  // Null has to be ruled out before the list is dereferenced on the next line.
  if (!codedata_paths) return "EB2000-1";
  if (codedata_paths->empty()) return "EB2001-1";
  // Counted in code points, so a Japanese folder name is not measured by its longer UTF-8 byte
  // length.
  if (code_point_count(native_path_text(working_folder)) > static_cast<std::size_t>(MAX_OUTPUT_PATH))
    return "EB1000-1";
  return std::nullopt;
}

std::string startup_error_message(const std::string& code,
                                  const std::filesystem::path& working_folder) {
  std::string message = coded_message(code);
  if (code == "EB2000-1") message += native_path_text(working_folder);
  return message;
}

std::optional<std::string> run_startup_checks(const std::filesystem::path& working_folder,
                                              std::vector<std::filesystem::path>& codedata_paths) {
  auto paths = _get_codedata_paths(working_folder);
  // A null list yields a code here, so the dereference after this block is reached only with a
  // list; on failure the caller's codedata_paths stays unchanged.
  if (auto code = _check_for_errors_on_exe_startup(working_folder, paths)) {
    console_line(STARTUP_ERROR_CONSOLE_LINE);
    return startup_error_message(*code, working_folder);
  }
  codedata_paths = std::move(*paths);
  return std::nullopt;
}

}  // namespace velmora
