#include "ifc/ifc_values.h"

#include <stdexcept>

#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

// A list is shown as its items' text forms in parentheses.
std::string list_text(const StepValue& value) {
  std::string out = "(";
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    if (i) out += ", ";
    out += value_to_text(wrapped_value(value.items[i]));
  }
  return out + ")";
}

}  // namespace

StepValue attribute_or_null(const Model& model, EntityId id, std::string_view name) {
  try {
    return model.attribute(id, name);
  } catch (const std::out_of_range&) {
    return StepValue::null();
  }
}

StepValue attribute_or_null(const Model& model, EntityId id, std::size_t index) {
  try {
    return model.attribute(id, index);
  } catch (const std::out_of_range&) {
    return StepValue::null();
  }
}

const StepValue& attribute_at(const std::vector<StepValue>& values, std::size_t index) {
  static const StepValue null;
  return index < values.size() ? values[index] : null;
}

std::optional<std::string> text_value(const StepValue& value) {
  if (value.kind == StepValue::Kind::String) return value.text;
  if (value.kind == StepValue::Kind::Typed && !value.items.empty() && value.items.front().kind == StepValue::Kind::String)
    return value.items.front().text;
  return std::nullopt;
}

std::optional<EntityId> ref_value(const Model& model, const StepValue& value) {
  if (value.kind == StepValue::Kind::Ref && model.contains(value.ref)) return value.ref;
  return std::nullopt;
}

static std::optional<std::string> as_text(const StepValue& v) {
  if (v.kind == StepValue::Kind::String) return v.text;
  if (v.kind == StepValue::Kind::Typed && !v.items.empty() && v.items.front().kind == StepValue::Kind::String)
    return v.items.front().text;
  return std::nullopt;
}

std::optional<std::string> text_attribute(const Model& model, EntityId id, std::string_view name) {
  return as_text(attribute_or_null(model, id, name));
}

std::optional<std::string> text_attribute(const Model& model, EntityId id, std::size_t index) {
  return as_text(attribute_or_null(model, id, index));
}

static std::optional<EntityId> as_ref(const Model& model, const StepValue& v) {
  if (v.kind == StepValue::Kind::Ref && model.contains(v.ref)) return v.ref;
  return std::nullopt;
}

std::optional<EntityId> ref_attribute(const Model& model, EntityId id, std::string_view name) {
  return as_ref(model, attribute_or_null(model, id, name));
}

std::optional<EntityId> ref_attribute(const Model& model, EntityId id, std::size_t index) {
  return as_ref(model, attribute_or_null(model, id, index));
}

Value wrapped_value(const StepValue& value) {
  switch (value.kind) {
    case StepValue::Kind::Null:
    case StepValue::Kind::Derived:
      return Value::absent();
    case StepValue::Kind::Integer:
      return Value(value.integer);
    case StepValue::Kind::Real:
      return Value(value.real);
    case StepValue::Kind::String:
      return Value(value.text);
    case StepValue::Kind::Enum:
      // IfcBoolean and IfcLogical; an unknown logical keeps its enumeration text.
      if (value.text == "T" || value.text == "TRUE") return Value::boolean(true);
      if (value.text == "F" || value.text == "FALSE") return Value::boolean(false);
      return Value(value.text);
    case StepValue::Kind::Binary:
      return Value(value.text);
    case StepValue::Kind::Ref:
      return Value("#" + std::to_string(value.ref));
    case StepValue::Kind::List:
      return Value(list_text(value));
    case StepValue::Kind::Typed:
      return value.items.empty() ? Value::absent() : wrapped_value(value.items.front());
  }
  return Value::absent();
}

std::optional<std::string> description_text(const StepValue& value) {
  if (value.kind == StepValue::Kind::String) return value.text;
  return value_text(wrapped_value(value));
}

std::optional<std::string> value_text(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value_to_text(value);
}

Value quantity_number(const Value& value) {
  if (value.is_number()) return value;
  if (!value.is_text()) return Value::missing();
  auto reading = read_number(value.text());
  if (!reading || reading->kind == NumberReading::Kind::NotANumber) return Value::missing();
  if (auto i = reading->integer()) return Value(*i);
  return Value(reading->to_double());
}

std::optional<std::string> unit_text(const Model& model, EntityId unit) {
  std::string_view entity = model.entity_name(unit);
  if (entity == "IfcConversionBasedUnit") return text_attribute(model, unit, "Name");
  if (!model.is_a(unit, "IfcSIUnit")) return std::nullopt;
  StepValue name = attribute_or_null(model, unit, "Name");
  if (name.kind != StepValue::Kind::Enum) return std::nullopt;
  // The prefix is not looked at: a millimetre unit is shown as metres.
  if (name.text == "SQUARE_METRE") return "m2";
  if (name.text == "CUBIC_METRE") return "m3";
  if (name.text == "METRE") return "m";
  return std::nullopt;
}

}  // namespace velmora::ifc
