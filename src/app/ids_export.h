#pragma once
// The code data workbook's requirements as an IDS file, for the window's IDS button and the
// command's --export-ids alike. The workbook is checked and loaded as a run does (its cache
// included), and each step shows its outcome through the dialogue function with the given
// parent window, as a run shows its message. The front end only chooses the target.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

class IdsExport {
 public:
  enum class Outcome { Pending, Written, CodedataMissing, CodedataFailure, UnexpectedFailure, WriteFailed };

  IdsExport(std::string workbook_path, void* parent) : workbook_path_(std::move(workbook_path)), parent_(parent) {}

  // The run's check of a vanished workbook (EB2002-1, its cache deleted); false when it fails.
  bool check_workbook();
  // Loads the workbook and makes the file's text; false after a failure.
  bool make();
  // Writes the made text to target; false when it could not be written.
  bool write(const std::filesystem::path& target);

  // The loaded workbook's code version (YYYYMM_NN), once made.
  const std::string& code_version() const { return code_version_; }
  Outcome outcome() const { return outcome_; }
  // The failures that end the program, as they end a run: the workbook vanished or refused.
  bool ends_program() const { return outcome_ == Outcome::CodedataMissing || outcome_ == Outcome::CodedataFailure; }

 private:
  void show(const std::string& message, std::string_view level) const;

  std::string workbook_path_;
  void* parent_;
  std::string code_version_;
  std::string bytes_;
  Outcome outcome_ = Outcome::Pending;
};

}  // namespace velmora
