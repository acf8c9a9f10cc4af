// The object walk: objects converted in chunks on several threads into rows in object order,
// each object's relations followed to its structure and its quantity sets.
#include "ifc/ifc_file_processor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>

#include "ifc/convert_state.h"
#include "ifc/ifc_values.h"
#include "shared/errors.h"
#include "shared/parallel.h"

namespace velmora::ifc {

namespace {

void set_structure_name(ObjectRow& row, QuantityRow& quantity_row, const std::optional<std::string>& name) {
  row.entries.set(columns().structure_name, optional_text_value(name));
  quantity_row.structure_name = name;
}

std::optional<std::string> relating_structure_name(const Model& model, EntityId rel) {
  auto structure = ref_attribute(model, rel, REL_CONTAINED_STRUCTURE);
  if (!structure) return std::nullopt;
  return text_attribute(model, *structure, ROOT_NAME);
}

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
  // What was read while indexing serves the model opened here once; later conversions read
  // the model itself.
  const bool indexed = index_reading_ && indexed_model_ == &model;
  const std::shared_ptr<const IndexReading> reading = std::move(index_reading_);
  indexed_model_ = nullptr;
  if (ErrorCode code = indexed ? reading->check_property_sets(model) : check_ifc_property_set(model)) {
    findings().add(file_index(), *code);
    throw IfcPropertySetError(*code);
  }
  if (!indexed) model.release_pages();  // the check read every set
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
  object_rows.reserve(first_object_row + n);
  quantity_rows.reserve(quantity_rows.size() + n);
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
  std::vector<std::pair<std::vector<ObjectRow>, std::vector<QuantityRow>>> spare_rows;
  std::size_t next_row = first_object_row;
  auto join_chunk = [&](std::size_t c) {
    Findings& found = chunks[c].findings;
    const std::size_t begin = c * chunk_size_, end = std::min(n, (c + 1) * chunk_size_);
    std::vector<std::uint32_t> row_of;
    const bool placed_anything = !found.objects().empty() || !found.unwritable().empty();
    if (placed_anything) row_of.assign(end - begin, NO_INDEX);
    for (std::size_t k = begin; k < end; ++k) {
      if (made[k] & MADE_QUANTITY_ROW) quantity_rows.push_back(std::move(chunks[c].quantity_rows[k - begin]));
      if (!(made[k] & MADE_OBJECT_ROW)) continue;
      object_rows.push_back(std::move(chunks[c].object_rows[k - begin]));
      if (placed_anything) row_of[k - begin] = static_cast<std::uint32_t>(next_row);
      ++next_row;
    }
    // The places are kept for a later chunk: places made anew for every chunk left holes
    // between the rows' own values.
    chunks[c].object_rows.clear();
    chunks[c].quantity_rows.clear();
    spare_rows.emplace_back(std::move(chunks[c].object_rows), std::move(chunks[c].quantity_rows));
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
    const std::size_t begin = c * chunk_size_, end = std::min(n, (c + 1) * chunk_size_);
    {
      std::lock_guard<std::mutex> lock(join_mutex);
      if (!spare_rows.empty()) {
        chunk.object_rows = std::move(spare_rows.back().first);
        chunk.quantity_rows = std::move(spare_rows.back().second);
        spare_rows.pop_back();
      }
    }
    chunk.object_rows.resize(end - begin);
    chunk.quantity_rows.resize(end - begin);
    for (std::size_t k = begin; k < end && !chunked.stopped(c); ++k) {
      made[k] = part.convert_object(model, all_objects[k], static_cast<std::uint32_t>(k), worker, chunk,
                                    chunk.object_rows[k - begin], chunk.quantity_rows[k - begin], code_version);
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
  const std::size_t chunks_kept = failure ? failure->chunk + 1 : chunk_count;
  // The failing chunk's findings, as far as it came, join after the others.
  while (next_to_join < chunks_kept) join_chunk(next_to_join++);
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
  const bool is_element = ifc::is_element(model, object);
  // An element's Representation is read with its head, in the same parse. Should a value past
  // the head be malformed, the head is read alone and the Representation where it is needed,
  // so that the failure comes where it always has.
  std::vector<StepValue> head;
  bool has_representation_read = false;
  if (is_element) {
    try {
      head = model.attributes(object, PRODUCT_REPRESENTATION + 1);
      has_representation_read = true;
    } catch (const MalformedValueError&) {
    }
  }
  if (!has_representation_read) head = model.attributes(object, OBJECT_OBJECT_TYPE + 1);
  auto global_id = text_value(attribute_at(head, ROOT_GLOBAL_ID));
  current_ = CurrentObject{object, global_id ? std::optional<std::string_view>(*global_id) : std::nullopt, entity,
                           position};
  row.entries.set(c.error_code, Value(""));
  row.entries.set(c.file_name, Value(worker.file_name));
  row.entries.set(c.structure_name, Value::absent());
  row.entries.set(c.class_name, Value(entity));
  row.entries.set(c.guid, optional_text_value(global_id));
  // The head's texts are not read again: moved rather than copied.
  auto take_text = [&head](std::size_t index) {
    return index < head.size() ? text_value(std::move(head[index])) : std::nullopt;
  };
  row.entries.set(c.object_name, optional_text_value(take_text(ROOT_NAME)));
  row.entries.set(c.object_type, optional_text_value(take_text(OBJECT_OBJECT_TYPE)));

  const std::span<const EntityId> inverse = model.relation_view(object);
  const std::vector<PropertyRelation> relations = property_relations(model, inverse, &memo.relations);
  if (ErrorCode code = check_multiple_psets_for_an_object(relations, worker.applicable_ym)) {
    handle_error(*code, {}, true);  // named in the location, though it makes no row
    return 0;
  }
  auto without_representation = [&] {
    if (has_representation_read) return attribute_at(head, PRODUCT_REPRESENTATION).is_null();
    return attribute_or_null(model, object, PRODUCT_REPRESENTATION).is_null();
  };
  if (!is_element || without_representation()) {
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
        make_property_data_for_MVDv13(row, model, *pset, quantity_row, &*set_name);
      else
        make_property_data_for_MVDv02(row, model, *pset, quantity_row, &*set_name);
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
      for (EntityId outer : model.relation_view(*assembly))
        if (model.entity_name(outer) == "IfcRelContainedInSpatialStructure")
          set_structure_name(row, quantity_row, structure_name_of(outer));
    }
  }
  worker.entry_hint = std::max(worker.entry_hint, row.entries.size());
  take_row();
  return MADE_OBJECT_ROW | MADE_QUANTITY_ROW;
}

}  // namespace velmora::ifc
