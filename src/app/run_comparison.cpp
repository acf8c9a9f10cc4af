/*
 * Loads an earlier run's record beside the conversion and, once the new run has its results,
 * compares the two and adds the differences to what the run writes. The constructor starts the
 * load, wait() collects it into earlier_, and attach() sets closures on RunOutputs that make the
 * files later. With no earlier run to compare with, attach() sets the record closure alone.
 * attach() moves earlier_ out, so one object serves one run.
 */
#include "app/run_comparison.h"

#include "bcf/bcf_package.h"
#include "compare/bcf_closing.h"
#include "compare/changes_workbook.h"
#include "compare/record_builder.h"
#include "shared/console.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora {

// Only EarlierRunError becomes a message; another exception passes on to the caller. The third
// argument is the one difference from the load the constructor starts.
std::optional<std::string> check_earlier_run(const RunRequest& request) {
  if (request.compare_with.empty()) return std::nullopt;
  try {
    compare::load_earlier_run(request.compare_with, request.model_type, true);
  } catch (const compare::EarlierRunError& e) {
    return e.what();
  }
  return std::nullopt;
}

RunComparison::RunComparison(const RunRequest& request) {
  if (request.compare_with.empty()) return;
  // The load runs on another thread, or later inside wait(), so it owns copies of both strings and
  // does not depend on how long the request lives.
  auto load = [folder = request.compare_with, type = request.model_type] {
    return compare::load_earlier_run(folder, type);
  };
  try {
    loading_ = std::async(std::launch::async, load);
  } catch (const std::system_error&) {  // no thread to be had
    // A deferred load runs in the thread that calls get(), so wait() still works the same and only
    // the overlap with the conversion is lost.
    loading_ = std::async(std::launch::deferred, load);
  }
}

void RunComparison::wait() {
  // valid() is false when no comparison was asked for and again after get() has taken the result,
  // so the call attach() makes after an earlier wait() does nothing. An exception thrown by the
  // load comes out of get() here.
  if (loading_.valid()) earlier_ = std::make_shared<const compare::EarlierRun>(loading_.get());
}

compare::RunRecord RunComparison::ifc_record(const IfcRunResult& ifc, const RunRequest& request,
                                             const std::string& code_version, const std::tm& run_time) {
  compare::RunRecord record =
      compare::record_header(request.model_type, code_version, run_time, !ifc.findings.empty());
  std::vector<compare::IfcFileIdentity> files;
  const std::vector<std::string>& paths = request.model_paths;
  // project_guids runs parallel to the paths but may be shorter; a path beyond its end is recorded
  // with an empty GlobalId.
  for (std::size_t i = 0; i < paths.size(); ++i)
    files.push_back({path_text_file_name(paths[i]), i < ifc.project_guids.size() ? ifc.project_guids[i] : ""});
  compare::fill_ifc_record(record, files, ifc.findings, ifc.totals ? &*ifc.totals : nullptr);
  return record;
}

compare::RunRecord RunComparison::civil_record(const std::vector<DfCivil>& rows, const Findings& findings,
                                               const Table& df_cwts, const RunRequest& request,
                                               const std::string& code_version, const std::tm& run_time) {
  compare::RunRecord record = compare::record_header(request.model_type, code_version, run_time, !findings.empty());
  // A civil record names one file, the first path. An empty list gives an empty string, because
  // front() on an empty vector is undefined.
  compare::fill_civil_record(record, path_text_file_name(request.model_paths.empty() ? std::string() : request.model_paths.front()), rows, findings, df_cwts);
  return record;
}

bool RunComparison::attach(RunOutputs& outputs, const RecordSource& source, RunResult& result,
                           const IfcRunResult* ifc, const std::tm* run_time) {
  wait();
  const bool had_bcf = static_cast<bool>(outputs.bcf_package);
  bool with_bcf = had_bcf;
  if (!earlier_) {
    // The frame is built when this closure runs, not now. The copy of source still holds only a
    // pointer to the rows.
    outputs.run_record = [source] {
      const compare::RunRecord frame = source.frame();
      return source.rows ? compare::ifc_record_pieces(frame, *source.rows) : compare::record_pieces(frame);
    };
    return with_bcf;
  }
  // This run's objects stay in its rows: they are compared and written from there, as an
  // uncompared run writes them.
  compare::RunRecord frame = source.frame();
  std::optional<compare::IfcObjects> rows;
  if (source.rows) {
    rows.emplace(frame, *source.rows);
    // This changes the frame's files, so it has to come before the frame is moved into the const
    // record that the comparison and the writer share.
    for (std::size_t f = 0; f < frame.files.size(); ++f) compare::fill_finding_entities(frame.files[f], *rows, f);
  }
  auto record = std::make_shared<const compare::RunRecord>(std::move(frame));
  if (source.rows)
    outputs.run_record = [record, from = source.rows] { return compare::ifc_record_pieces(*record, *from); };
  else
    outputs.run_record = [record] { return compare::record_pieces(*record); };

  // What the outputs need of the earlier run is taken now; the earlier record itself is let go
  // before the files are written, when a run holds the most.
  const std::shared_ptr<const compare::EarlierRun> earlier = std::move(earlier_);
  const compare::Comparison comparison = rows ? compare::compare_records(earlier->record, *record, *rows)
                                              : compare::compare_records(earlier->record, *record);
  // The sheets are made now because they draw on the earlier record, which is released when this
  // function returns. The shared pointer keeps copies of the closure cheap.
  auto sheets = std::make_shared<std::vector<compare::ChangesSheet>>(
      compare::changes_sheets(comparison, earlier->record, *record, earlier->name));
  outputs.changes_workbook = [sheets](const std::filesystem::path& path, RunProgress* progress) {
    compare::write_changes_workbook(*sheets, path, progress);
  };
  if (ifc && run_time) {
    auto closing = std::make_shared<compare::TopicClosing>(
        compare::TopicClosing::read(earlier->folder, earlier->record, *record, comparison.files));
    // A run with no package of its own still gets one when an earlier topic has to be closed.
    // Otherwise this replaces the closure already set, so that the run's own parts pass through
    // the closing too.
    if (with_bcf || closing->closes_any()) {
      with_bcf = true;
      const std::tm time = *run_time;
      // ifc is captured as a plain pointer and read when the package is made, so the conversion
      // result must stay alive until then; the run time is copied.
      outputs.bcf_package = [ifc, closing, time] {
        return closing->package(bcf::make_bcf_parts(ifc->error_dict(), ifc->model_problems(), time), time);
      };
    }
  }
  const std::string headline = comparison_headline(comparison, earlier->name, with_bcf && !had_bcf);
  // The headline has to start on a line of its own; an empty message needs no break before it.
  if (!result.message.empty() && result.message.back() != '\n') result.message += "\n";
  result.message += headline;
  console_gap(headline);
  return with_bcf;
}

std::string comparison_headline(const compare::Comparison& c, const std::string& earlier_folder, bool names_bcf) {
  using compare::ObjectChangeKind;
  std::string m = "比較用ファイル：changes.xlsx（前回の結果: " + earlier_folder + "）\n";
  m += "数量の変わった工種: " + std::to_string(c.changed_work_items()) + "件\n";
  // The object line is left out only when there are neither changed nor unchanged objects. With 0
  // changes and 5 unchanged objects it is written with three zeros.
  if (!c.objects.empty() || c.unchanged_objects > 0)
    m += "オブジェクト: 追加 " + std::to_string(c.count(ObjectChangeKind::Added)) + "件、削除 " +
         std::to_string(c.count(ObjectChangeKind::Removed)) + "件、変更 " +
         std::to_string(c.count(ObjectChangeKind::Changed)) + "件\n";
  m += "問題: 解決 " + std::to_string(c.problems_fixed()) + "件、新規 " + std::to_string(c.problems_new()) + "件\n";
  // A run without problems of its own writes result.bcf only to close the fixed ones.
  if (names_bcf) m += "BCFファイル：result.bcf（解決した問題のトピック）\n";
  return m;
}

}  // namespace velmora
