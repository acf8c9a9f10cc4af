// The civil workbook processor: reading cells as text, the column and data checks, and the
// whole-column, row and cross-row checks with their counts and ErrorCode order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <map>

#include "civil/civil_test_support.h"
#include "civil/xlsx_file_processor.h"
#include "fixtures/xlsx_builder.h"
#include "shared/errors.h"
#include "shared/platform.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

using civil_test::entries;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using Entries = std::vector<std::pair<std::string, long long>>;
using Overrides = std::map<std::string, Value>;

// The same text goes to the processor and into the CodeCriterion cell of row(), so a default row
// passes the criterion check. The match is exact: RowChecks expects EF3106-1 for "202501" and for
// "202501_01 " with a trailing blank.
constexpr const char* CODE_VERSION = "202501_01";

// Cells follow the order of REQUIRED_COLUMNS, as those of row() do, so a header and a row line up
// by position.
std::vector<Value> header() {
  std::vector<Value> h;
  for (Name n : CivilXlsxProcessor::REQUIRED_COLUMNS) h.emplace_back(n);
  return h;
}

// A clean row of code A (answer Q_1_1) in cross section No.1, with some cells replaced.
std::vector<Value> row(const Overrides& overrides = {}) {
  // This map must hold a value for each name in REQUIRED_COLUMNS, since the at() below throws
  // std::out_of_range for a name it lacks. A new required column therefore needs a default here.
  Overrides cells = {{"ProjectName", "工事A"}, {"CrossSectName", "No.1"},   {"CrossSectSta", 0},
                     {"Side", "left"},         {"LengthArea", 12.5},        {"AccountingLength", 20},
                     {"CodeCriterion", CODE_VERSION}, {"CodeL0", "1"},      {"CodeL1", "2"},
                     {"CodeL2", "3"},          {"CodeL3", "4"},             {"CodeL4", "5"},
                     {"CodeAnswer", "Q_1_1"}};
  // Override keys must be spelled exactly like the column names. An unknown key is added to the
  // map but not copied to the output, so the row stays as it was.
  for (const auto& [k, v] : overrides) cells[k] = v;
  std::vector<Value> out;
  for (Name n : CivilXlsxProcessor::REQUIRED_COLUMNS) out.push_back(cells.at(std::string(n)));
  return out;
}

// What one conversion leaves: the rows as convert returned them, the XML, which has no value once
// an error code is recorded, and the codes with their counts that error_dict holds for civil.xlsx.
struct Outcome {
  std::vector<DfCivil> rows;
  std::optional<PreparedXml> xml;
  Entries codes;
};

// GoogleTest builds a new fixture object for each test, so tests share neither the folder nor the
// code data table. Within one test, repeated writes under the default name go to the same path.
class CivilXlsxTest : public ::testing::Test {
 protected:
  // The default name must stay equal to the key that run() and ColumnAndDataChecks look up,
  // because errors about a workbook's content are recorded under its file name.
  std::string write(const std::vector<std::vector<Value>>& rows, const std::string& name = "civil.xlsx") {
    return path_to_utf8(civil_test::write_workbook(dir / name, rows));
  }

  // The rows as open_file prepared them.
  std::vector<DfCivil> open(const std::vector<std::vector<Value>>& rows) {
    // Unlike run(), this takes the header row from the caller, so a test can vary the columns. The
    // checks made by convert don't run here.
    CivilXlsxProcessor p(CODE_VERSION, write(rows), codedata);
    p.open_file();
    return p.df_civil;
  }

  // Takes the rows by value because the header is inserted in front of them. Callers pass data
  // rows only, and the first of them lands on sheet row 2.
  Outcome run(std::vector<std::vector<Value>> data_rows) {
    data_rows.insert(data_rows.begin(), header());
    CivilXlsxProcessor p(CODE_VERSION, write(data_rows), codedata);
    p.open_file();
    auto [rows, xml] = p.convert();
    // The error dictionary is read after convert, so it holds the codes of both steps. rows and
    // xml are named variables, so without std::move they would be copied into the result.
    return {std::move(rows), std::move(xml), entries(p.error_dict(), "civil.xlsx")};
  }

  // The key says where the code must have been recorded: the empty text for faults of the path
  // itself, the file name for faults found in the sheet.
  std::string open_failure(const std::string& path, const std::string& key) {
    return civil_test::open_failure<CivilXlsxProcessor, CivilXlsxReadError>(CODE_VERSION, {path}, codedata, key);
  }
  // Callers name the vector type, as in Paths{}, because a bare {} could turn into either a string
  // or a vector and the call would be ambiguous.
  std::string open_failure(std::vector<std::string> paths, const std::string& key) {
    return civil_test::open_failure<CivilXlsxProcessor, CivilXlsxReadError>(CODE_VERSION, std::move(paths), codedata,
                                                                            key);
  }

  // One text per row, in row order: empty for a row without a fault, and comma-joined when there
  // are several codes, as in "EF3102-1,EF3104-2".
  std::vector<std::string> error_codes(const Outcome& o) {
    std::vector<std::string> out;
    for (const auto& r : o.rows) out.push_back(r.ErrorCode);
    return out;
  }

  civil_test::TempFolder dir;
  // The code tests rest on this table knowing codes 1,2,3,4,5 with the answers Q_1_1 and Q_2_1,
  // and codes 1,2,3,4,6 without an answer. A last code of 7 must stay unknown.
  Table codedata = civil_test::test_codedata();
};

TEST_F(CivilXlsxTest, PathChecksRecordUnderTheEmptyKey) {
  const std::string upper = write({header(), row()}, "UPPER.XLSX");
  std::filesystem::create_directory(dir / "folder.xlsx");
  struct Case {
    std::string path, code;
  } cases[] = {
      {"", "EF1000-1"},
      {"\u3000 ", "EF1000-1"},
      {std::string(255, 'a') + ".xlsx", "EF1000-2"},
      {std::string(254, 'a') + ".xlsx", "EF2000-1"},
      {"a.xlsx;b.xlsx", "EF2000-1"},  // one name holding ";"
      {path_to_utf8(dir / "civil.xls"), "EF1000-4"},
      {path_to_utf8(dir / "civil.xml"), "EF1000-4"},
      {path_to_utf8(dir / "missing.xlsx"), "EF2000-1"},
      {path_to_utf8(dir / "folder.xlsx"), "EF2000-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_failure(c.path, ""), c.code) << c.path;
  using Paths = std::vector<std::string>;
  // An empty list fails like an empty path. Two paths give EF1000-3 although neither file exists,
  // so their number is tested before existence.
  EXPECT_EQ(open_failure(Paths{}, ""), "EF1000-1");
  EXPECT_EQ(open_failure(Paths{"a.xlsx", "b.xlsx"}, ""), "EF1000-3");
  EXPECT_EQ(open_failure(Paths{"a.xlsx", std::string(255, 'a') + ".xlsx"}, ""), "EF1000-2");  // length comes first

  // The extension is compared without regard to case, so UPPER.XLSX opens.
  CivilXlsxProcessor p(CODE_VERSION, upper, codedata);
  EXPECT_NO_THROW(p.open_file());
  EXPECT_TRUE(p.error_dict().empty());
  // A semicolon is an ordinary character of a file name and doesn't separate paths. That is why
  // "a.xlsx;b.xlsx" above is reported as one file not found, not as two files.
  CivilXlsxProcessor with_semicolon(CODE_VERSION, write({header(), row()}, "v1.2;final.xlsx"), codedata);
  EXPECT_NO_THROW(with_semicolon.open_file());
  EXPECT_TRUE(with_semicolon.error_dict().empty());
}

// The file exists and has the right extension, so the path checks pass and the failure comes from
// reading it. XlsxError leaves open_file as it is and no code is recorded, so a caller has to
// expect it besides CivilXlsxReadError.
TEST_F(CivilXlsxTest, NotAWorkbookIsTheReadersFailure) {
  const auto path = civil_test::write_bytes(dir / "broken.xlsx", "this is not a zip archive");
  CivilXlsxProcessor p(CODE_VERSION, path_to_utf8(path), codedata);
  EXPECT_THROW(p.open_file(), XlsxError);
  EXPECT_TRUE(p.error_dict().empty());
}

// Columns are checked before data: a sheet with an incomplete header and no rows gives EF3000-1,
// as does a sheet without any row. EF3001-1 needs a complete header with nothing below it.
TEST_F(CivilXlsxTest, ColumnAndDataChecks) {
  std::vector<Value> no_answer = header();
  // Only the header loses its last column. row() still writes a value there, and a value under no
  // header doesn't make up for the missing name.
  no_answer.pop_back();
  std::vector<Value> renamed = header();
  // Differs from ProjectName only in the case of its first letter, which is enough for the column
  // to count as missing.
  renamed[0] = Value("projectName");

  EXPECT_EQ(open_failure(write({no_answer, row()}), "civil.xlsx"), "EF3000-1");
  EXPECT_EQ(open_failure(write({no_answer}), "civil.xlsx"), "EF3000-1");
  EXPECT_EQ(open_failure(write({renamed, row()}), "civil.xlsx"), "EF3000-1");
  EXPECT_EQ(open_failure(write({}), "civil.xlsx"), "EF3000-1");
  EXPECT_EQ(open_failure(write({header()}), "civil.xlsx"), "EF3001-1");
}

TEST_F(CivilXlsxTest, OtherColumnsAreDroppedAndTheSevenAddedEmpty) {
  // Columns in another order, an extra one, an ErrorCode and a NameL0 with text, and a second
  // ProjectName column: the leftmost ProjectName is used.
  std::vector<Value> h = {"Extra", "ErrorCode", "NameL0"};
  std::vector<Value> r = {"x", "EF9999-9", "名前"};
  const auto base_header = header();
  const auto base_row = row({{"ProjectName", "left one"}});
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0
  // without wrapping: for three columns the body sees 2, 1, 0.
  for (std::size_t i = base_header.size(); i-- > 0;) {
    h.push_back(base_header[i]);
    r.push_back(base_row[i]);
  }
  h.push_back("ProjectName");
  r.push_back("right one");
  const auto rows = open({h, r});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ProjectName, "left one");
  EXPECT_EQ(rows[0].CrossSectName, "No.1");
  EXPECT_EQ(rows[0].CodeAnswer, "Q_1_1");
  // The sheet had EF9999-9 in this column and a text under NameL0. Opening resets both to empty,
  // so values from the input can't mix with those that convert fills in.
  EXPECT_EQ(rows[0].ErrorCode, "");
  EXPECT_EQ(rows[0].NameL0, "");
  EXPECT_EQ(rows[0].QuestionAnswer, "");
}

// Whole real numbers lose their fraction (5.0 reads "5") and 1e20 is written out in full, while
// 1e-05 keeps its exponent. Text cells keep their blanks, but the texts "nan" and "#N/A" read as
// empty, like a missing cell. Later checks compare these texts, so a change here changes which
// cells agree.
TEST_F(CivilXlsxTest, CellsAreReadAsText) {
  struct Case {
    Value cell;
    std::string text;
  } cases[] = {
      {12, "12"},         {5.0, "5"},          {12.5, "12.5"},        {1e-05, "1e-05"},
      {-3, "-3"},         {1e20, "100000000000000000000"},             {" 12 ", " 12 "},
      {"nan", ""},        {"#N/A", ""},        {Value::missing(), ""}, {Value::boolean(true), "True"},
      {Value::boolean(false), "False"},
  };
  std::vector<std::vector<Value>> rows = {header()};
  for (const auto& c : cases) rows.push_back(row({{"Side", c.cell}}));
  const auto read = open(rows);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].Side, cases[i].text) << i;
}

// An empty sheet row is kept as a default DfCivil and not skipped, so rows[i] still matches sheet
// row i + 2.
TEST_F(CivilXlsxTest, EmptyRowsBetweenDataAreRows) {
  const auto rows = open({header(), row(), {}, row()});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], DfCivil{});
}

// Sheet rows as XML (rows[i] at sheet row i + 1), written in the order given: texts inline,
// numbers as they are.
std::string rows_xml(const std::vector<std::vector<Value>>& rows, const std::vector<std::size_t>& order) {
  std::string out;
  for (std::size_t r : order) {
    // Sheet rows count from 1 while r counts from 0. The number written here, not the place of the
    // element in the XML, says which row it is.
    out += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Value& v = rows[r][c];
      const std::string at = "<c r=\"" + fixtures::cell_reference(r, c) + "\"";
      // A value that is neither text, integer nor real writes no cell at all. The column letter
      // comes from c, so the cells after such a gap keep their place.
      if (v.is_text()) {
        out += at + " t=\"inlineStr\"><is><t>" + fixtures::xml_escape(v.text()) + "</t></is></c>";
      } else if (v.is_integer()) {
        out += at + "><v>" + std::to_string(v.as_integer()) + "</v></c>";
      } else if (v.is_real()) {
        // to_chars gives the shortest text that reads back as the same double and adds no
        // terminating zero, so the string is built from the start and end pointers. 64 characters
        // are ample for that form.
        char buffer[64];
        out += at + "><v>" + std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.as_real()).ptr) +
               "</v></c>";
      }
    }
    out += "</row>";
  }
  return out;
}

TEST_F(CivilXlsxTest, RowsInAnyOrderReadAlike) {
  // Three rows, then one holding only a cell of another column: it is a row all the same.
  std::vector<Value> h = header();
  h.push_back("Note");
  std::vector<std::vector<Value>> rows = {h, row({{"CrossSectName", "No.1"}}), row({{"CrossSectName", "No.2"}}),
                                          row({{"CrossSectName", "No.3"}, {"CodeAnswer", "Q_2_1,Q_1_1"}})};
  rows.push_back(std::vector<Value>(h.size()));
  rows.back().back() = "備考";
  // Each list names positions in rows, with 0 as the header. {4, 3, 2, 1, 0} writes the header
  // last, so the reader must take the header by row number and not by the first element it meets.
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4}, {0, 2, 1, 3, 4}, {4, 3, 2, 1, 0}, {1, 2, 3, 4, 0}, {0, 4, 1, 2, 3}};
  for (const auto& order : orders) {
    const auto path = dir / "ordered.xlsx";
    fixtures::write_raw_workbook(path, fixtures::sheet_xml(rows_xml(rows, order)));
    CivilXlsxProcessor p(CODE_VERSION, path_to_utf8(path), codedata);
    p.open_file();
    const std::string what = ::testing::PrintToString(order);
    ASSERT_EQ(p.df_civil.size(), 4u) << what;
    EXPECT_EQ(p.df_civil[0].CrossSectName, "No.1") << what;
    EXPECT_EQ(p.df_civil[1].CrossSectName, "No.2") << what;
    EXPECT_EQ(p.df_civil[2].CrossSectName, "No.3") << what;
    // Only open_file has run here, so the answers are already sorted on opening: "Q_2_1,Q_1_1"
    // became "Q_1_1,Q_2_1".
    EXPECT_EQ(p.df_civil[2].CodeAnswer, "Q_1_1,Q_2_1") << what;
    EXPECT_EQ(p.df_civil[0].LengthArea, "12.5") << what;
    EXPECT_EQ(p.df_civil[0].AccountingLength, "20") << what;
    EXPECT_EQ(p.df_civil[3], DfCivil{}) << what;
  }
}

// The text is split at commas, the pieces are sorted as texts and joined again, with no trimming.
// "2, 1" has the pieces "2" and " 1", and a blank sorts before a digit, giving " 1,2". "10" comes
// before "2" for the same reason, and the empty piece of "b," moves to the front.
TEST_F(CivilXlsxTest, SortCodeAnswer) {
  const std::pair<std::string, std::string> cases[] = {
      {"3,1,2", "1,2,3"}, {"2, 1", " 1,2"}, {"10,2,1", "1,10,2"}, {"", ""},
      {"  ", "  "},       {"b,", ",b"},     {"Q_2_1", "Q_2_1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CivilXlsxProcessor::_sort_code_answer(in), out) << in;
}

// An empty error_code means that the row must pass, which also means no recorded codes and a
// finished XML.
struct RowCase {
  std::string what;
  Overrides cells;
  std::string error_code;
};

// Each case is a workbook of one row, so the checks that compare rows have nothing to disagree on
// and every expected count is 1. For the two lengths, the ending -1 stands for text that gives no
// usable number and -2 for a number that isn't allowed: "abc" gives EF3104-1, "-0" gives EF3104-2.
// A station may be negative.
TEST_F(CivilXlsxTest, RowChecks) {
  const RowCase cases[] = {
      {"clean", {}, ""},
      {"blank name", {{"CrossSectName", " \u3000"}}, "EF3102-1"},
      {"station number", {{"CrossSectSta", 12}}, ""},
      {"station text 12", {{"CrossSectSta", "12"}}, ""},
      {"station with unit", {{"CrossSectSta", "12m"}}, "EF3103-1"},
      {"station blanks", {{"CrossSectSta", "   "}}, "EF3103-1"},
      {"station nan", {{"CrossSectSta", "nan"}}, "EF3103-1"},
      {"station trailing point", {{"CrossSectSta", " -3. "}}, ""},
      {"station comma", {{"CrossSectSta", "1,000"}}, "EF3103-1"},
      {"accounting -0", {{"AccountingLength", "-0"}}, "EF3104-2"},
      {"accounting +5", {{"AccountingLength", "+5"}}, ""},
      {"accounting 1e3", {{"AccountingLength", "1e3"}}, ""},
      {"accounting abc", {{"AccountingLength", "abc"}}, "EF3104-1"},
      {"accounting empty", {{"AccountingLength", Value::missing()}}, "EF3104-1"},
      {"length negative", {{"LengthArea", -2.5}}, "EF3105-2"},
      {"length inf", {{"LengthArea", "inf"}}, "EF3105-1"},
      // Beyond the range of a double: no valid length or area.
      {"length 1e400", {{"LengthArea", "1e400"}}, "EF3105-1"},
      {"length -1e400", {{"LengthArea", "-1e400"}}, "EF3105-1"},
      {"accounting 1e400", {{"AccountingLength", "1e400"}}, "EF3104-1"},
      {"length full width", {{"LengthArea", "１２.５"}}, ""},
      {"length Devanagari", {{"LengthArea", "१२.५"}}, ""},
      {"length full-width minus", {{"LengthArea", "-１"}}, "EF3105-2"},
      {"length underscore", {{"LengthArea", "1_000"}}, "EF3105-1"},
      {"station full width", {{"CrossSectSta", "１００"}}, ""},
      {"station Arabic-Indic", {{"CrossSectSta", "٣.٥"}}, ""},
      {"criterion year only", {{"CodeCriterion", "202501"}}, "EF3106-1"},
      {"criterion with blank", {{"CodeCriterion", "202501_01 "}}, "EF3106-1"},
  };
  for (const auto& c : cases) {
    Outcome o = run({row(c.cells)});
    ASSERT_EQ(o.rows.size(), 1u) << c.what;
    EXPECT_EQ(o.rows[0].ErrorCode, c.error_code) << c.what;
    if (c.error_code.empty()) {
      EXPECT_THAT(o.codes, IsEmpty()) << c.what;
    } else {
      EXPECT_THAT(o.codes, ElementsAre(Pair(c.error_code, 1))) << c.what;
    }
    // A single recorded code is enough to hold back the XML.
    EXPECT_EQ(o.xml.has_value(), c.error_code.empty()) << c.what;
  }
}

TEST_F(CivilXlsxTest, RowCodesAreCountedInRows) {
  // The first two rows share an empty name but have stations 0 and 5. Grouping rows by a blank
  // name would add EF3200-1 here.
  Outcome o = run({row({{"CrossSectName", ""}, {"CrossSectSta", "0"}}),
                   row({{"CrossSectName", ""}, {"CrossSectSta", "5"}, {"AccountingLength", "-1"}}),
                   row({{"CrossSectName", " "}, {"CrossSectSta", "9"}, {"AccountingLength", "x"}})});
  // Three blank names: EF3102-1 three times; the station and accounting agreements are not checked.
  EXPECT_THAT(o.codes, ElementsAre(Pair("EF3102-1", 3), Pair("EF3104-1", 1), Pair("EF3104-2", 1)));
  EXPECT_THAT(error_codes(o), ElementsAre("EF3102-1", "EF3102-1,EF3104-2", "EF3102-1,EF3104-1"));
}

// Stations are compared as texts: "100" and "100.0" disagree, while the number 300 reads "300" and
// agrees with the text. The count is per cross section, so A and B give 2, yet all four of their
// rows are marked.
TEST_F(CivilXlsxTest, OneStationPerCrossSection) {
  Outcome o = run({row({{"CrossSectName", "A"}, {"CrossSectSta", "100"}}),
                   row({{"CrossSectName", "A"}, {"CrossSectSta", "100.0"}}),
                   row({{"CrossSectName", "B"}, {"CrossSectSta", "200"}}),
                   row({{"CrossSectName", "B"}, {"CrossSectSta", "201"}}),
                   row({{"CrossSectName", "C"}, {"CrossSectSta", "300"}}),
                   row({{"CrossSectName", "C"}, {"CrossSectSta", 300}})});
  EXPECT_THAT(o.codes, ElementsAre(Pair("EF3200-1", 2)));
  EXPECT_THAT(error_codes(o), ElementsAre("EF3200-1", "EF3200-1", "EF3200-1", "EF3200-1", "", ""));
}

TEST_F(CivilXlsxTest, OneAccountingLengthPerCrossSection) {
  // Text cells 10 and 10.0 differ; numeric cells 10 and 10.0 both read 10.
  Outcome texts = run({row({{"AccountingLength", "10"}}), row({{"AccountingLength", "10.0"}})});
  EXPECT_THAT(texts.codes, ElementsAre(Pair("EF3201-1", 1)));
  // As with stations, one disagreeing cross section counts once but marks each of its rows.
  EXPECT_THAT(error_codes(texts), ElementsAre("EF3201-1", "EF3201-1"));

  Outcome numbers = run({row({{"AccountingLength", 10}}), row({{"AccountingLength", 10.0}})});
  EXPECT_THAT(numbers.codes, IsEmpty());

  // A faulty station switches off only the station agreement.
  Outcome sta = run({row({{"CrossSectSta", "x"}, {"AccountingLength", "1"}}), row({{"AccountingLength", "2"}})});
  EXPECT_THAT(sta.codes, ElementsAre(Pair("EF3103-1", 1), Pair("EF3201-1", 1)));
  // A faulty accounting length switches off only the accounting agreement.
  Outcome acc = run({row({{"CrossSectSta", "1"}, {"AccountingLength", "-1"}}), row({{"CrossSectSta", "2"}})});
  EXPECT_THAT(acc.codes, ElementsAre(Pair("EF3104-2", 1), Pair("EF3200-1", 1)));
}

// The five codes are looked up together with each answer, and one unknown answer fails the row.
// The count is per row, so two unknown answers still give 1. An empty answer means that only the
// codes are looked up, but a single blank isn't empty and is searched for as an answer. The sorted
// answer list is kept even when the row fails.
TEST_F(CivilXlsxTest, CodeCombinations) {
  struct Case {
    std::string what;
    Overrides cells;
    std::string error_code;
    std::string code_answer;
  } cases[] = {
      {"known answers unsorted", {{"CodeAnswer", "Q_2_1,Q_1_1"}}, "", "Q_1_1,Q_2_1"},
      {"one answer unknown", {{"CodeAnswer", "X_9_9,Q_1_1"}}, "EF3202-1", "Q_1_1,X_9_9"},
      {"two answers unknown", {{"CodeAnswer", "X_9_9,X_8_8"}}, "EF3202-1", "X_8_8,X_9_9"},
      {"no answer, known codes", {{"CodeAnswer", Value::missing()}, {"CodeL4", "6"}}, "", ""},
      {"no answer, code with answers only", {{"CodeAnswer", ""}}, "", ""},
      {"no answer, unknown codes", {{"CodeAnswer", ""}, {"CodeL4", "7"}}, "EF3202-1", ""},
      {"blank answer is looked up", {{"CodeAnswer", " "}, {"CodeL4", "6"}}, "EF3202-1", " "},
      {"answer with blank", {{"CodeAnswer", "Q_1_1, Q_2_1"}}, "EF3202-1", " Q_2_1,Q_1_1"},
      {"numeric code cell", {{"CodeL4", 5}}, "", "Q_1_1"},
      {"codes compare untrimmed", {{"CodeL4", "5 "}}, "EF3202-1", "Q_1_1"},
  };
  for (const auto& c : cases) {
    Outcome o = run({row(c.cells)});
    ASSERT_EQ(o.rows.size(), 1u) << c.what;
    EXPECT_EQ(o.rows[0].ErrorCode, c.error_code) << c.what;
    EXPECT_EQ(o.rows[0].CodeAnswer, c.code_answer) << c.what;
    if (!c.error_code.empty()) {
      EXPECT_THAT(o.codes, ElementsAre(Pair("EF3202-1", 1))) << c.what;
    }
  }
  // The first and third rows fail on different levels and the middle one passes, so the count is
  // 2.
  Outcome two = run({row({{"CodeL4", "7"}}), row(), row({{"CodeL3", "9"}})});
  EXPECT_THAT(two.codes, ElementsAre(Pair("EF3202-1", 2)));
}

// Rows sharing a length, an answer list or codes each get their own outcome, whatever the
// rows before them gave.
TEST_F(CivilXlsxTest, RepeatedTextsGiveEveryRowItsOutcome) {
  // The last row has the same answer list as the third but another CodeL4, and only the last one
  // fails. An outcome kept for reuse must therefore depend on codes and answers together. Length
  // -1 occurs in three rows and is counted three times.
  Outcome o = run({row({{"LengthArea", "-1"}, {"CodeAnswer", "Q_2_1,Q_1_1"}}),
                   row({{"LengthArea", "-1"}, {"CodeAnswer", "X_9_9,Q_1_1"}}),
                   row({{"CodeAnswer", "Q_2_1,Q_1_1"}}),
                   row({{"LengthArea", "-1"}, {"CodeAnswer", "X_9_9,Q_1_1"}}),
                   row({{"CodeAnswer", "Q_2_1,Q_1_1"}, {"CodeL4", "7"}})});
  EXPECT_THAT(o.codes, ElementsAre(Pair("EF3105-2", 3), Pair("EF3202-1", 3)));
  EXPECT_THAT(error_codes(o),
              ElementsAre("EF3105-2", "EF3105-2,EF3202-1", "", "EF3105-2,EF3202-1", "EF3202-1"));
  std::vector<std::string> answers;
  for (const auto& r : o.rows) answers.push_back(r.CodeAnswer);
  EXPECT_THAT(answers, ElementsAre("Q_1_1,Q_2_1", "Q_1_1,X_9_9", "Q_1_1,Q_2_1", "Q_1_1,X_9_9", "Q_1_1,Q_2_1"));
}

// Codes from comparing or looking up rows are appended after those of the row's own cells.
TEST_F(CivilXlsxTest, RowAndCrossRowCodesJoinInOrder) {
  Outcome o = run({row({{"CrossSectName", ""}, {"CodeL4", "7"}})});
  EXPECT_THAT(error_codes(o), ElementsAre("EF3102-1,EF3202-1"));
}

// Whole-column faults count once per workbook and leave each row's ErrorCode empty. A missing name
// and a blank " " are two different texts, so they give EF3100-1 as well as EF3100-2.
TEST_F(CivilXlsxTest, WholeColumnChecks) {
  Outcome two_projects = run({row({{"ProjectName", "A"}}), row({{"ProjectName", "B"}})});
  EXPECT_THAT(two_projects.codes, ElementsAre(Pair("EF3100-1", 1)));
  EXPECT_THAT(error_codes(two_projects), ElementsAre("", ""));

  Outcome blank_projects = run({row({{"ProjectName", Value::missing()}}), row({{"ProjectName", " "}})});
  EXPECT_THAT(blank_projects.codes, ElementsAre(Pair("EF3100-1", 1), Pair("EF3100-2", 1)));

  Outcome one_blank = run({row({{"ProjectName", "\u3000"}})});
  EXPECT_THAT(one_blank.codes, ElementsAre(Pair("EF3100-2", 1)));

  Outcome l0 = run({row({{"CodeAnswer", ""}, {"CodeL4", "6"}}), row({{"CodeL0", "9"}, {"CodeAnswer", ""}})});
  EXPECT_THAT(l0.codes, ElementsAre(Pair("EF3101-1", 1), Pair("EF3202-1", 1)));
}

// Codes are listed in the order of the checks, not of the rows: EF3106-1 comes from the first row
// but stands after EF3103-1 from the second. Neither EF3200-1 nor EF3201-1 appears, because the
// faulty "?" and "y" switch off those comparisons.
TEST_F(CivilXlsxTest, DictionaryOrderFollowsTheChecks) {
  Outcome o = run({
      row({{"ProjectName", "A"}, {"CodeL0", "9"}, {"CodeCriterion", "x"}}),
      row({{"ProjectName", "B"}, {"CrossSectSta", "?"}, {"LengthArea", "-1"}}),
      row({{"AccountingLength", "y"}, {"LengthArea", "z"}}),
      row({{"AccountingLength", "-4"}, {"CrossSectName", ""}}),
  });
  EXPECT_THAT(o.codes, ElementsAre(Pair("EF3100-1", 1), Pair("EF3101-1", 1), Pair("EF3102-1", 1),
                                   Pair("EF3103-1", 1), Pair("EF3104-1", 1), Pair("EF3104-2", 1),
                                   Pair("EF3105-1", 1), Pair("EF3105-2", 1), Pair("EF3106-1", 1),
                                   Pair("EF3202-1", 1)));
  EXPECT_THAT(error_codes(o), ElementsAre("EF3106-1,EF3202-1", "EF3103-1,EF3105-2", "EF3104-1,EF3105-1",
                                          "EF3102-1,EF3104-2"));
}

TEST_F(CivilXlsxTest, CleanWorkbookGivesTheEstimationXml) {
  // The last two rows share station 0, and CodeL4 "5" sorts before "6", so the default row with
  // its answer Q_1_1 comes first. Only a clean workbook comes back sorted:
  // RepeatedTextsGiveEveryRowItsOutcome expects faulty rows in sheet order.
  Outcome o = run({row({{"CrossSectName", "No.2"}, {"CrossSectSta", 20}}), row(),
                   row({{"CodeL4", "6"}, {"CodeAnswer", ""}, {"Side", "right"}})});
  EXPECT_THAT(o.codes, IsEmpty());
  ASSERT_TRUE(o.xml.has_value());
  ASSERT_EQ(o.rows.size(), 3u);
  // Sorted by station and named from the code data table.
  EXPECT_EQ(o.rows[0].CrossSectName, "No.1");
  EXPECT_EQ(o.rows[0].NameL0, "道路");
  EXPECT_EQ(o.rows[0].QuestionAnswer, "土質=砂");
}

// open_file must run before convert. Without it convert throws std::logic_error, even though this
// workbook is valid.
TEST_F(CivilXlsxTest, ConvertNeedsAnOpenedFile) {
  CivilXlsxProcessor p(CODE_VERSION, write({header(), row()}), codedata);
  EXPECT_THROW(p.convert(), std::logic_error);
}

}  // namespace
}  // namespace velmora
