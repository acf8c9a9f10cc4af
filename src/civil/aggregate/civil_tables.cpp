/*
 * Carries tables into and out of a civil run. On the way in, codedata_for_civil passes the cells
 * of eight columns through integer_text, so that codes can be compared as plain strings. On the
 * way out, the civil rows become either a whole Table or a CivilRowsSheet that hands over one row
 * at a time. Both outputs take headings from DfCivil::COLUMNS and cells from DfCivil::field, so
 * heading and field order must agree.
 */
#include "civil/aggregate/civil_tables.h"

#include <cmath>

#include <gmpxx.h>

#include "civil/aggregate/civil_aggregate.h"
#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora {

namespace {

namespace C = PreprocessedCodedataColumn;

// The row is zero-based here and counted from one in the message, so index 0 is reported as row 1.
std::string integer_text(const Value& value, Name column, std::size_t row) {
  auto fail = [&](const std::string& shown) -> std::string {
    throw CivilAggregateError("code data column " + std::string(column) + " row " + std::to_string(row + 1) +
                              ": value " + shown + " is not an integer");
  };
  switch (value.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Missing:
      return "nan";
    case Value::Kind::Integer:
      return integer_to_text(value.as_integer());
    case Value::Kind::Real: {
      double d = value.as_real();
      // Infinity and NaN have to be turned away before the mpz_class is built, as GMP has no value
      // for them.
      if (!std::isfinite(d)) return fail(real_to_text(d));
      // The fraction is dropped, as a conversion to an integer does.
      mpz_class whole(std::trunc(d));
      return whole.get_str();
    }
    case Value::Kind::Boolean:
      return value.as_bool() ? "1" : "0";
    case Value::Kind::Text: {
      auto digits = integer_digits_text(value.text());
      if (!digits) return fail("'" + value.text() + "'");
      return *digits;
    }
  }
  return fail("of unknown kind");
}

}  // namespace

Table codedata_for_civil(Table table) {
  for (Name name : {C::CODE_L0, C::CODE_L1, C::CODE_L2, C::CODE_L3, C::PROPERTY, C::CLASSIFICATION, C::QUESTION,
                    C::ANSWER}) {
    int index = table.find_column(name);
    if (index < 0) throw CivilAggregateError("code data table has no column " + std::string(name));
    Column& column = table.columns[static_cast<std::size_t>(index)];
    for (std::size_t r = 0; r < column.cells.size(); ++r)
      column.cells[r] = Value(integer_text(column.cells[r], name, r));
    column.kind = ColumnKind::Mixed;
  }
  return table;
}

Table civil_table_to_table(const std::vector<DfCivil>& df_civil) {
  Table table;
  if (df_civil.empty()) return table;
  // The outer loop runs over columns because Table stores its cells by column, while the input
  // holds them by row.
  for (std::size_t c = 0; c < DfCivil::COLUMNS.size(); ++c) {
    std::vector<Value> cells;
    cells.reserve(df_civil.size());
    for (const auto& row : df_civil) cells.emplace_back(row.field(c));
    table.add_column(Value(DfCivil::COLUMNS[c]), std::move(cells), ColumnKind::Mixed);
  }
  return table;
}

CivilRowsSheet::CivilRowsSheet(const std::vector<DfCivil>& rows) : rows_(rows) {
  // Without rows there are no headers either, so column_count() is 0, like the table
  // civil_table_to_table gives.
  if (rows.empty()) return;
  headers_.assign(DfCivil::COLUMNS.begin(), DfCivil::COLUMNS.end());
  cells_.resize(DfCivil::COLUMNS.size());
}

// The caller sizes cells to at least column_count() beforehand. The pointers lead into cells_,
// which all calls share.
void CivilRowsSheet::row(std::size_t index, std::vector<const Value*>& cells) const {
  const DfCivil& row = rows_[index];
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    // Neighbouring rows mostly repeat a column's text: the cell is made anew only when it changes.
    const std::string& text = row.field(c);
    if (!cells_[c].is_text() || cells_[c].text() != text) cells_[c] = Value(std::string_view(text));
    cells[c] = &cells_[c];
  }
}

}  // namespace velmora
