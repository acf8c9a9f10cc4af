// libFuzzer target for the STEP reader: any bytes either fail with StepError or give a model
// whose every instance can be asked for its name, attributes, text and inverse references.
// Only StepError and std::out_of_range may escape the reader; anything else is a defect.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ifc/step/model.h"

namespace {

void exercise(velmora::ifc::Model& model) {
  using velmora::ifc::EntityId;
  using velmora::ifc::StepError;
  using velmora::ifc::StepValue;
  (void)model.schema_identifier();
  (void)model.instances_of("IfcRoot");
  (void)model.instances_of("IfcPropertySingleValue", false);
  std::size_t visited = 0;
  for (EntityId id = 0; id < 64 && visited < 200; ++id) {
    if (!model.contains(id)) continue;
    ++visited;
    (void)model.entity_name(id);
    (void)model.is_a(id, "IfcObject");
    (void)model.inverse_references(id);
    try {
      const std::size_t count = model.attribute_count(id);
      for (std::size_t i = 0; i <= count; ++i) {
        try {
          (void)model.attribute(id, i);
        } catch (const std::out_of_range&) {
        }
      }
      (void)model.attribute(id, "Name");
    } catch (const StepError&) {
    } catch (const std::out_of_range&) {
    }
    try {
      (void)model.exchange_text(id);
      model.set_attribute(id, 0, StepValue::string("x\xE4\xBD\x93"));
      (void)model.exchange_text(id);
      (void)model.inverse_references(id);
    } catch (const StepError&) {
    } catch (const std::out_of_range&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<velmora::ifc::Model> model;
  try {
    model = velmora::ifc::Model::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const velmora::ifc::StepError&) {
    return 0;
  }
  exercise(*model);
  return 0;
}
