/*
 * Answers name lookups against the schema tables: find_schema picks a table, find_entity turns an
 * entity name into an index, and the remaining functions take that index with the same table.
 * Names match regardless of ASCII case. A failed lookup gives null, -1 or an empty view, and -1 is
 * accepted as an entity index.
 */
#include <algorithm>
#include <array>

#include "ifc/schema/schema_tables.h"

namespace velmora::ifc::schema {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Three-way comparison of two names ignoring ASCII case.
int compare_ignoring_case(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = upper(a[i]);
    const char y = upper(b[i]);
    // Compared as unsigned so that bytes above 127 sort after ASCII even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

const SchemaTable* find_schema(std::string_view identifier) {
  static const std::array<const SchemaTable*, 3> tables = {&IFC2X3_TABLE, &IFC4_TABLE, &IFC4X3_ADD2_TABLE};
  for (const SchemaTable* t : tables)
    if (compare_ignoring_case(t->identifier, identifier) == 0) return t;
  return nullptr;
}

// Binary search, so the entities must be sorted in compare_ignoring_case order: folding to upper
// case puts '_' (95) after 'Z' (90).
int find_entity(const SchemaTable& table, std::string_view name) {
  std::size_t lo = 0;
  std::size_t hi = table.entity_count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_ignoring_case(table.entities[mid].name, name);
    if (c == 0) return static_cast<int>(mid);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -1;
}

// Climbs the supertype links until one is negative; an entity counts as its own subtype.
bool is_subtype_of(const SchemaTable& table, int entity, int ancestor) {
  if (ancestor < 0) return false;
  // Depth is bounded by the table size, which also guards against a damaged table.
  for (std::size_t steps = 0; entity >= 0 && steps <= table.entity_count; ++steps) {
    if (entity == ancestor) return true;
    entity = table.entities[entity].supertype;
  }
  return false;
}

// The result is relative to first_attribute: a match in slot 42 with first_attribute 40 gives 2,
// which attribute_name maps back to the name.
int find_attribute(const SchemaTable& table, int entity, std::string_view name) {
  if (entity < 0 || static_cast<std::size_t>(entity) >= table.entity_count) return -1;
  const EntityRecord& e = table.entities[entity];
  for (std::uint32_t i = 0; i < e.attribute_count; ++i)
    if (compare_ignoring_case(table.attributes[e.first_attribute + i], name) == 0) return static_cast<int>(i);
  return -1;
}

std::string_view attribute_name(const SchemaTable& table, int entity, std::size_t position) {
  if (entity < 0 || static_cast<std::size_t>(entity) >= table.entity_count) return {};
  const EntityRecord& e = table.entities[entity];
  if (position >= e.attribute_count) return {};
  return table.attributes[e.first_attribute + position];
}

}  // namespace velmora::ifc::schema
