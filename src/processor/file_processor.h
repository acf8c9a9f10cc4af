#pragma once
// What every model processor holds: one processor per model file, with the code version, the
// model path, the code data table and the findings it records into. It declares no
// operation: the run makes the IFC processor itself, and a civil one through
// make_civil_processor, whose CivilProcessor declares the operations the run uses.
#include <string>

#include "shared/findings.h"
#include "shared/progress.h"
#include "table/table.h"

namespace velmora {

class FileProcessor {
 public:
  // findings: the caller's list (shared, not copied), or nullptr for a new own one.
  FileProcessor(std::string code_version, std::string input_path, const Table& df_cwts,
                Findings* findings = nullptr)
      : code_version(std::move(code_version)),
        input_path(std::move(input_path)),
        df_cwts(df_cwts),
        findings_(findings ? findings : &own_findings_) {}
  virtual ~FileProcessor() = default;
  FileProcessor(const FileProcessor&) = delete;
  FileProcessor& operator=(const FileProcessor&) = delete;

  std::string code_version;
  std::string input_path;
  const Table& df_cwts;

  // The run's progress (reports and cancel requests); a silent one of its own by default.
  void set_progress(RunProgress* progress) { progress_ = progress ? progress : &own_progress_; }
  RunProgress& progress() { return *progress_; }

  Findings& findings() { return *findings_; }
  const Findings& findings() const { return *findings_; }
  // The error dictionary of the findings (a view, brought up to date on each call).
  const ErrorDict& error_dict() const { return findings_->error_dict(); }

  // The code version's text before its first "_" (YYYYMM).
  std::string applicable_ym() const {
    auto pos = code_version.find('_');
    return pos == std::string::npos ? code_version : code_version.substr(0, pos);
  }

 private:
  Findings own_findings_;
  Findings* findings_;
  RunProgress own_progress_;
  RunProgress* progress_ = &own_progress_;
};

}  // namespace velmora
