#include "ifc/property_reading.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "ifc/ifc_values.h"

namespace velmora::ifc {

namespace {

// The first attributes of an instance in one read; none for an id the model does not have.
std::vector<StepValue> leading_values(const Model& model, EntityId id, std::size_t count) {
  if (!model.contains(id)) return {};
  return model.attributes(id, count);
}

// The Unit of a single value; malformed tells when its value cannot be read.
std::optional<EntityId> quantity_unit(const Model& model, EntityId property, bool& malformed) {
  std::vector<std::size_t> bad;
  const std::vector<StepValue> values = readable_attributes(model, property, PROPERTY_UNIT + 1, &bad);
  malformed = std::find(bad.begin(), bad.end(), PROPERTY_UNIT) != bad.end();
  return ref_value(model, attribute_at(values, PROPERTY_UNIT));
}

PropertyView read_property(const Model& model, EntityId id, bool single_value) {
  PropertyView p;
  p.single_value = single_value;
  if (single_value) {
    // Commonly every value reads: the four are then taken from one parse.
    try {
      std::vector<StepValue> values = model.attributes(id, PROPERTY_UNIT + 1);
      values.resize(PROPERTY_UNIT + 1);  // past the written ones, null
      p.name = text_value(std::move(values[PROPERTY_NAME]));
      p.nominal = wrapped_value(std::move(values[PROPERTY_NOMINAL_VALUE]));
      p.description = description_text(std::move(values[PROPERTY_DESCRIPTION]));
      p.unit = ref_value(model, values[PROPERTY_UNIT]);
      return p;
    } catch (const MalformedValueError&) {
    }
    p.unit = quantity_unit(model, id, p.unit_malformed);
  }
  // A malformed value reads as its text as written, which the checks then refuse.
  const std::vector<StepValue> values =
      readable_attributes(model, id, (single_value ? PROPERTY_NOMINAL_VALUE : PROPERTY_DESCRIPTION) + 1);
  p.name = text_value(attribute_at(values, PROPERTY_NAME));
  if (single_value) p.nominal = wrapped_value(attribute_at(values, PROPERTY_NOMINAL_VALUE));
  p.description = description_text(attribute_at(values, PROPERTY_DESCRIPTION));
  return p;
}

// The properties of a set's HasProperties list; each property's attributes are read once.
void properties_of(const Model& model, const StepValue& list, PropertyMemo* memo, PropertyList& out) {
  if (list.kind != StepValue::Kind::List) return;
  out.items.reserve(list.items.size());
  const std::uint64_t this_list = memo ? ++memo->lists : 0;
  for (const StepValue& item : list.items) {
    if (item.kind != StepValue::Kind::Ref || !model.contains(item.ref)) continue;
    const bool single_value = model.is_a(item.ref, "IfcPropertySingleValue");
    std::optional<std::string_view> text = memo ? model.written_attributes(item.ref) : std::nullopt;
    if (!text) {
      out.items.push_back({&out.own.emplace_front(read_property(model, item.ref, single_value)), item.ref});
      continue;
    }
    const std::size_t hash = std::hash<std::string_view>{}(*text);
    auto& place = memo->places[hash % PropertyMemo::PLACES];
    const bool same = place.used && place.hash == hash && place.single_value == single_value && place.text == *text;
    if (!same && place.list == this_list) {
      // Another property of this list holds the place.
      out.items.push_back({&out.own.emplace_front(read_property(model, item.ref, single_value)), item.ref});
      continue;
    }
    if (!same) {
      place.view = read_property(model, item.ref, single_value);
      place.text = *text;
      place.hash = hash;
      place.single_value = single_value;
      place.used = true;
    }
    place.list = this_list;
    out.items.push_back({&place.view, item.ref});
  }
}

}  // namespace

std::string property_set_of(const Model& model, EntityId pset, PropertyMemo* memo, PropertyList& properties,
                            const std::string* known_name) {
  if (known_name) {
    if (model.contains(pset)) properties_of(model, attribute_or_null(model, pset, PROPERTY_SET_PROPERTIES), memo, properties);
    return *known_name;
  }
  const std::vector<StepValue> values = leading_values(model, pset, PROPERTY_SET_PROPERTIES + 1);
  properties_of(model, attribute_at(values, PROPERTY_SET_PROPERTIES), memo, properties);
  return text_value(attribute_at(values, ROOT_NAME)).value_or("");
}

}  // namespace velmora::ifc
