// A run compared with an earlier run folder: the record every run keeps, changes.xlsx with its
// sheets, the BCF topics of fixed problems closed, the headline of the message, and the
// earlier folders a run refuses before writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run_comparison.h"
#include "compare/run_record.h"
#include "fixtures/app_run.h"
#include "fixtures/bcf_reader.h"
#include "fixtures/sheet_cells.h"

namespace velmora::app_test {
namespace {

using fixtures::IfcText;
using fixtures::xpath_value;
using Rows = fixtures::SheetCells;

// The tail of the set's name is the code data version; a run with another workbook needs a set
// named for that version, as the test of two versions shows.
const char* PSET = "工事工種体系_202504_01";

// The quantity is the text placed inside IFCREAL(...), so "0." is a zero quantity, which is a
// different problem from having none.
struct Wall {
  std::string guid;
  std::optional<std::string> quantity;  // none: no 数量 property (ED3700-1)
  std::string answer = "Q1_1_2";
};

// A model of walls; the project's GlobalId is the same in every model built here.
IfcText walls_model(const std::vector<Wall>& walls, const std::string& pset = PSET) {
  IfcText ifc("IFC4");
  const int storey = ifc.storey("A1橋台");
  const int unit = ifc.si_unit("CUBIC_METRE");
  for (const Wall& w : walls) {
    // The name takes the first four characters of the GlobalId, so wall B is shown as "Wall 0Mea"
    // in the object sheet.
    const int wall = ifc.add("IFCWALL(" + IfcText::str(w.guid) + ",$,'Wall " + w.guid.substr(0, 4) + "',$,$,$," +
                             IfcText::ref(ifc.shape()) + ",$,$)");
    ifc.contain(storey, {wall});
    std::vector<int> properties = {ifc.single("体系コード", CODE, ifc.label(NAME))};
    if (w.quantity) properties.push_back(ifc.single("数量", CODE, "IFCREAL(" + *w.quantity + ")", unit));
    // The value must belong to the answer code: Q1_1_2 goes with 2_24-8-25, and any other code
    // gets 1_18-8-40, so Q1_1_1 is the only other code to pass here.
    properties.push_back(ifc.single("規格_1_コンクリート規格", w.answer,
                                    ifc.label(w.answer == "Q1_1_2" ? "2_24-8-25" : "1_18-8-40")));
    ifc.attach(wall, ifc.pset(pset, properties));
  }
  return ifc;
}

// Each text has the 22 characters of an IFC GlobalId, and the first four differ from wall to wall
// because the wall names are made from them.
const std::string A = "0KeptWall_____________", B = "0MeasuredWall_________", C = "0RemovedWall__________",
                  D = "0FixedWall____________", E = "0AddedWall____________", F = "0NewProblemWall_______",
                  G = "0AnsweredWall_________";

// The fixture remembers only the latest run: run_folder() and bcf_parts() follow it. A test that
// needs an earlier run must save its folder path or its package parts before it calls run_compared
// again.
class RunCompare : public RunFixture {
 protected:
  // Runs with the request's comparison; the run time is given so that folders differ.
  RunResult run_compared(const std::string& type, const std::string& paths, const std::string& earlier,
                         int second, const std::string& codedata_name = "") {
    RunRequest r = request(type, typed_model_paths(paths));
    // An empty text means a run without comparison.
    r.compare_with = earlier;
    if (!codedata_name.empty()) r.codedata_name = codedata_name;
    RunStart start = start_run(output_dir());
    start.run_time.tm_sec = second;
    // The usual folder name is exact only to the second, so two quick runs could share one. A name
    // built from the given second keeps them apart and is predictable: second 1 gives run1, which
    // the message check relies on.
    start.run_folder = output_dir() + "/run" + std::to_string(second);
    start_ = start;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RunResult result = run_conversion(r, start_, nullptr, nullptr);
    // Both captures must be ended before the next run, because GoogleTest allows one capture per
    // stream at a time.
    console_ = ::testing::internal::GetCapturedStdout();
    errors_ = ::testing::internal::GetCapturedStderr();
    used_folder_ = result.run_folder;
    return result;
  }
  // The package is a zip file; entries ending in "/" are folders without content and are left out.
  std::map<std::string, std::string> bcf_parts() const {
    std::map<std::string, std::string> parts;
    for (auto& [name, body] : fixtures::read_zip_entries(fixtures::TempFolder::read(run_folder() / "result.bcf")))
      if (!name.ends_with("/")) parts[name] = body;
    return parts;
  }
  // Topic folder -> (label, status) of a package.
  static std::map<std::string, std::pair<std::string, std::string>> topics(
      const std::map<std::string, std::string>& parts) {
    // The key is the part of the path before the first "/", which is the topic's GUID, so topics
    // of two packages can be matched by key. The label holds the error code, for example ED3700-1.
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& [name, body] : parts)
      if (name.ends_with("/markup.bcf"))
        out[name.substr(0, name.find('/'))] = {xpath_value(body, "/Markup/Topic/Labels"),
                                               xpath_value(body, "/Markup/Topic/@TopicStatus")};
    return out;
  }
};

TEST_F(RunCompare, EveryRunKeepsARecordOfItsObjectsProblemsAndTotals) {
  walls_model({{A, "12.5"}, {D, std::nullopt}}).write(folder_.path() / "bridge_v1.ifc");
  run("IFC", "bridge_v1.ifc");
  ASSERT_TRUE(written("run_record.json"));
  const compare::RunRecord record =
      compare::parse_record(fixtures::TempFolder::read(run_folder() / "run_record.json"));
  EXPECT_EQ(record.model_type, "IFC");
  EXPECT_TRUE(record.had_problems);
  ASSERT_EQ(record.files.size(), 1u);
  EXPECT_EQ(record.files[0].name, "bridge_v1.ifc");
  EXPECT_EQ(record.files[0].project_guid, "0GUID0________________");
  // The storey, then the two walls.
  ASSERT_EQ(record.files[0].objects.size(), 3u);
  EXPECT_EQ(record.files[0].objects[0].entity, "IfcBuildingStorey");
  const compare::RecordedObject wall = record.files[0].objects[1];
  EXPECT_EQ(wall.guid, A);
  EXPECT_EQ(wall.entity, "IfcWall");
  EXPECT_EQ(wall.work_item, CODE);
  // The record keeps the property's name and its value, not the answer code Q1_1_2 that the model
  // carries.
  EXPECT_EQ(wall.answers, std::vector<std::string>{"規格_1_コンクリート規格=2_24-8-25"});
  EXPECT_EQ(wall.quantity, "12.5");
  // Wall D still appears here by GlobalId and entity. The 0 stands in the row number's place,
  // which an IFC finding does not use.
  EXPECT_EQ(record.files[0].findings, (std::vector<compare::Finding>{{"ED3700-1", D, "IfcWall", 0, ""}}));
  // The run had problems: its totals are those of the rows it read.
  ASSERT_EQ(record.work_items.size(), 1u);
  EXPECT_EQ(record.work_items[0].code, CODE);
  EXPECT_EQ(record.work_items[0].quantity, "12.5");
  // Index 4 is the fifth and deepest level name; the quantity sheet shows the same five names from
  // 道路改良 down to コンクリート.
  EXPECT_EQ(record.work_items[0].level_names[4], "コンクリート");
  EXPECT_FALSE(written("changes.xlsx"));
}

// Each wall plays one part: A stays, B changes its quantity, C is removed, D gets its missing
// quantity, E is added, F is added with a problem, and G changes its answer. The file name changes
// too, so the two models can be paired only by the project's GlobalId.
TEST_F(RunCompare, ARevisedAndRenamedModelIsComparedObjectByObject) {
  walls_model({{A, "12.5"}, {B, "3.0"}, {C, "1.0"}, {D, std::nullopt}, {G, "2.0"}})
      .write(folder_.path() / "bridge_v1.ifc");
  run_compared("IFC", "bridge_v1.ifc", "", 1);
  // Path and package are saved now, because the next run replaces what run_folder() and
  // bcf_parts() refer to.
  const std::string earlier = path_to_utf8(run_folder());
  const auto earlier_parts = bcf_parts();

  walls_model({{A, "12.5"}, {B, "4.0"}, {D, "5.0"}, {E, "1.5"}, {F, std::nullopt}, {G, "2.0", "Q1_1_1"}})
      .write(folder_.path() / "bridge_v2.ifc");
  RunResult result = run_compared("IFC", "bridge_v2.ifc", earlier, 2);
  ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
  ASSERT_TRUE(written("changes.xlsx"));
  // Added are E and F, removed is C, changed are B, D and G. Two work items changed although all
  // walls share one code, because totals are kept per code and 規格: G moves its quantity from one
  // to the other.
  EXPECT_NE(result.message.find("比較用ファイル：changes.xlsx（前回の結果: run1）\n数量の変わった工種: 2件\n"
                                "オブジェクト: 追加 2件、削除 1件、変更 3件\n問題: 解決 1件、新規 1件\n"),
            std::string::npos)
      << result.message;
  EXPECT_NE(console_.find("比較用ファイル(.xlsx)を保存しました"), std::string::npos);

  const auto book = run_folder() / "changes.xlsx";
  // Sheets are counted from 1: quantities, then objects, then problems.
  const Rows quantities = fixtures::sheet_cells(book, 1);
  ASSERT_EQ(quantities.size(), 8u);
  // Each run with model problems gets its own warning line, so both lines appear: D had no
  // quantity before, and F has none now.
  EXPECT_EQ(quantities[2][0], "当初の実行ではモデルに問題がありました。その数量は読み込めた行だけの合計で、積算には使えません。");
  EXPECT_EQ(quantities[3][0], "変更の実行ではモデルに問題がありました。その数量は読み込めた行だけの合計で、積算には使えません。");
  EXPECT_EQ(quantities[4], std::vector<std::string>{"ファイル：bridge_v1.ifc → bridge_v2.ifc（IfcProjectのGlobalIdで対応）"});
  EXPECT_EQ(quantities[5], (std::vector<std::string>{"連続体系管理番号", "事業区分", "工事区分", "工種", "種別", "細別", "規格",
                                                     "単位", "当初", "変更", "増減"}));
  // Only G has this answer, and only in the new model, so the earlier cell is blank and not 0,
  // while the difference still counts it as zero.
  EXPECT_EQ(quantities[6], (std::vector<std::string>{CODE, "道路改良", "橋梁下部", "橋台工", "橋台躯体工", "コンクリート",
                                                     "2_1_1_コンクリート規格_1_18-8-40", "m3", "", "2", "2"}));
  // Before: A 12.5, B 3, C 1 and G 2 make 18.5, with D adding nothing. After: A 12.5, B 4, D 5 and
  // E 1.5 make 23, since G has left this 規格. The difference is 4.5.
  EXPECT_EQ(quantities[7], (std::vector<std::string>{CODE, "道路改良", "橋梁下部", "橋台工", "橋台躯体工", "コンクリート",
                                                     "2_1_1_コンクリート規格_2_24-8-25", "m3", "18.5", "23", "4.5"}));

  const Rows objects = fixtures::sheet_cells(book, 2);
  ASSERT_EQ(objects.size(), 8u);
  EXPECT_EQ(objects[0], std::vector<std::string>{"変更のないオブジェクト：2件"});  // the storey and A
  const std::string answer2 = "規格_1_コンクリート規格=2_24-8-25", answer1 = "規格_1_コンクリート規格=1_18-8-40";
  // Rows follow the order of the new model, and removed objects come last under their old file
  // name. A missing quantity is a blank cell but counts as zero in the difference, as for D, E and
  // C; F has no quantity on either side, so its difference is blank too.
  const Rows expected_objects = {
      {"区分", "GUID", "IFCエンティティ", "オブジェクト名", "ファイル名", "工種_当初", "規格_当初", "工種_変更", "規格_変更",
       "数量_当初", "数量_変更", "増減"},
      {"変更", B, "IfcWall", "Wall 0Mea", "bridge_v2.ifc", CODE, answer2, CODE, answer2, "3", "4", "1"},
      {"変更", D, "IfcWall", "Wall 0Fix", "bridge_v2.ifc", CODE, answer2, CODE, answer2, "", "5", "5"},
      {"追加", E, "IfcWall", "Wall 0Add", "bridge_v2.ifc", "", "", CODE, answer2, "", "1.5", "1.5"},
      {"追加", F, "IfcWall", "Wall 0New", "bridge_v2.ifc", "", "", CODE, answer2, "", "", ""},
      {"変更", G, "IfcWall", "Wall 0Ans", "bridge_v2.ifc", CODE, answer2, CODE, answer1, "2", "2", "0"},
      {"削除", C, "IfcWall", "Wall 0Rem", "bridge_v1.ifc", CODE, answer2, "", "", "1", "", "-1"},
  };
  for (std::size_t i = 0; i < expected_objects.size(); ++i) {
    // The count of unchanged objects fills row 0, hence i + 1. The row is brought to the expected
    // width, with empty cells added if needed, so that blank cells at its end do not matter.
    std::vector<std::string> row = objects[i + 1];
    row.resize(expected_objects[i].size());
    EXPECT_EQ(row, expected_objects[i]) << i;
  }

  const Rows problems = fixtures::sheet_cells(book, 3);
  // The same code is judged twice. By code it continues, one before and one after; by object F is
  // new and D is fixed. The headline counts the objects, which is why it says one fixed and one
  // new.
  const Rows expected_problems = {
      {"解決した問題：1件　新規の問題：1件"},
      {"区分", "ファイル名", "エラーコード", "GUID", "IFCエンティティ", "当初", "変更", "状態"},
      {"エラーコード別", "bridge_v2.ifc", "ED3700-1", "", "", "1", "1", "継続"},
      {"オブジェクト別", "bridge_v2.ifc", "ED3700-1", F, "IfcWall", "0", "1", "新規"},
      {"オブジェクト別", "bridge_v2.ifc", "ED3700-1", D, "IfcWall", "1", "0", "解決"},
  };
  EXPECT_EQ(problems, expected_problems);

  // The one code continues on another object: its topic stays open under the earlier GUID,
  // and its viewpoint, whose selection changed, gets a new one.
  const auto parts = bcf_parts();
  const auto before = topics(earlier_parts), after = topics(parts);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, before.begin()->first);
  EXPECT_EQ(after.begin()->second.second, "Open");
  const std::string folder = after.begin()->first;
  const std::string old_viewpoint = xpath_value(earlier_parts.at(folder + "/viewpoint.bcfv"), "/VisualizationInfo/@Guid");
  const std::string new_viewpoint = xpath_value(parts.at(folder + "/viewpoint.bcfv"), "/VisualizationInfo/@Guid");
  EXPECT_NE(new_viewpoint, old_viewpoint);
  // The markup refers to its viewpoint by GUID, so a new GUID has to be written in both files or
  // the topic would lose its view.
  EXPECT_EQ(xpath_value(parts.at(folder + "/markup.bcf"), "/Markup/Viewpoints/@Guid"), new_viewpoint);
}

// Three runs follow two problems, the missing quantity of D and the zero quantity of F. Each model
// is written over model.ifc, so the earlier state can come only from the folder of the earlier
// run.
TEST_F(RunCompare, FixedProblemsCloseTheirTopicsAndUnchangedViewpointsKeepTheirGuids) {
  walls_model({{A, "12.5"}, {D, std::nullopt}, {F, "0."}}).write(folder_.path() / "model.ifc");
  run_compared("IFC", "model.ifc", "", 1);
  const std::string first = path_to_utf8(run_folder());
  const auto first_parts = bcf_parts();
  ASSERT_EQ(topics(first_parts).size(), 2u);

  // The missing quantity is fixed, the zero quantity stays.
  walls_model({{A, "12.5"}, {D, "1.0"}, {F, "0."}}).write(folder_.path() / "model.ifc");
  RunResult second = run_compared("IFC", "model.ifc", first, 2);
  ASSERT_EQ(second.outcome, RunOutcome::ModelProblems);
  const auto second_parts = bcf_parts();
  const auto before = topics(first_parts), after = topics(second_parts);
  ASSERT_EQ(after.size(), 2u);
  for (const auto& [guid, topic] : before) {
    ASSERT_TRUE(after.contains(guid)) << topic.first;
    EXPECT_EQ(after.at(guid).second, topic.first == "ED3700-1" ? "Closed" : "Open") << topic.first;
    // Neither topic's set of objects changed, not even that of the topic being closed, so both
    // viewpoints keep their GUIDs.
    EXPECT_EQ(xpath_value(second_parts.at(guid + "/viewpoint.bcfv"), "/VisualizationInfo/@Guid"),
              xpath_value(first_parts.at(guid + "/viewpoint.bcfv"), "/VisualizationInfo/@Guid"))
        << topic.first;
    if (topic.first == "ED3700-1") {
      const std::string& closed = second_parts.at(guid + "/markup.bcf");
      EXPECT_EQ(xpath_value(closed, "/Markup/Topic/ModifiedAuthor"), "Velmora");
      EXPECT_FALSE(xpath_value(closed, "/Markup/Topic/ModifiedDate").empty());
    }
  }
  // The schema check runs only where the schema folder is available; elsewhere the test passes
  // without it.
  if (const auto schemas = fixtures::bcf_schema_dir()) {
    for (const auto& [name, body] : second_parts)
      EXPECT_EQ(fixtures::validate_xml(*schemas / fixtures::bcf_schema_for(name), body), "") << name;
  }

  // All fixed: a clean run writes its XML and a package of the closed topics only.
  walls_model({{A, "12.5"}, {D, "1.0"}, {F, "2.0"}}).write(folder_.path() / "model.ifc");
  // The member still names the second run's folder here, since run_compared replaces it only after
  // its conversion has finished.
  RunResult third = run_compared("IFC", "model.ifc", path_to_utf8(path_from_utf8(used_folder_)), 3);
  ASSERT_EQ(third.outcome, RunOutcome::Success) << third.message;
  EXPECT_TRUE(written("result.xml"));
  ASSERT_TRUE(written("result.bcf"));
  EXPECT_NE(third.message.find("BCFファイル：result.bcf（解決した問題のトピック）"), std::string::npos) << third.message;
  const auto third_topics = topics(bcf_parts());
  // The topic of ED3700-1, already closed by the second run, is not carried on. Only the problem
  // that was still open in the second run is closed and written here.
  ASSERT_EQ(third_topics.size(), 1u);
  EXPECT_EQ(third_topics.begin()->second, (std::pair<std::string, std::string>{"ED3701-3", "Closed"}));
}

TEST_F(RunCompare, RunsOfTwoCodeDataVersionsArePairedByWorkItemAndSaySo) {
  // The copy has the same content under another version's name, so any difference between the runs
  // would come from the version alone.
  std::filesystem::copy_file(workbook_path(), folder_.path() / "data" / "codedata_202510_01.xlsx");
  walls_model({{A, "12.5"}}).write(folder_.path() / "model.ifc");
  run_compared("IFC", "model.ifc", "", 1);
  const std::string earlier = path_to_utf8(run_folder());
  walls_model({{A, "12.5"}}, "工事工種体系_202510_01").write(folder_.path() / "model.ifc");
  RunResult result = run_compared("IFC", "model.ifc", earlier, 2, "codedata_202510_01.xlsx");
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message;
  const Rows rows = fixtures::sheet_cells(run_folder() / "changes.xlsx", 1);
  ASSERT_EQ(rows.size(), 6u);
  // The last nine bytes are compared, the length of "202510_01", which is plain ASCII, so the cut
  // cannot split a Japanese character.
  EXPECT_EQ(rows[1][0].substr(rows[1][0].size() - 9), "202510_01");
  EXPECT_EQ(rows[2][0], "当初と変更では工事工種体系ツリーコードデータの版が異なります。工種は連続体系管理番号で対応させています。");
  EXPECT_EQ(rows[3][0], "ファイル：model.ifc");
  // The last three cells are before, after and difference; an unchanged work item is still listed,
  // with the difference 0.
  EXPECT_EQ(std::vector<std::string>(rows[5].end() - 3, rows[5].end()), (std::vector<std::string>{"12.5", "12.5", "0"}));
  EXPECT_NE(result.message.find("数量の変わった工種: 0件\n"), std::string::npos);
}

// The model is clean, so there is no BCF package either; the record is written all the same, ready
// for a later comparison.
TEST_F(RunCompare, AnUncomparedRunWritesNoComparisonAndTheSameFilesAsBefore) {
  walls_model({{A, "12.5"}}).write(folder_.path() / "model.ifc");
  run_compared("IFC", "model.ifc", "", 1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(run_folder()))
    names.push_back(path_to_utf8(entry.path().filename()));
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"log.txt", "result.xlsx", "result.xml", "run_record.json"}));
}

// Civil workbooks are compared by work item and by row: their quantities before and after, and
// the rows whose problems were fixed. They have no objects to list.
TEST_F(RunCompare, TwoCivilWorkbooksAreComparedByWorkItemAndRow) {
  // The "x" stands where a number is needed, so the second row is a problem and only the 10 of the
  // first row enters the total. In the corrected workbook 12.5 and 5 make 17.5, a rise of 7.5.
  fixtures::write_civil_workbook(folder_.path() / "quantities.xlsx",
                                 {{"No.1", "0", "10", "20"}, {"No.2", "20", "x", "20"}});
  RunResult first = run_compared("Excel", "quantities.xlsx", "", 1);
  ASSERT_EQ(first.outcome, RunOutcome::ModelProblems) << first.message << errors_;
  const std::string earlier = path_to_utf8(run_folder());
  fixtures::write_civil_workbook(folder_.path() / "quantities.xlsx",
                                 {{"No.1", "0", "12.5", "20"}, {"No.2", "20", "5", "20"}});
  RunResult result = run_compared("Excel", "quantities.xlsx", earlier, 2);
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
  EXPECT_NE(result.message.find("数量の変わった工種: 1件\n問題: 解決 1件、新規 0件\n"), std::string::npos)
      << result.message;
  // A civil comparison leaves the object line out of the message instead of showing zero counts.
  EXPECT_EQ(result.message.find("オブジェクト:"), std::string::npos) << result.message;

  const auto book = run_folder() / "changes.xlsx";
  const Rows quantities = fixtures::sheet_cells(book, 1);
  ASSERT_FALSE(quantities.empty());
  const std::vector<std::string>& item = quantities.back();
  ASSERT_GE(item.size(), 3u);
  EXPECT_EQ(item.front(), CODE);
  // The earlier run read only the row with a number.
  EXPECT_EQ(std::vector<std::string>(item.end() - 3, item.end()), (std::vector<std::string>{"10", "17.5", "7.5"}));
  // Without an object sheet the problems move up to sheet 2; in an IFC comparison they are on
  // sheet 3.
  const Rows problems = fixtures::sheet_cells(book, 2);
  ASSERT_GE(problems.size(), 3u);
  EXPECT_EQ(problems[0], std::vector<std::string>{"解決した問題：1件　新規の問題：0件"});
  const std::vector<std::string>& fixed = problems.back();
  EXPECT_EQ(fixed.back(), "解決");
}

// An uncompared run writes its record straight from the rows; a compared one from the record
// it compares. Both give the same bytes.
TEST_F(RunCompare, ACompareRunWritesTheSameRecordAsAnUncomparedOne) {
  // Wall D has no quantity, so the records compared hold a finding as well as objects and totals.
  walls_model({{A, "12.5"}, {D, std::nullopt}, {G, "2"}}).write(folder_.path() / "model.ifc");
  run_compared("IFC", "model.ifc", "", 1);
  const std::string first = fixtures::TempFolder::read(run_folder() / "run_record.json");
  run_compared("IFC", "model.ifc", path_to_utf8(run_folder()), 2);
  ASSERT_TRUE(written("changes.xlsx"));
  std::string second = fixtures::TempFolder::read(run_folder() / "run_record.json");
  const std::string stamp = "\"run_time\":\"";
  const std::size_t at = first.find(stamp) + stamp.size();
  // The runs were given different seconds, so the 19 characters of the time are taken from the
  // first record. The position found in the first serves for the second because nothing before the
  // time may differ; if it did, the comparison below would fail.
  second.replace(at, 19, first.substr(at, 19));
  EXPECT_EQ(second, first);
}

// The refusal comes at two points: a quick check of the record's head before the run, and the full
// reading during it. In both cases no run folder may be left behind.
TEST_F(RunCompare, AFolderItCannotCompareWithEndsTheRunBeforeAnythingIsWritten) {
  walls_model({{A, "12.5"}}).write(folder_.path() / "model.ifc");
  folder_.write("output/not_a_run/log.txt", "x");
  RunResult result = run_compared("IFC", "model.ifc", "output/not_a_run", 1);
  EXPECT_EQ(result.outcome, RunOutcome::EarlierRunRefused);
  // A result of 0 from rfind with start position 0 means that the message begins with this text.
  EXPECT_EQ(result.message.rfind("比較する前回の結果のフォルダを使えません。\n", 0), 0u) << result.message;
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "output" / "run1"));
  RunRequest r = request("IFC", {"model.ifc"});
  r.compare_with = "output/not_a_run";
  // The same check can be called without a run: it returns the reason for a refusal, or nothing
  // when the folder may be used.
  const std::optional<std::string> message = check_earlier_run(r);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("比較用の記録（run_record.json）がありません。"), std::string::npos);

  // A record whose head reads well passes the quick check before the run; its broken body is
  // found while the model is converted, and the run ends before it makes its folder.
  const std::string head = "{\"format\":\"velmora-run-record\",\"version\":2,\"model_type\":\"IFC\",\"files\":[";
  // The text breaks off inside the first file entry, so the format, version and model type can be
  // read but the whole is not valid JSON.
  folder_.write("output/cut_short/run_record.json", head + "{\"name\":");
  r.compare_with = "output/cut_short";
  EXPECT_FALSE(check_earlier_run(r));
  result = run_compared("IFC", "model.ifc", "output/cut_short", 2);
  EXPECT_EQ(result.outcome, RunOutcome::EarlierRunRefused);
  EXPECT_NE(result.message.find("壊れているため読めません"), std::string::npos) << result.message;
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "output" / "run2"));
}

}  // namespace
}  // namespace velmora::app_test
