#pragma once
// Table conversions around a civil run: the code data table as civil runs compare it, and the
// civil table as the check workbook's sheet.
#include <vector>

#include "civil/aggregate/civil_aggregate.h"
#include "shared/vocabulary.h"
#include "table/table.h"
#include "table/xlsx.h"

namespace velmora {

// A copy of the loaded code data table whose L0..L3 code, 属性, 区分, 設問 and 回答 columns are
// texts: a missing value becomes "nan", any other value the decimal text of its integer value.
// Throws CivilAggregateError for a value that is not an integer (1.5 as text, "1.0", "nan")
// and for a missing column.
// Given a table no longer needed (moved in), it is converted in place instead of copied.
Table codedata_for_civil(Table loaded);

// The 20 DfCivil columns as texts; no rows gives a table without columns.
Table civil_table_to_table(const std::vector<DfCivil>& df_civil);

// The same columns and cells as civil_table_to_table, read straight from the rows when the
// sheet is written, so a large civil table is never copied into a table. The rows must
// outlive the sheet; a row's cells stay valid until the next call of row().
class CivilRowsSheet : public SheetSource {
 public:
  explicit CivilRowsSheet(const std::vector<DfCivil>& rows);
  std::size_t column_count() const override { return headers_.size(); }
  std::size_t row_count() const override { return rows_.size(); }
  const Value& header(std::size_t column) const override { return headers_[column]; }
  void row(std::size_t index, std::vector<const Value*>& cells) const override;

 private:
  const std::vector<DfCivil>& rows_;
  std::vector<Value> headers_;
  mutable std::vector<Value> cells_;  // the current row's cells
};

}  // namespace velmora
