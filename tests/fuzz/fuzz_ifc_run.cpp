// libFuzzer target for the whole IFC run on STEP text: open, checks, traversal, both set
// layouts, aggregation, the estimation XML and the BCF package of the problems found, against
// a small code data table. Coded file
// failures are absorbed by the run; anything that escapes it must be a clear failure.
#include "app/run.h"
#include "codedata/codedata.h"
#include "fixtures/run_inputs.h"
#include "fuzz_support.h"
#include "output/save_file.h"
#include "output/xml_text.h"

namespace {
const velmora::Table* codedata = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace velmora;
  fuzz::silence_console();
  const auto workbook = fuzz::scratch_folder() / "data" / "codedata_202504_01.xlsx";
  std::filesystem::create_directories(workbook.parent_path());
  fixtures::write_workbook(workbook, fixtures::small_codedata());
  CodedataResult loaded = open_codedata_file(workbook.string());
  if (loaded.status != "ok") std::abort();
  codedata = new Table(std::move(*loaded.data));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const auto path = fuzz::write_input("model.ifc", fuzz::as_text(data, size));
  fuzz::expect_clear_failure_only([&] {
    IfcRunResult result = convert_ifc({path.string()}, *codedata, "202504_01");
    // As the run does: a document holding a text XML cannot carry is found, never written.
    if (result.estimation_xml && !find_text_xml_cannot_hold(*result.estimation_xml))
      (void)serialize_estimation_xml(*result.estimation_xml);
    // The model's GlobalIds, names and placements reach the package's parts.
    std::tm run_time{};
    run_time.tm_year = 125;
    run_time.tm_mday = 1;
    (void)make_run_bcf_package(result, run_time);
  });
  return 0;
}
