#pragma once
// The common shape of the two civil processors (J-LandXML and civil workbook): open_file reads
// and checks the file (fatal problems are recorded and thrown), convert checks every row and
// returns the civil table with the estimation XML when nothing was recorded.
#include <optional>
#include <utility>
#include <vector>

#include "processor/file_processor.h"
#include "shared/element.h"
#include "shared/vocabulary.h"

namespace velmora {

class CivilProcessor : public FileProcessor {
 public:
  // A civil processor always starts with its own empty error dictionary.
  CivilProcessor(std::string code_version, std::string input_path, const Table& df_cwts)
      : FileProcessor(std::move(code_version), std::move(input_path), df_cwts, nullptr) {}

  virtual void open_file() = 0;
  virtual std::pair<std::vector<DfCivil>, std::optional<Element>> convert() = 0;
};

}  // namespace velmora
