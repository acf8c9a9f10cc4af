#include "bcf/model_problems.h"

#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <unordered_set>

#include "ifc/step/step_text.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::bcf {

namespace {

using ifc::EntityId;
using ifc::Model;
using ifc::StepValue;

// The GlobalId of an occurrence location "IfcWall [GUID]"; empty for any other text.
std::string_view location_guid(std::string_view location) {
  if (location.size() < 3 || location.back() != ']') return {};
  const std::size_t open = location.rfind(" [");
  if (open == std::string_view::npos) return {};
  return location.substr(open + 2, location.size() - open - 3);
}

// Splits the error column's "ED3300-1,ED3400-1".
template <class F>
void for_each_code(std::string_view column, F&& f) {
  while (!column.empty()) {
    const std::size_t comma = column.find(',');
    f(column.substr(0, comma));
    if (comma == std::string_view::npos) break;
    column.remove_prefix(comma + 1);
  }
}

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
std::optional<Vec> normalised(Vec v) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 1e-12) || !std::isfinite(n)) return std::nullopt;
  return (1.0 / n) * v;
}

// A rigid placement: the axes of the local system and its origin, in world terms.
struct Frame {
  Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  Vec origin;
  Vec apply(Vec p) const { return origin + p.x * x + p.y * y + p.z * z; }
  Frame then(const Frame& local) const {  // the local frame placed in this one
    return {apply(local.x) - origin, apply(local.y) - origin, apply(local.z) - origin, apply(local.origin)};
  }
};

constexpr int MAX_CHAIN = 64;  // placements nested deeper are taken as a loop

std::optional<double> number(const StepValue& v) {
  if (v.kind == StepValue::Kind::Real) return std::isfinite(v.real) ? std::optional(v.real) : std::nullopt;
  if (v.kind == StepValue::Kind::Integer) return static_cast<double>(v.integer);
  if (v.kind == StepValue::Kind::Typed && v.items.size() == 1) return number(v.items.front());
  return std::nullopt;
}

// Two or three numbers of a list attribute (coordinates, direction ratios).
std::optional<Vec> triple(const StepValue& list) {
  if (list.kind != StepValue::Kind::List || list.items.size() < 2 || list.items.size() > 3) return std::nullopt;
  std::array<double, 3> c{0, 0, 0};
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    auto n = number(list.items[i]);
    if (!n) return std::nullopt;
    c[i] = *n;
  }
  return Vec{c[0], c[1], c[2]};
}

// The first attributes (at most three) of an instance, into out; gives how many there are.
// Read one by one from the text as written where the model has it: the parts of a placement
// are references, read without making a list of them.
std::size_t leading(const Model& model, EntityId id, std::size_t count, std::array<StepValue, 3>& out) {
  count = std::min(count, out.size());
  if (const std::optional<std::string_view> text = model.written_attributes(id)) {
    ifc::step::ValueReader reader(*text);
    reader.expect('(');
    if (reader.peek() == ')') return 0;
    std::size_t n = 0;
    while (n < count) {
      reader.read(&out[n++]);
      if (n == count || reader.peek() == ')') break;
      reader.expect(',');
    }
    return n;
  }
  std::vector<StepValue> a = model.attributes(id, count);
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = std::move(a[i]);
  return a.size();
}

// The numbers of an instance's first attribute, a list of two or three (coordinates, direction
// ratios); read from the text as written where the model has it, without making the list.
std::optional<Vec> leading_triple(const Model& model, EntityId id) {
  const std::optional<std::string_view> text = model.written_attributes(id);
  if (!text) {
    const std::vector<StepValue> a = model.attributes(id, 1);
    return a.empty() ? std::nullopt : triple(a[0]);
  }
  ifc::step::ValueReader reader(*text);
  reader.expect('(');
  if (reader.peek() != '(') return std::nullopt;
  reader.expect('(');
  if (reader.peek() == ')') return std::nullopt;
  std::array<double, 3> c{0, 0, 0};
  std::size_t n = 0;
  StepValue item;
  while (true) {
    reader.read(&item);
    const std::optional<double> v = number(item);
    if (!v || n == c.size()) return std::nullopt;
    c[n++] = *v;
    if (reader.peek() == ')') break;
    reader.expect(',');
  }
  if (n < 2) return std::nullopt;
  return Vec{c[0], c[1], c[2]};
}

class PlacementReader {
 public:
  explicit PlacementReader(const Model& model) : model_(model) {}

  // The world frame of an object placement, in model units; nothing when unreadable. The
  // placements others are placed in are kept: objects mostly share their parents only.
  std::optional<Frame> frame(EntityId placement, int depth = 0) {
    if (depth > MAX_CHAIN || !model_.contains(placement)) return std::nullopt;
    if (depth > 0)
      if (auto it = memo_.find(placement); it != memo_.end()) return it->second;
    std::optional<Frame> result;
    if (model_.is_a(placement, "IfcLocalPlacement")) {
      std::array<StepValue, 3> a;
      if (leading(model_, placement, 2, a) == 2 && a[1].kind == StepValue::Kind::Ref) {
        std::optional<Frame> local = relative(a[1].ref);
        if (local) {
          if (a[0].kind == StepValue::Kind::Ref) {
            if (std::optional<Frame> parent = frame(a[0].ref, depth + 1)) result = parent->then(*local);
          } else if (a[0].is_null()) {
            result = local;
          }
        }
      }
    }
    if (depth > 0) memo_.emplace(placement, result);
    return result;
  }

 private:
  std::optional<Vec> point(const StepValue& ref) {
    if (ref.kind != StepValue::Kind::Ref || !model_.contains(ref.ref) || !model_.is_a(ref.ref, "IfcCartesianPoint"))
      return std::nullopt;
    return leading_triple(model_, ref.ref);
  }
  // An unset direction is the default; a set one that cannot be read makes the placement unreadable.
  std::optional<Vec> direction(const StepValue& ref, Vec fallback) {
    if (ref.is_null()) return fallback;
    if (ref.kind != StepValue::Kind::Ref || !model_.contains(ref.ref) || !model_.is_a(ref.ref, "IfcDirection"))
      return std::nullopt;
    const std::optional<Vec> v = leading_triple(model_, ref.ref);
    return v ? normalised(*v) : std::nullopt;
  }
  // IfcAxis2Placement3D (Location, Axis, RefDirection) or IfcAxis2Placement2D (Location, RefDirection).
  std::optional<Frame> relative(EntityId id) {
    if (!model_.contains(id)) return std::nullopt;
    const bool three_d = model_.is_a(id, "IfcAxis2Placement3D");
    if (!three_d && !model_.is_a(id, "IfcAxis2Placement2D")) return std::nullopt;
    std::array<StepValue, 3> a;
    const std::size_t count = leading(model_, id, three_d ? 3 : 2, a);
    if (count == 0) return std::nullopt;
    const std::optional<Vec> origin = point(a[0]);
    const std::optional<Vec> z = three_d && count > 1 ? direction(a[1], {0, 0, 1}) : Vec{0, 0, 1};
    const std::size_t ref_index = three_d ? 2 : 1;
    const std::optional<Vec> ref = count > ref_index ? direction(a[ref_index], {1, 0, 0}) : Vec{1, 0, 0};
    if (!origin || !z || !ref) return std::nullopt;
    // The x axis is the reference direction made square to the z axis.
    std::optional<Vec> x = normalised(*ref - dot(*ref, *z) * *z);
    if (!x) return std::nullopt;
    return Frame{*x, cross(*z, *x), *z, *origin};
  }

  const Model& model_;
  std::unordered_map<EntityId, std::optional<Frame>> memo_;
};

// GlobalId and ObjectPlacement of a product. From the attributes as the file writes them where
// the model has them, the four between skipped rather than decoded: a pass over every product
// of a large model decodes only what it needs.
// The GlobalId is passed over when not asked for.
bool product_head(const Model& model, EntityId product, StepValue* global_id, StepValue& placement) {
  if (const std::optional<std::string_view> text = model.written_attributes(product)) {
    ifc::step::ValueReader reader(*text);
    reader.expect('(');
    reader.read(global_id);
    for (int k = 0; k < 4; ++k) {
      reader.expect(',');
      reader.read(nullptr);
    }
    reader.expect(',');
    reader.read(&placement);
    return true;
  }
  std::vector<StepValue> a = model.attributes(product, 6);  // GlobalId ... ObjectPlacement
  if (a.size() < 6) return false;
  if (global_id) *global_id = std::move(a[0]);
  placement = std::move(a[5]);
  return true;
}

std::optional<double> si_prefix(std::string_view prefix) {
  static const std::pair<std::string_view, double> PREFIXES[] = {
      {"EXA", 1e18},  {"PETA", 1e15}, {"TERA", 1e12}, {"GIGA", 1e9},   {"MEGA", 1e6},   {"KILO", 1e3},
      {"HECTO", 1e2}, {"DECA", 1e1},  {"DECI", 1e-1}, {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
      {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
  for (const auto& [name, factor] : PREFIXES)
    if (name == prefix) return factor;
  return std::nullopt;
}

// Metres in a length unit: IfcSIUnit (Dimensions, UnitType, Prefix, Name) or a unit based on
// a conversion (Dimensions, UnitType, Name, ConversionFactor -> IfcMeasureWithUnit).
std::optional<double> metres_in_unit(const Model& model, EntityId unit, int depth = 0) {
  if (depth > 8 || !model.contains(unit)) return std::nullopt;
  if (model.is_a(unit, "IfcSIUnit")) {
    const std::vector<StepValue> a = model.attributes(unit, 4);
    if (a.size() < 4 || a[1].kind != StepValue::Kind::Enum || a[1].text != "LENGTHUNIT") return std::nullopt;
    if (a[3].kind != StepValue::Kind::Enum || a[3].text != "METRE") return std::nullopt;
    if (a[2].is_null()) return 1.0;
    if (a[2].kind != StepValue::Kind::Enum) return std::nullopt;
    return si_prefix(a[2].text);
  }
  if (model.is_a(unit, "IfcConversionBasedUnit")) {
    const std::vector<StepValue> a = model.attributes(unit, 4);
    if (a.size() < 4 || a[1].kind != StepValue::Kind::Enum || a[1].text != "LENGTHUNIT") return std::nullopt;
    if (a[3].kind != StepValue::Kind::Ref || !model.contains(a[3].ref) || !model.is_a(a[3].ref, "IfcMeasureWithUnit"))
      return std::nullopt;
    const std::vector<StepValue> m = model.attributes(a[3].ref, 2);
    if (m.size() < 2 || m[1].kind != StepValue::Kind::Ref) return std::nullopt;
    const std::optional<double> value = number(m[0]);
    const std::optional<double> base = metres_in_unit(model, m[1].ref, depth + 1);
    if (!value || !base || !(*value > 0)) return std::nullopt;
    return *value * *base;
  }
  return std::nullopt;
}

std::optional<EntityId> the_project(const Model& model) {
  const std::vector<EntityId> projects = model.instances_of("IfcProject");
  if (projects.size() != 1) return std::nullopt;
  return projects.front();
}

// A gathered object whose instance is known, with the GlobalId it is selected by (a view of
// the rows' or the error dictionary's own text).
struct Known {
  EntityId id;
  std::string_view guid;
};

// What gathering learnt of where the gathered objects are in the model.
struct Whereabouts {
  std::vector<Known> known;  // in row order
  // GlobalIds gathered from rows that do not know their instance, and those of occurrence
  // locations, which name objects that have no row.
  std::unordered_set<std::string_view> unknown;
};

// Non-empty texts met, each once, by views of texts that outlive the set: a code of a large
// model meets a GlobalId per object, so the views are kept in one table of their own.
class TextSet {
 public:
  bool insert(std::string_view text) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = place_of(text);
    if (slots_[i].data()) return false;
    slots_[i] = text;
    ++count_;
    return true;
  }

 private:
  // The slot of the text, or the free slot where it goes (a view without data).
  std::size_t place_of(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(text) & mask;
    while (slots_[i].data() && slots_[i] != text) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<std::string_view> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), std::string_view());
    for (std::string_view text : old)
      if (text.data()) slots_[place_of(text)] = text;
  }
  std::vector<std::string_view> slots_;  // a power of two of them, at most half in use
  std::size_t count_ = 0;
};

void gather(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
            std::size_t end_row, const FileErrors* errors, Whereabouts* where) {
  if (!errors) return;
  // Per code, its list and the GlobalIds in it; the views are of the rows' and the
  // dictionary's own texts, which outlive this call.
  struct Gathered {
    std::vector<std::string>* list;
    TextSet seen;
  };
  std::unordered_map<std::string_view, Gathered> by_code;
  // Every code of the file gets its place in the log's order, objects or not; the lists are
  // taken once all are in, as adding one moves the others.
  for (const auto& [code, entry] : *errors) file.objects[code];
  for (const auto& [code, entry] : *errors) by_code[code].list = &file.objects[code];
  // Rows in a row mostly carry the same codes.
  std::string_view last_code;
  Gathered* last = nullptr;
  auto add = [&](std::string_view code, std::string_view guid) {
    if (guid.empty()) return false;
    if (!last || code != last_code) {
      auto it = by_code.find(code);
      if (it == by_code.end()) return false;
      last_code = it->first;
      last = &it->second;
    }
    if (!last->seen.insert(guid)) return false;
    last->list->emplace_back(guid);
    return true;
  };
  end_row = std::min(end_row, rows.size());
  for (std::size_t r = first_row; r < end_row; ++r) {
    const ifc::EntryList& entries = rows[r].entries;
    const Value* column = entries.find(IfcObjectColumn::ERROR_CODE);
    if (!column || !column->is_text() || column->text().empty()) continue;
    const Value* guid = entries.find(IfcObjectColumn::GUID);
    if (!guid || !guid->is_text()) continue;
    bool added = false;
    for_each_code(column->text(), [&](std::string_view code) { added |= add(code, guid->text()); });
    if (!where || !added) continue;
    if (rows[r].instance != 0)
      where->known.push_back({rows[r].instance, guid->text()});
    else
      where->unknown.insert(guid->text());
  }
  for (const auto& [code, entry] : *errors)
    for (const std::string& location : entry.occurrence_location) {
      const std::string_view guid = location_guid(location);
      if (add(code, guid) && where) where->unknown.insert(guid);
    }
}

void read_project_guid(ModelProblems& file, const Model& model) {
  try {
    if (const std::optional<EntityId> project = the_project(model)) {
      const StepValue id = model.attribute(*project, 0);
      if (id.kind == StepValue::Kind::String) file.project_guid = id.text;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

// The placement origin in metres of an object placement, when it can be read.
std::optional<Point> origin_of(PlacementReader& placements, const StepValue& placement, double metres) {
  if (placement.kind != StepValue::Kind::Ref) return std::nullopt;
  const std::optional<Frame> frame = placements.frame(placement.ref);
  if (!frame) return std::nullopt;
  const Vec o = metres * frame->origin;
  if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)) return std::nullopt;
  return Point{o.x, o.y, o.z};
}

constexpr std::size_t CHUNK = 4096;

// Runs f(placements, k, found) for k in [0, count) in chunks taken by a few threads, each with
// its own memo of parent placements, and keeps the points found in order of k: a GlobalId met
// twice takes the first one's point whatever the threads did.
template <class F>
void find_origins(ModelProblems& file, const Model& model, std::size_t count, F&& f) {
  const std::size_t chunk_count = (count + CHUNK - 1) / CHUNK;
  std::vector<std::vector<std::pair<std::string, Point>>> found(chunk_count);
  struct Worker {
    std::optional<PlacementReader> placements;
  };
  ChunkedWork work(chunk_count, 0);
  const auto failure = work.run<Worker>([&](Worker& worker, std::size_t c, bool) {
    if (!worker.placements) worker.placements.emplace(model);
    const std::size_t end = std::min(count, (c + 1) * CHUNK);
    for (std::size_t k = c * CHUNK; k < end; ++k) {
      try {
        f(*worker.placements, k, found[c]);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        // This object's placement is unreadable; the others still count.
      }
    }
  });
  if (failure) std::rethrow_exception(failure->error);
  std::size_t total = 0;
  for (const auto& chunk : found) total += chunk.size();
  file.origins.reserve(file.origins.size() + total);
  for (auto& chunk : found)
    for (auto& [guid, point] : chunk) file.origins.emplace(std::move(guid), point);
}

// The origins of the products among the model's whose GlobalId is wanted: a pass over every
// product of the model.
void place_by_scan(ModelProblems& file, const Model& model, double metres,
                   const std::unordered_set<std::string_view>& wanted) {
  const std::vector<EntityId> products = model.instances_of("IfcProduct");
  find_origins(file, model, products.size(), [&](PlacementReader& placements, std::size_t k, auto& found) {
    StepValue global_id, placement;
    if (!product_head(model, products[k], &global_id, placement)) return;
    if (global_id.kind != StepValue::Kind::String || !wanted.count(global_id.text)) return;
    if (std::optional<Point> o = origin_of(placements, placement, metres))
      found.emplace_back(std::move(global_id.text), *o);
  });
}

// The origins of objects whose instances are known, read from those instances alone.
void place_known(ModelProblems& file, const Model& model, double metres, const std::vector<Known>& known) {
  find_origins(file, model, known.size(), [&](PlacementReader& placements, std::size_t k, auto& found) {
    const EntityId id = known[k].id;
    if (!model.contains(id) || !model.is_a(id, "IfcProduct")) return;  // only products are placed
    StepValue placement;
    if (!product_head(model, id, nullptr, placement)) return;
    if (std::optional<Point> o = origin_of(placements, placement, metres)) found.emplace_back(known[k].guid, *o);
  });
}

// The origins of the gathered objects: by their instances where known, the objects named in
// occurrence locations by the instances convert named, the rest by a pass over the products.
void read_placements(ModelProblems& file, const Model& model, Whereabouts& where,
                     const std::vector<EntityId>& located) {
  read_project_guid(file, model);
  if (!file.has_objects()) return;
  const std::optional<double> metres = project_length_unit(model);
  if (!metres) return;  // coordinates of unknown size: the viewpoints select without a camera
  for (const EntityId id : located) {
    if (where.unknown.empty()) break;
    try {
      if (!model.contains(id)) continue;
      const StepValue global_id = model.attribute(id, 0);
      if (global_id.kind != StepValue::Kind::String) continue;
      if (auto it = where.unknown.find(global_id.text); it != where.unknown.end()) {
        where.known.push_back({id, *it});
        where.unknown.erase(it);
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  place_known(file, model, *metres, where.known);
  if (!where.unknown.empty()) place_by_scan(file, model, *metres, where.unknown);
  model.release_pages();
}

}  // namespace

bool ModelProblems::has_objects() const {
  for (const auto& [code, guids] : objects)
    if (!guids.empty()) return true;
  return false;
}

void gather_objects(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
                    std::size_t end_row, const FileErrors* errors) {
  gather(file, rows, first_row, end_row, errors, nullptr);
}

std::optional<double> project_length_unit(const Model& model) {
  try {
    const std::optional<EntityId> project = the_project(model);
    if (!project) return std::nullopt;
    const StepValue units = model.attribute(*project, "UnitsInContext");
    if (units.kind != StepValue::Kind::Ref || !model.contains(units.ref) ||
        !model.is_a(units.ref, "IfcUnitAssignment"))
      return std::nullopt;
    const StepValue list = model.attribute(units.ref, 0);
    if (list.kind != StepValue::Kind::List) return std::nullopt;
    for (const StepValue& unit : list.items)
      if (unit.kind == StepValue::Kind::Ref)
        if (std::optional<double> metres = metres_in_unit(model, unit.ref)) return metres;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A malformed value on the way: no unit.
  }
  return std::nullopt;
}

void read_model(ModelProblems& file, const Model& model) {
  read_project_guid(file, model);
  if (!file.has_objects()) return;
  const std::optional<double> metres = project_length_unit(model);
  if (!metres) return;  // coordinates of unknown size: the viewpoints select without a camera
  std::unordered_set<std::string_view> wanted;
  std::size_t listed = 0;
  for (const auto& [code, guids] : file.objects) listed += guids.size();
  wanted.reserve(listed);
  for (const auto& [code, guids] : file.objects)
    for (const std::string& guid : guids) wanted.insert(guid);
  place_by_scan(file, model, *metres, wanted);
  model.release_pages();
}

std::string read_header_time_stamp(const std::filesystem::path& path) {
  try {
    const MappedFile file(openable_path(path));
    std::string_view bytes = file.bytes();
    std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    ifc::step::ValueReader reader(bytes, start);
    auto is = [&](std::string_view word) { return ascii_lower(std::string(reader.read_keyword())) == word; };
    if (!is("iso-10303-21")) return "";
    reader.expect(';');
    if (!is("header")) return "";
    reader.expect(';');
    for (int entities = 0; entities < 64; ++entities) {
      const std::string keyword = ascii_lower(std::string(reader.read_keyword()));
      if (keyword == "endsec") break;
      if (keyword == "file_name") {
        const StepValue args = reader.read_value();
        if (args.kind == StepValue::Kind::List && args.items.size() >= 2 &&
            args.items[1].kind == StepValue::Kind::String)
          return args.items[1].text;
        return "";
      }
      reader.read(nullptr);
      reader.expect(';');
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // No readable header: no date.
  }
  return "";
}

std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const Model* model, const std::vector<ifc::ObjectRow>& rows,
                                            std::size_t first_row, const ErrorDict& error_dict,
                                            const std::vector<ifc::EntityId>& located) {
  const FileErrors* errors = error_dict.find(file_name);
  if (file_name.empty() || !errors) return std::nullopt;
  ModelProblems file;
  file.file_name = file_name;
  Whereabouts where;
  gather(file, rows, first_row, rows.size(), errors, &where);
  if (model) read_placements(file, *model, where, located);
  file.time_stamp = read_header_time_stamp(path_from_utf8(path));
  return file;
}

}  // namespace velmora::bcf
