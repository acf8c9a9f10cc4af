#include "ifc/aggregate/create_data.h"

#include <algorithm>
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
  long long integer = 0;
  double real = 0.0;
};

void add_integer(long long& total, long long value) {
  if (__builtin_add_overflow(total, value, &total))
    throw std::invalid_argument("quantity sum exceeds the integer range");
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
  return integer_column ? sum.integer == 0 : sum.real == 0.0;
}

// Absent and not-a-number are one missing value, as in a table cell.
Value normalized(const Value& v) { return v.is_missing() ? Value::missing() : v; }

std::string cell_text(const Value& v) { return v.is_text() ? v.text() : value_to_text(v); }

void append_quoted(std::string& out, const std::string& item) {
  bool has_single = item.find('\'') != std::string::npos;
  bool has_double = item.find('"') != std::string::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  out += quote;
  for (char c : item) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == quote) out += '\\';
        out += c;
    }
  }
  out += quote;
}

// Units of tying groups: numbers by value, then texts by code point, then booleans.
int unit_rank(const Value& v) {
  if (v.is_number()) return 0;
  if (v.is_text()) return 1;
  return 2;
}

int compare_units(const Value& a, const Value& b) {
  int ra = unit_rank(a), rb = unit_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    double x = a.as_double(), y = b.as_double();
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  if (ra == 1) return a.text().compare(b.text()) < 0 ? -1 : (a.text() == b.text() ? 0 : 1);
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

int compare_texts(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct PreparedRow {
  const std::string* structure;
  const std::string* code;
  std::string spec_text;
  std::vector<std::string> processed_spec;
  Sum quantity;
};

struct GroupRow {
  const PreparedRow* first;  // carries the four keys
  Sum sum;
};

struct Triple {
  Value name;
  Value unit;
};

struct JoinedRow {
  const GroupRow* group;
  Value name;
  Value unit;
};

std::vector<std::string> sorted_copy(const std::optional<std::vector<std::string>>& list) {
  std::vector<std::string> items = list ? *list : std::vector<std::string>{};
  std::sort(items.begin(), items.end());
  return items;
}

std::vector<std::string> level_pieces(const std::string& joined, const char* what,
                                      const std::string& code) {
  std::vector<std::string> pieces = split(joined, "_");
  if (pieces.size() != 5)
    throw std::invalid_argument(std::string(what) + " \"" + joined + "\" of code \"" + code +
                                "\" does not split at \"_\" into five level pieces");
  return pieces;
}

std::array<std::string, 5> make_level_keys(const XmlTableRow& row) {
  std::vector<std::string> codes = level_pieces(row.continuous_code, "joined code", row.continuous_code);
  std::vector<std::string> names = level_pieces(row.continuous_name, "joined name", row.continuous_code);
  std::array<std::string, 5> keys;
  for (std::size_t i = 0; i < 5; ++i)
    keys[i] = std::to_string(i) + "_" + codes[i] + "_" + names[i];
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

}  // namespace

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}

AggregateData create_aggregate_data(const Table& df_cwts, const std::vector<QuantityRow>& rows,
                                    std::string_view unit_column) {
  if (rows.empty()) throw std::invalid_argument("no quantity rows to aggregate");
  if (df_cwts.find_column(unit_column) < 0)
    throw std::invalid_argument("the code data has no unit column " + std::string(unit_column));

  // The column is an integer column only when every quantity handed in is an integer.
  bool integer_column = std::all_of(rows.begin(), rows.end(),
                                    [](const QuantityRow& r) { return r.quantity.is_integer(); });

  // Step 1 and the rows that take part (structure and code present).
  std::vector<PreparedRow> prepared;
  prepared.reserve(rows.size());
  for (const QuantityRow& row : rows) {
    if (!row.structure_name || !row.continuous_code) continue;
    PreparedRow p{&*row.structure_name, &*row.continuous_code, list_text(sorted_copy(row.spec)),
                  sorted_copy(row.processed_spec), {}};
    if (integer_column)
      p.quantity.integer = row.quantity.as_integer();
    else if (row.quantity.is_number())
      p.quantity.real = row.quantity.as_double();
    prepared.push_back(std::move(p));
  }

  // Step 2: first aggregation, groups ascending by their four keys, sums in row order.
  std::vector<std::size_t> order(prepared.size());
  std::iota(order.begin(), order.end(), 0);
  auto compare_first = [&](const PreparedRow& a, const PreparedRow& b) {
    if (int c = compare_texts(*a.structure, *b.structure)) return c;
    if (int c = compare_texts(*a.code, *b.code)) return c;
    if (int c = compare_texts(a.spec_text, b.spec_text)) return c;
    return compare_lists(a.processed_spec, b.processed_spec);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return compare_first(prepared[x], prepared[y]) < 0;
  });
  std::vector<GroupRow> groups;
  for (std::size_t idx : order) {
    const PreparedRow& p = prepared[idx];
    if (groups.empty() || compare_first(*groups.back().first, p) != 0) groups.push_back({&p, {}});
    add_to(groups.back().sum, p.quantity, integer_column);
  }

  // Steps 3 and 4: left join with the distinct triples, one joined row per triple.
  auto lookup = lookup_triples(df_cwts, unit_column);
  std::vector<JoinedRow> joined;
  joined.reserve(groups.size());
  for (const GroupRow& g : groups) {
    auto it = lookup.find(*g.first->code);
    if (it == lookup.end() || it->second.empty()) {
      joined.push_back({&g, Value::missing(), Value::missing()});
      continue;
    }
    for (const Triple& t : it->second) joined.push_back({&g, t.name, t.unit});
  }

  // Step 5: the check table.
  AggregateData result;
  std::vector<Value> structure_cells, name_cells, spec_cells, quantity_cells, unit_cells;
  for (auto* cells : {&structure_cells, &name_cells, &spec_cells, &quantity_cells, &unit_cells})
    cells->reserve(joined.size());
  for (const JoinedRow& j : joined) {
    structure_cells.emplace_back(*j.group->first->structure);
    name_cells.push_back(j.name);
    spec_cells.emplace_back(j.group->first->spec_text);
    quantity_cells.push_back(sum_value(j.group->sum, integer_column));
    unit_cells.push_back(j.unit);
  }
  Table& check = result.check_table;
  auto add = [&](Name name, std::vector<Value> cells) {
    ColumnKind kind = infer_column_kind(cells);
    check.add_column(Value(name), std::move(cells), kind);
  };
  add(IfcQuantityColumn::STRUCTURE_NAME, std::move(structure_cells));
  add(IfcQuantityColumn::CONTINUOUS_NAME, std::move(name_cells));
  add(IfcQuantityColumn::SPEC, std::move(spec_cells));
  check.add_column(Value(IfcQuantityColumn::QUANTITY), std::move(quantity_cells),
                   integer_column ? ColumnKind::Integer : ColumnKind::Real);
  add(unit_column, std::move(unit_cells));

  // Steps 6 to 8: second aggregation over structures, without missing unit or name, sorted by
  // code, name and conditions (ties by unit); zero sums dropped.
  struct XmlKeyRow {
    const JoinedRow* row;
    std::string name;
  };
  std::vector<XmlKeyRow> xml_rows;
  for (const JoinedRow& j : joined)
    if (!j.unit.is_missing() && !j.name.is_missing()) xml_rows.push_back({&j, cell_text(j.name)});
  auto compare_second = [](const XmlKeyRow& a, const XmlKeyRow& b) {
    if (int c = compare_texts(*a.row->group->first->code, *b.row->group->first->code)) return c;
    if (int c = compare_texts(a.name, b.name)) return c;
    if (int c = compare_lists(a.row->group->first->processed_spec, b.row->group->first->processed_spec))
      return c;
    return compare_units(a.row->unit, b.row->unit);
  };
  std::stable_sort(xml_rows.begin(), xml_rows.end(),
                   [&](const XmlKeyRow& a, const XmlKeyRow& b) { return compare_second(a, b) < 0; });

  result.xml_table.unit_column = std::string(unit_column);
  std::vector<XmlTableRow>& out = result.xml_table.rows;
  for (std::size_t i = 0; i < xml_rows.size();) {
    std::size_t end = i;
    Sum sum;
    while (end < xml_rows.size() && compare_second(xml_rows[i], xml_rows[end]) == 0) {
      add_to(sum, xml_rows[end].row->group->sum, integer_column);
      ++end;
    }
    if (!is_zero(sum, integer_column)) {
      const XmlKeyRow& k = xml_rows[i];
      XmlTableRow row;
      row.unit = k.row->unit;
      row.continuous_code = *k.row->group->first->code;
      row.continuous_name = k.name;
      row.processed_spec = k.row->group->first->processed_spec;
      row.quantity = sum_value(sum, integer_column);
      row.level_keys = make_level_keys(row);  // step 9
      out.push_back(std::move(row));
    }
    i = end;
  }
  return result;
}

NestedDict create_dict_from_table(const XmlTable& table) {
  NestedDict top;
  for (const XmlTableRow& row : table.rows) {
    NestedDict* level = &top;
    for (std::size_t i = 0; i < 4; ++i) level = &(*level)[row.level_keys[i]].children;
    std::string sum_text = row.quantity.is_integer() ? integer_to_text(row.quantity.as_integer())
                                                     : real_to_text(row.quantity.as_double());
    (*level)[row.level_keys[4]].leaf = LeafRecord{sum_text + "_" + cell_text(row.unit), row.processed_spec};
  }
  return top;
}

}  // namespace velmora::ifc
