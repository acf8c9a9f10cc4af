#include "compare/comparison.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "shared/number_text.h"

namespace velmora::compare {

namespace {

double number_of(const std::optional<std::string>& text) {
  if (!text) return 0;
  return parse_real(*text).value_or(0);
}

bool same_quantity(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto x = parse_real(a), y = parse_real(b);
  return x && y && *x == *y;
}

bool same_object(const RecordedObject& a, const RecordedObject& b) {
  return a.work_item == b.work_item && a.answers == b.answers && same_quantity(a.quantity, b.quantity);
}

// What a finding is found at: a GlobalId, a row, or the file itself.
std::string place_key(const Finding& f) {
  if (!f.guid.empty()) return "g" + f.guid;
  if (f.row > 0) return "r" + std::to_string(f.row);
  return "f";
}

const RecordedFile* file_named(const RunRecord& record, const std::string& name) {
  for (const RecordedFile& f : record.files)
    if (f.name == name) return &f;
  return nullptr;
}

// Per code in first-met order, the places that have it.
using CodePlaces = std::vector<std::pair<std::string, std::set<std::string>>>;
CodePlaces code_places(const RecordedFile* file) {
  CodePlaces out;
  if (!file) return out;
  for (const Finding& f : file->findings) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == f.code; });
    if (it == out.end()) {
      out.emplace_back(f.code, std::set<std::string>{});
      it = std::prev(out.end());
    }
    it->second.insert(place_key(f));
  }
  return out;
}

void compare_problems(Comparison& out, const FilePairing& pair, const RecordedFile* before,
                      const RecordedFile* after) {
  const std::string shown = pair.now.empty() ? pair.earlier : pair.now;
  const CodePlaces was = code_places(before), is = code_places(after);
  auto places_in = [](const CodePlaces& list, const std::string& code) -> const std::set<std::string>* {
    for (const auto& [c, places] : list)
      if (c == code) return &places;
    return nullptr;
  };
  // Codes in this run's order, then the codes fixed.
  std::vector<std::string> codes;
  for (const auto& [code, places] : is) codes.push_back(code);
  for (const auto& [code, places] : was)
    if (!places_in(is, code)) codes.push_back(code);
  for (const std::string& code : codes) {
    const auto* b = places_in(was, code);
    const auto* a = places_in(is, code);
    ProblemCount count{shown, code, b ? static_cast<long long>(b->size()) : 0,
                       a ? static_cast<long long>(a->size()) : 0, ProblemStatus::Continuing};
    if (count.after == 0) count.status = ProblemStatus::Fixed;
    else if (count.before == 0) count.status = ProblemStatus::New;
    out.problems.push_back(std::move(count));
  }

  // Per object or row, in the order met in this run, then in the earlier one.
  struct Place {
    std::string guid, entity;
    long long row = 0;
    std::vector<std::string> was, is;
  };
  std::vector<Place> places;
  std::unordered_map<std::string, std::size_t> index;
  auto place_of = [&](const Finding& f) -> Place& {
    auto [it, fresh] = index.try_emplace(place_key(f), places.size());
    if (fresh) places.push_back({f.guid, f.entity, f.row, {}, {}});
    return places[it->second];
  };
  auto add = [](std::vector<std::string>& codes, const std::string& code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  };
  if (after)
    for (const Finding& f : after->findings) add(place_of(f).is, f.code);
  if (before)
    for (const Finding& f : before->findings) add(place_of(f).was, f.code);
  for (const Place& p : places) {
    ObjectProblems changed{shown, p.guid, p.entity, p.row, {}, {}};
    for (const std::string& code : p.was)
      if (std::find(p.is.begin(), p.is.end(), code) == p.is.end()) changed.fixed.push_back(code);
    for (const std::string& code : p.is)
      if (std::find(p.was.begin(), p.was.end(), code) == p.was.end()) changed.added.push_back(code);
    if (!changed.fixed.empty() || !changed.added.empty()) out.object_problems.push_back(std::move(changed));
  }
}

using ItemKey = std::pair<std::string, std::vector<std::string>>;

}  // namespace

std::vector<FilePairing> pair_files(const RunRecord& earlier, const RunRecord& now) {
  std::vector<FilePairing> pairs;
  std::set<std::string> taken;
  std::vector<const RecordedFile*> unpaired;
  for (const RecordedFile& file : now.files) {
    if (file_named(earlier, file.name)) {
      pairs.push_back({file.name, file.name, false});
      taken.insert(file.name);
    } else {
      unpaired.push_back(&file);
    }
  }
  for (const RecordedFile* file : unpaired) {
    const RecordedFile* match = nullptr;
    if (!file->project_guid.empty())
      for (const RecordedFile& old : earlier.files)
        if (!taken.contains(old.name) && old.project_guid == file->project_guid) {
          match = &old;
          break;
        }
    if (match) {
      pairs.push_back({match->name, file->name, true});
      taken.insert(match->name);
    } else {
      pairs.push_back({"", file->name, false});
    }
  }
  for (const RecordedFile& old : earlier.files)
    if (!taken.contains(old.name)) pairs.push_back({old.name, "", false});
  return pairs;
}

long long Comparison::changed_work_items() const {
  return std::count_if(quantities.begin(), quantities.end(), [](const QuantityChange& q) { return q.changed(); });
}

long long Comparison::count(ObjectChangeKind kind) const {
  return std::count_if(objects.begin(), objects.end(), [&](const ObjectChange& o) { return o.kind == kind; });
}

long long Comparison::problems_fixed() const {
  long long n = 0;
  for (const ObjectProblems& p : object_problems) n += static_cast<long long>(p.fixed.size());
  return n;
}

long long Comparison::problems_new() const {
  long long n = 0;
  for (const ObjectProblems& p : object_problems) n += static_cast<long long>(p.added.size());
  return n;
}

Comparison compare_records(const RunRecord& earlier, const RunRecord& now) {
  Comparison out;
  out.code_versions_differ = earlier.code_version != now.code_version;
  out.files = pair_files(earlier, now);

  // Work items by code and answers, ascending as the estimation XML lists them.
  std::map<ItemKey, QuantityChange> items;
  for (const WorkItem& w : earlier.work_items) {
    QuantityChange& q = items[{w.code, w.answers}];
    q.item = w;
    q.before = w.quantity;
  }
  for (const WorkItem& w : now.work_items) {
    QuantityChange& q = items[{w.code, w.answers}];
    q.item = w;
    q.after = w.quantity;
  }
  for (auto& [key, q] : items) {
    q.difference = round_binary(number_of(q.after) - number_of(q.before), 3);
    if (q.difference == 0) q.difference = 0.0;  // no negative zero
    out.quantities.push_back(std::move(q));
  }

  // Objects by GlobalId over all files.
  std::unordered_map<std::string, std::pair<const RecordedObject*, const std::string*>> before;
  for (const RecordedFile& file : earlier.files)
    for (const RecordedObject& o : file.objects) before.try_emplace(o.guid, &o, &file.name);
  std::set<std::string> seen;
  for (const RecordedFile& file : now.files)
    for (const RecordedObject& o : file.objects) {
      if (!seen.insert(o.guid).second) continue;
      auto it = before.find(o.guid);
      if (it == before.end()) {
        out.objects.push_back({ObjectChangeKind::Added, file.name, std::nullopt, o});
      } else if (!same_object(*it->second.first, o)) {
        out.objects.push_back({ObjectChangeKind::Changed, file.name, *it->second.first, o});
      } else {
        ++out.unchanged_objects;
      }
    }
  for (const RecordedFile& file : earlier.files)
    for (const RecordedObject& o : file.objects)
      if (seen.insert(o.guid).second) out.objects.push_back({ObjectChangeKind::Removed, file.name, o, std::nullopt});

  // A file of the earlier run only says nothing of its problems: it was not read this time.
  for (const FilePairing& pair : out.files)
    if (!pair.now.empty())
      compare_problems(out, pair, pair.earlier.empty() ? nullptr : file_named(earlier, pair.earlier),
                       file_named(now, pair.now));
  return out;
}

}  // namespace velmora::compare
