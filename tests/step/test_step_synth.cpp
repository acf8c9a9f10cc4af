#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../bench/ifc_synth.h"
#include "ifc/schema/schema_tables.h"
#include "ifc/step/model.h"

namespace velmora::ifc {
namespace {

// The synthetic benchmark models must be what a real exporter would write: every instance
// of a known entity with exactly its schema's attributes, and the layout the processor reads.
TEST(StepSyntheticModel, MatchesTheSchemaAndTheLayout) {
  for (const char* schema : {"IFC2X3", "IFC4", "IFC4X3_ADD2"}) {
    for (bool bridge : {false, true}) {
      SCOPED_TRACE(std::string(schema) + (bridge ? " bridge" : " building"));
      bench::SynthOptions options;
      options.objects = 40;
      options.schema = schema;
      options.bridge = bridge;
      options.objects_per_container = 15;
      auto m = Model::from_bytes(bench::synthetic_ifc(options));
      ASSERT_TRUE(m->has_entity_tables());
      const auto* table = schema::find_schema(schema);
      for (EntityId id = 1; m->contains(id); ++id) {
        const int e = schema::find_entity(*table, m->entity_name(id));
        ASSERT_GE(e, 0) << m->exchange_text(id);
        EXPECT_FALSE(table->entities[e].abstract) << m->exchange_text(id);
        EXPECT_EQ(m->attribute_count(id), table->entities[e].attribute_count) << m->exchange_text(id);
      }
      EXPECT_EQ(m->instances_of("IfcProject").size(), 1u);
      EXPECT_EQ(m->instances_of("IfcElement").size(), 40u + 4u);  // four assemblies
      const auto psets = m->instances_of("IfcPropertySet");
      ASSERT_EQ(psets.size(), 40u);
      const StepValue name = m->attribute(psets[0], "Name");
      EXPECT_EQ(name.text, options.pset_name);
      const auto props = m->attribute(psets[0], "HasProperties").items;
      ASSERT_GE(props.size(), 4u);
      const bench::SynthCode code = bench::default_codes()[0];
      EXPECT_EQ(m->attribute(props[0].ref, 0).text, "\xE4\xBD\x93\xE7\xB3\xBB\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x89");
      EXPECT_EQ(m->attribute(props[0].ref, 1).text, code.joined_code());
      EXPECT_EQ(m->attribute(props[0].ref, 2), StepValue::typed("IFCLABEL", StepValue::string(code.joined_name())));
      EXPECT_EQ(m->attribute(props[1].ref, 2).items.at(0).kind, StepValue::Kind::Real);
      EXPECT_EQ(m->exchange_text(m->attribute(props[1].ref, 3).ref), "#7=IfcSIUnit(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
      const std::string condition_name = m->attribute(props[2].ref, 0).text;
      EXPECT_EQ(condition_name, "\xE8\xA6\x8F\xE6\xA0\xBC_1_" + code.questions[0].name);
      // Every object is placed directly or through its assembly.
      for (EntityId obj : m->instances_of("IfcElement")) {
        bool placed = false;
        for (EntityId rel : m->inverse_references(obj)) {
          if (m->is_a(rel, "IfcRelContainedInSpatialStructure")) placed = true;
          if (m->is_a(rel, "IfcRelAggregates") && m->attribute(rel, "RelatingObject").ref != obj) {
            for (EntityId up : m->inverse_references(m->attribute(rel, "RelatingObject").ref))
              placed = placed || m->is_a(up, "IfcRelContainedInSpatialStructure");
          }
        }
        EXPECT_TRUE(placed) << m->exchange_text(obj);
      }
    }
  }
}

// A code name is five level names joined by "_": a level name with "_" of its own would make
// every synthetic object fail the name check.
TEST(StepSyntheticModel, CodeNamesHaveFiveParts) {
  for (const bench::SynthCode& code : bench::default_codes()) {
    SCOPED_TRACE(code.joined_code());
    ASSERT_EQ(code.level_names.size(), 5u);
    ASSERT_EQ(code.level_codes.size(), 5u);
    for (const std::string& name : code.level_names) EXPECT_EQ(name.find('_'), std::string::npos) << name;
    for (const std::string& part : {code.joined_name(), code.joined_code()})
      EXPECT_EQ(std::count(part.begin(), part.end(), '_'), 4) << part;
  }
}

}  // namespace
}  // namespace velmora::ifc
