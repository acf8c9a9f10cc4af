// The quantity property sets of an object, in the v1.3 or v0.2 layout: their properties
// checked against the code data and written into the object's two rows.
#include "ifc/ifc_file_processor.h"

#include <algorithm>
#include <charconv>

#include "ifc/convert_state.h"
#include "ifc/ifc_values.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

namespace col = IfcObjectColumn;
namespace cwts = PreprocessedCodedataColumn;

// An absent text stays absent, while a text of spaces alone becomes an empty one. The checks below
// are handed that difference, so a caller must not merge the two.
std::optional<std::string> without_spaces(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return remove_ascii_spaces(*text);
}

// A length-prefixed part of a memo key, so that no two different part lists give one key.
void append_key_part(std::string& key, std::string_view part) {
  // 24 characters hold the 20 digits of the largest 64-bit size, so to_chars cannot run out of
  // room. The parts "ab", "c" give "2:ab1:c" and "a", "bc" give "1:a2:bc", although their plain
  // joins are equal.
  char digits[24];
  key.append(digits, std::to_chars(digits, digits + sizeof digits, part.size()).ptr);
  key += ':';
  key += part;
}
// An absent part is written as "-;", which cannot be taken for a present one because those start
// with a digit; an empty text gives "0:".
void append_key_part(std::string& key, const std::optional<std::string>& part) {
  if (!part) {
    key += "-;";
    return;
  }
  append_key_part(key, std::string_view(*part));
}

// The code property's value as text: a number or boolean in its text form.
std::optional<std::string> code_text(const Value& nominal) {
  // A text nominal gives a present result, even an empty one. The callers rely on this when they
  // dereference the result after testing is_text().
  if (nominal.is_text()) return remove_ascii_spaces(nominal.text());
  return value_text(nominal);
}

// Clearing the five entries first means that a set without a readable code or quantity property
// shows them as absent, not with values left in the row by an earlier set. It has to run before
// the properties are written.
void reset_set_entries(ObjectRow& row, std::string set_name) {
  const Columns& c = columns();
  row.entries.set(c.property_set_name, Value(std::move(set_name)));
  for (const EntryName* entry : {&c.code_nominal_value, &c.code_description, &c.quantity_nominal_value,
                                 &c.quantity_unit, &c.quantity_description})
    row.entries.set(*entry, Value::absent());
}

// The quantity's value check; a quantity whose unit cannot be read has no correct value either.
ErrorCode quantity_value_error(const Value& nominal, bool unit_malformed, std::string_view prefix) {
  // The value's own error wins and the unit is looked at only when the value passes, so one
  // quantity gives at most one error here. With the prefix "ED3701" an unreadable unit gives
  // "ED3701-2".
  ErrorCode e = check_positive_value(nominal, prefix);
  if (!e && unit_malformed) e = std::string(prefix) + "-2";
  return e;
}

}  // namespace

// Both lists are moved from, so the caller must be done with them. With a memo they go through its
// pool of answer lists; without one the row gets lists made for it alone. The question answers go
// to spec and the conditions to processed_spec.
void IfcFileProcessor::share_answer_lists(QuantityRow& quantity_row, std::vector<std::string>&& question_answers,
                                          std::vector<std::string>&& conditions) {
  if (memo_) {
    quantity_row.spec = memo_->answer_lists.share(std::move(question_answers));
    quantity_row.processed_spec = memo_->answer_lists.share(std::move(conditions));
  } else {
    quantity_row.spec = SharedTexts(std::move(question_answers));
    quantity_row.processed_spec = SharedTexts(std::move(conditions));
  }
}

// Works in passes because the properties may stand in any order: count them by name, settle the
// valid code, write the entries while collecting the 規格 properties, then look those up. The last
// step needs both validated_code and the row's continuous_code, which are complete only after the
// whole list has been read.
void IfcFileProcessor::make_property_data_for_MVDv13(ObjectRow& row, const Model& model, EntityId pset,
                                                     QuantityRow& quantity_row, const std::string* set_name) {
  PropertyList properties;
  // The list is filled while the set's name is fetched. Its items point into the memo's places, so
  // no other set may be read through the same memo until this method has finished with them.
  reset_set_entries(row, property_set_of(model, pset, memo_ ? &memo_->properties : nullptr, properties, set_name));
  const CodedataIndex& cwts_index = index();
  const Columns& c = columns();

  // An unset Name compares unequal to both fixed names and so ends in other_count. A 規格 name is
  // expected only as the prefix, then '_': the prefix alone, or the prefix followed by another
  // character, is counted as foreign.
  int code_count = 0, quantity_count = 0, other_count = 0;
  const PropertyView* code_property = nullptr;
  for (const PropertyList::Item& item : properties.items) {
    const PropertyView& p = *item.view;
    if (p.name == CODE_PROPERTY) {
      ++code_count;
      code_property = &p;
    } else if (p.name == QUANTITY_PROPERTY) {
      ++quantity_count;
    } else if (!p.name || !p.name->starts_with(SPEC_PREFIX) || p.name->size() == SPEC_PREFIX.size() ||
               (*p.name)[SPEC_PREFIX.size()] != '_') {
      // A property without a Name is as unexpected as one with a foreign Name.
      ++other_count;
    }
  }
  // Two properties of the same name are treated like none: which of them counts would be a guess,
  // so neither is read, its entries stay absent and the error is reported once for the set.
  const bool read_code = code_count == 1;
  const bool read_quantity = quantity_count == 1;
  if (!read_code) handle_error("ED3600-1", CODE_PROPERTY);
  if (!read_quantity) handle_error("ED3700-1", QUANTITY_PROPERTY);
  if (other_count > 0) handle_error("ED3800-1");

  // Settled before the main loop because the quantity check needs it and the quantity may come
  // before the code in the list. Empty means no valid code. A failure is not reported here, as the
  // main loop runs the same check and reports it; reporting in both places would double the error.
  std::string validated_code;
  if (read_code) {
    auto code = without_spaces(code_property->description);
    // Without a code the selection has no rows but still refers to the code table, so the checks
    // can be called in the same way for both cases.
    RowSelection rows = code ? cwts_index.by_code(*code) : RowSelection{&df_cwts, {}};
    if (!check_codes(code, rows, "ED3601")) validated_code = *code;
  }

  struct SpecProperty {
    std::string_view name;  // kept once
    std::optional<std::string> answer_code;
    std::optional<std::string> value_text;
  };
  std::vector<SpecProperty> specs;
  for (const PropertyList::Item& item : properties.items) {
    const PropertyView& p = *item.view;
    if (!p.name) continue;
    const std::string& name = *p.name;
    if (name == CODE_PROPERTY) {
      if (!read_code) continue;
      // In this layout the code itself is in the Description and its name in the nominal value;
      // the v0.2 layout has the code in the nominal value.
      auto nominal = code_text(p.nominal);
      auto code = without_spaces(p.description);
      RowSelection rows = code ? cwts_index.by_code(*code) : RowSelection{&df_cwts, {}};
      if (ErrorCode e = check_codes(code, rows, "ED3601")) handle_error(*e, CODE_PROPERTY);
      if (ErrorCode e = check_names(nominal, rows, "ED3602")) handle_error(*e, CODE_PROPERTY);
      // A text goes into the row with its spaces removed, as it was checked; a number or boolean
      // keeps its own type instead of becoming text.
      row.entries.set(c.code_nominal_value, p.nominal.is_text() ? Value(*nominal) : p.nominal);
      row.entries.set(c.code_description, optional_text_value(code));
      // Set even when the code failed its checks, so a present continuous_code does not mean a
      // valid one. The 規格 lookups are held back by validated_code instead.
      quantity_row.continuous_code = code;
    } else if (name == QUANTITY_PROPERTY) {
      if (!read_quantity) continue;
      auto code = without_spaces(p.description);
      const bool unit_malformed = p.single_value && p.unit_malformed;
      const std::optional<EntityId> unit_id = p.single_value ? p.unit : std::nullopt;
      if (ErrorCode e = quantity_value_error(p.nominal, unit_malformed, "ED3701")) handle_error(*e, QUANTITY_PROPERTY);
      // validated_code is empty here when the code property is missing, repeated or refused; the
      // quantity is still checked and written.
      if (ErrorCode e = check_quantity_description_mvd13(code, validated_code, "ED3702"))
        handle_error(*e, QUANTITY_PROPERTY);
      Value number = quantity_number(p.nominal);
      std::optional<std::string> unit;
      if (p.single_value) {
        if (unit_id) {
          if (memo_) {
            // try_emplace tells whether the unit is new, so a unit is worked out once whatever
            // came of it, and a later quantity with the same unit takes the stored result. The key
            // is an instance id, which has a meaning within one model only.
            auto [it, fresh] = memo_->unit_texts.try_emplace(*unit_id);
            if (fresh) it->second = unit_text(model, *unit_id);
            unit = it->second;
          } else {
            unit = unit_text(model, *unit_id);
          }
        }
      }
      row.entries.set(c.quantity_nominal_value, number);
      row.entries.set(c.quantity_description, optional_text_value(code));
      row.entries.set(c.quantity_unit, optional_text_value(unit));
      quantity_row.quantity = number;
    } else if (name.starts_with(SPEC_PREFIX)) {
      // A name with the prefix but without the '_' was already counted as foreign above; its
      // entries are still written and it is still looked up below.
      auto text = value_text(p.nominal);
      // The entry names are interned under a lock: made once per name when a memo keeps them.
      auto spec_names = [&] {
        return ConvertMemo::SpecNames{EntryName(name + "_属性値"), EntryName(name + "_属性説明"), intern_entry_name(name)};
      };
      // Holds the names for this round when there is no memo. The pointer below refers either to
      // it or to the memo's entry, so the code after it need not know which.
      std::optional<ConvertMemo::SpecNames> own;
      const ConvertMemo::SpecNames* names = nullptr;
      if (memo_) {
        auto it = memo_->spec_entries.find(name);
        if (it == memo_->spec_entries.end()) it = memo_->spec_entries.emplace(name, spec_names()).first;
        names = &it->second;
      } else {
        names = &own.emplace(spec_names());
      }
      row.entries.set(names->value, optional_text_value(text));
      row.entries.set(names->description, optional_text_value(p.description));
      // The text has already been put in the row at this point; the flag marks the entry whose
      // text XML cannot carry.
      if (text && !xml_can_carry(*text)) flag_unwritable(names->value.text, *text);
      specs.push_back({names->name, p.description, text});
    }
  }

  // The checks and the condition of a 規格 property depend only on these texts and the code
  // data, so one conversion works each combination out once.
  using SpecOutcome = ConvertMemo::SpecOutcome;
  // Errors are collected in the outcome and not reported here, because a stored outcome must
  // report them again for each later property with the same texts. Anything this lambda reads that
  // differs between properties or sets must also be part of the key built below, otherwise a
  // stored outcome would be used for the wrong input.
  auto spec_outcome = [&](const SpecProperty& spec) {
    SpecOutcome out;
    RowSelection rows = spec.answer_code ? cwts_index.by_code_answer(validated_code, *spec.answer_code)
                                         : RowSelection{&df_cwts, {}};
    if (rows.empty()) {
      // An absent answer code adds no error here, since the caller reports that case itself as
      // ED3801-1.
      if (spec.answer_code) out.errors.push_back("ED3801-2");
    } else {
      // The first matching row stands for the selection in the checks that follow.
      const Value& answer = rows.cell(0, cwts::ANSWER);
      const Value& answer_name = rows.cell(0, cwts::ANSWER_NAME);
      if (ErrorCode e = check_spec_name_mvd13(spec.name, rows.cell(0, cwts::QUESTION),
                                              rows.cell(0, cwts::QUESTION_NAME), "ED3802"))
        out.errors.push_back(std::move(*e));
      if (ErrorCode e = check_answer_and_answer_name(spec.value_text, answer, answer_name, "ED3803"))
        out.errors.push_back(std::move(*e));
      else if (!spec.value_text && is_empty_value(answer) && is_empty_value(answer_name))
        // A free answer needs the value as its answer name.
        out.errors.push_back("ED3803-1");
    }
    // The condition is made whether or not errors were found above, so a property can both report
    // an error and add its condition.
    if (auto triple = make_spec_for_MVDv13(spec.answer_code, spec.value_text, quantity_row))
      out.condition.emplace(std::get<0>(*triple) + "_" + std::get<1>(*triple), std::move(std::get<2>(*triple)));
    return out;
  };

  std::vector<std::string> question_answers, conditions;
  // Kept in every quantity row: exactly as many places as there are conditions.
  question_answers.reserve(specs.size());
  conditions.reserve(specs.size());
  std::string key;
  for (const auto& spec : specs) {
    // Reported before the test for a valid code, so a missing answer code shows up even in a set
    // whose code was refused. Without a valid code the remaining lookups are skipped and both
    // lists stay empty.
    if (!spec.answer_code) handle_error("ED3801-1", spec.name);
    if (validated_code.empty()) continue;
    SpecOutcome fresh;
    const SpecOutcome* outcome = &fresh;
    if (memo_) {
      // The key holds the five inputs of the outcome in a fixed order. An absent and an empty
      // answer code give "-;" and "0:", and so have separate outcomes.
      key.clear();
      append_key_part(key, std::string_view(validated_code));
      append_key_part(key, quantity_row.continuous_code);
      append_key_part(key, spec.name);
      append_key_part(key, spec.answer_code);
      append_key_part(key, spec.value_text);
      auto it = memo_->specs.find(key);
      // The map gets its own copy of the key, so the buffer can be cleared and used again in the
      // next round.
      if (it == memo_->specs.end()) it = memo_->specs.emplace(key, spec_outcome(spec)).first;
      outcome = &it->second;
    } else {
      fresh = spec_outcome(spec);
    }
    for (const std::string& e : outcome->errors) handle_error(e, spec.name);
    if (outcome->condition) {
      // Copied and not moved, because the outcome may belong to the memo and be read again.
      question_answers.push_back(outcome->condition->first);
      conditions.push_back(outcome->condition->second);
    }
  }
  // Sorting makes the lists independent of the order of the properties, so sets with the same
  // answers give equal lists. The two are sorted separately: the same position in both need not
  // belong to the same property.
  std::sort(question_answers.begin(), question_answers.end());
  std::sort(conditions.begin(), conditions.end());
  share_answer_lists(quantity_row, std::move(question_answers), std::move(conditions));
}

// Returns the question name, the answer name and the joined condition, or nothing when one of the
// needed parts is missing. It looks up by the row's continuous_code, so that must be set before
// the call.
std::optional<SpecTriple> IfcFileProcessor::make_spec_for_MVDv13(const std::optional<std::string>& answer_code,
                                                                 const std::optional<std::string>& value_text,
                                                                 const QuantityRow& quantity_row) {
  if (!answer_code || answer_code->empty() || !quantity_row.continuous_code) return std::nullopt;
  RowSelection rows = index().by_code_answer(*quantity_row.continuous_code, *answer_code);
  if (rows.empty()) return std::nullopt;
  const Value& answer_cell = rows.cell(0, cwts::ANSWER);
  const Value& answer_name_cell = rows.cell(0, cwts::ANSWER_NAME);
  std::optional<std::string> answer;
  std::optional<std::string> answer_name;
  // A row with neither an answer nor an answer name takes a free answer: the number is what
  // follows the last '_' of the answer code, so "A_1_3" gives "3" and a code without '_' is used
  // whole, and the property's own value serves as the answer name.
  if (is_empty_value(answer_cell) && is_empty_value(answer_name_cell)) {
    auto pos = answer_code->rfind('_');
    answer = pos == std::string::npos ? *answer_code : answer_code->substr(pos + 1);
    answer_name = value_text;
  } else {
    answer = cell_integer_text(answer_cell);
    answer_name = cell_text(answer_name_cell);
  }
  auto property = cell_integer_text(rows.cell(0, cwts::PROPERTY));
  auto classification = cell_integer_text(rows.cell(0, cwts::CLASSIFICATION));
  auto question = cell_integer_text(rows.cell(0, cwts::QUESTION));
  // A row without the numbers of a condition, or a free answer without a value, gives none.
  if (!answer || !answer_name || !property || !classification || !question) return std::nullopt;
  std::string question_name = cell_text(rows.cell(0, cwts::QUESTION_NAME));
  // Property 1, classification 2, question 3 named Q and answer 4 named A give "1_2_3_Q_4_A".
  std::string condition =
      join({*property, *classification, *question, question_name, *answer, *answer_name}, "_");
  return SpecTriple{question_name, *answer_name, condition};
}

// Follows the same course as the v1.3 reading with other rules: the code is the nominal value, and
// each remaining single value is a question named by its property, with no prefix asked for. The
// questions wait until the loop has ended because the code may come after them in the list.
void IfcFileProcessor::make_property_data_for_MVDv02(ObjectRow& row, const Model& model, EntityId pset,
                                                     QuantityRow& quantity_row, const std::string* set_name) {
  PropertyList properties;
  reset_set_entries(row, property_set_of(model, pset, memo_ ? &memo_->properties : nullptr, properties, set_name));
  const CodedataIndex& cwts_index = index();
  // Done before counting, so a code or quantity property of another kind counts as missing. It
  // also lets the loop below read the unit without testing the kind again.
  std::erase_if(properties.items, [](const PropertyList::Item& item) { return !item.view->single_value; });

  int code_count = 0, quantity_count = 0;
  for (const PropertyList::Item& item : properties.items) {
    const PropertyView& p = *item.view;
    if (p.name == CODE_PROPERTY) ++code_count;
    if (p.name == QUANTITY_PROPERTY) ++quantity_count;
  }
  const bool read_code = code_count == 1;
  const bool read_quantity = quantity_count == 1;
  if (!read_code) handle_error("ED3300-1", CODE_PROPERTY);
  if (!read_quantity) handle_error("ED3400-1", QUANTITY_PROPERTY);

  std::string validated_code;
  struct QuestionProperty {
    std::optional<std::string> name;
    std::optional<std::string> value_text;
  };
  std::vector<QuestionProperty> questions;
  for (const PropertyList::Item& item : properties.items) {
    const PropertyView& p = *item.view;
    if (p.name == CODE_PROPERTY) {
      if (!read_code) continue;
      auto code = code_text(p.nominal);
      auto description = without_spaces(p.description);
      RowSelection rows = code ? cwts_index.by_code(*code) : RowSelection{&df_cwts, {}};
      // This loop can check and report the code in one go, as nothing else in it needs
      // validated_code.
      if (ErrorCode e = check_codes(code, rows, "ED3301"))
        handle_error(*e, CODE_PROPERTY);
      else
        validated_code = *code;
      row.entries.set(col::CODE_NOMINAL_VALUE, p.nominal.is_text() ? Value(*code) : p.nominal);
      row.entries.set(col::CODE_DESCRIPTION, optional_text_value(description));
      quantity_row.continuous_code = code;
    } else if (p.name == QUANTITY_PROPERTY) {
      if (!read_quantity) continue;
      const bool unit_malformed = p.unit_malformed;
      const std::optional<EntityId> unit_id = p.unit;
      if (ErrorCode e = quantity_value_error(p.nominal, unit_malformed, "ED3401")) handle_error(*e, QUANTITY_PROPERTY);
      Value number = quantity_number(p.nominal);
      std::optional<std::string> unit;
      // The unit is given here as the exchange text of its instance, where the v1.3 layout uses
      // unit_text.
      if (unit_id) unit = model.exchange_text(*unit_id);
      row.entries.set(col::QUANTITY_NOMINAL_VALUE, number);
      // The description goes in as read; the v1.3 layout removes its spaces first.
      row.entries.set(col::QUANTITY_DESCRIPTION, optional_text_value(p.description));
      row.entries.set(col::QUANTITY_UNIT, optional_text_value(unit));
      quantity_row.quantity = number;
    } else {
      auto text = value_text(p.nominal);
      if (p.name) {
        const std::string column = *p.name + "_属性値";
        row.entries.set(column, optional_text_value(text));
        row.entries.set(*p.name + "_属性説明", optional_text_value(p.description));
        if (text && !xml_can_carry(*text)) flag_unwritable(intern_entry_name(column), *text);
      }
      // A property without a Name is kept too, although it has no entries, so that the loop below
      // can report it.
      questions.push_back({p.name, text});
    }
  }

  std::vector<std::string> question_answers, conditions;
  for (const auto& q : questions) {
    // Without a Name there is no question to look up nor a text to build.
    if (!q.name) {
      // Comes before the test for a valid code, so a nameless property is reported even when the
      // code was refused.
      handle_error("ED3500-1");
      continue;
    }
    if (validated_code.empty()) continue;
    RowSelection rows = cwts_index.by_code_question(validated_code, *q.name);
    std::optional<std::string> answer_name;
    if (q.value_text) {
      // The answer name is what follows the last '_' of the value: "3_RC" gives "RC", and a value
      // without '_' is taken whole.
      auto pos = q.value_text->rfind('_');
      answer_name = pos == std::string::npos ? *q.value_text : q.value_text->substr(pos + 1);
    }
    if (rows.empty()) {
      handle_error("ED3500-2", intern_entry_name(*q.name));
    } else {
      if (ErrorCode e = check_answer_name_mvd02(answer_name, rows, "ED3501")) handle_error(*e, intern_entry_name(*q.name));
      // When the first row has no answer number, the whole value is the answer name, including
      // what stands before a '_'.
      if (is_empty_value(rows.cell(0, cwts::ANSWER))) answer_name = q.value_text;
    }
    std::string question_answer = *q.name + "_" + answer_name.value_or("");
    // The condition may be an empty text and is added all the same, also after ED3500-2, so both
    // lists have one entry for each named question. It has to be built before question_answer is
    // moved away on the next line.
    conditions.push_back(make_spec_for_MVDv02(question_answer, quantity_row));
    question_answers.push_back(std::move(question_answer));
  }
  std::sort(question_answers.begin(), question_answers.end());
  std::sort(conditions.begin(), conditions.end());
  share_answer_lists(quantity_row, std::move(question_answers), std::move(conditions));
}

// Gives an empty text, not an absent one, when no condition can be made.
std::string IfcFileProcessor::make_spec_for_MVDv02(const std::string& question_answer,
                                                   const QuantityRow& quantity_row) {
  if (!quantity_row.continuous_code) return "";
  auto pieces = split(question_answer, "_");
  // The caller puts a '_' between question and answer, so "Q_RC" gives the question "Q" and the
  // answer "RC".
  const std::string& question = pieces[0];
  const std::string answer = pieces.size() > 1 ? pieces[1] : "";
  RowSelection rows = index().by_code_question(*quantity_row.continuous_code, question);
  // An equal answer name wins over a row without one, wherever they stand. With the rows (missing,
  // "RC") the answer "RC" takes the second row and "S" falls back to the first. That is why there
  // are two loops and not one with both tests.
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < rows.rows.size() && !chosen; ++i) {
    const Value& name = rows.cell(i, cwts::ANSWER_NAME);
    if (name.is_text() && name.text() == answer) chosen = i;
  }
  for (std::size_t i = 0; i < rows.rows.size() && !chosen; ++i)
    if (rows.cell(i, cwts::ANSWER_NAME).is_missing()) chosen = i;
  if (!chosen) return "";
  const Value& answer_cell = rows.cell(*chosen, cwts::ANSWER);
  // A row without an answer number counts as answer 1 and takes the given answer as its name;
  // otherwise both come from the table.
  std::optional<std::string> answer_number = answer_cell.is_missing() ? "1" : cell_integer_text(answer_cell);
  std::string answer_name = answer_cell.is_missing() ? answer : cell_text(rows.cell(*chosen, cwts::ANSWER_NAME));
  auto property = cell_integer_text(rows.cell(*chosen, cwts::PROPERTY));
  auto classification = cell_integer_text(rows.cell(*chosen, cwts::CLASSIFICATION));
  auto question_number = cell_integer_text(rows.cell(*chosen, cwts::QUESTION));
  // A row without the numbers of a condition gives no condition.
  if (!answer_number || !property || !classification || !question_number) return "";
  // The same six parts in the same order as a v1.3 condition.
  return join({*property, *classification, *question_number, cell_text(rows.cell(*chosen, cwts::QUESTION_NAME)),
               *answer_number, answer_name},
              "_");
}

}  // namespace velmora::ifc
