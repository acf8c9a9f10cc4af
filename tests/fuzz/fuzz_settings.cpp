// libFuzzer target for the settings file loader: any file gives a record, and the record
// written back reads again as itself.
#include "fuzz_support.h"
#include "workspace/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  constexpr std::string_view DEFAULT_WORKBOOK = "codedata_202504_01.xlsx";
  const auto path = fuzz::write_input("data/config.json", fuzz::as_text(data, size));
  ConfigRecord record = set_default_config(DEFAULT_WORKBOOK, path);
  const std::string text = config_to_text(record);
  if (config_from_text(DEFAULT_WORKBOOK, text) != record) std::abort();
  return 0;
}
