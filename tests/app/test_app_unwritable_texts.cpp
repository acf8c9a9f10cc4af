// Whole runs whose estimation XML would hold a character XML 1.0 cannot carry (U+FFFE, U+FFFF,
// control characters): the run fails clearly, naming the file and the value's place, with
// log.txt and result.xlsx written and no result.xml, never in escaped form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/app_run.h"

namespace velmora::app_test {
namespace {

using ::testing::HasSubstr;

class UnwritableTextRun : public RunFixture {
 protected:
  void expect_clear_failure(const RunResult& result, const std::string& character, const std::string& file,
                            const std::string& place) {
    EXPECT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
    EXPECT_EQ(result.level, "error");
    EXPECT_THAT(result.message, HasSubstr("（" + character + "）"));
    EXPECT_THAT(result.message, HasSubstr("ファイル名：" + file + "\n"));
    EXPECT_THAT(result.message, HasSubstr("箇所：" + place));
    EXPECT_THAT(result.message, HasSubstr("データ確認用ファイル：result.xlsx\n"));
    EXPECT_TRUE(written("log.txt"));
    EXPECT_TRUE(written("result.xlsx"));
    EXPECT_FALSE(written("result.xml"));
    EXPECT_TRUE(errors_.empty()) << errors_;
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_.front().message, result.message);
    shown_.clear();
  }
};

struct Character {
  std::string utf8;
  std::string name;
};
const std::vector<Character> CHARACTERS = {
    {"\xEF\xBF\xBE", "U+FFFE"}, {"\xEF\xBF\xBF", "U+FFFF"}, {"\x01", "U+0001"}, {"\x1F", "U+001F"}};

// The small code data with one more answer of Q1 that the model writes freely (no answer
// number or name in the table), so that the model's own text reaches the XML.
fixtures::SheetRows codedata_with_a_free_answer() {
  fixtures::SheetRows rows = small_codedata();
  std::vector<Value> free = rows.back();
  free[17] = Value::missing();  // 回答
  free[18] = Value("Q1_1_3");   // 回答番号
  free[19] = Value::missing();  // 回答名称
  rows.push_back(free);
  return rows;
}

TEST_F(UnwritableTextRun, IfcAnswerTextNamesTheObject) {
  fixtures::write_workbook(workbook_path(), codedata_with_a_free_answer());
  for (const Character& c : CHARACTERS) {
    SCOPED_TRACE(c.name);
    fixtures::IfcText ifc("IFC4");
    int storey = ifc.storey("A1橋台");
    int wall = ifc.element("IFCWALL", "Wall 1");
    ifc.contain(storey, {wall});
    ifc.attach(wall, ifc.pset("工事工種体系_202504_01",
                              {ifc.single("体系コード", CODE, ifc.label(NAME)),
                               ifc.single("数量", CODE, "IFCREAL(12.5)", ifc.si_unit("CUBIC_METRE")),
                               ifc.single("規格_1_コンクリート規格", "Q1_1_3", ifc.label("自由" + c.utf8))}));
    ifc.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    expect_clear_failure(result, c.name, "walls.ifc", "");
    EXPECT_THAT(result.message, HasSubstr("箇所：IfcWall ["));
    EXPECT_THAT(result.message, HasSubstr("]、規格_1_コンクリート規格_属性値（データ確認用ファイルの3行目）\n"));
  }
}

// The place named is the value the XML took, also where the backward search of the finished
// sheets named another: a longer value of an earlier object that begins with the same text, or
// an earlier object's value that never reaches the XML.
TEST_F(UnwritableTextRun, IfcNamesTheObjectWhoseValueTheXmlTook) {
  fixtures::write_workbook(workbook_path(), codedata_with_a_free_answer());
  struct Case {
    const char* what;
    std::string first_name, first_answer;
  };
  const Case cases[] = {{"a longer answer of the object before", "Wall 1", "自由\xEF\xBF\xBE長い"},
                        {"the name of the object before", "自由\xEF\xBF\xBE", "自由"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::IfcText ifc("IFC4");
    int storey = ifc.storey("A1橋台");
    int first = ifc.element("IFCWALL", c.first_name);
    int second = ifc.element("IFCWALL", "Wall 2", true, std::nullopt, "0Second_______________");
    ifc.contain(storey, {first, second});
    for (auto [wall, answer] : {std::pair{first, c.first_answer}, {second, std::string("自由\xEF\xBF\xBE")}})
      ifc.attach(wall, ifc.pset("工事工種体系_202504_01",
                                {ifc.single("体系コード", CODE, ifc.label(NAME)),
                                 ifc.single("数量", CODE, "IFCREAL(12.5)", ifc.si_unit("CUBIC_METRE")),
                                 ifc.single("規格_1_コンクリート規格", "Q1_1_3", ifc.label(answer))}));
    ifc.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    expect_clear_failure(result, "U+FFFE", "walls.ifc",
                         "IfcWall [0Second_______________]、規格_1_コンクリート規格_属性値（データ確認用ファイルの4行目）\n");
  }
}

TEST_F(UnwritableTextRun, IfcProjectNameNamesTheLastFilesProject) {
  wall_model().write(folder_.path() / "first.ifc");
  wall_model("IFCREAL(12.5)", "工事\xEF\xBF\xBE").write(folder_.path() / "second.ifc");
  RunResult result = run("IFC", "first.ifc;second.ifc");
  expect_clear_failure(result, "U+FFFE", "second.ifc", "IfcProject（工事名）");
  // Both sheets of a run without problems are there.
  EXPECT_EQ(worksheet_parts(run_folder() / "result.xlsx").size(), 2u);
}

fixtures::SheetRows civil_sheet(const std::vector<std::pair<std::string, std::string>>& names_and_stations) {
  fixtures::SheetRows sheet = {{Value("ProjectName"), Value("CrossSectName"), Value("CrossSectSta"), Value("Side"),
                                Value("LengthArea"), Value("AccountingLength"), Value("CodeCriterion"), Value("CodeL0"),
                                Value("CodeL1"), Value("CodeL2"), Value("CodeL3"), Value("CodeL4"), Value("CodeAnswer")}};
  for (const auto& [name, sta] : names_and_stations)
    sheet.push_back({Value("工事"), Value(name), Value(sta), Value("left"), Value("5"), Value("20"),
                     Value("202504_01"), Value("1"), Value("2"), Value("1"), Value("1"), Value("1"), Value("")});
  return sheet;
}

TEST_F(UnwritableTextRun, CivilWorkbookCellNamesTheRowOfTheCheckSheet) {
  fixtures::write_workbook(folder_.path() / "quantities.xlsx", civil_sheet({{"No.1", "20"}, {"No.0_xFFFE_", "0"}}));
  RunResult result = run("Excel", "quantities.xlsx");
  // The rows are sorted by station: the one at 0 comes first.
  expect_clear_failure(result, "U+FFFE", "quantities.xlsx", "データ確認用ファイルの2行目、CrossSectName列");
}

// Two cross sections whose names begin alike: the XML lists the shorter name first, which the
// backward search found inside the other name's row.
TEST_F(UnwritableTextRun, CivilWorkbookNamesTheRowWhoseValueTheXmlTook) {
  fixtures::write_workbook(folder_.path() / "quantities.xlsx",
                           civil_sheet({{"No.0_xFFFE_2", "0"}, {"No.0_xFFFE_", "10"}}));
  RunResult result = run("Excel", "quantities.xlsx");
  expect_clear_failure(result, "U+FFFE", "quantities.xlsx", "データ確認用ファイルの3行目、CrossSectName列\n");
}

// A name the XML takes from the code data is the code data workbook's value.
TEST_F(UnwritableTextRun, CodedataNameNamesTheCodedataWorkbook) {
  fixtures::SheetRows rows = small_codedata();
  for (std::size_t r = 1; r < rows.size(); ++r) rows[r][9] = Value("コンクリート_x0002_");  // L4体系名称, read as U+0002
  fixtures::write_workbook(workbook_path(), rows);
  fixtures::write_workbook(folder_.path() / "quantities.xlsx", civil_sheet({{"No.1", "20"}}));
  RunResult result = run("Excel", "quantities.xlsx");
  expect_clear_failure(result, "U+0002", "codedata_202504_01.xlsx", "回答番号 Q1_1_1 の行、L4体系名称列");
}

}  // namespace
}  // namespace velmora::app_test
