/*
 * Turns the findings of a run into the list a record keeps for one file, looked up by its name.
 * The IFC builder pairs each code with the objects that have it, while the civil builder goes by
 * sheet row; both take the file's codes from codes_of. Codes, GlobalIds and entities are held as
 * views while a list is built and copied into strings on output. A file name the findings do not
 * hold gives an empty list.
 */
#include "compare/record_findings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velmora::compare {

namespace {

std::optional<std::uint32_t> file_index(const Findings& findings, const std::string& file_name) {
  const std::vector<std::string>& names = findings.file_names();
  const auto named = std::find(names.begin(), names.end(), file_name);
  if (named == names.end()) return std::nullopt;
  return static_cast<std::uint32_t>(named - names.begin());
}

// The file's codes in the order first met, which is the log's.
std::vector<std::string_view> codes_of(const Findings& findings, std::uint32_t file) {
  std::vector<std::string_view> codes;
  std::unordered_set<std::string_view> seen;
  for (const velmora::Finding& f : findings.items())
    if (f.file == file && seen.insert(findings.code(f)).second) codes.push_back(findings.code(f));
  return codes;
}

}  // namespace

std::vector<Finding> ifc_record_findings(const Findings& findings, const std::string& file_name) {
  std::vector<Finding> out;
  const std::optional<std::uint32_t> file = file_index(findings, file_name);
  if (!file) return out;
  const std::vector<velmora::Finding>& items = findings.items();
  std::unordered_map<std::string_view, std::string_view> entity_of;  // GlobalId -> its first object's entity
  struct CodeObjects {
    std::vector<std::string_view> guids;
    std::unordered_set<std::string_view> listed;
  };
  std::unordered_map<std::string_view, CodeObjects> objects;
  for (std::size_t i : object_findings_in_order(findings, *file)) {
    const FoundObject& o = *findings.object_of(items[i]);
    const std::string_view guid = *findings.guid(o);
    // The first finding met for a GlobalId settles its entity, even when that is empty:
    // try_emplace leaves an existing entry alone. Every GlobalId put in guids has an entry here,
    // so the at() below finds it.
    entity_of.try_emplace(guid, o.row != NO_INDEX ? findings.entity(o) : std::string_view());
    CodeObjects& of_code = objects[findings.code(items[i])];
    if (of_code.listed.insert(guid).second) of_code.guids.push_back(guid);
  }
  // A code that has objects gets no finding of the file besides, even if some of its findings name
  // no object.
  for (std::string_view code : codes_of(findings, *file)) {
    const auto it = objects.find(code);
    if (it == objects.end()) {
      out.push_back({std::string(code), "", "", 0, ""});
      continue;
    }
    for (std::string_view guid : it->second.guids)
      out.push_back({std::string(code), std::string(guid), std::string(entity_of.at(guid)), 0, ""});
  }
  return out;
}

std::vector<Finding> civil_record_findings(const Findings& findings, const std::string& file_name) {
  std::vector<Finding> out;
  const std::optional<std::uint32_t> file = file_index(findings, file_name);
  if (!file) return out;
  std::vector<const velmora::Finding*> at_rows;
  for (const velmora::Finding& f : findings.items())
    if (f.file == *file && f.row != NO_INDEX) at_rows.push_back(&f);
  // The checks find row by row, one check after another: the record lists the rows in order.
  std::stable_sort(at_rows.begin(), at_rows.end(),
                   [](const velmora::Finding* a, const velmora::Finding* b) { return a->row < b->row; });
  std::unordered_set<std::string_view> listed;
  for (const velmora::Finding* f : at_rows) {
    // The row index counts from 0, so index 0 is written as 2 and index 5 as 7. A code found twice
    // in one row is listed twice.
    out.push_back({std::string(findings.code(*f)), "", "", static_cast<long long>(f->row) + 2, ""});
    listed.insert(findings.code(*f));
  }
  for (std::string_view code : codes_of(findings, *file))
    if (!listed.contains(code)) out.push_back({std::string(code), "", "", 0, ""});
  return out;
}

}  // namespace velmora::compare
