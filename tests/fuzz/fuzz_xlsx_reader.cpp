// libFuzzer target for the workbook reader: any bytes of a zip give a table or an XlsxError.
#include "fuzz_support.h"
#include "table/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const auto path = fuzz::write_input("book.xlsx", fuzz::as_text(data, size));
  try {
    Table table = read_xlsx_first_sheet(path);
    for (const Column& column : table.columns)
      if (column.cells.size() != table.row_count()) std::abort();
    apply_column_typing(table);
  } catch (const XlsxError&) {
  }
  return 0;
}
