/*
 * Checks the compiled IFC schema tables together with the generator that writes their source. The
 * first test regenerates the table sources from the EXPRESS schemas and compares them with the
 * files in the source tree, and the second runs the parser on a small schema built from special
 * cases. The other tests query the tables: a name is turned into an entity index by find_entity,
 * and that index is then passed to the attribute and hierarchy lookups of the same table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/ifc_schema_generator.h"
#include "ifc/schema/schema_tables.h"

namespace velmora::ifc::schema {
namespace {

// Binary mode leaves line endings untouched, so the comparison below is byte for byte. A file that
// cannot be opened reads as an empty string, which callers have to notice themselves.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StepSchemaTables, CommittedTablesMatchTheGenerator) {
  const std::filesystem::path schemas = std::filesystem::path(VELMORA_SHARED_DIR) / "ifc-schemas";
  // Without the schema directory the test is skipped, so a skipped run says nothing about whether
  // the tables are current.
  if (!std::filesystem::is_directory(schemas)) GTEST_SKIP() << "no EXPRESS schemas at " << schemas;
  for (const auto& source : tools::schema_sources()) {
    SCOPED_TRACE(source.express_file);
    const std::string express = read_text(schemas / source.express_file);
    ASSERT_FALSE(express.empty());
    const std::string generated = tools::generate_table_source(source, tools::parse_express(express));
    const std::string committed =
        read_text(std::filesystem::path(VELMORA_SOURCE_DIR) / "src/ifc/schema" / source.output_file);
    // Comparing inside EXPECT_TRUE keeps a failure to the short message; EXPECT_EQ would print
    // both sources.
    EXPECT_TRUE(generated == committed) << source.output_file
                                        << " differs from the generator's output; run generate_ifc_schema";
  }
}

TEST(StepSchemaTables, ParserKeepsExplicitAttributesOnly) {
  // The commented-out entity must not be counted, X and Y share one declaration, and the string in
  // WR1 holds a semicolon that does not end the rule.
  const char* express = R"(
SCHEMA T;
(* ENTITY Commented; END_ENTITY; *)
ENTITY Root ABSTRACT SUPERTYPE OF (ONEOF (Leaf));
  Name : OPTIONAL STRING;  -- a remark
  X, Y : REAL;
UNIQUE
  UR1 : Name;
END_ENTITY;
ENTITY Leaf SUBTYPE OF (Root);
  SELF\Root.Name : STRING;
  Kind : INTEGER;
DERIVE
  SELF\Root.X : REAL := 0.0;
  Sum : REAL := X + Y;
INVERSE
  Back : SET [0:?] OF Root FOR Name;
WHERE
  WR1 : 'a;b' <> 'c';
END_ENTITY;
END_SCHEMA;
)";
  const auto entities = tools::parse_express(express);
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].name, "Root");
  EXPECT_TRUE(entities[0].abstract);
  EXPECT_EQ(entities[0].own_attributes, (std::vector<std::string>{"Name", "X", "Y"}));
  EXPECT_EQ(entities[1].supertype, "Root");
  EXPECT_FALSE(entities[1].abstract);
  // Kind alone remains: Name is only redeclared through SELF, X and Sum are derived, and Back is
  // an inverse.
  EXPECT_EQ(entities[1].own_attributes, std::vector<std::string>{"Kind"});

  const std::string source = tools::generate_table_source({"t.exp", "T", "t.cpp", "T_TABLE"}, entities);
  // A generated row is flat, with inherited attributes first: Root's three, then Leaf's own.
  EXPECT_NE(source.find("\"Name\", \"X\", \"Y\", \"Kind\",  // Leaf"), std::string::npos) << source;
  // Multiple supertypes are refused, and so is an entity without END_ENTITY.
  EXPECT_THROW(tools::parse_express("ENTITY A SUBTYPE OF (B, C); END_ENTITY;"), std::runtime_error);
  EXPECT_THROW(tools::parse_express("ENTITY A; x : REAL;"), std::runtime_error);
}

struct AttributeCase {
  const SchemaTable* table;
  const char* entity;
  std::vector<std::string> attributes;
};

// Entity names are matched without regard to case, as IFCWALL and ifcpropertysinglevalue show.
TEST(StepSchemaTables, InheritedAttributesInOrder) {
  const std::vector<AttributeCase> cases = {
      {&IFC2X3_TABLE, "IfcWall", {"GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                  "ObjectPlacement", "Representation", "Tag"}},
      {&IFC4_TABLE, "IFCWALL", {"GlobalId", "OwnerHistory", "Name", "Description", "ObjectType",
                                "ObjectPlacement", "Representation", "Tag", "PredefinedType"}},
      {&IFC4_TABLE, "IfcPropertySingleValue", {"Name", "Description", "NominalValue", "Unit"}},
      {&IFC4X3_ADD2_TABLE, "ifcpropertysinglevalue", {"Name", "Specification", "NominalValue", "Unit"}},
      {&IFC4_TABLE, "IfcSIUnit", {"Dimensions", "UnitType", "Prefix", "Name"}},
      {&IFC2X3_TABLE, "IfcRelDefinesByProperties",
       {"GlobalId", "OwnerHistory", "Name", "Description", "RelatedObjects", "RelatingPropertyDefinition"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table->identifier) + " " + c.entity);
    const int e = find_entity(*c.table, c.entity);
    // The index is used on the entities array next, so a failed lookup has to stop the test here.
    ASSERT_GE(e, 0);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.table->entities[e].attribute_count; ++i)
      names.emplace_back(attribute_name(*c.table, e, i));
    EXPECT_EQ(names, c.attributes);
    // Positions count inherited attributes too: IfcWall in IFC2X3 has eight, so Tag is found at 7.
    EXPECT_EQ(find_attribute(*c.table, e, c.attributes.back()), static_cast<int>(c.attributes.size() - 1));
  }
}

TEST(StepSchemaTables, LookupAndHierarchy) {
  EXPECT_EQ(find_schema("ifc4x3_add2"), &IFC4X3_ADD2_TABLE);
  EXPECT_EQ(find_schema("IFC4X3_RC2"), nullptr);
  // The same entity needs a separate lookup for each table, because an index means something only
  // in its own table.
  const int project2 = find_entity(IFC2X3_TABLE, "IfcProject");
  const int project4 = find_entity(IFC4_TABLE, "IfcProject");
  EXPECT_STREQ(IFC4_TABLE.entities[project4].name, "IfcProject");
  EXPECT_TRUE(is_subtype_of(IFC2X3_TABLE, project2, find_entity(IFC2X3_TABLE, "IfcObject")));
  EXPECT_FALSE(is_subtype_of(IFC4_TABLE, project4, find_entity(IFC4_TABLE, "IfcObject")));
  EXPECT_TRUE(is_subtype_of(IFC4_TABLE, project4, find_entity(IFC4_TABLE, "IfcContext")));
  // A negative ancestor index gives false, so the result of a failed lookup can be passed on.
  EXPECT_FALSE(is_subtype_of(IFC4_TABLE, project4, -1));
  EXPECT_TRUE(IFC4_TABLE.entities[find_entity(IFC4_TABLE, "IfcRoot")].abstract);
  EXPECT_EQ(IFC4_TABLE.entities[find_entity(IFC4_TABLE, "IfcRoot")].supertype, -1);
  // Two different names can share a result only if neither is found, so this shows that IFC4 lacks
  // IfcAlignment.
  EXPECT_EQ(find_entity(IFC4_TABLE, "IfcAlignment"), find_entity(IFC4_TABLE, "IfcNoSuch"));
  EXPECT_GE(find_entity(IFC4X3_ADD2_TABLE, "IfcAlignment"), 0);
  EXPECT_EQ(find_attribute(IFC4_TABLE, project4, "Nope"), -1);
  // Sorted by upper-case name, which the binary search relies on.
  for (const SchemaTable* t : {&IFC2X3_TABLE, &IFC4_TABLE, &IFC4X3_ADD2_TABLE})
    for (std::size_t i = 0; i < t->entity_count; ++i)
      EXPECT_EQ(find_entity(*t, t->entities[i].name), static_cast<int>(i)) << t->entities[i].name;
}

}  // namespace
}  // namespace velmora::ifc::schema
