/*
 * Feeds STEP text to the model and compares its answers about schema, instances, attributes and
 * references with values worked out in the tests. Text enters through model_of, Model::from_bytes
 * or Model::open, and the queries then run on the model that comes back. Failures fall into two
 * groups: std::out_of_range for an id, position or name the model does not have, and StepError for
 * bytes it cannot read. Broken file structure is reported while the model is built, a malformed
 * value when it is first read. The editing tests check that set_attribute shows up in later
 * attribute, text and reference queries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/step_text.h"
#include "fixtures/temp_folder.h"
#include "ifc/step/model.h"

namespace velmora::ifc {
namespace {

using test::step_file;
using Kind = StepValue::Kind;

// Hands out a freshly built model per call, so a set_attribute in one test cannot reach another,
// even where both start from BUILDING.
std::unique_ptr<Model> model_of(std::string_view schema, std::string_view data) {
  return Model::from_bytes(step_file(schema, data));
}

// A small building: project, site, storey, wall, beam in an assembly, and a property set.
constexpr std::string_view BUILDING = R"(#1=IFCPROJECT('0001',$,'P',$,$,'Long',$,$,$);
#2=IFCSITE('0002',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);
#3=IFCBUILDINGSTOREY('0003',$,'1F',$,$,$,$,$,.ELEMENT.,0.);
#10=IFCWALL('0010',$,'W1',$,$,$,#90,$,$);
#11=IFCBEAM('0011',$,'B1',$,$,$,$,$,$);
#12=IFCELEMENTASSEMBLY('0012',$,'A1',$,$,$,$,$,$,$);
#20=IFCRELAGGREGATES('0020',$,$,$,#1,(#2));
#21=IFCRELAGGREGATES('0021',$,$,$,#12,(#11));
#22=IFCRELCONTAINEDINSPATIALSTRUCTURE('0022',$,$,$,(#10,#12),#3);
#30=IFCPROPERTYSINGLEVALUE('\X2\4F53\X0\',' 1_2_3_4_5 ',IFCLABEL('a_b'),$);
#31=IFCPROPERTYSINGLEVALUE('Qty','1_2_3_4_5',IFCVOLUMEMEASURE(12.5),#40);
#32=IFCPROPERTYSET('0032',$,'Pset',$,(#30,#31));
#33=IFCRELDEFINESBYPROPERTIES('0033',$,$,$,(#10,#11,#10),#32);
#40=IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.);
#90=IFCPRODUCTDEFINITIONSHAPE($,$,());)";

// The identifier comes back in upper case, so "ifc4" gives IFC4. A release without entity tables,
// such as IFC4X3_RC2, still opens and counts its instances, and callers tell the two situations
// apart with has_entity_tables. A schema name that is refused altogether is covered by
// BadInputsFailClearly.
TEST(StepModel, HeaderGivesSchemaAndTables) {
  struct Case { std::string written; std::string identifier; bool tables; };
  const std::vector<Case> cases = {
      {"IFC2X3", "IFC2X3", true},
      {"IFC4", "IFC4", true},
      {"IFC4X3_ADD2", "IFC4X3_ADD2", true},
      {"ifc4", "IFC4", true},
      {"IFC4X3_RC2", "IFC4X3_RC2", false},
      {"IFC4X1", "IFC4X1", false},
      {"IFC4X3_ADD1", "IFC4X3_ADD1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto m = model_of(c.written, "#1=IFCWALL('x',$,$,$,$,$,$,$);");
    EXPECT_EQ(m->schema_identifier(), c.identifier);
    EXPECT_EQ(m->has_entity_tables(), c.tables);
    EXPECT_EQ(m->instance_count(), 1u);
  }
}

// With no tables the model knows just what the file wrote. Entity names match regardless of case
// but have no supertypes, so the wall is not an IfcElement here. Attributes can be read by
// position, while a name throws because nothing maps it to one. References still work: #2 names
// the wall twice and is returned once.
TEST(StepModel, SchemaWithoutTablesAnswersByWrittenName) {
  auto m = model_of("IFC4X3_RC2", "#1=IFCWALL('x',$,$);\n#2=IFCRELAGGREGATES('y',$,$,$,#1,(#1));");
  EXPECT_EQ(m->instances_of("IfcWall"), std::vector<EntityId>{1});
  EXPECT_TRUE(m->instances_of("IfcElement").empty());
  EXPECT_EQ(m->entity_name(1), "IFCWALL");
  EXPECT_TRUE(m->is_a(1, "ifcwall"));
  EXPECT_FALSE(m->is_a(1, "IfcElement"));
  EXPECT_EQ(m->attribute(1, 0), StepValue::string("x"));
  EXPECT_THROW(m->attribute(1, "GlobalId"), std::out_of_range);
  EXPECT_EQ(m->inverse_references(1), std::vector<EntityId>{2});
}

TEST(StepModel, InstancesOfWithAndWithoutSubtypesInFileOrder) {
  auto m = model_of("IFC4", BUILDING);
  EXPECT_EQ(m->instances_of("IfcProject"), std::vector<EntityId>{1});
  EXPECT_EQ(m->instances_of("IFCOBJECT"), (std::vector<EntityId>{2, 3, 10, 11, 12}));  // IfcProject is an IfcContext
  EXPECT_EQ(m->instances_of("IfcElement"), (std::vector<EntityId>{10, 11, 12}));
  // Passing false limits the search to the named entity itself. The three elements are written as
  // subtypes, so the result is empty, while IfcRelAggregates below is found because it is the
  // entity written.
  EXPECT_EQ(m->instances_of("IfcElement", false), std::vector<EntityId>{});
  EXPECT_EQ(m->instances_of("IfcRelationship"), (std::vector<EntityId>{20, 21, 22, 33}));
  EXPECT_EQ(m->instances_of("IfcRelAggregates", false), (std::vector<EntityId>{20, 21}));
  // An entity name the schema does not know gives an empty list here, unlike an unknown attribute
  // name or instance id, which throws.
  EXPECT_TRUE(m->instances_of("IfcNoSuchThing").empty());
}

// The same line answers differently by schema: the project is an IfcObject in IFC2X3, but in IFC4
// it sits under IfcContext. Code that collects objects and expects the project among them has to
// allow for both.
TEST(StepModel, IsADependsOnSchema) {
  const std::string data = "#1=IFCPROJECT('g',$,'P',$,$,$,$,$,$);";
  auto ifc2x3 = model_of("IFC2X3", data);
  auto ifc4 = model_of("IFC4", data);
  EXPECT_TRUE(ifc2x3->is_a(1, "IfcObject"));
  EXPECT_FALSE(ifc4->is_a(1, "IfcObject"));
  EXPECT_TRUE(ifc4->is_a(1, "IfcContext"));
  EXPECT_TRUE(ifc4->is_a(1, "IfcRoot"));
  EXPECT_FALSE(ifc4->is_a(1, "IfcNoSuchThing"));
  EXPECT_EQ(ifc2x3->instances_of("IfcObject"), std::vector<EntityId>{1});
  EXPECT_TRUE(ifc4->instances_of("IfcObject").empty());
  // With tables the name comes back in the schema's own spelling, not in the capitals of the file.
  EXPECT_EQ(ifc4->entity_name(1), "IfcProject");
}

TEST(StepModel, InverseReferencesThroughNestedListsEachReferrerOnce) {
  auto m = model_of("IFC4", BUILDING);
  // #33 lists the wall twice, as (#10,#11,#10), yet appears once. The ids found inside lists count
  // the same as those written directly, such as #40 in #31 below.
  EXPECT_EQ(m->inverse_references(10), (std::vector<EntityId>{22, 33}));
  EXPECT_EQ(m->inverse_references(11), (std::vector<EntityId>{21, 33}));
  EXPECT_EQ(m->inverse_references(12), (std::vector<EntityId>{21, 22}));
  EXPECT_EQ(m->inverse_references(32), std::vector<EntityId>{33});
  EXPECT_EQ(m->inverse_references(40), std::vector<EntityId>{31});
  // An instance that exists but is not referred to gives an empty list; an id that is not in the
  // file throws. Callers can rely on that difference.
  EXPECT_TRUE(m->inverse_references(33).empty());
  EXPECT_THROW(m->inverse_references(999), std::out_of_range);
}

// A large model is read for its inverses in parts by several threads: every list must still
// hold each referrer once, in file order, across the parts.
TEST(StepModel, InverseReferencesOfALargeModelInFileOrder) {
  constexpr EntityId COUNT = 140000;
  std::string data;
  std::vector<std::vector<EntityId>> expected(COUNT + 1);
  // Builds the text and the expected lists side by side. For id 1 the targets are 7920, 104730, 2,
  // 7920 again and the missing 140005, so #1 is expected once under 7920, 104730 and 2. The first
  // target is written as a direct reference, the others inside the list.
  for (EntityId id = 1; id <= COUNT; ++id) {
    // Targets before and after, far and near, one named twice, one missing.
    const std::vector<EntityId> targets = {(id * 7919) % COUNT + 1, (id * 104729) % COUNT + 1, id % 97 + 1,
                                           (id * 7919) % COUNT + 1, COUNT + 5};
    data += "#" + std::to_string(id) + "=IFCRELAGGREGATES('g',$,$,$,#" + std::to_string(targets[0]) + ",(";
    for (std::size_t k = 1; k < targets.size(); ++k) data += (k > 1 ? ",#" : "#") + std::to_string(targets[k]);
    data += "));\n";
    std::vector<EntityId> unique;
    for (EntityId t : targets)
      if (t <= COUNT && std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
    // Ids are written in rising order, so appending here leaves the expected lists in file order
    // without sorting.
    for (EntityId t : unique) expected[t].push_back(id);
  }
  auto m = model_of("IFC4", data);
  for (EntityId id = 1; id <= COUNT; ++id) {
    const std::span<const EntityId> got = m->inverse_view(id);
    ASSERT_EQ(std::vector<EntityId>(got.begin(), got.end()), expected[id]) << "#" << id;
    // The whole file consists of IFCRELAGGREGATES, so each referrer is a relationship and the
    // relation view must equal the full inverse list.
    const std::span<const EntityId> relations = m->relation_view(id);
    ASSERT_EQ(std::vector<EntityId>(relations.begin(), relations.end()), expected[id]) << "#" << id;
  }
}

// The relationships among an instance's referrers, as the inverse references would give them
// filtered; a schema without tables cannot tell relationships and gives every referrer.
TEST(StepModel, RelationViewKeepsTheRelationshipsAmongTheReferrers) {
  // A std::span has no equality operator, so the ids are copied into a vector for comparison.
  auto relations = [](const Model& m, EntityId id) {
    const std::span<const EntityId> view = m.relation_view(id);
    return std::vector<EntityId>(view.begin(), view.end());
  };
  auto m = model_of("IFC4", BUILDING);
  EXPECT_EQ(relations(*m, 10), (std::vector<EntityId>{22, 33}));
  EXPECT_EQ(relations(*m, 12), (std::vector<EntityId>{21, 22}));
  EXPECT_TRUE(relations(*m, 40).empty());  // named by a property only
  EXPECT_TRUE(relations(*m, 33).empty());
  // Recomputes the view from its definition, filtering the inverse references with is_a, so the
  // two routes to the same answer cannot drift apart. The ids include relationships, properties
  // and the shape as well as the building elements.
  for (EntityId id : {1, 2, 3, 10, 11, 12, 20, 21, 22, 30, 31, 32, 33, 40, 90}) {
    std::vector<EntityId> expected;
    for (EntityId r : m->inverse_references(id))
      if (m->is_a(r, "IfcRelationship")) expected.push_back(r);
    EXPECT_EQ(relations(*m, id), expected) << "#" << id;
  }
  EXPECT_THROW(m->relation_view(999), std::out_of_range);

  // The same text under a schema without tables: #31 is a property and not a relationship, but it
  // stays in the view of #40 because the model cannot tell.
  auto untabled = model_of("IFC4X1", BUILDING);
  EXPECT_EQ(relations(*untabled, 40), std::vector<EntityId>{31});
  EXPECT_EQ(relations(*untabled, 10), (std::vector<EntityId>{22, 33}));
}

TEST(StepModel, SetAttributeWithReferenceUpdatesRelationView) {
  auto m = model_of("IFC4", BUILDING);
  // Queried before the edit on purpose: a view that has already been handed out must not leave a
  // stale answer behind once the attribute changes.
  EXPECT_EQ(m->relation_view(2).size(), 1u);
  StepValue ref;
  ref.kind = Kind::Ref;
  ref.ref = 3;
  StepValue list;
  list.kind = Kind::List;
  list.items.push_back(ref);
  m->set_attribute(20, "RelatedObjects", list);
  EXPECT_TRUE(m->relation_view(2).empty());
  const std::span<const EntityId> view = m->relation_view(3);
  // #20 starts to refer to #3 later than #22 does, yet comes first: the order follows the file,
  // not the time of the change.
  EXPECT_EQ(std::vector<EntityId>(view.begin(), view.end()), (std::vector<EntityId>{20, 22}));
}

// The '#2' inside the string of #1 must not make #1 a referrer of #2. The id #77 has no instance
// and is passed over without an error, and the (#2) one level deeper in the list still counts. #3
// names #1 twice and is listed once.
TEST(StepModel, InverseReferencesIgnoreStringsCommentsAndDanglingIds) {
  auto m = model_of("IFC4",
                    "#1=IFCWALL('#2 is not a reference',$,$,$,$,$,$,$,$);\n"
                    "#2=IFCWALL('x',$,$,$,$,$,$,$,$);\n"
                    "#3=IFCRELAGGREGATES('y',$,$,/* #2 */$,#1,(#1,#77,(#2)));");
  EXPECT_EQ(m->inverse_references(1), std::vector<EntityId>{3});
  EXPECT_EQ(m->inverse_references(2), std::vector<EntityId>{3});
}

TEST(StepModel, AttributesByPositionAndName) {
  auto m = model_of("IFC4", BUILDING);
  EXPECT_EQ(m->attribute(10, "GlobalId"), StepValue::string("0010"));
  // Attribute names match regardless of case.
  EXPECT_EQ(m->attribute(10, "name"), StepValue::string("W1"));
  EXPECT_EQ(m->attribute(10, 6).kind, Kind::Ref);
  EXPECT_EQ(m->attribute(10, "Representation").ref, 90u);
  EXPECT_TRUE(m->attribute(10, "PredefinedType").is_null());
  EXPECT_THROW(m->attribute(10, "Nope"), std::out_of_range);
  // The wall has nine attributes at positions 0 to 8, so 9 is the first position that throws.
  // PredefinedType at position 8 exists and is merely unset.
  EXPECT_THROW(m->attribute(10, 9), std::out_of_range);
  EXPECT_EQ(m->attribute_count(10), 9u);
  // The file holds \X2\4F53\X0\; reading decodes it to the UTF-8 bytes E4 BD 93. Callers get
  // decoded text, not the escape.
  EXPECT_EQ(m->attribute(30, 0), StepValue::string("\xE4\xBD\x93"));
  // A typed value keeps its type name as written, in capitals, unlike entity names, which take the
  // schema's spelling.
  EXPECT_EQ(m->attribute(30, "NominalValue"), StepValue::typed("IFCLABEL", StepValue::string("a_b")));
  const StepValue related = m->attribute(20, "RelatedObjects");
  ASSERT_EQ(related.kind, Kind::List);
  ASSERT_EQ(related.items.size(), 1u);
  EXPECT_EQ(related.items[0].ref, 2u);
  // A * reads as Derived, a kind of its own, and must not be confused with the null that $ gives.
  // Enumeration text comes without its surrounding dots.
  EXPECT_EQ(m->attribute(40, 0).kind, Kind::Derived);
  EXPECT_EQ(m->attribute(40, "UnitType").text, "VOLUMEUNIT");
}

// Position 1 of a property is called Description in IFC2X3 and IFC4 but Specification in
// IFC4X3_ADD2, and the other name throws instead of being treated as an alias. Code that serves
// several schemas can use the position, which stays the same.
TEST(StepModel, PropertyDescriptionAttributeNamePerSchema) {
  const std::string data = "#1=IFCPROPERTYSINGLEVALUE('N','D',$,$);";
  for (const char* schema : {"IFC2X3", "IFC4"}) {
    auto m = model_of(schema, data);
    EXPECT_EQ(m->attribute(1, "Description"), StepValue::string("D")) << schema;
    EXPECT_THROW(m->attribute(1, "Specification"), std::out_of_range) << schema;
  }
  auto m = model_of("IFC4X3_ADD2", data);
  EXPECT_EQ(m->attribute(1, "Specification"), StepValue::string("D"));
  EXPECT_THROW(m->attribute(1, "Description"), std::out_of_range);
  EXPECT_EQ(m->attribute(1, 1), StepValue::string("D"));
}

TEST(StepModel, SetAttributeIsSeenByAttributeAndExchangeText) {
  auto m = model_of("IFC4", BUILDING);
  // The text is built anew with the schema's spelling of the entity name, so IFCSIUNIT in the file
  // comes out as IfcSIUnit.
  EXPECT_EQ(m->exchange_text(40), "#40=IfcSIUnit(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
  m->set_attribute(30, "Description", StepValue::string("1_2_3_4_5"));
  // Writes by position what is read back by name below, since both lead to the same value. The
  // string goes in as plain UTF-8; exchange_text does the escaping and puts both characters in one
  // run, \X2\657091CF\X0\.
  m->set_attribute(30, 0, StepValue::string("\xE6\x95\xB0\xE9\x87\x8F"));  // 数量
  EXPECT_EQ(m->attribute(30, 1), StepValue::string("1_2_3_4_5"));
  EXPECT_EQ(m->attribute(30, "Name"), StepValue::string("\xE6\x95\xB0\xE9\x87\x8F"));
  EXPECT_EQ(m->exchange_text(30),
            "#30=IfcPropertySingleValue('\\X2\\657091CF\\X0\\','1_2_3_4_5',IFCLABEL('a_b'),$)");
  // Other instances and the unchanged attributes are untouched.
  EXPECT_EQ(m->attribute(31, 1), StepValue::string("1_2_3_4_5"));
  EXPECT_EQ(m->attribute(30, 2), StepValue::typed("IFCLABEL", StepValue::string("a_b")));
  // Setting follows the same limits as reading: an unknown name or a position past the declared
  // attributes throws and does not extend the instance.
  EXPECT_THROW(m->set_attribute(30, "Nope", StepValue::null()), std::out_of_range);
  EXPECT_THROW(m->set_attribute(30, 7, StepValue::null()), std::out_of_range);
}

TEST(StepModel, SetAttributeWithReferenceUpdatesInverse) {
  auto m = model_of("IFC4", BUILDING);
  EXPECT_EQ(m->inverse_references(2), std::vector<EntityId>{20});
  StepValue list;
  list.kind = Kind::List;
  StepValue ref;
  ref.kind = Kind::Ref;
  ref.ref = 3;
  list.items.push_back(ref);
  m->set_attribute(20, "RelatedObjects", list);
  // The old target has to lose its referrer as well as the new one gaining it. #3 was already
  // named by #22, so it ends with both.
  EXPECT_TRUE(m->inverse_references(2).empty());
  EXPECT_EQ(m->inverse_references(3), (std::vector<EntityId>{20, 22}));
}

// The file writes one value where the schema declares four. attribute_count reports the written
// ones, 1, while positions 1 to 3 read as null and position 4 throws. A loop up to attribute_count
// therefore does not visit the unset tail.
TEST(StepModel, ShortInstanceReadsDeclaredAttributesAsUnset) {
  auto m = model_of("IFC4", "#1=IFCPROPERTYSINGLEVALUE('N');");
  EXPECT_EQ(m->attribute_count(1), 1u);
  EXPECT_TRUE(m->attribute(1, "Description").is_null());
  EXPECT_TRUE(m->attribute(1, 3).is_null());
  EXPECT_THROW(m->attribute(1, 4), std::out_of_range);
  // A null set at position 3 still counts as a value, so the instance grows to four, and the
  // skipped Description at position 1 is written as $.
  m->set_attribute(1, "Unit", StepValue::null());
  m->set_attribute(1, 2, StepValue::typed("IFCREAL", [] { StepValue v; v.kind = Kind::Real; v.real = 2.5; return v; }()));
  EXPECT_EQ(m->attribute_count(1), 4u);
  EXPECT_EQ(m->exchange_text(1), "#1=IfcPropertySingleValue('N',$,IFCREAL(2.5),$)");
}

// An entity missing from the tables does not stop the file from opening. It is found by its
// written name and read by position, and its references are followed, but it has no supertypes and
// no attribute names.
TEST(StepModel, UnknownEntityIsKeptWithoutType) {
  auto m = model_of("IFC4", "#1=IFCMYOWNTHING('a',#2);\n#2=IFCWALL('x',$,$,$,$,$,$,$,$);");
  EXPECT_EQ(m->entity_name(1), "IFCMYOWNTHING");
  EXPECT_EQ(m->instances_of("IfcMyOwnThing"), std::vector<EntityId>{1});
  EXPECT_FALSE(m->is_a(1, "IfcRoot"));
  EXPECT_EQ(m->attribute(1, 0), StepValue::string("a"));
  EXPECT_THROW(m->attribute(1, "Name"), std::out_of_range);
  EXPECT_EQ(m->inverse_references(2), std::vector<EntityId>{1});
  EXPECT_EQ(m->exchange_text(1), "#1=IFCMYOWNTHING('a',#2)");
}

TEST(StepModel, UnknownEntitiesListedInFileOrder) {
  auto m = model_of("IFC4X3_ADD2",
                    "#9=IFCBEAMSTANDARDCASE('b',$,$,$,$,$,$,$,$);\n#2=IFCWALL('x',$,$,$,$,$,$,$,$);\n"
                    "#5=IFCMYOWNTHING('a');\n#3=(IFCA(1)IFCB(2));\n#1=IfcBeamStandardCase('c',$,$,$,$,$,$,$,$);");
  // The result follows the file, 9 then 5 then 1, not the size of the ids. The known wall #2 and
  // the complex instance #3 are left out.
  EXPECT_EQ(m->instances_of_unknown_entities(), (std::vector<EntityId>{9, 5, 1}));
  EXPECT_EQ(m->file_position(9), 0u);
  // Positions start at 0 and count instances of every sort, the complex #3 included, so #1 is at
  // 4.
  EXPECT_EQ(m->file_position(1), 4u);
  // A schema without tables knows no entity, so none is unknown to it either.
  EXPECT_TRUE(model_of("IFC4X1", "#1=IFCWALL('x',$,$,$,$,$,$,$,$);")->instances_of_unknown_entities().empty());
}

// \S\' as Japanese exporters write it: the index, the attribute reader, the references after
// the string and the header all end the string at the same place.
TEST(StepModel, EscapedQuoteEndsStringsAlikeEverywhere) {
  for (const auto& c : test::escaped_quote_strings()) {
    SCOPED_TRACE(c.what);
    // Written out in full because the string under test also has to go into the header, ahead of
    // FILE_SCHEMA. If the header reader ended it at the wrong quote, the schema would be lost.
    const std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((" + c.written + "),'2;1');\nFILE_NAME(" + c.written +
        ",'2024-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
        "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$," + c.written + ",'D',$,$,$,(#5),$);\n"
        "#5=IFCDIRECTION((1.,0.,0.));\n#6=IFCLABEL(" + c.written + ");\nENDSEC;\nEND-ISO-10303-21;\n";
    std::unique_ptr<Model> m;
    ASSERT_NO_THROW(m = Model::from_bytes(text));
    EXPECT_EQ(m->schema_identifier(), "IFC2X3");
    EXPECT_EQ(m->instance_count(), 3u);
    EXPECT_EQ(m->attribute(1, "Name"), StepValue::string(c.text));
    EXPECT_EQ(m->attribute(1, "Description"), StepValue::string("D"));
    // Nine values, and the reference to #5 found after the string, show that the string ended at
    // its own quote: ending elsewhere would shift the commas that follow.
    EXPECT_EQ(m->attribute_count(1), 9u);
    EXPECT_EQ(m->inverse_references(5), std::vector<EntityId>{1});
    EXPECT_EQ(m->attribute(6, 0), StepValue::string(c.text));
  }
}

// Ids may be far apart, here 5, 7 and 900000000, and a gap such as 6 is simply not contained. The
// complex instance #5 reports no attributes but can be referred to, and its text comes back as
// written between the outer brackets. The ;) within its string ends neither the instance nor the
// list.
TEST(StepModel, SparseIdsAndComplexInstances) {
  auto m = model_of("IFC4",
                    "#900000000=IFCWALL('x',$,$,$,$,$,$,$,$);\n"
                    "#5 = ( IFCA(1) IFCB('x;)') );\n"
                    "#7=IFCRELAGGREGATES('y',$,$,$,#5,(#900000000));");
  EXPECT_TRUE(m->contains(900000000));
  EXPECT_FALSE(m->contains(6));
  EXPECT_EQ(m->instances_of("IfcWall"), std::vector<EntityId>{900000000});
  EXPECT_EQ(m->inverse_references(900000000), std::vector<EntityId>{7});
  EXPECT_EQ(m->inverse_references(5), std::vector<EntityId>{7});
  EXPECT_EQ(m->attribute_count(5), 0u);
  EXPECT_EQ(m->exchange_text(5), "#5=( IFCA(1) IFCB('x;)') )");
}

TEST(StepModel, LenientLayout) {
  // Comments, line breaks inside instances, blanks around '=' and several DATA sections.
  const std::string text =
      "\xEF\xBB\xBFISO-10303-21;\n/* c */HEADER;FILE_DESCRIPTION((''),'2;1');"
      "FILE_NAME('a','b',(''),(''),'','','');FILE_SCHEMA (('IFC4 {1 0 10303 11 1 2 4}'));ENDSEC;\n"
      "DATA;\n#1 = IFCWALL ( 'a', /* ; ) */ $,\n 'b;c''d)' ,$,$,$,$,$,$ ) ;\nENDSEC;\n"
      "DATA;#2=IFCWALL('z',$,$,$,$,$,$,$,$);ENDSEC;END-ISO-10303-21;";
  auto m = Model::from_bytes(text);
  // The braces after the schema name are cut off, leaving IFC4. The leading byte order mark and
  // the blank after FILE_SCHEMA do not get in the way either.
  EXPECT_EQ(m->schema_identifier(), "IFC4");
  EXPECT_EQ(m->instance_count(), 2u);
  // The doubled quote is one quote inside the string, so the ; and ) around it are text. The
  // comment before it also holds both characters and must not end the instance.
  EXPECT_EQ(m->attribute(1, 2), StepValue::string("b;c'd)"));
  EXPECT_EQ(m->attribute_count(1), 9u);
}

TEST(StepModel, BadInputsFailClearly) {
  const std::string header = "ISO-10303-21;HEADER;FILE_SCHEMA(('IFC4'));ENDSEC;";
  struct Case { const char* name; std::string bytes; };
  // The garbage is given with its length of 12 because it starts with a NUL, which would otherwise
  // make it an empty string. The deep nesting has matching brackets, so it is refused for its
  // depth alone, and the huge id has more digits than a 64-bit number can hold. Duplicates are
  // tried with a small and a large id.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blank", "  \n\n  "},
      {"binary garbage", std::string("\x00\xff\x13\x37garbage\x01", 12)},
      {"not step", "<?xml version='1.0'?><a/>"},
      {"no header", "ISO-10303-21;DATA;#1=IFCWALL($);ENDSEC;END-ISO-10303-21;"},
      {"no FILE_SCHEMA", "ISO-10303-21;HEADER;FILE_NAME('a');ENDSEC;DATA;ENDSEC;END-ISO-10303-21;"},
      {"empty FILE_SCHEMA", "ISO-10303-21;HEADER;FILE_SCHEMA(());ENDSEC;DATA;ENDSEC;END-ISO-10303-21;"},
      {"unknown schema", "ISO-10303-21;HEADER;FILE_SCHEMA(('IFC5'));ENDSEC;DATA;ENDSEC;END-ISO-10303-21;"},
      {"schema not a string", "ISO-10303-21;HEADER;FILE_SCHEMA((IFC4));ENDSEC;DATA;ENDSEC;"},
      {"no data", header + "END-ISO-10303-21;"},
      {"header not closed", "ISO-10303-21;HEADER;FILE_SCHEMA(('IFC4'));"},
      {"data not closed", header + "DATA;#1=IFCWALL($);"},
      {"unterminated string", header + "DATA;#1=IFCWALL('abc);ENDSEC;END-ISO-10303-21;"},
      {"unterminated comment", header + "DATA;#1=IFCWALL($);/* ENDSEC;"},
      {"too many closing", header + "DATA;#1=IFCWALL($));ENDSEC;"},
      {"too few closing", header + "DATA;#1=IFCWALL(($);ENDSEC;"},
      {"text after list", header + "DATA;#1=IFCWALL($)x;ENDSEC;"},
      {"missing equals", header + "DATA;#1 IFCWALL($);ENDSEC;"},
      {"missing id", header + "DATA;#=IFCWALL($);ENDSEC;"},
      {"huge id", header + "DATA;#99999999999999999999999=IFCWALL($);ENDSEC;"},
      {"duplicate id", header + "DATA;#1=IFCWALL($);#1=IFCBEAM($);ENDSEC;"},
      {"duplicate sparse id", header + "DATA;#100000=IFCWALL($);#100000=IFCBEAM($);ENDSEC;"},
      {"deep nesting", header + "DATA;#1=IFCWALL(" + std::string(100, '(') + std::string(100, ')') + ");ENDSEC;"},
      {"stray token", header + "DATA;IFCWALL($);ENDSEC;"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Model::from_bytes(c.bytes), StepError) << c.name;
  }
}

// Brackets and quotes match, so the model opens; the values are parsed when asked for. Position 0
// is no valid number and position 1 has text after its string. Counting and writing the instance
// go through the whole list and so fail too.
TEST(StepModel, MalformedAttributeFailsOnAccess) {
  auto m = model_of("IFC4", "#1=IFCWALL(1.2.3,'a'b,$$);");
  EXPECT_THROW(m->attribute(1, 0), StepError);
  EXPECT_THROW(m->attribute(1, 1), StepError);
  EXPECT_THROW(m->attribute_count(1), StepError);
  EXPECT_THROW(m->exchange_text(1), StepError);
}

// Puts 200000 instances on a single line, so nothing in the reader may depend on line breaks. The
// last point is read to confirm that its offset is still right that far in.
TEST(StepModel, LongLineWithoutBreaks) {
  std::string data;
  for (int i = 1; i <= 200000; ++i)
    data += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.,0.));";
  auto m = model_of("IFC4", data);
  EXPECT_EQ(m->instance_count(), 200000u);
  EXPECT_EQ(m->instances_of("IfcCartesianPoint").size(), 200000u);
  EXPECT_DOUBLE_EQ(m->attribute(200000, 0).items.at(0).real, 200000.0);
}

TEST(StepModel, OpenFromDisk) {
  const fixtures::TempFolder folder;
  const auto& dir = folder.path();
  const auto file = dir / "m.ifc";
  {
    // The inner block closes the stream before the model opens the file; without it, buffered text
    // might not yet be on disk.
    std::ofstream out(file, std::ios::binary);
    out << step_file("IFC2X3", "#1=IFCPROJECT('g',$,'P',$,$,$,$,$,$);");
  }
  auto m = Model::open(file);
  EXPECT_EQ(m->schema_identifier(), "IFC2X3");
  EXPECT_EQ(m->instances_of("IfcProject"), std::vector<EntityId>{1});
  EXPECT_THROW(Model::open(dir / "missing.ifc"), StepError);
  // A folder fails with the same StepError as a missing file, so callers have one type to catch.
  EXPECT_THROW(Model::open(dir), StepError);
}

// A model read from a mapped file answers the same after its pages are given back, also for
// instances not read before (their bytes come back from the file).
TEST(StepModel, AnswersAfterReleasingPages) {
  const fixtures::TempFolder folder;
  const auto file = folder.path() / "m.ifc";
  std::string data;
  for (int i = 1; i <= 3000; ++i)
    data += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.,0.));\n";
  {
    std::ofstream out(file, std::ios::binary);
    out << step_file("IFC4", data);
  }
  auto m = Model::open(file);
  // Reads #10 before the pages are released, while #1500 and #3000 are first read afterwards, so
  // both situations are covered.
  EXPECT_DOUBLE_EQ(m->attribute(10, 0).items.at(0).real, 10.0);
  m->release_pages();
  for (EntityId id : {EntityId{10}, EntityId{1500}, EntityId{3000}}) {
    EXPECT_DOUBLE_EQ(m->attribute(id, 0).items.at(0).real, static_cast<double>(id));
    EXPECT_EQ(m->exchange_text(id), "#" + std::to_string(id) + "=IfcCartesianPoint((" + std::to_string(id) + ".,0.,0.))");
  }
}

TEST(StepModel, RealModelsOpen) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_SHARED_DIR) / "real-models";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no real models at " << dir;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"AC20-FZK-Haus.ifc", "IFC4"},
      {"IfcOpenHouse_IFC4.ifc", "IFC4"},
      {"KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc", "IFC4X3_RC2"},
      {"Office_A_20110811.ifc", "IFC2X3"},
      {"Sample_entities.ifc", "IFC2X3"},
      {"duplex.ifc", "IFC2X3"},
      {"ifc4x3-construction-scheduling-task.ifc", "IFC4X3_ADD2"},
      {"ifc4x3-grid-placement.ifc", "IFC4X3_ADD2"},
      {"ifc4x3-linear-placement-of-signal.ifc", "IFC4X3_ADD2"},
      {"ifc4x3-reinforcing-assembly.ifc", "IFC4X3_ADD2"},
      {"ifc4x3-structural-curve-member.ifc", "IFC4X3_ADD2"},
      {"tested_sample_project.ifc", "IFC2X3"},
  };
  for (const auto& [name, schema] : expected) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    // Files can be absent one by one, so a partial set of models still tests what is there.
    if (!std::filesystem::exists(path)) continue;
    auto m = Model::open(path);
    EXPECT_EQ(m->schema_identifier(), schema);
    EXPECT_GT(m->instance_count(), 0u);
    // The later checks ask by supertype and attribute name, which need tables; the IFC4X3_RC2
    // model stops after the header and count checks.
    if (!m->has_entity_tables()) continue;
    EXPECT_EQ(m->instances_of("IfcProject").size(), 1u);
    // Every instance of a known schema parses, and every object's relations resolve.
    for (EntityId obj : m->instances_of("IfcObject")) {
      for (EntityId rel : m->inverse_references(obj)) ASSERT_TRUE(m->contains(rel));
      EXPECT_EQ(m->attribute(obj, "GlobalId").kind, Kind::String);
    }
    for (EntityId pset : m->instances_of("IfcPropertySet")) {
      const StepValue props = m->attribute(pset, "HasProperties");
      ASSERT_EQ(props.kind, Kind::List);
      for (const auto& p : props.items) EXPECT_TRUE(m->is_a(p.ref, "IfcProperty"));
    }
  }
}

// Reading attributes together must give what reading them one by one gives: changed values,
// values past the written ones, a complex instance, and a count beyond the attributes.
TEST(StepModel, AttributesTogetherMatchOneByOne) {
  auto m = model_of("IFC4", std::string(BUILDING) + "\n#50=IFCPROPERTYSINGLEVALUE('Short',$);\n#60=(IFCA()IFCB());");
  m->set_attribute(30, 1, StepValue::string("changed"));
  // The fields in braces are kind, integer, real, reference, text and items, so this is a
  // reference to #40. #50 has two written values, and setting position 3 leaves position 2 to be
  // filled with null.
  m->set_attribute(50, 3, StepValue{StepValue::Kind::Ref, 0, 0.0, 40, {}, {}});
  struct Case { EntityId id; std::size_t count; };
  // The counts run below, at and beyond the number of values: the wall has 9 and is asked for 3, 9
  // and 50. #60 is complex, and a count of 0 is allowed too.
  const std::vector<Case> cases = {{10, 3}, {10, 9}, {10, 50}, {30, 4}, {30, 2}, {32, 5}, {50, 4}, {50, 2}, {60, 3}, {90, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("#" + std::to_string(c.id) + " count " + std::to_string(c.count));
    const std::vector<StepValue> together = m->attributes(c.id, c.count);
    EXPECT_LE(together.size(), c.count);
    for (std::size_t k = 0; k < together.size(); ++k) EXPECT_EQ(together[k], m->attribute(c.id, k)) << k;
    // Past the values given, an attribute is unset or not there at all.
    for (std::size_t k = together.size(); k < c.count && k < 12; ++k) {
      try {
        EXPECT_TRUE(m->attribute(c.id, k).is_null()) << k;
      } catch (const std::out_of_range&) {
      }
    }
  }
  EXPECT_THROW(m->attributes(999, 1), std::out_of_range);
}

TEST(StepModel, WrittenAttributesOnlyWhileUnchanged) {
  auto m = model_of("IFC4", std::string(BUILDING) + "\n#60=(IFCA()IFCB());\n#61=IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)  ;");
  EXPECT_EQ(m->written_attributes(40), "(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
  EXPECT_EQ(m->written_attributes(61), m->written_attributes(40));  // blanks before ';' left out
  EXPECT_EQ(m->written_attributes(60), std::nullopt);               // complex instance
  EXPECT_EQ(m->written_attributes(31), "('Qty','1_2_3_4_5',IFCVOLUMEMEASURE(12.5),#40)");
  // Sets the value that is already there. The written text is withdrawn all the same, since it is
  // the act of setting that counts, not a difference in value. Callers then have to fall back on
  // the attributes themselves.
  m->set_attribute(31, 0, StepValue::string("Qty"));
  EXPECT_EQ(m->written_attributes(31), std::nullopt);
  EXPECT_THROW(m->written_attributes(999), std::out_of_range);
}

TEST(StepModel, InverseViewMatchesInverseReferences) {
  auto m = model_of("IFC4", BUILDING);
  for (EntityId id : {1, 2, 3, 10, 11, 12, 30, 32, 40, 90}) {
    const auto view = m->inverse_view(id);
    const auto& list = m->inverse_references(id);
    EXPECT_EQ(std::vector<EntityId>(view.begin(), view.end()), list) << id;
  }
  EXPECT_EQ(m->inverse_view(10).size(), 2u);  // #22, and #33 once though it lists the wall twice
  // Position 4 of #22 is its list of elements; an empty list removes its reference to the wall and
  // leaves #33.
  m->set_attribute(22, 4, StepValue{StepValue::Kind::List, 0, 0.0, 0, {}, {}});
  // The begin and end come from two separate calls, which is valid because both return a view of
  // the same storage as long as nothing is set in between.
  EXPECT_EQ(std::vector<EntityId>(m->inverse_view(10).begin(), m->inverse_view(10).end()),
            std::vector<EntityId>{33});
  EXPECT_THROW(m->inverse_view(999), std::out_of_range);
}

}  // namespace
}  // namespace velmora::ifc
