// The civil processor maker, the window's pre-run checks and the run folder name.
#include <gtest/gtest.h>

#include <regex>

#include "app/run.h"
#include "civil/civil_processor.h"
#include "civil/xlsx_file_processor.h"
#include "civil/xml_file_processor.h"
#include "codedata/codedata.h"
#include "fixtures/temp_folder.h"
#include "ifc/ifc_file_processor.h"
#include "shared/errors.h"
#include "shared/util.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

// The maker returns a base class pointer, so dynamic_cast is what tells the concrete class: it
// yields null when another processor was made.
TEST(CivilProcessorMaker, PicksTheProcessorOfEachCivilType) {
  Table table;
  auto xml = make_civil_processor("J-LandXML", "202504_01", {"a.xml"}, table);
  EXPECT_NE(dynamic_cast<XmlFileProcessor*>(xml.get()), nullptr);
  auto workbook = make_civil_processor("Excel", "202504_01", {"a.xlsx"}, table);
  EXPECT_NE(dynamic_cast<CivilXlsxProcessor*>(workbook.get()), nullptr);
  for (CivilProcessor* civil : {xml.get(), workbook.get()}) {
    EXPECT_TRUE(civil->error_dict().empty());
    // The year and month come from the version text: "202504_01" gives "202504", without the part
    // after the underscore.
    EXPECT_EQ(civil->applicable_ym(), "202504");
  }
  // Different addresses show that each processor keeps its own error dictionary, so errors found
  // in one file cannot turn up under the other.
  EXPECT_NE(&xml->error_dict(), &workbook->error_dict());
}

// The type text must match in full: "LandXML" fails although "J-LandXML" is accepted, and "IFC" is
// no civil type.
TEST(CivilProcessorMaker, OtherTypesFailWithTheirText) {
  Table table;
  for (const char* type : {"LandXML", "IFC"}) {
    try {
      make_civil_processor(type, "202504_01", {"a.xml"}, table);
      // Reached when nothing is thrown; without it a maker that accepted the type would pass
      // unnoticed.
      ADD_FAILURE() << "no failure for " << type;
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(type) + " は未定義のクラスタイプです。");
    }
  }
}

// Both processors file into the caller's Findings. The blank path of the second fails to open and
// is recorded under an empty file name, and the first, which opened nothing, shows that entry. The
// Findings object is declared before the processors, so it outlives the pointers to it.
TEST(IfcProcessor, ProcessorsShareTheCallersFindings) {
  Table table;
  Findings shared;
  ifc::IfcFileProcessor first("202504_01", "a.ifc", table, &shared);
  ifc::IfcFileProcessor second("202504_01", "  ", table, &shared);
  EXPECT_THROW(second.open_file(), IfcReadError);
  EXPECT_TRUE(first.error_dict().contains(""));
}

class ModelPathChecks : public ::testing::Test {
 protected:
  // The two files in m2 differ from m1/a.ifc in the case of the extension and of the stem, which
  // the duplicate cases need. The directory named dir.ifc tests a path that exists without being a
  // file.
  void SetUp() override {
    folder_.write("m1/a.ifc", "x");
    folder_.write("m2/a.IFC", "x");
    folder_.write("m2/A.ifc", "x");
    folder_.write("m1/b.xml", "x");
    std::filesystem::create_directories(folder_.path() / "dir.ifc");
  }
  std::string p(const std::string& relative) const { return (folder_.path() / relative).string(); }
  TempFolder folder_;
};

TEST_F(ModelPathChecks, FirstFailingCheckGivesTheCode) {
  folder_.write("m1/v1.2;final.ifc", "x");
  struct Case {
    std::vector<std::string> paths;
    std::string type;
    std::optional<std::string> code;
  };
  // The rows pin the order of the checks: all blank, then extension or type, then existence, then
  // equal names. So "abc", which has no extension, gives EB1100-2 before its absence is looked at.
  // Names are equal when only the extension's case differs: a.ifc and a.IFC clash, a.ifc and A.ifc
  // do not.
  const Case cases[] = {
      {{}, "IFC", "EB1100-1"},
      {{""}, "IFC", "EB1100-1"},
      {{" \u3000 ", ""}, "IFC", "EB1100-1"},
      {{p("m1/a.ifc"), p("m1/b.xml")}, "IFC", "EB1100-2"},
      {{"abc"}, "IFC", "EB1100-2"},
      {{p("m1/a.ifc"), ""}, "IFC", "EB1100-2"},
      {{p("m1/a.ifc")}, "Unknown", "EB1100-2"},
      {{p("m1/b.xml")}, "J-LandXML", std::nullopt},
      {{p("m1/missing.ifc")}, "IFC", "EB2100-1"},
      {{p("m1/a.ifc"), p("m2/a.IFC")}, "IFC", "EB2100-2"},
      {{p("m1/a.ifc"), p("m2/A.ifc")}, "IFC", std::nullopt},
      {{p("m1/a.ifc"), p("m1/a.ifc"), p("dir.ifc")}, "IFC", "EB2100-2"},
      {{p("dir.ifc"), p("m1/a.ifc")}, "IFC", std::nullopt},
      // A name holding ";" is one file.
      {{p("m1/v1.2;final.ifc")}, "IFC", std::nullopt},
      {{p("m1/v1.2;final.ifc"), p("m1/a.ifc")}, "IFC", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep empty and blank paths visible in a failure message.
    for (const std::string& path : c.paths) shown += "[" + path + "]";
    EXPECT_EQ(check_model_paths(c.paths, c.type), c.code) << shown << " " << c.type;
  }
}

// A text written by hand is split at ";" as the window's text always was.
TEST_F(ModelPathChecks, TypedTextsAreSplitAtSemicolons) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "EB1100-1"},
      {" \u3000 ", "EB1100-1"},
      {"abc", "EB1100-2"},
      {p("m1/a.ifc") + ";" + p("m1/b.xml"), "EB1100-2"},
      {p("m1/a.ifc") + ";" + p("m2/a.IFC"), "EB2100-2"},
      {p("m1/a.ifc") + ";" + p("m2/A.ifc"), std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(check_model_paths(typed_model_paths(text), "IFC"), code) << text;
}

// The check has a side effect: when the workbook is gone, the cache made from it is deleted too.
// When it exists the cache stays, and the content "x" shows that the check does not open the
// workbook.
TEST(CodedataWorkbookCheck, AMissingWorkbookLosesItsCache) {
  TempFolder folder;
  const std::string workbook = (folder.path() / "codedata_202504_01.xlsx").string();
  const std::filesystem::path cache = codedata_cache_path(workbook);
  folder.write(cache.filename(), "cache");
  EXPECT_EQ(check_codedata_workbook(workbook), "EB2002-1");
  EXPECT_FALSE(std::filesystem::exists(cache));

  folder.write("codedata_202504_01.xlsx", "x");
  folder.write(cache.filename(), "cache");
  EXPECT_EQ(check_codedata_workbook(workbook), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(cache));
}

TEST(RunStartTest, RunFolderIsTheOutputFolderAndTheSecond) {
  RunStart start = start_run("/w/output");
  EXPECT_TRUE(std::regex_match(start.run_folder, std::regex(R"(/w/output/\d{8}_\d{6})"))) << start.run_folder;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &start.run_time);
  // The expected name is built from the returned run_time and not from a second look at the clock,
  // so a second that passes in between cannot fail the test.
  EXPECT_EQ(start.run_folder, std::string("/w/output/") + stamp);
}

}  // namespace
}  // namespace velmora
