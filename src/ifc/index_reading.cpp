#include "ifc/index_reading.h"

#include "ifc/ifc_values.h"
#include "ifc/step/step_text.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

enum Kind : std::size_t { SINGLE_VALUE, PROPERTY_SET };

// The first `count` values, or the value at `index` (unset past the written values), of an
// attribute list as written, as the model reads them while nothing is changed. Throw
// StepError where a value is malformed.
std::vector<StepValue> leading_values(std::string_view written, std::size_t count) {
  std::vector<StepValue> values;
  step::ValueReader r(written);
  step::read_leading_values(r, count, values);
  return values;
}

StepValue value_at(std::string_view written, std::size_t index) {
  step::ValueReader r(written);
  StepValue value;
  return step::read_value_at(r, index, value) ? value : StepValue::null();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool iequals_hex(std::string_view a, std::string_view b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
  return true;
}

// Whether the Name of a property written so may decode to a text that starts with 体 (U+4F53)
// or 数 (U+6570), the code and quantity properties' first characters. Most properties are told
// apart by their first written character, without decoding the name; what this cannot tell
// (other escapes, raw UTF-8, a typed or unusual value) is taken as possible.
bool may_be_normalised(std::string_view written) {
  if (written.size() < 3 || written[0] != '(' || written[1] != '\'') return true;
  const char first = written[2];
  if (first >= 0x20 && first <= 0x7E && first != '\\' && first != '\'') return false;  // plain ASCII
  const std::string_view rest = written.substr(2);
  if (rest.size() >= 8 && rest.starts_with("\\X2\\") && is_hex(rest[4]) && is_hex(rest[5]) && is_hex(rest[6]) &&
      is_hex(rest[7])) {
    // A well-formed run starts with this unit; a malformed one reads as a backslash.
    const std::string_view unit = rest.substr(4, 4);
    return iequals_hex(unit, "4F53") || iequals_hex(unit, "6570");
  }
  return true;
}

}  // namespace

std::size_t values_to_normalise(const std::optional<std::string>& name) {
  if (!name) return 0;
  if (*name == CODE_PROPERTY) return PROPERTY_NOMINAL_VALUE + 1;
  if (name->starts_with(QUANTITY_PROPERTY)) return PROPERTY_DESCRIPTION + 1;
  return 0;
}

void normalising_changes(EntityId id, const std::optional<std::string>& name, const std::vector<StepValue>& values,
                         std::vector<PropertyChange>& out) {
  auto clean_description = [&](const StepValue& d) {
    if (d.kind != StepValue::Kind::String || d.text.empty()) return;
    std::string cleaned = remove_ascii_spaces(d.text);
    if (cleaned != d.text) out.push_back({id, PROPERTY_DESCRIPTION, StepValue::string(std::move(cleaned))});
  };
  const bool code_property = name && *name == CODE_PROPERTY;
  const bool quantity_property = name && name->starts_with(QUANTITY_PROPERTY);
  if (code_property) {
    clean_description(attribute_at(values, PROPERTY_DESCRIPTION));
    const StepValue& nominal = attribute_at(values, PROPERTY_NOMINAL_VALUE);
    if (nominal.kind == StepValue::Kind::Typed && nominal.items.size() == 1 &&
        nominal.items.front().kind == StepValue::Kind::String && !nominal.items.front().text.empty()) {
      std::string cleaned = remove_ascii_spaces(nominal.items.front().text);
      if (cleaned != nominal.items.front().text)
        out.push_back({id, PROPERTY_NOMINAL_VALUE, StepValue::typed(nominal.text, StepValue::string(std::move(cleaned)))});
    }
  }
  if (quantity_property) {
    if (*name != QUANTITY_PROPERTY) out.push_back({id, PROPERTY_NAME, StepValue::string(std::string(QUANTITY_PROPERTY))});
    clean_description(attribute_at(values, PROPERTY_DESCRIPTION));
  }
}

std::vector<std::string> IndexReading::entities() const { return {"IfcPropertySingleValue", "IfcPropertySet"}; }

void IndexReading::instance(std::size_t kind, EntityId id, std::string_view written) {
  if (kind == SINGLE_VALUE) {
    if (!may_be_normalised(written)) return;
    try {
      const std::optional<std::string> name = text_value(value_at(written, PROPERTY_NAME));
      const std::size_t count = values_to_normalise(name);
      if (count > 0) normalising_changes(id, name, leading_values(written, count), changes_);
    } catch (const StepError&) {
      unsure_.push_back(id);
    }
    return;
  }
  // A set's name matters until both layouts are met or a name cannot be read before that.
  if ((v02_ && v13_) || unreadable_set_) return;
  std::optional<std::string> name;
  try {
    name = text_value(value_at(written, ROOT_NAME));
  } catch (const StepError&) {
    unreadable_set_ = id;
    return;
  }
  if (!name) return;
  if (name->starts_with(MVD02_PREFIX)) v02_ = true;
  if (name->starts_with(MVD13_PREFIX)) v13_ = true;
}

ErrorCode IndexReading::check_property_sets(const Model& model) const {
  // Read from the model, the name fails as it did while indexing, with the model's failure.
  if (unreadable_set_) (void)text_attribute(model, *unreadable_set_, ROOT_NAME);
  if (!v02_ && !v13_) return "ED3100-1";
  if (v02_ && v13_) return "ED3100-2";
  return std::nullopt;
}

}  // namespace velmora::ifc
