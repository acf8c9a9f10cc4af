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

std::string make_success_message(std::string_view run_folder_text) {
  std::string m = "処理が正常に完了しました。\n\n";
  m.append("出力フォルダ: ").append(run_folder_text).append("\n");
  m.append("ログファイル: log.txt\n");
  m.append("データ確認用ファイル：result.xlsx\n");
  m.append("設計数量管理機能用ファイル：result.xml");
  return m;
}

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

std::string make_coded_message(const std::string& code, bool trailing_line_break) {
  std::string m = coded_message(code);
  if (trailing_line_break) m += "\n";
  return m;
}

}  // namespace velmora
