/*
 * Checks how a workbook becomes a table: which part is read, where each cell lands, what value it
 * gets and which input is refused. Tests on the fixture write a small workbook, from ready values,
 * raw sheet XML or whole zip parts, and compare what is read back. The table reader leaves its
 * columns untyped; a separate step, tested last and without a workbook, turns them numeric. The
 * cell-by-cell reader is held against the table reader on the same workbook, through a sink that
 * rebuilds a table from the cells it receives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "fixtures/xlsx_builder.h"
#include "table/value_print.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

using fixtures::sheet_xml;
using fixtures::TempFolder;

// The framework builds a new fixture object for each test, so no test sees a workbook left by
// another.
class XlsxReaderTest : public ::testing::Test {
 protected:
  // Must stay declared before the path, whose initializer uses it: members are initialized in the
  // order of declaration.
  TempFolder folder;
  std::filesystem::path book = folder / "book.xlsx";

  // Overwrites the workbook on every call and leaves it in place, so a test can read the same
  // sheet again in another way. The shared strings are item bodies, picked by their position.
  Table read_rows(const std::string& rows, const std::vector<std::string>& shared = {}) {
    fixtures::write_raw_workbook(book, sheet_xml(rows), shared);
    return read_xlsx_first_sheet(book);
  }
};

// The cells handed on one by one, gathered back into the table they make.
class GatheredCells : public SheetCellSink {
 public:
  void header(std::size_t column, const Value& name) override { header_[column] = name; }
  void cell(std::size_t row, std::size_t column, const Value& value) override { cells_[{row, column}] = value; }

  // The number of rows has to be passed in, as a row without values leaves no trace in the
  // gathered cells. The width is the larger of what header and cells need: a header in A and B
  // with a cell in C3 gives three columns, the third with its name left as a new column has it.
  Table table(std::size_t rows) const {
    // The map is ordered, so its last key is the rightmost header column.
    std::size_t width = header_.empty() ? 0 : header_.rbegin()->first + 1;
    // Cells are ordered by row first, so the widest one can be anywhere and all must be looked at.
    for (const auto& [at, value] : cells_) width = std::max(width, at.second + 1);
    Table t;
    for (std::size_t c = 0; c < width; ++c) {
      Column column;
      if (auto name = header_.find(c); name != header_.end()) column.name = name->second;
      // Every cell starts as missing, and only those handed on are then filled in. This makes a
      // skipped blank equal to the blank the table reader stores.
      column.cells.assign(rows, Value::missing());
      t.columns.push_back(std::move(column));
    }
    // The checked access throws if a cell was handed on for a row beyond the reported count,
    // instead of writing outside the column.
    for (const auto& [at, value] : cells_) t.columns[at.second].cells.at(at.first) = value;
    return t;
  }

 private:
  std::map<std::size_t, Value> header_;
  // Keyed by row, then column. A second value for the same place replaces the first, which is the
  // rule the table reader follows too.
  std::map<std::pair<std::size_t, std::size_t>, Value> cells_;
};

TEST_F(XlsxReaderTest, ReadsHeaderAndCellKinds) {
  // The first of these rows is the header, so two rows of data remain.
  fixtures::write_workbook(book, {{"code", "name", 7, "flag"},
                                  {1, "壁", 2.5, Value::boolean(true)},
                                  {-3, "床 ", Value::missing(), Value::boolean(false)}});
  Table t = read_xlsx_first_sheet(book);
  ASSERT_EQ(t.column_count(), 4u);
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.columns[0].name, Value("code"));
  EXPECT_EQ(t.columns[2].name, Value(7));  // a numeric header stays a number
  // Reading alone does not type a column: even the first one, which holds just integers, stays
  // Mixed until apply_column_typing is run.
  for (const auto& c : t.columns) EXPECT_EQ(c.kind, ColumnKind::Mixed);
  EXPECT_EQ(t.columns[0].cells, (std::vector<Value>{1, -3}));
  EXPECT_EQ(t.columns[1].cells, (std::vector<Value>{"壁", "床 "}));  // no trimming
  EXPECT_EQ(t.columns[2].cells, (std::vector<Value>{2.5, Value::missing()}));
  EXPECT_EQ(t.columns[3].cells, (std::vector<Value>{Value::boolean(true), Value::boolean(false)}));
  EXPECT_EQ(t.columns[2].cells[1].kind(), Value::Kind::Missing);
}

TEST_F(XlsxReaderTest, NotAvailableMarkersAreMissingOtherTextsStay) {
  // Matching is exact, including case and blanks: NA, NULL and null are markers, while na, Null
  // and NA with a blank after it are ordinary texts.
  const std::vector<std::string> markers = {"#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan",
                                            "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN",
                                            "None", "n/a", "nan", "null"};
  fixtures::SheetRows rows = {{"h"}};
  for (const auto& m : markers) rows.push_back({m});
  // These go after the markers, and the checks below find them by offset: 0 is NA with a blank, 1
  // is na and 3 is the text 0. Changing the order here shifts those checks.
  for (const char* keep : {"NA ", "na", "Null", "0", "-"}) rows.push_back({keep});
  fixtures::write_workbook(book, rows);
  Table t = read_xlsx_first_sheet(book);
  ASSERT_EQ(t.row_count(), markers.size() + 5);
  for (std::size_t i = 0; i < markers.size(); ++i)
    EXPECT_EQ(t.columns[0].cells[i].kind(), Value::Kind::Missing) << markers[i];
  EXPECT_EQ(t.columns[0].cells[markers.size()], Value("NA "));
  EXPECT_EQ(t.columns[0].cells[markers.size() + 1], Value("na"));
  // A text cell that looks like a number stays text at this stage.
  EXPECT_EQ(t.columns[0].cells[markers.size() + 3], Value("0"));
}

TEST_F(XlsxReaderTest, NumberCellsWholeAreIntegersOthersReals) {
  struct Case {
    const char* text;
    Value expected;
  };
  // 3.0 and -0 are whole and become integers, but 1E+20 is whole as well and stays real because it
  // does not fit 64 bits. 9007199254740993 is 2 to the power 53 plus 1, which a double cannot
  // hold, so it must not pass through one. The last case is the smallest 64-bit integer.
  const std::vector<Case> cases = {
      {"3", Value(3)},          {"3.0", Value(3)},          {"-0", Value(0)},
      {"2.5", Value(2.5)},      {"1E+20", Value(1e20)},     {"1.5E-3", Value(0.0015)},
      {"45658", Value(45658)},  // a date keeps its serial number
      {"9007199254740993", Value(9007199254740993LL)},
      {"-9223372036854775808", Value(std::numeric_limits<long long>::min())},
  };
  // Row 1 is the header, so case i is written to sheet row i + 2 and read back as data row i.
  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c></row>";
  for (std::size_t i = 0; i < cases.size(); ++i)
    rows += "<row r=\"" + std::to_string(i + 2) + "\"><c r=\"A" + std::to_string(i + 2) + "\" s=\"1\"><v>" +
            cases[i].text + "</v></c></row>";
  Table t = read_rows(rows);
  ASSERT_EQ(t.row_count(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(t.columns[0].cells[i], cases[i].expected) << cases[i].text;
}

// A cell without a reference goes one column right of the cell before it, or into column A at the
// start of a row; a row without a number follows the row before it. So the first two cells of row
// 4 are A4 and B4, the row after it is 5, and the cell after B5 is C5.
TEST_F(XlsxReaderTest, SparseRowsAndCellsFollowTheirReferences) {
  // Row 3 is blank between data rows; rows 6 and 7 only hold formatting or empty values.
  Table t = read_rows(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"C2\"><v>5</v></c></row>"
      "<row r=\"4\"><c><v>1</v></c><c><v>2</v></c><c r=\"D4\"><v>4</v></c></row>"
      "<row><c r=\"B5\"><v>7</v></c><c><v>8</v></c></row>"
      "<row r=\"6\"><c r=\"A6\" s=\"3\"/><c r=\"B6\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"7\" spans=\"1:3\"/>",
      {"<t>a</t>", "<t>b</t>", "<t>c</t>", "<t></t>"});
  // Rows 2 to 5 count, with the blank row 3 among them. Rows 6 and 7 have no value, since an empty
  // shared string is none, and blank rows at the end are dropped.
  ASSERT_EQ(t.row_count(), 4u);
  // D4 alone widens the table to a fourth column; the header has three.
  ASSERT_EQ(t.column_count(), 4u);
  const Value m = Value::missing();
  EXPECT_EQ(t.columns[0].cells, (std::vector<Value>{m, m, 1, m}));
  EXPECT_EQ(t.columns[1].cells, (std::vector<Value>{m, m, 2, 7}));
  EXPECT_EQ(t.columns[2].cells, (std::vector<Value>{5, m, m, 8}));
  EXPECT_EQ(t.columns[3].cells, (std::vector<Value>{m, m, 4, m}));
  // The column beyond the header has an absent name.
  EXPECT_TRUE(t.columns[3].name.is_absent());
  EXPECT_EQ(t.columns[2].name, Value("c"));
}

// References decide, not the order of writing: B1 stands before A1 and row 4 before row 2, yet
// each lands in its place.
TEST_F(XlsxReaderTest, RowsAndCellsOutOfOrderLandWhereTheyPoint) {
  Table t = read_rows("<row r=\"1\"><c r=\"B1\"><v>2</v></c><c r=\"A1\"><v>1</v></c></row>"
                      "<row r=\"4\"><c r=\"A4\"><v>40</v></c></row>"
                      "<row r=\"2\"><c r=\"B2\"><v>21</v></c><c r=\"B2\"><v>22</v></c></row>");
  const Value m = Value::missing();
  EXPECT_EQ(t.columns[0].name, Value(1));
  EXPECT_EQ(t.columns[1].name, Value(2));
  // The data rows are 2, 3 and 4. Row 3 is never written but still takes a place, which puts A4 at
  // index 2.
  EXPECT_EQ(t.columns[0].cells, (std::vector<Value>{m, m, 40}));
  EXPECT_EQ(t.columns[1].cells, (std::vector<Value>{22, m, m}));  // the later of two cells wins
}

TEST_F(XlsxReaderTest, HeaderOnlyAndEmptyHeaderCells) {
  // B1 is skipped in the header and still gets a column, because C1 lies beyond it. The empty row
  // 2 adds no data row.
  Table t = read_rows("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c>"
                      "<c r=\"C1\" t=\"inlineStr\"><is><t>z</t></is></c></row><row r=\"2\"/>");
  ASSERT_EQ(t.column_count(), 3u);
  EXPECT_EQ(t.row_count(), 0u);
  EXPECT_TRUE(t.columns[1].name.is_absent());
  // An absent name shows as an empty string in the list of names.
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"x", "", "z"}));

  // A sheet without any row is a table without columns, not an error.
  Table empty = read_rows("");
  EXPECT_EQ(empty.column_count(), 0u);
}

// A layout as other producers write it: a workbook part found through the package
// relationships, absolute targets, a prefixed namespace, the first sheet in workbook order
// stored as sheet2.xml, rich text with phonetic runs, inline strings, shared formulas with
// cached values, formula strings and error cells.
TEST_F(XlsxReaderTest, AnotherProducersLayout) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Formulas are not calculated; the value stored beside them is taken. E3 has a formula and no
  // stored value, so it yields nothing and must not add a fifth column.
  const std::string sheet2 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x:worksheet xmlns:x=\"" + main_ns + "\"><x:sheetData>"
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>数量</x:t></x:is></x:c>"
      "<x:c r=\"C1\" t=\"s\"><x:v>1</x:v></x:c><x:c r=\"D1\" t=\"s\"><x:v>2</x:v></x:c></x:row>"
      "<x:row r=\"2\"><x:c r=\"A2\" t=\"s\"><x:v>1</x:v></x:c><x:c r=\"B2\"><x:f t=\"shared\" ref=\"B2:B3\" si=\"0\">E2*2</x:f>"
      "<x:v>4</x:v></x:c><x:c r=\"C2\" t=\"str\"><x:f>\"A\"&amp;\"B\"</x:f><x:v>AB</x:v></x:c>"
      "<x:c r=\"D2\" t=\"e\"><x:f>1/0</x:f><x:v>#DIV/0!</x:v></x:c></x:row>"
      "<x:row r=\"3\"><x:c r=\"A3\" t=\"inlineStr\"><x:is><x:r><x:t>鉄</x:t></x:r><x:r><x:t xml:space=\"preserve\">筋 </x:t></x:r>"
      "<x:rPh sb=\"0\" eb=\"1\"><x:t>テツ</x:t></x:rPh></x:is></x:c><x:c r=\"B3\"><x:f t=\"shared\" si=\"0\"/><x:v>6.5</x:v></x:c>"
      "<x:c r=\"D3\" t=\"b\"><x:v>1</x:v></x:c><x:c r=\"E3\"><x:f>SUM(B2:B3)</x:f></x:c></x:row>"
      "</x:sheetData></x:worksheet>";
  // The first item joins its two runs to 名称 and leaves out the phonetic text メイショウ. The second has
  // a phonetic run beside plain text, which must be dropped as well.
  const std::string strings =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main_ns + "\">"
      "<si><r><rPr><b/></rPr><t>名</t></r><r><t>称</t></r><rPh sb=\"0\" eb=\"2\"><t>メイショウ</t></rPh>"
      "<phoneticPr fontId=\"1\"/></si>"
      "<si><t>コンクリート</t><rPh sb=\"0\" eb=\"1\"><t>コンクリート</t></rPh></si><si><t>式</t></si></sst>";
  // The sheet listed first points to R2, which leads to sheet2.xml through a relative path with
  // dot segments. Its sheetId of 9 and the place of R2 among the relationships have no say. The
  // 999 in sheet1.xml would show up if the wrong sheet were taken.
  fixtures::ZipParts parts = {
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"R1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"/xl/book.xml\"/></Relationships>"},
      {"xl/book.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main_ns + "\" xmlns:rel=\"" + rel_ns + "\"><sheets>"
                      "<sheet name=\"一覧\" sheetId=\"9\" rel:id=\"R2\"/><sheet name=\"other\" sheetId=\"1\" rel:id=\"R1\"/>"
                      "</sheets></workbook>"},
      {"xl/_rels/book.xml.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                 "<Relationship Id=\"R1\" Type=\"" + rel_ns + "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
                                 "<Relationship Id=\"R2\" Type=\"" + rel_ns + "/worksheet\" Target=\"./worksheets/../worksheets/sheet2.xml\"/>"
                                 "<Relationship Id=\"R3\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"/xl/strings.xml\"/>"
                                 "</Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>999</v></c></row>")},
      {"xl/worksheets/sheet2.xml", sheet2},
      {"xl/strings.xml", strings},
  };
  fixtures::write_zip(book, parts);
  Table t = read_xlsx_first_sheet(book);
  ASSERT_EQ(t.column_count(), 4u);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"名称", "数量", "コンクリート", "式"}));
  ASSERT_EQ(t.row_count(), 2u);
  // The blank at the end of the second run is kept when the runs are joined.
  EXPECT_EQ(t.columns[0].cells, (std::vector<Value>{"コンクリート", "鉄筋 "}));
  EXPECT_EQ(t.columns[1].cells, (std::vector<Value>{4, 6.5}));
  EXPECT_EQ(t.columns[2].cells, (std::vector<Value>{"AB", Value::missing()}));
  // The error value in D2 reads as missing, and D3 is a boolean rather than the number 1.
  EXPECT_EQ(t.columns[3].cells, (std::vector<Value>{Value::missing(), Value::boolean(true)}));
}

TEST_F(XlsxReaderTest, BadInputFailsWithXlsxError) {
  struct Case {
    const char* what;
    // Prepares the input at the given path. The first case does nothing, so no workbook exists
    // there.
    std::function<void(const std::filesystem::path&)> make;
  };
  // The inner lambda captures by value because it runs long after the arguments of this call are
  // gone.
  auto raw = [](std::string rows, std::vector<std::string> shared = {}) {
    return [rows, shared](const std::filesystem::path& p) { fixtures::write_raw_workbook(p, sheet_xml(rows), shared); };
  };
  // The limits are those of the sheet format: XFD is column 16384 and 1048576 the last row, so XFE
  // and 1048577 are each one too far. The dense grid stays inside them, but its two cells span
  // about 17 thousand million places, and the reader must refuse that rather than try to fill it.
  const std::vector<Case> cases = {
      {"missing file", [](const std::filesystem::path&) {}},
      {"not a zip", [](const std::filesystem::path& p) { std::ofstream(p) << "code,name\n1,a\n"; }},
      {"empty file", [](const std::filesystem::path& p) { std::ofstream{p}; }},
      {"zip without workbook parts", [](const std::filesystem::path& p) { fixtures::write_zip(p, {{"hello.txt", "hi"}}); }},
      {"truncated",
       [](const std::filesystem::path& p) {
         fixtures::write_workbook(p, {{"a", "b"}, {1, "x"}});
         // The directory of a zip stands at its end, so keeping the first half loses it.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       }},
      {"damaged compressed data",
       [](const std::filesystem::path& p) {
         fixtures::SheetRows rows = {{"a"}};
         // A long run of varied numbers makes the compressed data large; i of 1 gives 919 and 2
         // gives 838.
         for (int i = 0; i < 2000; ++i) rows.push_back({i * 7919 % 1000});
         fixtures::write_workbook(p, rows);
         std::string bytes = read_file_bytes(p);
         // XOR with a value other than zero changes each of these 200 bytes and leaves the length
         // as it was, so the damage is to content and not to size.
         for (std::size_t i = 200; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         write_file_atomically(p, bytes);
       }},
      {"malformed sheet XML", raw("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")},
      {"document type declaration",
       [](const std::filesystem::path& p) {
         // If expanded, b would become four times the ten letters of a. The declaration must lead
         // to an error even for so small a result.
         fixtures::write_raw_workbook(p, "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                         "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row>"
                                         "</sheetData></worksheet>");
       }},
      {"external entity",
       [](const std::filesystem::path& p) {
         // Here the entity names a local file. The read must fail rather than put that file's text
         // in the cell.
         fixtures::write_raw_workbook(p, "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                         "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&x;</t></is></c></row>"
                                         "</sheetData></worksheet>");
       }},
      {"column beyond XFD", raw("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")},
      {"row beyond the last", raw("<row r=\"1048577\"><c><v>1</v></c></row>")},
      {"bad reference", raw("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")},
      {"bad reference far into the sheet", raw([] {
         // The first 5000 rows are good, and only the last cell is bad, with a column but no row
         // number. The cell-by-cell reader must still report it after going through all of those.
         std::string rows;
         for (int r = 1; r <= 5000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c></row>";
         return rows + "<row r=\"5001\"><c r=\"A\"><v>1</v></c></row>";
       }())},
      {"shared string index out of range", raw("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>", {"<t>a</t>"})},
      {"bad number", raw("<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>")},
      {"absurd dense grid", raw("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>")},
      {"invalid UTF-8 in the sheet", raw("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xff\xfe</t></is></c></row>")},
  };
  for (const auto& c : cases) {
    // The position in the list goes into the name, so each case has a path of its own and cannot
    // pick up the workbook of another.
    std::filesystem::path p = folder / (std::string("bad-") + std::to_string(&c - cases.data()) + ".xlsx");
    c.make(p);
    EXPECT_THROW(read_xlsx_first_sheet(p), XlsxError) << c.what;
    GatheredCells cells;
    // It has to throw here too; returning no count is reserved for sheets that are readable but
    // out of order.
    EXPECT_THROW(read_xlsx_first_sheet_cells(p, cells), XlsxError) << c.what << " (cell by cell)";
  }
}

// Cell by cell, a sheet in order reads as the table does; a cell above one already handed on
// stops it, and the table is then the way to read the sheet.
TEST_F(XlsxReaderTest, CellByCellReadsAsTheTableWhileInOrder) {
  struct Case {
    const char* what;
    std::string rows;
    // Whether the cell-by-cell reader returns a count. Order matters between rows only: cells may
    // be swapped within a row, and a row may be given twice in succession.
    bool in_order;
  };
  const std::string header = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
                             "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>";
  // In the case with gaps, row 2 is blank and row 6 is empty, so the data rows are 2 to 4 and the
  // count is 3. The column C there has no header.
  const Case cases[] = {
      {"plain", header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>", true},
      {"gaps, a column beyond the header, markers and blank rows at the end",
       header + "<row r=\"3\"><c r=\"C3\"><v>5</v></c><c r=\"A3\" t=\"inlineStr\"><is><t>NA</t></is></c></row>"
                "<row r=\"4\"><c r=\"B4\" t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"6\"/>",
       true},
      {"cells of a row in any order, the later of two winning",
       header + "<row r=\"2\"><c r=\"B2\"><v>2</v></c><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>3</v></c></row>",
       true},
      {"rows without numbers", header + "<row><c><v>1</v></c></row><row><c r=\"B3\"><v>2</v></c></row>", true},
      {"a row given twice", header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>",
       true},
      {"no header", "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>", true},
      {"header only", header, true},
      {"empty sheet", "", true},
      {"a row above the last", header + "<row r=\"4\"><c r=\"A4\"><v>4</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>",
       false},
      {"the header after a row", "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>" + header, false},
  };
  for (const auto& c : cases) {
    // Must come before the cell-by-cell read, since it also writes the workbook that read opens.
    const Table whole = read_rows(c.rows);
    GatheredCells cells;
    const auto rows = read_xlsx_first_sheet_cells(book, cells);
    EXPECT_EQ(rows.has_value(), c.in_order) << c.what;
    // When the reader stops early, the cells gathered so far are only part of the sheet, so there
    // is nothing to compare.
    if (rows) {
      EXPECT_EQ(*rows, whole.row_count()) << c.what;
      EXPECT_EQ(cells.table(*rows), whole) << c.what;
    }
  }
}

// The parts are parsed a piece at a time: however an element, a text or an empty element is
// written, and wherever a piece ends, the cells read the same.
TEST_F(XlsxReaderTest, WritingVariantsAndPieceBoundariesReadAlike) {
  // Each repeat is 5 bytes, 150,000 in all. Escaped, a repeat takes 13 bytes and the text 390,000,
  // nearly six pieces of 64 KiB.
  const std::string long_text = [] {
    std::string t;
    for (int i = 0; i < 30000; ++i) t += "壁&<";  // far longer than one piece, escaped below
    return t;
  }();
  std::string escaped;
  // Going byte by byte is fine in UTF-8: the bytes of a longer character never equal an ampersand
  // or a less-than sign.
  for (char ch : long_text) {
    if (ch == '&') escaped += "&amp;";
    else if (ch == '<') escaped += "&#60;";
    else escaped += ch;
  }
  struct Case {
    const char* what;
    std::string rows;
    // The values expected in A2 and B2, the only data row.
    Value a2, b2;
  };
  // Parts of one text are joined before the value is made: 1 followed by a CDATA section with 5 is
  // the number 15. The case in lower case also writes b2 before a2, so a reader that ignored the
  // references would swap the two.
  const std::vector<Case> cases = {
      {"empty elements written out", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
                                     "<row r=\"2\"><c r=\"A2\"></c><c r=\"B2\"><v>5</v></c></row>",
       Value::missing(), Value(5)},
      {"empty value element", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
                              "<row r=\"2\"><c r=\"A2\"><v/></c><c r=\"B2\"><v>4</v></c></row>",
       Value::missing(), Value(4)},
      {"CDATA and character references", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
                                         "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t><![CDATA[a<b]]>&#x58;&amp;</t></is></c><c r=\"B2\"><v>1<![CDATA[5]]></v></c></row>",
       Value("a<bX&"), Value(15)},
      {"references in lower case", "<row r=\"1\"><c r=\"a1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"b1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
                                   "<row r=\"2\"><c r=\"b2\"><v>3</v></c><c r=\"a2\"><v>6</v></c></row>",
       Value(6), Value(3)},
      {"a text across many pieces", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
                                    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + escaped + "</t></is></c><c r=\"B2\"><v>2</v></c></row>",
       Value(long_text), Value(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Padding before the rows moves the end of the first 64 KiB piece through all of them.
    std::vector<std::size_t> pads = {0, 1, 7};
    // The step of 5 gives 128 paddings, from 64900 to 65535, and with the three small ones each
    // case is read 131 times.
    for (std::size_t pad = 64900; pad <= 65536; pad += 5) pads.push_back(pad);
    for (std::size_t pad : pads) {
      // The padding is an XML comment, so it shifts the rows by its length without changing the
      // cells.
      Table t = read_rows("<!--" + std::string(pad, 'p') + "-->" + c.rows);
      ASSERT_EQ(t.row_count(), 1u) << pad;
      EXPECT_EQ(t.columns[0].cells[0], c.a2) << pad;
      EXPECT_EQ(t.columns[1].cells[0], c.b2) << pad;
    }
  }
}

TEST_F(XlsxReaderTest, ErrorMessageNamesThePart) {
  // The row is never closed, so the XML around it no longer matches up.
  fixtures::write_raw_workbook(book, sheet_xml("<row><c><v>1</v></c>"));
  try {
    read_xlsx_first_sheet(book);
    // Reached only if nothing was thrown, which would otherwise let the test pass.
    FAIL() << "no error";
  } catch (const XlsxError& e) {
    EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml"), std::string::npos) << e.what();
  }
}

TEST(ColumnTyping, ColumnsOfNumbersAndNumberTextsBecomeNumeric) {
  const Value m = Value::missing();
  struct Case {
    const char* what;
    std::vector<Value> cells;
    ColumnKind kind;
    std::vector<Value> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // One text that is no number, or one boolean, leaves the whole column as it was: 01 stays 01
  // beside A1. Otherwise the column is Integer only if no cell is missing and every value is whole
  // and fits 64 bits. So 3.0 as text still gives Integer, while 1 with a blank, or beside 1e20,
  // gives Real. Blanks around a number text are ignored.
  const std::vector<Case> cases = {
      {"integers", {1, 2}, ColumnKind::Integer, {1, 2}},
      {"integers with a blank", {1, m}, ColumnKind::Real, {1.0, m}},
      {"number texts", {"01", "02"}, ColumnKind::Integer, {1, 2}},
      {"number text and code", {"01", "A1"}, ColumnKind::Mixed, {"01", "A1"}},
      {"reals and integers", {1.5, 2}, ColumnKind::Real, {1.5, 2.0}},
      {"whole real text", {"3.0", 4}, ColumnKind::Integer, {3, 4}},
      {"nan text is missing", {"nan", 1}, ColumnKind::Real, {m, 1.0}},
      {"blanks around", {" 3 ", 4}, ColumnKind::Integer, {3, 4}},
      {"infinity text", {"inf", 1}, ColumnKind::Real, {inf, 1.0}},
      {"booleans are not numbers", {Value::boolean(true), 1}, ColumnKind::Mixed, {Value::boolean(true), 1}},
      {"all missing", {m, m}, ColumnKind::Real, {m, m}},
      {"texts", {"壁", m}, ColumnKind::Mixed, {"壁", m}},
      {"long digit text stays exact", {"9007199254740993"}, ColumnKind::Integer, {9007199254740993LL}},
      {"beyond int64 is real", {"1e20", 1}, ColumnKind::Real, {1e20, 1.0}},
  };
  for (const auto& c : cases) {
    Table t;
    t.add_column("c", c.cells);
    // Works in place, changing both the kind of the column and its cells, which is why both are
    // checked.
    apply_column_typing(t);
    EXPECT_EQ(t.columns[0].kind, c.kind) << c.what;
    EXPECT_EQ(t.columns[0].cells, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velmora
