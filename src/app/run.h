#pragma once
// The conversion run behind the Execute button and the headless command. No toolkit here:
// the front end collects a request, runs the pre-run checks, writes its settings and calls
// run_conversion, which shows its message through the dialogue function and returns the
// outcome.
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bcf/model_problems.h"
#include "ifc/aggregate/create_data.h"
#include "ifc/foreign_objects.h"
#include "ifc/rows.h"
#include "shared/element.h"
#include "shared/findings.h"
#include "shared/progress.h"
#include "table/table.h"

namespace velmora {

inline constexpr const char* DATETIME_FORMAT = "%Y%m%d_%H%M%S";

struct RunRequest {
  std::string codedata_directory = "data";  // folder of the workbooks, relative to the working folder
  std::string codedata_name;                // workbook file name with extension
  std::string model_type;                   // "IFC", "J-LandXML" or "Excel"
  std::vector<std::string> model_paths;     // as chosen, typed text split by typed_model_paths
  std::string output_dir;                   // absolute, with "/" separators
  // The process ends right after the run (the headless command): the run's large data is left
  // for the system to take back at exit rather than freed piece by piece.
  bool process_ends_after_run = false;
  // An earlier run folder to compare the run with (relative to the working folder or
  // absolute); empty for none.
  std::string compare_with;
};

// The run time and the folder it names, fixed once at the start of a run. The run creates
// that folder when it writes its files, or a free variant of its name when another run of
// the same second has it (create_run_folder).
struct RunStart {
  std::tm run_time{};
  std::string run_folder;  // output_dir + "/" + YYYYMMDD_HHMMSS
};
RunStart start_run(const std::string& output_dir);

// EarlierRunRefused: the earlier run folder to compare with cannot be used; nothing written.
enum class RunOutcome { Success, ModelProblems, CodedataFailure, UnexpectedFailure, Cancelled, EarlierRunRefused };

struct RunResult {
  std::string message;
  std::string level;          // "info" or "error"
  bool close_window = false;  // after a code data failure the program ends
  RunOutcome outcome = RunOutcome::Success;
  std::string run_folder;     // the folder the files went to; empty when none was created
};

// Steps 4 to 6 of Execute with their failure handlers. The message is shown through the
// current dialogue function with the given parent window before this returns. The progress,
// when given, hears of every stage; a cancel requested through it ends the run with
// nothing written (outcome Cancelled, message CANCELLED_MESSAGE).
RunResult run_conversion(const RunRequest& request, const RunStart& start, void* parent = nullptr,
                         RunProgress* progress = nullptr);

struct IfcRunResult {
  // What the conversion found; its error dictionary is made once the conversion ends, before
  // any thread reads it.
  Findings findings;
  const ErrorDict& error_dict() const { return findings.error_dict(); }
  bool write_check_workbook = true;  // false once a file failed its path checks
  std::vector<ifc::ObjectRow> object_rows;  // the check workbook's object sheet
  std::optional<Table> check_table;
  std::optional<Element> estimation_xml;
  std::vector<bcf::ConvertedFile> bcf_files;  // the identities of the files with problems, for the BCF package
  // Instances a quantity set is related to that could not be read as objects, in file order.
  std::vector<ifc::UnreadableObject> unreadable_objects;
  bool quantity_set_read = false;  // some object's quantity set was read
  // For the run record: each path's IfcProject GlobalId (empty when not read) and the totals
  // of the rows read, also when the run had problems.
  std::vector<std::string> project_guids;
  std::optional<ifc::XmlTable> totals;

  // The objects with problems of each of bcf_files, gathered on first use and once only: the
  // package and the record ask for them on threads of their own.
  const std::vector<bcf::ModelProblems>& model_problems() const;

 private:
  struct GatheredProblems {
    std::once_flag once;
    std::vector<bcf::ModelProblems> files;
  };
  std::shared_ptr<GatheredProblems> gathered_ = std::make_shared<GatheredProblems>();
};

// Converts every IFC file of the list into one shared set of rows and one list of findings.
IfcRunResult convert_ifc(const std::vector<std::string>& model_paths, const Table& df_cwts,
                         const std::string& code_version, RunProgress* progress = nullptr);

// The BCF package of the problems a conversion found, or nothing when there is no topic.
std::optional<std::string> make_run_bcf_package(const IfcRunResult& ifc, const std::tm& run_time);

// The workbook path of a request: directory + "/" + name.
std::string codedata_workbook_path(const RunRequest& request);

// The model path checks of the window: EB1100-1 (no path, or only empty or blank ones),
// EB1100-2, EB2100-1, EB2100-2 or nothing.
std::optional<std::string> check_model_paths(const std::vector<std::string>& model_paths,
                                             const std::string& model_type);
// The code data check: when no file or folder exists at the workbook path, deletes the
// workbook's cache and returns EB2002-1.
std::optional<std::string> check_codedata_workbook(const std::string& workbook_path);

}  // namespace velmora
