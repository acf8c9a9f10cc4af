#pragma once
// Table conversions around a civil run: the code data table as civil runs compare it, and the
// civil table as the check workbook's sheet.
#include <vector>

#include "civil/aggregate/civil_aggregate.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora {

// A copy of the loaded code data table whose L0..L3 code, 属性, 区分, 設問 and 回答 columns are
// texts: a missing value becomes "nan", any other value the decimal text of its integer value.
// Throws CivilAggregateError for a value that is not an integer (1.5 as text, "1.0", "nan")
// and for a missing column.
Table codedata_for_civil(const Table& loaded);

// The 20 DfCivil columns as texts; no rows gives a table without columns.
Table civil_table_to_table(const std::vector<DfCivil>& df_civil);
// The same, taking the texts over from rows no longer needed (no copy of each text).
Table civil_table_to_table(std::vector<DfCivil>&& df_civil);

}  // namespace velmora
