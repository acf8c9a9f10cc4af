// Failures while the run writes its files: injected (the device full after a few bytes,
// permission denied, the rename refused) for each of the run's files and the cache, and real
// read-only output and data folders. The run reports the unexpected failure, no file under a
// final name is half-written, and no temporary file stays behind. (Keeping an existing file
// whole is tested on the writing layer itself; a run always writes into a folder of its own.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
#include "codedata/codedata.h"
#include "fixtures/app_run.h"
#include "fixtures/permissions.h"
#include "workspace/settings.h"

namespace velmora::app_test {
namespace {

namespace fs = std::filesystem;
using Kind = WriteFault::Kind;

// Files in the folder (not below it) whose names are not among the final ones.
std::vector<std::string> stray_files(const fs::path& folder, const std::vector<std::string>& finals) {
  std::vector<std::string> stray;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (entry.is_regular_file() && std::find(finals.begin(), finals.end(), name) == finals.end())
      stray.push_back(name);
  }
  return stray;
}

// Scratch workbooks of this process left in the system's temporary folder (other test
// processes may be writing theirs at the same time).
std::vector<std::string> scratch_workbooks() {
  const std::string sample = path_to_utf8(temporary_sibling(fs::temp_directory_path() / "result.xlsx").filename());
  const std::string own_prefix = sample.substr(0, sample.find('.', std::string("result.xlsx.").size()) + 1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.starts_with(own_prefix)) left.push_back(name);
  }
  return left;
}

struct FaultCase {
  const char* file;
  Kind kind;
  const char* reason;  // what the trace on the standard error stream says
  bool problems = false;  // a model with a problem: the BCF package instead of result.xml
  bool compared = false;  // compared with an earlier run: changes.xlsx after the workbook
};

std::string kind_name(Kind kind) {
  const char* kinds[] = {"None", "NoSpace", "PermissionDenied", "RenameRefused"};
  return kinds[static_cast<int>(kind)];
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '.', '_');
  return name + "_" + kind_name(info.param.kind) + (info.param.problems ? "_WithProblems" : "") +
         (info.param.compared ? "_Compared" : "");
}

class RunWriteFault : public RunFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    set_write_fault({});
    RunFixture::TearDown();
  }
};

const std::vector<std::string> CLEAN_RUN_FILES = {"log.txt", "result.xlsx", "result.xml", "run_record.json"};
const std::vector<std::string> PROBLEM_RUN_FILES = {"log.txt", "result.xlsx", "result.bcf", "run_record.json"};
const std::vector<std::string> COMPARED_RUN_FILES = {"log.txt", "result.xlsx", "changes.xlsx", "result.xml",
                                                     "run_record.json"};

TEST_P(RunWriteFault, TheRunReportsItAndLeavesNoDamagedFile) {
  const FaultCase& c = GetParam();
  const std::vector<std::string>& RUN_FILES =
      c.compared ? COMPARED_RUN_FILES : c.problems ? PROBLEM_RUN_FILES : CLEAN_RUN_FILES;
  wall_model(c.problems ? "IFCREAL(0.)" : "IFCREAL(12.5)").write(folder_.path() / "a.ifc");
  if (c.compared) {
    ::testing::internal::CaptureStdout();
    RunStart elsewhere = start_run(output_dir());
    elsewhere.run_folder += "_earlier";  // the failing run's folder is found by its name
    const RunResult earlier = run_conversion(request("IFC", {"a.ifc"}), elsewhere, nullptr, nullptr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(earlier.outcome, RunOutcome::Success);
    compare_with_ = earlier.run_folder;
    shown_.clear();
  }
  const std::vector<std::string> before_scratch = scratch_workbooks();
  set_write_fault({c.kind, c.file, 40});
  RunResult result = run("IFC", "a.ifc");
  set_write_fault({});

  EXPECT_EQ(result.outcome, RunOutcome::UnexpectedFailure);
  EXPECT_EQ(result.level, "error");
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, std::string(UNEXPECTED_FAILURE_MESSAGE));
  EXPECT_NE(errors_.find(c.file), std::string::npos) << errors_;
  EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;

  // Files are written in order: those before the failing one are complete, the failing one
  // and those after it are not there at all.
  bool reached = false;
  for (const auto& name : RUN_FILES) {
    reached = reached || name == c.file;
    EXPECT_EQ(written(name.c_str()), !reached) << name;
  }
  if (std::string(c.file) != "log.txt") {
    EXPECT_TRUE(fixtures::TempFolder::read(run_folder() / "log.txt").starts_with("実行日時: "));
  }
  if (std::string(c.file) == "result.xml") {
    EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 2u);
  }
  EXPECT_EQ(stray_files(run_folder(), RUN_FILES), std::vector<std::string>{});
  EXPECT_EQ(scratch_workbooks(), before_scratch);
}

INSTANTIATE_TEST_SUITE_P(
    EachFileAndFailure, RunWriteFault,
    ::testing::Values(FaultCase{"log.txt", Kind::NoSpace, "No space left on device"},
                      FaultCase{"log.txt", Kind::PermissionDenied, "Permission denied"},
                      FaultCase{"log.txt", Kind::RenameRefused, "cannot replace"},
                      FaultCase{"result.xlsx", Kind::NoSpace, "No space left on device"},
                      FaultCase{"result.xlsx", Kind::PermissionDenied, "Permission denied"},
                      FaultCase{"result.xlsx", Kind::RenameRefused, "cannot replace"},
                      FaultCase{"result.xml", Kind::NoSpace, "No space left on device"},
                      FaultCase{"result.xml", Kind::PermissionDenied, "Permission denied"},
                      FaultCase{"result.xml", Kind::RenameRefused, "cannot replace"},
                      FaultCase{"result.xlsx", Kind::NoSpace, "No space left on device", true},
                      FaultCase{"result.bcf", Kind::NoSpace, "No space left on device", true},
                      FaultCase{"result.bcf", Kind::PermissionDenied, "Permission denied", true},
                      FaultCase{"result.bcf", Kind::RenameRefused, "cannot replace", true},
                      FaultCase{"run_record.json", Kind::NoSpace, "No space left on device"},
                      FaultCase{"run_record.json", Kind::RenameRefused, "cannot replace", true},
                      FaultCase{"changes.xlsx", Kind::NoSpace, "No space left on device", false, true},
                      FaultCase{"changes.xlsx", Kind::PermissionDenied, "Permission denied", false, true},
                      FaultCase{"changes.xlsx", Kind::RenameRefused, "cannot replace", false, true},
                      FaultCase{"run_record.json", Kind::PermissionDenied, "Permission denied", false, true}),
    case_name);

// The cache is written after the workbook was read; a failure there is a failure of the run
// (the code data could not be prepared), with no temporary file left in data/.
class RunCacheFault : public RunFixture, public ::testing::WithParamInterface<Kind> {
 protected:
  void TearDown() override {
    set_write_fault({});
    RunFixture::TearDown();
  }
};

TEST_P(RunCacheFault, TheRunReportsItAndDataHoldsNoHalfCache) {
  wall_model().write(folder_.path() / "a.ifc");
  set_write_fault({GetParam(), "codedata_202504_01.sqlite", 100});
  RunResult result = run("IFC", "a.ifc");
  set_write_fault({});

  EXPECT_EQ(result.outcome, RunOutcome::UnexpectedFailure);
  EXPECT_NE(errors_.find("codedata_202504_01.sqlite"), std::string::npos) << errors_;
  EXPECT_EQ(stray_files(folder_.path() / "data", {"codedata_202504_01.xlsx"}), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder_.path() / "output"));
}

INSTANTIATE_TEST_SUITE_P(EachFailure, RunCacheFault,
                         ::testing::Values(Kind::NoSpace, Kind::PermissionDenied, Kind::RenameRefused),
                         [](const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// Real permissions: the writes fail where the system refuses them, not where a test says so.
using RunReadOnly = RunFixture;

TEST_F(RunReadOnly, AnOutputFolderThatCannotBeWrittenIsAnUnexpectedFailure) {
  wall_model().write(folder_.path() / "a.ifc");
  fs::create_directories(folder_.path() / "output");
  fixtures::ReadOnlyFolders guard(folder_.path(), {folder_.path() / "output"});
  if (!guard.usable()) GTEST_SKIP() << guard.reason();
  RunResult result = run("IFC", "a.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::UnexpectedFailure);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, std::string(UNEXPECTED_FAILURE_MESSAGE));
  EXPECT_TRUE(fs::is_empty(folder_.path() / "output"));
}

TEST_F(RunReadOnly, AReadOnlyDataFolderWithoutCacheFailsTheRunAndKeepsTheWorkbook) {
  wall_model().write(folder_.path() / "a.ifc");
  const std::string workbook = fixtures::TempFolder::read(workbook_path());
  fixtures::ReadOnlyFolders guard(folder_.path(), {folder_.path() / "data"});
  if (!guard.usable()) GTEST_SKIP() << guard.reason();
  RunResult result = run("IFC", "a.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::UnexpectedFailure);
  EXPECT_NE(errors_.find("codedata_202504_01.sqlite"), std::string::npos) << errors_;
  EXPECT_EQ(fixtures::TempFolder::read(workbook_path()), workbook);
  EXPECT_EQ(stray_files(folder_.path() / "data", {"codedata_202504_01.xlsx"}), std::vector<std::string>{});
}

TEST_F(RunReadOnly, AReadOnlyDataFolderWithItsCacheConvertsAndKeepsTheSettings) {
  wall_model().write(folder_.path() / "a.ifc");
  ASSERT_EQ(open_codedata_file(path_to_utf8(workbook_path())).status, "ok");  // writes the cache
  const fs::path config = folder_.path() / "data" / "config.json";
  folder_.write(config, "{\"version\": \"2.0\"}");
  fixtures::ReadOnlyFolders guard(folder_.path(), {folder_.path() / "data"});
  if (!guard.usable()) GTEST_SKIP() << guard.reason();

  EXPECT_THROW(write_config(default_config("codedata_202504_01.xlsx"), config), std::runtime_error);
  EXPECT_EQ(fixtures::TempFolder::read(config), "{\"version\": \"2.0\"}");
  RunResult result = run("IFC", "a.ifc");
  EXPECT_EQ(result.outcome, RunOutcome::Success);
  EXPECT_TRUE(written("result.xml"));
  EXPECT_EQ(stray_files(folder_.path() / "data", {"codedata_202504_01.xlsx", "codedata_202504_01.sqlite", "config.json"}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::app_test
