// libFuzzer target for the code data loader on workbook bytes: the loader answers with a table
// or an error code, or fails clearly; a table it accepted comes back identical from its cache.
#include "codedata/codedata.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const auto workbook = fuzz::write_input("data/codedata_202504_01.xlsx", fuzz::as_text(data, size));
  const std::string workbook_text = workbook.string();
  std::error_code ec;
  std::filesystem::remove(codedata_cache_path(workbook_text), ec);
  fuzz::expect_clear_failure_only([&] {
    CodedataResult first = open_codedata_file(workbook_text);
    if (first.status != "ok") return;
    CodedataResult cached = open_codedata_file(workbook_text);
    if (cached.status != "ok" || !(*cached.data == *first.data)) std::abort();
  });
  return 0;
}
