/*
 * Turns a model type string into the matching civil reader, handed back through the common base
 * with the file not yet opened here.
 */
#include "civil/civil_processor.h"

#include "civil/xlsx_file_processor.h"
#include "civil/xml_file_processor.h"
#include "shared/errors.h"

namespace velmora {

std::unique_ptr<CivilProcessor> make_civil_processor(const std::string& model_type, std::string code_version,
                                                     std::vector<std::string> model_paths, const Table& df_cwts) {
  // The arguments are moved only inside the branch that returns, so neither is used after its
  // move.
  if (model_type == BimCimModelType::XML)
    return std::make_unique<XmlFileProcessor>(std::move(code_version), std::move(model_paths), df_cwts);
  if (model_type == BimCimModelType::EXCEL)
    return std::make_unique<CivilXlsxProcessor>(std::move(code_version), std::move(model_paths), df_cwts);
  throw InvalidValueError(model_type + " は未定義のクラスタイプです。");
}

}  // namespace velmora
