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
#include "shared/vocabulary.h"

namespace velmora::bcf {

namespace {

using ifc::EntityId;
using ifc::Model;
using ifc::StepValue;

// The GlobalId of an occurrence location "IfcWall [GUID]"; empty for any other text.
std::string_view location_guid(std::string_view location) {
  if (location.size() < 3 || location.back() != ']') return {};
  const std::size_t open = location.rfind(" [");
  if (open == std::string_view::npos) return {};
  return location.substr(open + 2, location.size() - open - 3);
}

// Splits the error column's "ED3300-1,ED3400-1".
template <class F>
void for_each_code(std::string_view column, F&& f) {
  while (!column.empty()) {
    const std::size_t comma = column.find(',');
    f(column.substr(0, comma));
    if (comma == std::string_view::npos) break;
    column.remove_prefix(comma + 1);
  }
}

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

// The error column of a row with a problem and its GlobalId; nothing for other rows.
std::optional<std::pair<std::string_view, std::string_view>> problem_of(const ifc::ObjectRow& row) {
  const Value* column = row.entries.find(IfcObjectColumn::ERROR_CODE);
  if (!column || !column->is_text() || column->text().empty()) return std::nullopt;
  const Value* guid = row.entries.find(IfcObjectColumn::GUID);
  if (!guid || !guid->is_text()) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(column->text(), guid->text());
}

// A file's objects, gathered from the rows [first_row, end_row) whose error column carries a
// code of the file, then from the codes' occurrence locations: each GlobalId once, with the
// instance of the first row that names it (0 for objects met only in locations). The views
// kept are of the rows' and the dictionary's own texts, which outlive the gathering.
class Gathering {
 public:
  // known: how many objects there will be when the caller knows (0: counted here).
  Gathering(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
            std::size_t end_row, const FileErrors& errors, std::size_t known = 0)
      : file_(file),
        expected_(known ? known : expected(rows, first_row, end_row, errors)),
        places_(file.objects, expected_) {
    // Every code of the file gets its place in the log's order, objects or not; the lists are
    // taken once all are in, as adding one moves the others.
    for (const auto& [code, entry] : errors) file_.codes[code];
    for (const auto& [code, entry] : errors) codes_[code].list = &file_.codes[code];
    file_.objects.reserve(expected_);
    instances.reserve(expected_);
    end_row = std::min(end_row, rows.size());
    for (std::size_t r = first_row; r < end_row; ++r)
      if (const auto problem = problem_of(rows[r]))
        for_each_code(problem->first, [&](std::string_view code) { add(code, problem->second, rows[r].instance); });
    for (const auto& [code, entry] : errors)
      for (const std::string& location : entry.occurrence_location) add(code, location_guid(location), 0);
  }

  std::size_t place_of(std::string_view guid) const { return places_.find(guid); }

  std::vector<EntityId> instances;  // per object of the file; 0 when not known

 private:
  // At most as many objects as rows with a problem and locations: fresh memory is slow to come
  // by, so the room is taken once.
  static std::size_t expected(const std::vector<ifc::ObjectRow>& rows, std::size_t first_row, std::size_t end_row,
                              const FileErrors& errors) {
    std::size_t n = 0;
    for (std::size_t r = first_row; r < std::min(end_row, rows.size()); ++r) n += problem_of(rows[r]).has_value();
    for (const auto& [code, entry] : errors) n += entry.occurrence_location.size();
    return n;
  }

  void add(std::string_view code, std::string_view guid, EntityId instance) {
    if (guid.empty()) return;
    if (!last_ || code != last_code_) {  // rows in a row mostly carry the same codes
      auto it = codes_.find(code);
      if (it == codes_.end()) return;
      last_code_ = it->first;
      last_ = &it->second;
    }
    const std::size_t place = places_.place(guid, file_.objects.size());
    if (place == file_.objects.size()) {
      file_.objects.push_back({std::string(guid), std::nullopt});
      instances.push_back(instance);
    } else if (instances[place] == 0) {
      instances[place] = instance;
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
  const std::size_t expected_;
  PlaceTable places_;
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

// The origins convert read, by instance: found where the object has an entry.
class ReadOrigins {
 public:
  explicit ReadOrigins(std::span<const ifc::ObjectOrigin> origins) : origins_(origins) {
    auto by_object = [](const ifc::ObjectOrigin& a, const ifc::ObjectOrigin& b) { return a.object < b.object; };
    if (!std::is_sorted(origins_.begin(), origins_.end(), by_object)) {  // objects come in id order as a rule
      sorted_.assign(origins_.begin(), origins_.end());
      std::stable_sort(sorted_.begin(), sorted_.end(), by_object);
      origins_ = sorted_;
    }
  }
  const ifc::ObjectOrigin* find(EntityId object) const {
    auto it = std::lower_bound(origins_.begin(), origins_.end(), object,
                               [](const ifc::ObjectOrigin& a, EntityId id) { return a.object < id; });
    return it != origins_.end() && it->object == object ? &*it : nullptr;
  }

 private:
  std::span<const ifc::ObjectOrigin> origins_;
  std::vector<ifc::ObjectOrigin> sorted_;
};

// A converted file's objects gathered, with what is known of where they are in the model.
struct GatheredFile {
  ModelProblems problems;
  std::vector<EntityId> instances;  // per object; 0 when not known
  std::vector<bool> placed;         // per object: the walk read its placement, readable or not
};

// Gathers a converted file's objects and gives them the origins the walk read, matched by
// instance; the located objects give the instances of the objects met only in locations.
GatheredFile gather_file(const ConvertedFile& converted, const std::vector<ifc::ObjectRow>& rows,
                         const FileErrors& errors) {
  GatheredFile g;
  ModelProblems& file = g.problems;
  file.file_name = converted.file_name;
  file.project_guid = converted.project_guid;
  file.time_stamp = converted.time_stamp;
  // The walk read a placement for each object with a problem, so it knows how many there are.
  Gathering gathering(file, rows, converted.first_row, converted.end_row, errors, converted.origins.size());
  g.instances = std::move(gathering.instances);
  for (const auto& [guid, id] : converted.located) {
    const std::size_t place = gathering.place_of(guid);
    if (place != PlaceTable::NONE && g.instances[place] == 0) g.instances[place] = id;
  }
  const ReadOrigins read(converted.origins);
  g.placed.assign(file.objects.size(), false);
  for (std::size_t place = 0; place < file.objects.size(); ++place) {
    if (g.instances[place] == 0) continue;
    if (const ifc::ObjectOrigin* o = read.find(g.instances[place])) {
      file.objects[place].origin = o->origin;
      g.placed[place] = true;
    }
  }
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

void gather_objects(ModelProblems& file, const std::vector<ifc::ObjectRow>& rows, std::size_t first_row,
                    std::size_t end_row, const FileErrors* errors) {
  if (errors) Gathering(file, rows, first_row, end_row, *errors);
}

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

std::optional<ConvertedFile> converted_file(const std::string& file_name, const std::string& path,
                                           const Model* model, std::size_t first_row, std::size_t end_row,
                                           const ErrorDict& error_dict, std::span<const EntityId> located,
                                           std::vector<ifc::ObjectOrigin> origins) {
  if (file_name.empty() || !error_dict.find(file_name)) return std::nullopt;
  ConvertedFile file;
  file.file_name = file_name;
  file.first_row = first_row;
  file.end_row = end_row;
  file.origins = std::move(origins);
  if (model) {
    ModelProblems identity;
    read_project_guid(identity, *model);
    file.project_guid = std::move(identity.project_guid);
    for (const EntityId id : located) {
      try {
        if (!model->contains(id)) continue;
        const StepValue global_id = model->attribute(id, 0);
        if (global_id.kind == StepValue::Kind::String && !global_id.text.empty())
          file.located.emplace_back(global_id.text, id);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
      }
    }
  }
  file.time_stamp = read_header_time_stamp(path_from_utf8(path));
  return file;
}

ModelProblems problems_of(const ConvertedFile& file, const std::vector<ifc::ObjectRow>& rows,
                          const ErrorDict& error_dict) {
  static const FileErrors NO_ERRORS;
  const FileErrors* errors = error_dict.find(file.file_name);
  return gather_file(file, rows, errors ? *errors : NO_ERRORS).problems;
}

std::optional<ModelProblems> model_problems(const std::string& file_name, const std::string& path,
                                            const Model* model, const std::vector<ifc::ObjectRow>& rows,
                                            std::size_t first_row, const ErrorDict& error_dict,
                                            const ConvertedObjects& converted) {
  std::optional<ConvertedFile> file =
      converted_file(file_name, path, model, first_row, rows.size(), error_dict, converted.located,
                     std::vector<ifc::ObjectOrigin>(converted.origins.begin(), converted.origins.end()));
  if (!file) return std::nullopt;
  GatheredFile g = gather_file(*file, rows, *error_dict.find(file_name));
  if (model && g.problems.has_objects()) place_the_rest(g, *model);
  return std::move(g.problems);
}

}  // namespace velmora::bcf
