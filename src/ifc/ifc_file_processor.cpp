#include "ifc/ifc_file_processor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "ifc/error_checker.h"
#include "ifc/ifc_values.h"
#include "shared/console.h"
#include "shared/errors.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

namespace {

namespace col = IfcObjectColumn;
namespace cwts = PreprocessedCodedataColumn;

Value optional_text_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value::absent(); }
Value optional_text_value(std::optional<std::string>&& text) { return text ? Value(std::move(*text)) : Value::absent(); }

// The row's fixed entry names, kept once so that adding one needs no lookup.
struct Columns {
  EntryName error_code{col::ERROR_CODE};
  EntryName file_name{col::FILE_NAME};
  EntryName structure_name{col::STRUCTURE_NAME};
  EntryName class_name{col::CLASS_NAME};
  EntryName guid{col::GUID};
  EntryName object_name{col::OBJECT_NAME};
  EntryName object_type{col::OBJECT_TYPE};
  EntryName property_set_name{col::PROPERTY_SET_NAME};
  EntryName code_nominal_value{col::CODE_NOMINAL_VALUE};
  EntryName code_description{col::CODE_DESCRIPTION};
  EntryName quantity_nominal_value{col::QUANTITY_NOMINAL_VALUE};
  EntryName quantity_unit{col::QUANTITY_UNIT};
  EntryName quantity_description{col::QUANTITY_DESCRIPTION};
};

const Columns& columns() {
  static const Columns c;
  return c;
}

// The first attributes of an instance in one read; none for an id the model does not have.
std::vector<StepValue> leading_values(const Model& model, EntityId id, std::size_t count) {
  if (!model.contains(id)) return {};
  return model.attributes(id, count);
}

std::optional<std::string> without_spaces(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return remove_ascii_spaces(*text);
}

// A property with its Name, nominal value and description attribute. A property of another
// kind than a single value reads as one whose nominal value is unset.
struct PropertyView {
  std::optional<std::string> name;
  bool single_value = false;
  Value nominal;
  std::optional<std::string> description;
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

PropertyView read_property(const Model& model, EntityId id, bool single_value) {
  PropertyView p;
  p.single_value = single_value;
  // A malformed value reads as its text as written, which the checks then refuse.
  const std::vector<StepValue> values =
      readable_attributes(model, id, (single_value ? PROPERTY_NOMINAL_VALUE : PROPERTY_DESCRIPTION) + 1);
  p.name = text_value(attribute_at(values, PROPERTY_NAME));
  if (single_value) p.nominal = wrapped_value(attribute_at(values, PROPERTY_NOMINAL_VALUE));
  p.description = description_text(attribute_at(values, PROPERTY_DESCRIPTION));
  return p;
}

// The properties of one set, in list order, without copies: each refers to a place of the memo
// or to a property read for this list alone. Valid until the memo's next list.
struct PropertyList {
  struct Item {
    const PropertyView* view;
    EntityId id;  // the property itself (the view may have been read from one written alike)
  };
  std::vector<Item> items;
  std::deque<PropertyView> own;
};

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
      out.items.push_back({&out.own.emplace_back(read_property(model, item.ref, single_value)), item.ref});
      continue;
    }
    const std::size_t hash = std::hash<std::string_view>{}(*text);
    auto& place = memo->places[hash % PropertyMemo::PLACES];
    const bool same = place.used && place.hash == hash && place.single_value == single_value && place.text == *text;
    if (!same && place.list == this_list) {
      // Another property of this list holds the place.
      out.items.push_back({&out.own.emplace_back(read_property(model, item.ref, single_value)), item.ref});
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

// The set's Name and its properties.
std::string property_set_of(const Model& model, EntityId pset, PropertyMemo* memo, PropertyList& properties) {
  const std::vector<StepValue> values = leading_values(model, pset, PROPERTY_SET_PROPERTIES + 1);
  properties_of(model, attribute_at(values, PROPERTY_SET_PROPERTIES), memo, properties);
  return text_value(attribute_at(values, ROOT_NAME)).value_or("");
}

// A length-prefixed part of a memo key, so that no two different part lists give one key.
void append_key_part(std::string& key, std::string_view part) {
  char digits[24];
  key.append(digits, std::to_chars(digits, digits + sizeof digits, part.size()).ptr);
  key += ':';
  key += part;
}
void append_key_part(std::string& key, const std::optional<std::string>& part) {
  if (!part) {
    key += "-;";
    return;
  }
  append_key_part(key, std::string_view(*part));
}

// The code property's value as text: a number or boolean in its text form.
std::optional<std::string> code_text(const Value& nominal) {
  if (nominal.is_text()) return remove_ascii_spaces(nominal.text());
  return value_text(nominal);
}

void reset_set_entries(ObjectRow& row, std::string set_name) {
  const Columns& c = columns();
  row.entries.set(c.property_set_name, Value(std::move(set_name)));
  for (const EntryName* entry : {&c.code_nominal_value, &c.code_description, &c.quantity_nominal_value,
                                 &c.quantity_unit, &c.quantity_description})
    row.entries.set(*entry, Value::absent());
}

void set_structure_name(ObjectRow& row, QuantityRow& quantity_row, const std::optional<std::string>& name) {
  row.entries.set(columns().structure_name, optional_text_value(name));
  quantity_row.structure_name = name;
}

std::optional<std::string> relating_structure_name(const Model& model, EntityId rel) {
  auto structure = ref_attribute(model, rel, REL_CONTAINED_STRUCTURE);
  if (!structure) return std::nullopt;
  return text_attribute(model, *structure, ROOT_NAME);
}

// The Unit of a quantity property; malformed tells when its value cannot be read.
std::optional<EntityId> quantity_unit(const Model& model, EntityId property, bool& malformed) {
  std::vector<std::size_t> bad;
  const std::vector<StepValue> values = readable_attributes(model, property, PROPERTY_UNIT + 1, &bad);
  malformed = std::find(bad.begin(), bad.end(), PROPERTY_UNIT) != bad.end();
  return ref_value(model, attribute_at(values, PROPERTY_UNIT));
}

// The quantity's value check; a quantity whose unit cannot be read has no correct value either.
ErrorCode quantity_value_error(const Value& nominal, bool unit_malformed, std::string_view prefix) {
  ErrorCode e = check_positive_value(nominal, prefix);
  if (!e && unit_malformed) e = std::string(prefix) + "-2";
  return e;
}

}  // namespace

// Answers that repeat across the objects of one conversion, worked out once each: the model
// does not change while convert runs, and objects share containers, units and conditions.
struct IfcFileProcessor::ConvertMemo {
  struct SpecOutcome {
    std::vector<std::string> errors;  // in the order they are recorded
    std::optional<std::pair<std::string, std::string>> condition;  // (question_answer, condition)
  };
  std::unordered_map<EntityId, std::optional<std::string>> structure_names;
  std::unordered_map<EntityId, std::optional<std::string>> unit_texts;
  PropertyRelationMemo relations;
  std::unordered_map<std::string, SpecOutcome> specs;
  struct SpecNames {
    EntryName value, description;  // the property's two entries
    std::string_view name;         // the property's own name, kept once
  };
  std::unordered_map<std::string, SpecNames> spec_entries;
  PropertyMemo properties;
};

std::string IfcFileProcessor::file_name() const { return path_text_file_name(input_path); }

const CodedataIndex& IfcFileProcessor::index() {
  if (!index_) index_ = std::make_shared<const CodedataIndex>(df_cwts);
  return *index_;
}

std::unique_ptr<Model> IfcFileProcessor::open_file() {
  ErrorCode code = check_input_path(input_path);
  if (!code) code = check_ifc_path(input_path);
  if (code) {
    findings().add(findings().file(""), *code);
    throw IfcReadError(*code);
  }
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path_from_utf8(input_path), size_error);
  progress().begin(reading_stage(BimCimModelType::IFC), size_error ? 0 : static_cast<std::uint64_t>(size));
  auto [model, model_code] = get_valid_ifc_model(input_path, &progress());
  if (model_code) {
    findings().add(file_index(), *model_code);
    throw InvalidIfcError(*model_code);
  }
  try {
    _preprocess(*model);
  } catch (const MalformedValueError& failure) {
    unreadable_file(failure);
  }
  return std::move(model);
}

void IfcFileProcessor::unreadable_file(const MalformedValueError& failure) {
  const std::string code = "ED3000-1";
  findings().add(file_index(), code,
                 "#" + std::to_string(failure.instance) + "の属性値「" + malformed_value_text(failure) +
                     "」を読み込めません");
  throw InvalidIfcError(code);
}

Model& IfcFileProcessor::_preprocess(Model& model) {
  // The changes are worked out by several threads, each property's from its own values only,
  // and made afterwards in file order.
  struct Change {
    EntityId id;
    std::size_t index;
    StepValue value;
  };
  const std::vector<EntityId> properties = model.instances_of("IfcPropertySingleValue");
  const std::size_t chunk_count = (properties.size() + chunk_size_ - 1) / chunk_size_;
  std::vector<std::vector<Change>> changes(chunk_count);
  auto changes_of = [&model](EntityId id, std::vector<Change>& out) {
    auto clean_description = [&](const StepValue& d) {
      if (d.kind != StepValue::Kind::String || d.text.empty()) return;
      std::string cleaned = remove_ascii_spaces(d.text);
      if (cleaned != d.text) out.push_back({id, PROPERTY_DESCRIPTION, StepValue::string(std::move(cleaned))});
    };
    // A malformed value reads as its text as written, which the checks then refuse.
    auto name = text_value(attribute_at(readable_attributes(model, id, PROPERTY_NAME + 1), PROPERTY_NAME));
    if (!name) return;
    const bool code_property = *name == CODE_PROPERTY;
    const bool quantity_property = name->starts_with(QUANTITY_PROPERTY);
    if (!code_property && !quantity_property) return;
    // The description and nominal value of this property, read together.
    const std::vector<StepValue> values =
        readable_attributes(model, id, (code_property ? PROPERTY_NOMINAL_VALUE : PROPERTY_DESCRIPTION) + 1);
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
  };
  struct NoState {};
  ChunkedWork chunked(chunk_count, threads_);
  const auto failure = chunked.run<NoState>([&](NoState&, std::size_t c, bool) {
    const std::size_t end = std::min(properties.size(), (c + 1) * chunk_size_);
    for (std::size_t k = c * chunk_size_; k < end; ++k) changes_of(properties[k], changes[c]);
  });
  for (std::size_t c = 0; c < (failure ? failure->chunk + 1 : chunk_count); ++c)
    for (Change& change : changes[c]) model.set_attribute(change.id, change.index, std::move(change.value));
  model.release_pages();  // every property was read
  if (failure) std::rethrow_exception(failure->error);
  return model;
}

std::uint32_t IfcFileProcessor::file_index() {
  if (file_index_ == NO_INDEX) file_index_ = findings().file(file_name());
  return file_index_;
}

void IfcFileProcessor::handle_error(std::string_view code, std::string_view property, bool located) {
  Findings& list = findings();
  if (!current_) {  // a set read on its own: a finding of the file
    list.add(file_index(), code, {}, property);
    return;
  }
  if (current_->object == NO_INDEX)
    current_->object = list.add_object(current_->instance, current_->guid, current_->entity, current_->position);
  list.add_at_object(file_index(), code, current_->object, property, located);
}

void IfcFileProcessor::flag_unwritable(std::string_view column, const std::string& text) {
  UnwritableValue value;
  value.kind = UnwritableValue::Kind::IfcObject;
  value.file = file_index();
  if (current_) {
    value.row = current_->position;
    value.entity = std::string(current_->entity);
    value.guid = std::string(current_->guid.value_or(""));
  }
  value.property = column;
  value.text = text;
  findings().add_unwritable(std::move(value));
}

// What one worker keeps from object to object: the memo and the row being filled.
struct IfcFileProcessor::ConvertWorker {
  std::string file_name;
  std::string applicable_ym;
  ConvertMemo memo;
  // Finished rows keep each distinct value once.
  std::shared_ptr<EntryPool> pool = std::make_shared<EntryPool>();
  // One row is filled at a time and moved out at its exact size, so no row carries spare room.
  ObjectRow row;
  // Objects of one file look alike: the last row's size is a good guess for the next. A guess
  // too large costs memory on every row.
  std::size_t entry_hint = IfcObjectColumn::ALL.size();
  // Sets of one file mostly share a name: its date is worked out once.
  std::string dated_set_name;
  std::string dated_set_date;
  bool has_dated_set = false;
  std::optional<PlacementReader> placements;  // of objects with a problem
};

// The problems of a run of consecutive objects, joined to the others' in object order.
struct IfcFileProcessor::ConvertChunk {
  Findings findings;  // objects at their place in the walk until joined
  std::optional<std::string> applicable_date;  // of the chunk's last quantity set
};

namespace {

// The placement origin of an object with a problem, read while its part of the file is at
// hand. A placement that cannot be read leaves the object without an origin, and never stops
// the conversion.
void place(FoundObject& found, const Model& model, double metres, std::optional<PlacementReader>& placements) {
  std::optional<Point> origin;
  try {
    if (!placements) placements.emplace(model);
    origin = placements->product_origin(found.instance, metres);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    origin.reset();  // whatever a reading cut short left, the object stays unplaced
  }
  found.origin = origin;
  found.placed = true;
}

}  // namespace

void IfcFileProcessor::set_parallelism(unsigned threads, std::size_t chunk_size) {
  threads_ = threads;
  chunk_size_ = std::max<std::size_t>(chunk_size, 1);
}

std::pair<std::optional<std::string>, std::string> IfcFileProcessor::convert(Model& model,
                                                                             std::vector<ObjectRow>& object_rows,
                                                                             std::vector<QuantityRow>& quantity_rows,
                                                                             const std::string& code_version) {
  const std::size_t object_rows_before = object_rows.size(), quantity_rows_before = quantity_rows.size();
  try {
    return convert_objects(model, object_rows, quantity_rows, code_version);
  } catch (const MalformedValueError& failure) {
    // Nothing of a file that cannot be read is kept but the reason.
    object_rows.resize(object_rows_before);
    quantity_rows.resize(quantity_rows_before);
    unreadable_file(failure);
  }
}

std::pair<std::optional<std::string>, std::string> IfcFileProcessor::convert_objects(
    Model& model, std::vector<ObjectRow>& object_rows, std::vector<QuantityRow>& quantity_rows,
    const std::string& code_version) {
  if (ErrorCode code = check_ifc_property_set(model)) {
    findings().add(file_index(), *code);
    throw IfcPropertySetError(*code);
  }
  model.release_pages();  // the check read every set
  index();
  // Objects of entities the schema does not know are found by their quantity sets.
  ForeignObjects foreign = foreign_objects(model, file_name());
  unreadable_objects_ = std::move(foreign.unreadable);
  const std::vector<EntityId> all_objects = with_foreign_objects(model, model.instances_of("IfcObject"), foreign.objects);
  const std::size_t n = all_objects.size();
  RunProgress& run_progress = progress();
  run_progress.begin(converting_stage(BimCimModelType::IFC), n);

  // Objects are converted in chunks taken in turn by a few threads. Object k fills place k of
  // the rows (when it makes a row) and every chunk records into its own findings; the places
  // are closed up and the findings joined in object order at the end, so the result is the
  // same for any number of threads. This thread reports progress. A failure
  // stops the chunks after it, and the earliest failure is thrown with the rows before it.
  const std::size_t first_object_row = object_rows.size();
  const std::size_t first_quantity_row = quantity_rows.size();
  object_rows.resize(first_object_row + n);
  quantity_rows.resize(first_quantity_row + n);
  std::vector<std::uint8_t> made(n, 0);  // per object: MADE_OBJECT_ROW | MADE_QUANTITY_ROW
  const std::size_t chunk_count = (n + chunk_size_ - 1) / chunk_size_;
  std::vector<ConvertChunk> chunks(chunk_count);
  std::atomic<std::uint64_t> objects_done{0};
  std::uint64_t released_at = 0;
  const std::string name_of_file = file_name();
  const std::string ym = applicable_ym();
  const std::optional<double> metres = reads_problem_origins_ ? project_length_unit(model) : std::nullopt;
  // A chunk's findings join the file's as soon as the chunks before it have joined, so that few
  // chunks' lists are held at a time; each object's place in the walk becomes its row.
  Findings& file_findings = findings();
  const Findings::Mark before_walk = file_findings.mark();
  std::mutex join_mutex;
  std::vector<char> finished(chunk_count, 0);
  std::size_t next_to_join = 0;
  std::size_t next_row = first_object_row;
  auto join_chunk = [&](std::size_t c) {
    Findings& found = chunks[c].findings;
    const std::size_t begin = c * chunk_size_, end = std::min(n, (c + 1) * chunk_size_);
    std::vector<std::uint32_t> row_of;
    const bool placed_anything = !found.objects().empty() || !found.unwritable().empty();
    if (placed_anything) row_of.assign(end - begin, NO_INDEX);
    for (std::size_t k = begin; k < end; ++k) {
      if (!(made[k] & MADE_OBJECT_ROW)) continue;
      if (placed_anything) row_of[k - begin] = static_cast<std::uint32_t>(next_row);
      ++next_row;
    }
    for (FoundObject& o : found.objects()) o.row = row_of[o.row - begin];
    for (UnwritableValue& v : found.unwritable()) v.row = row_of[v.row - begin];
    file_findings.append(std::move(found));
  };
  ChunkedWork chunked(chunk_count, threads_);
  const auto failure = chunked.run<ConvertWorker>([&](ConvertWorker& worker, std::size_t c, bool on_calling_thread) {
    ConvertChunk& chunk = chunks[c];
    worker.file_name = name_of_file;
    worker.applicable_ym = ym;
    IfcFileProcessor part(code_version, input_path, df_cwts, &chunk.findings);
    part.index_ = index_;
    part.memo_ = &worker.memo;
    const std::size_t end = std::min(n, (c + 1) * chunk_size_);
    for (std::size_t k = c * chunk_size_; k < end && !chunked.stopped(c); ++k) {
      made[k] = part.convert_object(model, all_objects[k], static_cast<std::uint32_t>(k), worker, chunk,
                                    object_rows[first_object_row + k], quantity_rows[first_quantity_row + k],
                                    code_version);
      if (metres && part.current_->object != NO_INDEX)
        place(chunk.findings.objects()[part.current_->object], model, *metres, worker.placements);
      part.current_.reset();
      const std::uint64_t done = objects_done.fetch_add(1, std::memory_order_relaxed) + 1;
      if (!on_calling_thread) continue;
      run_progress.advance(done);
      // The file's pages are given back now and then; those still needed are read again.
      if (done - released_at >= 4096) {
        model.release_pages();
        released_at = done;
      }
    }
    if (chunked.stopped(c)) return;
    std::lock_guard<std::mutex> lock(join_mutex);
    finished[c] = 1;
    while (next_to_join < chunk_count && finished[next_to_join]) join_chunk(next_to_join++);
  });

  model.release_pages();
  if (failure) {  // a file that cannot be read records none of its problems
    try {
      std::rethrow_exception(failure->error);
    } catch (const MalformedValueError&) {
      file_findings.roll_back(before_walk);
      throw;
    } catch (...) {
    }
  }
  // Rows of the objects after a failure are dropped, as if the work had stopped there.
  const std::size_t kept = failure ? std::min(n, (failure->chunk + 1) * chunk_size_) : n;
  const std::size_t chunks_kept = failure ? failure->chunk + 1 : chunk_count;
  // The failing chunk's findings, as far as it came, join after the others.
  while (next_to_join < chunks_kept) join_chunk(next_to_join++);
  std::size_t object_end = first_object_row, quantity_end = first_quantity_row;
  for (std::size_t k = 0; k < kept; ++k) {
    if (made[k] & MADE_OBJECT_ROW) {
      if (object_end != first_object_row + k) object_rows[object_end] = std::move(object_rows[first_object_row + k]);
      ++object_end;
    }
    if (made[k] & MADE_QUANTITY_ROW) {
      if (quantity_end != first_quantity_row + k)
        quantity_rows[quantity_end] = std::move(quantity_rows[first_quantity_row + k]);
      ++quantity_end;
    }
  }
  object_rows.resize(object_end);
  quantity_rows.resize(quantity_end);
  std::string applicable_date;
  for (std::size_t c = 0; c < chunks_kept; ++c)
    if (chunks[c].applicable_date) applicable_date = std::move(*chunks[c].applicable_date);
  if (failure) std::rethrow_exception(failure->error);

  std::optional<std::string> project_name;
  auto projects = model.instances_of("IfcProject");
  if (!projects.empty()) project_name = text_attribute(model, projects.front(), "LongName");
  if (project_name && !xml_can_carry(*project_name)) {
    UnwritableValue value;
    value.kind = UnwritableValue::Kind::IfcProject;
    value.file = file_index();
    value.entity = "IfcProject";
    value.property = "LongName";
    value.text = *project_name;
    findings().add_unwritable(std::move(value));
  }
  return {project_name, applicable_date};
}

std::uint8_t IfcFileProcessor::convert_object(const Model& model, EntityId object, std::uint32_t position,
                                              ConvertWorker& worker, ConvertChunk& chunk, ObjectRow& object_row,
                                              QuantityRow& quantity_row, const std::string& code_version) {
  ConvertMemo& memo = worker.memo;
  auto structure_name_of = [&](EntityId rel) -> const std::optional<std::string>& {
    auto [it, fresh] = memo.structure_names.try_emplace(rel);
    if (fresh) {
      try {
        it->second = relating_structure_name(model, rel);
      } catch (...) {
        memo.structure_names.erase(it);
        throw;
      }
    }
    return it->second;
  };
  const Columns& c = columns();
  ObjectRow& row = worker.row;
  const std::size_t first_finding = chunk.findings.items().size();
  // The error column shows the codes of the object's findings.
  auto take_row = [&] {
    if (chunk.findings.items().size() != first_finding)
      row.entries.set(c.error_code, Value(joined_codes(chunk.findings, first_finding, chunk.findings.items().size())));
    object_row.entries = row.entries.freeze(worker.pool);
    object_row.instance = object;
  };

  row.entries.clear();
  row.entries.reserve(worker.entry_hint);
  std::string entity(model.entity_name(object));
  const std::vector<StepValue> head = model.attributes(object, OBJECT_OBJECT_TYPE + 1);
  auto global_id = text_value(attribute_at(head, ROOT_GLOBAL_ID));
  current_ = CurrentObject{object, global_id ? std::optional<std::string_view>(*global_id) : std::nullopt, entity,
                           position};
  row.entries.set(c.error_code, Value(""));
  row.entries.set(c.file_name, Value(worker.file_name));
  row.entries.set(c.structure_name, Value::absent());
  row.entries.set(c.class_name, Value(entity));
  row.entries.set(c.guid, optional_text_value(global_id));
  row.entries.set(c.object_name, optional_text_value(text_value(attribute_at(head, ROOT_NAME))));
  row.entries.set(c.object_type, optional_text_value(text_value(attribute_at(head, OBJECT_OBJECT_TYPE))));

  const std::span<const EntityId> inverse = model.inverse_view(object);
  const std::vector<PropertyRelation> relations = property_relations(model, inverse, &memo.relations);
  if (ErrorCode code = check_multiple_psets_for_an_object(relations, worker.applicable_ym)) {
    handle_error(*code, {}, true);  // named in the location, though it makes no row
    return 0;
  }
  bool is_element = ifc::is_element(model, object);
  if (!is_element || attribute_or_null(model, object, PRODUCT_REPRESENTATION).is_null()) {
    if (check_quantity_property_set(model, relations)) {
      handle_error(is_element ? "ED3201-1" : "ED3200-1");
      take_row();
      return MADE_OBJECT_ROW;
    }
  }

  bool placed = false;
  std::size_t next_relation = 0;
  for (EntityId rel : inverse) {
    std::string_view rel_entity = model.entity_name(rel);
    if (rel_entity == "IfcRelContainedInSpatialStructure") {
      set_structure_name(row, quantity_row, structure_name_of(rel));
      placed = true;
      continue;
    }
    // The property relations were gathered in this same order.
    if (next_relation >= relations.size() || relations[next_relation].relation != rel) continue;
    const PropertyRelation& relation = relations[next_relation++];
    if (relation.exact) {
      const auto& pset = relation.definition;
      const auto& set_name = relation.definition_name;
      if (!pset || !set_name || !starts_with_quantity_prefix(*set_name)) continue;
      if (ErrorCode code = check_ifc_property_set_version(version_part_of(*set_name), code_version)) {
        handle_error(*code);
        continue;
      }
      // A quantity-prefixed definition of another kind (an element quantity) has no
      // properties to read and is passed over.
      if (!model.is_a(*pset, "IfcPropertySet")) continue;
      if (set_name->starts_with(MVD13_PREFIX))
        make_property_data_for_MVDv13(row, model, *pset, quantity_row);
      else
        make_property_data_for_MVDv02(row, model, *pset, quantity_row);
      if (!worker.has_dated_set || worker.dated_set_name != *set_name) {
        worker.dated_set_name = *set_name;
        worker.dated_set_date = extract_date(*set_name).value_or("");
        worker.has_dated_set = true;
      }
      chunk.applicable_date = worker.dated_set_date;
    }
  }
  if (!placed) {
    for (EntityId rel : inverse) {
      if (model.entity_name(rel) != "IfcRelAggregates") continue;
      auto assembly = ref_attribute(model, rel, REL_AGGREGATES_WHOLE);
      if (!assembly || model.entity_name(*assembly) != "IfcElementAssembly") continue;
      for (EntityId outer : model.inverse_view(*assembly))
        if (model.entity_name(outer) == "IfcRelContainedInSpatialStructure")
          set_structure_name(row, quantity_row, structure_name_of(outer));
    }
  }
  worker.entry_hint = std::max(worker.entry_hint, row.entries.size());
  take_row();
  return MADE_OBJECT_ROW | MADE_QUANTITY_ROW;
}

void IfcFileProcessor::make_property_data_for_MVDv13(ObjectRow& row, const Model& model, EntityId pset,
                                                     QuantityRow& quantity_row) {
  PropertyList properties;
  reset_set_entries(row, property_set_of(model, pset, memo_ ? &memo_->properties : nullptr, properties));
  const CodedataIndex& cwts_index = index();
  const Columns& c = columns();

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
  const bool read_code = code_count == 1;
  const bool read_quantity = quantity_count == 1;
  if (!read_code) handle_error("ED3600-1", CODE_PROPERTY);
  if (!read_quantity) handle_error("ED3700-1", QUANTITY_PROPERTY);
  if (other_count > 0) handle_error("ED3800-1");

  std::string validated_code;
  if (read_code) {
    auto code = without_spaces(code_property->description);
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
      auto nominal = code_text(p.nominal);
      auto code = without_spaces(p.description);
      RowSelection rows = code ? cwts_index.by_code(*code) : RowSelection{&df_cwts, {}};
      if (ErrorCode e = check_codes(code, rows, "ED3601")) handle_error(*e, CODE_PROPERTY);
      if (ErrorCode e = check_names(nominal, rows, "ED3602")) handle_error(*e, CODE_PROPERTY);
      row.entries.set(c.code_nominal_value, p.nominal.is_text() ? Value(*nominal) : p.nominal);
      row.entries.set(c.code_description, optional_text_value(code));
      quantity_row.continuous_code = code;
    } else if (name == QUANTITY_PROPERTY) {
      if (!read_quantity) continue;
      auto code = without_spaces(p.description);
      bool unit_malformed = false;
      const std::optional<EntityId> unit_id = p.single_value ? quantity_unit(model, item.id, unit_malformed) : std::nullopt;
      if (ErrorCode e = quantity_value_error(p.nominal, unit_malformed, "ED3701")) handle_error(*e, QUANTITY_PROPERTY);
      if (ErrorCode e = check_quantity_description_mvd13(code, validated_code, "ED3702"))
        handle_error(*e, QUANTITY_PROPERTY);
      Value number = quantity_number(p.nominal);
      std::optional<std::string> unit;
      if (p.single_value) {
        if (unit_id) {
          if (memo_) {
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
      auto text = value_text(p.nominal);
      // The entry names are interned under a lock: made once per name when a memo keeps them.
      auto spec_names = [&] {
        return ConvertMemo::SpecNames{EntryName(name + "_属性値"), EntryName(name + "_属性説明"), intern_entry_name(name)};
      };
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
      if (text && !xml_can_carry(*text)) flag_unwritable(names->value.text, *text);
      specs.push_back({names->name, p.description, text});
    }
  }

  // The checks and the condition of a 規格 property depend only on these texts and the code
  // data, so one conversion works each combination out once.
  using SpecOutcome = ConvertMemo::SpecOutcome;
  auto spec_outcome = [&](const SpecProperty& spec) {
    SpecOutcome out;
    RowSelection rows = spec.answer_code ? cwts_index.by_code_answer(validated_code, *spec.answer_code)
                                         : RowSelection{&df_cwts, {}};
    if (rows.empty()) {
      if (spec.answer_code) out.errors.push_back("ED3801-2");
    } else {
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
    if (!spec.answer_code) handle_error("ED3801-1", spec.name);
    if (validated_code.empty()) continue;
    SpecOutcome fresh;
    const SpecOutcome* outcome = &fresh;
    if (memo_) {
      key.clear();
      append_key_part(key, std::string_view(validated_code));
      append_key_part(key, quantity_row.continuous_code);
      append_key_part(key, spec.name);
      append_key_part(key, spec.answer_code);
      append_key_part(key, spec.value_text);
      auto it = memo_->specs.find(key);
      if (it == memo_->specs.end()) it = memo_->specs.emplace(key, spec_outcome(spec)).first;
      outcome = &it->second;
    } else {
      fresh = spec_outcome(spec);
    }
    for (const std::string& e : outcome->errors) handle_error(e, spec.name);
    if (outcome->condition) {
      question_answers.push_back(outcome->condition->first);
      conditions.push_back(outcome->condition->second);
    }
  }
  std::sort(question_answers.begin(), question_answers.end());
  std::sort(conditions.begin(), conditions.end());
  quantity_row.spec = std::move(question_answers);
  quantity_row.processed_spec = std::move(conditions);
}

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
  std::string condition =
      join({*property, *classification, *question, question_name, *answer, *answer_name}, "_");
  return SpecTriple{question_name, *answer_name, condition};
}

void IfcFileProcessor::make_property_data_for_MVDv02(ObjectRow& row, const Model& model, EntityId pset,
                                                     QuantityRow& quantity_row) {
  PropertyList properties;
  reset_set_entries(row, property_set_of(model, pset, memo_ ? &memo_->properties : nullptr, properties));
  const CodedataIndex& cwts_index = index();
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
      if (ErrorCode e = check_codes(code, rows, "ED3301"))
        handle_error(*e, CODE_PROPERTY);
      else
        validated_code = *code;
      row.entries.set(col::CODE_NOMINAL_VALUE, p.nominal.is_text() ? Value(*code) : p.nominal);
      row.entries.set(col::CODE_DESCRIPTION, optional_text_value(description));
      quantity_row.continuous_code = code;
    } else if (p.name == QUANTITY_PROPERTY) {
      if (!read_quantity) continue;
      bool unit_malformed = false;
      const std::optional<EntityId> unit_id = quantity_unit(model, item.id, unit_malformed);
      if (ErrorCode e = quantity_value_error(p.nominal, unit_malformed, "ED3401")) handle_error(*e, QUANTITY_PROPERTY);
      Value number = quantity_number(p.nominal);
      std::optional<std::string> unit;
      if (unit_id) unit = model.exchange_text(*unit_id);
      row.entries.set(col::QUANTITY_NOMINAL_VALUE, number);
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
      questions.push_back({p.name, text});
    }
  }

  std::vector<std::string> question_answers, conditions;
  for (const auto& q : questions) {
    // Without a Name there is no question to look up nor a text to build.
    if (!q.name) {
      handle_error("ED3500-1");
      continue;
    }
    if (validated_code.empty()) continue;
    RowSelection rows = cwts_index.by_code_question(validated_code, *q.name);
    std::optional<std::string> answer_name;
    if (q.value_text) {
      auto pos = q.value_text->rfind('_');
      answer_name = pos == std::string::npos ? *q.value_text : q.value_text->substr(pos + 1);
    }
    if (rows.empty()) {
      handle_error("ED3500-2", intern_entry_name(*q.name));
    } else {
      if (ErrorCode e = check_answer_name_mvd02(answer_name, rows, "ED3501")) handle_error(*e, intern_entry_name(*q.name));
      if (is_empty_value(rows.cell(0, cwts::ANSWER))) answer_name = q.value_text;
    }
    std::string question_answer = *q.name + "_" + answer_name.value_or("");
    conditions.push_back(make_spec_for_MVDv02(question_answer, quantity_row));
    question_answers.push_back(std::move(question_answer));
  }
  std::sort(question_answers.begin(), question_answers.end());
  std::sort(conditions.begin(), conditions.end());
  quantity_row.spec = std::move(question_answers);
  quantity_row.processed_spec = std::move(conditions);
}

std::string IfcFileProcessor::make_spec_for_MVDv02(const std::string& question_answer,
                                                   const QuantityRow& quantity_row) {
  if (!quantity_row.continuous_code) return "";
  auto pieces = split(question_answer, "_");
  const std::string& question = pieces[0];
  const std::string answer = pieces.size() > 1 ? pieces[1] : "";
  RowSelection rows = index().by_code_question(*quantity_row.continuous_code, question);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < rows.rows.size() && !chosen; ++i) {
    const Value& name = rows.cell(i, cwts::ANSWER_NAME);
    if (name.is_text() && name.text() == answer) chosen = i;
  }
  for (std::size_t i = 0; i < rows.rows.size() && !chosen; ++i)
    if (rows.cell(i, cwts::ANSWER_NAME).is_missing()) chosen = i;
  if (!chosen) return "";
  const Value& answer_cell = rows.cell(*chosen, cwts::ANSWER);
  std::optional<std::string> answer_number = answer_cell.is_missing() ? "1" : cell_integer_text(answer_cell);
  std::string answer_name = answer_cell.is_missing() ? answer : cell_text(rows.cell(*chosen, cwts::ANSWER_NAME));
  auto property = cell_integer_text(rows.cell(*chosen, cwts::PROPERTY));
  auto classification = cell_integer_text(rows.cell(*chosen, cwts::CLASSIFICATION));
  auto question_number = cell_integer_text(rows.cell(*chosen, cwts::QUESTION));
  // A row without the numbers of a condition gives no condition.
  if (!answer_number || !property || !classification || !question_number) return "";
  return join({*property, *classification, *question_number, cell_text(rows.cell(*chosen, cwts::QUESTION_NAME)),
               *answer_number, answer_name},
              "_");
}

}  // namespace velmora::ifc
