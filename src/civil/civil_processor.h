#pragma once
// The common shape of the two civil processors (J-LandXML and civil workbook): open_file reads
// and checks the file (fatal problems are recorded and thrown), convert checks every row and
// returns the civil table with the estimation XML (its bytes, or the text in it XML cannot
// carry) when nothing was recorded.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/xml_text.h"
#include "processor/file_processor.h"
#include "shared/vocabulary.h"

namespace velmora {

class CivilProcessor : public FileProcessor {
 public:
  // A civil processor always starts with its own empty error dictionary. It takes one model
  // file; the paths are given as chosen so that open_file can refuse several (1000-3).
  // input_path is the last of them.
  CivilProcessor(std::string code_version, std::vector<std::string> input_paths, const Table& df_cwts)
      : FileProcessor(std::move(code_version), input_paths.empty() ? std::string() : input_paths.back(), df_cwts,
                      nullptr),
        input_paths(std::move(input_paths)) {}

  virtual void open_file() = 0;
  virtual std::pair<std::vector<DfCivil>, std::optional<PreparedXml>> convert() = 0;

  std::vector<std::string> input_paths;
};

// The processor of a civil model type: "J-LandXML" or "Excel". Any other type throws
// InvalidValueError.
std::unique_ptr<CivilProcessor> make_civil_processor(const std::string& model_type, std::string code_version,
                                                     std::vector<std::string> model_paths, const Table& df_cwts);

}  // namespace velmora
