#include "bcf/model_problems.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>
#include <string_view>

#include "ifc/step/step_text.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/util.h"

namespace velmora::bcf {

namespace {

using ifc::EntityId;
using ifc::Model;
using ifc::StepValue;

// The places of objects by their GlobalIds: a table of places into the objects, four bytes a
// slot, sized once for the objects expected (fresh memory is slow to come by).
class PlaceTable {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  PlaceTable(const std::vector<ProblemObject>& objects, std::size_t expected) : objects_(objects) {
    resize(expected);
  }
  std::size_t find(std::string_view guid) const {
    const std::uint32_t slot = slots_[slot_of(guid)];
    return slot == EMPTY ? NONE : slot;
  }
  // The place of the GlobalId; a new one is entered at next_place, where the caller puts its
  // object before the next call.
  std::size_t place(std::string_view guid, std::size_t next_place) {
    if (next_place >= EMPTY) throw std::length_error("too many objects with a problem");
    if ((next_place + 1) * 2 > slots_.size()) resize(next_place + 1);
    std::uint32_t& slot = slots_[slot_of(guid)];
    if (slot == EMPTY) slot = static_cast<std::uint32_t>(next_place);
    return slot;
  }

 private:
  static constexpr std::uint32_t EMPTY = static_cast<std::uint32_t>(-1);
  // The slot holding the GlobalId, or the empty slot where it goes.
  std::size_t slot_of(std::string_view guid) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(guid) & mask;
    while (slots_[i] != EMPTY && objects_[slots_[i]].guid != guid) i = (i + 1) & mask;
    return i;
  }
  // Room for the objects there are (entered, the first of a GlobalId taking it) and for as
  // many as expected, with at most half the slots in use.
  void resize(std::size_t expected) {
    std::size_t size = 64;
    while (size < std::max(expected, objects_.size()) * 2) size *= 2;
    slots_.assign(size, EMPTY);
    for (std::size_t place = 0; place < objects_.size(); ++place) {
      std::uint32_t& slot = slots_[slot_of(objects_[place].guid)];
      if (slot == EMPTY) slot = static_cast<std::uint32_t>(place);
    }
  }
  const std::vector<ProblemObject>& objects_;
  std::vector<std::uint32_t> slots_;
};

// A file's objects, gathered from its findings in the order the views list them: each
// GlobalId once, with what the walk knew of the first object that has it. The views kept are
// of the findings' own texts, which outlive the gathering.
class Gathering {
 public:
  Gathering(ModelProblems& file, const Findings& findings) : file_(file) {
    const std::vector<std::string>& names = findings.file_names();
    const auto named = std::find(names.begin(), names.end(), file.file_name);
    if (named == names.end()) return;
    const auto file_index = static_cast<std::uint32_t>(named - names.begin());
    const std::vector<Finding>& items = findings.items();
    // Every code of the file gets its place in the log's order, objects or not; the lists are
    // taken once all are in, as adding one moves the others.
    for (const Finding& f : items)
      if (f.file == file_index) file_.codes[std::string(findings.code(f))];
    for (auto& [code, list] : file_.codes) codes_[code].list = &list;
    const std::vector<std::size_t> order = object_findings_in_order(findings, file_index);
    places_.emplace(file_.objects, order.size());
    file_.objects.reserve(order.size());
    for (std::size_t i : order) {
      const Finding& f = items[i];
      const FoundObject& o = *findings.object_of(f);
      add(findings.code(f), *findings.guid(o), o);
    }
  }

  std::size_t place_of(std::string_view guid) const { return places_ ? places_->find(guid) : PlaceTable::NONE; }

  std::vector<EntityId> instances;  // per object of the file; 0 when not known
  std::vector<bool> placed;         // per object: the walk read its placement, readable or not

 private:
  void add(std::string_view code, std::string_view guid, const FoundObject& found) {
    if (!last_ || code != last_code_) {  // objects in a row mostly carry the same codes
      auto it = codes_.find(code);
      if (it == codes_.end()) return;
      last_code_ = it->first;
      last_ = &it->second;
    }
    const std::size_t place = places_->place(guid, file_.objects.size());
    if (place == file_.objects.size()) {
      file_.objects.push_back({std::string(guid), found.origin});
      instances.push_back(found.instance);
      placed.push_back(found.placed);
    }
    std::vector<bool>& listed = last_->listed;
    if (place >= listed.size()) listed.resize(std::max(place + 1, listed.size() * 2));
    if (listed[place]) return;
    listed[place] = true;
    last_->list->push_back(place);
  }

  struct Code {
    std::vector<std::size_t>* list = nullptr;
    std::vector<bool> listed;  // per object place
  };
  ModelProblems& file_;
  std::optional<PlaceTable> places_;
  std::unordered_map<std::string_view, Code> codes_;
  std::string_view last_code_;
  Code* last_ = nullptr;
};

std::optional<EntityId> the_project(const Model& model) {
  const std::vector<EntityId> projects = model.instances_of("IfcProject");
  if (projects.size() != 1) return std::nullopt;
  return projects.front();
}

void read_project_guid(ModelProblems& file, const Model& model) {
  try {
    if (const std::optional<EntityId> project = the_project(model)) {
      const StepValue id = model.attribute(*project, 0);
      if (id.kind == StepValue::Kind::String) file.project_guid = id.text;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

constexpr std::size_t CHUNK = 4096;

// Runs f(placements, k) for k in [0, count) in chunks taken by a few threads, each with its
// own reader and memo of parent placements. A placement that cannot be read leaves its object
// unplaced; the others still count.
template <class F>
void in_chunks(const Model& model, std::size_t count, F&& f) {
  const std::size_t chunk_count = (count + CHUNK - 1) / CHUNK;
  struct Worker {
    std::optional<ifc::PlacementReader> placements;
  };
  ChunkedWork work(chunk_count, 0);
  const auto failure = work.run<Worker>([&](Worker& worker, std::size_t c, bool) {
    if (!worker.placements) worker.placements.emplace(model);
    const std::size_t end = std::min(count, (c + 1) * CHUNK);
    for (std::size_t k = c * CHUNK; k < end; ++k) {
      try {
        f(*worker.placements, k);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
      }
    }
  });
  if (failure) std::rethrow_exception(failure->error);
}

// The origins of the unplaced objects among the model's products whose GlobalId is at
// places_of (a place, or NONE): a pass over every product. A GlobalId met twice takes the
// first product's point, whatever the threads did.
template <class PlaceOf>
void place_by_scan(ModelProblems& file, const Model& model, double metres, PlaceOf&& place_of) {
  const std::vector<EntityId> products = model.instances_of("IfcProduct");
  std::vector<std::optional<Point>> found(products.size());
  std::vector<std::size_t> places(products.size(), PlaceTable::NONE);
  in_chunks(model, products.size(), [&](ifc::PlacementReader& placements, std::size_t k) {
    StepValue global_id, placement;
    if (!ifc::product_head(model, products[k], &global_id, placement)) return;
    if (global_id.kind != StepValue::Kind::String) return;
    const std::size_t place = place_of(global_id.text);
    if (place == PlaceTable::NONE) return;
    places[k] = place;
    const std::optional<Point> origin = placements.origin(placement, metres);
    found[k] = origin;  // only once read whole
  });
  std::vector<bool> taken(file.objects.size());
  for (std::size_t k = 0; k < products.size(); ++k) {
    const std::size_t place = places[k];
    if (place == PlaceTable::NONE || taken[place]) continue;
    taken[place] = true;
    file.objects[place].origin = found[k];
  }
}

// A converted file's objects gathered, with what is known of where they are in the model.
struct GatheredFile {
  ModelProblems problems;
  std::vector<EntityId> instances;  // per object; 0 when not known
  std::vector<bool> placed;         // per object: the walk read its placement, readable or not
};

GatheredFile gather_file(const ConvertedFile& converted, const Findings& findings) {
  GatheredFile g;
  ModelProblems& file = g.problems;
  file.file_name = converted.file_name;
  file.project_guid = converted.project_guid;
  file.time_stamp = converted.time_stamp;
  Gathering gathering(file, findings);
  g.instances = std::move(gathering.instances);
  g.placed = std::move(gathering.placed);
  return g;
}

// The origins of the objects the walk did not place, read from the model: from their
// instances where known, the rest by a pass over the products.
void place_the_rest(GatheredFile& g, const Model& model) {
  ModelProblems& file = g.problems;
  const std::optional<double> metres = ifc::project_length_unit(model);
  if (!metres) return;  // coordinates of unknown size: the viewpoints select without a camera
  std::vector<std::size_t> to_read, unknown;
  for (std::size_t place = 0; place < file.objects.size(); ++place)
    if (!g.placed[place]) (g.instances[place] ? to_read : unknown).push_back(place);
  if (!to_read.empty())
    in_chunks(model, to_read.size(), [&](ifc::PlacementReader& placements, std::size_t k) {
      const std::size_t place = to_read[k];
      const std::optional<Point> origin = placements.product_origin(g.instances[place], *metres);
      file.objects[place].origin = origin;  // only once read whole
    });
  if (!unknown.empty()) {
    const PlaceTable places(file.objects, file.objects.size());
    place_by_scan(file, model, *metres, [&](std::string_view guid) {
      const std::size_t place = places.find(guid);
      return place != PlaceTable::NONE && g.instances[place] == 0 ? place : PlaceTable::NONE;
    });
  }
  if (!to_read.empty() || !unknown.empty()) model.release_pages();
}

}  // namespace

std::vector<std::string> ModelProblems::guids_of(const std::string& code) const {
  std::vector<std::string> guids;
  if (const std::vector<std::size_t>* places = codes.find(code))
    for (std::size_t place : *places) guids.push_back(objects[place].guid);
  return guids;
}

void gather_objects(ModelProblems& file, const Findings& findings) { Gathering(file, findings); }

void read_model(ModelProblems& file, const Model& model) {
  read_project_guid(file, model);
  if (!file.has_objects()) return;
  const std::optional<double> metres = ifc::project_length_unit(model);
  if (!metres) return;  // coordinates of unknown size: the viewpoints select without a camera
  const PlaceTable places(file.objects, file.objects.size());
  place_by_scan(file, model, *metres, [&](std::string_view guid) { return places.find(guid); });
  model.release_pages();
}

std::string read_header_time_stamp(const std::filesystem::path& path) {
  try {
    const MappedFile file(openable_path(path));
    std::string_view bytes = file.bytes();
    std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    ifc::step::ValueReader reader(bytes, start);
    auto is = [&](std::string_view word) { return ascii_lower(std::string(reader.read_keyword())) == word; };
    if (!is("iso-10303-21")) return "";
    reader.expect(';');
    if (!is("header")) return "";
    reader.expect(';');
    for (int entities = 0; entities < 64; ++entities) {
      const std::string keyword = ascii_lower(std::string(reader.read_keyword()));
      if (keyword == "endsec") break;
      if (keyword == "file_name") {
        const StepValue args = reader.read_value();
        if (args.kind == StepValue::Kind::List && args.items.size() >= 2 &&
            args.items[1].kind == StepValue::Kind::String)
          return args.items[1].text;
        return "";
      }
      reader.read(nullptr);
      reader.expect(';');
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // No readable header: no date.
  }
  return "";
}

namespace {

bool has_problems_of(const Findings& findings, const std::string& file_name) {
  const std::vector<std::string>& names = findings.file_names();
  const auto named = std::find(names.begin(), names.end(), file_name);
  if (named == names.end()) return false;
  const auto file = static_cast<std::uint32_t>(named - names.begin());
  return std::any_of(findings.items().begin(), findings.items().end(), [&](const Finding& f) { return f.file == file; });
}

}  // namespace

std::optional<ConvertedFile> converted_file(const std::string& file_name, const std::string& path,
                                           const Model* model, const Findings& findings) {
  if (file_name.empty() || !has_problems_of(findings, file_name)) return std::nullopt;
  ConvertedFile file;
  file.file_name = file_name;
  if (model) {
    ModelProblems identity;
    read_project_guid(identity, *model);
    file.project_guid = std::move(identity.project_guid);
  }
  file.time_stamp = read_header_time_stamp(path_from_utf8(path));
  return file;
}

ModelProblems problems_of(const ConvertedFile& file, const Findings& findings) {
  return gather_file(file, findings).problems;
}

std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const Model* model, const Findings& findings) {
  std::optional<ConvertedFile> file = converted_file(file_name, path, model, findings);
  if (!file) return std::nullopt;
  GatheredFile g = gather_file(*file, findings);
  if (model && g.problems.has_objects()) place_the_rest(g, *model);
  return std::move(g.problems);
}

}  // namespace velmora::bcf
