/*
 * Turns the loader's status result into a thrown error or a table paired with its code version.
 */
#include "app/codedata_loading.h"

#include "codedata/codedata.h"
#include "shared/errors.h"
#include "workspace/startup.h"

namespace velmora {

LoadedCodedata load_codedata(const std::string& workbook_path) {
  CodedataResult loaded = open_codedata_file(workbook_path);
  if (loaded.status == "error") throw CodedataReadError(loaded.code);
  // data is dereferenced unchecked, so the status test must come first.
  return {std::move(*loaded.data), _get_code_version(workbook_path)};
}

}  // namespace velmora
