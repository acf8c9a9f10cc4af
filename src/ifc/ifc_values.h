#pragma once
// Reading attribute values of an IFC model in the forms the rows and checks use. Every
// helper tolerates values of an unexpected kind: it returns nothing instead of throwing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ifc/step/model.h"
#include "shared/value.h"

namespace velmora::ifc {

// Attribute positions shared by the three schemas.
inline constexpr std::size_t PROPERTY_NAME = 0;
inline constexpr std::size_t PROPERTY_DESCRIPTION = 1;  // Description, or Specification in IFC4X3_ADD2
inline constexpr std::size_t PROPERTY_NOMINAL_VALUE = 2;
inline constexpr std::size_t PROPERTY_UNIT = 3;
inline constexpr std::size_t ROOT_GLOBAL_ID = 0;
inline constexpr std::size_t ROOT_NAME = 2;
inline constexpr std::size_t OBJECT_OBJECT_TYPE = 4;
inline constexpr std::size_t PRODUCT_REPRESENTATION = 6;
inline constexpr std::size_t PROPERTY_SET_PROPERTIES = 4;        // HasProperties
inline constexpr std::size_t REL_DEFINES_DEFINITION = 5;         // RelatingPropertyDefinition
inline constexpr std::size_t REL_CONTAINED_STRUCTURE = 5;        // RelatingStructure
inline constexpr std::size_t REL_AGGREGATES_WHOLE = 4;           // RelatingObject

// What a malformed value reads as, before its text as written: no check takes it for a
// correct value, and the check workbook shows what was written.
inline constexpr std::string_view MALFORMED_VALUE_PREFIX = "読み取れない値：";

// The first attributes of an instance (at most count) even where some of its values are
// malformed: such a value reads as a string, MALFORMED_VALUE_PREFIX and its text as written,
// and its position goes into malformed when given. Other failures are thrown as
// Model::attributes throws them.
std::vector<StepValue> readable_attributes(const Model& model, EntityId id, std::size_t count,
                                           std::vector<std::size_t>* malformed = nullptr);
// The first malformed value of the instance the failure names, as written (shortened when
// long); the whole attribute list when no single value is at fault.
std::string malformed_value_text(const MalformedValueError& failure);

// The attribute, or a null value when the entity has no such attribute.
StepValue attribute_or_null(const Model& model, EntityId id, std::string_view name);
StepValue attribute_or_null(const Model& model, EntityId id, std::size_t index);
// A text attribute (string values only); nothing when unset or of another kind.
std::optional<std::string> text_attribute(const Model& model, EntityId id, std::string_view name);
std::optional<std::string> text_attribute(const Model& model, EntityId id, std::size_t index);
// The referenced instance of a reference attribute, when it exists in the model.
std::optional<EntityId> ref_attribute(const Model& model, EntityId id, std::string_view name);
std::optional<EntityId> ref_attribute(const Model& model, EntityId id, std::size_t index);

// The value at a position of attributes read together (Model::attributes), or a null
// value past them.
const StepValue& attribute_at(const std::vector<StepValue>& values, std::size_t index);
// The text of a string value or of a defined type wrapping one; nothing otherwise.
std::optional<std::string> text_value(const StepValue& value);
// The same, the text moved out of a value read for this alone.
std::optional<std::string> text_value(StepValue&& value);
// The referenced instance of a reference value, when it exists in the model.
std::optional<EntityId> ref_value(const Model& model, const StepValue& value);

// The value a defined type wraps (IFCLABEL('x') -> text x, IFCBOOLEAN(.T.) -> true);
// absent for an unset value. A list becomes its text form.
Value wrapped_value(const StepValue& value);
Value wrapped_value(StepValue&& value);
// The description attribute of a property as text: absent when unset; another kind of
// value in its text form.
std::optional<std::string> description_text(const StepValue& value);
std::optional<std::string> description_text(StepValue&& value);
// Text form of a value (absent stays absent).
std::optional<std::string> value_text(const Value& value);
// The quantity as a number: numbers stay, a text reading as an integer or decimal number
// becomes one, anything else is missing.
Value quantity_number(const Value& value);
// m2, m3, m or a conversion unit's Name for the Unit of a property; nothing otherwise.
std::optional<std::string> unit_text(const Model& model, EntityId unit);

}  // namespace velmora::ifc
