#pragma once
// Where objects stand: the world origin of a product's placement (the chain of IfcLocalPlacement
// through IfcAxis2Placement3D/2D, and of IfcLinearPlacement through its CartesianPosition) and
// the project's length unit, for origins in metres.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ifc/step/model.h"
#include "shared/findings.h"

namespace velmora::ifc {

using Point = velmora::Point;

// A rigid placement: the axes of the local system and its origin, in world terms.
struct Frame {
  Point x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  Point origin;
};

// The placement origin in metres of one object; nothing when it cannot be read.
struct ObjectOrigin {
  EntityId object = 0;
  std::optional<Point> origin;
  bool operator==(const ObjectOrigin&) const = default;
};

// Reads the placements of one model for one thread, keeping the frames of the placements
// others are placed in: the objects of a model mostly share their parents only.
class PlacementReader {
 public:
  explicit PlacementReader(const Model& model) : model_(model) {}

  // The world origin in metres of an object placement, given the metres in one model length
  // unit; nothing when the chain cannot be read (another kind of placement, a linear one
  // without its Cartesian position, a broken or looping chain, one of more than MAX_CHAIN + 1
  // placements, a coordinate out of range). The answer for a placement is the same whatever
  // was read before. Throws only for text the reader cannot parse.
  std::optional<Point> origin(const StepValue& placement, double metres);
  // The same for a product's ObjectPlacement; nothing for an instance that is not a product.
  std::optional<Point> product_origin(EntityId product, double metres);

 private:
  static constexpr int MAX_CHAIN = 64;  // placements a placement may stand in, one in another

  std::optional<Point> placement_origin(EntityId placement, double metres);
  std::optional<Frame> frame(EntityId placement);
  // One placement: its frame in its parent's and the parent (0 for none); false when unreadable.
  bool level(EntityId placement, Frame& local, EntityId& parent);
  std::optional<Frame> relative(EntityId id);
  std::optional<Point> point(EntityId ref);
  std::optional<Point> direction(EntityId ref, Point fallback);

  // A placement read before: its world frame when readable, and how many placements its chain
  // holds, itself included.
  struct Known {
    std::optional<Frame> frame;
    int levels = 0;
  };
  const Model& model_;
  std::unordered_map<EntityId, Known> memo_;
};

// GlobalId and ObjectPlacement of a product, read from the attributes as written where the
// model has them (the four between are skipped, not decoded). The GlobalId is passed over
// when global_id is null. False when the product has too few attributes.
bool product_head(const Model& model, EntityId product, StepValue* global_id, StepValue& placement);

// The metres in one length unit of the project (IfcSIUnit with its prefix, or a unit based on
// a conversion); nothing when the project names no readable length unit. Never throws for
// model content.
std::optional<double> project_length_unit(const Model& model);

}  // namespace velmora::ifc
