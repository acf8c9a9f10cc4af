#pragma once
// The record every run folder keeps for a later comparison (run_record.json): the model files,
// the work items as the estimation XML totals them, the objects of an IFC run and what the run
// found per file. Users open and edit result.xlsx, so a comparison never reads it back.
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::compare {

inline constexpr std::string_view RECORD_FILE_NAME = "run_record.json";
inline constexpr std::string_view RECORD_FORMAT = "velmora-run-record";
// Raised whenever the record's layout changes. Version 1 kept each finding as an object with its
// entity; it is still read. A record of any other version is not.
inline constexpr int RECORD_VERSION = 2;

// A problem the run found: a code of a file, at an object (IFC, by GlobalId) or a row (civil,
// its row in the check sheet), and the property or column where known. A code of the whole
// file has neither object nor row.
struct Finding {
  std::string code;
  std::string guid;
  std::string entity;  // not written: read back from the file's object of the same GlobalId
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

// An object's fields as the record writes them, viewed where the run keeps them.
struct ObjectFields {
  std::string_view guid, entity, name, work_item;
  std::span<const std::string> answers;
  std::string_view quantity;
};

// The record as JSON text (UTF-8, one object or finding per line), in pieces of about a
// megabyte that are written one after another: a large model's record is never copied whole.
// The same record always gives the same bytes. A run writes the parts in order: begin, then
// per file begin_file, its objects, end_file, then finish.
class RecordWriter {
 public:
  explicit RecordWriter(const RunRecord& head);
  void begin_file(const RecordedFile& file);
  void object(const ObjectFields& object);
  void end_file(const RecordedFile& file);  // its findings
  std::vector<std::string> finish(const std::vector<WorkItem>& work_items);

 private:
  void next_piece();
  std::vector<std::string> pieces_;
  std::string out_;
  std::size_t objects_in_file_ = 0;
  std::size_t files_ = 0;
};

std::vector<std::string> record_pieces(const RunRecord& record);
std::string record_json(const RunRecord& record);

// A record file that cannot be used; kind says why, for the message.
struct RecordError : std::runtime_error {
  enum class Kind { Unreadable, OtherVersion };
  RecordError(Kind k, int found_version, const std::string& what)
      : std::runtime_error(what), kind(k), version(found_version) {}
  Kind kind;
  int version;
};
// Reads a record of this version or of version 1 without building a document of it: a large
// model's record is read in one pass into the record itself.
RunRecord parse_record(std::string_view json);

// The record's head only (format, version, the run's facts), read up to its files: a quick
// check of a large record. Members written after the files are not looked for.
RunRecord parse_record_head(std::string_view json);

// Gives each finding at an object the entity of the file's object of its GlobalId.
void fill_finding_entities(RecordedFile& file);

}  // namespace velmora::compare
