// The preprocessed code data table that matches the synthetic model generator's code list.
#pragma once

#include <string>
#include <vector>

#include "ifc_synth.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora::bench {

// One code data row per code, question and answer of the generator's code list.
inline Table matching_codedata(const std::vector<SynthCode>& codes) {
  Table table;
  for (auto name : PreprocessedCodedataColumn::ALL) table.add_column(Value(std::string(name)), {});
  for (const auto& code : codes)
    for (const auto& question : code.questions)
      for (const auto& answer : question.answers) {
        std::vector<Value> row;
        for (std::size_t level = 0; level < 5; ++level) {
          row.emplace_back(code.level_codes[level]);
          row.emplace_back(code.level_names[level]);
        }
        for (Value v : {Value("m3"), Value("m3"), Value(1LL), Value(2LL), Value(std::stoll(question.number)),
                        Value(std::stoll(question.number)), Value(question.name), Value(std::stoll(answer.number)),
                        Value(answer.code), Value(answer.name), Value::missing(), Value(code.joined_code()),
                        Value(code.joined_name())})
          row.push_back(v);
        table.append_row(std::move(row));
      }
  for (auto& column : table.columns) column.kind = infer_column_kind(column.cells);
  return table;
}

}  // namespace velmora::bench
