// libFuzzer target for the civil workbook processor: open and convert any workbook bytes.
#include "civil/xlsx_file_processor.h"
#include "fuzz_support.h"
#include "fuzz_civil.h"
#include "shared/errors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const auto path = fuzz::write_input("civil.xlsx", fuzz::as_text(data, size));
  fuzz::run_civil<CivilXlsxProcessor, CivilXlsxReadError>(path);
  return 0;
}
