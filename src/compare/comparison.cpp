#include "compare/comparison.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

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

// What a finding is found at: a GlobalId, a row, or the file itself. A view into the record.
struct PlaceKey {
  std::string_view guid;
  long long row = 0;
  bool operator==(const PlaceKey&) const = default;
};
struct PlaceKeyHash {
  std::size_t operator()(const PlaceKey& k) const {
    return std::hash<std::string_view>()(k.guid) ^ (std::hash<long long>()(k.row) * 0x9E3779B97F4A7C15ULL);
  }
};
PlaceKey place_key(const Finding& f) {
  if (!f.guid.empty()) return {f.guid, 0};
  return {{}, f.row > 0 ? f.row : 0};
}

const RecordedFile* file_named(const RunRecord& record, const std::string& name) {
  for (const RecordedFile& f : record.files)
    if (f.name == name) return &f;
  return nullptr;
}

// Per code in first-met order, the places that have it.
using PlaceSet = std::unordered_set<PlaceKey, PlaceKeyHash>;
using CodePlaces = std::vector<std::pair<std::string_view, PlaceSet>>;
CodePlaces code_places(const RecordedFile* file) {
  CodePlaces out;
  if (!file) return out;
  std::unordered_map<std::string_view, std::size_t> at;
  for (const Finding& f : file->findings) {
    auto [it, fresh] = at.try_emplace(f.code, out.size());
    if (fresh) out.emplace_back(f.code, PlaceSet{});
    out[it->second].second.insert(place_key(f));
  }
  return out;
}

void compare_problems(Comparison& out, const FilePairing& pair, const RecordedFile* before,
                      const RecordedFile* after) {
  const std::string shown = pair.now.empty() ? pair.earlier : pair.now;
  const CodePlaces was = code_places(before), is = code_places(after);
  auto places_in = [](const CodePlaces& list, std::string_view code) -> const PlaceSet* {
    for (const auto& [c, places] : list)
      if (c == code) return &places;
    return nullptr;
  };
  // Codes in this run's order, then the codes fixed.
  std::vector<std::string_view> codes;
  for (const auto& [code, places] : is) codes.push_back(code);
  for (const auto& [code, places] : was)
    if (!places_in(is, code)) codes.push_back(code);
  for (std::string_view code : codes) {
    const auto* b = places_in(was, code);
    const auto* a = places_in(is, code);
    ProblemCount count{shown, std::string(code), b ? static_cast<long long>(b->size()) : 0,
                       a ? static_cast<long long>(a->size()) : 0, ProblemStatus::Continuing};
    if (count.after == 0) count.status = ProblemStatus::Fixed;
    else if (count.before == 0) count.status = ProblemStatus::New;
    out.problems.push_back(std::move(count));
  }

  // Per object or row, in the order met in this run, then in the earlier one.
  struct Place {
    const Finding* first;  // gives the GlobalId, entity and row
    std::vector<std::string_view> was, is;
  };
  std::vector<Place> places;
  std::unordered_map<PlaceKey, std::size_t, PlaceKeyHash> index;
  index.reserve((after ? after->findings.size() : 0) + (before ? before->findings.size() : 0));
  auto place_of = [&](const Finding& f) -> Place& {
    auto [it, fresh] = index.try_emplace(place_key(f), places.size());
    if (fresh) places.push_back({&f, {}, {}});
    return places[it->second];
  };
  auto add = [](std::vector<std::string_view>& codes, std::string_view code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  };
  if (after)
    for (const Finding& f : after->findings) add(place_of(f).is, f.code);
  if (before)
    for (const Finding& f : before->findings) add(place_of(f).was, f.code);
  for (const Place& p : places) {
    std::vector<std::string> fixed, added;
    for (std::string_view code : p.was)
      if (std::find(p.is.begin(), p.is.end(), code) == p.is.end()) fixed.emplace_back(code);
    for (std::string_view code : p.is)
      if (std::find(p.was.begin(), p.was.end(), code) == p.was.end()) added.emplace_back(code);
    if (fixed.empty() && added.empty()) continue;
    const Finding& f = *p.first;
    out.object_problems.push_back({shown, f.guid, f.entity, f.row, std::move(fixed), std::move(added)});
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
  std::size_t earlier_objects = 0, objects = 0;
  for (const RecordedFile& file : earlier.files) earlier_objects += file.objects.size();
  for (const RecordedFile& file : now.files) objects += file.objects.size();
  std::unordered_map<std::string_view, std::pair<const RecordedObject*, const std::string*>> before;
  before.reserve(earlier_objects);
  for (const RecordedFile& file : earlier.files)
    for (const RecordedObject& o : file.objects) before.try_emplace(o.guid, &o, &file.name);
  std::unordered_set<std::string_view> seen;
  seen.reserve(earlier_objects + objects);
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
