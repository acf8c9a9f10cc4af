// IFC processor figures on synthetic models with matching code data: open (with its checks
// and normalisation) plus convert, against the reader's bare open and inverse index, in
// objects per second, with peak memory.
//
// Usage: bench_ifc_convert [sizes...]     (default 10000 100000 300000)
// Each size runs in a child process of its own so that its peak memory stands alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ifc/ifc_file_processor.h"
#include "ifc/step/model.h"
#include "ifc_synth.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;
using bench::cpu_seconds;
using bench::peak_mb;
using bench::seconds_since;

// The generator's code list; the code data below is built from the same list.
std::vector<bench::SynthCode> codes() { return bench::default_codes(); }

// One code data row per code, question and answer of the code list.
Table matching_codedata() {
  // Cells are appended by position, so the 23 values pushed below must stay in the order of
  // PreprocessedCodedataColumn::ALL.
  Table table;
  for (auto name : PreprocessedCodedataColumn::ALL) table.add_column(Value(std::string(name)), {});
  for (const auto& code : codes()) {
    for (const auto& question : code.questions) {
      for (const auto& answer : question.answers) {
        std::vector<Value> row;
        // Code and name alternate for each of the five levels, filling the first ten cells.
        for (int level = 0; level < 5; ++level) {
          row.emplace_back(code.level_codes[static_cast<std::size_t>(level)]);
          row.emplace_back(code.level_names[static_cast<std::size_t>(level)]);
        }
        row.emplace_back("m3");
        row.emplace_back("m3");
        row.emplace_back(1LL);
        row.emplace_back(2LL);
        // The generator holds the numbers as text, and stoll turns them into integer cells. A
        // number that does not start with digits throws and ends the run through the handler in
        // main.
        row.emplace_back(std::stoll(question.number));
        row.emplace_back(std::stoll(question.number));
        row.emplace_back(question.name);
        row.emplace_back(std::stoll(answer.number));
        row.emplace_back(answer.code);
        row.emplace_back(answer.name);
        row.emplace_back(Value::missing());
        row.emplace_back(code.joined_code());
        row.emplace_back(code.joined_name());
        table.append_row(std::move(row));
      }
    }
  }
  // The columns were added empty, so their kinds can be inferred only once all the rows are in.
  for (auto& column : table.columns) column.kind = infer_column_kind(column.cells);
  return table;
}

// Opens the model and asks for the inverse references of every IfcObject, with no checks or
// conversion, as the figure to hold run_processor against. The summed count is printed, so the
// lookups have a visible result.
int run_baseline(const std::filesystem::path& path) {
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  auto model = ifc::Model::open(path);
  std::size_t relations = 0;
  for (ifc::EntityId object : model->instances_of("IfcObject")) relations += model->inverse_references(object).size();
  const double seconds = seconds_since(start);
  std::printf("  reader open+index %.3f s wall, %.3f s cpu (%zu relations), peak %.1f MB\n", seconds,
              cpu_seconds() - cpu, relations, peak_mb());
  std::fflush(stdout);
  return 0;
}

// Times open and convert separately. The code data is built before the clocks start, so it adds to
// the peak memory but not to the times. objects_in_file is the count the parent asked the
// generator for and serves only for the rates.
int run_processor(const std::filesystem::path& path, std::size_t objects_in_file) {
  const Table codedata = matching_codedata();
  Findings errors;
  std::vector<ifc::ObjectRow> objects;
  std::vector<ifc::QuantityRow> quantities;
  ifc::IfcFileProcessor processor("202504_01", path.string(), codedata, &errors);

  double cpu = cpu_seconds();
  auto start = Clock::now();
  auto model = processor.open_file();
  const double open_s = seconds_since(start);
  const double open_cpu = cpu_seconds() - cpu;
  // Both clocks restart here, so convert's figures leave out the open.
  cpu = cpu_seconds();
  start = Clock::now();
  auto [project, date] = processor.convert(*model, objects, quantities, "202504_01");
  const double convert_s = seconds_since(start);
  const double convert_cpu = cpu_seconds() - cpu;
  // The rates cover both steps: 100000 objects with 1.5 s open and 0.5 s convert give 50000
  // objects/s.
  const double total = open_s + convert_s;
  const double total_cpu = open_cpu + convert_cpu;
  std::printf(
      "  processor open %.3f s + convert %.3f s = %.3f s wall (%.0f objects/s); cpu %.3f + %.3f = %.3f s "
      "(%.0f objects/s)\n  %zu object rows, %zu quantity rows, %lld errors, date %s; peak %.1f MB\n",
      open_s, convert_s, total, static_cast<double>(objects_in_file) / total, open_cpu, convert_cpu, total_cpu,
      static_cast<double>(objects_in_file) / total_cpu, objects.size(), quantities.size(), total_error_count(errors.error_dict()),
      date.c_str(), peak_mb());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Three sizes also make argc 4, so the flag has to be compared too. The baseline ignores the
    // object count, but the parent passes it to both modes.
    if (argc == 4 && std::strcmp(argv[1], "--baseline") == 0) return run_baseline(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--processor") == 0) return run_processor(argv[2], std::stoul(argv[3]));

    std::vector<std::size_t> sizes;
    // Text that is not a number, such as a misspelled flag, makes stoul throw, and the program
    // ends with code 1.
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 300000};

    const auto dir = bench::make_temp_folder("velmora_bench_convert_");
    for (std::size_t n : sizes) {
      const auto path = dir / ("synthetic_" + std::to_string(n) + ".ifc");
      {
        // The inner block closes the stream, so the whole file is written out before its size is
        // read and the children open it.
        std::ofstream out(path, std::ios::binary);
        bench::SynthOptions options;
        options.objects = n;
        // The same list that matching_codedata uses, so the codes in the model have rows in the
        // code data.
        options.codes = codes();
        bench::write_synthetic_ifc(out, options);
      }
      std::printf("synthetic IFC4, %zu objects, %.1f MB\n", n,
                  static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
      // The children write to the same standard output. Without this flush, a redirected run could
      // show their lines ahead of this heading.
      std::fflush(stdout);
      for (const char* mode : {"--baseline", "--processor"}) {
        // Runs this same program again on the file. The quotes keep a path with spaces in one
        // argument.
        const std::string command =
            std::string("\"") + argv[0] + "\" " + mode + " \"" + path.string() + "\" " + std::to_string(n);
        // A failed child is reported, and the remaining modes and sizes still run.
        if (std::system(command.c_str()) != 0) std::cerr << mode << " run for " << n << " failed\n";
      }
      // Removed before the next size, so only one model takes up disk space at a time.
      std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
  } catch (const std::exception& e) {
    std::cerr << "bench_ifc_convert: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
