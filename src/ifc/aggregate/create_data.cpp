/*
 * Sums quantity rows twice and joins them to the code data in between. The first pass groups by
 * structure, code, specification text and processed conditions. Each group is then joined to the
 * names and units of its code, which gives the check table. The second pass drops the structure
 * and sums the joined rows that have both name and unit into the XML table, whose rows carry five
 * level keys. A last function turns that table into a nested dictionary by following those keys,
 * so it has to run after the aggregation.
 */
#include "ifc/aggregate/create_data.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "shared/number_text.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

namespace {

namespace CD = PreprocessedCodedataColumn;

// A sum in the quantity column's kind: integers when every quantity was an integer.
struct Sum {
  // Only the member that matches the column's kind is filled and the other stays 0, so one
  // integer_column flag has to be passed to every function that handles the same sums.
  long long integer = 0;
  double real = 0.0;
};

void add_integer(long long& total, long long value) {
  constexpr long long max = std::numeric_limits<long long>::max();
  constexpr long long min = std::numeric_limits<long long>::min();
  // The test runs before the addition because signed overflow is undefined in C++. With value 2
  // and total max - 1, the limit max - 2 is already exceeded, so the sum throws instead of
  // wrapping.
  if ((value > 0 && total > max - value) || (value < 0 && total < min - value))
    throw std::invalid_argument("quantity sum exceeds the integer range");
  total += value;
}

void add_to(Sum& sum, const Sum& other, bool integer_column) {
  if (integer_column)
    add_integer(sum.integer, other.integer);
  else
    sum.real += other.real;
}

Value sum_value(const Sum& sum, bool integer_column) {
  return integer_column ? Value(sum.integer) : Value(sum.real);
}

bool is_zero(const Sum& sum, bool integer_column) {
  // Both kinds are compared exactly, without a tolerance.
  return integer_column ? sum.integer == 0 : sum.real == 0.0;
}

// Absent and not-a-number are one missing value, as in a table cell.
Value normalized(const Value& v) { return v.is_missing() ? Value::missing() : v; }

std::string cell_text(const Value& v) { return v.is_text() ? v.text() : value_to_text(v); }

// Texts by code point: byte order of UTF-8 is code point order.
int compare_texts(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Units of tying groups: numbers by value, then texts by code point, then booleans.
int unit_rank(const Value& v) {
  if (v.is_number()) return 0;
  if (v.is_text()) return 1;
  // Whatever is neither number nor text counts as a boolean here. Missing units must be filtered
  // out beforehand, as create_aggregate_data does when it collects unit_values.
  return 2;
}

int compare_units(const Value& a, const Value& b) {
  int ra = unit_rank(a), rb = unit_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    double x = a.as_double(), y = b.as_double();
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  if (ra == 1) return compare_texts(a.text(), b.text());
  // False sorts before true.
  return a.as_bool() == b.as_bool() ? 0 : (a.as_bool() ? 1 : -1);
}

// Compares lists item by item; a prefix comes first.
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int c = a[i].compare(b[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Hashes a whole list so that it can be an Interner key. The multiplication makes the position of
// an item count, so callers that want order ignored must sort the list first.
struct ListHash {
  std::size_t operator()(const std::vector<std::string>& items) const noexcept {
    std::size_t h = items.size();
    for (const auto& item : items) h = h * 1000003u ^ std::hash<std::string>{}(item);
    return h;
  }
};

// rank[i]: the position of item i in ascending order; equal items share a rank.
template <class Compare>
std::vector<std::uint32_t> rank_by(std::size_t n, Compare compare) {
  // For the items b, a, b the sorted order starts with item 1, which gets rank 0. Items 0 and 2
  // compare equal and both get rank 1, so the result is {1, 0, 1}. Because ties share a rank, it
  // does not matter that the sort is unstable.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
  std::vector<std::uint32_t> rank(n);
  std::uint32_t r = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The rank grows only where neighbours differ, so equal ranks mean equal items and ranks can
    // stand in for the values when grouping.
    if (i > 0 && compare(order[i - 1], order[i]) != 0) ++r;
    rank[order[i]] = r;
  }
  return rank;
}

// Numbers distinct values once, so that sorting and grouping 100k rows compares small
// integers instead of texts and lists.
template <class T, class Hash = std::hash<T>>
class Interner {
 public:
  // Ids are handed out densely from 0 in order of first appearance, so they index plain vectors,
  // and an id equal to such a vector's size marks a value just seen for the first time.
  std::uint32_t id(const T& value) {
    auto [it, inserted] = ids_.try_emplace(value, static_cast<std::uint32_t>(values_.size()));
    // The pointer refers to the key inside the map. Rehashing an unordered_map does not move its
    // elements, so it stays valid while the map grows, but a copied Interner would still point
    // into the source's map.
    if (inserted) values_.push_back(&it->first);
    return it->second;
  }
  const T& value(std::uint32_t id) const { return *values_[id]; }
  std::size_t size() const { return values_.size(); }
  template <class Compare>
  std::vector<std::uint32_t> ranks(Compare compare) const {
    return rank_by(values_.size(),
                   [&](std::uint32_t a, std::uint32_t b) { return compare(*values_[a], *values_[b]); });
  }

 private:
  std::unordered_map<T, std::uint32_t, Hash> ids_;
  std::vector<const T*> values_;
};

// Marks an id that is not assigned. lookup_triples leaves both ids of a triple at this value, and
// create_aggregate_data fills them in later for names and units that are present.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct Triple {
  Value name;
  Value unit;
  std::uint32_t name_id = NONE;  // NONE when missing
  std::uint32_t unit_id = NONE;
};

using Key = std::array<std::uint32_t, 4>;

std::vector<std::string> level_pieces(const std::string& joined, const char* what,
                                      const std::string& code) {
  std::vector<std::string> pieces = split(joined, "_");
  // Exactly five pieces are required, since make_level_keys indexes them 0 to 4. A text such as
  // "A_B_C_D" throws, and the message gives the code so that the entry can be found in the table.
  if (pieces.size() != 5)
    throw std::invalid_argument(std::string(what) + " \"" + joined + "\" of code \"" + code +
                                "\" does not split at \"_\" into five level pieces");
  return pieces;
}

// Code "A_B_C_D_E" with name "a_b_c_d_e" gives "0_A_a", "1_B_b", "2_C_c", "3_D_d" and "4_E_e_"
// followed by the condition list text.
std::array<std::string, 5> make_level_keys(const XmlTableRow& row) {
  std::vector<std::string> codes = level_pieces(row.continuous_code, "joined code", row.continuous_code);
  std::vector<std::string> names = level_pieces(row.continuous_name, "joined name", row.continuous_code);
  std::array<std::string, 5> keys;
  for (std::size_t i = 0; i < 5; ++i)
    keys[i] = std::to_string(i) + "_" + codes[i] + "_" + names[i];
  // The conditions go into the last key only, so rows that differ just in them share the four
  // upper levels and part at the leaf.
  keys[4] += "_" + list_text(row.processed_spec);
  return keys;
}

// Distinct (code, name, unit) triples of the code data, per code in first-appearance order.
std::unordered_map<std::string, std::vector<Triple>> lookup_triples(const Table& df_cwts,
                                                                    std::string_view unit_column) {
  const Column& codes = df_cwts.column(CD::CONTINUOUS_CODE);
  const Column& names = df_cwts.column(CD::CONTINUOUS_NAME);
  const Column& units = df_cwts.column(unit_column);
  std::unordered_map<std::string, std::vector<Triple>> lookup;
  for (std::size_t r = 0; r < df_cwts.row_count(); ++r) {
    // A row without a code cannot be joined to anything. Missing names and units are kept, because
    // the check table shows them.
    if (codes.cells[r].is_missing()) continue;
    std::vector<Triple>& triples = lookup[cell_text(codes.cells[r])];
    Value name = normalized(names.cells[r]);
    Value unit = normalized(units.cells[r]);
    bool seen = std::any_of(triples.begin(), triples.end(),
                            [&](const Triple& t) { return t.name == name && t.unit == unit; });
    if (!seen) triples.push_back({std::move(name), std::move(unit)});
  }
  return lookup;
}

// A unit's identity: its kind and its text.
std::string unit_identity(const Value& unit) {
  // The kind letter keeps equal texts of different kinds apart: text "1" becomes "t1" and integer
  // 1 becomes "i1".
  char kind = unit.is_text() ? 't' : unit.is_integer() ? 'i' : unit.is_real() ? 'r' : 'b';
  return kind + cell_text(unit);
}

}  // namespace

AggregateData create_aggregate_data(const Table& df_cwts, const std::vector<QuantityRow>& rows,
                                    std::string_view unit_column) {
  // Checked before any quantity row is looked at, so unusable code data is reported even when
  // there are no rows.
  for (std::string_view column : {CD::CONTINUOUS_CODE, CD::CONTINUOUS_NAME, unit_column})
    if (df_cwts.find_column(column) < 0)
      throw std::invalid_argument("the code data has no column " + std::string(column));

  // The column is an integer column only when every quantity handed in is an integer.
  bool integer_column = std::all_of(rows.begin(), rows.end(),
                                    [](const QuantityRow& r) { return r.quantity.is_integer(); });

  // Step 1 and the rows that take part (structure and code present), keyed by value ids:
  // structure, code, 規格 list text, sorted 処理_規格.
  Interner<std::string> structures, codes, spec_texts;
  Interner<std::vector<std::string>, ListHash> spec_lists, processed_lists;
  std::vector<std::uint32_t> spec_text_of_list;
  std::vector<std::string> scratch;
  // Rows share their lists: a list met at the same place has the id it had. Each interner
  // keeps its own places.
  struct Known {
    const std::vector<std::string>* list = nullptr;
    std::uint32_t id = 0;
  };
  std::vector<Known> known_specs(256), known_processed(256);
  auto list_id = [&](Interner<std::vector<std::string>, ListHash>& lists, std::vector<Known>& known_lists,
                     const std::optional<SharedTexts>& list) {
    // An absent list is treated as an empty one, and the static object gives it one fixed address
    // for the lookup below.
    static const std::vector<std::string> none;
    const std::vector<std::string>& items = list ? list->texts() : none;
    // The list's address picks one of 256 slots. When two lists fall on the same slot the later
    // one replaces the earlier, which costs another interner lookup but never changes an id.
    // Addresses can be used because the rows outlive this call's use of them.
    Known& known = known_lists[(reinterpret_cast<std::uintptr_t>(&items) >> 4) % known_lists.size()];
    if (known.list == &items) return known.id;
    std::uint32_t id;
    // Lists are interned in sorted order, so {"b", "a"} and {"a", "b"} get the same id and fall
    // into one group. The row's own list is not changed; the sorting happens in the shared scratch
    // buffer.
    if (std::is_sorted(items.begin(), items.end())) {
      id = lists.id(items);
    } else {
      scratch = items;
      std::sort(scratch.begin(), scratch.end());
      id = lists.id(scratch);
    }
    known = {&items, id};
    return id;
  };
  std::vector<Key> keys;
  std::vector<Sum> quantities;
  const std::string* last_structure = nullptr;
  std::uint32_t last_structure_id = 0;
  keys.reserve(rows.size());
  quantities.reserve(rows.size());
  for (const QuantityRow& row : rows) {
    // Such rows are left out of both tables, yet their quantities have already counted in deciding
    // integer_column.
    if (!row.structure_name || !row.continuous_code) continue;
    std::uint32_t spec_list = list_id(spec_lists, known_specs, row.spec);
    // A list id equal to the vector's size is new, so the text is built once per distinct list.
    // This has to happen for each row before the next spec list is interned, or the ids and the
    // vector would drift apart.
    if (spec_list == spec_text_of_list.size())
      spec_text_of_list.push_back(spec_texts.id(list_text(spec_lists.value(spec_list))));
    // Rows mostly name the structure of the row before.
    if (!last_structure || *last_structure != *row.structure_name) {
      last_structure = &*row.structure_name;
      last_structure_id = structures.id(*row.structure_name);
    }
    keys.push_back({last_structure_id, codes.id(*row.continuous_code), spec_text_of_list[spec_list],
                    list_id(processed_lists, known_processed, row.processed_spec)});
    // In a real column a quantity that is not a number keeps the value 0.0, so its row still forms
    // or joins a group without changing the sum.
    Sum q;
    if (integer_column)
      q.integer = row.quantity.as_integer();
    else if (row.quantity.is_number())
      q.real = row.quantity.as_double();
    quantities.push_back(q);
  }

  // Step 2: first aggregation, groups ascending by their four keys, sums in row order.
  std::vector<std::uint32_t> structure_rank = structures.ranks(compare_texts);
  std::vector<std::uint32_t> code_rank = codes.ranks(compare_texts);
  std::vector<std::uint32_t> spec_rank = spec_texts.ranks(compare_texts);
  std::vector<std::uint32_t> processed_rank = processed_lists.ranks(compare_lists);
  // Ids follow first appearance, so they are replaced by ranks to make the groups ascend by value.
  // Comparing two keys is then a comparison of four integers.
  std::vector<Key> ranked(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    ranked[i] = {structure_rank[keys[i][0]], code_rank[keys[i][1]], spec_rank[keys[i][2]],
                 processed_rank[keys[i][3]]};
  std::vector<std::uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stability keeps the input order within a group. Floating-point addition depends on order, so
  // this fixes the exact real sum.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return ranked[a] < ranked[b]; });
  struct Group {
    std::uint32_t first;  // a row carrying the group's keys
    Sum sum;
  };
  std::vector<Group> groups;
  for (std::uint32_t idx : order) {
    // Equal keys are adjacent after the sort, so a new group starts wherever the key changes.
    if (groups.empty() || ranked[groups.back().first] != ranked[idx]) groups.push_back({idx, {}});
    add_to(groups.back().sum, quantities[idx], integer_column);
  }

  // Steps 3 and 4: left join with the distinct triples, one joined row per triple.
  auto lookup = lookup_triples(df_cwts, unit_column);
  // Indexed by code id, with nullptr for a code the code data does not hold. The pointers lead
  // into lookup, which must stay unchanged until the tables are built.
  std::vector<std::vector<Triple>*> triples_of_code(codes.size(), nullptr);
  Interner<std::string> names, unit_ids;
  std::vector<Value> unit_values;
  for (std::uint32_t c = 0; c < codes.size(); ++c) {
    auto it = lookup.find(codes.value(c));
    if (it == lookup.end()) continue;
    triples_of_code[c] = &it->second;
    for (Triple& t : it->second) {
      if (!t.name.is_missing()) t.name_id = names.id(cell_text(t.name));
      if (t.unit.is_missing()) continue;
      t.unit_id = unit_ids.id(unit_identity(t.unit));
      // Keeps unit_values aligned with the unit ids, so that unit_rank below can be indexed by
      // unit_id.
      if (t.unit_id == unit_values.size()) unit_values.push_back(t.unit);
    }
  }
  struct Joined {
    const Group* group;
    const Triple* triple;  // nullptr without a match
  };
  std::vector<Joined> joined;
  joined.reserve(groups.size());
  // A group whose code has two triples yields two joined rows, each with the group's full sum
  // rather than a share of it. A group without a match still yields one row, with name and unit
  // missing.
  for (const Group& g : groups) {
    const std::vector<Triple>* triples = triples_of_code[keys[g.first][1]];
    if (!triples || triples->empty()) {
      joined.push_back({&g, nullptr});
      continue;
    }
    for (const Triple& t : *triples) joined.push_back({&g, &t});
  }

  // Step 5: the check table.
  AggregateData result;
  std::vector<Value> structure_cells, name_cells, spec_cells, quantity_cells, unit_cells;
  for (auto* cells : {&structure_cells, &name_cells, &spec_cells, &quantity_cells, &unit_cells})
    cells->reserve(joined.size());
  // Rows follow the group order. The processed conditions are part of the grouping but not a
  // column, so groups that differ only in them stand as separate rows with the same structure and
  // specification.
  for (const Joined& j : joined) {
    const Key& key = keys[j.group->first];
    structure_cells.emplace_back(structures.value(key[0]));
    name_cells.push_back(j.triple ? j.triple->name : Value::missing());
    spec_cells.emplace_back(spec_texts.value(key[2]));
    quantity_cells.push_back(sum_value(j.group->sum, integer_column));
    unit_cells.push_back(j.triple ? j.triple->unit : Value::missing());
  }
  Table& check = result.check_table;
  auto add = [&](Name name, std::vector<Value> cells) {
    ColumnKind kind = infer_column_kind(cells);
    check.add_column(Value(name), std::move(cells), kind);
  };
  add(IfcQuantityColumn::STRUCTURE_NAME, std::move(structure_cells));
  add(IfcQuantityColumn::CONTINUOUS_NAME, std::move(name_cells));
  add(IfcQuantityColumn::SPEC, std::move(spec_cells));
  // The kind is given rather than inferred from the cells, so it agrees with integer_column even
  // when the table is empty.
  check.add_column(Value(IfcQuantityColumn::QUANTITY), std::move(quantity_cells),
                   integer_column ? ColumnKind::Integer : ColumnKind::Real);
  add(unit_column, std::move(unit_cells));

  // Steps 6 to 8: second aggregation over structures, without missing unit or name, sorted by
  // code, name and conditions (ties by unit); zero sums dropped.
  std::vector<std::uint32_t> name_rank = names.ranks(compare_texts);
  std::vector<std::uint32_t> unit_rank =
      rank_by(unit_values.size(), [&](std::uint32_t a, std::uint32_t b) { return compare_units(unit_values[a], unit_values[b]); });
  std::vector<std::pair<Key, const Joined*>> xml_keys;
  for (const Joined& j : joined) {
    // Groups without a match and triples lacking a name or unit appear in the check table only.
    if (!j.triple || j.triple->name_id == NONE || j.triple->unit_id == NONE) continue;
    const Key& key = keys[j.group->first];
    // The structure is absent from this key, so the same work in different structures becomes
    // adjacent and is summed. The specification text is left out too, and only the processed
    // conditions tell rows apart.
    xml_keys.push_back({{code_rank[key[1]], name_rank[j.triple->name_id], processed_rank[key[3]],
                         unit_rank[j.triple->unit_id]},
                        &j});
  }
  std::stable_sort(xml_keys.begin(), xml_keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  result.xml_table.unit_column = std::string(unit_column);
  std::vector<XmlTableRow>& out = result.xml_table.rows;
  for (std::size_t i = 0; i < xml_keys.size();) {
    std::size_t end = i;
    Sum sum;
    // Sums of 2 and 3 from two structures give one row with 5, while 3 and -3 give 0 and no row.
    // Integer sums are checked for overflow again here, since group sums that fit can still exceed
    // the range together.
    for (; end < xml_keys.size() && xml_keys[end].first == xml_keys[i].first; ++end)
      add_to(sum, xml_keys[end].second->group->sum, integer_column);
    if (!is_zero(sum, integer_column)) {
      // The first joined row stands for the whole run when code, name, unit and conditions are
      // filled in.
      const Joined& j = *xml_keys[i].second;
      const Key& key = keys[j.group->first];
      XmlTableRow row;
      row.unit = j.triple->unit;
      row.continuous_code = codes.value(key[1]);
      row.continuous_name = names.value(j.triple->name_id);
      row.processed_spec = processed_lists.value(key[3]);
      row.quantity = sum_value(sum, integer_column);
      // Needs the code, name and conditions set above. Since it runs only for rows that are kept,
      // a name that does not split into five pieces raises no error when its sum is zero.
      row.level_keys = make_level_keys(row);  // step 9
      out.push_back(std::move(row));
    }
    i = end;
  }
  return result;
}

// Expects level_keys to be filled, as create_aggregate_data does for each row it puts out.
NestedDict create_dict_from_table(const XmlTable& table) {
  NestedDict top;
  for (const XmlTableRow& row : table.rows) {
    NestedDict* level = &top;
    // Walks the first four keys and creates levels not there yet, so rows with a common beginning
    // share a branch. The fifth key then holds the leaf, whose text joins quantity and unit: 5
    // with unit "m" gives "5_m".
    for (std::size_t i = 0; i < 4; ++i) level = &(*level)[row.level_keys[i]].children;
    std::string sum_text = row.quantity.is_integer() ? integer_to_text(row.quantity.as_integer())
                                                     : real_to_text(row.quantity.as_double());
    (*level)[row.level_keys[4]].leaf = LeafRecord{sum_text + "_" + cell_text(row.unit), row.processed_spec};
  }
  return top;
}

}  // namespace velmora::ifc
