#include "ifc/placement.h"

#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "ifc/step/step_text.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point operator*(double s, Point a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
std::optional<Point> normalised(Point v) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 1e-12) || !std::isfinite(n)) return std::nullopt;
  return (1.0 / n) * v;
}

Point apply(const Frame& f, Point p) { return f.origin + p.x * f.x + p.y * f.y + p.z * f.z; }
// The local frame placed in the parent one.
Frame then(const Frame& parent, const Frame& local) {
  return {apply(parent, local.x) - parent.origin, apply(parent, local.y) - parent.origin,
          apply(parent, local.z) - parent.origin, apply(parent, local.origin)};
}

// Whether the instance is of an entity that has no subtypes in any schema the reader knows:
// its name alone tells, which is quicker than asking the schema.
bool is_leaf_entity(const Model& model, EntityId id, std::string_view entity) {
  return model.contains(id) && iequals_ascii(model.entity_name(id), entity);
}

constexpr std::size_t PRODUCT_PLACEMENT = 5;  // ObjectPlacement among an IfcProduct's attributes
// The parts of a placement by their references: UNSET for $, OTHER for any other value.
constexpr EntityId UNSET = 0, OTHER = ~EntityId{0};

// Placements are read for every object with a problem, so their usual form is read straight
// from the text as written: references, unset values ($) and plain numbers, with blanks. Any
// other form (a comment, a derived or typed value, a malformed number) gives up, and the
// general reader takes over with the same results.
class QuickText {
 public:
  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  explicit QuickText(std::string_view text) : text_(text) {}

  bool open() { return take('('); }
  // The next values, at most count of them, each a reference or unset (UNSET); false when
  // another form is met. read gives how many there are.
  bool refs(std::size_t count, std::array<EntityId, 3>& out, std::size_t& read) {
    read = 0;
    if (peek() == ')') return true;
    while (read < count) {
      const char c = peek();
      if (c == '$') {
        ++pos_;
        out[read++] = UNSET;
      } else if (c == '#') {
        ++pos_;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        EntityId id = 0;
        const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, id);
        if (pos_ == start || ec != std::errc() || id == 0) return false;
        out[read++] = id;
      } else {
        return false;
      }
      const char next = peek();
      if (next == ')') return true;
      if (next != ',') return false;
      ++pos_;
    }
    return true;
  }
  // The first attribute as a list of two or three plain numbers.
  bool triple(Point& out) {
    if (!take('(')) return false;
    std::array<double, 3> c{0, 0, 0};
    std::size_t n = 0;
    while (true) {
      if (n == c.size() || !number(c[n++])) return false;
      const char next = peek();
      ++pos_;
      if (next == ')') break;
      if (next != ',') return false;
    }
    if (n < 2) return false;
    out = {c[0], c[1], c[2]};
    return true;
  }
  // Past the values before the one at index (strings, lists and all, at the top level).
  bool skip_to(std::size_t index) {
    int depth = 0;
    std::size_t commas = 0;
    while (commas < index) {
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '\'') {
        const std::size_t close = step::string_end(text_, pos_ - 1);
        if (close == std::string_view::npos) return false;
        pos_ = close + 1;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth < 0) return false;
      } else if (c == ',' && depth == 0) {
        ++commas;
      } else if (c == '/') {
        return false;  // a comment, maybe
      }
    }
    return true;
  }

 private:
  char peek() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // A real or an integer as STEP writes it: a digit first (after a sign).
  bool number(double& out) {
    const char first = peek();
    const std::size_t start = pos_;
    if (first == '+' || first == '-') ++pos_;
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if ((c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-')
        ++pos_;
      else
        break;
    }
    const char* begin = text_.data() + start + (first == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text_.data() + pos_, out);
    return ec == std::errc() && end == text_.data() + pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<double> number(const StepValue& v) {
  if (v.kind == StepValue::Kind::Real) return std::isfinite(v.real) ? std::optional(v.real) : std::nullopt;
  if (v.kind == StepValue::Kind::Integer) return static_cast<double>(v.integer);
  if (v.kind == StepValue::Kind::Typed && v.items.size() == 1) return number(v.items.front());
  return std::nullopt;
}

// Two or three numbers of a list attribute (coordinates, direction ratios).
std::optional<Point> triple(const StepValue& list) {
  if (list.kind != StepValue::Kind::List || list.items.size() < 2 || list.items.size() > 3) return std::nullopt;
  std::array<double, 3> c{0, 0, 0};
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    auto n = number(list.items[i]);
    if (!n) return std::nullopt;
    c[i] = *n;
  }
  return Point{c[0], c[1], c[2]};
}

// The first attributes (at most three) of an instance, into out; gives how many there are.
// Read one by one from the text as written where the model has it: the parts of a placement
// are references, read without making a list of them.
std::size_t leading(const Model& model, EntityId id, std::size_t count, std::array<StepValue, 3>& out) {
  count = std::min(count, out.size());
  if (const std::optional<std::string_view> text = model.written_attributes(id)) {
    step::ValueReader reader(*text);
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

// The first attributes (at most three) of an instance as references: UNSET for $, OTHER for
// any other value. Gives how many there are.
std::size_t leading_refs(const Model& model, EntityId id, std::size_t count, std::array<EntityId, 3>& out) {
  if (const std::optional<std::string_view> text = model.written_attributes(id)) {
    QuickText quick(*text);
    std::size_t read = 0;
    if (quick.open() && quick.refs(std::min(count, out.size()), out, read)) return read;
  }
  std::array<StepValue, 3> a;
  const std::size_t n = leading(model, id, count, a);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = a[i].kind == StepValue::Kind::Ref && a[i].ref != UNSET ? a[i].ref : a[i].is_null() ? UNSET : OTHER;
  return n;
}

// The numbers of an instance's first attribute, a list of two or three (coordinates, direction
// ratios); read from the text as written where the model has it, without making the list.
std::optional<Point> leading_triple(const Model& model, EntityId id) {
  const std::optional<std::string_view> text = model.written_attributes(id);
  if (!text) {
    const std::vector<StepValue> a = model.attributes(id, 1);
    return a.empty() ? std::nullopt : triple(a[0]);
  }
  QuickText quick(*text);
  if (Point p; quick.open() && quick.triple(p)) return p;
  step::ValueReader reader(*text);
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
  return Point{c[0], c[1], c[2]};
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

}  // namespace

std::optional<Point> PlacementReader::origin(const StepValue& placement, double metres) {
  if (placement.kind != StepValue::Kind::Ref) return std::nullopt;
  return placement_origin(placement.ref, metres);
}

std::optional<Point> PlacementReader::product_origin(EntityId product, double metres) {
  // Only products are placed.
  if (!model_.contains(product) || !model_.is_a(product, "IfcProduct")) return std::nullopt;
  EntityId placement = OTHER;
  if (const std::optional<std::string_view> text = model_.written_attributes(product)) {
    QuickText quick(*text);
    std::array<EntityId, 3> ids;
    std::size_t read = 0;
    if (quick.open() && quick.skip_to(PRODUCT_PLACEMENT) && quick.refs(1, ids, read) && read == 1) placement = ids[0];
  }
  if (placement == OTHER) {
    StepValue value;
    if (!product_head(model_, product, nullptr, value) || value.kind != StepValue::Kind::Ref) return std::nullopt;
    placement = value.ref;
  }
  if (placement == UNSET) return std::nullopt;
  return placement_origin(placement, metres);
}

std::optional<Point> PlacementReader::placement_origin(EntityId placement, double metres) {
  const std::optional<Frame> world = frame(placement);
  if (!world) return std::nullopt;
  const Point o = metres * world->origin;
  if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)) return std::nullopt;
  return o;
}

// A chain is read from the placement up until a placement read before, the world, or an
// unreadable link, then placed from the top down. What is kept of a placement depends on its
// own chain only, so the answers do not depend on the order placements are asked for in (nor
// on the threads that ask). A chain longer than allowed is unreadable, a loop among them. The
// asked placement itself is not kept: objects mostly share their parents only.
std::optional<Frame> PlacementReader::frame(EntityId placement) {
  struct Link {
    EntityId id;
    Frame local;
  };
  std::vector<Link> chain;
  std::optional<Frame> top;  // the frame the chain's last placement stands in; none for the world
  bool readable = true;
  int levels = 0;
  for (EntityId current = placement;;) {
    if (auto it = memo_.find(current); it != memo_.end()) {
      top = it->second.frame;
      readable = top.has_value();
      levels = it->second.levels;
      break;
    }
    // The asked placement stands in more than allowed, whatever lies above.
    if (chain.size() > static_cast<std::size_t>(MAX_CHAIN)) return std::nullopt;
    Frame local;
    EntityId parent = UNSET;
    if (!level(current, local, parent)) {
      if (current != placement) memo_[current] = {std::nullopt, 0};
      readable = false;
      break;
    }
    chain.push_back({current, local});
    if (parent == UNSET) break;
    current = parent;
  }
  std::optional<Frame> result = top;
  for (std::size_t k = chain.size(); k-- > 0;) {
    ++levels;
    readable = readable && levels <= MAX_CHAIN + 1;
    if (readable)
      result = result ? then(*result, chain[k].local) : chain[k].local;
    else
      result.reset();
    if (k > 0) memo_[chain[k].id] = {result, levels};
  }
  return result;
}

// IfcLocalPlacement (PlacementRelTo, RelativePlacement) or IfcLinearPlacement (PlacementRelTo,
// RelativePlacement, CartesianPosition), whose Cartesian position stands in for its place along
// a curve, in the same parent.
bool PlacementReader::level(EntityId placement, Frame& local, EntityId& parent) {
  const bool linear = is_leaf_entity(model_, placement, "IfcLinearPlacement");
  if (!linear && !is_leaf_entity(model_, placement, "IfcLocalPlacement")) return false;
  std::array<EntityId, 3> a;
  const std::size_t position = linear ? 2 : 1;
  if (leading_refs(model_, placement, position + 1, a) != position + 1) return false;
  if (a[position] == UNSET || a[position] == OTHER || a[0] == OTHER) return false;
  if (linear && !is_leaf_entity(model_, a[position], "IfcAxis2Placement3D")) return false;
  const std::optional<Frame> relative_frame = relative(a[position]);
  if (!relative_frame) return false;
  local = *relative_frame;
  parent = a[0];
  return true;
}

std::optional<Point> PlacementReader::point(EntityId ref) {
  if (ref == UNSET || ref == OTHER || !is_leaf_entity(model_, ref, "IfcCartesianPoint")) return std::nullopt;
  return leading_triple(model_, ref);
}

// An unset direction is the default; a set one that cannot be read makes the placement unreadable.
std::optional<Point> PlacementReader::direction(EntityId ref, Point fallback) {
  if (ref == UNSET) return fallback;
  if (ref == OTHER || !is_leaf_entity(model_, ref, "IfcDirection")) return std::nullopt;
  const std::optional<Point> v = leading_triple(model_, ref);
  return v ? normalised(*v) : std::nullopt;
}

// IfcAxis2Placement3D (Location, Axis, RefDirection) or IfcAxis2Placement2D (Location, RefDirection).
std::optional<Frame> PlacementReader::relative(EntityId id) {
  const bool three_d = is_leaf_entity(model_, id, "IfcAxis2Placement3D");
  if (!three_d && !is_leaf_entity(model_, id, "IfcAxis2Placement2D")) return std::nullopt;
  std::array<EntityId, 3> a;
  const std::size_t count = leading_refs(model_, id, three_d ? 3 : 2, a);
  if (count == 0) return std::nullopt;
  const std::optional<Point> at = point(a[0]);
  const std::optional<Point> z = three_d && count > 1 ? direction(a[1], {0, 0, 1}) : Point{0, 0, 1};
  const std::size_t ref_index = three_d ? 2 : 1;
  const std::optional<Point> ref = count > ref_index ? direction(a[ref_index], {1, 0, 0}) : Point{1, 0, 0};
  if (!at || !z || !ref) return std::nullopt;
  // The x axis is the reference direction made square to the z axis.
  std::optional<Point> x = normalised(*ref - dot(*ref, *z) * *z);
  if (!x) return std::nullopt;
  return Frame{*x, cross(*z, *x), *z, *at};
}

bool product_head(const Model& model, EntityId product, StepValue* global_id, StepValue& placement) {
  if (const std::optional<std::string_view> text = model.written_attributes(product)) {
    step::ValueReader reader(*text);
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

std::optional<double> project_length_unit(const Model& model) {
  try {
    const std::vector<EntityId> projects = model.instances_of("IfcProject");
    if (projects.size() != 1) return std::nullopt;
    const StepValue units = model.attribute(projects.front(), "UnitsInContext");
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

}  // namespace velmora::ifc
