#pragma once
// The code data table the civil fuzz targets check against: code 1_2_3_4_5 with two questions,
// code 1_2_3_4_6 without, as the civil run hands it over.
#include "fixtures/civil_aggregate_fixtures.h"

namespace velmora::fuzz {

inline const Table& civil_codedata() {
  static const Table table = fixtures::two_code_codedata({"1", "2", "3", "4", "5"}, {"1", "2", "3", "4", "6"});
  return table;
}

// Opens and converts with the processor; its own coded failure and clear failures are accepted.
template <typename Processor, typename CodedFailure>
void run_civil(const std::filesystem::path& path) {
  Processor processor("202501_01", path.string(), civil_codedata());
  expect_clear_failure_only([&] {
    try {
      processor.open_file();
    } catch (const CodedFailure&) {
      return;
    }
    auto [rows, xml] = processor.convert();
    if (xml && !processor.error_dict().empty()) std::abort();
  });
}

}  // namespace velmora::fuzz
