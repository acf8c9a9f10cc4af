/*
 * Checks that a running count of finished units becomes a limited series of progress reports, and
 * that a cancel request interrupts the work. Tests name a stage with begin, then call advance with
 * the position reached so far, not an increment. Callbacks append to a local vector that they hold
 * by reference, so it is declared before the RunProgress object and read once the calls are done.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "shared/progress.h"

namespace velmora {
namespace {

struct StageCase {
  std::uint64_t total;
};

class ProgressStages : public ::testing::TestWithParam<StageCase> {};

// Reports start at 0, never go back, stay within 0..1, end near 1 and come in bounded number
// however many units the stage has.
TEST_P(ProgressStages, ReportsAreFewAndOrdered) {
  const std::uint64_t total = GetParam().total;
  std::vector<ProgressState> seen;
  RunProgress progress([&seen](const ProgressState& s) { seen.push_back(s); });
  progress.set_file(2, 3, "bridge.ifc");
  progress.begin("IFC変換中", total);
  for (std::uint64_t i = 0; i < total; ++i) progress.advance(i + 1);

  ASSERT_FALSE(seen.empty());
  // A fraction of 0 can only come from begin, as the first advance already passes 1. The stage
  // check below also means set_file sends no report of its own, since the stage is still unnamed
  // then.
  EXPECT_EQ(seen.front().fraction, 0.0);
  EXPECT_LE(seen.size(), 502u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].stage, "IFC変換中");
    EXPECT_EQ(seen[i].file_index, 2u);
    EXPECT_EQ(seen[i].file_count, 3u);
    EXPECT_EQ(seen[i].file_name, "bridge.ifc");
    EXPECT_GE(seen[i].fraction, 0.0);
    EXPECT_LE(seen[i].fraction, 1.0);
    if (i > 0) {
      EXPECT_GE(seen[i].fraction, seen[i - 1].fraction);
    }
  }
  EXPECT_GT(seen.back().fraction, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Totals, ProgressStages,
                         ::testing::Values(StageCase{1}, StageCase{7}, StageCase{499}, StageCase{500},
                                           StageCase{1001}, StageCase{300000}));

TEST(Progress, AStageOfUnknownSizeReportsWithoutAFraction) {
  std::vector<ProgressState> seen;
  RunProgress progress([&seen](const ProgressState& s) { seen.push_back(s); });
  progress.begin("工事工種体系ツリーコードデータ読み込み中");
  // Without a total no fraction can be computed; a negative one marks that, so receivers must test
  // the sign before drawing a bar.
  for (std::uint64_t i = 1; i <= 10000; ++i) progress.advance(i);
  ASSERT_GE(seen.size(), 2u);  // the start and at least one step
  for (const auto& s : seen) EXPECT_LT(s.fraction, 0.0);
}

TEST(Progress, JumpsAheadReportOnceAndKeepTheNextStepAhead) {
  std::vector<double> fractions;
  RunProgress progress([&fractions](const ProgressState& s) { fractions.push_back(s.fraction); });
  progress.begin("IFC読み込み中", 1000);
  progress.advance(900);  // one big jump (bytes of a long instance)
  progress.advance(901);  // within the same step: no report
  progress.advance(5000); // past the end: capped
  // 900 of 1000 gives 0.9, 901 adds nothing, and 5000 is cut to 1.0, so four calls leave three
  // reports.
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.9, 1.0}));
}

TEST(Progress, ACancelRequestStopsTheNextAdvanceAndStage) {
  // Cancelling must work without a callback too, hence both rounds.
  for (bool with_callback : {false, true}) {
    SCOPED_TRACE(with_callback);
    RunProgress progress(with_callback ? RunProgress::Callback([](const ProgressState&) {}) : RunProgress::Callback());
    progress.begin("IFC変換中", 100);
    progress.advance(1);
    EXPECT_FALSE(progress.cancel_requested());
    std::thread other([&progress] { progress.request_cancel(); });
    // Joining first makes the request visible here, so the next checks do not depend on timing.
    other.join();
    EXPECT_TRUE(progress.cancel_requested());
    EXPECT_THROW(progress.advance(2), RunCancelled);
    EXPECT_THROW(progress.begin("データ確認用ファイル(.xlsx)保存中", 10), RunCancelled);
    EXPECT_THROW(progress.check_cancel(), RunCancelled);
  }
}

TEST(Progress, WithoutACallbackNothingButTheCancelRequestIsWatched) {
  RunProgress progress;
  progress.begin("IFC変換中", 10);
  for (std::uint64_t i = 0; i < 1000; ++i) progress.advance(i);  // no callback to call, no throw
  EXPECT_EQ(progress.state().stage, "IFC変換中");
}

TEST(Progress, LineTextNamesTheStageAndTheFile) {
  struct Case {
    ProgressState state;
    std::string line;
  };
  // The fraction never shows in the line, and a file count of 0 leaves out the "0/0" part and the
  // name.
  const std::vector<Case> cases = {
      {{"IFC読み込み中", 2, 3, "bridge.ifc", 0.5}, "IFC読み込み中 2/3 bridge.ifc"},
      {{"J-LandXML変換中", 1, 1, "道路.xml", -1.0}, "J-LandXML変換中 1/1 道路.xml"},
      {{"データ確認用ファイル(.xlsx)保存中", 0, 0, "", 0.25}, "データ確認用ファイル(.xlsx)保存中"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_line_text(c.state), c.line);
}

}  // namespace
}  // namespace velmora
