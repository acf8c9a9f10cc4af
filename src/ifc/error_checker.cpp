/*
 * Checks the input path, the IFC model and the property texts of its objects, and returns the
 * error code of the first rule broken, or nothing when the input passes. The file-level checks use
 * fixed codes; many object-level ones join the caller's prefix with a suffix such as "-1", so one
 * check can serve several kinds of property. Relations gathered by property_relations feed the set
 * checks, and row selections from the code data give the values that names, codes and answers are
 * compared with. The order of tests inside a function matters, since it decides which code is
 * reported.
 */
#include "ifc/error_checker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include <unicode/uchar.h>

#include "ifc/ifc_values.h"
#include "shared/number_text.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/utf8.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

namespace {

// One decoded code point and the byte range it covers; a byte that starts no valid UTF-8
// sequence is a U+FFFD of its own.
struct CodePoint {
  char32_t c;
  std::size_t begin;
  std::size_t end;
};

// The limit counts code points, not bytes, and lets a caller that needs only the start of a text
// stop early.
std::vector<CodePoint> decode(std::string_view s, std::size_t limit = std::string_view::npos) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size() && out.size() < limit;) {
    const Utf8Unit unit = decode_utf8_at(s, i);
    out.push_back({unit.valid ? unit.code_point : char32_t{0xFFFD}, i, i + unit.length});
    i += unit.length;
  }
  return out;
}

// Digits of other scripts count too, full-width ones among them; ASCII is settled without asking
// ICU.
bool is_decimal_digit(char32_t c) {
  return c < 0x80 ? (c >= '0' && c <= '9') : u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Six digits, "_", two digits starting at code point i.
bool date_at(const std::vector<CodePoint>& cps, std::size_t i) {
  // Nine code points must remain: six digits at offsets 0 to 5, "_" at 6 and two digits at 7 and
  // 8.
  if (i + 9 > cps.size()) return false;
  for (std::size_t k = 0; k < 9; ++k) {
    bool ok = k == 6 ? cps[i + k].c == U'_' : is_decimal_digit(cps[i + k].c);
    if (!ok) return false;
  }
  return true;
}

std::size_t underscore_count(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '_')); }

std::string code(std::string_view prefix, std::string_view sequence) {
  std::string c(prefix);
  c += sequence;
  return c;
}

// The exact type is the common case; only other relations can be its subtypes.
bool is_relation_of_properties(const Model& model, EntityId id) {
  std::string_view entity = model.entity_name(id);
  if (entity == "IfcRelDefinesByProperties") return true;
  return entity.starts_with("IfcRel") && model.is_a(id, "IfcRelDefinesByProperties");
}

}  // namespace

ErrorCode check_input_path(std::string_view path) {
  if (is_empty_or_whitespace(path)) return "ED1000-1";
  return std::nullopt;
}

ErrorCode check_ifc_path(std::string_view path) {
  // Counts code points, so a path of 100 kana counts as 100 and not as its 300 UTF-8 bytes.
  if (code_point_count(path) >= static_cast<std::size_t>(MAX_PATH)) return "ED1001-1";
  if (ascii_lower(path_extension(path)) != ".ifc") return "ED1001-2";
  std::filesystem::path p;
  try {
    p = path_from_utf8(path);
  } catch (const std::exception&) {
    // A text the platform cannot turn into a path names no file.
    return "ED2000-1";
  }
  // With the error_code overload a path that cannot be examined gives false instead of throwing,
  // and so the same code as a file that does not exist.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return "ED2000-1";
  return std::nullopt;
}

std::pair<std::unique_ptr<Model>, ErrorCode> get_valid_ifc_model(std::string_view path, RunProgress* progress,
                                                                IndexObserver* observer) {
  std::unique_ptr<Model> model;
  try {
    model = Model::open(path_from_utf8(path), progress, observer);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it must not be reported as an
    // unreadable one. This handler has to stand before the general one.
    throw;
  } catch (const std::exception&) {
    // Any reading failure (not an exchange file, no usable FILE_SCHEMA, unknown schema).
    return {nullptr, "ED3000-1"};
  }
  if (!model) return {nullptr, "ED3000-1"};
  const std::string& schema = model->schema_identifier();
  bool accepted = std::find(EXPECTED_IFC_VERSION.begin(), EXPECTED_IFC_VERSION.end(), schema) !=
                  EXPECTED_IFC_VERSION.end();
  if (!accepted || !model->has_entity_tables()) return {nullptr, "ED3000-2"};
  // Exactly one project is required: none and two give the same code.
  if (model->instances_of("IfcProject").size() != 1) return {nullptr, "ED3001-1"};
  return {std::move(model), std::nullopt};
}

ErrorCode check_ifc_property_set(const Model& model) {
  // The sets are read in chunks by several threads, each noting which layouts it met before
  // it stopped; the chunks are then taken in file order, as one pass would have met them.
  struct Met {
    bool v02 = false, v13 = false;
  };
  constexpr std::size_t CHUNK = 4096;
  const std::vector<EntityId> sets = model.instances_of("IfcPropertySet");
  // Rounds up: 4097 sets make 2 chunks. No sets make no chunks, which ends in ED3100-1 below.
  const std::size_t chunk_count = (sets.size() + CHUNK - 1) / CHUNK;
  std::vector<Met> met(chunk_count);
  struct NoState {};
  ChunkedWork work(chunk_count, 0);
  const auto failure = work.run<NoState>([&](NoState&, std::size_t c, bool) {
    const std::size_t end = std::min(sets.size(), (c + 1) * CHUNK);
    // A chunk stops once it has met both layouts, as more names cannot change its result. It
    // writes only its own entry of met, so the threads need no lock.
    for (std::size_t k = c * CHUNK; k < end && !(met[c].v02 && met[c].v13); ++k) {
      auto name = text_attribute(model, sets[k], ROOT_NAME);
      if (!name) continue;
      if (name->starts_with(MVD02_PREFIX)) met[c].v02 = true;
      if (name->starts_with(MVD13_PREFIX)) met[c].v13 = true;
    }
  });
  bool v02 = false, v13 = false;
  // Ends as soon as both layouts are met, so a failure in a later chunk is not raised. What a
  // failing chunk noted before it stopped still counts.
  for (std::size_t c = 0; c < chunk_count && !(v02 && v13); ++c) {
    v02 = v02 || met[c].v02;
    v13 = v13 || met[c].v13;
    // A set that cannot be read fails the check unless both layouts were met before it.
    if (failure && failure->chunk == c && !(v02 && v13)) std::rethrow_exception(failure->error);
  }
  // Exactly one layout must be present: neither gives "-1", both give "-2".
  if (!v02 && !v13) return "ED3100-1";
  if (v02 && v13) return "ED3100-2";
  return std::nullopt;
}

// The result keeps the order of the inverse list, whether an entry comes from the memo or is read
// from the model. A relation without a definition or without a name is still listed, with those
// fields empty.
std::vector<PropertyRelation> property_relations(const Model& model, std::span<const EntityId> inverse,
                                                 PropertyRelationMemo* memo) {
  std::vector<PropertyRelation> out;
  for (EntityId rel : inverse) {
    if (!is_relation_of_properties(model, rel)) continue;
    if (memo) {
      if (auto known = memo->find(rel); known != memo->end()) {
        out.push_back(known->second);
        continue;
      }
    }
    PropertyRelation r;
    r.relation = rel;
    r.exact = model.entity_name(rel) == "IfcRelDefinesByProperties";
    r.definition = ref_attribute(model, rel, REL_DEFINES_DEFINITION);
    if (r.definition) r.definition_name = text_attribute(model, *r.definition, ROOT_NAME);
    // Only a relation long enough to name many objects is kept: most relations name one object
    // and are met once, and keeping them all would hold a copy of every one.
    constexpr std::size_t WORTH_KEEPING = 256;
    if (memo) {
      // When the model gives no written text the length is unknown, and the relation is kept as
      // well.
      const std::optional<std::string_view> text = model.written_attributes(rel);
      if (!text || text->size() >= WORTH_KEEPING) memo->emplace(rel, r);
    }
    // The memo took its copy above, so r can be moved from only now.
    out.push_back(std::move(r));
  }
  return out;
}

// Counts relations, not distinct sets: two relations leading to the same matching set count as 2
// and give the code. A count of 0 is no error here.
ErrorCode check_multiple_psets_for_an_object(const std::vector<PropertyRelation>& relations,
                                             std::string_view applicable_ym) {
  std::string v13 = std::string(MVD13_PREFIX) + "_" + std::string(applicable_ym);
  std::string v02 = std::string(MVD02_PREFIX) + "_" + std::string(applicable_ym);
  int count = 0;
  for (const auto& r : relations) {
    const auto& name = r.definition_name;
    // Only the start is compared, so whatever follows the year and month in the name does not
    // matter.
    if (name && (name->starts_with(v13) || name->starts_with(v02))) ++count;
  }
  if (count > 1) return "ED3101-1";
  return std::nullopt;
}

ErrorCode check_multiple_psets_for_an_object(const Model& model, const std::vector<EntityId>& inverse,
                                             std::string_view applicable_ym) {
  return check_multiple_psets_for_an_object(property_relations(model, inverse), applicable_ym);
}

// Wants a prefix, "_" and then six digits, "_" and two digits; text after that is allowed. Nine
// code points are enough to decide.
bool is_linked_set_name(std::string_view name) {
  for (std::string_view prefix : {MVD02_PREFIX, MVD13_PREFIX}) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (!rest.starts_with('_')) continue;
    auto cps = decode(rest.substr(1), 9);
    if (date_at(cps, 0)) return true;
  }
  return false;
}

// Looser than is_linked_set_name: neither "_" nor a date has to follow the prefix.
bool starts_with_quantity_prefix(std::string_view name) {
  return name.starts_with(MVD13_PREFIX) || name.starts_with(MVD02_PREFIX);
}

bool check_quantity_property_set(const Model& model, const std::vector<PropertyRelation>& relations) {
  // The definition can be dereferenced because property_relations sets a name only when there is a
  // definition; the name test must stay in front.
  for (const auto& r : relations)
    if (r.definition_name && is_linked_set_name(*r.definition_name) && model.is_a(*r.definition, "IfcPropertySet"))
      return true;
  return false;
}

bool check_quantity_property_set(const Model& model, const std::vector<EntityId>& inverse) {
  return check_quantity_property_set(model, property_relations(model, inverse));
}

ErrorCode check_ifc_property_set_version(std::string_view version_part, std::string_view code_version) {
  // A longer version part passes as long as it begins with the code version, and an empty code
  // version accepts any part.
  if (!version_part.starts_with(code_version)) return "ED3102-1";
  return std::nullopt;
}

// Cuts at the first "_" only: "A_B_C" gives "B_C". A name without "_" gives an empty text.
std::string version_part_of(std::string_view set_name) {
  auto pos = set_name.find('_');
  return pos == std::string_view::npos ? std::string() : std::string(set_name.substr(pos + 1));
}

std::optional<std::string> extract_date(std::string_view text) {
  // The first match from the left wins, and digits in front of it do not prevent it: "1234567_89"
  // gives "234567_89". The bytes are returned as written, so full-width digits stay full-width.
  auto cps = decode(text);
  for (std::size_t i = 0; i + 9 <= cps.size(); ++i)
    if (date_at(cps, i)) return std::string(text.substr(cps[i].begin, cps[i + 8].end - cps[i].begin));
  return std::nullopt;
}

// The suffix tells the cases apart: "-1" for no text, "-2" for a text without exactly four "_",
// "-3" for a code that selects no rows.
ErrorCode check_codes(const std::optional<std::string>& code_text, const RowSelection& rows, std::string_view prefix) {
  if (!code_text) return code(prefix, "-1");
  if (underscore_count(*code_text) != 4) return code(prefix, "-2");
  if (rows.empty()) return code(prefix, "-3");
  return std::nullopt;
}

ErrorCode check_names(const std::optional<std::string>& name, const RowSelection& rows, std::string_view prefix) {
  if (!name) return code(prefix, "-1");
  if (underscore_count(*name) != 4) return code(prefix, "-2");
  // With no rows there is no name to compare, and check_codes has its own suffix for an empty
  // selection. Otherwise the first row stands for the whole selection.
  if (!rows.empty()) {
    const Value& expected = rows.cell(0, PreprocessedCodedataColumn::CONTINUOUS_NAME);
    if (!(expected.is_text() && expected.text() == *name)) return code(prefix, "-3");
  }
  return std::nullopt;
}

ErrorCode check_quantity_description_mvd13(const std::optional<std::string>& code_text,
                                           std::string_view validated_code, std::string_view prefix) {
  if (!code_text) return code(prefix, "-1");
  if (underscore_count(*code_text) != 4) return code(prefix, "-2");
  // An empty validated code means there is nothing to compare with, so only presence and form are
  // tested.
  if (!validated_code.empty() && *code_text != validated_code) return code(prefix, "-3");
  return std::nullopt;
}

// An absent entry gives "-1", anything that is not a finite number "-2" and zero "-3"; other
// finite numbers pass. Absent is tested first because a missing value is a different case and ends
// in "-2".
ErrorCode check_positive_value(const Value& value, std::string_view prefix) {
  if (value.is_absent()) return code(prefix, "-1");
  double number = 0.0;
  if (value.is_text()) {
    auto d = float_value(value.text());
    if (!d) return code(prefix, "-2");
    number = *d;
  } else if (value.is_number()) {
    number = value.as_double();
  } else {
    // A boolean, a missing value or any other non-number is not a quantity.
    return code(prefix, "-2");
  }
  // nan and the infinities (also 1e400) are numbers to is_float but no quantity can be one;
  // the sums would otherwise fail far from the object that holds them.
  if (!std::isfinite(number)) return code(prefix, "-2");
  if (number == 0.0) return code(prefix, "-3");
  return std::nullopt;
}

ErrorCode check_spec_name_mvd13(std::string_view property_name, const Value& question, const Value& question_name,
                                std::string_view prefix) {
  // Exactly two "_" guarantee the three pieces that are indexed below.
  if (underscore_count(property_name) != 2) return code(prefix, "-1");
  auto parts = split(property_name, "_");
  auto number = cell_integer_text(question);
  // For "X_3_name" the text "3_name" is compared with the question cell, where a real 3.0 also
  // becomes "3". The number piece is taken as written, so "03" does not match; both names go
  // through the same normalization.
  std::string got = parts[1] + "_" + normalize_to_full(parts[2]);
  if (!number || got != *number + "_" + normalize_to_full(cell_text(question_name))) return code(prefix, "-2");
  return std::nullopt;
}

ErrorCode check_answer_and_answer_name(const std::optional<std::string>& value, const Value& answer,
                                       const Value& answer_name, std::string_view prefix) {
  // A code row without answer and answer name asks for nothing, so even an absent value passes.
  // This must come before the test for absence.
  if (is_empty_value(answer) && is_empty_value(answer_name)) return std::nullopt;
  if (!value) return code(prefix, "-1");
  // Only the first "_" separates: "2_a_b" is answer 2 with the name "a_b".
  auto pos = value->find('_');
  if (pos == std::string::npos) return code(prefix, "-2");
  // Unlike the question number in check_spec_name_mvd13, this one is brought to an integer text
  // before it is compared.
  auto number = integer_digits_text(std::string_view(*value).substr(0, pos));
  if (!number) return code(prefix, "-2");
  auto expected_number = cell_integer_text(answer);
  std::string got = *number + "_" + normalize_to_full(std::string_view(*value).substr(pos + 1));
  if (!expected_number || got != *expected_number + "_" + normalize_to_full(cell_text(answer_name)))
    return code(prefix, "-3");
  return std::nullopt;
}

ErrorCode check_answer_name_mvd02(const std::optional<std::string>& answer_name, const RowSelection& rows,
                                  std::string_view prefix) {
  if (!answer_name) return code(prefix, "-1");
  // Only the first row decides whether an answer is expected at all; when its cell is empty, any
  // name passes.
  if (rows.empty() || is_empty_value(rows.cell(0, PreprocessedCodedataColumn::ANSWER))) return std::nullopt;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const Value& name = rows.cell(i, PreprocessedCodedataColumn::ANSWER_NAME);
    // One matching row is enough, and the texts must be equal exactly, without normalization.
    if (name.is_text() && name.text() == *answer_name) return std::nullopt;
  }
  return code(prefix, "-2");
}

std::optional<std::string> cell_integer_text(const Value& cell) {
  if (cell.is_integer()) return integer_to_text(cell.as_integer());
  // Text that is no number and cells of other kinds become NAN, so the test below turns them all
  // away in one place.
  double d = cell.is_real() ? cell.as_real() : cell.is_text() ? float_value(cell.text()).value_or(NAN) : NAN;
  // Outside the range of a 64-bit integer, or not a number: no integer text.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  // Cuts toward zero: 2.7 gives "2" and -2.7 gives "-2". The bound above lies just below 2 to the
  // power 63, which keeps the cast defined.
  return integer_to_text(static_cast<long long>(std::trunc(d)));
}

std::string cell_text(const Value& cell) {
  // A missing cell reads as empty text, so the comparisons above need no case of their own for it.
  if (cell.is_missing()) return "";
  return value_to_text(cell);
}

}  // namespace velmora::ifc
