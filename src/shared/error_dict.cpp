/*
 * Adds to and sums the error dictionary; missing file and code entries are created on first use,
 * so both levels keep first-met order.
 */
#include "shared/error_dict.h"

namespace velmora {

void add_to_error_dict(ErrorDict& error_dict, const std::string& error_code,
                       const std::string& model_file_name, long long count,
                       const std::string& occurrence_location) {
  FileErrors& file_errors = error_dict[model_file_name];
  ErrorEntry& entry = file_errors[error_code];
  entry.count += count;
  // Without a place only the count grows, so the two can differ.
  if (!occurrence_location.empty()) entry.occurrence_location.push_back(occurrence_location);
}

long long total_error_count(const ErrorDict& error_dict) {
  long long total = 0;
  for (const auto& [file, codes] : error_dict)
    for (const auto& [code, entry] : codes) total += entry.count;
  return total;
}

}  // namespace velmora
