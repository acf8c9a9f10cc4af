/*
 * Exercises the codedata loader from an xlsx workbook to the finished table. The loader joins the
 * five level codes and the five level names of a row into two derived columns, stores the table as
 * a sqlite file beside the workbook, and reads that file on a later run. Tests of console text,
 * status or cache mostly go through the fixture's run(), which calls open_codedata_file; tests of
 * table content or error codes call _load_excel_file and get a table and an optional code. A
 * fixture test first writes a workbook into its own temporary folder and then loads it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "codedata/codedata.h"
#include "codedata/codedata_book.h"
#include "shared/errors.h"
#include "table/value_print.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

using codedata_test::code_row;
using codedata_test::simple_row;
using codedata_test::workbook_header;
namespace col = PreprocessedCodedataColumn;

// Console output is compared whole, so the blanks before the line breaks count. A run prints
// READING, then the file name if a file is read, then DONE or FAILED.
const std::string READING = "工事工種体系ツリーコードデータ読み込み中\n";
const std::string DONE = "工事工種体系ツリーコードデータ読み込み完了 \n\n";
const std::string FAILED = "工事工種体系ツリーコードデータの読み込みが完了しましたが、エラーがあります。 \n\n";

class CodedataLoaderTest : public ::testing::Test {
 protected:
  // Has to stay above book and cache, whose initialisers use it; members are initialised in
  // declaration order.
  fixtures::TempFolder folder;
  std::string book = path_to_utf8(folder / "codedata_202501_01.xlsx");
  // Must agree with codedata_cache_path(book), because cache_exists() looks here and does not ask
  // the loader.
  std::string cache = path_to_utf8(folder / "codedata_202501_01.sqlite");

  void write(const fixtures::SheetRows& rows) { fixtures::write_workbook(path_from_utf8(book), rows); }
  bool cache_exists() const { return std::filesystem::exists(path_from_utf8(cache)); }

  // Runs the loader and returns its console output.
  std::string run(CodedataResult& result) {
    ::testing::internal::CaptureStdout();
    // If the loader throws, the capture is never ended, so a test that expects an exception must
    // capture and release stdout itself.
    result = open_codedata_file(book);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(CodedataLoaderTest, FirstRunReadsTheWorkbookSecondTheCache) {
  write({workbook_header(), simple_row(5), simple_row(6, "鉄筋")});
  CodedataResult first;
  EXPECT_EQ(run(first), READING + "ファイル名:  codedata_202501_01.xlsx \n\n" + DONE);
  ASSERT_EQ(first.status, "ok");
  ASSERT_TRUE(first.data);
  EXPECT_TRUE(cache_exists());
  EXPECT_EQ(first.data->column_names(), std::vector<std::string>(EXPECTED_COLUMNS.begin(), EXPECTED_COLUMNS.end()));
  // The argument of simple_row is the L4 code, the last part of the joined text.
  EXPECT_EQ(first.data->column(col::CONTINUOUS_CODE).cells, (std::vector<Value>{"1_2_3_4_5", "1_2_3_4_6"}));
  EXPECT_EQ(first.data->column(col::CONTINUOUS_NAME).cells,
            (std::vector<Value>{"道路_舗装_下層_材料_型枠", "道路_舗装_下層_材料_鉄筋"}));
  // Other columns keep their typing: 属性 is an integer column, 回答番号 a text column.
  EXPECT_EQ(first.data->column(col::PROPERTY).kind, ColumnKind::Integer);
  EXPECT_EQ(first.data->column(col::ANSWER_CODE).cells, (std::vector<Value>{"A1", "A1"}));

  // The workbook is not opened again: even garbage in its place gives the cached table.
  std::ofstream(path_from_utf8(book), std::ios::trunc) << "not a workbook";
  CodedataResult second;
  // The file name line now names the sqlite file, which shows the source that was used.
  EXPECT_EQ(run(second), READING + "ファイル名:  codedata_202501_01.sqlite \n\n" + DONE);
  ASSERT_EQ(second.status, "ok");
  EXPECT_EQ(*second.data, *first.data);
}

TEST_F(CodedataLoaderTest, LevelCodeTexts) {
  const Value m = Value::missing();
  struct Case {
    const char* what;
    std::vector<Value> l2_codes;
    std::vector<std::string> joined;
  };
  // The spelling of a code depends on its whole column. In {3, missing, 4} the blank turns the
  // column into reals, so 3 becomes 3.0 and the blank nan. {"01", "02"} reads as numbers and loses
  // its zeros, while "A1" beside "01" keeps both as written.
  const std::vector<Case> cases = {
      {"whole numbers", {3, 4}, {"1_2_3_4_5", "1_2_4_4_5"}},
      {"one blank makes reals and nan", {3, m, 4}, {"1_2_3.0_4_5", "1_2_nan_4_5", "1_2_4.0_4_5"}},
      {"number texts read as numbers", {"01", "02"}, {"1_2_1_4_5", "1_2_2_4_5"}},
      {"codes keep their texts", {"01", "A1"}, {"1_2_01_4_5", "1_2_A1_4_5"}},
      {"reals", {2.5, 3}, {"1_2_2.5_4_5", "1_2_3.0_4_5"}},
      {"texts and numbers mixed", {"A1", 7}, {"1_2_A1_4_5", "1_2_7_4_5"}},
  };
  for (const auto& c : cases) {
    fixtures::SheetRows rows = {workbook_header()};
    for (const auto& code : c.l2_codes) rows.push_back(code_row({1, 2, code, 4, 5}, {"a", "b", "c", "d", "e"}));
    write(rows);
    auto [table, code] = _load_excel_file(book);
    ASSERT_TRUE(table) << c.what << " " << code.value_or("");
    std::vector<Value> expected(c.joined.begin(), c.joined.end());
    EXPECT_EQ(table->column(col::CONTINUOUS_CODE).cells, expected) << c.what;
    // The level column itself is rewritten as text too, even where the sheet had a number or a
    // blank.
    for (const auto& v : table->column(col::CODE_L2).cells) EXPECT_TRUE(v.is_text()) << c.what;
  }
}

TEST_F(CodedataLoaderTest, ColumnListMustMatchExactly) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Value>&, std::vector<Value>&)> change;  // header, row
  };
  // The workbook has 21 columns, so h[20] is the last name. The final case adds one derived column
  // without the other and is refused, although the next test shows that both together are
  // accepted.
  const std::vector<Case> cases = {
      {"two columns swapped", [](auto& h, auto& r) { std::swap(h[11], h[12]), std::swap(r[11], r[12]); }},
      {"a 22nd column", [](auto& h, auto& r) { h.push_back("備考"), r.push_back("x"); }},
      {"an extra column in front", [](auto& h, auto& r) { h.insert(h.begin(), "No"), r.insert(r.begin(), 1); }},
      {"a name with a trailing blank", [](auto& h, auto&) { h[20] = Value("回答単位 "); }},
      {"a missing column", [](auto& h, auto& r) { h.pop_back(), r.pop_back(); }},
      {"a number as a name", [](auto& h, auto&) { h[13] = Value(14); }},
      {"only the code column derived already", [](auto& h, auto& r) { h.push_back(std::string(col::CONTINUOUS_NAME)), r.push_back("x"); }},
  };
  for (const auto& c : cases) {
    auto header = workbook_header();
    auto row = simple_row(5);
    c.change(header, row);
    write({header, row});
    auto [table, code] = _load_excel_file(book);
    EXPECT_FALSE(table) << c.what;
    EXPECT_EQ(code.value_or(""), "EC3000-1") << c.what;
  }
}

TEST_F(CodedataLoaderTest, DerivedColumnsAlreadyPresentAreOverwrittenInPlace) {
  auto header = workbook_header();
  header.push_back(std::string(col::CONTINUOUS_CODE));
  header.push_back(std::string(col::CONTINUOUS_NAME));
  auto row = simple_row(5);
  row.push_back(999);
  row.push_back("古い名称");
  write({header, row});
  auto [table, code] = _load_excel_file(book);
  ASSERT_TRUE(table) << code.value_or("");
  // 21 columns plus the two already present: the loader fills these at positions 21 and 22 and
  // appends no second pair.
  EXPECT_EQ(table->column_count(), 23u);
  EXPECT_EQ(table->columns[21].cells, (std::vector<Value>{"1_2_3_4_5"}));
  EXPECT_EQ(table->columns[22].cells, (std::vector<Value>{"道路_舗装_下層_材料_型枠"}));
}

TEST_F(CodedataLoaderTest, HeaderOnlyIsNoDataAndWritesNoCache) {
  write({workbook_header()});
  CodedataResult result;
  EXPECT_EQ(run(result), READING + "ファイル名:  codedata_202501_01.xlsx \n\n" + FAILED);
  EXPECT_EQ(result.status, "error");
  EXPECT_EQ(result.code, "EC3001-1");
  EXPECT_FALSE(result.data);
  // A cache left here would be read by the next run in place of a workbook filled in since.
  EXPECT_FALSE(cache_exists());

  // A sheet without even a header counts as no data, not as a wrong column list.
  write({});
  EXPECT_EQ(_load_excel_file(book).second.value_or(""), "EC3001-1");
}

TEST_F(CodedataLoaderTest, LevelNamesMustBeTexts) {
  struct Case {
    const char* what;
    fixtures::SheetRows rows;
  };
  const Value m = Value::missing();
  // Codes may be blank or numeric, names may not. An empty row between two others fails in the
  // same way, since its names are blank.
  const std::vector<Case> cases = {
      {"blank name", {workbook_header(), code_row({1, 2, 3, 4, 5}, {"a", "b", m, "d", "e"})}},
      {"number name", {workbook_header(), code_row({1, 2, 3, 4, 5}, {"a", "b", "c", "d", 12})}},
      {"blank row between rows", {workbook_header(), simple_row(5), {}, simple_row(6)}},
  };
  for (const auto& c : cases) {
    write(c.rows);
    EXPECT_THROW(_load_excel_file(book), std::runtime_error) << c.what;
  }
  // A level column missing altogether cannot be derived either.
  auto header = workbook_header();
  // Other wrong headers give EC3000-1, but a missing level column stops the joining of names with
  // a plain exception that names the column.
  header[3] = Value("L1体系名");
  write({header, simple_row(5)});
  try {
    _load_excel_file(book);
    FAIL() << "no failure";
  } catch (const CodedError&) {
    FAIL() << "a missing level column is not a coded error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("L1体系名称"), std::string::npos) << e.what();
  }
}

TEST_F(CodedataLoaderTest, MissingWorkbookDeletesTheCache) {
  write({workbook_header(), simple_row(5)});
  CodedataResult result;
  run(result);
  ASSERT_TRUE(cache_exists());
  std::filesystem::remove(path_from_utf8(book));
  // The workbook's existence matters even with a usable cache: no file name is printed, because
  // neither file is read.
  EXPECT_EQ(run(result), READING + FAILED);
  EXPECT_EQ(result.status, "error");
  EXPECT_EQ(result.code, "EC2000-1");
  EXPECT_FALSE(cache_exists());
  EXPECT_EQ(_load_excel_file(book).second.value_or(""), "EC2000-1");
}

TEST_F(CodedataLoaderTest, UnreadableWorkbookIsAFailureWithoutCode) {
  std::ofstream(path_from_utf8(book)) << "PK but not really";
  CodedataResult result;
  ::testing::internal::CaptureStdout();
  // The exception leaves open_codedata_file as it is and is not turned into a result with status
  // "error".
  EXPECT_THROW(open_codedata_file(book), XlsxError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cache_exists());
}

TEST(CodedataCachePath, BesideTheWorkbookWithItsStem) {
  EXPECT_EQ(codedata_cache_path("./data/codedata_202501_01.xlsx"), "./data/codedata_202501_01.sqlite");
  EXPECT_EQ(codedata_cache_path("データ/codedata_202501_01.xlsx"), "データ/codedata_202501_01.sqlite");
  // The dot in the folder name is not taken for an extension; a name without one simply gets
  // .sqlite added.
  EXPECT_EQ(codedata_cache_path("a.b/codedata"), "a.b/codedata.sqlite");
}

}  // namespace
}  // namespace velmora
