// The BCF package of a large run with problems: a synthetic model whose every object has a
// problem (its quantity set names another applicable month) and a placement. The same run is
// timed with and without what the package adds (the placements read during the conversion,
// the file's record, the objects gathered and the package made beside the log and the
// workbook, its file), turn about; the difference is the package's share of the run. Prints the medians, in wall and in
// processor time, and the parts of the package's work.
//
// Usage: bench_bcf [objects] [runs of each kind] [copy of result.bcf]   (default 100000 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "bench_util.h"
#include "ifc/ifc_file_processor.h"
#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "ifc_synth.h"
#include "synth_codedata.h"
#include "output/save_file.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// One run of the model: open, convert, then the log and the check workbook, and with the
// package also what it needs and its file. Times in seconds.
struct RunTimes {
  double total = 0, cpu = 0, convert = 0, problems = 0, package = 0, files = 0;
  std::size_t objects = 0, placed = 0, package_bytes = 0;
};

RunTimes one_run(const std::filesystem::path& model_path, const std::filesystem::path& run_folder,
                 const Table& codedata, bool with_bcf, const std::filesystem::path& copy_to) {
  RunTimes t;
  const auto start = Clock::now();
  const double cpu_start = bench::cpu_seconds();
  IfcRunResult ifc;  // as the conversion of a run leaves it
  ifc::IfcFileProcessor processor("202504_01", path_to_utf8(model_path), codedata, &ifc.findings);
  processor.set_reads_problem_origins(with_bcf);
  std::vector<ifc::QuantityRow> quantity_rows;
  std::unique_ptr<ifc::Model> model = processor.open_file();
  processor.convert(*model, ifc.object_rows, quantity_rows, "202504_01");
  t.convert = seconds_since(start);
  if (with_bcf) {
    const auto lap = Clock::now();
    if (auto file = bcf::converted_file(processor.file_name(), path_to_utf8(model_path), model.get(), ifc.findings))
      ifc.bcf_files.push_back(std::move(*file));
    t.problems = seconds_since(lap);
  }
  model.reset();  // as a run lets it go before writing its files

  // As a run writes its files: the package is made beside the log and the workbook.
  std::time_t now = std::time(nullptr);
  const std::tm run_time = *std::localtime(&now);
  const auto lap = Clock::now();
  const ifc::ObjectRowsSheet sheet(ifc.object_rows);
  const std::vector<const SheetSource*> sheets{&sheet};
  std::filesystem::remove_all(run_folder);
  RunOutputs outputs{path_to_utf8(run_folder), "202504_01", run_time, {path_to_utf8(model_path)}, &ifc.error_dict()};
  outputs.sheets = &sheets;
  if (with_bcf)
    outputs.bcf_package = [&] {
      const auto made = Clock::now();
      std::string package = make_run_bcf_package(ifc, run_time).value();
      t.package = seconds_since(made);
      t.package_bytes = package.size();
      return package;
    };
  save_file_sheets(outputs);
  t.files = seconds_since(lap);
  t.total = seconds_since(start);
  t.cpu = bench::cpu_seconds() - cpu_start;

  for (const bcf::ConvertedFile& file : ifc.bcf_files) {
    const bcf::ModelProblems problems = bcf::problems_of(file, ifc.findings);
    t.objects += problems.objects.size();
    for (const bcf::ProblemObject& o : problems.objects) t.placed += o.origin.has_value();
  }
  if (with_bcf && !copy_to.empty())
    std::filesystem::copy_file(run_folder / "result.bcf", copy_to, std::filesystem::copy_options::overwrite_existing);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t objects = argc > 1 ? std::stoul(argv[1]) : 100000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const std::filesystem::path copy_to = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::path();
  const auto dir = bench::make_temp_folder("velmora_bench_bcf_");
  const auto model_path = dir / "problems.ifc";
  {
    std::ofstream out(model_path, std::ios::binary);
    bench::SynthOptions options;
    options.objects = objects;
    options.placements = true;
    options.pset_name = "\xE5\xB7\xA5\xE4\xBA\x8B\xE5\xB7\xA5\xE7\xA8\xAE\xE4\xBD\x93\xE7\xB3\xBB_202404_01";  // another month
    bench::write_synthetic_ifc(out, options);
  }
  const Table codedata = bench::matching_codedata(bench::default_codes());
  std::printf("synthetic IFC4 with placements, %zu objects with a problem, %.1f MB; %d runs of each kind\n", objects,
              static_cast<double>(std::filesystem::file_size(model_path)) / (1024.0 * 1024.0), runs);
  std::fflush(stdout);

  // The saved-file lines of the runs are not wanted among the figures.
  std::ostringstream swallowed;
  std::streambuf* const console = std::cout.rdbuf(swallowed.rdbuf());
  std::vector<double> with_total, without_total, with_cpu, without_cpu, convert_with, convert_without, problems,
      package, files_with, files_without;
  RunTimes last;
  for (int i = 0; i < runs; ++i) {
    const RunTimes a = one_run(model_path, dir / "run", codedata, false, {});
    last = one_run(model_path, dir / "run", codedata, true, i == 0 ? copy_to : std::filesystem::path());
    without_total.push_back(a.total);
    without_cpu.push_back(a.cpu);
    with_cpu.push_back(last.cpu);
    convert_without.push_back(a.convert);
    files_without.push_back(a.files);
    with_total.push_back(last.total);
    convert_with.push_back(last.convert);
    problems.push_back(last.problems);
    package.push_back(last.package);
    files_with.push_back(last.files);
  }
  std::cout.rdbuf(console);

  const double with_s = median(with_total), without_s = median(without_total);
  std::printf("  objects with a problem %zu, placed %zu; package %.2f MB\n", last.objects, last.placed,
              static_cast<double>(last.package_bytes) / (1024.0 * 1024.0));
  std::printf("  run without the package %.3f s (convert %.3f, log and workbook %.3f)\n", without_s,
              median(convert_without), median(files_without));
  std::printf("  run with the package    %.3f s (convert %.3f, the file's record %.3f, files %.3f with the package "
              "made beside them in %.3f)\n",
              with_s, median(convert_with), median(problems), median(files_with), median(package));
  std::printf("  the package's share of the run: %.3f s = %.1f %%; peak %.1f MB\n", with_s - without_s,
              100.0 * (with_s - without_s) / with_s, bench::peak_mb());
  const double with_cpu_s = median(with_cpu), without_cpu_s = median(without_cpu);
  std::printf("  processor time (all threads): without %.3f s, with %.3f s; the package's share %.1f %%\n",
              without_cpu_s, with_cpu_s, 100.0 * (with_cpu_s - without_cpu_s) / with_cpu_s);
  std::filesystem::remove_all(dir);
  return 0;
}
