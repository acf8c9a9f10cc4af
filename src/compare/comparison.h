#pragma once
// A run compared with an earlier one from their two records: files paired, work item totals
// before and after, objects added, removed and changed, and problems fixed and new.
#include <optional>
#include <string>
#include <vector>

#include "compare/run_record.h"

namespace velmora::compare {

// Two files taken for one model: by file name, else (IFC) by IfcProject GlobalId. A file of
// one run only has the other name empty.
struct FilePairing {
  std::string earlier;
  std::string now;
  bool by_project = false;
  bool operator==(const FilePairing&) const = default;
};

struct QuantityChange {
  WorkItem item;                         // this run's names where it has the item
  std::optional<std::string> before;    // rounded as the estimation XML writes it
  std::optional<std::string> after;
  double difference = 0;                // after - before, a missing side as zero, rounded to 3 places
  bool changed() const { return before != after; }
};

enum class ObjectChangeKind { Added, Removed, Changed };

struct ObjectChange {
  ObjectChangeKind kind;
  std::string file;  // this run's file, the earlier one's for a removed object
  std::optional<RecordedObject> before, after;
};

enum class ProblemStatus { Fixed, New, Continuing };

// Per pair of files and code: how many objects (or rows) have it in each run.
struct ProblemCount {
  std::string file;  // this run's name, the earlier one's for a file of the earlier run only
  std::string code;
  long long before = 0, after = 0;
  ProblemStatus status;
};

// An object or row whose codes differ between the runs.
struct ObjectProblems {
  std::string file;
  std::string guid;  // IFC
  std::string entity;
  long long row = 0;  // civil
  std::vector<std::string> fixed, added;
};

struct Comparison {
  std::vector<FilePairing> files;
  std::vector<QuantityChange> quantities;
  std::vector<ObjectChange> objects;
  long long unchanged_objects = 0;
  std::vector<ProblemCount> problems;
  std::vector<ObjectProblems> object_problems;
  bool code_versions_differ = false;

  // The headline figures.
  long long changed_work_items() const;
  long long count(ObjectChangeKind kind) const;
  long long problems_fixed() const;  // object and code pairs gone
  long long problems_new() const;
};

// The objects of this run are those the record holds, or those of now_objects (the rows of the
// run being written, which the record then leaves out).
Comparison compare_records(const RunRecord& earlier, const RunRecord& now);
Comparison compare_records(const RunRecord& earlier, const RunRecord& now, const RunObjects& now_objects);

// Pairs the files: by name first, then the rest of IFC files by a shared project GlobalId.
std::vector<FilePairing> pair_files(const RunRecord& earlier, const RunRecord& now);

}  // namespace velmora::compare
