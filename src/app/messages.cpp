/*
 * Builds the texts of a run's message box by appending line after line to one string. The
 * functions only format: which files exist is the caller's knowledge, given by flags or by the
 * choice of function. Except for the success message, and the coded message unless asked, each
 * text ends with a line break, so more lines can be appended directly.
 */
#include "app/messages.h"

#include "shared/error_catalogue.h"

namespace velmora {

std::string make_error_message(std::string_view model_type, long long total_errors,
                               std::string_view run_folder_text, bool with_check_workbook, bool with_bcf) {
  std::string m;
  m.append(model_type).append("の読み込みでエラーが発生しました。\n");
  m.append("エラー件数: ").append(std::to_string(total_errors)).append("件\n");
  m.append("エラーの詳細は下記ファイルをご確認ください。\n");
  m.append("出力フォルダ: ").append(run_folder_text).append("\n");
  m.append("ログファイル: log.txt\n");
  if (with_check_workbook) m.append("データ確認用ファイル：result.xlsx\n");
  if (with_bcf) m.append("BCFファイル：result.bcf\n");
  return m;
}

std::string make_success_message(std::string_view run_folder_text, bool without_quantity_sets) {
  std::string m = "処理が正常に完了しました。\n";
  if (without_quantity_sets) m.append(NO_QUANTITY_SET_OBJECT_LINE).append("\n");
  // Gives the blank line before the file list; it is the second line of the message, or the third
  // when the notice above is present.
  m.append("\n");
  m.append("出力フォルダ: ").append(run_folder_text).append("\n");
  m.append("ログファイル: log.txt\n");
  m.append("データ確認用ファイル：result.xlsx\n");
  m.append("設計数量管理機能用ファイル：result.xml");
  return m;
}

// file_name and place go in as given; run.cpp passes both through sanitize_utf8 first.
std::string make_unwritable_text_message(std::string_view model_type, std::string_view character,
                                         std::string_view file_name, std::string_view place,
                                         std::string_view run_folder_text) {
  std::string m;
  m.append(model_type).append("の変換結果に、XMLファイルに書き込めない文字（").append(character).append("）が含まれています。\n");
  m.append("設計数量管理機能用ファイル(result.xml)は出力していません。\n");
  m.append("ファイル名：").append(file_name).append("\n");
  m.append("箇所：").append(place).append("\n");
  m.append("出力フォルダ: ").append(run_folder_text).append("\n");
  m.append("ログファイル: log.txt\n");
  m.append("データ確認用ファイル：result.xlsx\n");
  return m;
}

std::string make_unreadable_objects_lines(std::string_view model_type,
                                          const std::vector<std::pair<std::string, std::string>>& instances) {
  constexpr std::size_t LISTED = 20;
  std::string m;
  m.append(model_type).append("の変換で、数量データの属性セットが設定されたインスタンスを、オブジェクトとして読み込めませんでした。\n");
  // Points at the file name printed last, so a heading appears only when the name changes.
  // Instances of files a, a, b give two headings, but a, b, a would give three, so those of one
  // file must be adjacent.
  const std::string* file = nullptr;
  for (std::size_t i = 0; i < instances.size() && i < LISTED; ++i) {
    if (!file || *file != instances[i].first) {
      file = &instances[i].first;
      m.append("ファイル名：").append(*file).append("\n");
    }
    m.append("箇所：").append(instances[i].second).append("\n");
  }
  // With 23 instances the loop lists 20 and this line counts the other 3; with exactly 20 it is
  // left out.
  if (instances.size() > LISTED) m.append("ほか").append(std::to_string(instances.size() - LISTED)).append("件\n");
  return m;
}

std::string make_unreadable_objects_message(std::string_view model_type,
                                            const std::vector<std::pair<std::string, std::string>>& instances,
                                            std::string_view run_folder_text) {
  std::string m = make_unreadable_objects_lines(model_type, instances);
  m.append("設計数量管理機能用ファイル(result.xml)は出力していません。\n");
  m.append("出力フォルダ: ").append(run_folder_text).append("\n");
  m.append("ログファイル: log.txt\n");
  m.append("データ確認用ファイル：result.xlsx\n");
  return m;
}

std::string make_coded_message(const std::string& code, bool trailing_line_break) {
  std::string m = coded_message(code);
  // run_civil asks for this break because it appends the recorded reasons after it.
  if (trailing_line_break) m += "\n";
  return m;
}

}  // namespace velmora
