// The run folder's files written by save_file, read back from disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_folder.h"
#include "fixtures/xlsx_builder.h"
#include "output/save_file.h"
#include "shared/platform.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs the saving functions against a real temporary folder and reads the files back. SetUp only
// chooses the run folder's name and a fixed time; the folder itself is left for the code under
// test to create, or for a test to fill beforehand. The expected log and XML come from
// make_log_text and serialize_estimation_xml with the same inputs, so these tests check what
// reaches the disk, not the wording. Console output is captured around each save, and folder_names
// shows exactly which files remain.
class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_folder_ = path_to_utf8(root_.path() / "output" / "20250611_123456");
    // The same moment as in the folder name: 125 years after 1900, and month 5, counted from zero,
    // is June.
    time_.tm_year = 125;
    time_.tm_mon = 5;
    time_.tm_mday = 11;
    time_.tm_hour = 12;
    time_.tm_min = 34;
    time_.tm_sec = 56;
  }
  fs::path file(const char* name) const { return path_from_utf8(run_folder_) / name; }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // Everything in the folder is listed, which also reveals leftover temporary files.
    for (const auto& e : fs::directory_iterator(path_from_utf8(run_folder_))) names.push_back(path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
  fixtures::TempFolder root_;
  std::string run_folder_;
  std::tm time_{};
};

// Mixes a missing value, text, a whole number and a fraction, so that reading the workbook back
// covers each kind of cell.
Table object_table() {
  Table t;
  t.add_column(Value("エラーコード"), {Value::missing(), Value("ED3300-1")});
  t.add_column(Value("ファイル名"), {Value("a.ifc"), Value("b.ifc")});
  t.add_column(Value("数量_属性値"), {Value(12), Value(2.5)}, ColumnKind::Real);
  return t;
}

Table check_table() {
  Table t;
  // The columns start empty; the row appended next must give its five values in this order.
  for (const char* name : {"構造物名", "連続体系名称", "規格", "数量", "積算用単位"}) t.add_column(Value(name), {});
  t.append_row({Value("橋"), Value("a_b_c_d_e"), Value("['x']"), Value(3), Value("m3")});
  return t;
}

Element document() {
  Element root("ROOT");
  root.add_child("鏡ブロック").add_child("ファイル名", "");
  root.add_child("体系ブロック");
  return root;
}

// The sheet names of a workbook, from its workbook part.
std::string workbook_part(const fs::path& path) { return fixtures::read_workbook_part(path, "xl/workbook.xml"); }

TEST_F(SaveFileTest, WritesLogWorkbookAndXmlIntoANewRunFolder) {
  ErrorDict no_errors;
  testing::internal::CaptureStdout();
  save_file(std::vector<Table>{object_table(), check_table()}, document(), run_folder_, "202501_01", time_,
            {"C:/m/a.ifc", "C:/m/b.ifc"}, no_errors);
  // Ends the capture that was started before the save. GoogleTest allows one stdout capture at a
  // time, so each start needs this call before the next.
  std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt", "result.xlsx", "result.xml"}));
  EXPECT_EQ(read_file_bytes(file("log.txt")),
            make_log_text("202501_01", time_, {"C:/m/a.ifc", "C:/m/b.ifc"}, no_errors));
  EXPECT_EQ(read_file_bytes(file("result.xml")), serialize_estimation_xml(document()));
  // The messages must come in the order log, workbook, XML, each with the path in native form
  // followed by a space and an empty line.
  EXPECT_EQ(console, "ログファイル(.txt)を保存しました: " + native_path_text(path_from_utf8(run_folder_ + "/log.txt")) + " \n\n" +
                         "データ確認用ファイル(.xlsx)を保存しました: " + native_path_text(path_from_utf8(run_folder_ + "/result.xlsx")) + " \n\n" +
                         "設計数量管理機能用ファイル(.xml)を保存しました: " + native_path_text(path_from_utf8(run_folder_ + "/result.xml")) + " \n\n");

  // This reader returns the first sheet only, so the second table is checked just by its sheet
  // name in the workbook part.
  Table sheet1 = read_xlsx_first_sheet(file("result.xlsx"));
  EXPECT_EQ(sheet1.column_names(), (std::vector<std::string>{"エラーコード", "ファイル名", "数量_属性値"}));
  ASSERT_EQ(sheet1.row_count(), 2u);
  // A missing value must come back as missing, not as empty text.
  EXPECT_TRUE(sheet1.at(0, "エラーコード").is_missing());
  EXPECT_EQ(sheet1.at(1, "エラーコード"), Value("ED3300-1"));
  EXPECT_EQ(sheet1.at(0, "ファイル名"), Value("a.ifc"));
  EXPECT_EQ(sheet1.at(0, "数量_属性値"), Value(12));
  EXPECT_EQ(sheet1.at(1, "数量_属性値"), Value(2.5));
  std::string workbook = workbook_part(file("result.xlsx"));
  EXPECT_THAT(workbook, testing::HasSubstr("name=\"Sheet1\""));
  EXPECT_THAT(workbook, testing::HasSubstr("name=\"Sheet2\""));
}

TEST_F(SaveFileTest, AbsentTablesAndDocumentGiveTheLogOnly) {
  ErrorDict errors;
  add_to_error_dict(errors, "ED1000-1", "");
  testing::internal::CaptureStdout();
  // Without tables and document, neither a workbook nor an XML file may appear, and the console
  // names the log alone.
  save_file(std::nullopt, std::nullopt, run_folder_, "202501_01", time_, {""}, errors);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt"}));
  EXPECT_EQ(read_file_bytes(file("log.txt")), make_log_text("202501_01", time_, {""}, errors));
  EXPECT_EQ(console, "ログファイル(.txt)を保存しました: " + native_path_text(path_from_utf8(run_folder_ + "/log.txt")) + " \n\n");
}

TEST_F(SaveFileTest, TablesWithoutDocumentAndReplacingEarlierFiles) {
  // The run folder already exists with older files in it, and the save has to replace their
  // contents.
  fs::create_directories(path_from_utf8(run_folder_));
  write_file_atomically(file("log.txt"), "old log");
  write_file_atomically(file("result.xlsx"), "old workbook");
  // A table with columns but no rows still has to produce a sheet with its header row.
  Table headers_only;
  headers_only.add_column(Value("エラーコード"), {});
  headers_only.add_column(Value("GUID"), {});
  testing::internal::CaptureStdout();
  save_file(std::vector<Table>{headers_only}, std::nullopt, run_folder_, "202501_01", time_, {"a.ifc"}, {});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt", "result.xlsx"}));
  EXPECT_EQ(read_file_bytes(file("log.txt")), make_log_text("202501_01", time_, {"a.ifc"}, {}));
  Table sheet = read_xlsx_first_sheet(file("result.xlsx"));
  EXPECT_EQ(sheet.column_names(), (std::vector<std::string>{"エラーコード", "GUID"}));
  EXPECT_EQ(sheet.row_count(), 0u);
}

TEST_F(SaveFileTest, AFailedWriteStopsAndKeepsEarlierFiles) {
  fs::create_directories(file("result.xlsx"));  // a folder where the workbook should go
  testing::internal::CaptureStdout();
  // The log is written first and succeeds, the workbook then fails on the folder of the same name,
  // and the XML is never reached.
  EXPECT_ANY_THROW(save_file(std::vector<Table>{check_table()}, document(), run_folder_, "202501_01", time_,
                             {"a.ifc"}, {}));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_regular_file(file("log.txt")));
  EXPECT_FALSE(fs::exists(file("result.xml")));
  // The result.xlsx listed here is the blocking folder itself.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt", "result.xlsx"}));  // no temporary left

  // A run folder below a plain file cannot be created, so the save has to throw even when only the
  // log is wanted.
  std::string blocked = path_to_utf8(root_.path() / "plain_file");
  write_file_atomically(path_from_utf8(blocked), "x");
  EXPECT_ANY_THROW(save_file(std::nullopt, std::nullopt, blocked + "/run", "202501_01", time_, {"a.ifc"}, {}));
}

// The BCF package is made while the log and the workbook are written and its file follows
// theirs; a failure in making it comes out of the save with the two files written before it.
TEST_F(SaveFileTest, ThePackageIsMadeBesideTheOtherFilesAndWrittenAfterThem) {
  const Table table = check_table();
  const TableSheet sheet(table);
  const std::vector<const SheetSource*> sheets{&sheet};
  const ErrorDict errors;
  // The outputs hold the addresses of the errors and of the sheet list, so both must live until
  // the last save in this test.
  RunOutputs outputs{run_folder_, "202501_01", time_, {"a.ifc"}, &errors};
  outputs.sheets = &sheets;
  std::thread::id maker;
  outputs.bcf_package = [&] {
    // Records which thread makes the package; it is read only after the save has returned.
    maker = std::this_thread::get_id();
    return std::string("package bytes");
  };
  testing::internal::CaptureStdout();
  save_file_sheets(outputs);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fixtures::TempFolder::read(file("result.bcf")), "package bytes");
  // An id that was never set would also differ from this thread's. The check of the file's
  // contents above is what shows that the maker ran.
  EXPECT_NE(maker, std::this_thread::get_id());
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt", "result.bcf", "result.xlsx"}));

  // Clears the first save's files, so the last listing shows only what the failing run wrote.
  fs::remove_all(path_from_utf8(run_folder_));
  // The exception has to reach the caller with its type intact, and result.bcf must not exist
  // afterwards.
  outputs.bcf_package = []() -> std::string { throw std::runtime_error("no package"); };
  testing::internal::CaptureStdout();
  EXPECT_THROW(save_file_sheets(outputs), std::runtime_error);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"log.txt", "result.xlsx"}));
}

TEST_F(SaveFileTest, EachRunGetsAFolderOfItsOwn) {
  struct Case {
    const char* what;
    std::vector<std::string> taken_folders;  // suffixes of run_folder_ that exist as folders
    std::vector<std::string> taken_files;    // ... and as plain files
    std::string expected;                    // suffix of the folder created
  };
  // Names are tried in order, the plain one first, then _2, _3 and so on, and the first free one
  // is taken. With the plain name and _3 in use the answer is _2. A plain file blocks a name just
  // as a folder does.
  const Case cases[] = {
      {"free name", {}, {}, ""},
      {"taken by an earlier run", {""}, {}, "_2"},
      {"taken twice", {"", "_2"}, {}, "_3"},
      {"a gap is filled first", {"", "_3"}, {}, "_2"},
      {"a file has the name", {}, {""}, "_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A root for each case keeps the folders of one case from taking names in the next.
    fixtures::TempFolder root;
    const std::string base = path_to_utf8(root.path() / "output" / "20250611_123456");
    for (const auto& s : c.taken_folders) fs::create_directories(path_from_utf8(base + s));
    for (const auto& s : c.taken_files) {
      // Writing the blocking file needs its parent folder. In the free name case nothing is made
      // beforehand, so create_run_folder has to create the parent too.
      fs::create_directories(root.path() / "output");
      write_file_atomically(path_from_utf8(base + s), "x");
    }
    const std::string created = create_run_folder(base);
    EXPECT_EQ(created, base + c.expected);
    EXPECT_TRUE(fs::is_directory(path_from_utf8(created)));
    EXPECT_TRUE(fs::is_empty(path_from_utf8(created)));
  }
  // A parent that is a file: no folder at all.
  write_file_atomically(root_.path() / "plain_file", "x");
  EXPECT_ANY_THROW(create_run_folder(path_to_utf8(root_.path() / "plain_file" / "20250611_123456")));
}

TEST_F(SaveFileTest, RunsOfTheSameSecondRacingForTheFolderNeverShareOne) {
  constexpr int THREADS = 8, RUNS_EACH = 6;
  // Sized before the threads start, so each thread appends only to its own inner list and no lock
  // is needed. The lists are read after all the joins.
  std::vector<std::vector<std::string>> created(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      // Every call asks for the same base name, which makes all 8 × 6 = 48 calls compete. The
      // thread index is captured by value because the loop goes on changing it.
      for (int i = 0; i < RUNS_EACH; ++i) created[t].push_back(create_run_folder(run_folder_));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : created) distinct.insert(list.begin(), list.end());
  // A folder handed out twice would make the set smaller than 48.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS * RUNS_EACH));
  EXPECT_TRUE(distinct.count(run_folder_));
  // With no number skipped, 48 folders are the plain name plus _2 to _48, so the highest suffix
  // equals the number of calls.
  EXPECT_TRUE(distinct.count(run_folder_ + "_" + std::to_string(THREADS * RUNS_EACH)));
}

}  // namespace
}  // namespace velmora
