// The run record and the comparison of design changes on a large synthetic model.
//
// 1. A compared run against an uncompared one: velmora-cli run on the model, then on its
//    revision (one object in ten with another quantity) with and without --compare-with,
//    turn about; wall time and peak memory of each child process (wait4).
// 2. The record's share of an uncompared run: the run's steps in this process (convert, then
//    the log, the check workbook and the XML), and the record made and written beside them.
// 3. The record read back as a compared run reads the earlier one.
//
// Usage: bench_run_record --cli build/velmora-cli [objects] [runs]   (default 300000 3)
//        bench_run_record --read RUN_FOLDER   (reads one run folder's record only)
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/run_comparison.h"
#include "bench_util.h"
#include "compare/earlier_run.h"
#include "compare/record_builder.h"
#include "compare/run_record.h"
#include "ifc/aggregate/create_data.h"
#include "ifc/ifc_file_processor.h"
#include "ifc_synth.h"
#include "synth_codedata.h"
#include "output/save_file.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

extern char** environ;

namespace {

using namespace velmora;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

// Every tenth quantity of the model written with one more digit.
std::string revised(const std::string& model) {
  const std::string mark = "IFCVOLUMEMEASURE(";
  std::string out;
  out.reserve(model.size() + model.size() / 100);
  std::size_t from = 0, seen = 0;
  for (std::size_t at = model.find(mark); at != std::string::npos; at = model.find(mark, at + 1)) {
    const std::size_t close = model.find(')', at);
    if (seen++ % 10 != 0) continue;
    out.append(model, from, close - from);
    out += "1";
    from = close;
  }
  out.append(model, from, std::string::npos);
  return out;
}

struct ChildRun {
  double wall = 0;
  double peak_mb = 0;
  int status = -1;
};

ChildRun run_cli(const std::string& cli, const std::filesystem::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> all = {cli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = seconds_since(start);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string newest_run(const std::filesystem::path& output) {
  std::string newest;
  for (const auto& entry : std::filesystem::directory_iterator(output))
    if (entry.is_directory()) newest = std::max(newest, path_to_utf8(entry.path()));
  return newest;
}

// Compared against uncompared runs of the revision, turn about.
int time_cli_runs(const std::string& cli, const std::filesystem::path& dir, int runs) {
  const ChildRun first = run_cli(cli, dir, {"model.ifc"});
  if (first.status != 0) {
    std::printf("the first run failed (%d)\n", first.status);
    return 1;
  }
  const std::string earlier = newest_run(dir / "output");
  std::vector<double> plain_wall, plain_peak, compared_wall, compared_peak;
  for (int r = 0; r < runs; ++r) {
    const ChildRun plain = run_cli(cli, dir, {"model_rev.ifc"});
    const ChildRun compared = run_cli(cli, dir, {"--compare-with", earlier, "model_rev.ifc"});
    if (plain.status != 0 || compared.status != 0) {
      std::printf("a run failed (%d, %d)\n", plain.status, compared.status);
      return 1;
    }
    plain_wall.push_back(plain.wall);
    plain_peak.push_back(plain.peak_mb);
    compared_wall.push_back(compared.wall);
    compared_peak.push_back(compared.peak_mb);
  }
  std::printf("uncompared run: %.2f s, %.0f MB peak\ncompared run:   %.2f s, %.0f MB peak (+%.1f%% time, +%.1f%% memory)\n",
              median(plain_wall), median(plain_peak), median(compared_wall), median(compared_peak),
              100.0 * (median(compared_wall) / median(plain_wall) - 1.0),
              100.0 * (median(compared_peak) / median(plain_peak) - 1.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli, read_only;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cli" && i + 1 < argc) cli = std::filesystem::absolute(argv[++i]).string();
    else if (std::string(argv[i]) == "--read" && i + 1 < argc) read_only = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (!read_only.empty()) {
    const auto start = Clock::now();
    const compare::EarlierRun earlier = compare::load_earlier_run(read_only, "IFC");
    std::printf("read %s: %.3f s, %.1f MB held\n", read_only.c_str(), seconds_since(start),
                static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0));
    return 0;
  }
  const std::size_t objects = rest.size() > 0 ? std::stoul(rest[0]) : 300000;
  const int runs = rest.size() > 1 ? std::max(1, std::stoi(rest[1])) : 3;
  const auto dir = bench::make_temp_folder("velmora_bench_record_");
  std::filesystem::create_directories(dir / "data");
  const Table codedata = bench::matching_codedata(bench::default_codes());
  write_xlsx(std::vector<Table>{codedata}, dir / "data" / "codedata_202504_01.xlsx");
  // The models are made in a child process: a child's peak memory (wait4) starts from its
  // parent's high-water mark, so this process stays small until the command-line runs are timed.
  const pid_t maker = fork();
  if (maker == 0) {
    bench::SynthOptions options;
    options.objects = objects;
    const std::string model = bench::synthetic_ifc(options);
    write_file_atomically(dir / "model.ifc", model);
    write_file_atomically(dir / "model_rev.ifc", revised(model));
    _exit(0);
  }
  int made = -1;
  if (maker < 0 || waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    std::printf("the models could not be made\n");
    return 1;
  }
  std::printf("synthetic IFC4, %zu objects, %.1f MB; %d runs of each kind\n", objects,
              static_cast<double>(std::filesystem::file_size(dir / "model.ifc")) / (1024.0 * 1024.0), runs);

  // 1. Compared against uncompared runs, first, while this process is small.
  if (cli.empty()) std::printf("(no --cli: compared runs not timed)\n");
  else if (time_cli_runs(cli, dir, runs) != 0) return 1;

  // 2. The record's share of a run, in this process.
  std::ostringstream swallowed;
  std::streambuf* const console = std::cout.rdbuf(swallowed.rdbuf());
  std::vector<double> run_times, record_times;
  std::size_t record_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    IfcRunResult ifc = convert_ifc({path_to_utf8(dir / "model.ifc")}, codedata, "202504_01");
    std::time_t now = std::time(nullptr);
    const std::tm run_time = *std::localtime(&now);
    const ifc::ObjectRowsSheet objects_sheet(ifc.object_rows);
    const TableSheet check_sheet(*ifc.check_table);
    const std::vector<const SheetSource*> sheets{&objects_sheet, &check_sheet};
    const auto folder = dir / "inprocess";
    std::filesystem::remove_all(folder);
    RunOutputs outputs{path_to_utf8(folder), "202504_01", run_time, {path_to_utf8(dir / "model.ifc")}, &ifc.error_dict()};
    outputs.sheets = &sheets;
    outputs.document = &*ifc.estimation_xml;
    save_file_sheets(outputs);
    const double without = seconds_since(start);
    const auto lap = Clock::now();
    RunRequest request;
    request.model_type = "IFC";
    request.model_paths = {path_to_utf8(dir / "model.ifc")};
    const std::vector<std::string> pieces =
        compare::ifc_record_pieces(RunComparison::ifc_record(ifc, request, "202504_01", run_time), ifc.object_rows);
    write_file_atomically(folder / "run_record.json", std::vector<std::string_view>(pieces.begin(), pieces.end()));
    record_times.push_back(seconds_since(lap));
    run_times.push_back(without);
    record_bytes = 0;
    for (const std::string& piece : pieces) record_bytes += piece.size();
  }
  std::cout.rdbuf(console);
  std::printf("record: %.3f s beside a run of %.3f s (%.1f%% of its wall time, made on the calling thread; "
              "a run makes it on a thread of its own), %.1f MB\n",
              median(record_times), median(run_times), 100.0 * median(record_times) / median(run_times),
              static_cast<double>(record_bytes) / (1024.0 * 1024.0));

  // 3. Reading the record back, as a compared run reads the earlier one: time and the heap it
  // holds once read.
  std::vector<double> read_times;
  std::size_t held = 0;
  for (int r = 0; r < runs; ++r) {
    const std::size_t heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
    const auto start = Clock::now();
    const compare::EarlierRun earlier = compare::load_earlier_run(path_to_utf8(dir / "inprocess"), "IFC");
    read_times.push_back(seconds_since(start));
    held = mallinfo2().uordblks + mallinfo2().hblkhd - heap_before;
  }
  std::printf("reading it back: %.3f s, %.1f MB held\n", median(read_times), static_cast<double>(held) / (1024.0 * 1024.0));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
