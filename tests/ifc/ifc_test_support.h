#pragma once
// Shared pieces of the IFC processor tests: an in-memory code data table and a harness that
// writes an IFC text, opens it and converts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/ifc_text.h"
#include "fixtures/temp_folder.h"
#include "ifc/ifc_file_processor.h"
#include "shared/errors.h"
#include "shared/util.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora::ifc::testing {

using fixtures::IfcText;
using fixtures::TempFolder;

// One row of the code data table; the level columns are derived from code and name.
struct CwtsRow {
  std::string code = "1_2_3_4_5";
  std::string name = "A_B_C_D_E";
  Value property = 10;
  Value classification = 20;
  Value question = 1;
  Value question_name = "材質";
  Value answer = 2;
  Value answer_code = "Q1_2";
  Value answer_name = "X";
};

inline Table make_cwts(const std::vector<CwtsRow>& rows) {
  namespace c = PreprocessedCodedataColumn;
  Table t;
  for (auto name : c::ALL) t.add_column(Value(std::string(name)), {});
  for (const auto& r : rows) {
    auto codes = split(r.code, "_");
    auto names = split(r.name, "_");
    codes.resize(5);
    names.resize(5);
    t.append_row({codes[0], names[0], codes[1], names[1], codes[2], names[2], codes[3], names[3], codes[4], names[4],
                  "m3", "m3", r.property, r.classification, r.question, Value(1), r.question_name, r.answer,
                  r.answer_code, r.answer_name, Value::missing(), r.code, r.name});
  }
  for (auto& col : t.columns) col.kind = infer_column_kind(col.cells);
  return t;
}

// Writes the text as model.ifc, opens and converts it with one processor.
class ProcessorHarness : public ::testing::Test {
 protected:
  TempFolder dir;
  Table cwts = make_cwts({CwtsRow{}});
  Findings findings;
  std::vector<ObjectRow> objects;
  std::vector<QuantityRow> quantities;
  std::pair<std::optional<std::string>, std::string> result;

  std::string write(const IfcText& ifc, const std::string& name = "model.ifc") {
    auto path = dir.path() / name;
    ifc.write(path);
    return path.string();
  }
  void convert(const IfcText& ifc, const std::string& code_version = "202504_01",
               const std::string& name = "model.ifc") {
    IfcFileProcessor processor(code_version, write(ifc, name), cwts, &findings);
    auto model = processor.open_file();
    result = processor.convert(*model, objects, quantities, code_version);
  }
  const ErrorDict& errors() const { return findings.error_dict(); }
  const FileErrors& file_errors(const std::string& name = "model.ifc") const { return errors().at(name); }
  std::string error_column(std::size_t i = 0) const {
    return objects.at(i).entries.at(std::string(IfcObjectColumn::ERROR_CODE)).text();
  }
  const Value& entry(const std::string& name, std::size_t i = 0) const { return objects.at(i).entries.at(name); }
};

inline Value text(const char* s) { return Value(std::string(s)); }

// The placement origins the walk read for the objects of the findings, in object order.
inline std::vector<ObjectOrigin> origins_of(const Findings& findings) {
  std::vector<ObjectOrigin> origins;
  for (const FoundObject& o : findings.objects())
    if (o.placed) origins.push_back({o.instance, o.origin});
  return origins;
}

// The objects the findings name as their occurrence location, without a row, in object order.
inline std::vector<EntityId> located_of(const Findings& findings) {
  std::vector<EntityId> located;
  for (const Finding& f : findings.items())
    if (f.located && findings.object_of(f)->row == NO_INDEX) located.push_back(findings.object_of(f)->instance);
  return located;
}

}  // namespace velmora::ifc::testing
