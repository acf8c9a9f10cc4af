/*
 * Checks the start of the program: finding code data workbooks in the data folder, judging them
 * together with the working folder, and building the message for the user. The search returns no
 * value when data was missing and had to be created, and an empty list when data holds no
 * workbook; the check turns these two results into different codes and looks at the folder length
 * last. run_startup_checks joins the steps and returns a message or nothing, with the workbooks in
 * its second argument.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "workspace/startup.h"

namespace velmora {
namespace {

using fixtures::TempFolder;
namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(path_to_utf8(p.filename()));
  return out;
}

TEST(CodedataFileName, Pattern) {
  struct Case {
    const char* name;
    bool matches;
  };
  // The prefix is case-sensitive and the extension is not. Some literals are split because a hex
  // escape takes in the hex digits after it: \x95 followed directly by 01 would be read as one
  // escape.
  for (const Case& c : {
           Case{"codedata_202501_01.xlsx", true},
           Case{"codedata_202512_99.xlsx", true},
           Case{"codedata_202501_01.XLSX", true},
           Case{"codedata_202501_01.Xlsx", true},
           Case{"codedata_\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95" "01_\xef\xbc\x90\xef\xbc\x91.xlsx",
                true},  // full-width year and serial
           Case{"codedata_2025\xef\xbc\x90\xef\xbc\x91_01.xlsx", false},  // full-width month
           Case{"codedata_202513_01.xlsx", false},
           Case{"codedata_202500_01.xlsx", false},
           Case{"codedata_202501_1.xlsx", false},
           Case{"codedata_202501_001.xlsx", false},
           Case{"Codedata_202501_01.xlsx", false},
           Case{"codedata_202501_01.backup.xlsx", false},
           Case{"codedata_202501_01.xls", false},
           Case{"codedata_202501_01", false},
           Case{"codedata_20251_01.xlsx", false},
           Case{"xcodedata_202501_01.xlsx", false},
           Case{"codedata_202501-01.xlsx", false},
           Case{"codedata_2025\xff" "01_01.xlsx", false},
           Case{".xlsx", false},
       }) {
    EXPECT_EQ(is_codedata_file_name(c.name), c.matches) << c.name;
  }
}

TEST(CodedataPaths, MissingDataIsCreatedAndReportedAbsent) {
  TempFolder folder;
  EXPECT_EQ(_get_codedata_paths(folder.path()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder.path() / "data"));
  // The second start finds the folder, still without workbooks.
  auto second = _get_codedata_paths(folder.path());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
}

TEST(CodedataPaths, KeepsOnlyMatchingNamesInNameOrder) {
  TempFolder folder;
  // Three of the nine names qualify; the workbook in sub does not, as subfolders are not searched.
  // The full-width name comes last because its digits sort after the ASCII ones.
  for (const char* n : {"codedata_202502_01.xlsx", "codedata_202501_01.XLSX", "codedata_202513_01.xlsx",
                        "codedata_202501_1.xlsx", "Codedata_202501_01.xlsx",
                        "codedata_202501_01.backup.xlsx", "config.json", "sub/codedata_202503_01.xlsx",
                        "codedata_\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95" "03_01.xlsx"})
    folder.write(fs::path("data") / path_from_utf8(n), "x");
  auto paths = _get_codedata_paths(folder.path());
  ASSERT_TRUE(paths);
  EXPECT_THAT(names(*paths),
              testing::ElementsAre("codedata_202501_01.XLSX", "codedata_202502_01.xlsx",
                                   "codedata_\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95"
                                   "03_01.xlsx"));
  EXPECT_EQ(paths->front().parent_path(), folder.path() / "data");
}

TEST(CodedataPaths, DataThatIsAFileGivesAnEmptyList) {
  TempFolder folder;
  // A plain file named data is not reported as missing; it counts as a folder without workbooks,
  // hence EB2001-1.
  folder.write("data", "not a folder");
  auto paths = _get_codedata_paths(folder.path());
  ASSERT_TRUE(paths);
  EXPECT_TRUE(paths->empty());
  EXPECT_EQ(_check_for_errors_on_exe_startup(folder.path(), paths), "EB2001-1");
}

TEST(CodeVersion, FromWorkbookPath) {
  EXPECT_EQ(_get_code_version("data/codedata_202501_01.xlsx"), "202501_01");
  EXPECT_EQ(_get_code_version("C:\\w\\data\\codedata_202412_03.XLSX"), "202412_03");
  EXPECT_EQ(_get_code_version("codedata_202501_01"), "202501_01");
  // The name is not held to the workbook pattern: a_b_c just loses its first part, and a name
  // without an underscore gives an empty version.
  EXPECT_EQ(_get_code_version("a_b_c.xlsx"), "b_c");
  EXPECT_EQ(_get_code_version("plain.xlsx"), "");
}

TEST(StartupChecks, OrderOfTheChecks) {
  const fs::path short_folder = "/w";
  const std::vector<fs::path> one = {"/w/data/codedata_202501_01.xlsx"};
  EXPECT_EQ(_check_for_errors_on_exe_startup(short_folder, std::nullopt), "EB2000-1");
  EXPECT_EQ(_check_for_errors_on_exe_startup(short_folder, std::vector<fs::path>{}), "EB2001-1");
  EXPECT_EQ(_check_for_errors_on_exe_startup(short_folder, one), std::nullopt);
  // A too long folder is reported only once a workbook was found.
  const fs::path long_folder = "/" + std::string(300, 'a');
  EXPECT_EQ(_check_for_errors_on_exe_startup(long_folder, std::nullopt), "EB2000-1");
  EXPECT_EQ(_check_for_errors_on_exe_startup(long_folder, std::vector<fs::path>{}), "EB2001-1");
  EXPECT_EQ(_check_for_errors_on_exe_startup(long_folder, one), "EB1000-1");
}

// A real folder whose native path text has exactly the given number of characters.
fs::path deep_folder(const fs::path& base, std::size_t length) {
  // Adds components until the length is met. From a base of 40 characters to 225 it adds names of
  // 60, 60, 60 and 1 characters, each with a separator: 101, 162, 223, 225. The base must be at
  // least two characters shorter than the length, or already equal to it, since a component takes
  // two or more.
  fs::path p = base;
  std::size_t current = code_point_count(native_path_text(p));
  // Non-ASCII names show that characters, not bytes, are counted.
  while (current + 1 < length) {
    std::size_t room = length - current - 1;  // one separator per component
    std::size_t n = std::min<std::size_t>(room, 60);
    // With room for 61, a name of 60 would leave one character, too few for another component, and
    // the path would end one short. Taking 59 leaves two.
    if (room - n == 1) --n;  // a last component needs a separator and a character
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += (i % 2 == 0) ? "\xe8\xa9\xa6" : "x";  // 試
    p /= path_from_utf8(name);
    current = code_point_count(native_path_text(p));
  }
  fs::create_directories(p);
  return p;
}

TEST(StartupChecks, WorkingFolderLengthBoundary) {
  TempFolder folder;
  for (std::size_t length : {std::size_t{225}, std::size_t{226}}) {
    fs::path working = deep_folder(folder.path() / std::to_string(length), length);
    ASSERT_EQ(code_point_count(native_path_text(working)), length);
    // Without a workbook the length is not checked.
    EXPECT_EQ(_check_for_errors_on_exe_startup(working, _get_codedata_paths(working)), "EB2000-1");
    // The search just before created the data folder, which this write needs. The temporary stream
    // closes at the end of the statement, so the workbook is complete for the next search.
    std::ofstream(working / "data" / "codedata_202501_01.xlsx") << "x";
    auto result = _check_for_errors_on_exe_startup(working, _get_codedata_paths(working));
    if (length == 225)
      EXPECT_EQ(result, std::nullopt);
    else
      EXPECT_EQ(result, "EB1000-1");
  }
}

TEST(StartupRun, FreshFolderGetsDataAndTheFolderOnTheLastLine) {
  TempFolder folder;
  std::vector<fs::path> paths;
  testing::internal::CaptureStdout();
  auto message = run_startup_checks(folder.path(), paths);
  std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(message);
  EXPECT_TRUE(fs::is_directory(folder.path() / "data"));
  EXPECT_EQ(*message, "[EB2000-1]\n" + error_code_data("EB2000-1").message +
                          native_path_text(folder.path()));
  EXPECT_TRUE(message->starts_with("[EB2000-1]\n"));
  // The comparison holds only if the catalogue text ends with a newline, which puts the folder
  // alone on the last line.
  std::string last_line = message->substr(message->rfind('\n') + 1);
  EXPECT_EQ(last_line, native_path_text(folder.path()));
  EXPECT_EQ(console,
            "実行ファイル起動時にエラーが発生しました。詳細はエラーダイアログをご確認ください。\n");
  EXPECT_TRUE(paths.empty());
  // A failed start creates neither a settings file nor an output folder.
  EXPECT_FALSE(fs::exists(folder.path() / "data" / "config.json"));
  EXPECT_FALSE(fs::exists(folder.path() / "output"));
}

TEST(StartupRun, EmptyDataGivesEB2001WithoutPath) {
  TempFolder folder;
  fs::create_directory(folder.path() / "data");
  std::vector<fs::path> paths;
  testing::internal::CaptureStdout();
  auto message = run_startup_checks(folder.path(), paths);
  testing::internal::GetCapturedStdout();
  // Unlike EB2000-1, this code gets no folder after its text. The console line is captured merely
  // to keep the test output quiet.
  EXPECT_EQ(message, coded_message("EB2001-1"));
}

TEST(StartupRun, PassingChecksReturnTheWorkbooks) {
  TempFolder folder;
  folder.write("data/codedata_202501_01.xlsx", "x");
  std::vector<fs::path> paths;
  testing::internal::CaptureStdout();
  auto message = run_startup_checks(folder.path(), paths);
  // A passing start prints nothing and returns no message, so the caller can go on with the
  // workbooks.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(message, std::nullopt);
  EXPECT_THAT(names(paths), testing::ElementsAre("codedata_202501_01.xlsx"));
}

}  // namespace
}  // namespace velmora
