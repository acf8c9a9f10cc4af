#pragma once
// The code data table the civil fuzz targets check against: code 1_2_3_4_5 with two questions,
// code 1_2_3_4_6 without, as the civil run hands it over.
#include "fixtures/civil_aggregate_fixtures.h"

namespace velmora::fuzz {

inline const Table& civil_codedata() {
  static const Table table = [] {
    fixtures::CodedataRow a1{{"1", "2", "3", "4", "5"}, {"道路", "道路改良", "土工", "掘削", "掘削(土砂)"}};
    a1.property = Value("1");
    a1.classification = Value("1");
    a1.question = Value("1");
    a1.question_name = Value("土質");
    a1.answer = Value("1");
    a1.answer_code = Value("Q_1_1");
    a1.answer_name = Value("砂");
    fixtures::CodedataRow a2 = a1;
    a2.question = Value("2");
    a2.question_name = Value("施工");
    a2.answer_code = Value("Q_2_1");
    a2.answer_name = Value("機械");
    fixtures::CodedataRow b{{"1", "2", "3", "4", "6"}, {"道路", "道路改良", "土工", "掘削", "掘削(岩)"}};
    return fixtures::civil_codedata({a1, a2, b});
  }();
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
