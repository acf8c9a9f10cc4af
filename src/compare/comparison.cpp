/*
 * Compares two run records in three steps: work items merged by code and answers, objects looked
 * up by GlobalId in a hash table of the earlier run, and problem codes compared by the places that
 * have them. Files are paired first, because the problem step works pair by pair; the object step
 * ignores the pairs and matches across files. Many keys are views into the two records, so both
 * must stay alive and unchanged until the comparison is built.
 */
#include "compare/comparison.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "shared/number_text.h"

namespace velmora::compare {

namespace {

// A total that is missing or does not read as a number counts as 0, so an item absent before and
// "12.5" now gets 12.5 as its difference.
double number_of(const std::optional<std::string>& text) {
  if (!text) return 0;
  return parse_real(*text).value_or(0);
}

// Equal texts match without parsing, which lets a text that is no number match itself. Otherwise
// both must parse to exactly the same number, with no tolerance: "1.50" matches "1.5".
bool same_quantity(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto x = parse_real(a), y = parse_real(b);
  return x && y && *x == *y;
}

// Entity and name are left out, so an object that was only renamed stays unchanged. Answers are
// compared in order and must be equal in number.
bool same_object(const ObjectFields& a, const ObjectFields& b) {
  return a.work_item == b.work_item && std::equal(a.answers.begin(), a.answers.end(), b.answers.begin(), b.answers.end()) &&
         same_quantity(a.quantity, b.quantity);
}

// What a finding is found at: a GlobalId, a row, or the file itself. A view into the record.
struct PlaceKey {
  std::string_view guid;
  // Stays 0 for a place known by its GlobalId and for the file itself.
  long long row = 0;
  bool operator==(const PlaceKey&) const = default;
};
struct PlaceKeyHash {
  std::size_t operator()(const PlaceKey& k) const {
    // An integer's hash may be the integer itself, so the multiplier spreads neighbouring rows
    // before the two hashes are joined.
    return std::hash<std::string_view>()(k.guid) ^ (std::hash<long long>()(k.row) * 0x9E3779B97F4A7C15ULL);
  }
};
PlaceKey place_key(const Finding& f) {
  if (!f.guid.empty()) return {f.guid, 0};
  // Findings with neither a GlobalId nor a positive row share one key, that of the file.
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
// Findings of one code at one place count once: three on the same row give a set of size 1. A null
// file gives an empty list.
CodePlaces code_places(const RecordedFile* file) {
  CodePlaces out;
  if (!file) return out;
  // Holds positions in the list, not pointers, since the list may move its elements as it grows.
  std::unordered_map<std::string_view, std::size_t> at;
  for (const Finding& f : file->findings) {
    auto [it, fresh] = at.try_emplace(f.code, out.size());
    if (fresh) out.emplace_back(f.code, PlaceSet{});
    out[it->second].second.insert(place_key(f));
  }
  return out;
}

// Fills two lists from the same findings: totals per code, then the codes gone and come at each
// place. A null file acts as one without findings, so the codes of a file with no earlier partner
// come out as New.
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
    // A code is listed only if one side has a place for it, so the two counts are not both zero.
    // With 3 before and 0 now it is Fixed, with 0 and 2 New, with 3 and 5 Continuing.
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
  // The reference holds only until the next call, which may grow the vector; the loops below use
  // it at once.
  auto place_of = [&](const Finding& f) -> Place& {
    auto [it, fresh] = index.try_emplace(place_key(f), places.size());
    if (fresh) places.push_back({&f, {}, {}});
    return places[it->second];
  };
  auto add = [](std::vector<std::string_view>& codes, std::string_view code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  };
  // This run goes first, so a place found in both runs takes its entity from this run's finding.
  if (after)
    for (const Finding& f : after->findings) add(place_of(f).is, f.code);
  if (before)
    for (const Finding& f : before->findings) add(place_of(f).was, f.code);
  for (const Place& p : places) {
    std::vector<std::string> fixed, added;
    // With codes A and B before and B and C now, A is fixed and C is added; B appears in neither
    // list.
    for (std::string_view code : p.was)
      if (std::find(p.is.begin(), p.is.end(), code) == p.is.end()) fixed.emplace_back(code);
    for (std::string_view code : p.is)
      if (std::find(p.was.begin(), p.was.end(), code) == p.was.end()) added.emplace_back(code);
    if (fixed.empty() && added.empty()) continue;
    const Finding& f = *p.first;
    out.object_problems.push_back({shown, f.guid, f.entity, f.row, std::move(fixed), std::move(added)});
  }
}

// The earlier run's objects in order, found by GlobalId: open addressing in one array, since a
// comparison looks up every object of a large model once. A GlobalId met again is found where
// it was first met.
class EarlierObjects {
 public:
  struct Entry {
    const RecordedFile* file;
    std::uint32_t index;
    bool first = true;  // the first object of its GlobalId
    bool met = false;   // found in this run
  };

  // Entries are gathered before any slot is filled, so their addresses and places stay fixed from
  // then on.
  explicit EarlierObjects(const RunRecord& earlier) {
    for (const RecordedFile& file : earlier.files)
      for (std::size_t i = 0; i < file.objects.size(); ++i) entries_.push_back({&file, static_cast<std::uint32_t>(i)});
    // A power of two lets the mask stand in for a modulo, and at least half the slots stay empty,
    // so every probe ends. Ten entries need 20 slots and get 32.
    std::size_t size = 16;
    while (size < 2 * entries_.size()) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const std::string_view guid = guid_of(entries_[e]);
      const std::size_t hash = std::hash<std::string_view>()(guid);
      for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
        if (slots_[at] == 0) {
          // The place is stored plus one so that 0 can mean an empty slot. It has the lower 32
          // bits to itself, which limits the number of entries.
          slots_[at] = (static_cast<std::uint64_t>(hash >> 32) << 32) | (e + 1);
          break;
        }
        if (matches(slots_[at], hash, guid)) {
          // A repeated GlobalId gets no slot, so lookups reach the first entry, and this flag
          // keeps the repeat out of the removed objects.
          entries_[e].first = false;
          break;
        }
      }
    }
  }

  // Nothing is ever taken out of the table, so the first empty slot proves the GlobalId absent.
  // The entry is returned writable for the caller to mark it met.
  Entry* find(std::string_view guid) {
    const std::size_t hash = std::hash<std::string_view>()(guid);
    for (std::size_t at = hash & mask_; slots_[at] != 0; at = (at + 1) & mask_)
      if (matches(slots_[at], hash, guid)) return &entries_[(slots_[at] & 0xFFFFFFFFu) - 1];
    return nullptr;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  static std::string_view guid_of(const Entry& e) { return e.file->objects.guid(e.index); }
  // A slot holds the upper half of its GlobalId's hash and its entry's place plus one.
  bool matches(std::uint64_t slot, std::size_t hash, std::string_view guid) const {
    // The hash halves are compared first, so the GlobalId is read from the record only when they
    // agree. The slot must not be empty, as 0 has no entry.
    return (slot >> 32) == (static_cast<std::uint64_t>(hash) >> 32) && guid_of(entries_[(slot & 0xFFFFFFFFu) - 1]) == guid;
  }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

using ItemKey = std::pair<std::string, std::vector<std::string>>;

}  // namespace

// All pairs by name are made before any by project, so a renamed file cannot claim an earlier file
// that still has its namesake in this run.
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
    // Without this test, files that have no project GlobalId would pair with each other on the
    // empty text.
    if (!file->project_guid.empty())
      for (const RecordedFile& old : earlier.files)
        if (!taken.contains(old.name) && old.project_guid == file->project_guid) {
          match = &old;
          break;
        }
    if (match) {
      pairs.push_back({match->name, file->name, true});
      // Marks the earlier file as used, so a second file of the same project cannot pair with it
      // too.
      taken.insert(match->name);
    } else {
      pairs.push_back({"", file->name, false});
    }
  }
  for (const RecordedFile& old : earlier.files)
    if (!taken.contains(old.name)) pairs.push_back({old.name, "", false});
  return pairs;
}

// Goes by the quantity texts, not the difference: an item of one run only with quantity "0" counts
// as changed although its difference is 0.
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
  return compare_records(earlier, now, RecordObjects(now));
}

// The objects must be numbered by file as now.files is, since each file's position there is what
// selects its objects.
Comparison compare_records(const RunRecord& earlier, const RunRecord& now, const RunObjects& now_objects) {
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
    // Overwrites the earlier run's item, so names and unit come from this run wherever it has the
    // item.
    q.item = w;
    q.after = w.quantity;
  }
  for (auto& [key, q] : items) {
    q.difference = round_binary(number_of(q.after) - number_of(q.before), 3);
    if (q.difference == 0) q.difference = 0.0;  // no negative zero
    out.quantities.push_back(std::move(q));
  }

  // Objects by GlobalId over all files; a GlobalId met again counts where it was first met.
  EarlierObjects before(earlier);
  std::vector<std::string_view> answers;
  std::unordered_set<std::string> added;  // kept as texts: this run's views last for one object
  for (std::size_t f = 0; f < now.files.size(); ++f) {
    const std::string& name = now.files[f].name;
    now_objects.each(f, [&](const ObjectFields& o) {
      EarlierObjects::Entry* was = before.find(o.guid);
      if (!was) {
        // The set refuses a GlobalId it already holds, so a new object met twice is listed once.
        if (added.emplace(o.guid).second) out.objects.push_back({ObjectChangeKind::Added, name, std::nullopt, recorded_object(o)});
        return;
      }
      // A second meeting in this run is skipped, or the object would be counted or listed twice.
      if (was->met) return;
      was->met = true;
      const ObjectFields old = was->file->objects.fields(was->index, answers);
      if (same_object(old, o)) ++out.unchanged_objects;
      else out.objects.push_back({ObjectChangeKind::Changed, name, recorded_object(old), recorded_object(o)});
    });
  }
  for (const EarlierObjects::Entry& was : before.entries())
    if (was.first && !was.met)
      out.objects.push_back({ObjectChangeKind::Removed, was.file->name, was.file->objects[was.index], std::nullopt});

  // A file of the earlier run only says nothing of its problems: it was not read this time.
  for (const FilePairing& pair : out.files)
    if (!pair.now.empty())
      compare_problems(out, pair, pair.earlier.empty() ? nullptr : file_named(earlier, pair.earlier),
                       file_named(now, pair.now));
  return out;
}

}  // namespace velmora::compare
