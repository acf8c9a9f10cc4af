/*
 * Maps a model type's text to a newly made processor that the caller owns, comparing it with each
 * known type in turn.
 */
#include "app/file_processor_factory.h"

#include "civil/xlsx_file_processor.h"
#include "civil/xml_file_processor.h"
#include "ifc/ifc_file_processor.h"
#include "shared/errors.h"
#include "shared/vocabulary.h"

namespace velmora {

std::unique_ptr<FileProcessor> FileProcessorFactory::get_file_processor(
    const std::string& model_type, const std::string& code_version,
    const std::string& model_path_text, const Table& df_cwts, ErrorDict* error_dict) {
  if (model_type == BimCimModelType::IFC)
    return std::make_unique<ifc::IfcFileProcessor>(code_version, model_path_text, df_cwts, error_dict);
  if (model_type == BimCimModelType::XML)
    return std::make_unique<XmlFileProcessor>(code_version, model_path_text, df_cwts);
  if (model_type == BimCimModelType::EXCEL)
    return std::make_unique<CivilXlsxProcessor>(code_version, model_path_text, df_cwts);
  // The type must match exactly: an empty text, or "ifc" in place of "IFC", falls through to this
  // throw as an unknown one does.
  throw InvalidValueError(model_type + " は未定義のクラスタイプです。");
}

}  // namespace velmora
