// velmora-cli: the conversion run without the window, for scripts and the demo. It works in
// the current folder exactly like the window (data/ and output/ there) but never writes
// data/config.json.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "app/ids_export.h"
#include "app/run.h"
#include "app/run_comparison.h"
#include "shared/console.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"
#include "shared/progress.h"
#include "shared/util.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"
#include "workspace/startup.h"

namespace {

using namespace velmora;

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_MODEL_PROBLEMS = 1;
constexpr int EXIT_WORKSPACE = 2;
constexpr int EXIT_UNEXPECTED = 3;

constexpr std::string_view HELP_USAGE = R"(Usage: velmora-cli [--codedata FILE_NAME] [--type IFC|J-LandXML|Excel]
                   [--compare-with RUN_FOLDER] MODEL_PATH...
       velmora-cli --export-ids FILE.ids [--codedata FILE_NAME]

Converts BIM/CIM model files into the estimation XML, as the Execute button of the
velmora window does. Run it inside a working folder: the code data workbooks are read
from data/ (codedata_YYYYMM_NN.xlsx) and every run writes output/<YYYYMMDD_HHMMSS>/
with log.txt, result.xlsx and, when no problem was found, result.xml.

Options:
)";

constexpr std::string_view HELP_END = R"(
Several IFC files may be given; they are converted in one run. J-LandXML and Excel
take one file. The progress lines and the message the window would show are written
to the standard output. The settings file data/config.json is neither read nor written.

The IDS file describes the quantity property sets of the MVD v1.3 layout
(工事工種体系_YYYYMM_NN); the code data workbook is loaded as for a run.

Exit status:
  0  converted without problems (result.xml written), or the IDS file written
  1  the model had problems (see log.txt and result.xlsx in the run folder)
  2  a workspace or usage problem, the code data workbook could not be used, the
     earlier run folder cannot be compared with, or the IDS file could not be written
  3  an unexpected failure (details on the standard error stream)
)";

int usage_error(const std::string& text) {
  std::cerr << "velmora-cli: " << text << "\n" << "Try 'velmora-cli --help'.\n";
  return EXIT_WORKSPACE;
}

void show_error(const std::string& message) { current_dialogue_func(message, ErrorLevel::ERROR, nullptr); }

// The run's progress as one line on a terminal's standard error, redrawn in place and taken
// away before any standard output line, so that those lines read as without it.
class TerminalStatus {
 public:
  static constexpr std::size_t MAX_NAME_CODE_POINTS = 40;  // keeps the line on one terminal row

  void show(const ProgressState& state) {
    ProgressState shown = state;
    shown.file_name = shortened(state.file_name);
    std::string line = progress_line_text(shown);
    if (state.fraction >= 0) line += " " + std::to_string(static_cast<int>(state.fraction * 100)) + "%";
    if (visible_ && line == line_) return;
    std::cerr << '\r' << line << "\x1b[K" << std::flush;
    line_ = std::move(line);
    visible_ = true;
  }
  void clear() {
    if (!visible_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    visible_ = false;
    line_.clear();
  }

 private:
  static std::string shortened(const std::string& name) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;  // continuation byte
      if (++count > MAX_NAME_CODE_POINTS) return name.substr(0, i) + "…";
    }
    return name;
  }

  bool visible_ = false;
  std::string line_;
};

int exit_status(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Success: return EXIT_CLEAN;
    case RunOutcome::ModelProblems: return EXIT_MODEL_PROBLEMS;
    case RunOutcome::CodedataFailure: return EXIT_WORKSPACE;
    case RunOutcome::UnexpectedFailure: return EXIT_UNEXPECTED;
    case RunOutcome::Cancelled: return EXIT_UNEXPECTED;  // nothing here cancels
    case RunOutcome::EarlierRunRefused: return EXIT_WORKSPACE;
  }
  return EXIT_UNEXPECTED;
}

// The start-up checks of the working folder; on success the names of its code data workbooks,
// and the first of them when none was chosen.
bool check_workspace(std::string& codedata_name, std::vector<std::string>& names) {
  std::vector<std::filesystem::path> codedata_paths;
  if (auto message = run_startup_checks(current_working_folder(), codedata_paths)) {
    show_error(*message);
    return false;
  }
  for (const auto& p : codedata_paths) names.push_back(path_to_utf8(p.filename()));
  if (codedata_name.empty()) codedata_name = names.front();
  return true;
}

// The path of a code data workbook in data/, as a run addresses it.
std::string workbook_path_of(const std::string& codedata_name) {
  RunRequest request;
  request.codedata_directory = std::string(DATA_DIR.substr(2));
  request.codedata_name = codedata_name;
  return codedata_workbook_path(request);
}

bool is_workbook_name(const std::vector<std::string>& names, const std::string& codedata_name) {
  return std::find(names.begin(), names.end(), codedata_name) != names.end();
}

std::string not_a_workbook_name(const std::string& codedata_name) {
  return codedata_name + " is not a code data workbook name (codedata_YYYYMM_NN.xlsx)";
}

// The code data workbook as an IDS file: the workbook is checked and loaded as a run loads it
// (cache included), and its failures end the command as they end a run.
int export_ids(const std::string& target_text, std::string codedata_name) {
  std::vector<std::string> names;
  if (!check_workspace(codedata_name, names)) return EXIT_WORKSPACE;
  IdsExport ids(workbook_path_of(codedata_name), nullptr);
  if (!ids.check_workbook()) return EXIT_WORKSPACE;
  if (!is_workbook_name(names, codedata_name)) return usage_error(not_a_workbook_name(codedata_name));
  if (!ids.make()) return ids.outcome() == IdsExport::Outcome::UnexpectedFailure ? EXIT_UNEXPECTED : EXIT_WORKSPACE;
  std::filesystem::path target = path_from_utf8(target_text);
  std::error_code ec;
  if (std::filesystem::path absolute = std::filesystem::absolute(target, ec); !ec) target = absolute;
  return ids.write(target) ? EXIT_CLEAN : EXIT_WORKSPACE;
}

// What the command line asks for.
struct Arguments {
  std::string codedata_name;
  std::optional<std::string> ids_target;
  std::string model_type = std::string(BimCimModelType::IFC);
  std::vector<std::string> model_paths;  // in the order given, as the messages and the log show them
  std::optional<std::string> compare_with;
};

// One option of the command line: its names, the name of its value (empty: it takes none), its
// lines in the help text and what it does. A handler that gives an exit status ends the
// command with it.
struct Option {
  std::vector<std::string_view> names;
  std::string_view value_name;
  std::vector<std::string_view> help;
  std::optional<int> (*handle)(Arguments& arguments, const std::string& value);
};

constexpr std::size_t HELP_COLUMN = 24;  // where the options' help lines start

std::string help_text();

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {{"--codedata"},
       "FILE_NAME",
       {"code data workbook in data/ (default: the first one by name)"},
       [](Arguments& arguments, const std::string& value) -> std::optional<int> {
         arguments.codedata_name = value;
         return std::nullopt;
       }},
      {{"--type"},
       "TYPE",
       {"model type: IFC (default), J-LandXML or Excel"},
       [](Arguments& arguments, const std::string& value) -> std::optional<int> {
         arguments.model_type = value;
         return std::nullopt;
       }},
      {{"--compare-with"},
       "RUN_FOLDER",
       {"compare the run with an earlier run folder of the same model",
        "type (output/<YYYYMMDD_HHMMSS>): changes.xlsx is written beside",
        "the other files and, for IFC, result.bcf closes the problems",
        "that were fixed"},
       [](Arguments& arguments, const std::string& value) -> std::optional<int> {
         arguments.compare_with = value;
         return std::nullopt;
       }},
      {{"--export-ids"},
       "FILE",
       {"write the code data workbook's requirements as an IDS file",
        "(for the model's authors to check their IFC models against",
        "before they export them); no model file is converted"},
       [](Arguments& arguments, const std::string& value) -> std::optional<int> {
         arguments.ids_target = value;
         return std::nullopt;
       }},
      {{"-h", "--help"},
       "",
       {"show this text"},
       [](Arguments&, const std::string&) -> std::optional<int> {
         std::cout << help_text();
         return EXIT_CLEAN;
       }},
  };
  return table;
}

std::string help_text() {
  std::string text(HELP_USAGE);
  for (const Option& option : options()) {
    std::string head = "  ";
    for (std::size_t i = 0; i < option.names.size(); ++i) head += (i ? ", " : "") + std::string(option.names[i]);
    if (!option.value_name.empty()) head += " " + std::string(option.value_name);
    // A head too long for the column stands on a line of its own.
    if (head.size() + 2 > HELP_COLUMN) {
      text += head + "\n";
      head.clear();
    }
    head.resize(HELP_COLUMN, ' ');
    for (std::size_t i = 0; i < option.help.size(); ++i)
      text += (i == 0 ? head : std::string(HELP_COLUMN, ' ')) + std::string(option.help[i]) + "\n";
  }
  return text + std::string(HELP_END);
}

const Option* find_option(std::string_view arg) {
  for (const Option& option : options())
    if (std::find(option.names.begin(), option.names.end(), arg) != option.names.end()) return &option;
  return nullptr;
}

// Reads the arguments in order; an exit status when the command ends with them.
std::optional<int> parse_arguments(const std::vector<std::string>& argv, Arguments& arguments) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (const Option* option = find_option(arg)) {
      std::string value;
      if (!option->value_name.empty()) {
        if (i + 1 >= argv.size()) return usage_error(arg + " needs a value");
        value = argv[++i];
      }
      if (std::optional<int> status = option->handle(arguments, value)) return status;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option " + arg);
    // Each argument is one path, whatever characters its name holds.
    arguments.model_paths.push_back(native_path_text(path_from_utf8(arg)));
  }
  return std::nullopt;
}

int run(const std::vector<std::string>& argv) {
  Arguments arguments;
  if (std::optional<int> status = parse_arguments(argv, arguments)) return *status;
  std::string& codedata_name = arguments.codedata_name;
  const std::string& model_type = arguments.model_type;
  if (arguments.ids_target) {
    if (!arguments.model_paths.empty()) return usage_error("--export-ids takes no model file");
    if (arguments.compare_with) return usage_error("--export-ids takes no --compare-with");
    if (arguments.ids_target->empty()) return usage_error("--export-ids needs a file name");
    return export_ids(*arguments.ids_target, codedata_name);
  }
  if (std::find(BimCimModelType::ALL.begin(), BimCimModelType::ALL.end(), model_type) == BimCimModelType::ALL.end())
    return usage_error("unknown model type " + model_type + " (IFC, J-LandXML or Excel)");
  if (arguments.model_paths.empty()) return usage_error("no model file given");
  if (arguments.compare_with && arguments.compare_with->empty()) return usage_error("--compare-with needs a folder");

  std::vector<std::string> names;
  if (!check_workspace(codedata_name, names)) return EXIT_WORKSPACE;
  const std::filesystem::path working_folder = current_working_folder();

  RunRequest request;
  request.codedata_directory = std::string(DATA_DIR.substr(2));
  request.codedata_name = codedata_name;
  request.model_type = model_type;
  request.model_paths = std::move(arguments.model_paths);
  request.output_dir = generic_path_text(working_folder / path_from_utf8("output"));
  request.process_ends_after_run = true;
  if (arguments.compare_with) request.compare_with = *arguments.compare_with;

  // The window's pre-run checks: a model path problem, then a vanished workbook.
  if (auto code = check_model_paths(request.model_paths, model_type)) {
    show_error(coded_message(*code));
    return EXIT_WORKSPACE;
  }
  if (auto code = check_codedata_workbook(codedata_workbook_path(request))) {
    show_error(coded_message(*code));
    return EXIT_WORKSPACE;
  }
  if (!is_workbook_name(names, codedata_name)) return usage_error(not_a_workbook_name(codedata_name));
  if (auto message = check_earlier_run(request)) {
    show_error(*message);
    return EXIT_WORKSPACE;
  }

  RunStart start = start_run(request.output_dir);
  if (!stderr_is_terminal()) return exit_status(run_conversion(request, start, nullptr).outcome);
  TerminalStatus status;
  set_before_console_output([&status] { status.clear(); });
  RunProgress progress([&status](const ProgressState& state) { status.show(state); });
  RunResult result = run_conversion(request, start, nullptr, &progress);
  status.clear();
  set_before_console_output({});
  return exit_status(result.outcome);
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_huge_page_heap(argv);
  grow_heap_in_large_steps();
  use_utf8_console();
  try {
    return run(utf8_arguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "velmora-cli: " << e.what() << "\n";
    return EXIT_UNEXPECTED;
  }
}
