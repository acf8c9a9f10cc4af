#pragma once
// The record every run folder keeps for a later comparison (run_record.json): the model files,
// the work items as the estimation XML totals them, the objects of an IFC run and what the run
// found per file. Users open and edit result.xlsx, so a comparison never reads it back.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::compare {

inline constexpr std::string_view RECORD_FILE_NAME = "run_record.json";
inline constexpr std::string_view RECORD_FORMAT = "velmora-run-record";
// Raised whenever the record's layout changes; a record of another version is not read.
inline constexpr int RECORD_VERSION = 1;

// A problem the run found: a code of a file, at an object (IFC, by GlobalId) or a row (civil,
// its row in the check sheet), and the property or column where known. A code of the whole
// file has neither object nor row.
struct Finding {
  std::string code;
  std::string guid;
  std::string entity;
  long long row = 0;  // 0: no row
  std::string property;
  bool operator==(const Finding&) const = default;
};

// An IFC object: its work item (連続体系管理番号), its answers (規格 properties as
// "name=value") and its quantity as written in the model, as text.
struct RecordedObject {
  std::string guid;
  std::string entity;
  std::string name;
  std::string work_item;
  std::vector<std::string> answers;
  std::string quantity;
  bool operator==(const RecordedObject&) const = default;
};

struct RecordedFile {
  std::string name;          // the file name as the log lists it
  std::string project_guid;  // IfcProject GlobalId; empty for civil files or when not read
  std::vector<RecordedObject> objects;
  std::vector<Finding> findings;
  bool operator==(const RecordedFile&) const = default;
};

// One work item and set of answers with its total rounded as the estimation XML writes it.
struct WorkItem {
  std::string code;                      // 連続体系管理番号
  std::array<std::string, 5> level_names;  // 事業区分 .. 細別
  std::vector<std::string> answers;
  std::string unit;
  std::string quantity;
  bool operator==(const WorkItem&) const = default;
};

struct RunRecord {
  int version = RECORD_VERSION;
  std::string application_version;
  std::string model_type;
  std::string code_version;
  std::string run_time;  // YYYY-MM-DDTHH:MM:SS, local
  bool had_problems = false;
  std::vector<RecordedFile> files;
  std::vector<WorkItem> work_items;
  bool operator==(const RunRecord&) const = default;
};

// The record as JSON text (UTF-8, one object per line for the objects); the same record always
// gives the same bytes.
std::string record_json(const RunRecord& record);

// A record file that cannot be used; kind says why, for the message.
struct RecordError : std::runtime_error {
  enum class Kind { Unreadable, OtherVersion };
  RecordError(Kind k, int found_version, const std::string& what)
      : std::runtime_error(what), kind(k), version(found_version) {}
  Kind kind;
  int version;
};
RunRecord parse_record(std::string_view json);

}  // namespace velmora::compare
