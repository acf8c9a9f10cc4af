// Hostile inputs at full size, one per process so that peak memory is the input's own:
//   bench_hostile ifc-one-relation N     one relation and one containment naming N walls
//   bench_hostile ifc-many-relations N   N walls, each in its own relation to one property set
//   bench_hostile ifc-one-object N       one wall in N relations to one property set
//   bench_hostile ifc-assembly-ring N    N assemblies aggregating each other in a ring
//   bench_hostile ifc-placement-chain N  N placements, each relative to the one before
//   bench_hostile landxml-tiny N         N cross sections of one byte each
// Prints (to the standard error stream; progress lines are dropped) the input size, the
// outcome, wall and processor time and peak memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "bench_util.h"
#include "civil/xml_file_processor.h"
#include "codedata/codedata.h"
#include "fixtures/civil_aggregate_fixtures.h"
#include "fixtures/hostile_inputs.h"
#include "fixtures/temp_folder.h"

using namespace velmora;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_hostile ifc-one-relation|ifc-many-relations|ifc-one-object|ifc-assembly-ring|"
               "ifc-placement-chain|landxml-tiny N\n");
  return 2;
}

std::string ifc_run(const fixtures::TempFolder& folder, fixtures::IfcShape shape, int n, std::size_t& bytes) {
  const auto workbook = folder.path() / "codedata_202504_01.xlsx";
  fixtures::write_workbook(workbook, fixtures::small_codedata());
  CodedataResult loaded = open_codedata_file(path_to_utf8(workbook));
  const std::string text = fixtures::hostile_ifc(shape, n);
  bytes = text.size();
  const auto model = folder.write("model.ifc", text);
  bench::Stopwatch watch;
  IfcRunResult result = convert_ifc({path_to_utf8(model)}, *loaded.data, "202504_01");
  bench::Lap lap = watch.lap();
  std::fprintf(stderr, "convert      %8.1f ms wall %8.1f ms cpu\n", lap.wall, lap.cpu);
  return std::to_string(result.object_rows.size()) + " object rows, " +
         std::to_string(result.error_dict().size()) + " files with errors, " +
         (result.estimation_xml ? "estimation XML" : "no estimation XML");
}

std::string landxml_run(const fixtures::TempFolder& folder, int n, std::size_t& bytes) {
  const std::string text = fixtures::landxml_with_tiny_cross_sections(n);
  bytes = text.size();
  const auto model = folder.write("model.xml", text);
  const Table codedata = fixtures::civil_codedata({{{"1", "2", "3", "4", "5"}, {"a", "b", "c", "d", "e"}}});
  bench::Stopwatch watch;
  XmlFileProcessor processor("202501_01", path_to_utf8(model), codedata);
  processor.open_file();
  auto [rows, xml] = processor.convert();
  bench::Lap lap = watch.lap();
  std::fprintf(stderr, "open+convert %8.1f ms wall %8.1f ms cpu\n", lap.wall, lap.cpu);
  std::string codes;
  for (const auto& [file, entries] : processor.error_dict())
    for (const auto& [code, entry] : entries) codes += " " + code;
  return std::to_string(rows.size()) + " rows, codes:" + codes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string mode = argv[1];
  const int n = std::atoi(argv[2]);
  if (n <= 0) return usage();
  if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the readers' progress lines
  fixtures::TempFolder folder;
  std::size_t bytes = 0;
  std::string outcome;
  const struct {
    const char* mode;
    fixtures::IfcShape shape;
  } shapes[] = {{"ifc-one-relation", fixtures::IfcShape::OneRelationForAll},
                {"ifc-many-relations", fixtures::IfcShape::OneSetManyRelations},
                {"ifc-one-object", fixtures::IfcShape::ManyRelationsOneObject},
                {"ifc-assembly-ring", fixtures::IfcShape::AssemblyCycle},
                {"ifc-placement-chain", fixtures::IfcShape::PlacementChain}};
  bench::Stopwatch total;
  bool known = false;
  for (const auto& s : shapes)
    if (mode == s.mode) {
      outcome = ifc_run(folder, s.shape, n, bytes);
      known = true;
    }
  if (mode == "landxml-tiny") {
    outcome = landxml_run(folder, n, bytes);
    known = true;
  }
  if (!known) return usage();
  bench::Lap lap = total.lap();
  std::fprintf(stderr, "%s %d: %.1f MB input, %s; %.1f ms wall, %.1f ms cpu (with generation), peak %ld MB\n",
               mode.c_str(), n, static_cast<double>(bytes) / 1e6, outcome.c_str(), lap.wall, lap.cpu,
               bench::peak_rss_mb());
  return 0;
}
