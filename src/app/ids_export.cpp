/*
 * Carries one IDS export through three steps that share this object's state: check_workbook, then
 * make, which fills code_version_ and bytes_, then write, which puts bytes_ on disk. A failing
 * step shows a message, records its outcome and returns false. The caller must stop there, as no
 * step tests whether the one before it succeeded.
 */
#include "app/ids_export.h"

#include <iostream>

#include "app/codedata_loading.h"
#include "app/messages.h"
#include "app/run.h"
#include "ids/ids_document.h"
#include "shared/error_catalogue.h"
#include "shared/errors.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"

namespace velmora {

void IdsExport::show(const std::string& message, std::string_view level) const {
  current_dialogue_func(message, level, parent_);
}

bool IdsExport::check_workbook() {
  if (auto code = check_codedata_workbook(workbook_path_)) {
    show(coded_message(*code), ErrorLevel::ERROR);
    outcome_ = Outcome::CodedataMissing;
    return false;
  }
  return true;
}

bool IdsExport::make() {
  try {
    LoadedCodedata loaded = load_codedata(workbook_path_);
    // Set before the text is made, so when make_ids throws the version is already filled in while
    // bytes_ keeps its former value.
    code_version_ = loaded.code_version;
    bytes_ = ids::make_ids(loaded.table, {code_version_, ids::today_text()});
    return true;
  } catch (const CodedataReadError& e) {
    show(make_coded_message(e.code()), ErrorLevel::ERROR);
    // This outcome makes ends_program true; the one set in the general handler below does not.
    outcome_ = Outcome::CodedataFailure;
  } catch (const std::exception& e) {
    show(std::string(UNEXPECTED_FAILURE_MESSAGE), ErrorLevel::ERROR);
    std::cerr << "Unexpected failure while making the IDS file: " << e.what() << std::endl;
    outcome_ = Outcome::UnexpectedFailure;
  }
  return false;
}

bool IdsExport::write(const std::filesystem::path& target) {
  const std::string shown = native_path_text(target);
  try {
    write_file_atomically(target, bytes_);
  } catch (const std::exception& e) {
    show(ids::ids_write_failed_message(shown), ErrorLevel::ERROR);
    std::cerr << "The IDS file could not be written: " << e.what() << std::endl;
    outcome_ = Outcome::WriteFailed;
    return false;
  }
  show(ids::ids_written_message(shown), ErrorLevel::INFO);
  outcome_ = Outcome::Written;
  return true;
}

}  // namespace velmora
