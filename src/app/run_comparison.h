#pragma once
// What a run keeps for a later comparison, and what a compared run adds: changes.xlsx, the
// closed topics of result.bcf and the headline of its message. The run calls in at a few
// points; the comparison itself lives in compare/.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "compare/comparison.h"
#include "compare/earlier_run.h"
#include "compare/run_record.h"
#include "output/save_file.h"
#include "shared/vocabulary.h"

namespace velmora {

// The quick check of the earlier run folder a request names, before a run: its message, or
// nothing when the request names none or the folder's record looks comparable (its head read).
std::optional<std::string> check_earlier_run(const RunRequest& request);

// What a run's record is made of: its frame (files, findings, work items) and, for IFC, the
// rows its objects are read from when it is written. Both must outlive the writing.
struct RecordSource {
  std::function<compare::RunRecord()> frame;
  const std::vector<ifc::ObjectRow>* rows = nullptr;
};

class RunComparison {
 public:
  // Starts reading the earlier run the request names, if any, beside the conversion.
  explicit RunComparison(const RunRequest& request);
  // Waits for the earlier run: compare::EarlierRunError when it cannot be compared with. A run
  // calls it before it makes its folder, so that a refused comparison leaves nothing behind.
  void wait();

  // The record of an IFC run (without its objects, which stay in the rows) and of a civil run.
  static compare::RunRecord ifc_record(const IfcRunResult& ifc, const RunRequest& request,
                                       const std::string& code_version, const std::tm& run_time);
  static compare::RunRecord civil_record(const std::vector<DfCivil>& rows, const Findings& findings,
                                         const Table& df_cwts, const RunRequest& request,
                                         const std::string& code_version, const std::tm& run_time);

  // Hands the record to the outputs: its text is made on the writer's thread beside the
  // workbook, an IFC run's objects straight from the rows. A compared run compares now, from
  // the same rows, and adds changes.xlsx, for IFC (ifc given) a package that carries the earlier
  // topics, and the headline of its message. Returns whether the run now writes result.bcf.
  bool attach(RunOutputs& outputs, const RecordSource& source, RunResult& result,
              const IfcRunResult* ifc = nullptr, const std::tm* run_time = nullptr);

 private:
  std::future<compare::EarlierRun> loading_;
  std::shared_ptr<const compare::EarlierRun> earlier_;
};

// The lines a compared run adds to its message and its console output; names_bcf when the
// run writes result.bcf only for the closed topics.
std::string comparison_headline(const compare::Comparison& comparison, const std::string& earlier_folder,
                                bool names_bcf);

}  // namespace velmora
