// Hostile inputs end to end: the run answers with its result or a clear failure, never a crash,
// a hang or memory without bound. Sizes are a few MB; bench/bench_hostile measures the full
// sizes with their time and peak memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/messages.h"
#include "civil/xml_file_processor.h"
#include "fixtures/app_run.h"
#include "fixtures/civil_aggregate_fixtures.h"
#include "fixtures/hostile_inputs.h"
#include "table/xlsx.h"

namespace velmora::app_test {
namespace {

namespace fs = std::filesystem;
using fixtures::IfcShape;

using HostileIfc = RunFixture;

TEST_F(HostileIfc, ListsChainsAndCyclesOfReferencesConvert) {
  struct Case {
    const char* label;
    IfcShape shape;
    int n;
    RunOutcome outcome;
    std::size_t object_rows;
    const char* in_xml_or_log;  // a quantity sum in result.xml, or a code in log.txt
  };
  const Case cases[] = {
      // Object rows count the storey too.
      {"one relation names every wall", IfcShape::OneRelationForAll, 10000, RunOutcome::Success, 10001, "125000.0"},
      {"one set in a relation per wall", IfcShape::OneSetManyRelations, 10000, RunOutcome::Success, 10001,
       "125000.0"},
      {"one wall in many relations to the set", IfcShape::ManyRelationsOneObject, 50000, RunOutcome::ModelProblems,
       1, "[ED3101-1]"},
      // Only the contained assembly and the one it aggregates have a structure.
      {"assemblies aggregating each other in a ring", IfcShape::AssemblyCycle, 2000, RunOutcome::Success, 2001,
       "25.0"},
      {"a long chain of placements", IfcShape::PlacementChain, 50000, RunOutcome::Success, 2, "12.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    folder_.write("model.ifc", fixtures::hostile_ifc(c.shape, c.n));
    shown_.clear();
    RunResult result = run("IFC", "model.ifc");
    ASSERT_EQ(result.outcome, c.outcome) << result.message << errors_;
    EXPECT_EQ(read_xlsx_first_sheet(run_folder() / "result.xlsx").row_count(), c.object_rows);
    const fs::path holder = run_folder() / (c.outcome == RunOutcome::Success ? "result.xml" : "log.txt");
    EXPECT_NE(fixtures::TempFolder::read(holder).find(c.in_xml_or_log), std::string::npos);
    fs::remove_all(run_folder());
  }
}

// Found by fuzzing: a quantity set that belongs to no object passes the file checks, and the
// run has no row to aggregate; it writes its files with nothing summed and says that no object
// had a quantity set.
TEST_F(HostileIfc, AQuantitySetOfNoObjectIsARunWithNothingToSum) {
  fixtures::IfcText ifc("IFC4");
  ifc.pset("工事工種体系_202504_01", {ifc.single("体系コード", CODE, fixtures::IfcText::label(NAME))});
  ifc.write(folder_.path() / "model.ifc");
  RunResult result = run("IFC", "model.ifc");
  EXPECT_EQ(result.outcome, RunOutcome::Success) << errors_;
  EXPECT_NE(result.message.find(std::string(NO_QUANTITY_SET_OBJECT_LINE)), std::string::npos) << result.message;
  EXPECT_TRUE(errors_.empty()) << errors_;
  for (const char* name : {"log.txt", "result.xlsx", "result.xml"}) EXPECT_TRUE(fs::exists(run_folder() / name)) << name;
}

TEST(HostileLandXml, AMillionOneByteCrossSectionsGiveNoQuantityData) {
  fixtures::TempFolder folder;
  const fs::path path = folder.write("model.xml", fixtures::landxml_with_tiny_cross_sections(1'000'000));
  const Table codedata = fixtures::civil_codedata({{{"1", "2", "3", "4", "5"}, {"a", "b", "c", "d", "e"}}});
  ::testing::internal::CaptureStdout();
  XmlFileProcessor processor("202501_01", path_to_utf8(path), codedata);
  processor.open_file();
  auto [rows, xml] = processor.convert();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(xml);
  EXPECT_TRUE(rows.empty());
  const auto& entries = processor.error_dict().at("model.xml");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "EE3100-1");
}

// Workbook parts that claim or expand to huge sizes.
TEST(HostileWorkbook, ClaimsAreNotTrustedAndBombsAreRefused) {
  fixtures::TempFolder folder;
  const std::string one_cell = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>";

  // A shared strings table that claims billions of entries and holds two.
  auto claims = fixtures::workbook_parts(
      {fixtures::sheet_xml(one_cell)},
      "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "count=\"4000000000\" uniqueCount=\"4000000000\"><si><t>A</t></si><si><t>B</t></si></sst>");
  fixtures::write_zip(folder / "claims.xlsx", claims);
  const Table claimed = read_xlsx_first_sheet(folder / "claims.xlsx");
  EXPECT_EQ(claimed.columns.at(0).name, Value("B"));

  // Blanks compress about a thousandfold: a sheet of 16 MiB of them is a bomb; 4 MiB of them
  // are below the size where the ratio counts.
  auto sheet_with_blanks = [&](std::size_t blanks) {
    return fixtures::worksheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>A</t></is></c></row>" +
                                   std::string(blanks, ' '));
  };
  fixtures::write_zip(folder / "bomb.xlsx", fixtures::workbook_parts({sheet_with_blanks(std::size_t{16} << 20)}));
  try {
    (void)read_xlsx_first_sheet(folder / "bomb.xlsx");
    ADD_FAILURE() << "the bomb was read";
  } catch (const XlsxError& e) {
    EXPECT_NE(std::string(e.what()).find("expands more than 200 times"), std::string::npos) << e.what();
  }
  fixtures::write_zip(folder / "blanks.xlsx", fixtures::workbook_parts({sheet_with_blanks(std::size_t{4} << 20)}));
  EXPECT_EQ(read_xlsx_first_sheet(folder / "blanks.xlsx").columns.at(0).name, Value("A"));
}

}  // namespace
}  // namespace velmora::app_test
