#pragma once
// The run's IFC problems as a BCF-XML 2.1 package (result.bcf): one topic per model file and
// error code, in the log's order, each with a viewpoint that selects the objects that have the
// problem, for the model's author to import into the authoring software.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bcf/model_problems.h"
#include "shared/error_dict.h"

namespace velmora::bcf {

inline constexpr const char* BCF_VERSION = "2.1";
inline constexpr double FIELD_OF_VIEW = 60.0;  // degrees, horizontal; the format allows 45 to 60
inline constexpr double VIEW_ASPECT = 16.0 / 9.0;  // the width of the view the camera frames for, per height

// A perspective camera, in metres.
struct Camera {
  Point viewpoint;
  Point direction;  // unit length
  Point up;         // unit length, square to the direction
  double field_of_view = FIELD_OF_VIEW;
};

// A camera outside the extent of the points that looks at their centre from above at a slant,
// near enough that the extent fills the view, with every point inside a VIEW_ASPECT view
// whose horizontal angle is the field of view; a single point or a small extent is seen from
// a few metres. Nothing for no points, or for points too far apart for a double to hold the
// camera's place.
std::optional<Camera> camera_looking_at(const std::vector<Point>& points);
// Half the vertical angle of that view, in radians.
double vertical_half_angle();

// Identities that stay the same from run to run: version 5 UUIDs of the project's GlobalId,
// the file name and the code.
std::string topic_guid(const std::string& project_guid, const std::string& file_name, const std::string& code);
std::string viewpoint_guid(const std::string& project_guid, const std::string& file_name, const std::string& code);

// One file of the package: its path inside the zip and its bytes.
struct PackagePart {
  std::string name;
  std::string bytes;
};

// The parts in package order: bcf.version, then per topic <guid>/markup.bcf and, when the
// topic has objects, <guid>/viewpoint.bcfv. The error dictionary gives topics and order; the
// problems of a file (matched by file name) give its identity, objects and placements.
// Problems of no identified file (the entry of path checks) are the user's own and give no
// topic. No topic at all gives no parts.
std::vector<PackagePart> make_bcf_parts(const ErrorDict& error_dict, const std::vector<ModelProblems>& files,
                                        const std::tm& run_time);

// The parts as a zip archive (deflated, with a folder entry per topic), dated at the run time.
std::string zip_package(const std::vector<PackagePart>& parts, const std::tm& run_time);

// Whether the run has a topic to hand over: a problem recorded under a file's name (problems
// of no identified file, the entry of path checks, are the user's own).
bool has_topics(const ErrorDict& error_dict);

// The package's bytes, or nothing when the run has no topic to hand over.
std::optional<std::string> make_bcf_package(const ErrorDict& error_dict, const std::vector<ModelProblems>& files,
                                            const std::tm& run_time);

// A time stamp as the format's date-time: the text as written when it already is one
// (2025-04-01T10:00:00, with fractions or an offset), else nothing.
std::optional<std::string> xml_date_time(const std::string& text);
// The run time as a date-time with the local offset (2025-04-01T10:00:00+09:00).
std::string run_date_time(const std::tm& run_time);

}  // namespace velmora::bcf
