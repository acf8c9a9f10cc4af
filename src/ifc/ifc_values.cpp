/*
 * Converts STEP attribute values into the texts, references and Values that the checks and rows
 * work with, and keeps an instance usable when one of its values is malformed. Attribute readers
 * turn an attribute the entity lacks into null, which the converters then turn into an empty
 * result, so callers need no separate test. For malformed instances the written attribute list is
 * split into single values and each is parsed alone, both to save the good ones and to find the
 * bad one for a message.
 */
#include "ifc/ifc_values.h"

#include <stdexcept>
#include <utility>

#include "ifc/step/step_text.h"

#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

// A list is shown as its items' text forms in parentheses.
std::string list_text(const StepValue& value) {
  std::string out = "(";
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    if (i) out += ", ";
    // wrapped_value calls back here for a list item, so nested lists keep their own parentheses,
    // as in "(1, (2, 3))".
    out += value_to_text(wrapped_value(value.items[i]));
  }
  return out + ")";
}

// The texts of the values of an attribute list as written, "(a,'b,c',(d,e))" -> a, 'b,c',
// (d,e): split at the commas outside strings, comments and nested lists, blanks trimmed.
std::vector<std::string_view> written_values(std::string_view written) {
  std::vector<std::string_view> values;
  std::size_t start = written.find('(');
  if (start == std::string_view::npos) return values;
  ++start;
  int depth = 0;
  auto push = [&](std::size_t end) {
    std::string_view v = written.substr(start, end - start);
    while (!v.empty() && std::string_view(" \t\r\n").find(v.front()) != std::string_view::npos) v.remove_prefix(1);
    while (!v.empty() && std::string_view(" \t\r\n").find(v.back()) != std::string_view::npos) v.remove_suffix(1);
    values.push_back(v);
  };
  for (std::size_t pos = start; pos < written.size(); ++pos) {
    const char c = written[pos];
    if (c == '\'') {
      const std::size_t quote = written.find('\'', pos + 1);  // a doubled quote reads as two strings
      // An unclosed string or comment hides every later comma, so the rest of the text becomes one
      // last value after the loop.
      if (quote == std::string_view::npos) break;
      pos = quote;
    } else if (c == '/' && pos + 1 < written.size() && written[pos + 1] == '*') {
      const std::size_t close = written.find("*/", pos + 2);
      if (close == std::string_view::npos) break;
      pos = close + 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // At depth 0 this parenthesis closes the attribute list itself, and whatever follows it is
      // ignored.
      if (depth-- == 0) {
        // "()" gives no values, while "(a,)" gives a and an empty text, which keeps positions in
        // step with the attributes.
        if (pos > start || !values.empty()) push(pos);
        return values;
      }
    } else if (c == ',' && depth == 0) {
      push(pos);
      start = pos + 1;
    }
  }
  push(written.size());
  return values;
}

// One value as written read alone; nothing when it is malformed.
std::optional<StepValue> read_alone(std::string_view text) {
  try {
    step::ValueReader reader(text);
    StepValue value = reader.read_value();
    // Text left over after a well-formed beginning makes the whole value malformed.
    if (!reader.at_end()) return std::nullopt;
    return value;
  } catch (const StepError&) {
    return std::nullopt;
  }
}

constexpr std::size_t MAX_SHOWN = 120;  // characters of a malformed value shown in a location

}  // namespace

// The normal path is a single read; the slow one runs only after a malformed value. The result can
// be shorter than count, but a value's place in it is its attribute index, because each turn of
// the loop adds exactly one value or ends the loop.
std::vector<StepValue> readable_attributes(const Model& model, EntityId id, std::size_t count,
                                           std::vector<std::size_t>* malformed) {
  try {
    return model.attributes(id, count);
  } catch (const MalformedValueError& failure) {
    // Value by value, each written one read alone: the reader stops at the end of a value that
    // is well-formed only in its beginning. A value changed in memory reads as changed.
    const std::vector<std::string_view> written = written_values(failure.written);
    std::vector<StepValue> values;
    for (std::size_t k = 0; k < count && k < written.size(); ++k) {
      std::optional<StepValue> alone = read_alone(written[k]);
      // Stays empty when the model cannot read the value either; otherwise it carries changes made
      // through set_attribute, which the written text does not show.
      std::optional<StepValue> current;
      try {
        current = model.attribute(id, k);
      } catch (const MalformedValueError&) {
      } catch (const std::out_of_range&) {
        break;  // past the entity's attributes
      }
      if (alone) {
        values.push_back(current ? std::move(*current) : std::move(*alone));
      } else if (current && current->kind == StepValue::Kind::String &&
                 current->text.starts_with(MALFORMED_VALUE_PREFIX)) {
        values.push_back(std::move(*current));  // already read as malformed, and changed since
      } else {
        values.push_back(StepValue::string(std::string(MALFORMED_VALUE_PREFIX) + sanitize_utf8(written[k])));
        if (malformed) malformed->push_back(k);
      }
    }
    return values;
  }
}

std::string malformed_value_text(const MalformedValueError& failure) {
  // The whole written text is shown when no single value fails on its own.
  std::string_view text = failure.written;
  for (std::string_view value : written_values(failure.written))
    if (!read_alone(value)) {
      text = value;
      break;
    }
  std::string shown = sanitize_utf8(text);
  if (code_point_count(shown) <= MAX_SHOWN) return shown;
  // The cut falls on the first byte of code point 121, since bytes of the form 10xxxxxx continue a
  // character and are not counted. With 130 three-byte characters, end stops at 360 and no
  // character is split.
  std::size_t end = 0;
  for (std::size_t points = 0; end < shown.size(); ++end)
    if ((static_cast<unsigned char>(shown[end]) & 0xC0) != 0x80 && points++ == MAX_SHOWN) break;
  return shown.substr(0, end) + "…";
}

// Only std::out_of_range becomes null; other exceptions reach the caller.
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

// Returns a reference into values, so the vector must outlive it; the shared static null stands in
// for a list that is too short.
const StepValue& attribute_at(const std::vector<StepValue>& values, std::size_t index) {
  static const StepValue null;
  return index < values.size() ? values[index] : null;
}

// Looks through one typed wrapper, so IFCLABEL('a') gives a, while numbers, enumerations and null
// give nothing.
std::optional<std::string> text_value(const StepValue& value) {
  if (value.kind == StepValue::Kind::String) return value.text;
  if (value.kind == StepValue::Kind::Typed && !value.items.empty() && value.items.front().kind == StepValue::Kind::String)
    return value.items.front().text;
  return std::nullopt;
}

// Moves the text out, so the caller must not use the value's text afterwards.
std::optional<std::string> text_value(StepValue&& value) {
  if (value.kind == StepValue::Kind::String) return std::move(value.text);
  if (value.kind == StepValue::Kind::Typed && !value.items.empty() && value.items.front().kind == StepValue::Kind::String)
    return std::move(value.items.front().text);
  return std::nullopt;
}

// A reference to an instance the model does not contain counts as no reference, so a returned id
// can be looked up.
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

// The type name of a typed value is dropped and its first item converted in turn: IFCBOOLEAN(.T.)
// becomes the boolean true and IFCINTEGER(5) the number 5.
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

Value wrapped_value(StepValue&& value) {
  // Texts are moved; every other kind reads as from a value kept.
  if (value.kind == StepValue::Kind::String) return Value(std::move(value.text));
  if (value.kind == StepValue::Kind::Typed && !value.items.empty()) return wrapped_value(std::move(value.items.front()));
  return wrapped_value(std::as_const(value));
}

// Unlike text_value, this also gives non-text values in their text form, so the integer 5 reads as
// "5"; null and derived values give nothing.
std::optional<std::string> description_text(const StepValue& value) {
  if (value.kind == StepValue::Kind::String) return value.text;
  return value_text(wrapped_value(value));
}

std::optional<std::string> description_text(StepValue&& value) {
  if (value.kind == StepValue::Kind::String) return std::move(value.text);
  return description_text(std::as_const(value));
}

std::optional<std::string> value_text(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value_to_text(value);
}

// Numbers pass unchanged and texts are parsed, with an integer preferred to a double: "12" becomes
// the integer 12 and "1.5" a double. Anything that does not read as a number becomes missing, not
// zero.
Value quantity_number(const Value& value) {
  if (value.is_number()) return value;
  if (!value.is_text()) return Value::missing();
  auto reading = read_number(value.text());
  if (!reading || reading->kind == NumberReading::Kind::NotANumber) return Value::missing();
  if (auto i = reading->integer()) return Value(*i);
  return Value(reading->to_double());
}

std::optional<std::string> unit_text(const Model& model, EntityId unit) {
  // A conversion-based unit is shown by its own Name; an SI unit must be one of the three metre
  // names below, and other units give nothing.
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
