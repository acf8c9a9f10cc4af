#pragma once
// A map that keeps its keys in first-insertion order (the log, the settings file and the XML
// all depend on that order). Lookups go through a hash index; iteration is over a vector.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  bool contains(const K& key) const { return index_.count(key) != 0; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Inserts the key last when it is new; keeps the position of an existing key.
  V& operator[](const K& key) {
    // One hashing whether the key is new or not.
    auto [it, inserted] = index_.try_emplace(key, items_.size());
    if (!inserted) return items_[it->second].second;
    items_.emplace_back(key, V{});
    return items_.back().second;
  }
  V& at(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw std::out_of_range("OrderedMap: no such key");
    return items_[it->second].second;
  }
  const V& at(const K& key) const {
    auto it = index_.find(key);
    if (it == index_.end()) throw std::out_of_range("OrderedMap: no such key");
    return items_[it->second].second;
  }
  const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  // Sets the value; a new key goes last, an existing key keeps its place.
  void set(const K& key, V value) { (*this)[key] = std::move(value); }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const value_type& front() const { return items_.front(); }

  bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

 private:
  std::vector<value_type> items_;
  std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace velmora
