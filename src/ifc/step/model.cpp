// Reading a model's attributes and instances, changing attributes, and the Model's own
// defaults and factories. The index is in model_index.cpp, the references in
// model_references.cpp.
#include "ifc/step/model.h"

#include <algorithm>

#include "ifc/step/step_model.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace step {

// Returns the instance's place in instances_, or NO_INDEX. The direct table is used when
// build_id_index filled it, and its gaps hold NO_INDEX themselves; otherwise the sorted pairs are
// searched. With no instances both are empty and the answer is NO_INDEX.
std::uint32_t StepModel::find(EntityId id) const {
  if (!dense_ids_.empty()) return id < dense_ids_.size() ? dense_ids_[static_cast<std::size_t>(id)] : NO_INDEX;
  // Index 0 is the smallest second member, so the search lands on the pair with this id whatever
  // its index is.
  auto it = std::lower_bound(sparse_ids_.begin(), sparse_ids_.end(), std::make_pair(id, std::uint32_t{0}));
  return (it != sparse_ids_.end() && it->first == id) ? it->second : NO_INDEX;
}

std::uint32_t StepModel::at(EntityId id) const {
  const std::uint32_t index = find(id);
  if (index == NO_INDEX) throw std::out_of_range("no instance #" + std::to_string(id));
  return index;
}

std::string_view StepModel::type_name(std::uint32_t type) const {
  const TypeEntry& t = types_[type];
  if (t.entity >= 0) return table_->entities[t.entity].name;
  return t.name;
}

// Gives the entity's place in the schema table, or a negative number without a table. Results are
// kept by exact spelling, so "IfcWall" and "IFCWALL" take two entries.
int StepModel::entity_index(std::string_view entity) const {
  if (!table_) return -1;
  // Readers take no lock: the acquire pairs with the release store below, so the entries under
  // this count are completely written, and they are not changed afterwards.
  const std::size_t known = entity_lookup_count_.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < known; ++k)
    if (entity_lookups_[k].first == entity) return entity_lookups_[k].second;
  const int index = schema::find_entity(*table_, entity);
  std::lock_guard lock(lazy_mutex_);
  // Another thread may have added the same name meanwhile; a second entry does no harm.
  const std::size_t now = entity_lookup_count_.load(std::memory_order_relaxed);
  // Once the array is full, further names are looked up in the schema each time.
  if (now < entity_lookups_.size()) {
    entity_lookups_[now] = {std::string(entity), index};
    // The count goes up only after the entry is filled; the other order would let a reader see a
    // half-written name.
    entity_lookup_count_.store(now + 1, std::memory_order_release);
  }
  return index;
}

std::vector<EntityId> StepModel::instances_of(std::string_view entity, bool include_subtypes) const {
  const int wanted = entity_index(entity);
  std::vector<const std::vector<std::uint32_t>*> lists;
  std::size_t total = 0;
  // Two entities the table knows are compared through it. Otherwise only a type the table does not
  // know can match, by its written name. Complex instances share the type with the empty name and
  // so never match.
  for (const TypeEntry& t : types_) {
    bool match;
    if (wanted >= 0 && t.entity >= 0)
      match = include_subtypes ? schema::is_subtype_of(*table_, t.entity, wanted) : t.entity == wanted;
    else
      match = t.entity < 0 && !t.name.empty() && iequals_ascii(t.name, entity);
    if (match && !t.instances.empty()) {
      lists.push_back(&t.instances);
      total += t.instances.size();
    }
  }
  std::vector<std::uint32_t> merged;
  merged.reserve(total);
  for (const auto* l : lists) merged.insert(merged.end(), l->begin(), l->end());
  // Each type's list is already ascending, so one list needs no sorting. Two lists such as 0,5 and
  // 2,7 are joined as 0,5,2,7 and must be sorted to give file order.
  if (lists.size() > 1) std::sort(merged.begin(), merged.end());
  std::vector<EntityId> ids;
  ids.reserve(total);
  for (std::uint32_t i : merged) ids.push_back(instances_[i].id);
  return ids;
}

std::vector<EntityId> StepModel::instances_of_unknown_entities() const {
  std::vector<std::uint32_t> merged;
  if (table_)
    for (const TypeEntry& t : types_)
      if (t.entity < 0 && !t.name.empty()) merged.insert(merged.end(), t.instances.begin(), t.instances.end());
  std::sort(merged.begin(), merged.end());
  std::vector<EntityId> ids;
  ids.reserve(merged.size());
  for (std::uint32_t i : merged) ids.push_back(instances_[i].id);
  return ids;
}

bool StepModel::is_a(EntityId id, std::string_view entity) const {
  const TypeEntry& t = types_[instances_[at(id)].type];
  if (t.entity >= 0) return schema::is_subtype_of(*table_, t.entity, entity_index(entity));
  return !t.name.empty() && iequals_ascii(t.name, entity);
}

// ---- attributes ----

const std::map<std::size_t, StepValue>* StepModel::overrides_of(std::uint32_t index) const {
  if (overrides_.empty()) return nullptr;
  auto it = overrides_.find(index);
  return it == overrides_.end() ? nullptr : &it->second;
}

// Counts the values by stepping over them without building them: "(1,(2,3),$)" gives 3, as the
// inner list is one value. Changes in memory are not counted here.
std::size_t StepModel::file_attribute_count(const Instance& in) const {
  if (is_complex(in)) return 0;
  ValueReader r = reader_for(in);
  r.expect('(');
  // An empty list has to be caught first, since the loop expects a value before each comma or
  // closing parenthesis.
  if (r.peek() == ')') return 0;
  std::size_t count = 0;
  while (true) {
    r.read(nullptr);
    ++count;
    const char c = r.peek();
    if (c == ')') return count;
    r.expect(',');
  }
}

std::vector<StepValue> StepModel::all_attributes(std::uint32_t index) const {
  return leading_attributes(index, std::numeric_limits<std::size_t>::max());
}

// Parses up to count written values, then lays the changed ones over them. Errors from parsing
// leave here without the instance's id; the callers add it through malformed().
std::vector<StepValue> StepModel::leading_attributes(std::uint32_t index, std::size_t count) const {
  const Instance& in = instances_[index];
  std::vector<StepValue> values;
  if (!is_complex(in)) {
    ValueReader r = reader_for(in);
    read_leading_values(r, count, values);
  }
  if (const auto* o = overrides_of(index)) {
    for (const auto& [pos, value] : *o) {
      // The map is ordered by position, so the changes after this one lie beyond count too.
      if (pos >= count) break;
      // A change may lie past the written values. With 2 values written and position 4 changed,
      // the list grows to 5, and positions 2 and 3 read as unset.
      if (pos >= values.size()) values.resize(pos + 1);
      values[pos] = value;
    }
  }
  return values;
}

std::vector<StepValue> StepModel::attributes(EntityId id, std::size_t count) const {
  const std::uint32_t i = at(id);
  try {
    return leading_attributes(i, count);
  } catch (const StepError& e) {
    throw malformed(id, e);
  }
}

StepValue StepModel::attribute(EntityId id, std::size_t index) const {
  const std::uint32_t i = at(id);
  // A changed value is returned before the file's text is parsed, so it can be read even where the
  // written list is malformed.
  if (const auto* o = overrides_of(i)) {
    auto it = o->find(index);
    if (it != o->end()) return it->second;
  }
  const Instance& in = instances_[i];
  try {
    if (!is_complex(in)) {
      ValueReader r = reader_for(in);
      StepValue value;
      if (read_value_at(r, index, value)) return value;
    }
  } catch (const StepError& e) {
    throw malformed(id, e);
  }
  // Past the written attributes: a position the schema declares reads as unset.
  const TypeEntry& t = types_[in.type];
  if (t.entity >= 0 && index < table_->entities[t.entity].attribute_count) return StepValue::null();
  throw std::out_of_range("#" + std::to_string(id) + " has no attribute " + std::to_string(index));
}

// Only an entity in the schema table has attribute names; for other types this throws whatever the
// name.
int StepModel::schema_position(const Instance& in, std::string_view name) const {
  const TypeEntry& t = types_[in.type];
  const int pos = t.entity >= 0 ? schema::find_attribute(*table_, t.entity, name) : -1;
  if (pos < 0)
    throw std::out_of_range(std::string(type_name(in.type)) + " has no attribute " + std::string(name));
  return pos;
}

StepValue StepModel::attribute(EntityId id, std::string_view name) const {
  return attribute(id, static_cast<std::size_t>(schema_position(instances_[at(id)], name)));
}

std::size_t StepModel::attribute_count(EntityId id) const {
  const std::uint32_t i = at(id);
  std::size_t count;
  try {
    count = file_attribute_count(instances_[i]);
  } catch (const StepError& e) {
    throw malformed(id, e);
  }
  // The last key is the highest changed position: with 3 values written and position 5 changed,
  // the count is 6.
  if (const auto* o = overrides_of(i))
    if (!o->empty()) count = std::max(count, o->rbegin()->first + 1);
  return count;
}

void StepModel::set_attribute(EntityId id, std::size_t index, StepValue value) {
  const std::uint32_t i = at(id);
  const Instance& in = instances_[i];
  const TypeEntry& t = types_[in.type];
  const std::size_t declared = t.entity >= 0 ? table_->entities[t.entity].attribute_count : 0;
  // A position is accepted when the schema declares it or when it is already written or changed.
  // The written list is parsed for counting only when the schema's count does not cover the
  // position.
  if (index >= declared && index >= attribute_count(id))
    throw std::out_of_range("#" + std::to_string(id) + " has no attribute " + std::to_string(index));
  // A change that adds or removes a reference makes the inverse references stale.
  if (inverse_built_.load(std::memory_order_relaxed) || relations_built_.load(std::memory_order_relaxed)) {
    bool stale = step::contains_reference(value);
    if (!stale) {
      try {
        // The old value must be read before it is overwritten below. Replacing one string by
        // another keeps the inverse index, while replacing #5 by a string drops it.
        stale = step::contains_reference(attribute(id, index));
      } catch (const StepError&) {
        stale = true;  // the old value cannot be read: assume it held references
      }
    }
    if (stale) drop_inverse();
  }
  overrides_[i][index] = std::move(value);
}

void StepModel::set_attribute(EntityId id, std::string_view name, StepValue value) {
  set_attribute(id, static_cast<std::size_t>(schema_position(instances_[at(id)], name)), std::move(value));
}

std::string StepModel::exchange_text(EntityId id) const {
  const std::uint32_t i = at(id);
  const Instance& in = instances_[i];
  std::string out = "#" + std::to_string(id) + "=";
  if (is_complex(in)) {
    // Complex instances are given as written.
    out.append(bytes_, static_cast<std::size_t>(in.open), in.length);
    while (!out.empty() && is_space(out.back())) out.pop_back();
    return out;
  }
  std::vector<StepValue> values;
  try {
    // Attributes the file leaves out are not filled up to the schema's count; the list is as long
    // as the written and changed values make it.
    values = all_attributes(i);
  } catch (const StepError& e) {
    throw malformed(id, e);
  }
  out += type_name(in.type);
  out += '(';
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) out += ',';
    step::render_value(values[k], out);
  }
  out += ')';
  return out;
}

}  // namespace step

std::optional<std::string_view> Model::written_attributes(EntityId) const { return std::nullopt; }

// The view points into the list that inverse_references returns, so it holds only as long as that
// list does.
std::span<const EntityId> Model::inverse_view(EntityId id) const {
  const std::vector<EntityId>& ids = inverse_references(id);
  return std::span<const EntityId>(ids.data(), ids.size());
}

std::vector<StepValue> Model::attributes(EntityId id, std::size_t count) const {
  std::vector<StepValue> values;
  // The count is cut to what the instance has before reserving, as a caller may pass a very large
  // number to mean all.
  const std::size_t n = std::min(count, attribute_count(id));
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k) values.push_back(attribute(id, k));
  return values;
}

std::unique_ptr<Model> Model::from_bytes(std::string bytes, RunProgress* progress, IndexObserver* observer) {
  return std::make_unique<step::StepModel>(std::move(bytes), progress, observer);
}

std::unique_ptr<Model> Model::open(const std::filesystem::path& path, RunProgress* progress,
                                   IndexObserver* observer) {
  std::error_code ec;
  // The error_code form reports a missing path as false instead of throwing, so that case also
  // ends in a StepError.
  if (!std::filesystem::is_regular_file(openable_path(path), ec)) throw StepError("not a readable file: " + path_to_utf8(path));
  std::unique_ptr<MappedFile> file;
  try {
    file = std::make_unique<MappedFile>(path);
  } catch (const std::exception& e) {
    // Failures to map the file become StepError. The model is built outside this block, so what
    // indexing throws, such as RunCancelled, reaches the caller unchanged.
    throw StepError(e.what());
  }
  return std::make_unique<step::StepModel>(std::move(file), progress, observer);
}

}  // namespace velmora::ifc
