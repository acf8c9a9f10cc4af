#pragma once
// The earlier run folder a run is compared with: checked and read before the run writes
// anything, so that a folder it cannot compare with ends the run with a message saying why.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/run_record.h"

namespace velmora::compare {

struct EarlierRun {
  std::filesystem::path folder;  // absolute
  std::string name;              // the folder's own name (YYYYMMDD_HHMMSS)
  RunRecord record;
};

// A folder the run cannot be compared with; what() is the message for the user.
struct EarlierRunError : std::runtime_error { using std::runtime_error::runtime_error; };

// Reads the folder's record (a path relative to the working folder or absolute). Throws
// EarlierRunError when the folder is missing, keeps no record (not a run folder, or written
// by a version that kept none), keeps one this version cannot read, or is of another model
// type than model_type.
// With head_only, only the record's head is read and checked (a quick check before a run, whose
// record is read whole beside the conversion).
EarlierRun load_earlier_run(const std::string& folder_text, const std::string& model_type, bool head_only = false);

// The run folders of an output folder that keep a record, newest first (by folder name).
std::vector<std::string> earlier_run_folders(const std::filesystem::path& output_folder);

}  // namespace velmora::compare
