#pragma once
// The error dictionary: model file name -> error code -> count and locations, as log.txt lists
// them. A run's dictionary is a view of its findings (Findings::error_dict, shared/findings.h).
#include <string>
#include <vector>

#include "shared/ordered_map.h"

namespace velmora {

struct ErrorEntry {
  long long count = 0;
  std::vector<std::string> occurrence_location;
  bool operator==(const ErrorEntry&) const = default;
};

using FileErrors = OrderedMap<std::string, ErrorEntry>;
using ErrorDict = OrderedMap<std::string, FileErrors>;

void add_to_error_dict(ErrorDict& error_dict, const std::string& error_code,
                       const std::string& model_file_name, long long count = 1,
                       const std::string& occurrence_location = "");

// Sum of "count" over every entry of every file.
long long total_error_count(const ErrorDict& error_dict);

}  // namespace velmora
