#include "ifc/step/model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "ifc/schema/schema_tables.h"
#include "ifc/step/step_text.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/progress.h"
#include "shared/util.h"

namespace velmora::ifc {

namespace {

using step::ValueReader;

constexpr std::uint32_t NO_INDEX = std::numeric_limits<std::uint32_t>::max();

// Published identifiers the reader recognises but has no entity tables for.
constexpr std::array<std::string_view, 9> KNOWN_WITHOUT_TABLES = {
    "IFC4X1", "IFC4X2", "IFC4X3", "IFC4X3_TC1", "IFC4X3_ADD1",
    "IFC4X3_RC1", "IFC4X3_RC2", "IFC4X3_RC3", "IFC4X3_RC4"};

char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_keyword_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

// Bytes the instance scanner stops at; everything else is skipped in a tight loop. The
// buffer's terminating NUL acts as the end sentinel.
constexpr std::array<bool, 256> make_stop_table() {
  std::array<bool, 256> t{};
  t[0] = t['\''] = t['('] = t[')'] = t[';'] = t['/'] = true;
  return t;
}
constexpr std::array<bool, 256> STOP = make_stop_table();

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
  ObserverFeed(IndexObserver& observer, std::string_view bytes, bool threaded) : observer_(observer), bytes_(bytes) {
    if (threaded) worker_ = std::thread([this] { work(); });
  }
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
  std::size_t needed_from(std::size_t reached) {
    if (!worker_.joinable()) return reached;
    const std::size_t done = done_.load(std::memory_order_acquire);
    while (!handed_.empty() && handed_.front().first <= done) handed_.pop_front();
    if (!handed_.empty()) return handed_.front().second;
    if (!batch_.empty()) return static_cast<std::size_t>(batch_.front().open);
    return reached;
  }
  // Waits until the observer has seen every instance; throws what it threw.
  void finish() {
    if (!worker_.joinable()) return;
    if (!batch_.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    worker_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Item {
    std::size_t kind;
    EntityId id;
    std::uint64_t open;
    std::uint32_t length;
  };
  static constexpr std::size_t BATCH = 4096, MAX_QUEUED = 16;

  void hand_over() {
    given_ += batch_.size();
    handed_.emplace_back(given_, static_cast<std::size_t>(batch_.front().open));
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < MAX_QUEUED; });
    queue_.push_back(std::move(batch_));
    lock.unlock();
    wake_.notify_one();
    batch_ = {};
    batch_.reserve(BATCH);
  }
  void work() {
    while (true) {
      std::vector<Item> items;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || closing_ || stopping_; });
        if (stopping_ || queue_.empty()) return;
        items = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      if (!failure_) {
        try {
          for (const Item& item : items) observer_.instance(item.kind, item.id, bytes_.substr(item.open, item.length));
        } catch (...) {
          failure_ = std::current_exception();  // the rest is passed over, and this thrown at the end
        }
      }
      done_.fetch_add(items.size(), std::memory_order_release);
    }
  }
  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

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

// A file at least this large has its observer fed on a thread of its own.
constexpr std::size_t OBSERVER_THREAD_BYTES = std::size_t{8} << 20;

[[noreturn]] void fail_at(const char* what, std::size_t offset) {
  throw StepError(std::string(what) + " at byte " + std::to_string(offset));
}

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

// ---- indexing ----

void StepModel::index() {
  std::size_t start = 0;
  if (bytes_.size() >= 3 && std::memcmp(bytes_.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  ValueReader reader(bytes_, start);
  if (reader.at_end()) throw StepError("empty file");
  const char first = reader.peek();
  if (!is_alpha(first) || !iequals_ascii(reader.read_keyword(), "ISO-10303-21"))
    throw StepError("not an exchange file: it does not begin with ISO-10303-21");
  reader.expect(';');
  read_header(reader);
  if (table_) relationship_entity_ = schema::find_entity(*table_, "IfcRelationship");
  if (observer_) {
    observed_entities_ = observer_->entities();
    for (const std::string& entity : observed_entities_)
      observed_indices_.push_back(table_ ? schema::find_entity(*table_, entity) : -1);
    feed_.emplace(*observer_, bytes_, bytes_.size() >= OBSERVER_THREAD_BYTES && usable_cpu_count() > 1);
  }

  bool has_data = false;
  while (true) {
    if (reader.at_end()) break;
    if (!is_alpha(reader.peek())) fail_at("expected DATA or END-ISO-10303-21", reader.position());
    const std::string_view keyword = reader.read_keyword();
    if (iequals_ascii(keyword, "END-ISO-10303-21")) {
      reader.expect(';');
      break;
    }
    if (!iequals_ascii(keyword, "DATA")) fail_at("expected DATA or END-ISO-10303-21", reader.position());
    if (reader.peek() == '(') reader.read(nullptr);  // a named data section
    reader.expect(';');
    reader = ValueReader(bytes_, scan_data(reader.position()));
    has_data = true;
  }
  if (!has_data) throw StepError("no DATA section");
  if (feed_) {
    feed_->finish();
    feed_.reset();
  }
  build_id_index();
  if (table_) {
    place_relations(indexed_references_);
    indexed_references_ = {};
  }
}

void StepModel::read_header(ValueReader& reader) {
  if (!is_alpha(reader.peek()) || !iequals_ascii(reader.read_keyword(), "HEADER"))
    fail_at("expected HEADER", reader.position());
  reader.expect(';');
  std::optional<StepValue> file_schema;
  while (true) {
    if (!is_alpha(reader.peek())) fail_at("expected a header entity or ENDSEC", reader.position());
    const std::string_view keyword = reader.read_keyword();
    if (iequals_ascii(keyword, "ENDSEC")) {
      reader.expect(';');
      break;
    }
    if (reader.peek() != '(') fail_at("expected '(' after header entity", reader.position());
    if (iequals_ascii(keyword, "FILE_SCHEMA") && !file_schema) {
      file_schema = reader.read_value();
    } else {
      reader.read(nullptr);
    }
    reader.expect(';');
  }
  if (!file_schema) throw StepError("the header has no FILE_SCHEMA");
  resolve_schema(*file_schema);
}

void StepModel::resolve_schema(const StepValue& params) {
  // FILE_SCHEMA((schema identifiers)): the first identifier names the schema. An identifier
  // may carry an object identifier after a blank ('IFC4 {...}').
  if (params.items.empty() || params.items[0].kind != StepValue::Kind::List || params.items[0].items.empty() ||
      params.items[0].items[0].kind != StepValue::Kind::String)
    throw StepError("FILE_SCHEMA names no schema");
  std::string_view text = params.items[0].items[0].text;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  const std::size_t cut = text.find_first_of(" \t{");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  if ((table_ = schema::find_schema(text)) != nullptr) {
    schema_identifier_ = table_->identifier;
    return;
  }
  for (std::string_view known : KNOWN_WITHOUT_TABLES) {
    if (iequals_ascii(known, text)) {
      schema_identifier_ = std::string(known);
      return;
    }
  }
  throw StepError("unknown schema '" + std::string(text) + "' in FILE_SCHEMA");
}

std::size_t StepModel::scan_data(std::size_t pos) {
  const char* const base = bytes_.data();
  const char* const end = base + bytes_.size();
  const char* p = base + pos;

  auto skip_space = [&](const char* q) {
    while (q < end) {
      if (is_space(*q)) {
        ++q;
      } else if (*q == '/' && q + 1 < end && q[1] == '*') {
        const std::size_t close = bytes_.find("*/", static_cast<std::size_t>(q + 2 - base));
        if (close == std::string::npos) fail_at("unterminated comment", static_cast<std::size_t>(q - base));
        q = base + close + 2;
      } else {
        break;
      }
    }
    return q;
  };

  if (instances_.empty()) instances_.reserve(bytes_.size() / 40 + 16);
  while (true) {
    p = skip_space(p);
    if (p >= end) throw StepError("the DATA section has no ENDSEC");
    const std::size_t at = static_cast<std::size_t>(p - base);
    if (*p != '#') {
      if (end - p >= 6 && iequals_ascii(std::string_view(p, 6), "ENDSEC")) {
        p = skip_space(p + 6);
        if (p < end && *p == ';') return static_cast<std::size_t>(p + 1 - base);
      }
      fail_at("expected an instance or ENDSEC", at);
    }
    ++p;
    EntityId id = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
      if (id > (std::numeric_limits<EntityId>::max() - 9) / 10) fail_at("instance id out of range", at);
      id = id * 10 + static_cast<EntityId>(*p - '0');
      ++p;
    }
    if (p == digits) fail_at("malformed instance id", at);
    p = skip_space(p);
    if (p >= end || *p != '=') fail_at("expected '=' after instance id", at);
    p = skip_space(p + 1);
    std::string_view name;
    if (p < end && is_alpha(*p)) {
      const char* name_begin = p;
      while (p < end && is_keyword_char(*p)) ++p;
      name = std::string_view(name_begin, static_cast<std::size_t>(p - name_begin));
      p = skip_space(p);
      if (p >= end || *p != '(') fail_at("expected '(' after entity name", at);
    } else if (p >= end || *p != '(') {
      fail_at("expected an entity name", at);
    }
    // p is at '(' (a complex instance's outer parenthesis has no name before it).
    const char* open = p;
    int depth = 0;
    while (true) {
      while (!STOP[static_cast<unsigned char>(*p)]) ++p;
      const char c = *p;
      if (c == '\0') {
        if (p >= end) fail_at("unterminated instance", at);
        ++p;
      } else if (c == '\'') {
        const std::size_t close = step::string_end(bytes_, static_cast<std::size_t>(p - base));
        if (close == std::string_view::npos) fail_at("unterminated string", static_cast<std::size_t>(p - base));
        p = base + close + 1;
      } else if (c == '(') {
        if (++depth > step::MAX_NESTING) fail_at("values nested too deeply", static_cast<std::size_t>(p - base));
        ++p;
      } else if (c == ')') {
        --depth;
        ++p;
        if (depth == 0) {
          p = skip_space(p);
          if (p >= end || *p != ';') fail_at("expected ';' after instance", static_cast<std::size_t>(p - base));
          break;
        }
      } else if (c == '/') {
        if (p + 1 < end && p[1] == '*') p = skip_space(p);
        else ++p;
      } else {  // ';' inside the attribute list
        fail_at("unbalanced parentheses", at);
      }
    }
    const std::size_t length = static_cast<std::size_t>(p - open);
    if (length > std::numeric_limits<std::uint32_t>::max()) fail_at("instance too long", at);
    if (instances_.size() >= NO_INDEX - 1) throw StepError("too many instances");
    const std::uint32_t type = resolve_type(name);
    types_[type].instances.push_back(static_cast<std::uint32_t>(instances_.size()));
    instances_.push_back({id, static_cast<std::uint64_t>(open - base), static_cast<std::uint32_t>(length), type});
    ++p;
    note_instance(static_cast<std::uint32_t>(instances_.size() - 1), static_cast<std::size_t>(p - base));
  }
}

// What is done with an instance while its bytes are at hand: its references kept when it is a
// relationship, the observer told, the file behind given back now and then.
void StepModel::note_instance(std::uint32_t index, std::size_t after) {
  const Instance& in = instances_[index];
  const TypeEntry& t = types_[in.type];
  if (t.relationship) {
    References& r = indexed_references_;
    r.sources.push_back(index);
    for_each_reference(index, [&r](EntityId target) { r.targets.push_back(target); });
    r.ends.push_back(r.targets.size());
  }
  if (t.observed >= 0) feed_->add(static_cast<std::size_t>(t.observed), in.id, in.open, in.length);
  // Checked every few hundred instances, so indexing pays nothing measurable for it.
  if ((instances_.size() & 255) != 0) return;
  if (progress_) progress_->advance(after);
  constexpr std::size_t RELEASE_EVERY = std::size_t{32} << 20;
  if (file_ && after - released_to_ >= RELEASE_EVERY) {
    const std::size_t to = feed_ ? feed_->needed_from(after) : after;
    if (to > released_to_) {
      file_->release_pages(released_to_, to - released_to_);
      released_to_ = to;
    }
  }
}

std::uint32_t StepModel::resolve_type(std::string_view raw_name) {
  auto it = raw_types_.find(raw_name);
  if (it != raw_types_.end()) return it->second;
  std::string key = upper(raw_name);
  auto up = upper_types_.find(key);
  std::uint32_t type;
  if (up != upper_types_.end()) {
    type = up->second;
  } else {
    type = static_cast<std::uint32_t>(types_.size());
    TypeEntry entry;
    entry.name = key;
    entry.entity = (table_ && !key.empty()) ? schema::find_entity(*table_, key) : -1;
    entry.relationship = entry.entity >= 0 && relationship_entity_ >= 0 &&
                         schema::is_subtype_of(*table_, entry.entity, relationship_entity_);
    for (std::size_t k = 0; k < observed_entities_.size() && entry.observed < 0; ++k) {
      const bool match = (observed_indices_[k] >= 0 && entry.entity >= 0)
                             ? schema::is_subtype_of(*table_, entry.entity, observed_indices_[k])
                             : entry.entity < 0 && !key.empty() && iequals_ascii(key, observed_entities_[k]);
      if (match) entry.observed = static_cast<int>(k);
    }
    types_.push_back(std::move(entry));
    upper_types_.emplace(std::move(key), type);
  }
  raw_types_.emplace(raw_name, type);
  return type;
}

void StepModel::build_id_index() {
  const std::size_t n = instances_.size();
  EntityId max_id = 0;
  for (const Instance& in : instances_) max_id = std::max(max_id, in.id);
  // Ids are usually compact (1..n); a direct table is then both smaller and faster.
  if (n > 0 && max_id <= 2 * static_cast<EntityId>(n) + 1024) {
    dense_ids_.assign(static_cast<std::size_t>(max_id) + 1, NO_INDEX);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t& slot = dense_ids_[static_cast<std::size_t>(instances_[i].id)];
      if (slot != NO_INDEX) throw StepError("duplicate instance #" + std::to_string(instances_[i].id));
      slot = i;
    }
    return;
  }
  sparse_ids_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) sparse_ids_.emplace_back(instances_[i].id, i);
  std::sort(sparse_ids_.begin(), sparse_ids_.end());
  for (std::size_t i = 1; i < sparse_ids_.size(); ++i)
    if (sparse_ids_[i].first == sparse_ids_[i - 1].first)
      throw StepError("duplicate instance #" + std::to_string(sparse_ids_[i].first));
}

// ---- lookups ----

std::uint32_t StepModel::find(EntityId id) const {
  if (!dense_ids_.empty()) return id < dense_ids_.size() ? dense_ids_[static_cast<std::size_t>(id)] : NO_INDEX;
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

int StepModel::entity_index(std::string_view entity) const {
  if (!table_) return -1;
  const std::size_t known = entity_lookup_count_.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < known; ++k)
    if (entity_lookups_[k].first == entity) return entity_lookups_[k].second;
  const int index = schema::find_entity(*table_, entity);
  std::lock_guard lock(lazy_mutex_);
  // Another thread may have added the same name meanwhile; a second entry does no harm.
  const std::size_t now = entity_lookup_count_.load(std::memory_order_relaxed);
  if (now < entity_lookups_.size()) {
    entity_lookups_[now] = {std::string(entity), index};
    entity_lookup_count_.store(now + 1, std::memory_order_release);
  }
  return index;
}

std::vector<EntityId> StepModel::instances_of(std::string_view entity, bool include_subtypes) const {
  const int wanted = entity_index(entity);
  std::vector<const std::vector<std::uint32_t>*> lists;
  std::size_t total = 0;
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

std::size_t StepModel::file_attribute_count(const Instance& in) const {
  if (is_complex(in)) return 0;
  ValueReader r = reader_for(in);
  r.expect('(');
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

std::vector<StepValue> StepModel::leading_attributes(std::uint32_t index, std::size_t count) const {
  const Instance& in = instances_[index];
  std::vector<StepValue> values;
  if (!is_complex(in) && count > 0) {
    ValueReader r = reader_for(in);
    r.expect('(');
    if (r.peek() != ')') {
      if (count <= 16) values.reserve(count);
      while (true) {
        values.emplace_back();
        r.read(&values.back());
        if (values.size() == count || r.peek() == ')') break;
        r.expect(',');
      }
    }
  }
  if (const auto* o = overrides_of(index)) {
    for (const auto& [pos, value] : *o) {
      if (pos >= count) break;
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
  if (const auto* o = overrides_of(i)) {
    auto it = o->find(index);
    if (it != o->end()) return it->second;
  }
  const Instance& in = instances_[i];
  try {
    if (!is_complex(in)) {
      ValueReader r = reader_for(in);
      r.expect('(');
      if (r.peek() != ')') {
        for (std::size_t k = 0;; ++k) {
          if (k == index) return r.read_value();
          r.read(nullptr);
          if (r.peek() == ')') break;
          r.expect(',');
        }
      }
    }
  } catch (const StepError& e) {
    throw malformed(id, e);
  }
  // Past the written attributes: a position the schema declares reads as unset.
  const TypeEntry& t = types_[in.type];
  if (t.entity >= 0 && index < table_->entities[t.entity].attribute_count) return StepValue::null();
  throw std::out_of_range("#" + std::to_string(id) + " has no attribute " + std::to_string(index));
}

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
  if (const auto* o = overrides_of(i))
    if (!o->empty()) count = std::max(count, o->rbegin()->first + 1);
  return count;
}

void StepModel::set_attribute(EntityId id, std::size_t index, StepValue value) {
  const std::uint32_t i = at(id);
  const Instance& in = instances_[i];
  const TypeEntry& t = types_[in.type];
  const std::size_t declared = t.entity >= 0 ? table_->entities[t.entity].attribute_count : 0;
  if (index >= declared && index >= attribute_count(id))
    throw std::out_of_range("#" + std::to_string(id) + " has no attribute " + std::to_string(index));
  // A change that adds or removes a reference makes the inverse references stale.
  if (inverse_built_.load(std::memory_order_relaxed) || relations_built_.load(std::memory_order_relaxed)) {
    bool stale = step::contains_reference(value);
    if (!stale) {
      try {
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

// ---- inverse references ----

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

void StepModel::build_inverse() const {
  const std::size_t n = instances_.size();
  // The instances are split into consecutive ranges, at most a few (each keeps a count per
  // instance), read by one thread each. A range counts its references first; the counts then
  // give each range its places in every list, after the ranges before it, and a second read
  // fills them, so every list is in file order. Two reads cost less than holding every pair.
  constexpr std::size_t MAX_RANGES = 4;
  constexpr std::size_t MIN_RANGE = 1u << 16;
  const std::size_t ranges = worker_count(0, std::clamp<std::size_t>(n / MIN_RANGE, 1, MAX_RANGES));
  const std::size_t range_size = (n + ranges - 1) / std::max<std::size_t>(ranges, 1);
  std::vector<std::vector<std::uint32_t>> places(ranges, std::vector<std::uint32_t>(n, 0));
  // Each referenced instance once per source, in no particular order.
  auto targets_of = [&](std::uint32_t s, std::vector<std::uint32_t>& targets) {
    targets.clear();
    for_each_reference(s, [&](EntityId target) {
      const std::uint32_t t = find(target);
      if (t != NO_INDEX) targets.push_back(t);
    });
    if (targets.size() > 1) {
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    }
  };
  // Both reads go through the whole file: its pages are given back as they go.
  auto read_all = [&](auto&& visit) {
    struct Targets {
      std::vector<std::uint32_t> list;
    };
    ChunkedWork work(ranges, ranges);
    const auto failure = work.run<Targets>([&](Targets& targets, std::size_t range, bool) {
      const std::size_t end = std::min(n, (range + 1) * range_size);
      for (std::size_t s = range * range_size; s < end; ++s) {
        if (s % MIN_RANGE == MIN_RANGE - 1) release_pages();
        targets_of(static_cast<std::uint32_t>(s), targets.list);
        visit(range, static_cast<std::uint32_t>(s), targets.list);
      }
    });
    if (failure) std::rethrow_exception(failure->error);
  };

  read_all([&](std::size_t range, std::uint32_t, const std::vector<std::uint32_t>& targets) {
    for (std::uint32_t t : targets) ++places[range][t];
  });
  inverse_offsets_.assign(n + 1, 0);
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < n; ++t) {
    inverse_offsets_[t] = static_cast<std::uint32_t>(total);
    for (std::vector<std::uint32_t>& counts : places) {
      const std::uint32_t count = counts[t];
      counts[t] = static_cast<std::uint32_t>(total);  // from now on the range's next place
      total += count;
    }
    if (total >= NO_INDEX) throw StepError("too many references between instances");
  }
  inverse_offsets_[n] = static_cast<std::uint32_t>(total);
  inverse_sources_.assign(total, 0);
  read_all([&](std::size_t range, std::uint32_t s, const std::vector<std::uint32_t>& targets) {
    for (std::uint32_t t : targets) inverse_sources_[places[range][t]++] = instances_[s].id;
  });
  release_pages();
  inverse_built_.store(true, std::memory_order_release);
}

void StepModel::build_relations() const {
  // The relationship instances in file order; they alone are read.
  References references;
  for (const TypeEntry& t : types_)
    if (t.relationship) references.sources.insert(references.sources.end(), t.instances.begin(), t.instances.end());
  std::sort(references.sources.begin(), references.sources.end());
  references.ends.reserve(references.sources.size());
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    if (k % 65536 == 65535) release_pages();
    for_each_reference(references.sources[k], [&](EntityId target) { references.targets.push_back(target); });
    references.ends.push_back(references.targets.size());
  }
  release_pages();
  place_relations(references);
}

void StepModel::place_relations(const References& references) const {
  const std::size_t n = instances_.size();
  // Each source's targets in turn, each once; counted per target first, then the same list
  // turned into where each target's list starts.
  std::vector<std::uint32_t> targets, each;
  std::vector<std::uint32_t> ends;
  ends.reserve(references.sources.size());
  std::vector<std::uint32_t>& counts = relation_offsets_;
  counts.assign(n + 1, 0);
  std::size_t begin = 0;
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    each.clear();
    for (std::size_t j = begin; j < references.ends[k]; ++j) {
      const std::uint32_t t = find(references.targets[j]);
      if (t != NO_INDEX) each.push_back(t);
    }
    begin = references.ends[k];
    if (each.size() > 1) {
      std::sort(each.begin(), each.end());
      each.erase(std::unique(each.begin(), each.end()), each.end());
    }
    for (std::uint32_t t : each) ++counts[t];
    targets.insert(targets.end(), each.begin(), each.end());
    if (targets.size() >= NO_INDEX) throw StepError("too many references between instances");
    ends.push_back(static_cast<std::uint32_t>(targets.size()));
  }
  std::uint32_t total = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t count = counts[t];
    counts[t] = total;  // the list's first place, then its next while filling
    total += count;
  }
  counts[n] = total;
  relation_sources_.assign(total, 0);
  std::uint32_t first = 0;
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    const EntityId source = instances_[references.sources[k]].id;
    for (std::uint32_t j = first; j < ends[k]; ++j) relation_sources_[counts[targets[j]]++] = source;
    first = ends[k];
  }
  // Each list's next place is now the next list's first: moved up one, they are the starts again.
  for (std::size_t t = n; t > 0; --t) counts[t] = counts[t - 1];
  counts[0] = 0;
  relations_built_.store(true, std::memory_order_release);
}

void StepModel::drop_inverse() const {
  inverse_built_.store(false, std::memory_order_relaxed);
  inverse_offsets_ = {};
  inverse_sources_ = {};
  inverse_cache_.clear();
  relations_built_.store(false, std::memory_order_relaxed);
  relation_offsets_ = {};
  relation_sources_ = {};
}

const std::vector<EntityId>& StepModel::inverse_references(EntityId id) const {
  const std::uint32_t i = at(id);
  std::lock_guard lock(lazy_mutex_);
  auto cached = inverse_cache_.find(i);
  if (cached != inverse_cache_.end()) return cached->second;
  if (!inverse_built_.load(std::memory_order_relaxed)) build_inverse();
  std::vector<EntityId> ids(inverse_sources_.begin() + inverse_offsets_[i],
                            inverse_sources_.begin() + inverse_offsets_[i + 1]);
  return inverse_cache_.emplace(i, std::move(ids)).first->second;
}

std::span<const EntityId> StepModel::inverse_view(EntityId id) const {
  const std::uint32_t i = at(id);
  if (!inverse_built_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lazy_mutex_);
    if (!inverse_built_.load(std::memory_order_relaxed)) build_inverse();
  }
  return std::span<const EntityId>(inverse_sources_.data() + inverse_offsets_[i],
                                   inverse_offsets_[i + 1] - inverse_offsets_[i]);
}

std::span<const EntityId> StepModel::relation_view(EntityId id) const {
  if (!table_) return inverse_view(id);
  const std::uint32_t i = at(id);
  if (!relations_built_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lazy_mutex_);
    if (!relations_built_.load(std::memory_order_relaxed)) build_relations();
  }
  return std::span<const EntityId>(relation_sources_.data() + relation_offsets_[i],
                                   relation_offsets_[i + 1] - relation_offsets_[i]);
}

}  // namespace

std::optional<std::string_view> Model::written_attributes(EntityId) const { return std::nullopt; }

std::span<const EntityId> Model::inverse_view(EntityId id) const {
  const std::vector<EntityId>& ids = inverse_references(id);
  return std::span<const EntityId>(ids.data(), ids.size());
}

std::vector<StepValue> Model::attributes(EntityId id, std::size_t count) const {
  std::vector<StepValue> values;
  const std::size_t n = std::min(count, attribute_count(id));
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k) values.push_back(attribute(id, k));
  return values;
}

std::unique_ptr<Model> Model::from_bytes(std::string bytes, RunProgress* progress, IndexObserver* observer) {
  return std::make_unique<StepModel>(std::move(bytes), progress, observer);
}

std::unique_ptr<Model> Model::open(const std::filesystem::path& path, RunProgress* progress,
                                   IndexObserver* observer) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(openable_path(path), ec)) throw StepError("not a readable file: " + path_to_utf8(path));
  std::unique_ptr<MappedFile> file;
  try {
    file = std::make_unique<MappedFile>(path);
  } catch (const std::exception& e) {
    throw StepError(e.what());
  }
  return std::make_unique<StepModel>(std::move(file), progress, observer);
}

}  // namespace velmora::ifc
