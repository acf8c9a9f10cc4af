#include "ifc/placement.h"

#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "ifc/step/step_text.h"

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

constexpr int MAX_CHAIN = 64;  // placements nested deeper are taken as a loop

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

// The numbers of an instance's first attribute, a list of two or three (coordinates, direction
// ratios); read from the text as written where the model has it, without making the list.
std::optional<Point> leading_triple(const Model& model, EntityId id) {
  const std::optional<std::string_view> text = model.written_attributes(id);
  if (!text) {
    const std::vector<StepValue> a = model.attributes(id, 1);
    return a.empty() ? std::nullopt : triple(a[0]);
  }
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
  const std::optional<Frame> world = frame(placement.ref);
  if (!world) return std::nullopt;
  const Point o = metres * world->origin;
  if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)) return std::nullopt;
  return o;
}

std::optional<Point> PlacementReader::product_origin(EntityId product, double metres) {
  if (!model_.contains(product) || !model_.is_a(product, "IfcProduct")) return std::nullopt;  // only products are placed
  StepValue placement;
  if (!product_head(model_, product, nullptr, placement)) return std::nullopt;
  return origin(placement, metres);
}

std::optional<Frame> PlacementReader::frame(EntityId placement, int depth) {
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
          if (std::optional<Frame> parent = frame(a[0].ref, depth + 1)) result = then(*parent, *local);
        } else if (a[0].is_null()) {
          result = local;
        }
      }
    }
  }
  if (depth > 0) memo_.emplace(placement, result);
  return result;
}

std::optional<Point> PlacementReader::point(const StepValue& ref) {
  if (ref.kind != StepValue::Kind::Ref || !model_.contains(ref.ref) || !model_.is_a(ref.ref, "IfcCartesianPoint"))
    return std::nullopt;
  return leading_triple(model_, ref.ref);
}

// An unset direction is the default; a set one that cannot be read makes the placement unreadable.
std::optional<Point> PlacementReader::direction(const StepValue& ref, Point fallback) {
  if (ref.is_null()) return fallback;
  if (ref.kind != StepValue::Kind::Ref || !model_.contains(ref.ref) || !model_.is_a(ref.ref, "IfcDirection"))
    return std::nullopt;
  const std::optional<Point> v = leading_triple(model_, ref.ref);
  return v ? normalised(*v) : std::nullopt;
}

// IfcAxis2Placement3D (Location, Axis, RefDirection) or IfcAxis2Placement2D (Location, RefDirection).
std::optional<Frame> PlacementReader::relative(EntityId id) {
  if (!model_.contains(id)) return std::nullopt;
  const bool three_d = model_.is_a(id, "IfcAxis2Placement3D");
  if (!three_d && !model_.is_a(id, "IfcAxis2Placement2D")) return std::nullopt;
  std::array<StepValue, 3> a;
  const std::size_t count = leading(model_, id, three_d ? 3 : 2, a);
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
