#pragma once
// What a run keeps for a later comparison, and what a compared run adds: changes.xlsx, the
// closed topics of result.bcf and the headline of its message. The run calls in at a few
// points; the comparison itself lives in compare/.
#include <functional>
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

// The check of the earlier run folder a request names: its message, or nothing when the
// request names none or the folder can be compared with.
std::optional<std::string> check_earlier_run(const RunRequest& request);

class RunComparison {
 public:
  // Reads the earlier run the request names, if any (compare::EarlierRunError otherwise).
  explicit RunComparison(const RunRequest& request);
  bool compared() const { return earlier_.has_value(); }

  // The record of an IFC run and of a civil run.
  static compare::RunRecord ifc_record(const IfcRunResult& ifc, const RunRequest& request,
                                       const std::string& code_version, const std::tm& run_time);
  static compare::RunRecord civil_record(const std::vector<DfCivil>& rows, const Findings& findings,
                                         const Table& df_cwts, const RunRequest& request,
                                         const std::string& code_version, const std::tm& run_time);

  // Hands the record to the outputs: an uncompared run makes it on the writer's thread beside
  // the workbook (what make_record reads must outlive the writing). A compared run makes it
  // now, and adds changes.xlsx, for IFC (ifc given) a package that carries the earlier topics,
  // and the headline of its message. Returns whether the run now writes result.bcf.
  bool attach(RunOutputs& outputs, const std::function<compare::RunRecord()>& make_record, RunResult& result,
              const IfcRunResult* ifc = nullptr, const std::tm* run_time = nullptr);

 private:
  std::optional<compare::EarlierRun> earlier_;
  std::shared_ptr<const compare::RunRecord> record_;
  std::shared_ptr<const compare::Comparison> comparison_;
};

// The lines a compared run adds to its message and its console output; names_bcf when the
// run writes result.bcf only for the closed topics.
std::string comparison_headline(const compare::Comparison& comparison, const std::string& earlier_folder,
                                bool names_bcf);

}  // namespace velmora
