#pragma once
// Reading a property set's properties: each property's attributes are read once per distinct
// text as written, through a memo kept by one worker of the object walk. Internal to the IFC
// processor.
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <vector>

#include "ifc/step/model.h"
#include "shared/value.h"

namespace velmora::ifc {

// A property with its Name, nominal value and description attribute. A property of another
// kind than a single value reads as one whose nominal value is unset.
struct PropertyView {
  std::optional<std::string> name;
  bool single_value = false;
  Value nominal;
  std::optional<std::string> description;
  // A single value's Unit, read in the same parse; unit_malformed tells when it cannot be read.
  std::optional<EntityId> unit;
  bool unit_malformed = false;
};

// Properties recently read, by their attribute text as written: the objects of one file repeat
// the same code and condition properties. A fixed number of places, each holding the last
// property whose text hashed there, keeps this small when most texts differ (quantities).
struct PropertyMemo {
  struct Place {
    // The text kept here rather than viewed in the file, and its hash: most lookups miss, and
    // a text far away in the file costs a cache miss to compare.
    std::string text;
    std::size_t hash = 0;
    bool single_value = false;
    bool used = false;
    std::uint64_t list = 0;  // the last property list that refers to this place
    PropertyView view;
  };
  static constexpr std::size_t PLACES = 1024;
  std::vector<Place> places = std::vector<Place>(PLACES);
  std::uint64_t lists = 0;
};

// The properties of one set, in list order, without copies: each refers to a place of the memo
// or to a property read for this list alone. Valid until the memo's next list.
struct PropertyList {
  struct Item {
    const PropertyView* view;
    EntityId id;  // the property itself (the view may have been read from one written alike)
  };
  std::vector<Item> items;
  // Rarely used, and a list costs nothing until it is: every set makes a PropertyList.
  std::forward_list<PropertyView> own;
};

// The set's Name and its properties; a Name already read is given and not read again.
std::string property_set_of(const Model& model, EntityId pset, PropertyMemo* memo, PropertyList& properties,
                            const std::string* known_name = nullptr);


}  // namespace velmora::ifc
