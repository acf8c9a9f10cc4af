#pragma once
// The two row records of the IFC traversal.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/value.h"
#include "table/table.h"
#include "table/xlsx.h"

namespace velmora::ifc {

// An entry name kept once per program: a model of 100,000 objects has 100,000 rows with the
// same few dozen names, so rows hold views of the one copy.
std::string_view intern_entry_name(std::string_view name);

// A name already kept by intern_entry_name, so that a row adds it without looking it up.
struct EntryName {
  explicit EntryName(std::string_view name) : text(intern_entry_name(name)) {}
  std::string_view text;
};

// The values of finished rows, each distinct value kept once: the rows of a model repeat the
// same file name, set name, codes and descriptions, and a row then holds two small numbers per
// entry instead of a name and a value. Values keep their place, so references stay valid.
class EntryPool {
 public:
  std::uint32_t name_id(std::string_view name);
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  // The place of a value of the named entry, a new place when it is not kept yet. The values of
  // an entry that are nearly all different (GUIDs, names) get new places without a lookup.
  std::uint32_t value_id(std::uint32_t name, Value&& value);
  const Value& value(std::uint32_t id) const { return values_[id]; }

 private:
  static constexpr std::uint32_t NO_VALUE = ~std::uint32_t{0};
  struct NameStats {
    std::uint32_t seen = 0, fresh = 0;
    bool distinct = false;
    std::uint32_t last = NO_VALUE;  // the place of the entry's last value
  };
  struct Key {
    Value::Kind kind;
    std::uint64_t bits;     // the number or boolean
    std::string_view text;  // a view of the pool's own copy
    bool operator==(const Key&) const = default;
  };
  static Key key_of(const Value& value);
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  std::vector<std::string_view> names_;
  std::vector<NameStats> stats_;
  std::unordered_map<std::string_view, std::uint32_t> name_ids_;
  // The names last met, by where their text lies: a row's names are kept once per program, so
  // most lookups are answered here without hashing the name.
  std::array<std::pair<const char*, std::uint32_t>, 64> recent_names_{};
  std::deque<Value> values_;
  std::unordered_map<Key, std::uint32_t, KeyHash> value_ids_;
};

// Named entries in insertion order. A row has a few dozen entries at most, so a lookup is a
// short linear search; no per-row hash index. A row being filled holds names and values; a
// finished row (freeze) holds references into a pool and is changed back on its first change.
class EntryList {
 public:
  using value_type = std::pair<std::string_view, const Value&>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = EntryList::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const EntryList* list, std::size_t index) : list_(list), index_(index) {}
    value_type operator*() const { return list_->item(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return index_ == o.index_; }

   private:
    const EntryList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  std::size_t size() const { return pool_ ? refs_.size() : items_.size(); }
  bool empty() const { return size() == 0; }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const Value* find(std::string_view name) const {
    if (pool_) {
      for (const Ref& r : refs_)
        if (pool_->name(r.name) == name) return &pool_->value(r.value);
      return nullptr;
    }
    for (const auto& item : items_)
      if (item.first == name) return &item.second;
    return nullptr;
  }
  Value* find(std::string_view name) {
    thaw();
    for (auto& item : items_)
      if (item.first == name) return &item.second;
    return nullptr;
  }
  const Value& at(std::string_view name) const {
    if (const Value* v = find(name)) return *v;
    throw std::out_of_range("no entry " + std::string(name));
  }
  // A new name goes last; an existing name keeps its place.
  Value& operator[](std::string_view name) {
    if (Value* v = find(name)) return *v;
    items_.emplace_back(intern_entry_name(name), Value());
    return items_.back().second;
  }
  void set(std::string_view name, Value value) { (*this)[name] = std::move(value); }
  void set(const EntryName& name, Value value) {
    thaw();
    // Every name held here is interned, so one kept text is one name.
    for (auto& item : items_)
      if (item.first.data() == name.text.data()) {
        item.second = std::move(value);
        return;
      }
    items_.emplace_back(name.text, std::move(value));
  }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() {
    items_.clear();
    refs_.clear();
    pool_.reset();
  }
  // The entries moved into a list of exactly their number; this list is left empty and keeps
  // its room for the next row.
  EntryList take() {
    thaw();
    EntryList out;
    out.items_.reserve(items_.size());
    std::move(items_.begin(), items_.end(), std::back_inserter(out.items_));
    items_.clear();
    return out;
  }
  // The same, the values kept in the pool.
  EntryList freeze(const std::shared_ptr<EntryPool>& pool) {
    thaw();
    EntryList out;
    out.pool_ = pool;
    out.refs_.reserve(items_.size());
    for (auto& [name, value] : items_) {
      const std::uint32_t id = pool->name_id(name);
      out.refs_.push_back({id, pool->value_id(id, std::move(value))});
    }
    items_.clear();
    return out;
  }

 private:
  struct Ref {
    std::uint32_t name;
    std::uint32_t value;
  };
  value_type item(std::size_t i) const {
    if (pool_) return {pool_->name(refs_[i].name), pool_->value(refs_[i].value)};
    return {items_[i].first, items_[i].second};
  }
  void thaw() {
    if (!pool_) return;
    items_.clear();
    items_.reserve(refs_.size());
    for (const Ref& r : refs_) items_.emplace_back(pool_->name(r.name), pool_->value(r.value));
    refs_ = {};
    pool_.reset();
  }

  std::vector<std::pair<std::string_view, Value>> items_;
  std::vector<Ref> refs_;
  std::shared_ptr<EntryPool> pool_;
};

// Named entries in insertion order; an absent entry differs from a missing value.
struct ObjectRow {
  EntryList entries;
  // The object's instance id in its model (0 when not known), so that more of the object can
  // be read later without looking it up by its GlobalId. Not an entry: no column shows it.
  std::uint64_t instance = 0;
};

// A list of texts that rows share: the objects of a model repeat a few combinations of answers,
// and a copy per row was much of a large model's memory. Never changed once made.
class SharedTexts {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SharedTexts() : texts_(none()) {}
  SharedTexts(std::vector<std::string> texts)  // NOLINT(google-explicit-constructor): rows take lists as they are
      : texts_(std::make_shared<const std::vector<std::string>>(std::move(texts))) {}

  const std::vector<std::string>& texts() const { return *texts_; }
  const_iterator begin() const { return texts_->begin(); }
  const_iterator end() const { return texts_->end(); }
  std::size_t size() const { return texts_->size(); }
  bool empty() const { return texts_->empty(); }
  const std::string& operator[](std::size_t i) const { return (*texts_)[i]; }

  friend bool operator==(const SharedTexts& a, const SharedTexts& b) {
    return a.texts_ == b.texts_ || *a.texts_ == *b.texts_;
  }
  friend bool operator==(const SharedTexts& a, const std::vector<std::string>& b) { return *a.texts_ == b; }

 private:
  static const std::shared_ptr<const std::vector<std::string>>& none();
  std::shared_ptr<const std::vector<std::string>> texts_;
};

// Hands out one SharedTexts per distinct list. Where lists hardly repeat, it stops keeping new
// ones once it holds many, and each list is then its own.
class SharedTextsPool {
 public:
  SharedTexts share(std::vector<std::string>&& texts);

 private:
  static constexpr std::size_t MAX_KEPT = 1u << 14;
  std::unordered_map<std::string, SharedTexts> kept_;
  std::string key_;
};

struct QuantityRow {
  Value quantity;                                  // absent, missing, integer or real
  std::optional<std::string> structure_name;       // 構造物名
  std::optional<std::string> continuous_code;      // 連続体系管理番号
  std::optional<SharedTexts> spec;                 // 規格
  std::optional<SharedTexts> processed_spec;       // 処理_規格
  bool operator==(const QuantityRow&) const = default;
};

// One table row per record; columns are the union of the entry names in order of first
// appearance. No rows gives a table without columns.
Table object_rows_to_table(const std::vector<ObjectRow>& rows);

// The same columns and cells as object_rows_to_table, read straight from the rows when the
// sheet is written (a model's rows are too many to copy). The rows must outlive the sheet.
class ObjectRowsSheet : public SheetSource {
 public:
  explicit ObjectRowsSheet(const std::vector<ObjectRow>& rows);
  std::size_t column_count() const override { return names_.size(); }
  std::size_t row_count() const override { return rows_.size(); }
  const Value& header(std::size_t column) const override { return headers_[column]; }
  void row(std::size_t index, std::vector<const Value*>& cells) const override;
  bool cells_stay_put() const override { return true; }  // the rows' own values

 private:
  const std::vector<ObjectRow>& rows_;
  std::vector<std::string_view> names_;
  std::vector<Value> headers_;
};

}  // namespace velmora::ifc
