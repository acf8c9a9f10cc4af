/*
 * Builds the record that a later run is compared with: a header, then files, findings and work
 * item totals, filled one way for IFC and another for civil. IFC object rows are not copied into
 * the record but shown to the writer one at a time as views. The record's file list must be
 * complete before IfcObjects is built, because rows are tied to files by position in it.
 */
#include "compare/record_builder.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <map>
#include <unordered_map>

#include "civil/aggregate/civil_aggregate.h"
#include "compare/record_findings.h"
#include "ifc/aggregate/estimation_xml.h"
#include "shared/decimal.h"
#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora::compare {

namespace {

std::string text_of(const Value* value) {
  if (!value || value->is_missing()) return "";
  return value->is_text() ? value->text() : value_to_text(*value);
}

constexpr std::string_view SPEC_PREFIX = "規格_";
constexpr std::string_view VALUE_SUFFIX = "_属性値";

// A value's text, viewed where it is kept; a value that is not a text is written into scratch.
std::string_view view_of(const Value* value, std::string& scratch) {
  // The view holds only while the value lives and until scratch is written again.
  if (!value || value->is_missing()) return {};
  if (value->is_text()) return value->text();
  scratch = value_to_text(*value);
  return scratch;
}

// Integers are written as integers, so a large one does not lose digits by passing through a
// double.
std::string sum_text(const Value& quantity) {
  return quantity.is_integer() ? integer_to_text(quantity.as_integer()) : real_to_text(quantity.as_double());
}

std::string unit_text(const Value& unit) { return unit.is_text() ? unit.text() : value_to_text(unit); }

}  // namespace

RunRecord record_header(const std::string& model_type, const std::string& code_version, const std::tm& run_time,
                        bool had_problems) {
  RunRecord record;
  record.application_version = std::string(APPLICATION_VERSION);
  record.model_type = model_type;
  record.code_version = code_version;
  char stamp[32];
  // The tm fields count years from 1900 and months from 0, hence the two additions; month 0 is
  // written as 01.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", run_time.tm_year + 1900, run_time.tm_mon + 1,
                run_time.tm_mday, run_time.tm_hour, run_time.tm_min, run_time.tm_sec);
  record.run_time = stamp;
  record.had_problems = had_problems;
  return record;
}

// Gives a GlobalId only when the model has exactly one IfcProject. With none, several or a failed
// read it gives an empty text, which the file pairing takes as nothing to pair by.
std::string project_guid_of(const ifc::Model& model) {
  try {
    const std::vector<ifc::EntityId> projects = model.instances_of("IfcProject");
    if (projects.size() != 1) return "";
    const ifc::StepValue id = model.attribute(projects.front(), 0);
    if (id.kind == ifc::StepValue::Kind::String) return id.text;
  } catch (const std::bad_alloc&) {
    // Rethrown here because the next handler would otherwise swallow running out of memory as an
    // ordinary read failure.
    throw;
  } catch (const std::exception&) {
  }
  return "";
}

// Drops, in the caller's own vector, the rows that have no finite number, joined code or processed
// specification, then totals the rest. Nothing left to total gives no table rather than an empty
// one.
std::optional<ifc::XmlTable> totals_of_read_rows(const Table& df_cwts, std::vector<ifc::QuantityRow>&& rows) {
  std::erase_if(rows, [](const ifc::QuantityRow& row) {
    return !(row.quantity.is_number() && std::isfinite(row.quantity.as_double()) && row.continuous_code &&
             row.processed_spec);
  });
  if (rows.empty()) return std::nullopt;
  try {
    return ifc::create_aggregate_data(df_cwts, rows, PreprocessedCodedataColumn::UNIT_FOR_ESTIMATION).xml_table;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;  // rows the totals cannot take (a joined name of other than five levels)
  }
}

IfcObjects::IfcObjects(const RunRecord& record, const std::vector<ifc::ObjectRow>& rows) : rows_(rows) {
  namespace col = IfcObjectColumn;
  // The keys are views of the record's file names. If a name is listed twice, its rows go to the
  // first.
  std::unordered_map<std::string_view, std::uint32_t> file_index;
  for (std::size_t f = 0; f < record.files.size(); ++f)
    file_index.try_emplace(record.files[f].name, static_cast<std::uint32_t>(f));
  // Rows without a GlobalId, or whose file is not listed, keep this mark and are passed over when
  // a file's objects are gone through.
  file_of_.assign(rows.size(), NONE);
  std::string scratch;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Value* guid = rows[r].entries.find(col::GUID);
    if (view_of(guid, scratch).empty()) continue;
    auto it = file_index.find(view_of(rows[r].entries.find(col::FILE_NAME), scratch));
    if (it != file_index.end()) file_of_[r] = it->second;
  }
}

// Goes through all rows for each file and hands on those of the file asked for. The views in the
// fields hold only during the call to take, since the next row reuses the buffers behind them.
void IfcObjects::each(std::size_t file, const std::function<void(const ObjectFields&)>& take) const {
  namespace col = IfcObjectColumn;
  // One buffer per field, so writing out a numeric name does not overwrite the text of a numeric
  // quantity in the same row.
  std::array<std::string, 5> scratch;  // texts of values that are not texts
  // Kept from row to row to reuse the strings' memory, so it may hold more answers than the
  // current row has; answer_count tells how many are valid.
  std::vector<std::string> answers;
  std::vector<std::string_view> answer_views;
  // What an entry holds, by its name. Entry names are kept once for the program, so a name's
  // place stands for it.
  enum : int { ANSWER = 5, OTHER = 6 };
  ObjectFields fields;
  // These point into the one fields object, so each row must reset it by assignment and not
  // replace it.
  const std::array<std::string_view*, 5> field_places = {&fields.guid, &fields.entity, &fields.name, &fields.work_item,
                                                   &fields.quantity};
  struct Known {
    const char* data = nullptr;
    std::size_t size = 0;
    int field = OTHER;
  };
  // A small cache by address, one name per slot. Addresses 0x1000 and 0x1200 both fall in slot 0
  // (512 and 576 modulo 64); the later name then replaces the earlier, which costs only a new
  // comparison.
  std::array<Known, 64> known{};
  auto field_of = [&](std::string_view name) {
    Known& k = known[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % known.size()];
    if (k.data == name.data() && k.size == name.size()) return k.field;
    int field = OTHER;
    if (name == col::GUID) field = 0;
    else if (name == col::CLASS_NAME) field = 1;
    else if (name == col::OBJECT_NAME) field = 2;
    else if (name == col::CODE_DESCRIPTION) field = 3;
    else if (name == col::QUANTITY_NOMINAL_VALUE) field = 4;
    else if (name.starts_with(SPEC_PREFIX) && name.ends_with(VALUE_SUFFIX)) field = ANSWER;
    k = {name.data(), name.size(), field};
    return field;
  };
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (file_of_[r] != file) continue;
    fields = ObjectFields{};
    std::size_t answer_count = 0;
    unsigned seen = 0;  // an entry's first value counts, as a lookup by name finds it
    auto take_first = [&](unsigned bit, std::string_view& field, const Value& value) {
      // Each field has one bit: the quantity, field 4, uses 16. A first value that is missing also
      // sets it, so a later entry of that name does not fill the field.
      if (seen & (1u << bit)) return;
      seen |= 1u << bit;
      field = view_of(&value, scratch[bit]);
    };
    for (const auto& [name, value] : rows_[r].entries) {
      const int field = field_of(name);
      if (field == OTHER) continue;
      if (field != ANSWER) {
        take_first(static_cast<unsigned>(field), *field_places[field], value);
      } else {
        if (answers.size() == answer_count) answers.emplace_back();
        std::string& answer = answers[answer_count++];
        // Only the suffix is cut off: 規格_A_属性値 holding B becomes 規格_A=B, and a missing value
        // leaves 規格_A= so that the question still shows.
        answer.assign(name.substr(0, name.size() - VALUE_SUFFIX.size()));
        answer += '=';
        if (!value.is_missing()) answer += value.is_text() ? value.text() : value_to_text(value);
      }
    }
    // The views are taken only once the row's answers are complete, since adding a string may move
    // those before it.
    answer_views.assign(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(answer_count));
    fields.answers = answer_views;
    take(fields);
  }
}

// Objects come from the rows, while the frame supplies the files and work items. Each file is
// opened, given its objects and closed before the next, and the work items go in last.
std::vector<std::string> ifc_record_pieces(const RunRecord& frame, const std::vector<ifc::ObjectRow>& rows) {
  const IfcObjects objects(frame, rows);
  RecordWriter writer(frame);
  for (std::size_t f = 0; f < frame.files.size(); ++f) {
    writer.begin_file(frame.files[f]);
    objects.each(f, [&](const ObjectFields& o) { writer.object(o); });
    writer.end_file(frame.files[f]);
  }
  return writer.finish(frame.work_items);
}

// Findings of a listed file are replaced, but work items are appended, so a second call on the
// same record would double them. Null totals leave the work items as they are.
void fill_ifc_record(RunRecord& record, const std::vector<IfcFileIdentity>& files, const Findings& findings,
                     const ifc::XmlTable* totals) {
  for (const IfcFileIdentity& identity : files) {
    bool listed = false;
    for (const RecordedFile& file : record.files) listed = listed || file.name == identity.name;
    if (!listed) record.files.push_back({identity.name, identity.project_guid, {}, {}});
  }
  for (RecordedFile& file : record.files) file.findings = ifc_record_findings(findings, file.name);
  if (!totals) return;
  for (const ifc::XmlTableRow& row : totals->rows) {
    WorkItem item;
    item.code = row.continuous_code;
    // Name parts beyond the levels are dropped, and levels without a part keep their default.
    const std::vector<std::string> names = split(row.continuous_name, "_");
    for (std::size_t i = 0; i < item.level_names.size() && i < names.size(); ++i) item.level_names[i] = names[i];
    item.answers = row.processed_spec;
    item.unit = unit_text(row.unit);
    // A sum that overflows to infinity is kept as its text: the record never fails the run.
    const std::string sum = sum_text(row.quantity);
    try {
      item.quantity = ifc::rounded_quantity_text(sum);
    } catch (const std::invalid_argument&) {
      item.quantity = sum;
    }
    record.work_items.push_back(std::move(item));
  }
}

// Expects a record without work items: the sums are kept by the same positions as the work items
// and written back from position 0.
void fill_civil_record(RunRecord& record, const std::string& file_name, const std::vector<DfCivil>& rows,
                       const Findings& findings, const Table& df_cwts) {
  record.files.push_back({file_name, "", {}, civil_record_findings(findings, file_name)});

  // The code data's unit of a joined code, from its first row.
  std::unordered_map<std::string, std::string> units;
  const int code_column = df_cwts.find_column(PreprocessedCodedataColumn::CONTINUOUS_CODE);
  const int unit_column = df_cwts.find_column(PreprocessedCodedataColumn::UNIT_FOR_ESTIMATION);
  if (code_column >= 0 && unit_column >= 0)
    for (std::size_t r = 0; r < df_cwts.row_count(); ++r) {
      const Value& code = df_cwts.columns[code_column].cells[r];
      if (code.is_missing()) continue;
      // Later rows of the same code do not replace the unit already kept.
      units.try_emplace(text_of(&code), text_of(&df_cwts.columns[unit_column].cells[r]));
    }

  // The groups the estimation XML lists, summed per work item and answer; a run with problems
  // groups the rows whose length or area reads as a number.
  std::vector<std::size_t> readable;
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (!rows[r].CodeL4.empty() && Decimal::parse(rows[r].LengthArea)) readable.push_back(r);
  std::vector<DfCivil> kept;
  // Rows are copied only if some were left out; otherwise the caller's rows are grouped directly.
  if (readable.size() != rows.size()) {
    kept.reserve(readable.size());
    for (std::size_t r : readable) kept.push_back(rows[r]);
  }
  const std::vector<DfCivil>& grouped = readable.size() == rows.size() ? rows : kept;
  std::vector<std::pair<std::size_t, std::string>> amounts;
  for (const CivilGroup& group : _aggregate_groups(grouped)) amounts.emplace_back(group.row, group.length_area);
  std::map<std::pair<std::string, std::string>, std::size_t> place;
  std::vector<Decimal> sums;
  for (const auto& [r, amount] : amounts) {
    // The group's row number counts within the grouped rows, which differ from the caller's once
    // any were left out.
    const DfCivil& row = grouped[r];
    const std::optional<Decimal> value = Decimal::parse(amount);
    if (!value) continue;
    const std::string code = join({row.CodeL0, row.CodeL1, row.CodeL2, row.CodeL3, row.CodeL4}, "_");
    // Groups sharing code and answer code add to one item: amounts 1.5 and 2.25 give a single work
    // item of 3.75.
    auto [it, fresh] = place.try_emplace({code, row.CodeAnswer}, record.work_items.size());
    if (fresh) {
      WorkItem item;
      item.code = code;
      item.level_names = {row.NameL0, row.NameL1, row.NameL2, row.NameL3, row.NameL4};
      // The readable answer is preferred and the answer code stands in when it is empty; without
      // an answer code the item has no answers.
      if (!row.CodeAnswer.empty()) item.answers.push_back(row.QuestionAnswer.empty() ? row.CodeAnswer : row.QuestionAnswer);
      auto u = units.find(code);
      if (u != units.end()) item.unit = u->second;
      record.work_items.push_back(std::move(item));
      sums.emplace_back();
    }
    sums[it->second] += *value;
  }
  for (std::size_t i = 0; i < sums.size(); ++i) record.work_items[i].quantity = sums[i].to_string();
}

}  // namespace velmora::compare
