#pragma once
// Values the estimation XML cannot carry, flagged where they enter the run (the code data as
// loaded, the model values as the readers read them) with their exact places, so that a run
// whose XML would hold one names the file and the value's place instead of failing while it
// writes result.xml.
#include <optional>
#include <string>
#include <vector>

#include "output/xml_text.h"
#include "shared/findings.h"
#include "table/table.h"

namespace velmora {

struct UnwritableText {
  std::string character;  // "U+FFFE", or "invalid UTF-8"
  std::string file_name;  // the file that holds the value
  std::string place;      // the object or row, and the column
};

// A value flagged as it entered the run, with its place as the message names it.
struct FlaggedValue {
  std::string file_name;
  std::string place;
  std::string text;
  bool project_name = false;  // an IFC project's name, which the XML's 工事名 takes
};

// The code data table's text cells the XML cannot carry, in table order; each row is named by
// its answer code (the loader may have left rows out).
std::vector<FlaggedValue> flagged_codedata_values(const Table& df_cwts, const std::string& workbook_file_name);
// The model values the readers flagged, in the check sheet's order (IFC: the object row and its
// column; civil: the row and column of the sheet as written).
std::vector<FlaggedValue> flagged_model_values(const Findings& findings);

// The first text of the document XML cannot carry, and where it came from: the flagged value
// that is that text (for 工事名 the last project name flagged; else the first of the list, so
// the code data's before the model's), else one that holds it or that it holds, else the
// document's element path.
std::optional<UnwritableText> find_unwritable_text(const Element& document, const std::vector<FlaggedValue>& flagged);
// The same for a document's first fault already found.
UnwritableText find_unwritable_text(const XmlTextFault& fault, const std::vector<FlaggedValue>& flagged);

}  // namespace velmora
