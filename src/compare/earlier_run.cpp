/*
 * Resolves a folder, checks it step by step and reads its record; the first check that fails
 * becomes an EarlierRunError with a common heading and the folder's path. The listing applies only
 * the test for a record file, so a folder it returns can still be refused on loading.
 */
#include "compare/earlier_run.h"

#include <algorithm>
#include <system_error>

#include "shared/platform.h"

namespace velmora::compare {

namespace {

const std::string HEADING = "比較する前回の結果のフォルダを使えません。\n";

[[noreturn]] void refuse(const std::string& why, const std::filesystem::path& folder) {
  throw EarlierRunError(HEADING + why + "\nフォルダ: " + native_path_text(folder) + "\n");
}

}  // namespace

EarlierRun load_earlier_run(const std::string& folder_text, const std::string& model_type, bool head_only) {
  std::filesystem::path folder = path_from_utf8(folder_text);
  std::error_code ec;
  // If the path cannot be made absolute, it is kept as given and the checks below judge it.
  if (std::filesystem::path absolute = std::filesystem::absolute(folder, ec); !ec) folder = absolute;
  folder = folder.lexically_normal();
  // A path ending in a separator, such as "out/run1/", has an empty last part; its parent
  // "out/run1" gives the run its name.
  if (folder.has_filename() == false && folder.has_parent_path()) folder = folder.parent_path();
  if (!std::filesystem::exists(folder, ec)) refuse("フォルダがありません。", folder);
  if (!std::filesystem::is_directory(folder, ec)) refuse("フォルダではありません。", folder);
  const std::filesystem::path record_path = folder / path_from_utf8(RECORD_FILE_NAME);
  if (!std::filesystem::is_regular_file(record_path, ec))
    refuse("比較用の記録（" + std::string(RECORD_FILE_NAME) +
               "）がありません。Velmoraの実行結果のフォルダではないか、比較用の記録を残さない版で出力されたため、比較できません。",
           folder);
  EarlierRun earlier;
  earlier.folder = folder;
  earlier.name = path_to_utf8(folder.filename());
  try {
    const std::string text = read_file_bytes(record_path);
    earlier.record = head_only ? parse_record_head(text) : parse_record(text);
  } catch (const RecordError& e) {
    // A refusal thrown inside a handler is not caught by the handlers after it, so this message
    // reaches the caller unchanged.
    if (e.kind == RecordError::Kind::OtherVersion)
      refuse("比較用の記録（" + std::string(RECORD_FILE_NAME) + "）の形式の版（" +
                 (e.version < 0 ? std::string("不明") : std::to_string(e.version)) + "）を、この版のVelmoraは読めません（読める版: " +
                 std::to_string(RECORD_VERSION) + "）。",
             folder);
    refuse("比較用の記録（" + std::string(RECORD_FILE_NAME) + "）が壊れているため読めません。", folder);
  } catch (const std::runtime_error&) {
    refuse("比較用の記録（" + std::string(RECORD_FILE_NAME) + "）を読み込めません。", folder);
  }
  if (earlier.record.model_type != model_type)
    refuse("前回の結果は" + earlier.record.model_type + "のモデルの結果のため、" + model_type +
               "のモデルとは比較できません。",
           folder);
  return earlier;
}

std::vector<std::string> earlier_run_folders(const std::filesystem::path& output_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(output_folder, ec), end;
  // An error while opening or advancing ends the loop, and the names found so far are returned.
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so an entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code e;
    if (!it->is_directory(e)) continue;
    if (!std::filesystem::is_regular_file(it->path() / path_from_utf8(RECORD_FILE_NAME), e)) continue;
    names.push_back(path_to_utf8(it->path().filename()));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

}  // namespace velmora::compare
