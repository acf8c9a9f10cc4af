#pragma once
// The code data workbook as every user of it loads it: the conversion run and the IDS export.
#include <string>

#include "table/table.h"

namespace velmora {

struct LoadedCodedata {
  Table table;
  std::string code_version;  // YYYYMM_NN, from the workbook's name
};

// Loads the table (from its cache when that is valid; the loader writes its console lines)
// and reads the code version from the name. A workbook the loader refuses throws
// CodedataReadError with the loader's code; its other failures are thrown as they come.
LoadedCodedata load_codedata(const std::string& workbook_path);

}  // namespace velmora
