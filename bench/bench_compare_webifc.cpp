// Whole runs of velmora-cli against web-ifc (a general IFC parser, used only as a yardstick)
// opening the same synthetic models and reading every property set, as separate processes,
// in turn and several times; prints the median wall time, processor time and peak memory of
// both and the ratio of wall times. Also the civil whole runs (50,000-row workbook, J-LandXML
// of 5,000 cross sections x 8 surfaces), and with --reference a comparison of every output
// against another build: result.xml and log.txt (run time aside) byte for byte, result.xlsx
// cell by cell.
//
// Usage: bench_compare_webifc --cli PATH [--reference OLD_CLI] [--runs N] [--sizes 10000,100000]
//                             [--work DIR] [--no-webifc] [--no-civil]
// web-ifc 0.0.81 is installed with npm into $VELMORA_WEBIFC_DIR (default ~/.cache/velmora/webifc)
// when missing. --work keeps the generated inputs there between invocations.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "civil_synth.h"
#include "ifc_synth.h"
#include "table/xlsx.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Goes into the name of the IFC workspace's code data workbook, codedata_202504_01.xlsx. The civil
// workspace uses bench::CODE_VERSION instead.
constexpr const char* IFC_CODE_VERSION = "202504_01";

// The cost of one child process: wall and cpu in seconds, the peak in units of 1024 KB, and the
// exit code, or 128 plus the signal number if a signal ended it.
struct Usage {
  double wall = 0, cpu = 0, peak_mb = 0;
  int status = 0;
};

// Runs the program in the folder as a child process; its own processor time and peak memory.
Usage run_child(const fs::path& folder, const std::vector<std::string>& args, bool quiet = true) {
  // execvp needs a null-terminated array of non-const pointers. They point into args, which has to
  // stay alive and unchanged until the call; nothing is written through them.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child must not repeat what is still buffered
  const auto start = bench::Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child leaves only through execvp or _exit. A normal exit would run the parent's exit
  // handlers and flush its copied buffers a second time. Status 127 follows the shell's convention
  // for a command that could not be run.
  if (pid == 0) {
    // Only the child changes folder. Relative arguments such as models/x.ifc are resolved from
    // there, and so would be a relative program path, which is why main makes the CLI paths
    // absolute.
    if (chdir(folder.c_str()) != 0) _exit(127);
    // Only standard output is silenced; the child's error messages still reach the terminal.
    if (quiet) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    }
    // Returns only on failure. Names without a slash, such as npm, node or unzip, are looked up in
    // PATH.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, with the descendants it waited for. Figures for all
  // children together would mix the runs, and their peak would be the largest child so far.
  wait4(pid, &status, 0, &usage);
  Usage u;
  // Wall time runs from just before the fork, so process start-up is included.
  u.wall = bench::seconds_since(start);
  u.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in kilobytes.
  u.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // A child killed by signal 9 gives 137, so a signal can't be taken for success.
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return u;
}

// Takes a copy, because sorting the caller's list would lose the order of the runs that print_row
// shows. An even count averages the middle two: 1, 2, 4, 9 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The three lists grow together, so one index means one run. Their medians are taken separately
// and may come from different runs.
struct Series {
  std::vector<double> wall, cpu, peak;
  void add(const Usage& u) {
    wall.push_back(u.wall);
    cpu.push_back(u.cpu);
    peak.push_back(u.peak_mb);
  }
};

// The raw code data workbook rows: one per code, question and answer of the generator's list.
Table ifc_codedata_workbook() {
  // The 21 headings pair by position with the row built below: five levels of number and name make
  // ten, followed by eleven more values. Changing one side means changing the other.
  static const char* const HEADER[] = {
      "L0体系管理番号", "L0体系名称", "L1体系管理番号", "L1体系名称", "L2体系管理番号", "L2体系名称",
      "L3体系管理番号", "L3体系名称", "L4体系管理番号", "L4体系名称", "積算用単位", "総括表用単位",
      "属性",           "区分",       "設問",           "設問番号",   "設問名称",       "回答",
      "回答番号",       "回答名称",   "回答単位"};
  Table t;
  for (const char* h : HEADER) t.add_column(Value(std::string(h)), {});
  for (const auto& code : bench::default_codes())
    for (const auto& question : code.questions)
      for (const auto& answer : question.answers) {
        std::vector<Value> row;
        for (std::size_t level = 0; level < 5; ++level) {
          // The level codes are stored as integers, not text; stoll throws if a code does not
          // start with a number.
          row.emplace_back(static_cast<long long>(std::stoll(code.level_codes[level])));
          row.emplace_back(code.level_names[level]);
        }
        for (Value v : {Value("m3"), Value("m3"), Value(1LL), Value(2LL), Value(std::stoll(question.number)),
                        Value(std::stoll(question.number)), Value(question.name), Value(std::stoll(answer.number)),
                        Value(answer.code), Value(answer.name), Value::missing()})
          row.push_back(std::move(v));
        t.append_row(std::move(row));
      }
  return t;
}

// The civil code data as a workbook: the preprocessed table without its two joined columns.
Table civil_codedata_workbook() {
  Table t = bench::make_codedata(10000);
  // Cutting the list at 21 drops the joined columns, which stand last in the preprocessed table.
  t.columns.resize(21);
  return t;
}

// Lays out the data and models folders that a run is started beside. An existing workbook is kept
// by name alone, without a look at its contents, so after a change to the generated code data a
// --work folder has to be cleared by hand.
void make_workspace(const fs::path& folder, const std::string& code_version, const Table& codedata) {
  fs::create_directories(folder / "data");
  fs::create_directories(folder / "models");
  const auto workbook = folder / "data" / ("codedata_" + code_version + ".xlsx");
  if (!fs::exists(workbook)) write_xlsx({codedata}, workbook);
}

fs::path synthetic_model(const fs::path& workspace, std::size_t objects) {
  const auto path = workspace / "models" / ("synthetic_" + std::to_string(objects) + ".ifc");
  if (!fs::exists(path)) {
    // The model is written under a temporary name and renamed when complete. An interrupted run
    // thus can't leave half a model under the final name, which the test above would accept next
    // time.
    const auto partial = fs::path(path.string() + ".part");
    {
      // The inner block closes the stream, so everything is written out before the rename.
      std::ofstream out(partial, std::ios::binary);
      bench::SynthOptions options;
      options.objects = objects;
      bench::write_synthetic_ifc(out, options);
    }
    fs::rename(partial, path);
  }
  return path;
}

// The script receives the model path as argv[2], after node and the script itself. Adding up the
// text lengths makes it really fetch each name, value and description, and the exit status 1 on an
// error lets the caller notice a failed run.
const char* NODE_SCRIPT = R"(// Open the model and read every IfcRelDefinesByProperties, its property set and each
// property's name, nominal value and description.
const WebIFC = require('web-ifc');
const fs = require('fs');
async function main() {
  const api = new WebIFC.IfcAPI();
  await api.Init();
  const model = api.OpenModel(new Uint8Array(fs.readFileSync(process.argv[2])));
  const rels = api.GetLineIDsWithType(model, WebIFC.IFCRELDEFINESBYPROPERTIES);
  let properties = 0, length = 0;
  for (let i = 0; i < rels.size(); i++) {
    const rel = api.GetLine(model, rels.get(i));
    const pset = api.GetLine(model, rel.RelatingPropertyDefinition.value);
    if (!pset.HasProperties) continue;
    for (const handle of pset.HasProperties) {
      const p = api.GetLine(model, handle.value);
      const name = p.Name ? p.Name.value : '';
      const value = p.NominalValue ? String(p.NominalValue.value) : '';
      const description = p.Description ? p.Description.value : '';
      length += name.length + value.length + description.length;
      properties++;
    }
  }
  api.CloseModel(model);
  console.log(rels.size() + ' relations, ' + properties + ' properties, ' + length + ' characters');
}
main().catch(e => { console.error(e); process.exit(1); });
)";

// The environment variable wins over the home folder, and /tmp serves when HOME is not set. The
// folder lies apart from the work folder, so the installation survives when a temporary one is
// removed.
fs::path webifc_folder() {
  if (const char* dir = std::getenv("VELMORA_WEBIFC_DIR")) return dir;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "velmora" / "webifc";
}

// Installs web-ifc 0.0.81 when missing; returns the script's path.
fs::path prepare_webifc() {
  const fs::path folder = webifc_folder();
  fs::create_directories(folder);
  // The installed package.json is the only sign looked for, and its version is not read. After
  // changing the version here, an older installation has to be deleted for the new one to be
  // fetched.
  if (!fs::exists(folder / "node_modules" / "web-ifc" / "package.json")) {
    std::printf("installing web-ifc 0.0.81 into %s\n", folder.c_str());
    std::fflush(stdout);
    // Not quiet, so npm's own output shows the progress and the cause of a failure.
    const Usage u = run_child(folder, {"npm", "install", "--no-audit", "--no-fund", "web-ifc@0.0.81"}, false);
    if (u.status != 0) throw std::runtime_error("npm install web-ifc@0.0.81 failed");
  }
  // Rewritten on every invocation, so an edit of NODE_SCRIPT takes effect without reinstalling. It
  // sits beside node_modules because Node resolves require from the script's own folder.
  const fs::path script = folder / "read_psets.js";
  std::ofstream(script, std::ios::binary) << NODE_SCRIPT;
  return script;
}

// The only run folder under output/ (the folder is emptied before each run).
fs::path run_folder(const fs::path& workspace) {
  // Returns the first entry found, which is the right one only because run_velmora removes output/
  // before it starts the program.
  for (const auto& entry : fs::directory_iterator(workspace / "output")) return entry.path();
  throw std::runtime_error("no run folder under " + (workspace / "output").string());
}

// Clears the output, runs the program in the workspace and returns its cost. The removal happens
// before run_child starts its clock, so it is not measured.
Usage run_velmora(const fs::path& workspace, const std::string& cli, const std::vector<std::string>& args) {
  fs::remove_all(workspace / "output");
  std::vector<std::string> command{cli};
  command.insert(command.end(), args.begin(), args.end());
  const Usage u = run_child(workspace, command);
  // A failed run may have stopped early and its time would mean nothing, so it ends the whole
  // benchmark.
  if (u.status != 0) throw std::runtime_error(cli + " ended with status " + std::to_string(u.status));
  return u;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// log.txt without its first line, the run time.
std::string log_without_time(const fs::path& path) {
  std::string text = read_file(path);
  const auto eol = text.find('\n');
  // "time\nA\nB" becomes "A\nB"; a text with no line break is returned whole.
  return eol == std::string::npos ? text : text.substr(eol + 1);
}

// Compares the shape first, which keeps the indexes into b within range below, then goes column by
// column. It stops at the first difference and describes it in why, which stays untouched when the
// tables match.
bool same_tables(const Table& a, const Table& b, std::string& why) {
  if (a.column_count() != b.column_count() || a.row_count() != b.row_count()) {
    why = "shape " + std::to_string(a.row_count()) + "x" + std::to_string(a.column_count()) + " vs " +
          std::to_string(b.row_count()) + "x" + std::to_string(b.column_count());
    return false;
  }
  for (std::size_t c = 0; c < a.column_count(); ++c) {
    if (!(a.columns[c].name == b.columns[c].name)) {
      why = "column name " + std::to_string(c);
      return false;
    }
    for (std::size_t r = 0; r < a.row_count(); ++r)
      if (!(a.columns[c].cells[r] == b.columns[c].cells[r])) {
        // Counted as a spreadsheet shows it: rows start at 1 and the heading takes the first, so r
        // = 0 is row 2 and c = 0 is column 1.
        why = "cell row " + std::to_string(r + 2) + " column " + std::to_string(c + 1);
        return false;
      }
  }
  return true;
}

// Declared ahead because compare_outputs uses it before its definition.
std::vector<Table> workbook_sheets(const fs::path& path, const fs::path& scratch);

bool compare_outputs(const fs::path& before, const fs::path& after, const fs::path& scratch, std::string& why) {
  // Checking first that each file exists in both runs or in neither lets the tests below look at
  // the before folder only.
  for (const char* name : {"result.xml", "log.txt", "result.xlsx"}) {
    const bool a = fs::exists(before / name), b = fs::exists(after / name);
    if (a != b) {
      why = std::string(name) + " exists in one run only";
      return false;
    }
  }
  if (fs::exists(before / "result.xml") && read_file(before / "result.xml") != read_file(after / "result.xml")) {
    why = "result.xml differs";
    return false;
  }
  if (log_without_time(before / "log.txt") != log_without_time(after / "log.txt")) {
    why = "log.txt differs";
    return false;
  }
  // The workbook is unpacked and compared by cells, since packed files can differ in their bytes
  // while holding the same tables.
  if (fs::exists(before / "result.xlsx")) {
    const auto a = workbook_sheets(before / "result.xlsx", scratch / "a");
    const auto b = workbook_sheets(after / "result.xlsx", scratch / "b");
    if (a.size() != b.size()) {
      why = "result.xlsx sheet count differs";
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::string cell;
      if (!same_tables(a[i], b[i], cell)) {
        why = "result.xlsx Sheet" + std::to_string(i + 1) + ": " + cell;
        return false;
      }
    }
  }
  return true;
}

// Shows the medians and then each wall time in the order of the runs, so an outlier or a drift
// stays visible behind the median.
void print_row(const char* label, const Series& s) {
  std::printf("  %-18s %8.3f s wall %8.3f s cpu %8.1f MB peak   (wall of runs:", label, median(s.wall),
              median(s.cpu), median(s.peak));
  for (double w : s.wall) std::printf(" %.2f", w);
  std::printf(")\n");
}

// The n-th sheet (from 0): the reader reads the first sheet, so a later one is read from a
// copy whose first worksheet part is swapped with it (unzip and zip).
Table read_sheet(const fs::path& workbook, std::size_t index, const fs::path& scratch) {
  if (index == 0) return read_xlsx_first_sheet(workbook);
  // The folder is shared by all sheets of a workbook and must start empty: zip would add to a
  // copy.xlsx left by the sheet before, and unzip would find its files already there.
  fs::remove_all(scratch);
  fs::create_directories(scratch / "x");
  // The child runs in another folder, so the workbook path has to be absolute.
  if (run_child(scratch / "x", {"unzip", "-q", fs::absolute(workbook).string()}).status != 0)
    throw std::runtime_error("unzip failed");
  // Swap the two worksheet parts so the wanted one sits where the first sheet points.
  const auto first = scratch / "x" / "xl" / "worksheets" / "sheet1.xml";
  // The index counts from 0 and the part names from 1, so index 1 is sheet2.xml.
  const auto other = scratch / "x" / "xl" / "worksheets" / ("sheet" + std::to_string(index + 1) + ".xml");
  if (!fs::exists(other)) throw std::runtime_error("no sheet " + std::to_string(index + 1));
  // The first sheet is parked outside x and so is not packed again; the wanted one takes its name,
  // which the reader then opens as the first sheet.
  fs::rename(first, scratch / "first.xml");
  fs::rename(other, first);
  const auto copy = scratch / "copy.xlsx";
  // Packing "." from inside x keeps the part names relative to the root of the archive, as the
  // workbook format requires.
  if (run_child(scratch / "x", {"zip", "-q", "-r", fs::absolute(copy).string(), "."}).status != 0)
    throw std::runtime_error("zip failed");
  return read_xlsx_first_sheet(copy);
}

std::vector<Table> workbook_sheets(const fs::path& path, const fs::path& scratch) {
  std::vector<Table> sheets;
  fs::create_directories(scratch);
  // No shell is involved, so unzip itself expands the pattern. With -o it overwrites without
  // asking, as a question would leave the benchmark waiting.
  if (run_child(scratch, {"unzip", "-q", "-o", fs::absolute(path).string(), "xl/worksheets/*", "-d", "list"}).status != 0)
    throw std::runtime_error("unzip failed for " + path.string());
  // Counts sheet1.xml, sheet2.xml and so on up to the first number that is absent. With two parts
  // the test for sheet3.xml ends the loop at 2.
  std::size_t count = 0;
  while (fs::exists(scratch / "list" / "xl" / "worksheets" / ("sheet" + std::to_string(count + 1) + ".xml"))) ++count;
  fs::remove_all(scratch / "list");
  for (std::size_t i = 0; i < count; ++i) sheets.push_back(read_sheet(path, i, scratch / "sheet"));
  return sheets;
}

}  // namespace

// Prepares all inputs first, then compares outputs if a reference is given, and only then
// measures. Bad arguments give status 2, while a failed run or a difference in the outputs gives
// 1.
int main(int argc, char** argv) {
  std::string cli, reference;
  int runs = 3;
  std::vector<std::size_t> sizes = {10000, 100000, 300000};
  fs::path work;
  bool webifc = true, civil = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop doesn't read it as an option. With no value left it
    // throws, and the handler below reports it just as it does a number that can't be parsed.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--cli") cli = fs::absolute(next()).string();
      else if (arg == "--reference") reference = fs::absolute(next()).string();
      else if (arg == "--runs") runs = std::stoi(next());
      else if (arg == "--work") work = fs::absolute(next());
      else if (arg == "--no-webifc") webifc = false;
      else if (arg == "--no-civil") civil = false;
      else if (arg == "--sizes") {
        // The given sizes replace the defaults: "10000,100000" leaves exactly these two.
        sizes.clear();
        std::stringstream list(next());
        for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
      } else throw std::invalid_argument("unknown argument " + arg);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_compare_webifc: %s\n", e.what());
      return 2;
    }
  }
  // At least one run is needed, since the medians and ratios would otherwise be taken from empty
  // lists.
  if (cli.empty() || runs < 1) {
    std::fprintf(stderr,
                 "usage: bench_compare_webifc --cli PATH [--reference OLD_CLI] [--runs N] [--sizes N,N] "
                 "[--work DIR] [--no-webifc] [--no-civil]\n");
    return 2;
  }
  try {
    // Remembered here because work is filled in on the next line; at the end only a folder made by
    // this process is removed, never one given with --work.
    const bool temporary = work.empty();
    if (temporary) work = bench::make_temp_folder("velmora_bench_compare_");
    // IFC and civil runs get separate workspaces, each with its own code data, models and output
    // folder.
    const fs::path ifc_ws = work / "ifc", civil_ws = work / "civil";
    make_workspace(ifc_ws, IFC_CODE_VERSION, ifc_codedata_workbook());
    std::vector<fs::path> models;
    // models[i] belongs to sizes[i]; the loops below rely on the two lists running in step.
    for (std::size_t n : sizes) models.push_back(synthetic_model(ifc_ws, n));
    const fs::path civil_xlsx = civil_ws / "models" / "civil_50000.xlsx";
    const fs::path civil_xml = civil_ws / "models" / "landxml_5000x8.xml";
    if (civil) {
      make_workspace(civil_ws, bench::CODE_VERSION, civil_codedata_workbook());
      if (!fs::exists(civil_xlsx)) bench::write_workbook(civil_xlsx, 50000);
      if (!fs::exists(civil_xml)) bench::write_landxml(civil_xml, 5000);
    }
    // Any installation is done here, before the first measurement.
    const fs::path script = webifc ? prepare_webifc() : fs::path();

    // The first run of each workspace builds the code data cache; the measured ones use it.
    auto model_args = [](const fs::path& model) { return std::vector<std::string>{"models/" + model.filename().string()}; };
    // The model paths are relative to the workspace, which run_child makes the working folder of
    // the program.
    const std::vector<std::string> xlsx_args{"--type", "Excel", "models/" + civil_xlsx.filename().string()};
    const std::vector<std::string> xml_args{"--type", "J-LandXML", "models/" + civil_xml.filename().string()};
    run_velmora(ifc_ws, cli, model_args(models.front()));
    if (civil) run_velmora(civil_ws, cli, xml_args);

    if (!reference.empty()) {
      std::printf("outputs of %s against %s:\n", cli.c_str(), reference.c_str());
      const fs::path scratch = work / "compare";
      auto compare = [&](const fs::path& ws, const std::vector<std::string>& args, const std::string& label) {
        // Emptied before each comparison, because a folder can't be renamed onto a "before" that
        // still has files in it.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        run_velmora(ws, reference, args);
        // The reference's results have to leave output/ before the next run, which deletes that
        // folder.
        fs::rename(run_folder(ws), scratch / "before");
        run_velmora(ws, cli, args);
        std::string why;
        const bool same = compare_outputs(scratch / "before", run_folder(ws), scratch, why);
        std::printf("  %-24s %s\n", label.c_str(), same ? "identical" : ("DIFFERENT: " + why).c_str());
        std::fflush(stdout);
        return same;
      };
      bool all = true;
      // compare stands before && so that it is called even after an earlier difference; the other
      // way round, the first failure would skip the remaining models.
      for (const auto& model : models) all = compare(ifc_ws, model_args(model), model.filename().string()) && all;
      if (civil) {
        all = compare(civil_ws, xlsx_args, civil_xlsx.filename().string()) && all;
        all = compare(civil_ws, xml_args, civil_xml.filename().string()) && all;
      }
      // A difference ends the program before anything is timed, as speeds are worth comparing only
      // between equal outputs.
      if (!all) return 1;
      // A child's peak memory counts the pages it shares with this process when forked: the
      // tables read back for the comparison are given back to the system first.
      malloc_trim(0);
    }

    // Keyed by object count, the same key the printing below uses.
    std::map<std::size_t, Series> velmora, web;
    Series civil_xlsx_runs, civil_xml_runs;
    // Each round runs every model and program once, so a slow spell of the machine is spread over
    // all series and does not fall on one of them.
    for (int r = 0; r < runs; ++r) {
      for (std::size_t i = 0; i < models.size(); ++i) {
        velmora[sizes[i]].add(run_velmora(ifc_ws, cli, model_args(models[i])));
        if (webifc) {
          // Started through run_child directly, as the script writes no output folder. Its status
          // is checked here for the same reason as in run_velmora.
          const Usage u = run_child(ifc_ws, {"node", script.string(), models[i].string()});
          if (u.status != 0) throw std::runtime_error("the web-ifc script failed");
          web[sizes[i]].add(u);
        }
      }
      if (civil) {
        civil_xlsx_runs.add(run_velmora(civil_ws, cli, xlsx_args));
        civil_xml_runs.add(run_velmora(civil_ws, cli, xml_args));
      }
    }

    std::printf("median of %d runs each, whole processes (%s)\n", runs, cli.c_str());
    for (std::size_t i = 0; i < models.size(); ++i) {
      const double mb = static_cast<double>(fs::file_size(models[i])) / (1024.0 * 1024.0);
      // The target grows with the model: 100 MB allows 1.5 * 100 + 50 = 200 MB. It is printed for
      // reading beside the peak and not enforced.
      std::printf("synthetic IFC4, %zu objects, %.1f MB (memory target %.0f MB)\n", sizes[i], mb, 1.5 * mb + 50);
      print_row("velmora-cli", velmora[sizes[i]]);
      if (webifc) {
        print_row("web-ifc open+read", web[sizes[i]]);
        // Below 1 means that velmora-cli took less time than web-ifc.
        std::printf("  ratio (wall) %.3f, ratio (cpu) %.3f\n", median(velmora[sizes[i]].wall) / median(web[sizes[i]].wall),
                    median(velmora[sizes[i]].cpu) / median(web[sizes[i]].cpu));
      }
    }
    // The factor 1e6 turns seconds into milliseconds and one object into a thousand: 2 s for
    // 100,000 objects is 20 ms. Figures that stay level across the sizes show linear growth, which
    // takes at least two sizes to see.
    if (models.size() > 1) {
      std::printf("cost per 1000 objects (cpu):");
      for (std::size_t i = 0; i < models.size(); ++i)
        std::printf(" %zu: %.2f ms", sizes[i], 1e6 * median(velmora[sizes[i]].cpu) / static_cast<double>(sizes[i]));
      std::printf("\n");
    }
    if (civil) {
      std::printf("civil workbook, 50,000 rows\n");
      print_row("velmora-cli", civil_xlsx_runs);
      std::printf("J-LandXML, 5,000 cross sections x 8 surfaces\n");
      print_row("velmora-cli", civil_xml_runs);
    }
    if (temporary) fs::remove_all(work);
  } catch (const std::exception& e) {
    // Failures from the preparation, the child processes and the file work all end up here with
    // their message and status 1.
    std::fprintf(stderr, "bench_compare_webifc: %s\n", e.what());
    return 1;
  }
  return 0;
}
