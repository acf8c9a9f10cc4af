#pragma once
// The two row records of the IFC traversal.
#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/value.h"
#include "table/table.h"

namespace velmora::ifc {

// An entry name kept once per program: a model of 100,000 objects has 100,000 rows with the
// same few dozen names, so rows hold views of the one copy.
std::string_view intern_entry_name(std::string_view name);

// A name already kept by intern_entry_name, so that a row adds it without looking it up.
struct EntryName {
  explicit EntryName(std::string_view name) : text(intern_entry_name(name)) {}
  std::string_view text;
};

// Named entries in insertion order. A row has a few dozen entries at most, so a lookup is a
// short linear search; no per-row hash index.
class EntryList {
 public:
  using value_type = std::pair<std::string_view, Value>;
  using const_iterator = std::vector<value_type>::const_iterator;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const Value* find(std::string_view name) const {
    for (const auto& item : items_)
      if (item.first == name) return &item.second;
    return nullptr;
  }
  Value* find(std::string_view name) { return const_cast<Value*>(static_cast<const EntryList*>(this)->find(name)); }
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
    if (Value* v = find(name.text)) {
      *v = std::move(value);
      return;
    }
    items_.emplace_back(name.text, std::move(value));
  }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }
  // The entries moved into a list of exactly their number; this list is left empty and keeps
  // its room for the next row.
  EntryList take() {
    EntryList out;
    out.items_.reserve(items_.size());
    std::move(items_.begin(), items_.end(), std::back_inserter(out.items_));
    items_.clear();
    return out;
  }

 private:
  std::vector<value_type> items_;
};

// Named entries in insertion order; an absent entry differs from a missing value.
struct ObjectRow {
  EntryList entries;
};

struct QuantityRow {
  Value quantity;                                  // absent, missing, integer or real
  std::optional<std::string> structure_name;       // 構造物名
  std::optional<std::string> continuous_code;      // 連続体系管理番号
  std::optional<std::vector<std::string>> spec;    // 規格
  std::optional<std::vector<std::string>> processed_spec;  // 処理_規格
};

// One table row per record; columns are the union of the entry names in order of first
// appearance. No rows gives a table without columns.
Table object_rows_to_table(const std::vector<ObjectRow>& rows);

}  // namespace velmora::ifc
