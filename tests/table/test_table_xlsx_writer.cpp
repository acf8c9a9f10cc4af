#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <zip.h>

#include <climits>
#include <cmath>
#include <limits>
#include <regex>

#include "fixtures/xlsx_builder.h"
#include "table/value_print.h"
#include "table/xlsx.h"
#include "table/zip_writer.h"
#include "shared/utf8.h"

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
  EXPECT_NE(sheet.find("<c r=\"A3000\" t=\"s\">"), std::string::npos);
  EXPECT_EQ(sheet.find("<c r=\"A3001\""), std::string::npos);  // an empty text: no cell
}

// A sheet whose cells stay put may find a text's shared number by the cell's place. Whether
// places repeat (one value pointed at from many rows), differ for one text, or never repeat (a
// column that stops sharing), the workbook is the one written from the same cells as a table.
TEST(XlsxWriter, CellsThatStayPutGiveTheWorkbookOfTheirTable) {
  class StayingCells : public SheetSource {
   public:
    explicit StayingCells(const Table& table) : table_(table) {
      for (const char* text : {"壁", "柱", "a&b", "  空白  "}) kinds_.emplace_back(text);
    }
    std::size_t column_count() const override { return table_.column_count(); }
    std::size_t row_count() const override { return table_.row_count(); }
    const Value& header(std::size_t column) const override { return table_.columns[column].name; }
    void row(std::size_t index, std::vector<const Value*>& cells) const override {
      for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = &table_.columns[c].cells[index];
      // The first two columns' repeated texts come from a few values met again and again.
      for (std::size_t c : {0, 1})
        for (const Value& kind : kinds_)
          if (kind == table_.columns[c].cells[index]) cells[c] = &kind;
    }
    bool cells_stay_put() const override { return true; }

   private:
    const Table& table_;
    std::vector<Value> kinds_;
  };
  TempFolder folder;
  std::vector<Value> kinds, ids, stops, copies, mixed, late, early;
  const std::vector<std::string> texts = {"壁", "柱", "a&b", "  空白  "};
  for (int i = 0; i < 5000; ++i) {
    kinds.emplace_back(texts[(i * 7 / 3) % texts.size()]);
    // Mostly new texts, a few repeated ones enough to keep sharing.
    ids.emplace_back(i % 7 ? "id" + std::to_string(i) : std::string("壁"));
    stops.emplace_back("id" + std::to_string(i < 300 ? i % 40 : i));  // repeats, then stops sharing
    copies.emplace_back(texts[i % 3]);  // one text at many places
    mixed.emplace_back(i % 4 ? Value(texts[i % 2]) : Value(i));
    // Widths: the widest text last, or past the cap early and then only narrow ones.
    late.emplace_back(i == 4999 ? std::string(58, 'w') : std::string(static_cast<std::size_t>(i % 9), 'n'));
    early.emplace_back(i == 3 ? std::string(90, 'w') : std::string(static_cast<std::size_t>(i % 9), 'n'));
  }
  Table t;
  t.add_column("種類", kinds);
  t.add_column("id", ids);
  t.add_column("止む", stops);
  t.add_column("写し", copies);
  t.add_column("混在", mixed);
  t.add_column("late", late);
  t.add_column("early", early);
  const StayingCells staying(t);
  const TableSheet plain(t);
  const auto with_places = folder / "places.xlsx", without = folder / "plain.xlsx";
  write_xlsx(std::vector<const SheetSource*>{&staying, &staying}, with_places);
  write_xlsx(std::vector<const SheetSource*>{&plain, &plain}, without);
  for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml"}) {
    SCOPED_TRACE(part);
    const std::string expected = read_part(without, part);
    EXPECT_EQ(read_part(with_places, part), expected);
  }
  const std::string sheet = read_part(without, "xl/worksheets/sheet1.xml");
  const std::vector<double> widths = column_widths(sheet);
  ASSERT_EQ(widths.size(), 7u);
  EXPECT_GT(widths[6], widths[5]);                      // capped, and 58 wide below the cap
  EXPECT_LE(widths[6], MAX_FITTED_WIDTH + 1.0);
  EXPECT_GT(widths[5], widths[4]);                      // the last row's text counts
  EXPECT_NE(sheet.find("<c r=\"A5001\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B5000\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"C5001\" t=\"inlineStr\"><is><t>id4999</t></is>"), std::string::npos);
}

// A sheet far larger than one compressed chunk reads back whole; a run cancelled deep inside
// it leaves nothing behind.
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

  RunProgress progress;
  struct LateCancel : SheetSource {
    const Table& table;
    RunProgress& progress;
    mutable int seen = 0;
    LateCancel(const Table& t, RunProgress& p) : table(t), progress(p) {}
    std::size_t column_count() const override { return table.column_count(); }
    std::size_t row_count() const override { return table.row_count(); }
    const Value& header(std::size_t c) const override { return table.columns[c].name; }
    void row(std::size_t index, std::vector<const Value*>& cells) const override {
      // The second pass over the rows writes them (the first fits the widths).
      if (index == 29000 && ++seen == 2) progress.request_cancel();
      for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = &table.columns[c].cells[index];
    }
  } late(t, progress);
  EXPECT_THROW(write_xlsx(std::vector<const SheetSource*>{&late}, folder / "bad.xlsx", &progress), RunCancelled);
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

  // A table a sheet cannot hold fails and keeps the previous file as it was.
  auto existing = folder / "keep.xlsx";
  write_xlsx({sample_table()}, existing);
  std::string before = read_file_bytes(existing);
  Table bad;
  for (int c = 0; c <= 16384; ++c) bad.add_column(c, {});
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

// A part libxml2 parses as it stands: no character XML cannot carry, nothing unescaped.
void expect_well_formed(const std::string& xml, const std::string& name) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), name.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  EXPECT_NE(doc, nullptr) << name << " is not well-formed XML";
  xmlFreeDoc(doc);
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// A sheet's own tab name is text of the package parts like any other: escaped where it stands
// (the sheet list, the titles, the filter's name, which quotes it).
TEST(XlsxWriter, TabNamesAreEscapedInThePackageParts) {
  class Titled : public TableSheet {
   public:
    Titled(const Table& t, std::string title) : TableSheet(t), title_(std::move(title)) {}
    std::string title() const override { return title_; }

   private:
    std::string title_;
  };
  Table t;
  t.add_column("名称", {"壁"});
  const Titled sheet(t, "A&B <比較> 'x'");
  TempFolder folder;
  const auto book = folder / "titled.xlsx";
  write_xlsx(std::vector<const SheetSource*>{&sheet}, book);
  const std::string workbook = read_part(book, "xl/workbook.xml"), app = read_part(book, "docProps/app.xml");
  expect_well_formed(workbook, "workbook.xml");
  expect_well_formed(app, "app.xml");
  EXPECT_NE(workbook.find("<sheet name=\"A&amp;B &lt;比較&gt; 'x'\" sheetId=\"1\""), std::string::npos) << workbook;
  EXPECT_NE(workbook.find(">'A&amp;B &lt;比較&gt; ''x'''!$A$1:$A$2</definedName>"), std::string::npos) << workbook;
  EXPECT_NE(app.find("<vt:lpstr>A&amp;B &lt;比較&gt; 'x'</vt:lpstr>"), std::string::npos) << app;
}

// Every text is written twice down its column, so that it goes once into a cell and once into
// the shared strings.
Table twice_down(const Value& header, const std::vector<Value>& values) {
  std::vector<Value> cells;
  for (const Value& v : values) {
    cells.push_back(v);
    cells.push_back(v);
  }
  Table t;
  t.add_column(header, cells);
  return t;
}

// Every character XML 1.0 cannot carry (the control characters, U+FFFE, U+FFFF; a lone
// surrogate is not UTF-8 and arrives as broken bytes), and literal texts that look like the
// escapes, read back cell for cell from parts that are well-formed.
TEST(XlsxWriter, CharactersXmlCannotCarryReadBackCellByCell) {
  std::vector<Value> texts;
  std::string all;
  std::vector<char32_t> outside;
  for (char32_t c = 1; c < 0x20; ++c)
    if (c != '\t' && c != '\n') outside.push_back(c);
  outside.push_back(0xFFFE);
  outside.push_back(0xFFFF);
  for (char32_t c : outside) {
    std::string t = "a";
    append_utf8(t, c);
    t += "b";
    texts.emplace_back(t);
    append_utf8(all, c);
  }
  const std::string fffe = "\xEF\xBF\xBE", ffff = "\xEF\xBF\xBF", emoji = "\xF0\x9F\x98\x80";
  const std::vector<std::string> more = {all, "No.0_xFFFE_", "A1" + fffe, fffe, "_x005F_x0041_", "_xffff_", "_x0000_",
                                        ffff + "_x0041_" + fffe, emoji + fffe + emoji, std::string("\r") + ffff + " "};
  for (const std::string& t : more)
    texts.emplace_back(t);
  Table t = twice_down("見出し" + ffff, texts);
  t.columns[0].cells.emplace_back(std::string("\xED\xA0\x80"));  // a surrogate in UTF-8 form

  TempFolder folder;
  const auto book = folder / "chars.xlsx";
  write_xlsx({t}, book);
  const std::string sheet = read_part(book, "xl/worksheets/sheet1.xml");
  const std::string strings = read_part(book, "xl/sharedStrings.xml");
  expect_well_formed(sheet, "sheet1.xml");
  expect_well_formed(strings, "sharedStrings.xml");
  EXPECT_NE(sheet.find("_xFFFF_"), std::string::npos);
  EXPECT_NE(strings.find("_xFFFE_"), std::string::npos);

  const Table back = read_xlsx_first_sheet(book);
  EXPECT_EQ(back.columns[0].name, t.columns[0].name);
  std::vector<Value> expected = t.columns[0].cells;
  expected.back() = Value(repeated("\xEF\xBF\xBD", 3));  // each broken byte as U+FFFD
  ASSERT_EQ(back.row_count(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(back.columns[0].cells[r], expected[r]) << r;
}

// A cell holds 32,767 UTF-16 units: a longer text is cut there, before a character that would
// pass it (never inside a surrogate pair); NUL is left out. The workbook is written all the same.
TEST(XlsxWriter, OverlongTextsAreCutAndNulIsLeftOut) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    Value shown;
  };
  const std::vector<Case> cases = {
      {repeated("x", 32767), Value(repeated("x", 32767))},
      {repeated("x", 32768), Value(repeated("x", 32767))},
      {repeated("x", 40000), Value(repeated("x", 32767))},
      {repeated("壁", 32768), Value(repeated("壁", 32767))},
      {repeated(emoji, 16384), Value(repeated(emoji, 16383))},  // 32,768 units
      {"x" + repeated(emoji, 16383), Value("x" + repeated(emoji, 16383))},
      {repeated("x", 32766) + emoji + "y", Value(repeated("x", 32766))},
      {repeated("x", 32766) + "\xFF" + "y", Value(repeated("x", 32766) + "\xEF\xBF\xBD")},
      {std::string("\0\0", 2), Value::missing()},
      {std::string("A\0B", 3), Value("AB")},
      {std::string("_x00\0" "41_", 8), Value("_x0041_")},
      {std::string("\0 x", 3), Value(" x")},
      {repeated(std::string("\0x", 2), 40000), Value(repeated("x", 32767))},
  };
  std::vector<Value> texts;
  for (const Case& c : cases) texts.emplace_back(c.text);
  const Table t = twice_down(Value(std::string("見") + '\0' + "出し"), texts);
  TempFolder folder;
  const auto book = folder / "long.xlsx";
  ASSERT_NO_THROW(write_xlsx({t}, book));
  const Table back = read_xlsx_first_sheet(book);
  EXPECT_EQ(back.columns[0].name, Value("見出し"));
  ASSERT_EQ(back.row_count(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t r : {2 * i, 2 * i + 1}) {
      const Value& got = back.columns[0].cells[r];
      EXPECT_TRUE(got == cases[i].shown) << "case " << i << ", row " << r << ": " << got.text().size() << " bytes";
    }
  }
}

// Numbers are written as the shortest text that reads back as the same double, in a form
// xsd:double allows; whole numbers as their digits.
TEST(XlsxWriter, NumbersAreTheShortestTextOfTheSameValue) {
  struct Case {
    Value value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {Value(123456789012345678.0), "123456789012345680"},
      {Value(1.2345678901234567e+27), "1.2345678901234567e+27"},
      {Value(0.1), "0.1"},
      {Value(1.0 / 3), "0.3333333333333333"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(-0.0), "0"},
      {Value(12.0), "12"},
      {Value(1e20), "1e+20"},
      {Value(1e-7), "1e-07"},
      {Value(5e-324), "5e-324"},
      {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {Value(-2.5e-300), "-2.5e-300"},
      {Value(LLONG_MAX), "9223372036854775807"},
      {Value(LLONG_MIN), "-9223372036854775808"},
      {Value(9007199254740993LL), "9007199254740993"},
  };
  std::vector<Value> values;
  for (const Case& c : cases) values.push_back(c.value);
  Table t;
  t.add_column("v", values);
  TempFolder folder;
  const auto book = folder / "numbers.xlsx";
  write_xlsx({t}, book);
  const std::string sheet = read_part(book, "xl/worksheets/sheet1.xml");
  const std::regex xsd_double(R"(-?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?)");
  const Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.row_count(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].written);
    EXPECT_TRUE(std::regex_match(cases[i].written, xsd_double));
    const std::string cell = "<c r=\"A" + std::to_string(i + 2) + "\"><v>" + cases[i].written + "</v></c>";
    EXPECT_NE(sheet.find(cell), std::string::npos);
    const Value& got = back.columns[0].cells[i];
    if (cases[i].value.is_integer()) EXPECT_EQ(got, cases[i].value);
    else EXPECT_EQ(got.as_double(), cases[i].value.as_double());
  }
}

// An empty text is written as a missing value is: no cell, or a cell without a value where a
// style applies, so that it counts as blank.
TEST(XlsxWriter, EmptyTextsAndMissingValuesAreCellsWithoutValue) {
  Table t;
  const Value m = Value::missing();
  t.add_column("", {"", m, "a"});
  t.add_column("エラーコード", {"", "", "ED1"});
  t.add_column("n", {m, "", 1});
  TempFolder folder;
  const auto book = folder / "empty.xlsx";
  write_xlsx({t}, book, nullptr, {"エラーコード"});
  const std::string sheet = read_part(book, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\"/>"), std::string::npos) << sheet;
  for (const char* gone :
       {"<t></t>", "<t/>", "<row r=\"2\"", "<row r=\"3\"", "<c r=\"A3\"", "<c r=\"B2\"", "<c r=\"C3\""})
    EXPECT_EQ(sheet.find(gone), std::string::npos) << gone;
  EXPECT_NE(sheet.find("<c r=\"B4\" s=\"2\""), std::string::npos);
  const Table back = read_xlsx_first_sheet(book);
  ASSERT_EQ(back.column_count(), 3u);
  EXPECT_TRUE(back.columns[0].name.is_absent());
  EXPECT_EQ(back.columns[0].cells, (std::vector<Value>{m, m, "a"}));
  EXPECT_EQ(back.columns[1].cells, (std::vector<Value>{m, m, "ED1"}));
  EXPECT_EQ(back.columns[2].cells, (std::vector<Value>{m, m, 1}));
}

// When no worker thread can be started (a process or thread limit), the calling thread
// deflates: the same bytes as with workers.
TEST(XlsxWriter, DeflatesOnTheCallingThreadWhenNoWorkerStarts) {
  Table t;
  std::vector<Value> numbers, texts;
  for (int i = 0; i < 80000; ++i) {
    numbers.emplace_back(i * 0.25);
    texts.emplace_back("部材" + std::to_string(i * 7919 % 100003) + (i % 3 ? "" : " & <x>"));
  }
  t.add_column("n", numbers);
  t.add_column("t", texts);
  TempFolder folder;
  write_xlsx({t}, folder / "workers.xlsx");
  struct Refused {
    Refused() { set_zip_worker_start_refused(true); }
    ~Refused() { set_zip_worker_start_refused(false); }
  };
  {
    Refused refused;
    EXPECT_EQ(ZipWriter().worker_count(), 0u);
    ASSERT_NO_THROW(write_xlsx({t}, folder / "alone.xlsx"));
  }
  EXPECT_GT(read_file_bytes(folder / "alone.xlsx").size(), std::size_t{1} << 20);
  EXPECT_EQ(read_file_bytes(folder / "alone.xlsx"), read_file_bytes(folder / "workers.xlsx"));
  const Table back = read_xlsx_first_sheet(folder / "alone.xlsx");
  ASSERT_EQ(back.row_count(), t.row_count());
  EXPECT_EQ(back.columns[1].cells, t.columns[1].cells);
}

}  // namespace
}  // namespace velmora
