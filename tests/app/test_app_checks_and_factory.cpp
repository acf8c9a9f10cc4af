// The processor factory, the window's pre-run checks and the run folder name.
#include <gtest/gtest.h>

#include <regex>

#include "app/file_processor_factory.h"
#include "app/run.h"
#include "civil/civil_processor.h"
#include "codedata/codedata.h"
#include "fixtures/temp_folder.h"
#include "ifc/ifc_file_processor.h"
#include "shared/errors.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

TEST(FileProcessorFactory, PicksTheProcessorOfEachType) {
  Table table;
  ErrorDict shared;
  auto ifc = FileProcessorFactory::get_file_processor("IFC", "202504_01", "a.ifc", table, &shared);
  EXPECT_NE(dynamic_cast<ifc::IfcFileProcessor*>(ifc.get()), nullptr);
  EXPECT_EQ(&ifc->error_dict(), &shared);
  EXPECT_EQ(ifc->applicable_ym(), "202504");

  for (const char* type : {"J-LandXML", "Excel"}) {
    auto civil = FileProcessorFactory::get_file_processor(type, "202504_01", "a", table, &shared);
    EXPECT_NE(dynamic_cast<CivilProcessor*>(civil.get()), nullptr) << type;
    EXPECT_NE(&civil->error_dict(), &shared) << type;
    EXPECT_TRUE(civil->error_dict().empty()) << type;
  }
}

TEST(FileProcessorFactory, IfcProcessorsShareTheCallersDictionary) {
  Table table;
  ErrorDict shared;
  auto first = FileProcessorFactory::get_file_processor("IFC", "202504_01", "a.ifc", table, &shared);
  auto second = FileProcessorFactory::get_file_processor("IFC", "202504_01", "  ", table, &shared);
  EXPECT_THROW(dynamic_cast<ifc::IfcFileProcessor&>(*second).open_file(), IfcReadError);
  EXPECT_TRUE(first->error_dict().contains(""));
}

TEST(FileProcessorFactory, UnknownTypeFailsWithItsText) {
  Table table;
  try {
    FileProcessorFactory::get_file_processor("LandXML", "202504_01", "a.xml", table);
    FAIL() << "no failure";
  } catch (const InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "LandXML は未定義のクラスタイプです。");
  }
}

class ModelPathChecks : public ::testing::Test {
 protected:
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
  struct Case {
    std::string text;
    std::string type;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"", "IFC", "EB1100-1"},
      {" \u3000 ", "IFC", "EB1100-1"},
      {p("m1/a.ifc") + ";" + p("m1/b.xml"), "IFC", "EB1100-2"},
      {"abc", "IFC", "EB1100-2"},
      {p("m1/a.ifc"), "Unknown", "EB1100-2"},
      {p("m1/b.xml"), "J-LandXML", std::nullopt},
      {p("m1/missing.ifc"), "IFC", "EB2100-1"},
      {p("m1/a.ifc") + ";" + p("m2/a.IFC"), "IFC", "EB2100-2"},
      {p("m1/a.ifc") + ";" + p("m2/A.ifc"), "IFC", std::nullopt},
      {p("m1/a.ifc") + ";" + p("m1/a.ifc") + ";" + p("dir.ifc"), "IFC", "EB2100-2"},
      {p("dir.ifc") + ";" + p("m1/a.ifc"), "IFC", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_model_paths(c.text, c.type), c.code) << c.text << " " << c.type;
}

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
  EXPECT_EQ(start.run_folder, std::string("/w/output/") + stamp);
}

}  // namespace
}  // namespace velmora
