// A run's progress reports and its cancellation: which stages are named with which file, and
// that a cancelled run leaves no run folder behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
#include "fixtures/app_run.h"
#include "shared/progress.h"

namespace velmora::app_test {
namespace {

struct Stage {
  std::string line;  // progress_line_text
  bool operator==(const Stage&) const = default;
};

class RunProgressFixture : public RunFixture {
 protected:
  // Records every report; asks to cancel on the first report of `cancel_at` when set.
  RunProgress make_progress() {
    return RunProgress([this](const ProgressState& s) {
      reports_.push_back(s);
      if (!cancel_at_.empty() && s.stage == cancel_at_ && cancel_target_) cancel_target_->request_cancel();
    });
  }
  // The distinct stage lines in the order first seen.
  std::vector<std::string> stage_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : reports_) {
      std::string line = progress_line_text(r);
      if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    return lines;
  }

  std::vector<ProgressState> reports_;
  std::string cancel_at_;
  RunProgress* cancel_target_ = nullptr;
};

TEST_F(RunProgressFixture, AnIfcRunNamesEachStageWithItsFileAndLeavesTheConsoleAsItWas) {
  wall_model().write(folder_.path() / "a.ifc");
  wall_model().write(folder_.path() / "b.ifc");
  run("IFC", "a.ifc;b.ifc");  // both runs below read the code data from its cache
  RunResult plain = run("IFC", "a.ifc;b.ifc");
  const std::string plain_console = console_;
  const std::string plain_folder = run_folder_text();

  RunProgress progress = make_progress();
  RunResult result = run("IFC", "a.ifc;b.ifc", &progress);
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message;
  EXPECT_EQ(plain.outcome, RunOutcome::Success);

  const std::vector<std::string> expected = {
      "工事工種体系ツリーコードデータ読み込み中", "IFC読み込み中 1/2 a.ifc", "IFC変換中 1/2 a.ifc",
      "IFC読み込み中 2/2 b.ifc", "IFC変換中 2/2 b.ifc", "データ確認用ファイル(.xlsx)保存中"};
  EXPECT_EQ(stage_lines(), expected);
  for (const auto& r : reports_) {
    if (r.stage == expected.front()) {
      EXPECT_LT(r.fraction, 0.0);
    } else {
      EXPECT_TRUE(r.fraction >= 0.0 && r.fraction <= 1.0) << progress_line_text(r) << " " << r.fraction;
    }
  }
  // The console lines are the same with or without a progress (the run folders may differ
  // by a second).
  std::string console = console_;
  for (std::size_t at = 0; (at = console.find(run_folder_text(), at)) != std::string::npos; at += plain_folder.size())
    console.replace(at, run_folder_text().size(), plain_folder);
  EXPECT_EQ(console, plain_console);
}

TEST_F(RunProgressFixture, ACivilRunNamesItsStages) {
  const std::filesystem::path examples = std::filesystem::path(VELMORA_SOURCE_DIR) / "examples";
  // Replaced by removing first: MinGW's copy_file takes any two files for the same one
  // when asked to overwrite.
  std::filesystem::remove(workbook_path());
  std::filesystem::copy_file(examples / "data" / "codedata_202504_01.xlsx", workbook_path());
  std::filesystem::copy(examples / "models", folder_.path() / "models");
  for (auto [type, name] : {std::pair{"J-LandXML", "earthworks_jlandxml.xml"},
                            std::pair{"Excel", "earthworks_quantities.xlsx"}}) {
    SCOPED_TRACE(type);
    reports_.clear();
    RunProgress progress = make_progress();
    RunResult result = run(type, std::string("models/") + name, &progress);
    ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message;
    const std::string t = type;
    const std::vector<std::string> expected = {"工事工種体系ツリーコードデータ読み込み中",
                                               t + "読み込み中 1/1 " + name, t + "変換中 1/1 " + name,
                                               "データ確認用ファイル(.xlsx)保存中"};
    EXPECT_EQ(stage_lines(), expected);
  }
}

// Cancelling at any stage: the cancel message, shown once, and no run folder.
TEST_F(RunProgressFixture, ACancelledRunShowsTheMessageAndLeavesNoRunFolder) {
  wall_model().write(folder_.path() / "a.ifc");
  for (const char* stage : {"工事工種体系ツリーコードデータ読み込み中", "IFC読み込み中", "IFC変換中",
                            "データ確認用ファイル(.xlsx)保存中"}) {
    SCOPED_TRACE(stage);
    shown_.clear();
    cancel_at_ = stage;
    RunProgress progress = make_progress();
    cancel_target_ = &progress;
    RunResult result = run("IFC", "a.ifc", &progress);
    EXPECT_EQ(result.outcome, RunOutcome::Cancelled);
    EXPECT_EQ(result.message, "処理を中止しました。");
    EXPECT_FALSE(result.close_window);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, "処理を中止しました。");
    EXPECT_EQ(shown_[0].level, "info");
    EXPECT_TRUE(result.run_folder.empty());
    EXPECT_TRUE(!std::filesystem::exists(folder_.path() / "output") ||
                std::filesystem::is_empty(folder_.path() / "output"));
    EXPECT_EQ(console_.find("処理完了"), std::string::npos) << console_;
  }
}

// A run with problems writes the BCF package after the workbook; cancelled while the workbook
// is written, it leaves neither.
TEST_F(RunProgressFixture, ACancelWhileWritingAProblemRunsFilesLeavesNoRunFolder) {
  wall_model("IFCREAL(0.)").write(folder_.path() / "a.ifc");
  cancel_at_ = "データ確認用ファイル(.xlsx)保存中";
  RunProgress progress = make_progress();
  cancel_target_ = &progress;
  RunResult result = run("IFC", "a.ifc", &progress);
  EXPECT_EQ(result.outcome, RunOutcome::Cancelled);
  EXPECT_TRUE(result.run_folder.empty());
  EXPECT_TRUE(!std::filesystem::exists(folder_.path() / "output") ||
              std::filesystem::is_empty(folder_.path() / "output"));
  EXPECT_EQ(console_.find("BCFファイル"), std::string::npos) << console_;
}

TEST_F(RunProgressFixture, ACancelWhileWritingRemovesOnlyItsOwnFolder) {
  wall_model().write(folder_.path() / "a.ifc");
  cancel_at_ = "データ確認用ファイル(.xlsx)保存中";
  RunProgress progress = make_progress();
  cancel_target_ = &progress;
  // Another run of the same second has its folder already.
  const RunStart start = start_run(output_dir());
  const std::filesystem::path other = path_from_utf8(start.run_folder);
  folder_.write(other / "log.txt", "the other run's log");
  RunResult result = run_started("IFC", "a.ifc", start, &progress);
  EXPECT_EQ(result.outcome, RunOutcome::Cancelled);
  EXPECT_EQ(fixtures::TempFolder::read(other / "log.txt"), "the other run's log");
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "output")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<std::filesystem::path>{other});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1);
}

}  // namespace
}  // namespace velmora::app_test
