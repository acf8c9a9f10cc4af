#pragma once
// Picks the model processor of a model type.
#include <memory>
#include <string>

#include "processor/file_processor.h"

namespace velmora {

class FileProcessorFactory {
 public:
  // "IFC" gets the caller's dictionary (nullptr: a new one); the civil types always start
  // their own. Any other type throws InvalidValueError.
  static std::unique_ptr<FileProcessor> get_file_processor(const std::string& model_type,
                                                           const std::string& code_version,
                                                           const std::string& model_path_text,
                                                           const Table& df_cwts,
                                                           ErrorDict* error_dict = nullptr);
};

}  // namespace velmora
