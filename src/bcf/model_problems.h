#pragma once
// What a BCF package needs to know of one model file of a run: its identity and, per error
// code, the objects that have the problem with where they stand. Gathered from the run's
// findings, and read from the model while it is open.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/placement.h"
#include "ifc/step/model.h"
#include "shared/findings.h"
#include "shared/ordered_map.h"

namespace velmora::bcf {

using Point = ifc::Point;

// An object that has a problem: its GlobalId as written and, where its placement could be
// read, its placement origin in metres in the model's world coordinates.
struct ProblemObject {
  std::string guid;
  std::optional<Point> origin;
  bool operator==(const ProblemObject&) const = default;
};

struct ModelProblems {
  std::string file_name;     // the model's key in the error dictionary
  std::string project_guid;  // GlobalId of the IfcProject as written; empty when not read
  std::string time_stamp;    // time stamp of the header's FILE_NAME as written; empty when none
  // The objects that have a problem, each once, in the order met.
  std::vector<ProblemObject> objects;
  // Per error code of the file, in the log's order, the objects that have it: places in
  // objects, each once, in the order met.
  OrderedMap<std::string, std::vector<std::size_t>> codes;

  bool has_objects() const { return !objects.empty(); }
  // The GlobalIds of a code's objects in order; none for a code not listed.
  std::vector<std::string> guids_of(const std::string& code) const;
};

// The objects of each code of one file, from the run's findings: those with a row first, then
// the located ones; each GlobalId once, placed by the origin the walk read for it.
void gather_objects(ModelProblems& file, const Findings& findings);

// The project's GlobalId and the placement origins of the gathered objects, found among all
// products. Placements that cannot be read (another kind of placement, a broken chain, no
// length unit) are left out; a model that cannot be read at all leaves the file as it was.
// Never throws for model content.
void read_model(ModelProblems& file, const ifc::Model& model);

// The time stamp of the header's FILE_NAME as written; empty when the file or its header
// cannot be read that far.
std::string read_header_time_stamp(const std::filesystem::path& path);

// What the package needs of a converted file beyond its findings, read while its model was
// open: its identity. Its objects are gathered later from the findings, without the model,
// while the run's other files are written.
struct ConvertedFile {
  std::string file_name;     // the model's key in the error dictionary
  std::string project_guid;  // as in ModelProblems
  std::string time_stamp;
};

// The file's record, read while its model is open (null when it did not open). Nothing when
// the findings hold no problem under the file's name.
std::optional<ConvertedFile> converted_file(const std::string& file_name, const std::string& path,
                                           const ifc::Model* model, const Findings& findings);

// The problems of a converted file: its objects gathered from the findings, placed by the
// origins the walk read. Without the model, an object the walk did not place stays without an
// origin; the walk places every object it records a finding for whenever the project has a
// length unit.
ModelProblems problems_of(const ConvertedFile& file, const Findings& findings);

// The problems of one converted file while its model is at hand (null when it did not open):
// as problems_of, and the objects the walk did not place are read from the model, by their
// instances where known, else looked for among all products by GlobalId. Nothing when the
// findings hold no problem under the file's name.
std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const ifc::Model* model, const Findings& findings);

}  // namespace velmora::bcf
