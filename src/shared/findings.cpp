/*
 * Collects findings in flat lists where each finding refers by number to its file, code, property,
 * object and detail, and derives the error dictionary from them on demand. The functions that add
 * a finding resolve its code and property texts to numbers before appending it. append takes over
 * another list by remapping or shifting those numbers, and roll_back cuts the lists to an earlier
 * mark. error_dict folds in just the items added since its last call, and folded items can no
 * longer be rolled back. joined_codes and object_findings_in_order read a list through its
 * accessors.
 */
#include "shared/findings.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "shared/error_catalogue.h"
#include "shared/utf8.h"

namespace velmora {

namespace {

// Transparent hashing, together with std::equal_to<>, lets the set of strings be searched by a
// string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::uint32_t narrow(std::size_t n) {
  // NO_INDEX itself is refused because it means "none"; the largest usable index is one below it.
  if (n >= NO_INDEX) throw std::length_error("too many findings");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::string_view intern_code(std::string_view code) {
  // The catalogue never changes once built, so its keys are read by every thread without a lock.
  static const std::unordered_set<std::string_view> catalogue = [] {
    std::unordered_set<std::string_view> codes;
    for (const auto& [key, data] : ERROR_CODE_DICT()) codes.insert(key);
    return codes;
  }();
  if (auto it = catalogue.find(code); it != catalogue.end()) return *it;
  static std::mutex mutex;
  // The set is node-based and nothing is erased from it, so views of its strings stay valid when
  // it grows or rehashes.
  static std::unordered_set<std::string, TextHash, std::equal_to<>> others;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = others.find(code);
  if (it == others.end()) it = others.emplace(code).first;
  return *it;
}

std::uint32_t Findings::file(std::string_view name) {
  for (std::size_t i = file_names_.size(); i-- > 0;)  // a run has a few files, met in turn
    if (file_names_[i] == name) return static_cast<std::uint32_t>(i);
  file_names_.emplace_back(name);
  return narrow(file_names_.size() - 1);
}

// Interned texts have one address per code, so comparing data pointers is enough to recognise a
// code.
std::uint16_t Findings::code_id(std::string_view code) {
  const std::string_view interned = intern_code(code);
  // A list holds a few dozen codes, mostly met in runs: the last ones are looked at first.
  for (std::size_t i = codes_.size(); i-- > 0;)
    if (codes_[i].data() == interned.data()) return static_cast<std::uint16_t>(i);
  if (codes_.size() >= 0xFFFF) throw std::length_error("too many error codes");
  codes_.push_back(interned);
  return static_cast<std::uint16_t>(codes_.size() - 1);
}

std::uint32_t Findings::property_id(std::string_view property) {
  if (property.empty()) return NO_INDEX;
  // A repeat of the last property skips the hash lookup. The address alone would not do, as views
  // of different lengths can start at the same place.
  if (!properties_.empty() && properties_.back().data() == property.data() && properties_.back() == property)
    return narrow(properties_.size() - 1);
  // The map compares contents, so equal texts at different addresses share one number.
  auto [it, fresh] = property_ids_.try_emplace(property, narrow(properties_.size()));
  if (fresh) properties_.push_back(property);
  return it->second;
}

Finding& Findings::add(std::uint32_t file, std::string_view code, std::string_view detail, std::string_view property) {
  Finding& f = add_finding(file, code, property);
  if (!detail.empty()) {
    f.detail = narrow(details_.size());
    details_.emplace_back(detail);
  }
  return f;
}

Finding& Findings::add_finding(std::uint32_t file, std::string_view code, std::string_view property) {
  // Both numbers are resolved before the item is appended, so a throw here leaves no half-filled
  // finding behind. The returned reference holds only until items_ next grows.
  const std::uint16_t id = code_id(code);
  const std::uint32_t named = property_id(property);
  Finding& f = items_.emplace_back();
  f.code = id;
  f.file = file;
  f.property = named;
  return f;
}

Finding& Findings::add_at_row(std::uint32_t file, std::string_view code, std::uint32_t row, std::string_view property,
                              bool counted) {
  Finding& f = add_finding(file, code, property);
  f.row = row;
  f.counted = counted;
  return f;
}

std::uint32_t Findings::add_object(std::uint64_t instance, std::optional<std::string_view> guid,
                                   std::string_view entity, std::uint32_t row) {
  FoundObject& o = objects_.emplace_back();
  o.instance = instance;
  o.row = row;
  if (guid) {
    // Offsets are stored rather than views because texts_ may move as it grows. With texts_ empty,
    // a 22-character GlobalId and "IfcWall" give guid_at 0, guid_size 22, entity_at 22 and
    // entity_size 7.
    o.guid_at = narrow(texts_.size());
    o.guid_size = narrow(guid->size());
    texts_ += *guid;
  } else {
    // Keeps an absent GlobalId distinct from an empty one, which has an offset and size 0.
    o.guid_at = NO_INDEX;
  }
  o.entity_at = narrow(texts_.size());
  o.entity_size = narrow(entity.size());
  texts_ += entity;
  return narrow(objects_.size() - 1);
}

Finding& Findings::add_at_object(std::uint32_t file, std::string_view code, std::uint32_t object,
                                 std::string_view property, bool located) {
  Finding& f = add_finding(file, code, property);
  f.object = object;
  f.located = located;
  return f;
}

// Files, codes and properties are matched by text and get this list's numbers; objects, texts and
// details are shifted by the sizes here before the move. With 10 objects already present, the
// other list's object 2 becomes 12. Row numbers are carried over unchanged.
void Findings::append(Findings&& other) {
  if (other.items_.empty() && other.objects_.empty() && other.unwritable_.empty()) return;
  std::vector<std::uint32_t> files(other.file_names_.size());
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = file(other.file_names_[i]);
  const std::uint32_t object_base = narrow(objects_.size());
  // Equals the current size of texts_, but narrowing the sum first makes sure that every shifted
  // offset still fits.
  const std::uint32_t text_base = narrow(texts_.size() + other.texts_.size()) - narrow(other.texts_.size());
  const std::uint32_t detail_base = narrow(details_.size());
  std::vector<std::uint16_t> codes(other.codes_.size());
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = code_id(other.codes_[i]);
  std::vector<std::uint32_t> properties(other.properties_.size());
  for (std::size_t i = 0; i < properties.size(); ++i) properties[i] = property_id(other.properties_[i]);
  for (Finding f : other.items_) {
    f.file = files[f.file];
    f.code = codes[f.code];
    if (f.property != NO_INDEX) f.property = properties[f.property];
    if (f.object != NO_INDEX) f.object += object_base;
    if (f.detail != NO_INDEX) f.detail += detail_base;
    items_.push_back(f);
  }
  for (FoundObject o : other.objects_) {
    if (o.guid_at != NO_INDEX) o.guid_at += text_base;
    o.entity_at += text_base;
    objects_.push_back(o);
  }
  texts_ += other.texts_;
  for (std::string& d : other.details_) details_.push_back(std::move(d));
  for (UnwritableValue& v : other.unwritable_) {
    v.file = files[v.file];
    unwritable_.push_back(std::move(v));
  }
  // Leaves the source empty, its cached dictionary included, so it can be filled again.
  other = Findings();
}

void Findings::roll_back(const Mark& mark) {
  // The dictionary cannot take back counts it has already added, so a mark below the folded items
  // is refused before anything is cut.
  if (mark.items < folded_) throw std::logic_error("findings already in the error dictionary cannot be dropped");
  // The minimum keeps resize from growing a list with default entries. File names, codes and
  // properties are not cut, so numbers already given out stay valid.
  items_.resize(std::min(mark.items, items_.size()));
  objects_.resize(std::min(mark.objects, objects_.size()));
  texts_.resize(std::min(mark.texts, texts_.size()));
  details_.resize(std::min(mark.details, details_.size()));
  unwritable_.resize(std::min(mark.unwritable, unwritable_.size()));
}

std::optional<std::string_view> Findings::guid(const FoundObject& object) const {
  if (object.guid_at == NO_INDEX) return std::nullopt;
  return std::string_view(texts_).substr(object.guid_at, object.guid_size);
}

std::string_view Findings::entity(const FoundObject& object) const {
  return std::string_view(texts_).substr(object.entity_at, object.entity_size);
}

std::string Findings::location(const Finding& f) const {
  if (f.detail != NO_INDEX) return details_[f.detail];
  // The detail has priority; an object is named only when the finding is located and both its
  // GlobalId and entity are non-empty.
  if (!f.located || f.object == NO_INDEX) return "";
  const FoundObject& o = objects_[f.object];
  const std::optional<std::string_view> g = guid(o);
  const std::string_view e = entity(o);
  if (!g || g->empty() || e.empty()) return "";
  std::string text;
  text.reserve(e.size() + g->size() + 3);
  text.append(e).append(" [").append(*g).append("]");
  return text;
}

const ErrorDict& Findings::error_dict() const {
  // Findings of one file and code mostly come in runs: the entry is looked up once per run. It
  // stays valid until the next lookup, the only place that adds keys.
  ErrorEntry* entry = nullptr;
  std::uint32_t file = NO_INDEX;
  std::uint16_t code = 0;
  // folded_ counts the items already in dict_. After a call at 5 items and 2 more additions, the
  // next call handles just items 5 and 6.
  for (; folded_ < items_.size(); ++folded_) {
    const Finding& f = items_[folded_];
    if (!entry || f.file != file || f.code != code) {
      file = f.file;
      code = f.code;
      entry = &dict_[file_names_[file]][std::string(codes_[code])];
    }
    // An uncounted finding still creates its entry, possibly with count 0, and can still add a
    // location.
    if (f.counted) ++entry->count;
    if (std::string where = location(f); !where.empty()) entry->occurrence_location.push_back(std::move(where));
  }
  return dict_;
}

std::string joined_codes(const Findings& findings, std::size_t begin, std::size_t end) {
  std::string text;
  const std::vector<Finding>& items = findings.items();
  // An end beyond the list is cut to its size. Repeated codes are kept, so two findings of one
  // code list it twice.
  for (std::size_t i = begin; i < end && i < items.size(); ++i) {
    if (!text.empty()) text += ',';
    text += findings.code(items[i]);
  }
  return text;
}

bool xml_can_carry(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80) {  // printable ASCII, the common case
      ++i;
      continue;
    }
    // Control characters and multi-byte sequences are decoded, and the index then moves on by the
    // whole sequence.
    const Utf8Unit unit = decode_utf8_at(text, i);
    if (!unit.valid || !is_xml_char(unit.code_point)) return false;
    i += unit.length;
  }
  return true;
}

std::vector<std::size_t> object_findings_in_order(const Findings& findings, std::uint32_t file) {
  const std::vector<Finding>& items = findings.items();
  std::vector<std::size_t> rowed, located;
  std::unordered_map<std::uint16_t, std::size_t> code_rank;  // the log's order of the file's codes
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Finding& f = items[i];
    if (f.file != file) continue;
    // Ranks are given before the object checks, so findings without an object count too and the
    // ranks follow the log. Codes met as B, C, B get ranks 0 and 1.
    code_rank.try_emplace(f.code, code_rank.size());
    const FoundObject* o = findings.object_of(f);
    if (!o) continue;
    const std::optional<std::string_view> guid = findings.guid(*o);
    if (!guid || guid->empty()) continue;
    if (o->row != NO_INDEX)
      rowed.push_back(i);
    else if (f.located && !findings.entity(*o).empty())
      located.push_back(i);
  }
  // The stable sort keeps findings of the same code in the order they were added.
  std::stable_sort(located.begin(), located.end(),
                   [&](std::size_t a, std::size_t b) { return code_rank[items[a].code] < code_rank[items[b].code]; });
  rowed.insert(rowed.end(), located.begin(), located.end());
  return rowed;
}

}  // namespace velmora
