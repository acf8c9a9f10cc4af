// The IFC processor's file: opening and checking it, normalising its code and quantity
// properties, and recording its findings. The object walk is in object_walk.cpp, the quantity
// sets' rows in property_set_rows.cpp.
#include "ifc/ifc_file_processor.h"

#include <algorithm>
#include <filesystem>

#include "ifc/error_checker.h"
#include "ifc/ifc_values.h"
#include "shared/errors.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

std::string IfcFileProcessor::file_name() const { return path_text_file_name(input_path); }

const CodedataIndex& IfcFileProcessor::index() {
  if (!index_) index_ = std::make_shared<const CodedataIndex>(df_cwts);
  return *index_;
}

std::unique_ptr<Model> IfcFileProcessor::open_file() {
  ErrorCode code = check_input_path(input_path);
  if (!code) code = check_ifc_path(input_path);
  if (code) {
    findings().add(findings().file(""), *code);
    throw IfcReadError(*code);
  }
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path_from_utf8(input_path), size_error);
  progress().begin(reading_stage(BimCimModelType::IFC), size_error ? 0 : static_cast<std::uint64_t>(size));
  auto reading = std::make_shared<IndexReading>();
  auto [model, model_code] = get_valid_ifc_model(input_path, &progress(), reading.get());
  if (model_code) {
    findings().add(file_index(), *model_code);
    throw InvalidIfcError(*model_code);
  }
  index_reading_ = std::move(reading);
  indexed_model_ = model.get();
  try {
    _preprocess(*model);
  } catch (const MalformedValueError& failure) {
    unreadable_file(failure);
  }
  return std::move(model);
}

void IfcFileProcessor::unreadable_file(const MalformedValueError& failure) {
  const std::string code = "ED3000-1";
  findings().add(file_index(), code,
                 "#" + std::to_string(failure.instance) + "の属性値「" + malformed_value_text(failure) +
                     "」を読み込めません");
  throw InvalidIfcError(code);
}

Model& IfcFileProcessor::_preprocess(Model& model) {
  // The changes of the properties read while indexing stand; the others are worked out from
  // the model by several threads, each property's from its own values only. All are made
  // afterwards, in file order.
  const bool indexed = index_reading_ && indexed_model_ == &model;
  const std::vector<EntityId> properties =
      indexed ? index_reading_->unsure_properties() : model.instances_of("IfcPropertySingleValue");
  const std::size_t chunk_count = (properties.size() + chunk_size_ - 1) / chunk_size_;
  std::vector<std::vector<PropertyChange>> changes(chunk_count);
  auto changes_of = [&model](EntityId id, std::vector<PropertyChange>& out) {
    // A malformed Name is neither of the two.
    std::optional<std::string> name;
    try {
      name = text_value(model.attribute(id, PROPERTY_NAME));
    } catch (const MalformedValueError&) {
      return;
    }
    const std::size_t count = values_to_normalise(name);
    // A malformed value reads as its text as written, which the checks then refuse.
    if (count > 0) normalising_changes(id, name, readable_attributes(model, id, count), out);
  };
  struct NoState {};
  ChunkedWork chunked(chunk_count, threads_);
  const auto failure = chunked.run<NoState>([&](NoState&, std::size_t c, bool) {
    const std::size_t end = std::min(properties.size(), (c + 1) * chunk_size_);
    for (std::size_t k = c * chunk_size_; k < end; ++k) changes_of(properties[k], changes[c]);
  });
  if (indexed)
    for (const PropertyChange& change : index_reading_->changes()) model.set_attribute(change.id, change.index, change.value);
  for (std::size_t c = 0; c < (failure ? failure->chunk + 1 : chunk_count); ++c)
    for (PropertyChange& change : changes[c]) model.set_attribute(change.id, change.index, std::move(change.value));
  if (!properties.empty()) model.release_pages();  // the properties were read
  if (failure) std::rethrow_exception(failure->error);
  return model;
}

std::uint32_t IfcFileProcessor::file_index() {
  if (file_index_ == NO_INDEX) file_index_ = findings().file(file_name());
  return file_index_;
}

void IfcFileProcessor::handle_error(std::string_view code, std::string_view property, bool located) {
  Findings& list = findings();
  if (!current_) {  // a set read on its own: a finding of the file
    list.add(file_index(), code, {}, property);
    return;
  }
  if (current_->object == NO_INDEX)
    current_->object = list.add_object(current_->instance, current_->guid, current_->entity, current_->position);
  list.add_at_object(file_index(), code, current_->object, property, located);
}

void IfcFileProcessor::flag_unwritable(std::string_view column, const std::string& text) {
  UnwritableValue value;
  value.kind = UnwritableValue::Kind::IfcObject;
  value.file = file_index();
  if (current_) {
    value.row = current_->position;
    value.entity = std::string(current_->entity);
    value.guid = std::string(current_->guid.value_or(""));
  }
  value.property = column;
  value.text = text;
  findings().add_unwritable(std::move(value));
}

}  // namespace velmora::ifc
