// The civil readers end to end on generated inputs: open_file, convert (checks, aggregation,
// estimation XML) and the run folder's files, with wall and processor time and peak memory.
// Usage: bench_civil xml  [cross_sections]   (default 5000, eight quantity surfaces each)
//        bench_civil sjis [cross_sections]   (the same document in Shift_JIS, decoded first)
//        bench_civil xlsx [rows]             (default 50000)
// Run one mode per process: peak memory is the process's own. With VELMORA_BENCH_KEEP set, the
// inputs and the run folder are kept (and named) for comparing the outputs of two builds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "civil_synth.h"
#include "civil/aggregate/civil_tables.h"
#include "civil/xlsx_file_processor.h"
#include "civil/xml_file_processor.h"
#include "output/save_file.h"
#include "shared/platform.h"

using namespace velmora;

namespace {

using bench::CODE_VERSION;
using bench::make_codedata;
using bench::write_landxml;
using bench::write_workbook;
using bench::Lap;
using bench::peak_rss_mb;
using bench::Stopwatch;

const bench::LapPrinter print_lap{12};

int measure(CivilProcessor& processor, const std::filesystem::path& run_folder) {
  Stopwatch total;
  Stopwatch sw;
  processor.open_file();
  const Lap t_open = sw.lap();
  auto [rows, document] = processor.convert();
  const Lap t_convert = sw.lap();
  const std::time_t now = std::time(nullptr);
  std::tm run_time{};
  localtime_r(&now, &run_time);
  const CivilRowsSheet sheet(rows);
  const std::vector<const SheetSource*> sheets{&sheet};
  RunOutputs outputs{path_to_utf8(run_folder), CODE_VERSION, run_time, processor.input_paths, &processor.error_dict()};
  outputs.sheets = &sheets;
  if (document) outputs.document_bytes = &document->bytes;
  save_file_sheets(outputs);
  const Lap t_files = sw.lap();
  const Lap t_total = total.lap();

  print_lap("open_file", t_open);
  print_lap("convert", t_convert, "  (" + std::to_string(rows.size()) + " rows)");
  print_lap("files", t_files);
  print_lap("total", t_total);
  std::printf("errors       %8lld\nxml          %8s\npeak memory  %8ld MB\n", total_error_count(processor.error_dict()),
              document ? "yes" : "no", peak_rss_mb());
  return processor.error_dict().empty() && document ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "xml";
  const int size = argc > 2 ? std::atoi(argv[2]) : (mode == "xlsx" ? 50000 : 5000);
  if ((mode != "xml" && mode != "sjis" && mode != "xlsx") || size <= 0) {
    std::fprintf(stderr, "usage: bench_civil xml|sjis|xlsx [size]\n");
    return 2;
  }
  const auto folder = bench::make_temp_folder("velmora_bench_civil_");
  const Table codedata = make_codedata(10000);
  int status;
  if (mode == "xml" || mode == "sjis") {
    const auto path = folder / "bench.xml";
    write_landxml(path, size, mode == "sjis" ? "Shift_JIS" : "UTF-8");
    std::printf("J-LandXML (%s): %d cross sections, 8 quantity surfaces each, %.1f MB; rss before: %ld MB\n",
                mode == "sjis" ? "Shift_JIS" : "UTF-8", size, std::filesystem::file_size(path) / 1e6, peak_rss_mb());
    XmlFileProcessor processor(CODE_VERSION, path_to_utf8(path), codedata);
    status = measure(processor, folder / "run");
  } else {
    const auto path = folder / "bench.xlsx";
    write_workbook(path, size);
    std::printf("civil workbook: %d rows, %.1f MB; rss before: %ld MB\n", size, std::filesystem::file_size(path) / 1e6,
                peak_rss_mb());
    CivilXlsxProcessor processor(CODE_VERSION, path_to_utf8(path), codedata);
    status = measure(processor, folder / "run");
  }
  if (std::getenv("VELMORA_BENCH_KEEP")) {
    std::printf("kept         %s\n", folder.string().c_str());
    return status;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
