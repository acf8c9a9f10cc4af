// End-to-end runs over temporary working folders: what reaches the output folder, the message
// shown and the console text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/ids_export.h"
#include "app/messages.h"
#include "codedata/codedata.h"
#include "fixtures/app_run.h"
#include "ids/ids_document.h"
#include "shared/error_catalogue.h"
#include "shared/util.h"
#include "table/xlsx.h"

namespace velmora::app_test {
namespace {

using RunIfc = RunFixture;

TEST_F(RunIfc, CleanModelWritesAllThreeFilesAndTheSuccessMessage) {
  // The scenario holds one readable model, so the rest of the test can compare the outcome, the
  // message, the files and the console with the undisturbed case that the other tests vary.
  wall_model().write(folder_.path() / "a.ifc");
  RunResult result = run("IFC", "a.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::Success);
  EXPECT_EQ(result.level, "info");
  EXPECT_FALSE(result.close_window);
  // The whole text is compared, not a part of it, so an extra note, a missing file line or a
  // changed order fails here. The folder comes from the run itself, so this is built after run().
  const std::string expected = "処理が正常に完了しました。\n\n出力フォルダ: " + run_folder_text() +
                               "\nログファイル: log.txt\nデータ確認用ファイル：result.xlsx\n"
                               "設計数量管理機能用ファイル：result.xml";
  EXPECT_EQ(result.message, expected);
  // Stops the test when no box or a second one was shown, because the next lines index shown_[0].
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, expected);
  EXPECT_EQ(shown_[0].level, "info");

  EXPECT_TRUE(written("log.txt"));
  EXPECT_TRUE(written("result.xml"));
  // A clean IFC run gives two worksheets. A run with counted problems gives one, as the next test
  // expects, so the number of sheets tells the two kinds of run apart.
  EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 2u);

  // Searched as one unbroken block, which fixes the order of the stages and leaves room for other
  // console text before and after it.
  EXPECT_NE(console_.find("IFC処理開始 \n\nIFC読み込み中\nファイル名： a.ifc (1/1ファイル) \n\n"
                          "IFC読み込み完了 \n\nIFC変換中 \n\nIFC変換完了 \n\n"),
            std::string::npos)
      << console_;
  // The box comes before the closing line.
  EXPECT_TRUE(console_.ends_with("[shown]\nIFC処理完了 \n\n")) << console_;
}

TEST_F(RunIfc, ProblemsInReadableFilesGiveTheObjectSheetAndTheErrorMessage) {
  // The argument replaces the wall's quantity. Zero is the single problem of this model, hence the
  // count of 1 in the message below.
  wall_model("IFCREAL(0.)").write(folder_.path() / "zero.ifc");  // ED3701-3
  RunResult result = run("IFC", "zero.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_EQ(result.level, "error");
  EXPECT_EQ(result.message, "IFCの読み込みでエラーが発生しました。\nエラー件数: 1件\n"
                            "エラーの詳細は下記ファイルをご確認ください。\n出力フォルダ: " +
                                run_folder_text() +
                                "\nログファイル: log.txt\nデータ確認用ファイル：result.xlsx\nBCFファイル：result.bcf\n");
  EXPECT_TRUE(written("log.txt"));
  EXPECT_TRUE(written("result.bcf"));
  EXPECT_FALSE(written("result.xml"));
  EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 1u);
  EXPECT_NE(console_.find("IFCの読み込みでエラーが発生しました。 \n\n"), std::string::npos);
  // The object's error-code cell (first column) stands out, and only that cell.
  const std::string sheet = workbook_part(run_folder() / "result.xlsx", "xl/worksheets/sheet1.xml");
  // Collects the references of the cells that carry style 2. Comparing the whole list, not looking
  // for one entry, is what proves that no other cell is filled.
  std::vector<std::string> filled;
  // The style attribute must directly follow the reference, and the closing quote keeps styles
  // such as 20 from matching. The group captures the reference alone.
  const std::regex cell("<c r=\"([A-Z]+[0-9]+)\" s=\"2\"");
  // A default-constructed sregex_iterator marks the end of the matches. The iterator refers to the
  // text of sheet, so that string has to be a named variable that outlives the loop.
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) filled.push_back((*it)[1]);
  // A3 is the first column of sheet row 3. Row 1 holds the headers, so this is the second object
  // row.
  EXPECT_EQ(filled, (std::vector<std::string>{"A3"})) << sheet;
}

TEST_F(RunIfc, AFileFailingItsPathChecksLeavesOnlyTheLog) {
  wall_model().write(folder_.path() / "b.ifc");
  // A single string is split at the semicolon into two paths. The missing one keeps its place in
  // the count, which is why b.ifc appears as 2/2 on the console.
  RunResult result = run("IFC", "missing.ifc;b.ifc");  // ED2000-1 for the first

  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  // The text ends right after the log line, so equality also proves that neither result.xlsx nor a
  // BCF file is announced.
  EXPECT_EQ(result.message, "IFCの読み込みでエラーが発生しました。\nエラー件数: 1件\n"
                            "エラーの詳細は下記ファイルをご確認ください。\n出力フォルダ: " +
                                run_folder_text() + "\nログファイル: log.txt\n");
  EXPECT_TRUE(written("log.txt"));
  EXPECT_FALSE(written("result.xlsx"));
  EXPECT_FALSE(written("result.xml"));
  // The second file is still converted.
  EXPECT_NE(console_.find("ファイル名： b.ifc (2/2ファイル) \n\nIFC読み込み完了"), std::string::npos) << console_;
}

TEST_F(RunIfc, ErrorsWithoutAnyObjectRowGiveTheThirteenHeaders) {
  folder_.write("broken.ifc", "not an exchange file");  // ED3000-1 before any row
  RunResult result = run("IFC", "broken.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  // The file-level problem is a topic of the BCF package too.
  EXPECT_TRUE(result.message.ends_with("データ確認用ファイル：result.xlsx\nBCFファイル：result.bcf\n"));
  Table sheet = read_xlsx_first_sheet(run_folder() / "result.xlsx");
  // Zero rows alone would also fit an empty sheet; the comparison of column names below shows that
  // the header row is still written, in the order of IfcObjectColumn::ALL.
  EXPECT_EQ(sheet.row_count(), 0u);
  std::vector<std::string> expected(IfcObjectColumn::ALL.begin(), IfcObjectColumn::ALL.end());
  EXPECT_EQ(sheet.column_names(), expected);
}

TEST_F(RunIfc, AnInvalidFirstFileKeepsTheSecondFilesRowsOnly) {
  // Unlike plain text, this file opens with the proper exchange-file keyword and goes wrong only
  // after it.
  folder_.write("broken.ifc", "ISO-10303-21;\nnonsense");
  wall_model().write(folder_.path() / "good.ifc");
  RunResult result = run("IFC", "broken.ifc;good.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_TRUE(result.message.ends_with("データ確認用ファイル：result.xlsx\nBCFファイル：result.bcf\n"));
  Table objects = read_xlsx_first_sheet(run_folder() / "result.xlsx");
  // Without this check a sheet with no rows would skip the loop and pass without testing anything.
  ASSERT_GT(objects.row_count(), 0u);
  for (std::size_t r = 0; r < objects.row_count(); ++r)
    EXPECT_EQ(objects.at(r, IfcObjectColumn::FILE_NAME), Value("good.ifc"));
  // The good second file does not bring back the second worksheet: one problem anywhere in the run
  // leaves the object sheet alone.
  EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 1u);
}

TEST_F(RunIfc, ErrorCountAddsUpEveryFileAndThePathEntry) {
  wall_model("IFCREAL(0.)").write(folder_.path() / "one.ifc");
  wall_model("IFCLABEL('abc')").write(folder_.path() / "two.ifc");
  // The three errors are the zero quantity of one.ifc, the text in place of a number in two.ifc
  // and the path gone.ifc, which was never created.
  RunResult result = run("IFC", "one.ifc;two.ifc;gone.ifc");
  EXPECT_NE(result.message.find("エラー件数: 3件\n"), std::string::npos) << result.message;
}

TEST_F(RunIfc, ProjectNameComesFromTheLastFile) {
  // The two models differ in both quantity and project name, so one run shows that quantities are
  // added across files while the name is taken from one of them.
  wall_model("IFCREAL(12.5)", "First project").write(folder_.path() / "first.ifc");
  wall_model("IFCREAL(2.5)", "Last project").write(folder_.path() / "last.ifc");
  RunResult result = run("IFC", "first.ifc;last.ifc");
  // result.xml exists only after a successful run, so the test stops here, with the message,
  // before trying to read it.
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message;
  std::string xml = fixtures::TempFolder::read(run_folder() / "result.xml");
  EXPECT_NE(xml.find("<工事名>Last project</工事名>"), std::string::npos) << xml;
  // 12.5 from the first file plus 2.5 from the last gives 15.0, written with one decimal.
  EXPECT_NE(xml.find("<数量>15.0</数量>"), std::string::npos) << xml;
}

// The quantity set of the sample wall, related to the given objects.
int attach_wall_set(fixtures::IfcText& ifc, const std::vector<int>& objects) {
  // The unit is created first because its instance number goes into the quantity property below;
  // the other two properties carry no unit.
  const int unit = ifc.si_unit("CUBIC_METRE");
  const int set = ifc.pset("工事工種体系_202504_01",
                           {ifc.single("体系コード", CODE, ifc.label(NAME)),
                            ifc.single("数量", CODE, "IFCREAL(12.5)", unit),
                            ifc.single("規格_1_コンクリート規格", "Q1_1_2", ifc.label("2_24-8-25"))});
  // An empty list is allowed and gives a set related to nothing, which the cases without a beam
  // rely on.
  return ifc.attach(objects, set);
}

// Quantity sets without an object to sum (related to nothing, or the project alone in IFC2X3)
// give the files of a run with nothing to sum and say that no object had a set; an object of
// an entity the schema does not know is summed like any other.
TEST_F(RunIfc, ModelsWhoseSetsRelateToNoObject) {
  struct Case {
    const char* what;
    std::string schema;
    bool foreign_beam;
    // Rows expected in the first worksheet, not objects with a set: in IFC2X3 the project alone
    // makes one row, though nothing can be summed.
    std::size_t object_rows;
  };
  const Case cases[] = {
      {"IFC4, a set related to nothing", "IFC4", false, 0},
      {"IFC4X3_ADD2, a set related to nothing", "IFC4X3_ADD2", false, 0},
      {"IFC2X3, a set related to nothing (the project is an object)", "IFC2X3", false, 1},
      {"IFC4X3_ADD2, a set on an entity of IFC4", "IFC4X3_ADD2", true, 2},  // the storey and the beam
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::IfcText ifc(c.schema);
    // Stays empty unless the case has a beam, so the same call to attach_wall_set serves both
    // kinds of case.
    std::vector<int> related;
    if (c.foreign_beam) {
      const int storey = ifc.storey("A1橋台");
      related.push_back(ifc.element("IFCBEAMSTANDARDCASE", "Beam"));
      // The storey contains the beam but is not added to the related list, so it gives a row in
      // the sheet without carrying a quantity set.
      ifc.contain(storey, related);
    }
    attach_wall_set(ifc, related);
    ifc.write(folder_.path() / "sets.ifc");
    shown_.clear();
    RunResult result = run("IFC", "sets.ifc");

    EXPECT_EQ(result.outcome, RunOutcome::Success) << errors_;
    // The note sits between the first line and the blank line. With an empty note the two line
    // breaks meet, and the message is exactly that of a clean run.
    const std::string note = c.foreign_beam ? "" : "IFCファイルに、数量データの属性セットが設定されたオブジェクトがありません。\n";
    EXPECT_EQ(result.message, "処理が正常に完了しました。\n" + note + "\n出力フォルダ: " + run_folder_text() +
                                  "\nログファイル: log.txt\nデータ確認用ファイル：result.xlsx\n"
                                  "設計数量管理機能用ファイル：result.xml");
    EXPECT_TRUE(written("log.txt"));
    ASSERT_TRUE(written("result.xml"));
    EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 2u);
    const Table objects = read_xlsx_first_sheet(run_folder() / "result.xlsx");
    EXPECT_EQ(objects.row_count(), c.object_rows);
    // With no row to look at, the column names are the only content left to check.
    if (c.object_rows == 0)  // the headers, as when problems leave no row
      EXPECT_EQ(objects.column_names(), std::vector<std::string>(IfcObjectColumn::ALL.begin(), IfcObjectColumn::ALL.end()));
    // Index 1 is the row after the storey. The class name keeps the capitals of the file, as the
    // schema has no spelling of its own for this entity.
    if (c.foreign_beam) EXPECT_EQ(objects.at(1, IfcObjectColumn::CLASS_NAME), Value("IFCBEAMSTANDARDCASE"));
    const std::string xml = fixtures::TempFolder::read(run_folder() / "result.xml");
    // Compares two truth values: the quantity must be in the XML when there is a beam and must be
    // absent when there is none.
    EXPECT_EQ(xml.find("<数量>12.5</数量>") != std::string::npos, c.foreign_beam) << xml;
  }
}

// An instance a quantity set is related to that cannot be read as an object is named in the
// message and on the console; without other problems the files are written but result.xml,
// with them the error message names it too.
TEST_F(RunIfc, AnInstanceThatCannotBeReadAsAnObjectIsNamed) {
  for (const bool with_errors : {false, true}) {
    SCOPED_TRACE(with_errors ? "with other problems" : "alone");
    fixtures::IfcText ifc("IFC4X3_ADD2");
    // The first argument is a number where a rooted IFC entity has its GlobalId text, so the
    // instance cannot pass as an object. Its number is kept because the message has to quote it.
    const int odd = ifc.add("IFCMYOWNTHING(1.5,$,'x',$,$)");
    std::vector<int> related{odd};
    // The last argument is what makes this wall faulty. It adds one counted error beside the odd
    // instance.
    if (with_errors) related.push_back(ifc.element("IFCWALL", "Wall", false));  // ED3201-1
    attach_wall_set(ifc, related);
    ifc.write(folder_.path() / "odd.ifc");
    RunResult result = run("IFC", "odd.ifc");

    EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
    EXPECT_EQ(result.level, "error");
    // Shared by both passes, since the same lines open the message when the instance is alone and
    // close it when there are other problems. An instance numbered 7 would read "#7
    // IFCMYOWNTHING".
    const std::string lines = "IFCの変換で、数量データの属性セットが設定されたインスタンスを、オブジェクトとして読み込めませんでした。\n"
                              "ファイル名：odd.ifc\n箇所：#" + std::to_string(odd) + " IFCMYOWNTHING\n";
    if (with_errors) {
      // The count is 1 although two things went wrong: the wall is counted, while the unreadable
      // instance is only named at the end of the message.
      EXPECT_TRUE(result.message.starts_with("IFCの読み込みでエラーが発生しました。\nエラー件数: 1件\n")) << result.message;
      EXPECT_TRUE(result.message.ends_with("BCFファイル：result.bcf\n" + lines)) << result.message;
    } else {
      // Alone, the instance produces no error count and no BCF line, and the message says outright
      // that result.xml was not written.
      EXPECT_EQ(result.message, lines + "設計数量管理機能用ファイル(result.xml)は出力していません。\n出力フォルダ: " +
                                    run_folder_text() + "\nログファイル: log.txt\nデータ確認用ファイル：result.xlsx\n");
      // Both worksheets are there, as in a clean run, even though the outcome is ModelProblems.
      EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 2u);
    }
    EXPECT_TRUE(written("log.txt"));
    EXPECT_FALSE(written("result.xml"));
    EXPECT_NE(console_.find("オブジェクトとして読み込めませんでした。\nファイル名：odd.ifc\n箇所：#" + std::to_string(odd) +
                            " IFCMYOWNTHING \n\n"),
              std::string::npos)
        << console_;
  }
}

using RunCodedata = RunFixture;

TEST_F(RunCodedata, ColumnsThatDifferCloseTheWindowAndWriteNothing) {
  fixtures::SheetRows rows = small_codedata();
  // Row 0 holds the headers, and index 20 is the last of their 21 columns. A single blank is
  // enough to be refused, so the headers are compared exactly.
  rows[0][20] = Value("回答単位 ");  // a trailing blank
  fixtures::write_workbook(workbook_path(), rows);
  // The model itself is good, so the failure can come only from the code data.
  wall_model().write(folder_.path() / "a.ifc");
  RunResult result = run("IFC", "a.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::CodedataFailure);
  EXPECT_TRUE(result.close_window);
  EXPECT_EQ(result.level, "error");
  EXPECT_EQ(result.message, "[EC3000-1]\n" + error_code_data("EC3000-1").message);
  ASSERT_EQ(shown_.size(), 1u);
  // Not even the output folder exists afterwards, so a refused workbook leaves no log.txt either;
  // the message box is the only trace checked here.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "output"));
}

TEST_F(RunCodedata, AFileThatIsNoWorkbookIsAnUnexpectedFailure) {
  folder_.write("data/codedata_202504_01.xlsx", "plain text, not a zip");
  wall_model().write(folder_.path() / "a.ifc");
  RunResult result = run("IFC", "a.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::UnexpectedFailure);
  // The window stays open here, whereas wrong columns close it: content that is no workbook at all
  // counts as unexpected, not as a code data failure.
  EXPECT_FALSE(result.close_window);
  EXPECT_EQ(result.message, std::string(UNEXPECTED_FAILURE_MESSAGE));
  EXPECT_EQ(result.level, "error");
  // The box shows only a general text, so the cause has to be found on the error stream.
  EXPECT_FALSE(errors_.empty());
}

// Civil runs over the example workspace, so the samples stay convertible.
class RunCivil : public RunFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below need its temporary folder and workbook
    // path.
    RunFixture::SetUp();
    const std::filesystem::path examples = std::filesystem::path(VELMORA_SOURCE_DIR) / "examples";
    // Replaced by removing first: MinGW's copy_file takes any two files for the same one
    // when asked to overwrite.
    std::filesystem::remove(workbook_path());
    // Without an overwrite option copy_file fails when the target exists, so the removal just
    // above must stay in front of it.
    std::filesystem::copy_file(examples / "data" / "codedata_202504_01.xlsx", workbook_path());
    // With the default options this creates the target folder and copies the files directly inside
    // the source, but not its subfolders.
    std::filesystem::copy(examples / "models", folder_.path() / "models");
  }
};

TEST_F(RunCivil, CleanSamplesOfBothTypesConvert) {
  for (auto [type, path] : {std::pair{"J-LandXML", "models/earthworks_jlandxml.xml"},
                            std::pair{"Excel", "models/earthworks_quantities.xlsx"}}) {
    SCOPED_TRACE(type);
    RunResult result = run(type, path);
    EXPECT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
    EXPECT_TRUE(written("result.xml"));
    // A clean civil run writes one worksheet, where a clean IFC run writes two.
    EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 1u);
    // A std::string is needed because the literals below cannot be joined to a plain character
    // pointer with +.
    const std::string t = type;
    // The file line carries no "(1/1ファイル)" count here, unlike the IFC trace.
    EXPECT_NE(console_.find(t + "処理開始 \n\n" + t + "読み込み中\nファイル名： " +
                            std::filesystem::path(path).filename().string() + " \n\n" + t + "読み込み完了 \n\n" + t +
                            "変換中 \n\n" + t + "変換完了 \n\n"),
              std::string::npos)
        << console_;
    // A civil run closes its console trace before the box.
    EXPECT_TRUE(console_.ends_with(t + "処理完了 \n\n[shown]\n")) << console_;
  }
}

// Paths come as a list: a ";" in a file name is part of the name, for every model type.
TEST_F(RunCivil, FileNamesHoldingSemicolonsConvert) {
  const std::filesystem::path models = folder_.path() / "models";
  // Each copy gets a semicolon in its name. Split at that point, none of the parts would name an
  // existing file.
  std::filesystem::copy_file(models / "bridge_substructure_ifc4.ifc", models / "v1.2;final.ifc");
  std::filesystem::copy_file(models / "earthworks_jlandxml.xml", models / "road;v2.xml");
  std::filesystem::copy_file(models / "earthworks_quantities.xlsx", models / "q;v2.xlsx");
  for (auto [type, name] : {std::pair{"IFC", "v1.2;final.ifc"}, std::pair{"J-LandXML", "road;v2.xml"},
                            std::pair{"Excel", "q;v2.xlsx"}}) {
    SCOPED_TRACE(type);
    // The path goes in as a list with one entry. Given as one string, it would be cut at the
    // semicolon, as the IFC tests with several files do on purpose.
    RunResult result = run(type, std::vector<std::string>{"models/" + std::string(name)});
    EXPECT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
    EXPECT_TRUE(written("result.xml"));
    EXPECT_NE(console_.find("ファイル名： " + std::string(name)), std::string::npos) << console_;
    EXPECT_NE(fixtures::TempFolder::read(run_folder() / "log.txt").find("- " + std::string(name)),
              std::string::npos);
  }
}

TEST_F(RunCivil, AFatalReadErrorWritesOnlyTheLogAndShowsTheCode) {
  RunResult result = run("J-LandXML", "models/a.xml;models/b.xml");  // EE1000-3
  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_FALSE(result.close_window);
  // A fatal error replaces the usual summary: the message has the code and its text, with no error
  // count, folder or file lines.
  EXPECT_EQ(result.message, "[EE1000-3]\n" + error_code_data("EE1000-3").message + "\n");
  EXPECT_TRUE(written("log.txt"));
  EXPECT_FALSE(written("result.xlsx"));
  EXPECT_NE(console_.find("J-LandXMLの読み込みでエラーが発生しました。 \n\n"), std::string::npos);
  EXPECT_TRUE(console_.ends_with("J-LandXML処理完了 \n\n[shown]\n")) << console_;
  // The reading stage must not be reported as complete, although the closing line of the whole run
  // still appears.
  EXPECT_EQ(console_.find("J-LandXML読み込み完了"), std::string::npos);
}

// A document that declares an entity is refused on purpose: the file's read code, with the
// reason in the box and in the log, and no unexpected failure.
TEST_F(RunCivil, AnEntityDeclarationIsTheUnreadableCodeWithItsReason) {
  // Starting from a sample that converts cleanly leaves the declaration as the only possible
  // reason for the refusal.
  const std::string document = fixtures::TempFolder::read(folder_.path() / "models" / "earthworks_jlandxml.xml");
  const std::size_t root = document.find("<LandXML");
  // Searching without success gives npos, and substr(npos) below would throw, so the test stops
  // here first.
  ASSERT_NE(root, std::string::npos);
  // XML wants the document type between the XML declaration and the root element, so the sample is
  // cut just before its root and the declaration is put in between.
  folder_.write("models/entity.xml", document.substr(0, root) + "<!DOCTYPE LandXML [<!ENTITY note \"x\">]>\n" +
                                         document.substr(root));
  RunResult result = run("J-LandXML", "models/entity.xml");
  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
  EXPECT_EQ(result.message, "[EE1000-4]\n" + error_code_data("EE1000-4").message +
                                "\nエンティティ宣言（<!ENTITY note>）を含むため読み込めません\n");
  EXPECT_TRUE(written("log.txt"));
  EXPECT_FALSE(written("result.xlsx"));
  const std::string log = fixtures::TempFolder::read(run_folder() / "log.txt");
  EXPECT_NE(log.find("モデルファイル: entity.xml"), std::string::npos) << log;
  EXPECT_NE(log.find("[EE1000-4]"), std::string::npos) << log;
  EXPECT_NE(log.find("エンティティ宣言（<!ENTITY note>）を含むため読み込めません"), std::string::npos) << log;
  // An empty error stream separates this deliberate refusal from an unexpected failure, which
  // writes there.
  EXPECT_TRUE(errors_.empty()) << errors_;
}

// A civil workbook whose only problem is its station text 12m.
void write_bad_station_workbook(const std::filesystem::path& path) {
  // The first row names the 13 columns and the second fills them all. 12m is the third value,
  // under CrossSectSta; the other values are meant to pass, so the tests can expect a count of
  // exactly 1.
  fixtures::write_workbook(
      path, {{Value("ProjectName"), Value("CrossSectName"), Value("CrossSectSta"), Value("Side"), Value("LengthArea"),
              Value("AccountingLength"), Value("CodeCriterion"), Value("CodeL0"), Value("CodeL1"), Value("CodeL2"),
              Value("CodeL3"), Value("CodeL4"), Value("CodeAnswer")},
             {Value("工事"), Value("No.1"), Value("12m"), Value("left"), Value("3.5"), Value("20"),
              Value("202504_01"), Value("1"), Value("1"), Value("1"), Value("1"), Value("1"), Value("Q1_1_1")}});
}

TEST_F(RunCivil, ProblemsFoundByConvertKeepTheCivilSheet) {
  write_bad_station_workbook(folder_.path() / "models" / "bad.xlsx");
  RunResult result = run("Excel", "models/bad.xlsx");
  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_NE(result.message.find("エラー件数: 1件\n"), std::string::npos) << result.message;
  // The message ends with the worksheet line: a civil run with problems announces no BCF file.
  EXPECT_TRUE(result.message.ends_with("データ確認用ファイル：result.xlsx\n"));
  EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 1u);
  EXPECT_FALSE(written("result.xml"));
}

// Runs started in the same second (two windows, or scripts) each write into a folder of their
// own; every message and console line names the folder the run really used.
TEST_F(RunIfc, RunsOfTheSameSecondNeverShareAFolder) {
  wall_model().write(folder_.path() / "a.ifc");
  write_bad_station_workbook(folder_.path() / "bad.xlsx");
  // The start is taken once and handed to all three runs, so they share the same second however
  // long each one takes.
  const RunStart start = start_run(output_dir());
  struct Run {
    const char* type;
    const char* path_text;
    // What is added to the common folder name: nothing for the first run, then _2 and _3 in the
    // order the runs take place. The order of the table therefore matters.
    const char* suffix;
    std::vector<std::string> files;
  } runs[] = {
      {"IFC", "a.ifc", "", {"log.txt", "result.xlsx", "result.xml", "run_record.json"}},
      // a fatal read error, whose message names no folder
      {"J-LandXML", "missing.xml", "_2", {"log.txt", "run_record.json"}},
      {"Excel", "bad.xlsx", "_3", {"log.txt", "result.xlsx", "run_record.json"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.type);
    RunResult result = run_started(r.type, r.path_text, start);
    const std::string folder = start.run_folder + r.suffix;
    EXPECT_EQ(result.run_folder, folder);
    // More than two files means that result.xlsx was written, and then the message names the
    // folder. The sizes 4, 2 and 3 give true, false and true.
    const bool names_folder = r.files.size() > 2;
    const std::string folder_text = native_path_text(path_from_utf8(folder));
    EXPECT_EQ(result.message.find("出力フォルダ: " + folder_text + "\n") != std::string::npos, names_folder)
        << result.message;
    // The saved-log line appears for the fatal run as well, so the console names the folder even
    // when the message does not.
    EXPECT_NE(console_.find("ログファイル(.txt)を保存しました: " + native_path_text(path_from_utf8(folder + "/log.txt")) + " \n\n"), std::string::npos)
        << console_;
  }
  // Each folder holds its own run's files, and its log names its own model.
  for (const auto& r : runs) {
    SCOPED_TRACE(r.type);
    const auto folder = path_from_utf8(start.run_folder + r.suffix);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(path_to_utf8(entry.path().filename()));
    // A directory iterator gives entries in no fixed order, so they are sorted before the
    // comparison; the expected lists are written in sorted order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, r.files);
    const std::string log = fixtures::TempFolder::read(folder / "log.txt");
    // The line break before and the line ending after the name make this match a whole line of the
    // log, not a part of a longer name.
    EXPECT_NE(log.find("\n- " + std::string(r.path_text) + std::string(TEXT_LINE_ENDING)), std::string::npos) << log;
  }
  // Three runs must leave three folders; a fourth would mean that one run had claimed two.
  EXPECT_FALSE(std::filesystem::exists(path_from_utf8(start.run_folder + "_4")));
}

// On Linux a backslash may stand in a file name; the run still takes the text after it as
// the file name, for the error key, the count, the log and the console alike.
void expect_keyed_counted_and_listed_alike(const RunResult& result, const std::string& console,
                                           const std::filesystem::path& run_folder, const std::string& path_text) {
  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_NE(result.message.find("エラー件数: 1件\n"), std::string::npos) << result.message;
  // For "models/sub\bad.xlsx" the expected name is "bad.xlsx". The same value is then looked for
  // in the log's file list, in its error entry and on the console, so a place that kept "sub\"
  // would fail.
  const std::string name = path_text_file_name(path_text);
  ASSERT_EQ(name.find('\\'), std::string::npos);
  const std::string log = fixtures::TempFolder::read(run_folder / "log.txt");
  EXPECT_NE(log.find("\n- " + name + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nモデルファイル: " + name + "\n"), std::string::npos) << log;
  EXPECT_NE(console.find("ファイル名： " + name), std::string::npos) << console;
}

#ifndef _WIN32  // a backslash always separates folders there
TEST_F(RunCivil, AModelNameWithABackslashIsKeyedCountedAndListedAlike) {
  const std::string path_text = "models/sub\\bad.xlsx";
  // On Linux the backslash is an ordinary character, so this creates one file named "sub\bad.xlsx"
  // inside models and needs no folder called sub.
  write_bad_station_workbook(folder_.path() / path_from_utf8(path_text));
  RunResult result = run("Excel", path_text);
  expect_keyed_counted_and_listed_alike(result, console_, run_folder(), path_text);
}

TEST_F(RunIfc, AModelNameWithABackslashIsKeyedCountedAndListedAlike) {
  const std::string path_text = "sub\\zero.ifc";
  // Here the path has no slash at all, so the backslash is the only place where the file name
  // could be cut.
  wall_model("IFCREAL(0.)").write(folder_.path() / path_from_utf8(path_text));  // ED3701-3
  RunResult result = run("IFC", path_text);
  expect_keyed_counted_and_listed_alike(result, console_, run_folder(), path_text);
}
#endif

// The IDS export both front ends call: each step's outcome, its message, and whether it ends
// the program as the same failure ends a run.
using IdsExportTest = RunFixture;

TEST_F(IdsExportTest, EachStepShowsItsOutcome) {
  using Outcome = IdsExport::Outcome;
  struct Case {
    const char* what;
    // Runs after the good workbook has been restored, so a case describes only what it spoils.
    std::function<void(const fixtures::TempFolder&)> prepare;
    std::string workbook_name;
    Outcome outcome;
    std::string message;  // as shown; a written file's message names the target
    bool ends_program;
  };
  const std::filesystem::path target = folder_.path() / "渡す.ids";
  const std::string workbook = "codedata_202504_01.xlsx";
  const Case cases[] = {
      {"written", [](const auto&) {}, workbook, Outcome::Written, ids::ids_written_message(native_path_text(target)),
       false},
      {"vanished workbook", [](const auto&) {}, "codedata_202404_01.xlsx", Outcome::CodedataMissing,
       "[EB2002-1]\n" + error_code_data("EB2002-1").message, true},
      {"refused workbook",
       [this](const auto&) {
         fixtures::SheetRows rows = small_codedata();
         // Dropping the last header leaves the data rows untouched, so the refusal rests on the
         // header row.
         rows[0].pop_back();  // 20 columns: EC3000-1
         fixtures::write_workbook(workbook_path(), rows);
       },
       workbook, Outcome::CodedataFailure, "[EC3000-1]\n" + error_code_data("EC3000-1").message, true},
      {"no workbook at all", [](const auto& f) { f.write("data/codedata_202504_01.xlsx", "plain text"); }, workbook,
       Outcome::UnexpectedFailure, std::string(UNEXPECTED_FAILURE_MESSAGE), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a good workbook, no cache and no target file. These resets must come
    // before prepare, or they would undo what the case has set up.
    fixtures::write_workbook(workbook_path(), small_codedata());
    // A cache left by an earlier case could stand in for the workbook that this case has just
    // changed.
    std::filesystem::remove(path_from_utf8(codedata_cache_path(path_to_utf8(workbook_path()))));
    std::filesystem::remove(target);
    c.prepare(folder_);
    // The boxes of earlier cases would otherwise add up and break the check for exactly one.
    shown_.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    IdsExport ids("data/" + c.workbook_name, nullptr);
    // The steps depend on each other: make() runs only after the workbook has passed, and write()
    // only after make() has succeeded. A failed step must already have shown its own box.
    const bool made = ids.check_workbook() && ids.make();
    if (made) ids.write(target);
    ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids.outcome(), c.outcome);
    // Missing or refused code data ends the program, while an unexpected failure does not,
    // matching close_window in a run.
    EXPECT_EQ(ids.ends_program(), c.ends_program);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, c.message);
    EXPECT_EQ(shown_[0].level, c.outcome == Outcome::Written ? "info" : "error");
    EXPECT_EQ(std::filesystem::exists(target), c.outcome == Outcome::Written);
    // Both sides are truth values: the error stream must hold text for the unexpected failure and
    // be empty for the other outcomes.
    EXPECT_EQ(errors.empty(), c.outcome != Outcome::UnexpectedFailure) << errors;
    if (made) EXPECT_EQ(ids.code_version(), "202504_01");
  }
  // A target that cannot be written is named in the message.
  fixtures::write_workbook(workbook_path(), small_codedata());
  shown_.clear();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  IdsExport ids("data/" + workbook, nullptr);
  // Both earlier steps have to succeed, so that the failure below belongs to writing alone.
  ASSERT_TRUE(ids.check_workbook() && ids.make());
  // The folder "missing" is never created, so the file cannot be opened for writing.
  const std::filesystem::path unwritable = folder_.path() / "missing" / "x.ids";
  EXPECT_FALSE(ids.write(unwritable));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(ids.outcome(), Outcome::WriteFailed);
  // A failed write leaves the program running, so another target can still be chosen.
  EXPECT_FALSE(ids.ends_program());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, ids::ids_write_failed_message(native_path_text(unwritable)));
}

}  // namespace
}  // namespace velmora::app_test
