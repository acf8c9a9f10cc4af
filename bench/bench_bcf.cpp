// The BCF package of a large run with problems: a synthetic model whose every object has a
// problem (its quantity set names another applicable month) and a placement, converted as a
// run converts it. Prints the run's stages and the package's share of the run's time.
//
// Usage: bench_bcf [objects] [copy of result.bcf]     (default 100000, no copy)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "bcf/bcf_package.h"
#include "bench_util.h"
#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "ifc_synth.h"
#include "output/save_file.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

// Processor time of the whole process (all threads) since a clock() reading: on a busy machine
// a steadier measure of the work than the time that passes.
double cpu_since(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

// One code data row per code, question and answer of the generator's code list.
Table matching_codedata(const std::vector<bench::SynthCode>& codes) {
  Table table;
  for (auto name : PreprocessedCodedataColumn::ALL) table.add_column(Value(std::string(name)), {});
  for (const auto& code : codes)
    for (const auto& question : code.questions)
      for (const auto& answer : question.answers) {
        std::vector<Value> row;
        for (std::size_t level = 0; level < 5; ++level) {
          row.emplace_back(code.level_codes[level]);
          row.emplace_back(code.level_names[level]);
        }
        for (Value v : {Value("m3"), Value("m3"), Value(1LL), Value(2LL), Value(std::stoll(question.number)),
                        Value(std::stoll(question.number)), Value(question.name), Value(std::stoll(answer.number)),
                        Value(answer.code), Value(answer.name), Value::missing(), Value(code.joined_code()),
                        Value(code.joined_name())})
          row.push_back(v);
        table.append_row(std::move(row));
      }
  for (auto& column : table.columns) column.kind = infer_column_kind(column.cells);
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t objects = argc > 1 ? std::stoul(argv[1]) : 100000;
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
  const Table codedata = matching_codedata(bench::default_codes());
  std::printf("synthetic IFC4 with placements, %zu objects with a problem, %.1f MB\n", objects,
              static_cast<double>(std::filesystem::file_size(model_path)) / (1024.0 * 1024.0));

  // The run: conversion (which reads what the package needs while the model is open), the
  // package, and the run's files.
  auto start = Clock::now();
  std::clock_t cpu_start = std::clock();
  IfcRunResult ifc = convert_ifc(path_to_utf8(model_path), codedata, "202504_01");
  const double convert_s = seconds_since(start), convert_cpu = cpu_since(cpu_start);
  std::time_t now = std::time(nullptr);
  const std::tm run_time = *std::localtime(&now);

  start = Clock::now();
  cpu_start = std::clock();
  const std::optional<std::string> package = bcf::make_bcf_package(ifc.error_dict, ifc.bcf_models, run_time);
  const double package_s = seconds_since(start), package_cpu = cpu_since(cpu_start);

  start = Clock::now();
  cpu_start = std::clock();
  const ifc::ObjectRowsSheet sheet(ifc.object_rows);
  const std::vector<const SheetSource*> sheets{&sheet};
  RunOutputs outputs{path_to_utf8(dir / "run"), "202504_01", run_time, path_to_utf8(model_path), &ifc.error_dict};
  outputs.sheets = &sheets;
  save_file_sheets(outputs);  // log and workbook, as without a package
  const double files_s = seconds_since(start), files_cpu = cpu_since(cpu_start);
  start = Clock::now();
  cpu_start = std::clock();
  if (package) _save_bcf_file(*package, path_to_utf8(dir / "run" / "result.bcf"));
  const double write_bcf_s = seconds_since(start), write_bcf_cpu = cpu_since(cpu_start);

  // The package's reading of the model inside the conversion, repeated alone on the same model
  // (the best of three: the machine may be busy with other work).
  const auto model = ifc::Model::open(model_path);
  std::optional<bcf::ModelProblems> problems;
  double read_s = 1e9, read_cpu = 1e9;
  for (int i = 0; i < 3; ++i) {
    model->release_pages();  // as after the conversion
    start = Clock::now();
    cpu_start = std::clock();
    problems = bcf::model_problems(path_to_utf8(model_path.filename()), path_to_utf8(model_path), model.get(),
                                   ifc.object_rows, 0, ifc.error_dict);
    read_s = std::min(read_s, seconds_since(start));
    read_cpu = std::min(read_cpu, cpu_since(cpu_start));
  }

  std::size_t selected = 0, placed = problems ? problems->origins.size() : 0;
  if (problems)
    for (const auto& [code, guids] : problems->objects) selected += guids.size();
  const double run_s = convert_s + package_s + files_s + write_bcf_s;
  const double bcf_s = read_s + package_s + write_bcf_s;
  std::printf("  objects with a problem %zu, placed %zu; errors %lld\n", selected, placed,
              total_error_count(ifc.error_dict));
  std::printf("  convert_ifc %.3f s (reading the package's placements in it: %.3f s)\n", convert_s, read_s);
  std::printf("  package %.3f s (%.1f MB), written %.3f s; log and workbook %.3f s\n", package_s,
              package ? static_cast<double>(package->size()) / (1024.0 * 1024.0) : 0.0, write_bcf_s, files_s);
  std::printf("  run %.3f s, BCF %.3f s = %.1f %% of the run; peak %.1f MB\n", run_s, bcf_s, 100.0 * bcf_s / run_s,
              bench::peak_mb());
  const double run_cpu = convert_cpu + package_cpu + files_cpu + write_bcf_cpu;
  const double bcf_cpu = read_cpu + package_cpu + write_bcf_cpu;
  std::printf("  processor time: run %.3f s, BCF %.3f s = %.1f %% (reading %.3f s, package %.3f s)\n", run_cpu,
              bcf_cpu, 100.0 * bcf_cpu / run_cpu, read_cpu, package_cpu);
  if (argc > 2 && package) std::filesystem::copy_file(dir / "run" / "result.bcf", argv[2],
                                                   std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(dir);
  return 0;
}
