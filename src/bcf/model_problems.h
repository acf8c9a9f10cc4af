#pragma once
// What a BCF package needs to know of one model file of a run: its identity and, per error
// code, the objects that have the problem with where they stand. Gathered from the run's rows
// and error dictionary, and read from the model while it is open.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "shared/error_dict.h"
#include "shared/ordered_map.h"

namespace velmora::bcf {

struct Point {
  double x = 0, y = 0, z = 0;
  bool operator==(const Point&) const = default;
};

struct ModelProblems {
  std::string file_name;     // the model's key in the error dictionary
  std::string project_guid;  // GlobalId of the IfcProject as written; empty when not read
  std::string time_stamp;    // time stamp of the header's FILE_NAME as written; empty when none
  // Per error code, the GlobalIds of the objects that have it, each once, in the order met.
  OrderedMap<std::string, std::vector<std::string>> objects;
  // Placement origins in metres, in the model's world coordinates, of those objects whose
  // placement could be read.
  std::unordered_map<std::string, Point> origins;
  bool has_objects() const;
};

// The objects of each code of one file: the rows [first_row, end_row) whose error column
// carries the code, then the objects named in the code's occurrence locations ("IfcWall [GUID]").
void gather_objects(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
                    std::size_t end_row, const FileErrors* errors);

// The project's GlobalId and the placement origins of the gathered objects. Placements that
// cannot be read (another kind of placement, a broken chain, no length unit) are left out; a
// model that cannot be read at all leaves the file as it was. Never throws for model content.
void read_model(ModelProblems& file, const ifc::Model& model);

// The metres in one length unit of the project (IfcSIUnit with its prefix, or a unit based on
// a conversion); nothing when the project names no readable length unit.
std::optional<double> project_length_unit(const ifc::Model& model);

// The time stamp of the header's FILE_NAME as written; empty when the file or its header
// cannot be read that far.
std::string read_header_time_stamp(const std::filesystem::path& path);

// The problems of one converted file: its objects gathered from the rows appended for it (from
// first_row on) and its entry of the error dictionary, its identity and placements read from
// the model when it opened (null otherwise) and its header's time stamp. Nothing when the run
// recorded no problem under the file's name. The placements are read from the rows' instances
// and from the located objects (those convert named in occurrence locations); objects known by
// neither are looked for among all products.
std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const ifc::Model* model, const std::vector<ifc::ObjectRow>& rows,
                                            std::size_t first_row, const ErrorDict& error_dict,
                                            const std::vector<ifc::EntityId>& located = {});

}  // namespace velmora::bcf
