#include "ifc/rows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace velmora::ifc {

namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The union of the entry names in order of first appearance.
std::vector<std::string_view> object_columns(const std::vector<ObjectRow>& rows) {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (const auto& row : rows) {
    // Rows mostly list the names already seen, in the same order, and a name is kept once per
    // program: comparing with the next expected name's address spares hashing most entries.
    std::size_t next = 0;
    for (const auto& [name, value] : row.entries) {
      if (next < names.size() && names[next].data() == name.data() && names[next].size() == name.size()) {
        ++next;
        continue;
      }
      if (seen.insert(name).second) {
        names.push_back(name);
        next = names.size();
      } else {
        next = names.size();  // out of order: the hint is of no use for the rest of the row
      }
    }
  }
  return names;
}

}  // namespace

std::string_view intern_entry_name(std::string_view name) {
  // Nodes of an unordered set never move, so the views stay valid for the program's life.
  static std::mutex mutex;
  static std::unordered_set<std::string, NameHash, std::equal_to<>> names;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return *it;
}

std::uint32_t EntryPool::name_id(std::string_view name) {
  auto& recent = recent_names_[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % recent_names_.size()];
  if (recent.first && recent.first == name.data() && names_[recent.second] == name) return recent.second;
  auto [it, fresh] = name_ids_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (fresh) {
    names_.push_back(name);
    stats_.emplace_back();
  }
  recent = {name.data(), it->second};
  return it->second;
}

std::size_t EntryPool::KeyHash::operator()(const Key& k) const {
  return std::hash<std::string_view>{}(k.text) ^ (std::hash<std::uint64_t>{}(k.bits) * 31u) ^
         static_cast<std::size_t>(k.kind);
}

EntryPool::Key EntryPool::key_of(const Value& value) {
  Key key{value.kind(), 0, {}};
  switch (value.kind()) {
    case Value::Kind::Integer: key.bits = static_cast<std::uint64_t>(value.as_integer()); break;
    case Value::Kind::Real: {
      const double d = value.as_real();
      std::memcpy(&key.bits, &d, sizeof d);
      break;
    }
    case Value::Kind::Boolean: key.bits = value.as_bool(); break;
    case Value::Kind::Text: key.text = value.text(); break;
    case Value::Kind::Absent:
    case Value::Kind::Missing: break;
  }
  return key;
}

std::uint32_t EntryPool::value_id(std::uint32_t name, Value&& value) {
  // A lookup in a table grown by values seen once costs more than keeping them twice.
  constexpr std::uint32_t SAMPLE = 1024;
  NameStats& stats = stats_[name];
  if (stats.distinct) {
    values_.push_back(std::move(value));
    return static_cast<std::uint32_t>(values_.size() - 1);
  }
  if (++stats.seen == SAMPLE && stats.fresh >= SAMPLE / 10 * 9) stats.distinct = true;
  Key key = key_of(value);
  // Rows mostly repeat the last row's value of an entry (the file, the set, the structure).
  if (stats.last != NO_VALUE && key_of(values_[stats.last]) == key) return stats.last;
  if (auto it = value_ids_.find(key); it != value_ids_.end()) return stats.last = it->second;
  ++stats.fresh;
  const auto id = static_cast<std::uint32_t>(values_.size());
  values_.push_back(std::move(value));
  if (key.kind == Value::Kind::Text) key.text = values_.back().text();
  value_ids_.emplace(key, id);
  return stats.last = id;
}

const std::shared_ptr<const std::vector<std::string>>& SharedTexts::none() {
  static const auto empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}

SharedTexts SharedTextsPool::share(std::vector<std::string>&& texts) {
  // Each text with its length before it, so that no two lists give one key.
  key_.clear();
  for (const std::string& text : texts) {
    key_ += std::to_string(text.size());
    key_ += ':';
    key_ += text;
  }
  if (auto it = kept_.find(key_); it != kept_.end()) return it->second;
  SharedTexts shared(std::move(texts));
  if (kept_.size() < MAX_KEPT) kept_.emplace(key_, shared);
  return shared;
}

Table object_rows_to_table(const std::vector<ObjectRow>& rows) {
  Table table;
  if (rows.empty()) return table;
  const std::vector<std::string_view> names = object_columns(rows);
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t c = 0; c < names.size(); ++c) position.emplace(names[c], c);

  // An entry a row does not have is an empty cell.
  std::vector<std::vector<Value>> cells(names.size(), std::vector<Value>(rows.size(), Value::missing()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [name, value] : rows[r].entries) cells[position.at(name)][r] = value;
  for (std::size_t c = 0; c < names.size(); ++c) {
    ColumnKind kind = infer_column_kind(cells[c]);
    table.add_column(Value(std::string(names[c])), std::move(cells[c]), kind);
  }
  return table;
}

ObjectRowsSheet::ObjectRowsSheet(const std::vector<ObjectRow>& rows) : rows_(rows), names_(object_columns(rows)) {
  headers_.reserve(names_.size());
  for (std::string_view name : names_) headers_.emplace_back(std::string(name));
}

void ObjectRowsSheet::row(std::size_t index, std::vector<const Value*>& cells) const {
  std::fill(cells.begin(), cells.end(), nullptr);
  // Rows mostly hold their entries in column order: look from just after the last match.
  std::size_t next = 0;
  for (const auto& [name, value] : rows_[index].entries) {
    for (std::size_t k = 0; k < names_.size(); ++k) {
      const std::size_t c = (next + k) % names_.size();
      // The names are mostly the one interned copy.
      if ((names_[c].data() == name.data() && names_[c].size() == name.size()) || names_[c] == name) {
        cells[c] = &value;
        next = c + 1;
        break;
      }
    }
  }
}

}  // namespace velmora::ifc
