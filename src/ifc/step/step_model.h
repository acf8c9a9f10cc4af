#pragma once
// The exchange-file model's own parts, shared by its files: the index (model_index.cpp), the
// reading of attributes (model.cpp), the inverse references and relationships
// (model_references.cpp) and the feed of an index observer (observer_feed.cpp). Internal to
// the reader; callers use Model (model.h).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ifc/schema/schema_tables.h"
#include "ifc/step/model.h"
#include "ifc/step/step_text.h"
#include "shared/platform.h"

namespace velmora::ifc::step {

constexpr std::uint32_t NO_INDEX = std::numeric_limits<std::uint32_t>::max();

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

struct Instance {
  EntityId id;
  std::uint64_t open;    // offset of the '(' that opens the attribute list
  std::uint32_t length;  // bytes from open up to the terminating ';'
  std::uint32_t type;    // index into the model's types
};

struct TypeEntry {
  std::string name;  // upper case as written; empty for a complex instance
  int entity = -1;   // index in the schema table, -1 when the table has no such entity
  int observed = -1;          // the observer's kind for this entity, -1 when it did not ask
  bool relationship = false;  // IfcRelationship or a subtype
  std::vector<std::uint32_t> instances;  // instance indices in file order
};

// The instances each source refers to, by id as written, in the sources' order.
struct References {
  std::vector<std::uint32_t> sources;  // instance indices
  std::vector<EntityId> targets;
  std::vector<std::size_t> ends;       // per source, the end of its targets
};

// Hands the observer its instances while the index reads on: on a thread of its own in
// batches, in file order, for a large file on a machine with more than one core; directly
// otherwise. Tells the index which bytes the observer may still need.
class ObserverFeed {
 public:
  ObserverFeed(IndexObserver& observer, std::string_view bytes, bool threaded);
  ~ObserverFeed() { stop(); }
  ObserverFeed(const ObserverFeed&) = delete;
  ObserverFeed& operator=(const ObserverFeed&) = delete;

  void add(std::size_t kind, EntityId id, std::uint64_t open, std::uint32_t length) {
    if (!worker_.joinable()) {
      observer_.instance(kind, id, bytes_.substr(open, length));
      return;
    }
    batch_.push_back({kind, id, open, length});
    if (batch_.size() == BATCH) hand_over();
  }
  // The offset before which the observer needs no byte: the first instance it has not seen yet,
  // or `reached` when it has seen every instance given.
  std::size_t needed_from(std::size_t reached);
  // Waits until the observer has seen every instance; throws what it threw.
  void finish();

 private:
  struct Item {
    std::size_t kind;
    EntityId id;
    std::uint64_t open;
    std::uint32_t length;
  };
  static constexpr std::size_t BATCH = 4096, MAX_QUEUED = 16;

  void hand_over();
  void work();
  void stop();

  IndexObserver& observer_;
  std::string_view bytes_;
  std::thread worker_;
  std::vector<Item> batch_;                                  // being filled by the index
  std::deque<std::pair<std::size_t, std::size_t>> handed_;   // per batch handed: items given by its end, first offset
  std::size_t given_ = 0;
  std::atomic<std::size_t> done_{0};                         // items the observer has seen
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<std::vector<Item>> queue_;
  bool closing_ = false, stopping_ = false;
  std::exception_ptr failure_;
};

class StepModel final : public Model {
 public:
  StepModel(std::string bytes, RunProgress* progress, IndexObserver* observer)
      : owned_(std::move(bytes)), bytes_(owned_), progress_(progress), observer_(observer) {
    index();
    progress_ = nullptr;
    observer_ = nullptr;
  }
  StepModel(std::unique_ptr<MappedFile> file, RunProgress* progress, IndexObserver* observer)
      : file_(std::move(file)), bytes_(file_->bytes()), progress_(progress), observer_(observer) {
    index();
    progress_ = nullptr;
    observer_ = nullptr;
    release_pages();  // the index pass is done with the bytes it read
  }

  void release_pages() const override {
    if (file_) file_->release_pages();
  }

  const std::string& schema_identifier() const override { return schema_identifier_; }
  bool has_entity_tables() const override { return table_ != nullptr; }

  std::vector<EntityId> instances_of(std::string_view entity, bool include_subtypes) const override;
  std::vector<EntityId> instances_of_unknown_entities() const override;
  bool contains(EntityId id) const override { return find(id) != NO_INDEX; }
  std::size_t file_position(EntityId id) const override { return at(id); }
  std::string_view entity_name(EntityId id) const override { return type_name(instances_[at(id)].type); }
  bool is_a(EntityId id, std::string_view entity) const override;
  const std::vector<EntityId>& inverse_references(EntityId id) const override;
  std::span<const EntityId> inverse_view(EntityId id) const override;
  std::span<const EntityId> relation_view(EntityId id) const override;

  StepValue attribute(EntityId id, std::size_t index) const override;
  StepValue attribute(EntityId id, std::string_view name) const override;
  std::size_t attribute_count(EntityId id) const override;
  std::vector<StepValue> attributes(EntityId id, std::size_t count) const override;
  std::optional<std::string_view> written_attributes(EntityId id) const override {
    const std::uint32_t i = at(id);
    const Instance& in = instances_[i];
    if (is_complex(in) || overrides_of(i)) return std::nullopt;
    std::string_view text(bytes_.data() + in.open, in.length);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
  }
  void set_attribute(EntityId id, std::size_t index, StepValue value) override;
  void set_attribute(EntityId id, std::string_view name, StepValue value) override;

  std::string exchange_text(EntityId id) const override;
  std::size_t instance_count() const override { return instances_.size(); }

 private:
  void index();
  void read_header(ValueReader& reader);
  void resolve_schema(const StepValue& file_schema_parameters);
  std::size_t scan_data(std::size_t pos);
  std::uint32_t resolve_type(std::string_view raw_name);
  void build_id_index();

  std::uint32_t find(EntityId id) const;
  std::uint32_t at(EntityId id) const;
  std::string_view type_name(std::uint32_t type) const;
  bool is_complex(const Instance& in) const { return types_[in.type].name.empty(); }
  // The failure of reading an instance's attributes, naming the instance.
  MalformedValueError malformed(EntityId id, const StepError& e) const {
    const Instance& in = instances_[at(id)];
    return MalformedValueError(id, is_complex(in) ? std::string() : std::string(bytes_.data() + in.open, in.length),
                               e.what());
  }
  ValueReader reader_for(const Instance& in) const {
    return ValueReader(std::string_view(bytes_.data(), in.open + in.length), in.open);
  }
  std::size_t file_attribute_count(const Instance& in) const;
  std::vector<StepValue> all_attributes(std::uint32_t index) const;
  std::vector<StepValue> leading_attributes(std::uint32_t index, std::size_t count) const;
  int entity_index(std::string_view entity) const;
  int schema_position(const Instance& in, std::string_view name) const;
  const std::map<std::size_t, StepValue>* overrides_of(std::uint32_t index) const;
  template <class F> void for_each_reference(std::uint32_t index, F&& f) const;
  void build_inverse() const;
  void build_relations() const;
  void place_relations(const References& references) const;
  void note_instance(std::uint32_t index, std::size_t after);
  void drop_inverse() const;

  std::string owned_;                 // bytes given in memory, or
  std::unique_ptr<MappedFile> file_;  // the file, mapped
  std::string_view bytes_;            // either one, followed by a NUL
  RunProgress* progress_ = nullptr;  // while indexing only
  IndexObserver* observer_ = nullptr;  // while indexing only
  std::optional<ObserverFeed> feed_;    // while indexing only
  std::vector<std::string> observed_entities_;  // what the observer asked for
  std::vector<int> observed_indices_;           // their places in the schema table
  int relationship_entity_ = -1;                // IfcRelationship's place in the schema table
  std::size_t released_to_ = 0;                 // the file's bytes before this were given back
  // The references of each relationship, as the index met them, until the lists are made.
  References indexed_references_;
  std::string schema_identifier_;
  const schema::SchemaTable* table_ = nullptr;

  std::vector<Instance> instances_;
  std::vector<TypeEntry> types_;
  std::unordered_map<std::string_view, std::uint32_t> raw_types_;   // name as written -> type
  std::unordered_map<std::string, std::uint32_t> upper_types_;      // upper-case name -> type
  std::vector<std::uint32_t> dense_ids_;                            // id -> instance, when ids are compact
  std::vector<std::pair<EntityId, std::uint32_t>> sparse_ids_;      // sorted by id otherwise

  std::unordered_map<std::uint32_t, std::map<std::size_t, StepValue>> overrides_;

  // What is filled in on first use is added under this lock; readers on other threads see an
  // entry only once it is complete.
  mutable std::mutex lazy_mutex_;
  // Entity names the caller asked about, with their table index: callers ask about the same
  // few names for every object, and a table lookup compares names without regard to case.
  mutable std::array<std::pair<std::string, int>, 32> entity_lookups_;
  mutable std::atomic<std::size_t> entity_lookup_count_{0};

  mutable std::atomic<bool> inverse_built_{false};
  mutable std::vector<std::uint32_t> inverse_offsets_;  // per instance, into inverse_sources_
  mutable std::vector<EntityId> inverse_sources_;  // ids of the referring instances
  mutable std::unordered_map<std::uint32_t, std::vector<EntityId>> inverse_cache_;
  mutable std::atomic<bool> relations_built_{false};
  mutable std::vector<std::uint32_t> relation_offsets_;  // per instance, into relation_sources_
  mutable std::vector<EntityId> relation_sources_;  // ids of the referring relationships
};

template <class F>
void StepModel::for_each_reference(std::uint32_t index, F&& f) const {
  if (overrides_of(index)) {
    struct Walk {
      F& f;
      void operator()(const StepValue& v) const {
        if (v.kind == StepValue::Kind::Ref) f(v.ref);
        for (const auto& item : v.items) (*this)(item);
      }
    };
    const Walk walk{f};
    for (const StepValue& v : all_attributes(index)) walk(v);
    return;
  }
  const Instance& in = instances_[index];
  const std::string_view text(bytes_.data() + in.open, in.length);
  const char* p = text.data();
  const char* const end = p + in.length;
  while (p < end) {
    const char c = *p;
    if (c == '\'') {
      // The scanner has checked that every string is closed.
      const std::size_t close = step::string_end(text, static_cast<std::size_t>(p - text.data()));
      if (close == std::string_view::npos) return;
      p = text.data() + close + 1;
    } else if (c == '#') {
      ++p;
      EntityId id = 0;
      bool any = false;
      bool overflow = false;
      while (p < end && *p >= '0' && *p <= '9') {
        if (id > (std::numeric_limits<EntityId>::max() - 9) / 10) overflow = true;
        id = id * 10 + static_cast<EntityId>(*p - '0');
        ++p;
        any = true;
      }
      if (any && !overflow) f(id);  // an id too large for any instance refers to nothing
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      const std::size_t close = std::string_view(p + 2, static_cast<std::size_t>(end - p - 2)).find("*/");
      if (close == std::string_view::npos) return;
      p = p + 2 + close + 2;
    } else {
      ++p;
    }
  }
}

}  // namespace velmora::ifc::step
