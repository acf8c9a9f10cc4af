/*
 * Writes the output files of one run into its folder: a log text built in memory, workbooks, an
 * XML document, a package and a closing record. save_file wraps tables in sheet adapters and hands
 * pointers to save_file_sheets, which fixes the order of the files and starts the package and the
 * record in the background before the log is written. Finished paths are collected so that a
 * cancelled run can be undone; other exceptions pass through and leave the files in place.
 * create_run_folder is a separate step that claims a free folder name.
 */
#include "output/save_file.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "shared/console.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

namespace velmora {

namespace {

const std::string HYPHEN_LINE(40, '-');
constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";

// Checks the fields before formatting, since a tm can hold any ints. Months count from 0 and years
// from 1900, so tm_year 124 with tm_mon 0 prints as 2024/01. Second 60 is let through for a leap
// second.
std::string format_run_time(const std::tm& t) {
  bool valid = t.tm_mon >= 0 && t.tm_mon <= 11 && t.tm_mday >= 1 && t.tm_mday <= 31 &&
               t.tm_hour >= 0 && t.tm_hour <= 23 && t.tm_min >= 0 && t.tm_min <= 59 &&
               t.tm_sec >= 0 && t.tm_sec <= 60 && t.tm_year >= -1900 && t.tm_year <= 9999 - 1900;
  if (!valid) throw std::invalid_argument("run time out of range");
  char buf[32];
  // The range check above bounds the text to 19 characters, so the buffer cannot truncate it.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The test takes the last dot and ignores ASCII case: "a.b.XLSX" counts as a workbook, while
// "xlsx" without a dot does not.
bool is_workbook_name(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(file_name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".xlsx";
}

// Rethrows a failed lookup with the code in the message, so that an entry missing from the
// catalogue can be traced. The exception type stays the same for callers.
const ErrorCodeData& catalogue_record(const std::string& code) {
  try {
    return error_code_data(code);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("error code " + code + " is not in the catalogue");
  }
}

class LogWriter {
 public:
  void line(std::string_view text = {}) {
    // Line breaks inside a text (catalogue messages) follow the platform's text form too.
    for (char c : text) {
      if (c == '\n')
        out_ += TEXT_LINE_ENDING;
      else
        out_ += c;
    }
    out_ += TEXT_LINE_ENDING;
  }
  // Moves the text out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string joined_path_text(const std::string& folder, std::string_view name) {
  return native_path_text(path_from_utf8(folder) / path_from_utf8(name));  // as the messages show it
}

}  // namespace

// Builds the whole log without touching the disk. It throws for a run time out of range or for a
// code the catalogue lacks, in which case no partial text is returned.
std::string make_log_text(const std::string& code_version, const std::tm& run_time,
                          const std::vector<std::string>& model_paths, const ErrorDict& error_dict) {
  LogWriter log;
  log.line("実行日時: " + format_run_time(run_time));
  log.line("Velmora: " + std::string(APPLICATION_VERSION));
  log.line("工事工種体系ツリーコードデータ: " + code_version);
  log.line("モデルファイル:");
  for (const std::string& path : model_paths) log.line("- " + path_text_file_name(path));

  for (const auto& [file_name, codes] : error_dict) {
    log.line(HYPHEN_LINE);
    log.line("モデルファイル: " + file_name);
    log.line(HYPHEN_LINE);
    // Problems of a workbook input are logged without locations; the name's extension decides, not
    // its content.
    bool write_locations = !is_workbook_name(file_name);
    for (const auto& [code, entry] : codes) {
      const ErrorCodeData& data = catalogue_record(code);
      std::string heading = "[" + code + "]";
      // The count is shown just for codes whose catalogue record asks for it, as in "[code]", a
      // wide space and "3件".
      if (data.count_output_flag)
        heading += std::string(IDEOGRAPHIC_SPACE) + std::to_string(entry.count) + "件";
      log.line(heading);
      log.line(data.message);
      log.line();
      if (!write_locations) continue;
      // Locations recorded in the run win over the catalogue's fixed text, which serves when none
      // were recorded. With neither, the heading is left out but the blank line below still closes
      // the entry.
      if (!entry.occurrence_location.empty()) {
        log.line("発生箇所：");
        for (const std::string& location : entry.occurrence_location) log.line(location);
      } else if (!data.occurrence_location.empty()) {
        log.line("発生箇所：" + data.occurrence_location);
      }
      log.line();
    }
  }
  return log.take();
}

void _save_txt_file(const std::string& log_path, const std::string& code_version, const std::tm& run_time,
                    const std::vector<std::string>& model_paths, const ErrorDict& error_dict) {
  // The text is complete before the file is written, so an exception from make_log_text leaves no
  // log behind.
  std::string text = make_log_text(code_version, run_time, model_paths, error_dict);
  write_file_atomically(path_from_utf8(log_path), text);
  console_print({"ログファイル(.txt)を保存しました: " + log_path, "\n"});
}

void _save_xlsx_file(const std::vector<const SheetSource*>& sheets, const std::string& workbook_path,
                     RunProgress* progress) {
  // The rows that carry an error code stand out in the object sheet and the civil sheet.
  write_xlsx(sheets, path_from_utf8(workbook_path), progress,
             {std::string(IfcObjectColumn::ERROR_CODE), std::string(DFCivilColumn::ERROR_CODE)});
  console_print({"データ確認用ファイル(.xlsx)を保存しました: " + workbook_path, "\n"});
}

void _save_xlsx_file(const std::vector<Table>& tables, const std::string& workbook_path, RunProgress* progress) {
  // The pointers below refer into this vector, so it must be filled before they are taken and must
  // live until the workbook is written.
  const std::vector<TableSheet> adapters(tables.begin(), tables.end());
  std::vector<const SheetSource*> sheets;
  for (const TableSheet& sheet : adapters) sheets.push_back(&sheet);
  _save_xlsx_file(sheets, workbook_path, progress);
}

void _save_xml_file(const Element& document, const std::string& xml_path) {
  _save_xml_file(serialize_estimation_xml(document), xml_path);
}

void _save_xml_file(const std::string& bytes, const std::string& xml_path) {
  write_file_atomically(path_from_utf8(xml_path), bytes);
  console_print({"設計数量管理機能用ファイル(.xml)を保存しました: " + xml_path, "\n"});
}

void _save_bcf_file(const std::string& package, const std::string& bcf_path) {
  write_file_atomically(path_from_utf8(bcf_path), package);
  console_print({"BCFファイル(.bcf)を保存しました: " + bcf_path, "\n"});
}

// Creating the folder is itself the test for a free name; a separate existence check would let two
// runs pick the same one.
std::string create_run_folder(const std::string& run_folder) {
  constexpr int MAX_FOLDERS_PER_SECOND = 10000;
  const std::filesystem::path base = path_from_utf8(run_folder);
  if (base.has_parent_path()) std::filesystem::create_directories(base.parent_path());
  for (int n = 1; n <= MAX_FOLDERS_PER_SECOND; ++n) {
    // The first try uses the plain name, the second adds "_2", and the last adds "_10000", which
    // makes 9999 variants.
    const std::string candidate = n == 1 ? run_folder : run_folder + "_" + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::create_directory(path_from_utf8(candidate), ec)) return candidate;
    // False without an error: a folder of that name exists; file_exists: a file has the name.
    if (ec && ec != std::errc::file_exists)
      throw std::filesystem::filesystem_error("cannot create the run folder", path_from_utf8(candidate), ec);
  }
  throw std::runtime_error("cannot create the run folder: " + run_folder + " and " +
                           std::to_string(MAX_FOLDERS_PER_SECOND - 1) + " variants of its name are taken");
}

void save_file_sheets(const RunOutputs& outputs, RunProgress* progress) {
  // Checked before anything is created, so a bad call leaves no folder.
  if (!outputs.error_dict) throw std::invalid_argument("save_file_sheets: no error dictionary");
  const std::string& run_folder = outputs.run_folder;
  const std::filesystem::path folder = path_from_utf8(run_folder);
  // Remembers whether the folder is new, because the cleanup below must not remove one that was
  // already there.
  const bool created = std::filesystem::create_directories(openable_path(folder));
  std::vector<std::filesystem::path> written;
  // The package is made while the log and the workbook are written, which leave a core idle
  // much of the time. A failure in making it comes out when its file is due.
  auto in_background = []<typename Bytes>(const std::function<Bytes()>& make) {
    std::future<Bytes> bytes;
    // An invalid future stands for a piece that was not asked for; the valid() tests below rely on
    // it.
    if (!make) return bytes;
    try {
      bytes = std::async(std::launch::async, make);
    } catch (const std::system_error&) {  // no thread to be had
      // A deferred task runs inside get(), on the calling thread. A future from the async branch
      // waits for its task when destroyed, so leaving this function early still waits for running
      // work.
      bytes = std::async(std::launch::deferred, make);
    }
    return bytes;
  };
  std::future<std::string> bcf_package = in_background(outputs.bcf_package);
  std::future<std::vector<std::string>> run_record = in_background(outputs.run_record);
  try {
    const std::string log_path = joined_path_text(run_folder, "log.txt");
    _save_txt_file(log_path, outputs.code_version, outputs.run_time, outputs.model_paths, *outputs.error_dict);
    // A path is listed after its write has returned, so the cleanup deals with finished files.
    written.push_back(path_from_utf8(log_path));
    if (outputs.sheets) {
      const std::string workbook_path = joined_path_text(run_folder, "result.xlsx");
      _save_xlsx_file(*outputs.sheets, workbook_path, progress);
      written.push_back(path_from_utf8(workbook_path));
    }
    if (outputs.changes_workbook) {
      const std::string changes_path = joined_path_text(run_folder, "changes.xlsx");
      outputs.changes_workbook(path_from_utf8(changes_path), progress);
      written.push_back(path_from_utf8(changes_path));
      console_print({"比較用ファイル(.xlsx)を保存しました: " + changes_path, "\n"});
    }
    if (progress) progress->check_cancel();
    // The package describes the same problems as the log and the workbook, so it follows them.
    if (bcf_package.valid()) {
      const std::string bcf_path = joined_path_text(run_folder, "result.bcf");
      // get() waits for the package and rethrows what its maker threw, before result.bcf is
      // touched.
      _save_bcf_file(bcf_package.get(), bcf_path);
      written.push_back(path_from_utf8(bcf_path));
      if (progress) progress->check_cancel();
    }
    if (outputs.document || outputs.document_bytes) {
      const std::string xml_path = joined_path_text(run_folder, "result.xml");
      // The document takes precedence when both it and ready-made bytes are given.
      if (outputs.document)
        _save_xml_file(*outputs.document, xml_path);
      else
        _save_xml_file(*outputs.document_bytes, xml_path);
      written.push_back(path_from_utf8(xml_path));
    }
    if (run_record.valid()) {
      // The last point where the run can be cancelled here. No check follows the record, which is
      // why its path is not added to the list.
      if (progress) progress->check_cancel();
      // The views passed below point into these strings, so they must stay alive during the write.
      const std::vector<std::string> pieces = run_record.get();
      write_file_atomically(folder / path_from_utf8("run_record.json"),
                            std::vector<std::string_view>(pieces.begin(), pieces.end()));
    }
  } catch (const RunCancelled&) {
    // A cancelled run leaves nothing behind; a folder another run made stays.
    std::error_code ec;
    // Errors of the removal are dropped so that the caller still receives the cancellation.
    for (const auto& path : written) std::filesystem::remove(path, ec);
    if (created) std::filesystem::remove(folder, ec);  // only when empty
    throw;
  }
}

void save_file(const std::optional<std::vector<Table>>& tables, const std::optional<Element>& document,
               const std::string& run_folder, const std::string& code_version, const std::tm& run_time,
               const std::vector<std::string>& model_paths, const ErrorDict& error_dict, RunProgress* progress) {
  // Declared outside the branch because the outputs hold pointers to the sheets, which point to
  // these adapters, until save_file_sheets returns.
  std::vector<TableSheet> adapters;
  std::optional<std::vector<const SheetSource*>> sheets;
  if (tables) {
    adapters.reserve(tables->size());
    for (const Table& table : *tables) adapters.emplace_back(table);
    // Tables that are given but empty still yield an engaged, empty list, so result.xlsx is still
    // requested.
    sheets.emplace();
    for (const TableSheet& sheet : adapters) sheets->push_back(&sheet);
  }
  RunOutputs outputs{run_folder, code_version, run_time, model_paths, &error_dict};
  if (sheets) outputs.sheets = &*sheets;
  if (document) outputs.document = &*document;
  save_file_sheets(outputs, progress);
}

}  // namespace velmora
