#pragma once
// What the object walk keeps while it converts: the fixed entry names of a row, the answers
// worked out once per conversion, and each worker's and each chunk's state. Internal to the
// IFC processor, whose walk and set readers share it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ifc/error_checker.h"
#include "ifc/ifc_file_processor.h"
#include "ifc/property_reading.h"
#include "ifc/rows.h"
#include "shared/findings.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

inline Value optional_text_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value::absent();
}
inline Value optional_text_value(std::optional<std::string>&& text) {
  return text ? Value(std::move(*text)) : Value::absent();
}

// The row's fixed entry names, kept once so that adding one needs no lookup.
struct Columns {
  EntryName error_code{IfcObjectColumn::ERROR_CODE};
  EntryName file_name{IfcObjectColumn::FILE_NAME};
  EntryName structure_name{IfcObjectColumn::STRUCTURE_NAME};
  EntryName class_name{IfcObjectColumn::CLASS_NAME};
  EntryName guid{IfcObjectColumn::GUID};
  EntryName object_name{IfcObjectColumn::OBJECT_NAME};
  EntryName object_type{IfcObjectColumn::OBJECT_TYPE};
  EntryName property_set_name{IfcObjectColumn::PROPERTY_SET_NAME};
  EntryName code_nominal_value{IfcObjectColumn::CODE_NOMINAL_VALUE};
  EntryName code_description{IfcObjectColumn::CODE_DESCRIPTION};
  EntryName quantity_nominal_value{IfcObjectColumn::QUANTITY_NOMINAL_VALUE};
  EntryName quantity_unit{IfcObjectColumn::QUANTITY_UNIT};
  EntryName quantity_description{IfcObjectColumn::QUANTITY_DESCRIPTION};
};

inline const Columns& columns() {
  static const Columns c;
  return c;
}

// Answers that repeat across the objects of one conversion, worked out once each: the model
// does not change while convert runs, and objects share containers, units and conditions.
struct IfcFileProcessor::ConvertMemo {
  struct SpecOutcome {
    std::vector<std::string> errors;  // in the order they are recorded
    std::optional<std::pair<std::string, std::string>> condition;  // (question_answer, condition)
  };
  std::unordered_map<EntityId, std::optional<std::string>> structure_names;
  std::unordered_map<EntityId, std::optional<std::string>> unit_texts;
  PropertyRelationMemo relations;
  std::unordered_map<std::string, SpecOutcome> specs;
  struct SpecNames {
    EntryName value, description;  // the property's two entries
    std::string_view name;         // the property's own name, kept once
  };
  std::unordered_map<std::string, SpecNames> spec_entries;
  PropertyMemo properties;
  SharedTextsPool answer_lists;  // the rows' 規格 and 処理_規格 lists
};

// What one worker keeps from object to object: the memo and the row being filled.
struct IfcFileProcessor::ConvertWorker {
  std::string file_name;
  std::string applicable_ym;
  ConvertMemo memo;
  // Finished rows keep each distinct value once.
  std::shared_ptr<EntryPool> pool = std::make_shared<EntryPool>();
  // One row is filled at a time and moved out at its exact size, so no row carries spare room.
  ObjectRow row;
  // Objects of one file look alike: the last row's size is a good guess for the next. A guess
  // too large costs memory on every row.
  std::size_t entry_hint = IfcObjectColumn::ALL.size();
  // Sets of one file mostly share a name: its date is worked out once.
  std::string dated_set_name;
  std::string dated_set_date;
  bool has_dated_set = false;
  std::optional<PlacementReader> placements;  // of objects with a problem
};

// The problems of a run of consecutive objects, joined to the others' in object order.
struct IfcFileProcessor::ConvertChunk {
  Findings findings;  // objects at their place in the walk until joined
  std::optional<std::string> applicable_date;  // of the chunk's last quantity set
  // The chunk's rows, one place per object, made by the thread that converts it and moved to
  // the file's rows when the chunk joins: rows for a whole model made up front were a pause
  // before the walk.
  std::vector<ObjectRow> object_rows;
  std::vector<QuantityRow> quantity_rows;
};

}  // namespace velmora::ifc
