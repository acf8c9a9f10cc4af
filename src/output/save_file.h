#pragma once
// The run folder's files: log.txt, result.xlsx, result.bcf and result.xml.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/element.h"
#include "shared/error_dict.h"
#include "shared/progress.h"
#include "table/table.h"
#include "table/xlsx.h"

namespace velmora {

// Creates a folder of its own for a run: run_folder when nothing has that name, else the first
// free one of run_folder + "_2", "_3", ... Each name is tried by one exclusive create, so two
// runs started in the same second never share a folder. Missing parent folders are created.
// Returns the folder created, in the form of run_folder; throws when none can be created.
std::string create_run_folder(const std::string& run_folder);

// Creates the run folder when missing and writes log.txt, then result.xlsx when tables are given, then
// result.xml when a document is given. Each file is written to a temporary name and renamed.
// The progress follows the workbook's rows; when it stops the run with RunCancelled, the
// files written so far and the folder, if this call created it, are removed again.
void save_file(const std::optional<std::vector<Table>>& tables, const std::optional<Element>& document,
               const std::string& run_folder, const std::string& code_version, const std::tm& run_time,
               const std::vector<std::string>& model_paths, const ErrorDict& error_dict,
               RunProgress* progress = nullptr);
// What a run hands to the writer: the run's facts for the log and the files beside it. The
// pieces pointed to are the run's own and must outlive the call.
struct RunOutputs {
  std::string run_folder;
  std::string code_version;
  std::tm run_time{};
  std::vector<std::string> model_paths;  // as the run was given them
  const ErrorDict* error_dict = nullptr;                    // required
  const std::vector<const SheetSource*>* sheets = nullptr;  // result.xlsx when given
  const Element* document = nullptr;                        // result.xml when given
  const std::string* document_bytes = nullptr;              // else result.xml's bytes when given
  // result.bcf when given: makes the package's bytes. It runs on a thread of its own while the
  // log and the workbook are written (on the calling thread when no thread can start).
  std::function<std::string()> bcf_package = nullptr;
  // changes.xlsx when given: writes the comparison workbook to the path, after result.xlsx.
  std::function<void(const std::filesystem::path&, RunProgress*)> changes_workbook = nullptr;
  // run_record.json when given: makes the record's bytes in pieces, on a thread of its own as the
  // package; written last, so that a folder with a record holds every file of its run.
  std::function<std::vector<std::string>()> run_record = nullptr;
};
// The same as save_file with the workbook's sheets given as sheet sources (rows written without
// a table copy), and the BCF package written after the workbook when given.
void save_file_sheets(const RunOutputs& outputs, RunProgress* progress = nullptr);

// The log's text (line endings as the platform writes text files).
std::string make_log_text(const std::string& code_version, const std::tm& run_time,
                          const std::vector<std::string>& model_paths, const ErrorDict& error_dict);
void _save_txt_file(const std::string& log_path, const std::string& code_version, const std::tm& run_time,
                    const std::vector<std::string>& model_paths, const ErrorDict& error_dict);
void _save_xlsx_file(const std::vector<Table>& tables, const std::string& workbook_path,
                     RunProgress* progress = nullptr);
void _save_xlsx_file(const std::vector<const SheetSource*>& sheets, const std::string& workbook_path,
                     RunProgress* progress = nullptr);
void _save_xml_file(const Element& document, const std::string& xml_path);
void _save_xml_file(const std::string& bytes, const std::string& xml_path);
void _save_bcf_file(const std::string& package, const std::string& bcf_path);
// The exact bytes of result.xml for a document.
std::string serialize_estimation_xml(const Element& document);

}  // namespace velmora
