// Whole runs over number texts written with other digits or with underscores, and over
// numbers that are not finite: each model format gives the same quantities as with ASCII
// digits, or records the value as not valid and reads the file to its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/messages.h"
#include "fixtures/app_run.h"
#include "fixtures/landxml_builder.h"
#include "table/xlsx.h"

namespace velmora::app_test {
namespace {

using fixtures::LandXmlCrossSect;
using fixtures::LandXmlDocument;
using fixtures::LandXmlSurface;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The helpers open the run's files anew on each call, so a test must call them after run() and
// gets what the latest run left in its folder. They do not check that a file exists; tests that
// expect no result.xml ask written() instead.
class NumberTextRun : public RunFixture {
 protected:
  std::string result_xml() const { return fixtures::TempFolder::read(run_folder() / "result.xml"); }
  std::string log() const { return fixtures::TempFolder::read(run_folder() / "log.txt"); }

  // One column of the check workbook's first sheet, as texts.
  std::vector<std::string> sheet_column(const std::string& name) const {
    // The checks below lean on row order as well as content: the returned vector keeps one entry
    // per data row, from top to bottom, so a row without an error still takes a place.
    Table t = read_xlsx_first_sheet(run_folder() / "result.xlsx");
    // A cell that is neither text nor missing becomes "?", so a number or other value in an error
    // column fails the comparison instead of passing for an empty cell.
    std::vector<std::string> out;
    // An empty cell reads back as missing.
    for (const Value& v : t.column(name).cells) out.push_back(v.is_text() ? v.text() : v.is_missing() ? "" : "?");
    return out;
  }
};

// ---- IFC ----------------------------------------------------------------------------------------

// One wall per quantity, all under the one code of the small code data.
fixtures::IfcText walls_v13(const std::vector<std::string>& quantities) {
  // Each entry of quantities goes into the model as a raw IFC value, not as plain text. The caller
  // therefore chooses the type: IFCREAL(10.5) is a real, label("12") is a text that holds digits,
  // and a bare 1.E400 is untyped.
  fixtures::IfcText ifc("IFC4");
  // The storey gets a row of its own in the check workbook, ahead of the walls. That is why
  // expected error columns for IFC start with an empty entry and are one longer than the list of
  // quantities.
  int storey = ifc.storey("A1橋台");
  int unit = ifc.si_unit("CUBIC_METRE");
  for (const auto& q : quantities) {
    int wall = ifc.element("IFCWALL", "Wall");
    // Walls are contained and given their set in the order of quantities, and the tests match
    // sheet rows to quantities by that order. All walls share one storey and one code, so valid
    // quantities add up to a single sum.
    ifc.contain(storey, {wall});
    ifc.attach(wall, ifc.pset("工事工種体系_202504_01",
                              {ifc.single("体系コード", CODE, ifc.label(NAME)), ifc.single("数量", CODE, q, unit),
                               ifc.single("規格_1_コンクリート規格", "Q1_1_2", ifc.label("2_24-8-25"))}));
  }
  return ifc;
}

// Builds the same walls in the second layout. Here the code itself is the value of 体系コード, whereas
// walls_v13 puts the code in the second argument of single() and the name in the value. No
// property has that second argument here, and the quantity has no unit.
fixtures::IfcText walls_v02(const std::vector<std::string>& quantities) {
  fixtures::IfcText ifc("IFC4");
  int storey = ifc.storey("A1橋台");
  for (const auto& q : quantities) {
    int wall = ifc.element("IFCWALL", "Wall");
    ifc.contain(storey, {wall});
    ifc.attach(wall, ifc.pset("数量情報_202504_01",
                              {ifc.single("体系コード", std::nullopt, ifc.label(CODE)), ifc.single("数量", std::nullopt, q),
                               ifc.single("コンクリート規格", std::nullopt, ifc.label("24-8-25"))}));
  }
  return ifc;
}

// One real and three texts: ASCII digits, an underscore between digits, and full-width digits.
// They count as 10.5, 12, 1000 and 12.
const std::vector<std::string> FOUR_QUANTITIES = {"IFCREAL(10.5)", fixtures::IfcText::label("12"),
                                                  fixtures::IfcText::label("1_000"), fixtures::IfcText::label("１２")};

TEST_F(NumberTextRun, IfcQuantitiesInAnyDigitsSumInBothLayouts) {
  // Both models are built before the loop starts, and each pass writes its model over the same
  // walls.ifc. The expected sum does not depend on the layout.
  for (const auto& [layout, model] :
       {std::pair{"v1.3", walls_v13(FOUR_QUANTITIES)}, std::pair{"v0.2", walls_v02(FOUR_QUANTITIES)}}) {
    SCOPED_TRACE(layout);
    model.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    // ASSERT rather than EXPECT, because the lines after it read files that a failed run may not
    // have written. It leaves the whole test, so a failure in the first layout also skips the
    // second.
    ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
    // 10.5 + 12 + 1000 + 12 = 1034.5. Leaving out a wall, or reading 1_000 as 1, would change the
    // sum.
    EXPECT_THAT(result_xml(), HasSubstr("<数量>1034.5</数量>"));
  }
}

TEST_F(NumberTextRun, IfcQuantitiesThatAreNotFiniteAreRecordedAndTheFileReadToItsEnd) {
  // The valid 2. stands between bad values on purpose: its empty error code shows that one bad
  // wall neither stops the reading nor marks the next one. The last value is a full-width zero,
  // which is finite but still refused, with the ending -3 instead of -2.
  for (const auto& [layout, model, code] :
       {std::tuple{"v1.3", walls_v13({fixtures::IfcText::label("inf"), "IFCREAL(2.)", fixtures::IfcText::label("1e400"),
                                      fixtures::IfcText::label("nan"), fixtures::IfcText::label("０")}),
                   "ED3701"},
        std::tuple{"v0.2", walls_v02({fixtures::IfcText::label("inf"), "IFCREAL(2.)", fixtures::IfcText::label("1e400"),
                                      fixtures::IfcText::label("nan"), fixtures::IfcText::label("０")}),
                   "ED3401"}}) {
    SCOPED_TRACE(layout);
    model.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
    // Three values that are not finite (inf, 1e400, nan) and one zero make four errors; the 2.
    // adds none.
    EXPECT_THAT(result.message, HasSubstr("エラー件数: 4件\n"));
    // One bad quantity is enough to hold back result.xml for the whole run, even though the wall
    // with 2. is valid.
    EXPECT_FALSE(written("result.xml"));
    // Every wall has its row, each with its own code (the storey's row comes first).
    EXPECT_THAT(sheet_column("エラーコード"), ElementsAre("", std::string(code) + "-2", "", std::string(code) + "-2",
                                                         std::string(code) + "-2", std::string(code) + "-3"));
    EXPECT_THAT(log(), HasSubstr(std::string(code) + "-2"));
  }
}

TEST_F(NumberTextRun, IfcRealsBeyondADoubleAreRecordedAndTheFileReadToItsEnd) {
  // Typed and untyped reals past a double's range; one too small to tell from zero.
  const std::vector<std::string> quantities = {"IFCREAL(1.E400)", "IFCVOLUMEMEASURE(1.E400)", "IFCREAL(-1.E400)",
                                               "1.E400", "IFCREAL(2.)", "IFCREAL(1.E-400)"};
  // 1.E400 is above the largest double, about 1.8e308, so it cannot be held as a finite number,
  // whatever its type or sign. 1.E-400 is below the smallest one and becomes zero, so it gets the
  // zero ending -3 and not -2.
  for (const auto& [layout, model, code] : {std::tuple{"v1.3", walls_v13(quantities), "ED3701"},
                                            std::tuple{"v0.2", walls_v02(quantities), "ED3401"}}) {
    SCOPED_TRACE(layout);
    model.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
    // Four reals past the range and one that falls to zero make five; the valid 2. between them is
    // not counted.
    EXPECT_THAT(result.message, HasSubstr("エラー件数: 5件\n"));
    EXPECT_FALSE(written("result.xml"));
    const std::string invalid = std::string(code) + "-2";
    EXPECT_THAT(sheet_column("エラーコード"),
                ElementsAre("", invalid, invalid, invalid, invalid, "", std::string(code) + "-3"));
  }
}

// Integers past 64 bits are the real numbers they show: summed like any quantity, or reported
// as the same value written as a real would be.
TEST_F(NumberTextRun, IfcIntegersBeyond64BitsAreReadAsTheNumbersTheyShow) {
  // Twenty nines exceed even an unsigned 64-bit integer, which ends near 1.8e19. The nearest
  // double is 1e20, so the three valid walls sum to 3e+20.
  const std::string huge = "99999999999999999999";
  const std::vector<std::string> valid = {"IFCINTEGER(" + huge + ")", "IFCVOLUMEMEASURE(" + huge + ")", huge};
  // The 400 nines overflow a double as well, so they are reported just as 1.E400 is. The twenty
  // nines with a minus sign stay in range.
  const std::vector<std::string> invalid = {"IFCINTEGER(-" + huge + ")", "IFCINTEGER(" + std::string(400, '9') + ")",
                                            "IFCVOLUMEMEASURE(" + std::string(400, '9') + ")", "IFCREAL(2.)"};
  for (const auto& [layout, model, bad_model, code] :
       {std::tuple{"v1.3", walls_v13(valid), walls_v13(invalid), "ED3701"},
        std::tuple{"v0.2", walls_v02(valid), walls_v02(invalid), "ED3401"}}) {
    SCOPED_TRACE(layout);
    model.write(folder_.path() / "walls.ifc");
    RunResult result = run("IFC", "walls.ifc");
    ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
    EXPECT_THAT(result_xml(), HasSubstr("<数量>3e+20</数量>"));

    // The second run reuses the file name, so the model with bad values replaces the valid one.
    // The checks after it concern this run alone.
    bad_model.write(folder_.path() / "walls.ifc");
    result = run("IFC", "walls.ifc");
    ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
    EXPECT_FALSE(written("result.xml"));
    // A negative quantity passes as one written as a real does; infinity does not.
    EXPECT_THAT(sheet_column("エラーコード"),
                ElementsAre("", "", std::string(code) + "-2", std::string(code) + "-2", ""));
  }
}

// ---- J-LandXML ----------------------------------------------------------------------------------

LandXmlCrossSect cross_section(const std::string& name, const std::string& sta, const std::string& area,
                               const std::string& accounting_length = "20") {
  // The area belongs to the surface, while the accounting length sits among the quantity
  // properties of its feature. All sections carry the same five level values, so they differ only
  // in name, station, area and length.
  LandXmlSurface s;
  s.area = area;
  s.features = {fixtures::quantity_properties({}, std::vector<std::string>{"1", "2", "1", "1", "1"}, accounting_length, "202504_01")};
  return LandXmlCrossSect{name, sta, {s}};
}

TEST_F(NumberTextRun, JLandXmlStationsAndAreasInAnyDigits) {
  LandXmlDocument doc;
  // The stations stand in the file as 100, 1000, 20 and 20, so the expected order needs a sort.
  // Sorted as texts they would come out differently: the ASCII 1_000 would precede the
  // Arabic-Indic ٢٠, and the full-width １００ would be last.
  doc.cross_sections = {cross_section("No.1", "１００", "１２.５", "２０.０５"),
                        cross_section("No.2", "1_000", "1_0"),
                        cross_section("No.0", "٢٠", "२.५"),
                        cross_section("No.0", "٢٠", "2.5")};
  folder_.write("model.xml", doc.text());
  RunResult result = run("J-LandXML", "model.xml");
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
  // Stations sort as the numbers 20, 100 and 1000.
  EXPECT_THAT(sheet_column("CrossSectName"), ElementsAre("No.0", "No.0", "No.1", "No.2"));
  const std::string xml = result_xml();
  // The two sections named No.0 share station 20 and are merged: their areas add up, 2.5 + 2.5 =
  // 5.0, with one of them in Devanagari digits. The length is not added and stays 20.
  EXPECT_THAT(xml, HasSubstr("測点=\"No.0\" 区間長=\"20\" 幅面積=\"5.0\""));
  // The length 20.05 is rounded to one place with the half going up, which gives 20.1; rounding
  // half to even would give 20.0.
  EXPECT_THAT(xml, HasSubstr("測点=\"No.1\" 区間長=\"20.1\" 幅面積=\"12.5\""));
  // The area 1_0 is the whole number 10 and is written without a decimal place, unlike 12.5 or
  // 5.0.
  EXPECT_THAT(xml, HasSubstr("測点=\"No.2\" 区間長=\"20\" 幅面積=\"10\""));
}

TEST_F(NumberTextRun, JLandXmlAreasAndLengthsThatAreNotFiniteAreRecorded) {
  LandXmlDocument doc;
  // Each of the first three sections has one fault: two in the area, one in the length. The two
  // kinds have different codes, and the fourth section is valid, so its row must stay empty.
  doc.cross_sections = {cross_section("No.1", "0", "nan"), cross_section("No.2", "10", "inf"),
                        cross_section("No.3", "20", "5", "1e400"), cross_section("No.4", "30", "5")};
  folder_.write("model.xml", doc.text());
  RunResult result = run("J-LandXML", "model.xml");
  ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
  EXPECT_THAT(result.message, HasSubstr("エラー件数: 3件\n"));
  EXPECT_THAT(sheet_column("ErrorCode"), ElementsAre("EE3201-2", "EE3201-2", "EE3301-3", ""));
  EXPECT_FALSE(written("result.xml"));
}

// Exponent forms that pass the area and length checks: read exactly as the checks read them,
// and an area rounds as a length does.
TEST_F(NumberTextRun, JLandXmlAreasAndLengthsWithExponentsAreReadAndRoundedAlike) {
  LandXmlDocument doc;
  // The exponents reach far past a double's range on the small side, yet these runs succeed: a
  // tiny value is accepted where 1e400 is recorded as an error.
  doc.cross_sections = {cross_section("No.1", "0", "1.5e3", "1.5e3"), cross_section("No.2", "10", "1.0e-20000", "1.0e-20000"),
                        cross_section("No.3", "20", "1e-999999999", "1e-999999999"), cross_section("No.4", "30", "2.5E+1", "1E+1")};
  folder_.write("model.xml", doc.text());
  RunResult result = run("J-LandXML", "model.xml");
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
  const std::string xml = result_xml();
  EXPECT_THAT(xml, HasSubstr("測点=\"No.1\" 区間長=\"1500.0\" 幅面積=\"1500.0\""));
  EXPECT_THAT(xml, HasSubstr("測点=\"No.2\" 区間長=\"0.0\" 幅面積=\"0.0\""));
  // Area and length come from the same text here but are written differently. The length has no
  // decimal point and keeps its own text, as 20 does elsewhere and 1E+1 does in No.4, while the
  // area is rounded to 0.0.
  EXPECT_THAT(xml, HasSubstr("測点=\"No.3\" 区間長=\"1e-999999999\" 幅面積=\"0.0\""));
  EXPECT_THAT(xml, HasSubstr("測点=\"No.4\" 区間長=\"1E+1\" 幅面積=\"25.0\""));
}

// ---- civil workbook -----------------------------------------------------------------------------

using fixtures::write_civil_workbook;

TEST_F(NumberTextRun, CivilWorkbookStationsAndAreasInAnyDigits) {
  // Each row holds name, station, area and length, in that order. The last row has the lowest
  // station, 5, so it must move to the front of the sheet.
  write_civil_workbook(folder_.path() / "quantities.xlsx", {{"No.1", "１００", "１２.５", "２０.０５"},
                                                            {"No.0", "٢٠", "२.५", "20"},
                                                            {"No.0", "٢٠", "2.5", "20"},
                                                            {"No.2", "5", "1", "20"}});
  RunResult result = run("Excel", "quantities.xlsx");
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
  EXPECT_THAT(sheet_column("CrossSectName"), ElementsAre("No.2", "No.0", "No.0", "No.1"));
  const std::string xml = result_xml();
  EXPECT_THAT(xml, HasSubstr("測点=\"No.0\" 区間長=\"20\" 幅面積=\"5.0\""));
  EXPECT_THAT(xml, HasSubstr("測点=\"No.1\" 区間長=\"20.1\" 幅面積=\"12.5\""));
}

TEST_F(NumberTextRun, CivilWorkbookAreasAndLengthsWithExponentsAreReadAndRoundedAlike) {
  // Both exponent texts contain a decimal point, so the lengths are rounded like the areas: 1.5e3
  // gives 1500.0 and 1.0e-20000 gives 0.0. The third row is an ordinary one beside them.
  write_civil_workbook(folder_.path() / "quantities.xlsx", {{"No.1", "0", "1.5e3", "1.5e3"},
                                                            {"No.2", "10", "1.0e-20000", "1.0e-20000"},
                                                            {"No.3", "20", "5", "20"}});
  RunResult result = run("Excel", "quantities.xlsx");
  ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_;
  const std::string xml = result_xml();
  EXPECT_THAT(xml, HasSubstr("測点=\"No.1\" 区間長=\"1500.0\" 幅面積=\"1500.0\""));
  EXPECT_THAT(xml, HasSubstr("測点=\"No.2\" 区間長=\"0.0\" 幅面積=\"0.0\""));
}

// Areas and lengths of any size are written exactly, rounded to one place: as written, and
// when only their sum needs more than 28 digits.
TEST_F(NumberTextRun, CivilAreasAndLengthsOfAnySizeAreWrittenExactly) {
  // Two of these add up to 1999999999999999999999999999.8, which has 29 digits. Arithmetic limited
  // to 28 digits would lose the last place, though each single value fits.
  const std::string big = "999999999999999999999999999.9";  // 28 digits
  const std::vector<std::array<std::string, 4>> rows = {{"No.1", "0", "1.5e30", "1.5e30"},
                                                        {"No.2", "10", "123456789012345678901234567890.25", "20"},
                                                        {"No.3", "20", big, "1234567890123456789012345678.96"},
                                                        {"No.3", "20", big, "1234567890123456789012345678.96"}};
  const std::string huge = "1500000000000000000000000000000.0";
  // The same rows go through both formats and must give the same texts, so a difference between
  // the two readers shows up here.
  for (const std::string format : {"J-LandXML", "Excel"}) {
    SCOPED_TRACE(format);
    std::string model;
    if (format == "J-LandXML") {
      LandXmlDocument doc;
      // The loop below only appends, so any sections the document starts with have to go first, or
      // they would be part of the run.
      doc.cross_sections.clear();
      for (const auto& [name, sta, area, length] : rows) doc.cross_sections.push_back(cross_section(name, sta, area, length));
      model = "model.xml";
      folder_.write(model, doc.text());
    } else {
      model = "quantities.xlsx";
      write_civil_workbook(folder_.path() / model, rows);
    }
    RunResult result = run(format, model);
    ASSERT_EQ(result.outcome, RunOutcome::Success) << result.message << errors_ << log();
    const std::string xml = result_xml();
    EXPECT_THAT(xml, HasSubstr("測点=\"No.1\" 区間長=\"" + huge + "\" 幅面積=\"" + huge + "\""));
    // The half goes up here too: .25 becomes .3. A double keeps about 17 significant digits and
    // could not reproduce this number.
    EXPECT_THAT(xml, HasSubstr("測点=\"No.2\" 区間長=\"20\" 幅面積=\"123456789012345678901234567890.3\""));
    // The length .96 rounds up and carries into the whole part, so ...678.96 becomes ...679.0. As
    // with the other merged sections, the areas of the two No.3 rows are summed and their common
    // length is written once.
    EXPECT_THAT(xml, HasSubstr("測点=\"No.3\" 区間長=\"1234567890123456789012345679.0\" "
                               "幅面積=\"1999999999999999999999999999.8\""));
  }
}

TEST_F(NumberTextRun, CivilWorkbookLengthsBeyondADoubleAreRecorded) {
  // The size limit is the range of a double: 1.5e30 passes in the test above, 1e400 does not. The
  // first row has the bad area and the second the bad length, each with its own code, and the
  // valid third row shows that the reading goes on.
  write_civil_workbook(folder_.path() / "quantities.xlsx",
                       {{"No.1", "0", "1e400", "20"}, {"No.2", "10", "5", "1e400"}, {"No.3", "20", "5", "20"}});
  RunResult result = run("Excel", "quantities.xlsx");
  ASSERT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message << errors_;
  EXPECT_THAT(sheet_column("ErrorCode"), ElementsAre("EF3105-1", "EF3104-1", ""));
  EXPECT_FALSE(written("result.xml"));
}

}  // namespace
}  // namespace velmora::app_test
