#pragma once
// Checks of IFC files, objects and quantity property sets. Each returns an error code or
// nothing; the processor records the code and decides whether to go on.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "ifc/step/model.h"
#include "shared/value.h"
#include "table/table.h"

namespace velmora::ifc {

using ErrorCode = std::optional<std::string>;

// Set-name prefixes of the two quantity-set layouts.
inline constexpr std::string_view MVD13_PREFIX = "工事工種体系";
inline constexpr std::string_view MVD02_PREFIX = "数量情報";
inline constexpr std::string_view CODE_PROPERTY = "体系コード";
inline constexpr std::string_view QUANTITY_PROPERTY = "数量";
inline constexpr std::string_view SPEC_PREFIX = "規格";

// ---- file level ----

// ED1000-1 for an empty or blank path text.
ErrorCode check_input_path(std::string_view path);
// ED1001-1 (260 code points or more), ED1001-2 (extension not .ifc), ED2000-1 (no file).
ErrorCode check_ifc_path(std::string_view path);
// Opens the model: (model, nothing) or (nothing, ED3000-1 / ED3000-2 / ED3001-1). The
// progress, when given, follows the indexing (RunCancelled passes through); the observer, when
// given, is told of the instances it asks for while the file is indexed.
std::pair<std::unique_ptr<Model>, ErrorCode> get_valid_ifc_model(std::string_view path,
                                                                RunProgress* progress = nullptr,
                                                                IndexObserver* observer = nullptr);
// ED3100-1 (no quantity set of either layout) or ED3100-2 (both layouts).
ErrorCode check_ifc_property_set(const Model& model);

// ---- object level ----

// A property relation among an object's inverse references, with its definition read once.
struct PropertyRelation {
  EntityId relation = 0;
  bool exact = false;  // an IfcRelDefinesByProperties itself, not a subtype
  std::optional<EntityId> definition;
  std::optional<std::string> definition_name;
};
// Relations already read, by id: one relation can name every object of a model, and reading
// its definition means reading past that whole list. Short relations are not kept.
using PropertyRelationMemo = std::unordered_map<EntityId, PropertyRelation>;
// The property relations (IfcRelDefinesByProperties and subtypes) among the references.
std::vector<PropertyRelation> property_relations(const Model& model, std::span<const EntityId> inverse,
                                                 PropertyRelationMemo* memo = nullptr);
ErrorCode check_multiple_psets_for_an_object(const std::vector<PropertyRelation>& relations,
                                             std::string_view applicable_ym);
bool check_quantity_property_set(const Model& model, const std::vector<PropertyRelation>& relations);

// ED3101-1 when more than one property relation of the object names a set of the
// applicable year and month (YYYYMM).
ErrorCode check_multiple_psets_for_an_object(const Model& model, const std::vector<EntityId>& inverse,
                                             std::string_view applicable_ym);
// Whether a property relation among the references links a set named prefix_YYYYMM_NN.
bool check_quantity_property_set(const Model& model, const std::vector<EntityId>& inverse);
// ED3102-1 when the version part of a set name does not begin with the code version.
ErrorCode check_ifc_property_set_version(std::string_view version_part, std::string_view code_version);
// The part of a set name after its first "_" (empty without one).
std::string version_part_of(std::string_view set_name);
// The first run of six digits, "_" and two digits (any decimal digits), or nothing.
std::optional<std::string> extract_date(std::string_view text);
// The name begins with prefix, "_", six digits, "_", two digits.
bool is_linked_set_name(std::string_view name);
bool starts_with_quantity_prefix(std::string_view name);

// ---- property level ----

// Rows of the code data table selected for one check, in table order.
struct RowSelection {
  const Table* table = nullptr;
  std::span<const std::size_t> rows;

  bool empty() const { return rows.empty(); }
  const Value& cell(std::size_t i, std::string_view column) const { return table->at(rows[i], column); }
};

// prefix-1: absent; -2: not four "_"; -3: no row selected.
ErrorCode check_codes(const std::optional<std::string>& code, const RowSelection& rows, std::string_view prefix);
// prefix-1: absent; -2: not four "_"; -3: rows selected and the first row's 連続体系名称 differs.
ErrorCode check_names(const std::optional<std::string>& name, const RowSelection& rows, std::string_view prefix);
// prefix-1: absent; -2: not four "_"; -3: differs from a non-empty validated code.
ErrorCode check_quantity_description_mvd13(const std::optional<std::string>& code,
                                           std::string_view validated_code, std::string_view prefix);
// prefix-1: absent; -2: not a number, or not a finite one (nan, inf, 1e400); -3: zero.
ErrorCode check_positive_value(const Value& value, std::string_view prefix);
// prefix-1: not two "_"; -2: question number or width-insensitive name differs from the row.
ErrorCode check_spec_name_mvd13(std::string_view property_name, const Value& question,
                                const Value& question_name, std::string_view prefix);
// No check for a free answer (回答 and 回答名称 empty); prefix-1: value absent; -2: no
// integer answer number before the first "_"; -3: number or width-insensitive name differs.
ErrorCode check_answer_and_answer_name(const std::optional<std::string>& value, const Value& answer,
                                       const Value& answer_name, std::string_view prefix);
// prefix-1: answer name absent; nothing when the first row has no 回答; -2: no selected row
// has this 回答名称 (exact).
ErrorCode check_answer_name_mvd02(const std::optional<std::string>& answer_name, const RowSelection& rows,
                                  std::string_view prefix);

// ---- code data cells ----

// A cell's number as an integer text, fraction dropped; nothing for a cell without a number.
std::optional<std::string> cell_integer_text(const Value& cell);
// A text stays, a number in its text form, an empty cell the empty text.
std::string cell_text(const Value& cell);

}  // namespace velmora::ifc
