#pragma once
// What a run found: one typed list that the model readers fill as they meet each problem, and
// of which the error dictionary (and so log.txt), the error columns of the check sheet, the
// BCF package and the run record are views. Nothing reads a view back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/error_dict.h"

namespace velmora {

// A point in metres in a model's world coordinates.
struct Point {
  double x = 0, y = 0, z = 0;
  bool operator==(const Point&) const = default;
};

// The one copy of a code's text: codes of the catalogue without a lock, others kept once per
// program. Findings hold views of these.
std::string_view intern_code(std::string_view code);

inline constexpr std::uint32_t NO_INDEX = static_cast<std::uint32_t>(-1);

// An IFC object with at least one finding, once per file even when it has several.
struct FoundObject {
  std::uint64_t instance = 0;  // its instance id in the model; 0 when not known
  std::uint32_t guid_at = 0, guid_size = 0;      // GlobalId as written, in Findings::texts
  std::uint32_t entity_at = 0, entity_size = 0;  // entity name as the object sheet shows it
  // Its row of the object sheet over the run's files (NO_INDEX: it made no row). While a walk
  // fills a list of its own, the object's place in the file's walk instead.
  std::uint32_t row = NO_INDEX;
  bool placed = false;  // the walk read its placement (origin stays empty when unreadable)
  std::optional<Point> origin;
};

// One problem: a code of a file, at an IFC object or a check-sheet row or the file as a whole,
// with the property or column where known. Texts are kept once per list: a finding holds only
// numbers (Findings::code and Findings::property give its texts).
struct Finding {
  std::uint32_t file = 0;           // in Findings::file_names
  std::uint32_t object = NO_INDEX;  // in Findings::objects
  std::uint32_t row = NO_INDEX;     // civil: the row of the check sheet (0: its first row)
  std::uint32_t detail = NO_INDEX;  // the place as the log names it, in words
  std::uint32_t property = NO_INDEX;  // the property, column or label; none when the code names none
  std::uint16_t code = 0;
  bool counted = true;   // adds one to the code's count (a code counted per group marks one row)
  bool located = false;  // the log names the object as the occurrence location
};

// A value read from a model that the estimation XML cannot carry, with its exact place. It is
// no problem of the model by itself: the run names it only when the value reaches the XML.
struct UnwritableValue {
  enum class Kind : std::uint8_t { IfcObject, IfcProject, CivilRow };
  Kind kind = Kind::IfcObject;
  std::uint32_t file = 0;
  // IfcObject: the object sheet row (in a walk's own list the object's place in the walk);
  // CivilRow: the row as read, until a clean conversion sorts the rows for the XML and the
  // check sheet (civil::place_unwritable_values).
  std::uint32_t row = NO_INDEX;
  std::string entity, guid;   // IfcObject
  std::string_view property;  // the column of the check sheet (interned or static)
  std::string text;           // the whole value
};

class Findings {
 public:
  // The index of a file name, added when new. "" is the place of problems of no file (paths).
  std::uint32_t file(std::string_view name);
  const std::string& file_name(std::uint32_t file) const { return file_names_[file]; }
  const std::vector<std::string>& file_names() const { return file_names_; }

  // A problem of the file as a whole, optionally with the text that names its place. The
  // property texts given to the add functions are views that live as long as the program
  // (static, or kept by intern_entry_name).
  Finding& add(std::uint32_t file, std::string_view code, std::string_view detail = {},
               std::string_view property = {});
  // A problem at a row of the check sheet (civil).
  Finding& add_at_row(std::uint32_t file, std::string_view code, std::uint32_t row, std::string_view property = {},
                      bool counted = true);
  // An object for findings; its texts are copied once.
  std::uint32_t add_object(std::uint64_t instance, std::optional<std::string_view> guid, std::string_view entity,
                           std::uint32_t row);
  Finding& add_at_object(std::uint32_t file, std::string_view code, std::uint32_t object,
                         std::string_view property = {}, bool located = false);
  void add_unwritable(UnwritableValue value) { unwritable_.push_back(std::move(value)); }

  // Appends another list's findings after these (files matched by name).
  void append(Findings&& other);
  // How far the list is filled, and dropping what was added since (a file that turns out
  // unreadable keeps none of its findings). Not past a point the error dictionary was made at.
  struct Mark {
    std::size_t items = 0, objects = 0, texts = 0, details = 0, unwritable = 0;
  };
  Mark mark() const { return {items_.size(), objects_.size(), texts_.size(), details_.size(), unwritable_.size()}; }
  void roll_back(const Mark& mark);

  const std::vector<Finding>& items() const { return items_; }
  std::string_view code(const Finding& f) const { return codes_[f.code]; }
  std::string_view property(const Finding& f) const {
    return f.property == NO_INDEX ? std::string_view() : properties_[f.property];
  }
  std::vector<FoundObject>& objects() { return objects_; }
  const std::vector<FoundObject>& objects() const { return objects_; }
  std::vector<UnwritableValue>& unwritable() { return unwritable_; }
  const std::vector<UnwritableValue>& unwritable() const { return unwritable_; }
  bool empty() const { return items_.empty(); }

  // The object's GlobalId as written; nothing when it has none.
  std::optional<std::string_view> guid(const FoundObject& object) const;
  std::string_view entity(const FoundObject& object) const;
  const FoundObject* object_of(const Finding& f) const { return f.object == NO_INDEX ? nullptr : &objects_[f.object]; }
  // The finding's occurrence location as the log writes it: its detail, or for a located
  // object "IfcWall [GUID]"; empty for none.
  std::string location(const Finding& f) const;

  // The error dictionary of the findings: per file and code in the order first met, the count
  // and the locations. Kept and brought up to date on each call; call it once before threads
  // read it.
  const ErrorDict& error_dict() const;

 private:
  Finding& add_finding(std::uint32_t file, std::string_view code, std::string_view property);
  std::uint16_t code_id(std::string_view code);
  std::uint32_t property_id(std::string_view property);

  std::vector<std::string> file_names_;
  std::vector<std::string_view> codes_;       // interned
  std::vector<std::string_view> properties_;  // views that live as long as the program
  std::unordered_map<std::string_view, std::uint32_t> property_ids_;
  std::vector<Finding> items_;
  std::vector<FoundObject> objects_;
  std::string texts_;
  std::vector<std::string> details_;
  std::vector<UnwritableValue> unwritable_;
  mutable ErrorDict dict_;
  mutable std::size_t folded_ = 0;
};

// The codes of the findings [begin, end), joined by ",": the error column of the row they
// stand at.
std::string joined_codes(const Findings& findings, std::size_t begin, std::size_t end);

// Whether the estimation XML can carry every character of the text (XML 1.0 characters of
// valid UTF-8).
bool xml_can_carry(std::string_view text);

// The findings with an object of a file, in the order the views list objects: those whose
// object has a row first, in order, then the located ones by their codes in the log's order.
// Objects without a GlobalId are left out: nothing can select them.
std::vector<std::size_t> object_findings_in_order(const Findings& findings, std::uint32_t file);

}  // namespace velmora
