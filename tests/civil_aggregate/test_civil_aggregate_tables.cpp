// The code data table as civil runs compare it, and the civil table as a workbook sheet.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "civil/aggregate/civil_aggregate.h"
#include "civil/aggregate/civil_tables.h"
#include "fixtures/civil_aggregate_fixtures.h"
#include "shared/number_text.h"

namespace velmora {
namespace {

namespace C = PreprocessedCodedataColumn;
using fixtures::civil_codedata;
using fixtures::civil_row;
using fixtures::CodedataRow;

// Codes and names for levels 0 to 4 of the single test row. Each code is already plain integer
// text, so a case that overwrites one cell leaves the other code cells convertible.
const std::array<std::string, 5> CODES = {"1", "2", "3", "4", "5"};
const std::array<std::string, 5> NAMES = {"a", "b", "c", "d", "e"};

// As the loader gives it: empty 属性, 区分, 設問 and 回答 cells are missing values.
Table one_row_codedata() {
  return civil_codedata({CodedataRow{CODES, NAMES, Value("m3"), Value::missing(), Value::missing(),
                                     Value::missing(), Value::missing(), Value::missing()}});
}

struct ConvertCase {
  const char* what;
  Value in;
  std::string out;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.what; }

class CodedataForCivil : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(CodedataForCivil, EveryConvertedColumnGetsTheIntegerText) {
  // Six of the converted columns are tried one at a time. CODE_L4 is left out because it keeps the
  // loaded text, as a later test shows.
  for (Name column : {C::CODE_L0, C::CODE_L3, C::PROPERTY, C::CLASSIFICATION, C::QUESTION, C::ANSWER}) {
    // A fresh table for each column keeps the replaced cell as the only difference, so a mismatch
    // points at that column.
    Table t = one_row_codedata();
    t.column(column).cells[0] = GetParam().in;
    Table out = codedata_for_civil(t);
    EXPECT_EQ(out.at(0, column), Value(GetParam().out)) << GetParam().what << " in " << column;
  }
}

// Reals are cut toward zero, so 12.7 gives 12 and -0.5 gives 0 without a minus sign. Text is
// stripped of blanks, including the ideographic one, and loses its plus sign and leading zeros, so
// " 07\t" gives 7. 1e20 and the 24-digit text exceed 64 bits, so a conversion through a 64-bit
// integer would break them.
INSTANTIATE_TEST_SUITE_P(
    Values, CodedataForCivil,
    ::testing::Values(ConvertCase{"integer", Value(12), "12"}, ConvertCase{"negative integer", Value(-3), "-3"},
                      ConvertCase{"whole real", Value(12.0), "12"}, ConvertCase{"real loses fraction", Value(12.7), "12"},
                      ConvertCase{"negative real", Value(-0.5), "0"},
                      ConvertCase{"large real", Value(1e20), "100000000000000000000"},
                      ConvertCase{"missing", Value::missing(), "nan"}, ConvertCase{"absent", Value::absent(), "nan"},
                      ConvertCase{"text", Value("7"), "7"}, ConvertCase{"blanks around", Value(" 07\t"), "7"},
                      ConvertCase{"ideographic blanks", Value("\u30001\u3000"), "1"},
                      ConvertCase{"plus sign", Value("+5"), "5"}, ConvertCase{"minus zero", Value("-0"), "0"},
                      ConvertCase{"full-width digits", Value("１２"), "12"},
                      ConvertCase{"Devanagari digits", Value("-०७"), "-7"},
                      ConvertCase{"underscore between digits", Value("1_000"), "1000"},
                      ConvertCase{"beyond 64 bits", Value("123456789012345678901234"), "123456789012345678901234"}));

TEST(CodedataForCivilFailures, ValuesThatAreNotIntegersFail) {
  // Text is held to a stricter rule than numbers: the real 12.0 converts but the text "1.0" does
  // not, and a missing value becomes "nan" while the text "nan" is refused. An underscore must
  // stand singly between two digits, so "1_000" passes but "1__0" and "_1" fail.
  const Value bad[] = {Value("1.0"), Value("nan"), Value(""), Value("  "), Value("1e3"), Value("A1"),
                       Value("1 2"), Value("-"), Value(std::numeric_limits<double>::infinity()), Value("１.０"),
                       Value("inf"), Value("1__0"), Value("_1")};
  for (const auto& v : bad) {
    Table t = one_row_codedata();
    t.column(C::CODE_L1).cells[0] = v;
    EXPECT_THROW(codedata_for_civil(t), CivilAggregateError) << value_to_text(v);
  }
}

TEST(CodedataForCivilFailures, MissingColumnFails) {
  Table t = one_row_codedata();
  // The column is removed whole, which must fail rather than be skipped or filled in.
  t.columns.erase(t.columns.begin() + t.find_column(C::QUESTION));
  EXPECT_THROW(codedata_for_civil(t), CivilAggregateError);
}

// CODE_L4 holds "5.0", which a converted column would refuse, so its survival proves that the
// column is passed over. A missing unit likewise stays missing instead of turning into "nan".
TEST(CodedataForCivilOthers, OtherColumnsAndTheInputStayAsLoaded) {
  Table t = one_row_codedata();
  t.column(C::CODE_L4).cells[0] = Value("5.0");  // the loader's text for a column with blanks
  t.column(C::ANSWER_CODE).cells[0] = Value(3);
  t.column(C::UNIT_FOR_ESTIMATION).cells[0] = Value::missing();
  t.column(C::PROPERTY).cells[0] = Value::missing();
  // The column starts as Real and must come out as Mixed, since it then holds the text "nan".
  t.column(C::PROPERTY).kind = ColumnKind::Real;
  Table out = codedata_for_civil(t);
  EXPECT_EQ(out.at(0, C::CODE_L4), Value("5.0"));
  EXPECT_EQ(out.at(0, C::ANSWER_CODE), Value(3));
  EXPECT_TRUE(out.at(0, C::UNIT_FOR_ESTIMATION).is_missing());
  EXPECT_EQ(out.at(0, C::PROPERTY), Value("nan"));
  EXPECT_EQ(out.column(C::PROPERTY).kind, ColumnKind::Mixed);
  EXPECT_EQ(out.column_names(), t.column_names());
  EXPECT_TRUE(t.at(0, C::PROPERTY).is_missing());  // the loaded table is not touched
}

TEST(CivilTableToTable, TwentyTextColumnsInRowOrder) {
  // No rows gives a table without columns, not twenty empty ones.
  EXPECT_EQ(civil_table_to_table({}).column_count(), 0u);

  auto first = civil_row("No.1", "0", "L", "1.5", CODES, "A_1_1");
  first.ErrorCode = "EF3102-1";
  std::vector<DfCivil> rows = {first, civil_row("No.2", "20", "", "2", CODES)};
  Table t = civil_table_to_table(rows);
  ASSERT_EQ(t.column_count(), 20u);
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.column_names(), std::vector<std::string>(DfCivil::COLUMNS.begin(), DfCivil::COLUMNS.end()));
  // Column c must hold what field(c) returns, so the order of COLUMNS and the numbering of field
  // have to agree.
  for (std::size_t c = 0; c < 20; ++c)
    for (std::size_t r = 0; r < 2; ++r) EXPECT_EQ(t.columns[c].cells[r], Value(rows[r].field(c)));
  EXPECT_EQ(t.at(0, "ErrorCode"), Value("EF3102-1"));
  // An empty side stays an empty text and does not become a missing value.
  EXPECT_EQ(t.at(1, "Side"), Value(""));

  // The sheet read straight from the rows gives the same header and cells, row after row.
  const CivilRowsSheet sheet(rows);
  ASSERT_EQ(sheet.column_count(), t.column_count());
  ASSERT_EQ(sheet.row_count(), t.row_count());
  // row() fills this buffer with one pointer per column. The buffer is reused, so the cells are
  // compared before the next row is read.
  std::vector<const Value*> cells(sheet.column_count());
  for (std::size_t r = 0; r < 2; ++r) {
    sheet.row(r, cells);
    for (std::size_t c = 0; c < 20; ++c) {
      EXPECT_EQ(sheet.header(c), t.columns[c].name);
      ASSERT_NE(cells[c], nullptr);
      EXPECT_EQ(*cells[c], t.columns[c].cells[r]) << r << " " << c;
    }
  }
  EXPECT_EQ(CivilRowsSheet({}).column_count(), 0u);
}

}  // namespace
}  // namespace velmora
