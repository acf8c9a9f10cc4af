#pragma once
// What the IFC processor reads of the properties and property sets while the file is indexed,
// each instance while its bytes are at hand: the normalisation's changes and the layouts the
// sets' names show. Internal to the processor.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifc/error_checker.h"
#include "ifc/step/model.h"

namespace velmora::ifc {

// A change the normalisation makes to one attribute of a property.
struct PropertyChange {
  EntityId id;
  std::size_t index;
  StepValue value;
};

// The changes of one IfcPropertySingleValue from its Name and its first values (the Name, the
// description and, for a code property, the nominal value) as read.
void normalising_changes(EntityId id, const std::optional<std::string>& name, const std::vector<StepValue>& values,
                         std::vector<PropertyChange>& out);
// How many first values normalising_changes needs of a property with this Name; 0 when the
// property is left as it is.
std::size_t values_to_normalise(const std::optional<std::string>& name);

class IndexReading : public IndexObserver {
 public:
  std::vector<std::string> entities() const override;
  void instance(std::size_t kind, EntityId id, std::string_view written) override;

  // The changes of the properties whose values all read, in file order.
  const std::vector<PropertyChange>& changes() const { return changes_; }
  // Properties with a value that did not read: their changes are worked out from the model,
  // whose reading of malformed values they need.
  const std::vector<EntityId>& unsure_properties() const { return unsure_; }

  // The check of the quantity sets' layouts (check_ifc_property_set) from the names read: a
  // set whose name could not be read is read again from the model, for its failure.
  ErrorCode check_property_sets(const Model& model) const;

 private:
  std::vector<PropertyChange> changes_;
  std::vector<EntityId> unsure_;
  bool v02_ = false, v13_ = false;
  std::optional<EntityId> unreadable_set_;  // the first, when both layouts were not met before it
};

}  // namespace velmora::ifc
