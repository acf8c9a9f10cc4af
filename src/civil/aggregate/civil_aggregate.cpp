#include "civil/aggregate/civil_aggregate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "shared/decimal.h"
#include "shared/errors.h"
#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora {

namespace {

namespace C = PreprocessedCodedataColumn;

std::string joined_code(const DfCivil& row) {
  std::string code;
  code.reserve(row.CodeL0.size() + row.CodeL1.size() + row.CodeL2.size() + row.CodeL3.size() +
               row.CodeL4.size() + 4);
  code += row.CodeL0;
  code += '_';
  code += row.CodeL1;
  code += '_';
  code += row.CodeL2;
  code += '_';
  code += row.CodeL3;
  code += '_';
  code += row.CodeL4;
  return code;
}

// The columns whose equal texts make one group of the aggregation.
constexpr std::string DfCivil::*GROUP_KEYS[] = {
    &DfCivil::CrossSectName, &DfCivil::CrossSectSta, &DfCivil::Side, &DfCivil::AccountingLength, &DfCivil::CodeL0,
    &DfCivil::CodeL1, &DfCivil::CodeL2, &DfCivil::CodeL3, &DfCivil::CodeL4, &DfCivil::CodeAnswer};

// Rows are hashed and compared by their key columns in place, without building key texts.
struct GroupKeyHash {
  const std::vector<DfCivil>* rows;
  std::size_t operator()(std::size_t i) const {
    std::size_t h = 0;
    for (auto field : GROUP_KEYS) h = h * 1000003u ^ std::hash<std::string>{}((*rows)[i].*field);
    return h;
  }
};
struct GroupKeyEqual {
  const std::vector<DfCivil>* rows;
  bool operator()(std::size_t a, std::size_t b) const {
    for (auto field : GROUP_KEYS)
      if ((*rows)[a].*field != (*rows)[b].*field) return false;
    return true;
  }
};

// The place of NameL0 in DfCivil::COLUMNS; NameL1..NameL4 follow it.
constexpr std::size_t NAME_L0 = 13;
static_assert(DfCivil::COLUMNS[NAME_L0] == DFCivilColumn::NAME_L0 && DfCivil::COLUMNS[NAME_L0 + 4] == DFCivilColumn::NAME_L4);

// The five level codes of a row, as views of its texts.
using LevelKey = std::array<std::string_view, 5>;
struct LevelKeyHash {
  std::size_t operator()(const LevelKey& key) const {
    std::size_t h = 0;
    for (std::string_view piece : key) h = h * 1000003u ^ std::hash<std::string_view>{}(piece);
    return h;
  }
};
LevelKey level_key(const DfCivil& row) { return {row.CodeL0, row.CodeL1, row.CodeL2, row.CodeL3, row.CodeL4}; }

// An answer entry of the civil dictionary: the five level codes and the answer key.
using EntryKey = std::array<std::string_view, 6>;
struct EntryKeyHash {
  std::size_t operator()(const EntryKey& key) const {
    std::size_t h = 0;
    for (std::string_view piece : key) h = h * 1000003u ^ std::hash<std::string_view>{}(piece);
    return h;
  }
};

const Column& codedata_column(const Table& df_cwts, Name name) {
  int i = df_cwts.find_column(name);
  if (i < 0) throw CivilAggregateError("code data table has no column " + std::string(name));
  return df_cwts.columns[static_cast<std::size_t>(i)];
}

// The empty-value rule: an empty value gives the empty text.
std::string cell_text(const Value& value) { return is_empty_value(value) ? std::string() : value_to_text(value); }

}  // namespace

std::vector<std::size_t> _sorted_row_order(const std::vector<DfCivil>& df_civil) {
  std::vector<double> stations;
  stations.reserve(df_civil.size());
  // A cross section's rows come together and share its station: each run of one is read once.
  const std::string* previous = nullptr;
  for (const auto& row : df_civil) {
    if (previous && row.CrossSectSta == *previous) {
      stations.push_back(stations.back());
      continue;
    }
    auto value = float_value(row.CrossSectSta);
    if (!value) throw CivilAggregateError("CrossSectSta is not a number: '" + row.CrossSectSta + "'");
    stations.push_back(*value);
    previous = &row.CrossSectSta;
  }
  std::vector<std::size_t> order(df_civil.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    double sa = stations[a], sb = stations[b];
    // A not-a-number station sorts after every number, keeping the order strict and weak.
    bool na = std::isnan(sa), nb = std::isnan(sb);
    if (na != nb) return nb;
    if (!na && sa != sb) return sa < sb;
    const DfCivil& ra = df_civil[a];
    const DfCivil& rb = df_civil[b];
    // std::string compares bytes, which is code point order for UTF-8.
    for (auto field : {&DfCivil::CodeL0, &DfCivil::CodeL1, &DfCivil::CodeL2, &DfCivil::CodeL3, &DfCivil::CodeL4,
                       &DfCivil::CodeAnswer}) {
      int c = (ra.*field).compare(rb.*field);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

std::vector<DfCivil> _sort_df_civil(std::vector<DfCivil> df_civil) {
  const std::vector<std::size_t> order = _sorted_row_order(df_civil);
  // Rows move into their places cycle by cycle, so no second table is allocated.
  std::vector<bool> placed(df_civil.size(), false);
  for (std::size_t start = 0; start < df_civil.size(); ++start) {
    if (placed[start]) continue;
    DfCivil first = std::move(df_civil[start]);
    std::size_t at = start;
    while (order[at] != start) {
      df_civil[at] = std::move(df_civil[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    df_civil[at] = std::move(first);
    placed[at] = true;
  }
  return df_civil;
}

CodeDict _set_system_name_and_create_dict_code(std::vector<DfCivil>& df_civil, const Table& df_cwts) {
  const Column& code_col = codedata_column(df_cwts, C::CONTINUOUS_CODE);
  const Column& name_col = codedata_column(df_cwts, C::CONTINUOUS_NAME);
  const Column& unit_col = codedata_column(df_cwts, C::UNIT_FOR_ESTIMATION);
  const Column& answer_code_col = codedata_column(df_cwts, C::ANSWER_CODE);
  const Column& question_name_col = codedata_column(df_cwts, C::QUESTION_NAME);
  const Column& answer_name_col = codedata_column(df_cwts, C::ANSWER_NAME);
  const Column& property_col = codedata_column(df_cwts, C::PROPERTY);
  const Column& classification_col = codedata_column(df_cwts, C::CLASSIFICATION);
  const Column& answer_unit_col = codedata_column(df_cwts, C::ANSWER_UNIT);

  // First code data row per joined code, and per joined code and answer code. Only text cells
  // can equal a civil row's texts.
  std::unordered_map<std::string, std::size_t> first_by_code;
  std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> first_by_answer;
  for (std::size_t r = 0; r < df_cwts.row_count(); ++r) {
    const Value& code = code_col.cells[r];
    if (!code.is_text()) continue;
    first_by_code.try_emplace(code.text(), r);
    const Value& answer = answer_code_col.cells[r];
    if (answer.is_text()) first_by_answer[code.text()].try_emplace(answer.text(), r);
  }

  struct Named {
    std::string code;  // joined
    bool found = false;
    std::array<std::string, 5> names;
    // CodeAnswer -> QuestionAnswer, filled on first use.
    std::unordered_map<std::string, std::string> question_answers;
  };
  // Rows with the same joined code get the same names and, with the same CodeAnswer, the same
  // QuestionAnswer; each is worked out once.
  std::unordered_map<LevelKey, Named, LevelKeyHash> by_code;
  CodeDict dict_code;

  // Sorted rows of a code and answer come together: a row like the one before is given what
  // that one was given.
  const DfCivil* previous = nullptr;
  bool previous_found = false;
  for (auto& row : df_civil) {
    if (previous && level_key(row) == level_key(*previous) && row.CodeAnswer == previous->CodeAnswer) {
      if (previous_found) {
        for (std::size_t level = 0; level < 5; ++level) row.field(NAME_L0 + level) = previous->field(NAME_L0 + level);
        if (!row.CodeAnswer.empty()) row.QuestionAnswer = previous->QuestionAnswer;
      }
      previous = &row;
      continue;
    }
    previous = &row;
    previous_found = false;
    auto [it, inserted] = by_code.try_emplace(level_key(row));
    Named& named = it->second;
    if (inserted) named.code = joined_code(row);
    const std::string& code = named.code;
    if (inserted) {
      auto hit = first_by_code.find(code);
      if (hit != first_by_code.end()) {
        std::size_t r = hit->second;
        const Value& names_value = name_col.cells[r];
        if (!names_value.is_text())
          throw CivilAggregateError("連続体系名称 of code " + code + " is not a text");
        auto names = split(names_value.text(), "_");
        if (names.size() != 5)
          throw CivilAggregateError("連続体系名称 of code " + code + " does not hold five names: '" +
                                    names_value.text() + "'");
        std::move(names.begin(), names.end(), named.names.begin());
        named.found = true;
        _update_nested_dict(dict_code, code, std::string(CODE_DICT_UNIT_KEY), CodeDictValue(unit_col.cells[r]));
      }
    }
    if (!named.found) continue;
    previous_found = true;
    row.NameL0 = named.names[0];
    row.NameL1 = named.names[1];
    row.NameL2 = named.names[2];
    row.NameL3 = named.names[3];
    row.NameL4 = named.names[4];
    if (row.CodeAnswer.empty()) continue;

    auto qa = named.question_answers.find(row.CodeAnswer);
    if (qa == named.question_answers.end()) {
      std::vector<std::string> items;
      const auto* answers = [&]() -> const std::unordered_map<std::string, std::size_t>* {
        auto f = first_by_answer.find(code);
        return f == first_by_answer.end() ? nullptr : &f->second;
      }();
      for (const auto& answer_code : split(row.CodeAnswer, ",")) {
        if (!answers) break;
        auto hit = answers->find(answer_code);
        if (hit == answers->end()) continue;
        std::size_t r = hit->second;
        items.push_back(cell_text(question_name_col.cells[r]) + "=" + cell_text(answer_name_col.cells[r]));
        _update_nested_dict(dict_code, code, answer_code,
                            CodeDictValue(AnswerAttributes{cell_text(property_col.cells[r]),
                                                           cell_text(classification_col.cells[r]),
                                                           cell_text(answer_unit_col.cells[r])}));
      }
      qa = named.question_answers.emplace(row.CodeAnswer, join(items, ",")).first;
    }
    row.QuestionAnswer = qa->second;
  }
  return dict_code;
}

std::vector<CivilGroup> _aggregate_groups(const std::vector<DfCivil>& df_civil) {
  std::vector<CivilGroup> groups;
  // The sums of the groups of several rows; most groups have one row, whose reading stands.
  std::vector<Decimal> sums;
  constexpr std::size_t NO_SUM = static_cast<std::size_t>(-1);
  // Input row index -> group number, keyed by the input row's key columns.
  std::unordered_map<std::size_t, std::size_t, GroupKeyHash, GroupKeyEqual> group_of(
      df_civil.size(), GroupKeyHash{&df_civil}, GroupKeyEqual{&df_civil});
  // Lengths and areas repeat: each distinct text is read once, and rounded once where it is
  // a group's only value.
  struct Reading {
    Decimal value;
    std::optional<std::string> rounded;
  };
  std::unordered_map<std::string_view, Reading> readings;
  std::vector<Reading*> first_reading;  // per group: its first row's reading
  std::vector<std::size_t> sum_of;      // per group: its place in sums, or NO_SUM
  groups.reserve(df_civil.size());
  first_reading.reserve(df_civil.size());
  sum_of.reserve(df_civil.size());
  for (std::size_t i = 0; i < df_civil.size(); ++i) {
    const DfCivil& row = df_civil[i];
    auto reading = readings.find(row.LengthArea);
    if (reading == readings.end()) {
      auto value = Decimal::parse(row.LengthArea);
      if (!value) throw CivilAggregateError("LengthArea is not a decimal number: '" + row.LengthArea + "'");
      reading = readings.emplace(row.LengthArea, Reading{std::move(*value), {}}).first;
    }
    const Decimal& value = reading->second.value;
    auto [it, inserted] = group_of.try_emplace(i, groups.size());
    if (inserted) {
      groups.push_back({i, {}});
      first_reading.push_back(&reading->second);
      sum_of.push_back(NO_SUM);
    } else if (std::size_t& sum = sum_of[it->second]; sum == NO_SUM) {
      sum = sums.size();
      sums.push_back(first_reading[it->second]->value + value);
    } else {
      sums[sum] += value;
    }
  }
  static const Decimal ONE_PLACE = *Decimal::parse("0.1");
  // Exact at any size; the sizes stay small, as the checks admit only finite doubles and the
  // exact reading keeps at most 10000 places beyond those a text writes.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (sum_of[g] == NO_SUM) {
      Reading* single = first_reading[g];
      if (!single->rounded) single->rounded = round_half_up(single->value, ONE_PLACE);
      groups[g].length_area = *single->rounded;
    } else {
      groups[g].length_area = round_half_up(sums[sum_of[g]], ONE_PLACE);
    }
  }
  return groups;
}

std::vector<DfCivil> _aggregate_length_area(const std::vector<DfCivil>& df_civil) {
  std::vector<DfCivil> result;
  for (CivilGroup& group : _aggregate_groups(df_civil)) {
    result.push_back(df_civil[group.row]);
    result.back().LengthArea = std::move(group.length_area);
  }
  return result;
}

namespace {

// Each aggregated row as a group of itself.
std::vector<CivilGroup> own_groups(const std::vector<DfCivil>& df_aggregated) {
  std::vector<CivilGroup> groups;
  groups.reserve(df_aggregated.size());
  for (std::size_t i = 0; i < df_aggregated.size(); ++i) groups.push_back({i, df_aggregated[i].LengthArea});
  return groups;
}

}  // namespace

CivilDict _create_dict_civil(const std::vector<DfCivil>& df_aggregated, const CodeDict& dict_code) {
  return _create_dict_civil(df_aggregated, own_groups(df_aggregated), dict_code);
}

CrossSectDict _create_dict_cross_sect(const std::vector<DfCivil>& df_aggregated) {
  return _create_dict_cross_sect(df_aggregated, own_groups(df_aggregated));
}

CivilDict _create_dict_civil(const std::vector<DfCivil>& rows, const std::vector<CivilGroup>& groups,
                             const CodeDict& dict_code) {
  if (groups.empty()) throw CivilAggregateError("civil table is empty: no row gives the project name");
  CivilDict dict;
  dict.project_name = rows[groups.front().row].ProjectName;
  // Answer entry (its level codes and answer key) -> the QuestionAnswer its conditions were made from.
  std::unordered_map<EntryKey, const std::string*, EntryKeyHash> conditions_from;
  // Each distinct code's joined text and dictionary entry, found once.
  struct CodeFacts {
    std::string code;
    const CodeDictEntry* entry = nullptr;
    const Value* unit = nullptr;
  };
  std::unordered_map<LevelKey, CodeFacts, LevelKeyHash> code_facts;
  const std::string unit_key(CODE_DICT_UNIT_KEY);

  // The entry the group before went to, and its row: a group of the same codes, names, answer
  // key and QuestionAnswer (sorted groups come together) adds its lengths there, as it would
  // after the same lookups; no key is added between the two, so the entry stays in place.
  CivilAnswerEntry* last_entry = nullptr;
  const DfCivil* last_row = nullptr;
  const auto same_entry = [](const DfCivil& a, const DfCivil& b) {
    if (level_key(a) != level_key(b) || a.CodeAnswer != b.CodeAnswer || a.QuestionAnswer != b.QuestionAnswer)
      return false;
    for (std::size_t level = 0; level < 5; ++level)
      if (a.field(NAME_L0 + level) != b.field(NAME_L0 + level)) return false;
    return true;
  };

  for (const CivilGroup& group : groups) {
    const DfCivil& row = rows[group.row];
    if (last_entry && same_entry(row, *last_row)) {
      last_entry->stations[row.Side].set(row.CrossSectName, group.length_area);
      continue;
    }
    last_entry = nullptr;
    CivilNode* node = &dict.codes[row.CodeL0];
    node->name = row.NameL0;
    node = &node->children[row.CodeL1];
    node->name = row.NameL1;
    node = &node->children[row.CodeL2];
    node->name = row.NameL2;
    node = &node->children[row.CodeL3];
    node->name = row.NameL3;
    node = &node->children[row.CodeL4];
    node->name = row.NameL4;

    auto [facts, first_of_code] = code_facts.try_emplace(level_key(row));
    if (first_of_code) {
      CodeFacts& f = facts->second;
      f.code = joined_code(row);
      f.entry = dict_code.find(f.code);
      if (!f.entry) throw CivilAggregateError("code " + f.code + " is not in the code data table");
      const CodeDictValue* unit = f.entry->find(unit_key);
      if (!unit || !std::holds_alternative<Value>(*unit))
        throw CivilAggregateError("code " + f.code + " has no 積算用単位 entry");
      f.unit = &std::get<Value>(*unit);
    }
    const std::string& code = facts->second.code;
    const CodeDictEntry* code_entry = facts->second.entry;
    node->unit = *facts->second.unit;

    CivilAnswerEntry& answer_entry = node->answers[row.CodeAnswer];
    last_entry = &answer_entry;
    last_row = &row;
    // An entry whose conditions came from the same QuestionAnswer holds what they would give again.
    auto [made, first_time] = conditions_from.try_emplace(
        EntryKey{row.CodeL0, row.CodeL1, row.CodeL2, row.CodeL3, row.CodeL4, row.CodeAnswer}, &row.QuestionAnswer);
    if (!first_time && *made->second == row.QuestionAnswer) {
      answer_entry.stations[row.Side].set(row.CrossSectName, group.length_area);
      continue;
    }
    made->second = &row.QuestionAnswer;
    if (row.CodeAnswer.empty()) {
      answer_entry.conditions.clear();
    } else {
      auto answer_codes = split(row.CodeAnswer, ",");
      auto question_answers = split(row.QuestionAnswer, ",");
      if (answer_codes.size() != question_answers.size())
        throw CivilAggregateError("CodeAnswer と QuestionAnswer のサイズが異なります: CodeAnswer=" +
                                  list_text(answer_codes) + " (len=" + std::to_string(answer_codes.size()) +
                                  "), QuestionAnswer=" + list_text(question_answers) +
                                  " (len=" + std::to_string(question_answers.size()) + ")");
      std::vector<CivilCondition> conditions;
      conditions.reserve(answer_codes.size());
      for (std::size_t i = 0; i < answer_codes.size(); ++i) {
        const std::string& answer_code = answer_codes[i];
        auto pieces = split(answer_code, "_");
        if (pieces.size() < 3)
          throw CivilAggregateError("answer code '" + answer_code + "' does not have three pieces separated by _");
        auto names = split(question_answers[i], "=");
        if (names.size() < 2)
          throw CivilAggregateError("question and answer '" + question_answers[i] + "' has no =");
        const CodeDictValue* attrs = code_entry->find(answer_code);
        if (!attrs || !std::holds_alternative<AnswerAttributes>(*attrs))
          throw CivilAggregateError("answer code '" + answer_code + "' of code " + code +
                                    " is not in the code data table");
        const auto& a = std::get<AnswerAttributes>(*attrs);
        conditions.push_back(CivilCondition{answer_code, pieces[1], names[0], pieces[2], names[1], a[2], a[0], a[1]});
      }
      answer_entry.conditions = std::move(conditions);
    }
    answer_entry.stations[row.Side].set(row.CrossSectName, group.length_area);
  }
  return dict;
}

CrossSectDict _create_dict_cross_sect(const std::vector<DfCivil>& rows, const std::vector<CivilGroup>& groups) {
  CrossSectDict dict;
  for (const CivilGroup& group : groups) {
    const DfCivil& row = rows[group.row];
    if (!dict.contains(row.CrossSectName)) dict.set(row.CrossSectName, row.AccountingLength);
  }
  return dict;
}

}  // namespace velmora
