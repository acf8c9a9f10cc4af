#pragma once
// Finding where a text that the estimation XML cannot carry came from, so that the run can
// name the file and the value's place instead of failing while it writes result.xml.
#include <optional>
#include <string>
#include <vector>

#include "output/xml_text.h"
#include "table/xlsx.h"

namespace velmora {

struct UnwritableText {
  std::string character;  // "U+FFFE", or "invalid UTF-8"
  std::string file_name;  // the file that holds the value
  std::string place;      // the object or row, and the column
};

// One place a value of the estimation XML may come from: the rows of a sheet and the file
// they were read from. A sheet with a file-name column names each row's file itself.
struct TextSource {
  enum class Kind { IfcObjects, CheckSheetRows, CodedataRows };
  Kind kind;
  const SheetSource* sheet;
  std::string file_name;
};

// The first text of the document XML cannot carry, and where it came from: for the XML's
// 工事名 in an IFC run, the project of the file named; otherwise the first source row that
// holds the whole text, searched in the order given, or else the document's element path.
std::optional<UnwritableText> find_unwritable_text(const Element& document, const std::vector<TextSource>& sources,
                                                   const std::string& project_file_name = "");

}  // namespace velmora
