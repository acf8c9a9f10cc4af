#pragma once
// The record every run folder keeps for a later comparison (run_record.json): the model files,
// the work items as the estimation XML totals them, the objects of an IFC run and what the run
// found per file. Users open and edit result.xlsx, so a comparison never reads it back.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <functional>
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

// An object's fields as the record writes them, viewed where they are kept.
struct ObjectFields {
  std::string_view guid, entity, name, work_item;
  std::span<const std::string_view> answers;
  std::string_view quantity;
};

RecordedObject recorded_object(const ObjectFields& fields);

// The objects of a file, all their fields in one text, in the record's order (guid, entity,
// name, work_item, the answers, quantity): an earlier run of a large model is held in little
// more than its record's text.
class ObjectList {
 public:
  ObjectList() = default;
  ObjectList(std::initializer_list<RecordedObject> objects);
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  void push_back(const RecordedObject& object);
  // The object at index i viewed in the list; the views of its answers are kept in answers.
  ObjectFields fields(std::size_t i, std::vector<std::string_view>& answers) const;
  std::string_view guid(std::size_t i) const { return field(starts_[i]); }
  std::string_view entity(std::size_t i) const { return field(starts_[i] + 1); }
  RecordedObject operator[](std::size_t i) const;  // a copy
  bool operator==(const ObjectList&) const = default;

  // Filled as a record is read: begin_object, then the object's fields in order. The text is
  // limited to 4 GiB (std::overflow_error).
  void begin_object() { starts_.push_back(static_cast<std::uint32_t>(ends_.size())); }
  void add_field(std::string_view text);
  // Room for about this much text of fields; what a list did not use is given back by trim.
  void reserve_text(std::size_t bytes);
  void trim();

 private:
  std::string_view field(std::size_t f) const {
    const std::uint32_t begin = f == 0 ? 0 : ends_[f - 1];
    return std::string_view(text_).substr(begin, ends_[f] - begin);
  }
  std::string text_;
  std::vector<std::uint32_t> ends_;    // per field: where it ends in text_
  std::vector<std::uint32_t> starts_;  // per object: its first field in ends_
};

struct RecordedFile {
  std::string name;          // the file name as the log lists it
  std::string project_guid;  // IfcProject GlobalId; empty for civil files or when not read
  ObjectList objects;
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

// The objects of a run's files, each viewed as the record writes it: kept in a record, or in the
// rows of the run that is being written.
class RunObjects {
 public:
  virtual ~RunObjects() = default;
  // The objects of the record's file at index file, in order. The views last for the call.
  virtual void each(std::size_t file, const std::function<void(const ObjectFields&)>& take) const = 0;
};

// The objects a record holds.
class RecordObjects final : public RunObjects {
 public:
  explicit RecordObjects(const RunRecord& record) : record_(record) {}
  void each(std::size_t file, const std::function<void(const ObjectFields&)>& take) const override;

 private:
  const RunRecord& record_;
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

// Gives each finding at an object the entity of the file's object of its GlobalId: the objects
// the file holds, or those of the record's file at index file.
void fill_finding_entities(RecordedFile& file);
void fill_finding_entities(RecordedFile& file, const RunObjects& objects, std::size_t index);

}  // namespace velmora::compare
