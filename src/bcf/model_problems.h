#pragma once
// What a BCF package needs to know of one model file of a run: its identity and, per error
// code, the objects that have the problem with where they stand. Gathered from the run's rows
// and error dictionary, and read from the model while it is open.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ifc/placement.h"
#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "shared/error_dict.h"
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

// The objects of each code of one file: the rows [first_row, end_row) whose error column
// carries the code, then the objects named in the code's occurrence locations ("IfcWall [GUID]").
void gather_objects(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
                    std::size_t end_row, const FileErrors* errors);

// The project's GlobalId and the placement origins of the gathered objects, found among all
// products. Placements that cannot be read (another kind of placement, a broken chain, no
// length unit) are left out; a model that cannot be read at all leaves the file as it was.
// Never throws for model content.
void read_model(ModelProblems& file, const ifc::Model& model);

// The time stamp of the header's FILE_NAME as written; empty when the file or its header
// cannot be read that far.
std::string read_header_time_stamp(const std::filesystem::path& path);

// What the conversion of one file leaves for its package, read while its model was open: its
// identity, the rows it appended, the origins the walk read for its objects with a problem and
// the located objects by GlobalId. Its objects are gathered from it later, without the model,
// while the run's other files are written.
struct ConvertedFile {
  std::string file_name;     // the model's key in the error dictionary
  std::string project_guid;  // as in ModelProblems
  std::string time_stamp;
  std::size_t first_row = 0, end_row = 0;  // the rows appended for the file
  std::vector<ifc::ObjectOrigin> origins;  // read by the walk, in object order
  std::vector<std::pair<std::string, ifc::EntityId>> located;  // GlobalId and instance
};

// The file's record, read while its model is open (null when it did not open) from the
// located objects; origins are the walk's. Nothing when the run recorded no problem under the
// file's name.
std::optional<ConvertedFile> converted_file(const std::string& file_name, const std::string& path,
                                           const ifc::Model* model, std::size_t first_row, std::size_t end_row,
                                           const ErrorDict& error_dict, std::span<const ifc::EntityId> located,
                                           std::vector<ifc::ObjectOrigin> origins);

// The problems of a converted file: its objects gathered from its rows and its entry of the
// error dictionary, placed by the origins the walk read, matched by instance. Without the
// model, an object the walk did not place stays without an origin; the walk places every
// object it records a problem for whenever the project has a length unit.
ModelProblems problems_of(const ConvertedFile& file, const std::vector<ifc::ObjectRow>& rows,
                          const ErrorDict& error_dict);

// What convert learnt of the objects it recorded a problem for while the model was at hand.
struct ConvertedObjects {
  std::span<const ifc::EntityId> located;       // named in occurrence locations, without a row
  std::span<const ifc::ObjectOrigin> origins;   // placements read during the conversion
};

// The problems of one converted file while its model is at hand (null when it did not open):
// as problems_of, and the objects the walk did not place are read from the model, from their
// row's instance or the located objects where known, else looked for among all products.
// Nothing when the run recorded no problem under the file's name.
std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const ifc::Model* model, const std::vector<ifc::ObjectRow>& rows,
                                            std::size_t first_row, const ErrorDict& error_dict,
                                            const ConvertedObjects& converted = {});

}  // namespace velmora::bcf
