#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <limits>

#include "fixtures/xlsx_builder.h"
#include "table/value_print.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

// One part of a written workbook, as text.
std::string read_part(const std::filesystem::path& book, const std::string& name) {
  return fixtures::read_workbook_part(book, name);
}

Table sample_table() {
  Table t;
  const Value m = Value::missing();
  t.add_column("整数", {1, -2, 9007199254740992LL, 0}, ColumnKind::Integer);
  t.add_column("実数", {2.5, 12.0, m, -0.001}, ColumnKind::Real);
  t.add_column("文字", {"壁", "01", "  空白  ", "a&b<c>\"d\""});
  t.add_column(3, {Value::boolean(true), Value::boolean(false), Value(), "NA"});
  t.add_column(1.5, {m, m, m, m});
  return t;
}

TEST(XlsxWriter, ReadBackCellByCell) {
  TempFolder folder;
  auto book = folder / "out.xlsx";
  Table t = sample_table();
  write_xlsx({t}, book);
  Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.column_count(), t.column_count());
  ASSERT_EQ(back.row_count(), t.row_count());
  for (std::size_t c = 0; c < t.column_count(); ++c) EXPECT_EQ(back.columns[c].name, t.columns[c].name) << c;
  const Value m = Value::missing();
  // A whole-valued real is a number cell and reads back as a whole number; absent is empty;
  // the text "NA" reads back as missing, as any workbook marker does.
  const std::vector<std::vector<Value>> expected = {
      {1, -2, 9007199254740992LL, 0},
      {2.5, 12, m, -0.001},
      {"壁", "01", "  空白  ", "a&b<c>\"d\""},
      {Value::boolean(true), Value::boolean(false), m, m},
      {m, m, m, m},
  };
  for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_EQ(back.columns[c].cells, expected[c]) << c;
}

TEST(XlsxWriter, SheetsAreNumberedAndHeaderIsFormatted) {
  TempFolder folder;
  auto book = folder / "two.xlsx";
  Table first = sample_table();
  Table header_only;
  header_only.add_column("A", {});
  header_only.add_column("B", {});
  Table no_columns;
  write_xlsx({first, header_only, no_columns}, book);

  std::string workbook = read_part(book, "xl/workbook.xml");
  auto p1 = workbook.find("name=\"Sheet1\""), p2 = workbook.find("name=\"Sheet2\""), p3 = workbook.find("name=\"Sheet3\"");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);

  std::string sheet2 = read_part(book, "xl/worksheets/sheet2.xml");
  EXPECT_NE(sheet2.find("<row r=\"1\""), std::string::npos);
  EXPECT_EQ(sheet2.find("<row r=\"2\""), std::string::npos);
  std::string sheet3 = read_part(book, "xl/worksheets/sheet3.xml");
  EXPECT_EQ(sheet3.find("<row"), std::string::npos);

  // Header cells carry a format that is bold, thin-bordered, centred and top-aligned; data
  // cells carry none.
  std::string sheet1 = read_part(book, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet1.find("<c r=\"A1\" s=\"1\""), std::string::npos) << sheet1.substr(0, 600);
  EXPECT_EQ(sheet1.find("<c r=\"A2\" s="), std::string::npos);
  std::string styles = read_part(book, "xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(styles.find("<left style=\"thin\">"), std::string::npos);
  EXPECT_NE(styles.find("<bottom style=\"thin\">"), std::string::npos);
  EXPECT_NE(styles.find("horizontal=\"center\""), std::string::npos);
  EXPECT_NE(styles.find("vertical=\"top\""), std::string::npos);
  // Texts are text cells, numbers number cells, booleans boolean cells.
  EXPECT_NE(sheet1.find("<c r=\"B3\"><v>12</v></c>"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"C3\" t=\"inlineStr\">"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"D2\" t=\"b\"><v>1</v></c>"), std::string::npos);

  Table back = read_xlsx_first_sheet(book);
  EXPECT_EQ(back.row_count(), first.row_count());
}

// Widths of the <col> entries of a sheet part, in column order.
std::vector<double> column_widths(const std::string& sheet) {
  std::vector<double> widths;
  for (std::size_t at = sheet.find("<col "); at != std::string::npos; at = sheet.find("<col ", at + 1)) {
    const std::size_t w = sheet.find("width=\"", at);
    widths.push_back(std::stod(sheet.substr(w + 7)));
  }
  return widths;
}

TEST(XlsxWriter, SheetsAreLaidOutForReading) {
  TempFolder folder;
  auto book = folder / "laid.xlsx";
  Table objects;
  objects.add_column("エラーコード", {"ED3701-3", "", Value::missing(), "ED3701-2,ED3801-1"});
  objects.add_column("n", {1, 22, 333, -4444}, ColumnKind::Integer);
  objects.add_column("名称", {"壁", std::string(200, 'x'), "柱", "梁"});
  Table check;
  check.add_column("エラーコード", {});  // a header only: nothing to fill
  write_xlsx({objects, check}, book, nullptr, {"エラーコード"});

  // Values and the header format stay as they were.
  Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.row_count(), 4u);
  EXPECT_EQ(back.columns[0].cells, (std::vector<Value>{"ED3701-3", Value::missing(), Value::missing(),
                                                       "ED3701-2,ED3801-1"}));
  EXPECT_EQ(back.columns[2].cells[1], Value(std::string(200, 'x')));
  const std::string sheet1 = read_part(book, "xl/worksheets/sheet1.xml");
  for (const char* header : {"A1", "B1", "C1"})
    EXPECT_NE(sheet1.find(std::string("<c r=\"") + header + "\" s=\"1\""), std::string::npos) << header;

  // Header frozen, filter over the header and every row.
  EXPECT_NE(sheet1.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos)
      << sheet1.substr(0, 800);
  EXPECT_NE(sheet1.find("<autoFilter ref=\"A1:C5\"/>"), std::string::npos);
  EXPECT_NE(read_part(book, "xl/workbook.xml").find("_xlnm._FilterDatabase"), std::string::npos);

  // Widths follow the content: the long text is capped, the numbers are narrowest.
  const std::vector<double> widths = column_widths(sheet1);
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_LT(widths[1], widths[0]);
  EXPECT_LT(widths[0], widths[2]);
  EXPECT_LE(widths[2], MAX_FITTED_WIDTH + 1.0);
  EXPECT_GE(widths[2], MAX_FITTED_WIDTH);
  EXPECT_GE(widths[0], 2 * 6.0);  // the header's six wide characters fit

  // Only the error cells that hold a code are filled, light red.
  EXPECT_NE(sheet1.find("<c r=\"A2\" s=\"2\""), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"A5\" s=\"2\""), std::string::npos);
  EXPECT_EQ(sheet1.find("<c r=\"A3\" s="), std::string::npos);
  EXPECT_EQ(sheet1.find("<c r=\"A4\" s="), std::string::npos);
  EXPECT_EQ(sheet1.find("<c r=\"C2\" s="), std::string::npos);
  EXPECT_NE(read_part(book, "xl/styles.xml").find("FFFFC7CE"), std::string::npos);

  const std::string sheet2 = read_part(book, "xl/worksheets/sheet2.xml");
  EXPECT_NE(sheet2.find("state=\"frozen\""), std::string::npos);
  EXPECT_NE(sheet2.find("<autoFilter ref=\"A1\"/>"), std::string::npos);
}

TEST(XlsxWriter, OddValuesAreWrittenSafely) {
  TempFolder folder;
  auto book = folder / "odd.xlsx";
  Table t;
  const double inf = std::numeric_limits<double>::infinity();
  t.add_column("v", {Value(inf), Value(-inf), Value(std::string("a\xff" "b")), Value(""), Value("tab\there"),
                   Value(std::string("ctl\x01\r\n")), Value("x_x0041_y")});
  write_xlsx({t}, book);
  Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.row_count(), 7u);
  EXPECT_EQ(back.columns[0].cells[0], Value("inf"));
  EXPECT_EQ(back.columns[0].cells[1], Value("-inf"));
  EXPECT_EQ(back.columns[0].cells[2], Value("a\xef\xbf\xbd" "b"));  // broken byte -> U+FFFD
  EXPECT_TRUE(back.columns[0].cells[3].is_missing());
  EXPECT_EQ(back.columns[0].cells[4], Value("tab\there"));
  EXPECT_EQ(back.columns[0].cells[5], Value(std::string("ctl\x01\r\n")));
  EXPECT_EQ(back.columns[0].cells[6], Value("x_x0041_y"));
}

// Texts that repeat down a column are kept once in the shared strings; texts that do not stay
// in their cells. Either way every cell reads back as written.
TEST(XlsxWriter, RepeatedTextsAreSharedAndReadBackAsWritten) {
  TempFolder folder;
  const std::vector<std::string> repeated = {"壁", "  空白  ", "a&b<c>", "x_x0041_y", "tab\there", ""};
  std::vector<Value> kinds, ids, mixed;
  for (int i = 0; i < 3000; ++i) {
    kinds.emplace_back(repeated[i % repeated.size()]);
    ids.emplace_back("id" + std::to_string(i));
    mixed.emplace_back(i % 3 ? Value("壁") : Value(i));
  }
  Table t;
  t.add_column("種類", kinds);
  t.add_column("id", ids);
  t.add_column("混在", mixed);
  const auto book = folder / "shared.xlsx";
  write_xlsx({t}, book);

  const Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.row_count(), t.row_count());
  std::vector<Value> expected_kinds = kinds;
  for (Value& v : expected_kinds)
    if (v.text().empty()) v = Value::missing();  // an empty text reads back as an empty cell
  EXPECT_EQ(back.columns[0].cells, expected_kinds);
  EXPECT_EQ(back.columns[1].cells, ids);
  EXPECT_EQ(back.columns[2].cells, mixed);

  const std::string strings = read_part(book, "xl/sharedStrings.xml");
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = strings.find(text); at != std::string::npos; at = strings.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<t>壁</t>"), 1u);  // shared by two columns
  EXPECT_EQ(count("<t xml:space=\"preserve\">  空白  </t>"), 1u);
  EXPECT_EQ(count("<t>a&amp;b&lt;c&gt;</t>"), 1u);
  EXPECT_EQ(count("id2"), 0u);
  const std::string sheet = read_part(book, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<c r=\"B3001\" t=\"inlineStr\"><is><t>id2999</t></is></c>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A3001\" t=\"s\">"), std::string::npos);
}

// A sheet far larger than one compressed chunk reads back whole; a bad text deep inside it
// fails the write with its row and leaves nothing behind.
TEST(XlsxWriter, LargeSheetReadsBackAndLateFailureLeavesNothing) {
  TempFolder folder;
  Table t;
  std::vector<Value> numbers, texts, reals;
  for (int i = 0; i < 30000; ++i) {
    numbers.emplace_back(i);
    texts.emplace_back(std::string("行") + std::to_string(i) + (i % 7 ? "" : " & <x>"));
    reals.emplace_back(i % 5 ? Value((i + 0.5) / 8.0) : Value::missing());
  }
  t.add_column("n", numbers);
  t.add_column("t", texts);
  t.add_column("r", reals);
  const auto book = folder / "large.xlsx";
  write_xlsx({t, t}, book);
  const Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.row_count(), t.row_count());
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(back.columns[c].cells, t.columns[c].cells) << c;

  t.columns[1].cells[29000] = Value(std::string("a\0b", 3));
  const auto bad = folder / "bad.xlsx";
  try {
    write_xlsx({t}, bad);
    ADD_FAILURE() << "a NUL text was written";
  } catch (const XlsxError& e) {
    EXPECT_NE(std::string(e.what()).find("row 29002"), std::string::npos) << e.what();
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(XlsxWriter, FailureLeavesNoFileBehind) {
  TempFolder folder;
  // A folder that does not exist: nothing is created.
  auto book = folder / "missing" / "out.xlsx";
  EXPECT_THROW(write_xlsx({sample_table()}, book), XlsxError);
  EXPECT_FALSE(std::filesystem::exists(book.parent_path()));

  // A text a workbook cannot hold fails and keeps the previous file as it was.
  auto existing = folder / "keep.xlsx";
  write_xlsx({sample_table()}, existing);
  std::string before = read_file_bytes(existing);
  Table bad;
  bad.add_column("t", {Value(std::string(40000, 'x'))});
  EXPECT_THROW(write_xlsx({bad}, existing), XlsxError);
  EXPECT_EQ(read_file_bytes(existing), before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left

  Table ragged;
  ragged.columns.push_back(Column{"a", ColumnKind::Mixed, {1, 2}});
  ragged.columns.push_back(Column{"b", ColumnKind::Mixed, {1}});
  EXPECT_THROW(write_xlsx({ragged}, folder / "ragged.xlsx"), XlsxError);
}

}  // namespace
}  // namespace velmora
