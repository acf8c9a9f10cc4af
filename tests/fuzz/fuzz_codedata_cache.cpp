// libFuzzer target for the code data cache: any bytes in the cache file give the table or
// nothing (the file then deleted), never a failure.
#include "codedata/codedata.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const auto cache = fuzz::write_input("codedata_202504_01.sqlite", fuzz::as_text(data, size));
  std::optional<Table> table = _load_cache_file(cache.string());
  if (!table && std::filesystem::exists(cache)) std::abort();
  if (table)
    for (const Column& column : table->columns)
      if (column.cells.size() != table->row_count()) std::abort();
  return 0;
}
