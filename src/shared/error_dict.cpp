#include "shared/error_dict.h"

#include <iterator>

namespace velmora {

void add_to_error_dict(ErrorDict& error_dict, const std::string& error_code,
                       const std::string& model_file_name, long long count,
                       const std::string& occurrence_location) {
  FileErrors& file_errors = error_dict[model_file_name];
  ErrorEntry& entry = file_errors[error_code];
  entry.count += count;
  if (!occurrence_location.empty()) entry.occurrence_location.push_back(occurrence_location);
}

void merge_error_dict(ErrorDict& into, ErrorDict&& from) {
  for (auto& [file, codes] : from) {
    FileErrors& file_errors = into[file];
    for (auto& [code, entry] : codes) {
      ErrorEntry& kept = file_errors[code];
      kept.count += entry.count;
      if (kept.occurrence_location.empty())
        kept.occurrence_location = std::move(entry.occurrence_location);
      else
        kept.occurrence_location.insert(kept.occurrence_location.end(),
                                        std::make_move_iterator(entry.occurrence_location.begin()),
                                        std::make_move_iterator(entry.occurrence_location.end()));
    }
  }
}

long long total_error_count(const ErrorDict& error_dict) {
  long long total = 0;
  for (const auto& [file, codes] : error_dict)
    for (const auto& [code, entry] : codes) total += entry.count;
  return total;
}

}  // namespace velmora
