#pragma once
// result.bcf of a compared IFC run: the topics of the earlier run's package whose problem is
// gone are carried over closed, so that importing the new package closes them; the topics
// still open keep the earlier GUIDs across a renamed model file, and a viewpoint keeps its GUID
// only while its content stays the same (viewpoints are immutable).
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bcf/bcf_package.h"
#include "compare/comparison.h"
#include "compare/run_record.h"

namespace velmora::compare {

// The parts of a package file, in archive order; none when the file is missing or unreadable.
std::vector<bcf::PackagePart> read_package_parts(const std::filesystem::path& path);

// A topic's markup closed: TopicStatus "Closed", ModifiedDate and ModifiedAuthor set after
// CreationAuthor as the format orders them. Throws std::runtime_error for markup that does not parse.
std::string closed_markup(const std::string& markup, const std::string& modified_date);

class TopicClosing {
 public:
  // Reads the earlier run's result.bcf and works out which of its topics close and which of
  // this run's topics take an earlier GUID.
  static TopicClosing read(const std::filesystem::path& earlier_folder, const RunRecord& earlier,
                           const RunRecord& now, const std::vector<FilePairing>& pairs);
  bool closes_any() const { return !closing_.empty(); }
  const std::vector<std::string>& closing() const { return closing_; }

  // This run's parts with the earlier identities, then the closed topics, zipped.
  std::vector<bcf::PackagePart> parts(std::vector<bcf::PackagePart> now_parts, const std::tm& run_time) const;
  std::string package(std::vector<bcf::PackagePart> now_parts, const std::tm& run_time) const;

 private:
  std::vector<bcf::PackagePart> earlier_parts_;
  std::map<std::string, std::string> renamed_;  // this run's topic GUID -> the earlier one
  std::vector<std::string> closing_;            // earlier topic GUIDs, in the earlier package's order
};

}  // namespace velmora::compare
