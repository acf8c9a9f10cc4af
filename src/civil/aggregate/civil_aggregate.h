#pragma once
// Civil table aggregation: sorting, naming from the code data table, summing lengths and
// areas per cross section, and the nested dictionaries the civil XML builder reads.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shared/ordered_map.h"
#include "shared/value.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora {

// Every failure of the civil aggregation and the civil XML builder.
struct CivilAggregateError : std::runtime_error { using std::runtime_error::runtime_error; };

// Key of the unit in a code dictionary entry.
inline constexpr Name CODE_DICT_UNIT_KEY = PreprocessedCodedataColumn::UNIT_FOR_ESTIMATION;

// [属性, 区分, 回答単位] of one answer code, each after the empty-value rule.
using AnswerAttributes = std::array<std::string, 3>;
// The unit (under CODE_DICT_UNIT_KEY, as read, may be missing) or an answer's attributes.
using CodeDictValue = std::variant<Value, AnswerAttributes>;
using CodeDictEntry = OrderedMap<std::string, CodeDictValue>;
// Joined code -> {積算用単位, answer code...}.
using CodeDict = OrderedMap<std::string, CodeDictEntry>;

// One record of a 条件リスト.
struct CivilCondition {
  std::string answer_code;     // the record's key
  std::string question;        // 設問: second piece of the answer code
  std::string question_name;   // 設問名称
  std::string answer;          // 回答: third piece of the answer code
  std::string answer_name;     // 回答名称
  std::string answer_unit;     // 回答単位
  std::string property;        // 属性
  std::string classification;  // 区分
  bool operator==(const CivilCondition&) const = default;
};

// Cross-section name -> aggregated LengthArea text.
using CivilLengths = OrderedMap<std::string, std::string>;

// One answer key of a level-4 code.
struct CivilAnswerEntry {
  std::vector<CivilCondition> conditions;     // 条件リスト
  OrderedMap<std::string, CivilLengths> stations;  // 測点: side -> lengths
  bool operator==(const CivilAnswerEntry&) const = default;
};

// One level code: levels 0 to 3 hold child codes, level 4 holds its unit and answer keys.
struct CivilNode {
  std::string name;                                  // 名称
  std::optional<Value> unit;                         // 積算用単位, level 4 only
  OrderedMap<std::string, CivilNode> children;       // next level's codes
  OrderedMap<std::string, CivilAnswerEntry> answers;  // answer key (CodeAnswer text) -> entry
  bool operator==(const CivilNode&) const = default;
};

// The nested civil dictionary: 工事名 and the level-0 codes.
struct CivilDict {
  std::string project_name;
  OrderedMap<std::string, CivilNode> codes;
  bool operator==(const CivilDict&) const = default;
};

// Cross-section name -> AccountingLength of its first row, in order of first appearance.
using CrossSectDict = OrderedMap<std::string, std::string>;

// Stable sort by CrossSectSta (as a real number), then CodeL0..CodeL4 and CodeAnswer by code
// point. A station that does not read as a number is a failure. The rows are moved, not copied.
std::vector<DfCivil> _sort_df_civil(std::vector<DfCivil> df_civil);
// The rows as _sort_df_civil orders them: order[i] is the place, in df_civil, of sorted row i.
std::vector<std::size_t> _sorted_row_order(const std::vector<DfCivil>& df_civil);

// Fills NameL0..NameL4 and QuestionAnswer in place from the code data table (converted for
// civil runs) and returns the code dictionary.
CodeDict _set_system_name_and_create_dict_code(std::vector<DfCivil>& df_civil, const Table& df_cwts);

// One row per group of equal CrossSectName, CrossSectSta, Side, AccountingLength, CodeL0..CodeL4
// and CodeAnswer, in order of first appearance, with the exact decimal sum of LengthArea
// rounded half up to one place when it has a fraction.
std::vector<DfCivil> _aggregate_length_area(const std::vector<DfCivil>& df_civil);

// One group of that aggregation: the index of its first row and its rounded LengthArea sum.
struct CivilGroup {
  std::size_t row;
  std::string length_area;
};
// The groups of _aggregate_length_area in the same order, without copying the rows.
std::vector<CivilGroup> _aggregate_groups(const std::vector<DfCivil>& df_civil);

CivilDict _create_dict_civil(const std::vector<DfCivil>& df_aggregated, const CodeDict& dict_code);
CrossSectDict _create_dict_cross_sect(const std::vector<DfCivil>& df_aggregated);
// The same over the groups of the rows, each group's first row standing for the aggregated row.
CivilDict _create_dict_civil(const std::vector<DfCivil>& rows, const std::vector<CivilGroup>& groups,
                             const CodeDict& dict_code);
CrossSectDict _create_dict_cross_sect(const std::vector<DfCivil>& rows, const std::vector<CivilGroup>& groups);

// A new outer key gets a record with only the inner key; an existing outer key gets the inner
// key only when it is new. An existing value is never replaced.
template <class V>
void _update_nested_dict(OrderedMap<std::string, OrderedMap<std::string, V>>& dict, const std::string& outer_key,
                         const std::string& inner_key, V inner_value) {
  if (auto* inner = dict.find(outer_key)) {
    if (!inner->contains(inner_key)) inner->set(inner_key, std::move(inner_value));
    return;
  }
  OrderedMap<std::string, V> record;
  record.set(inner_key, std::move(inner_value));
  dict.set(outer_key, std::move(record));
}

}  // namespace velmora
