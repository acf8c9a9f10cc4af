// Walking the objects of a model: the object-level codes, the rows each object gives, the
// structure name, the applicable date and project name, and the object table.
#include <gtest/gtest.h>

#include <cmath>

#include <utility>

#include "ifc/error_checker.h"
#include "shared/number_text.h"
#include "ifc_test_support.h"

namespace velmora::ifc::testing {
namespace {

namespace col = IfcObjectColumn;

// A clean v1.3 set of the table's one row.
int clean_set(IfcText& ifc, const std::string& name = "工事工種体系_202504_01") {
  return ifc.pset(name, {ifc.single("体系コード", "1_2_3_4_5", ifc.label("A_B_C_D_E")),
                         ifc.single("数量", "1_2_3_4_5", "IFCREAL(12.5)", ifc.si_unit("CUBIC_METRE"))});
}

class IfcTraversalTest : public ProcessorHarness {};

// A conversion reads properties written alike only once; every row must still be what reading
// its own set gives.
TEST_F(IfcTraversalTest, PropertiesWrittenAlikeGiveTheRowsOfTheirOwnSets) {
  struct SetCase {
    std::string code;
    std::string quantity;
    std::string answer_code;
    std::string answer;
  };
  const std::vector<SetCase> cases = {
      {"1_2_3_4_5", "IFCREAL(12.5)", "Q1_2", "2_X"},
      {"1_2_3_4_5", "IFCREAL(12.5)", "Q1_2", "2_X"},   // written as the first
      {"1_2_3_4_5", "IFCREAL(3.)", "Q1_2", "2_Y"},     // another answer name
      {"9_9_9_9_9", "IFCREAL(12.5)", "Q1_2", "2_X"},   // a code the table lacks
      {"1_2_3_4_5", "IFCREAL(12.5)", "Q1_2", "2_X"},   // the first again after others
      {"1_2_3_4_5", "IFCREAL(0.)", "Q9_9", "2_X"},     // zero quantity, unknown answer code
      {"9_9_9_9_9", "IFCREAL(12.5)", "Q1_2", "2_X"},
      {"1_2_3_4_5", "'12.5'", "Q1_2", "2_X"},          // quantity as text
  };
  IfcText ifc("IFC4");
  const int unit = ifc.si_unit("CUBIC_METRE");
  std::vector<int> sets;
  for (const auto& c : cases) {
    const int wall = ifc.element("IFCWALL");
    const int set = ifc.pset("工事工種体系_202504_01",
                             {ifc.single("体系コード", c.code, ifc.label("A_B_C_D_E")),
                              ifc.single("数量", c.code, c.quantity, unit),
                              ifc.single("規格_1_材質", c.answer_code, ifc.label(c.answer))});
    ifc.attach(wall, set);
    sets.push_back(set);
  }
  convert(ifc);
  ASSERT_EQ(objects.size(), cases.size());
  ASSERT_EQ(quantities.size(), cases.size());

  Findings own_findings;
  IfcFileProcessor alone("202504_01", write(ifc, "alone.ifc"), cwts, &own_findings);
  auto model = alone.open_file();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ObjectRow row;
    QuantityRow q;
    const std::size_t found_before = own_findings.items().size();
    alone.make_property_data_for_MVDv13(row, *model, static_cast<EntityId>(sets[i]), q);
    for (const auto& [name, value] : row.entries) {
      if (name == col::ERROR_CODE) continue;
      EXPECT_EQ(objects[i].entries.at(name), value) << name;
    }
    // The set read on its own finds the codes the walk shows in the object's error column.
    EXPECT_EQ(error_column(i), joined_codes(own_findings, found_before, own_findings.items().size()));
    EXPECT_EQ(quantities[i].quantity, q.quantity);
    EXPECT_EQ(quantities[i].continuous_code, q.continuous_code);
    EXPECT_EQ(quantities[i].spec, q.spec);
    EXPECT_EQ(quantities[i].processed_spec, q.processed_spec);
  }
  EXPECT_NE(error_column(2), "");
  EXPECT_NE(error_column(3), "");
  EXPECT_EQ(error_column(4), "");
}

// The findings as the views read them: code, property, the object's instance, row and origin.
std::vector<std::string> found_in_order(const Findings& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings.items()) {
    std::string text = std::string(findings.code(f)) + " " + std::string(findings.property(f)) + (f.located ? " located" : "");
    if (const FoundObject* o = findings.object_of(f))
      text += " #" + std::to_string(o->instance) + " row " + std::to_string(o->row) + " " +
              std::string(findings.guid(*o).value_or("-")) + (o->origin ? " placed" : "");
    out.push_back(std::move(text));
  }
  return out;
}

TEST_F(IfcTraversalTest, SeveralSetsOfTheYearGiveNoRowsAndALocation) {
  IfcText ifc("IFC4");
  int wall = ifc.element("IFCWALL", "Wall", true, std::nullopt, "2O2Fr$t4X7Zf8NOew3FLOH");
  ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));
  ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_02"));
  int other = ifc.element("IFCWALL");
  ifc.attach(other, clean_set(ifc));
  convert(ifc);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(quantities.size(), 1u);
  const ErrorEntry& e = file_errors().at("ED3101-1");
  EXPECT_EQ(e.count, 1);
  EXPECT_EQ(e.occurrence_location, std::vector<std::string>{"IfcWall [2O2Fr$t4X7Zf8NOew3FLOH]"});
}

// Each row keeps its object's instance, and an object named in a location without a row is
// among the located objects, whichever threads converted them.
TEST_F(IfcTraversalTest, RowsAndLocatedObjectsKnowTheirInstances) {
  IfcText ifc("IFC4");
  std::vector<EntityId> rowed, located;
  for (int i = 0; i < 9; ++i) {
    const int wall = ifc.element("IFCWALL");
    ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));
    if (i % 3 == 1) {
      ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_02"));
      located.push_back(static_cast<EntityId>(wall));
    } else {
      rowed.push_back(static_cast<EntityId>(wall));
    }
  }
  const std::string path = write(ifc);
  for (auto [threads, chunk] : {std::pair{1u, 1000u}, {2u, 1u}, {3u, 2u}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
    Findings own_findings;
    std::vector<ObjectRow> rows;
    std::vector<QuantityRow> own_quantities;
    IfcFileProcessor processor("202504_01", path, cwts, &own_findings);
    processor.set_parallelism(threads, chunk);
    auto model = processor.open_file();
    processor.convert(*model, rows, own_quantities, "202504_01");
    std::vector<EntityId> instances;
    for (const ObjectRow& r : rows) instances.push_back(r.instance);
    EXPECT_EQ(instances, rowed);
    EXPECT_EQ(located_of(own_findings), located);
  }
}

// The placements of the objects with a problem (those with a row and the located ones) are
// read during the conversion: in metres, in object order whichever threads converted them,
// and nothing for an object without a readable placement. Clean objects are not read, and
// without a project length unit nothing is.
TEST_F(IfcTraversalTest, ObjectsWithAProblemHaveTheirOriginsRead) {
  for (const bool with_unit : {true, false}) {
    IfcText ifc("IFC4", false);
    const int millimetre = ifc.add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)");
    const int units = ifc.add("IFCUNITASSIGNMENT((" + ifc.ref(millimetre) + "))");
    ifc.add("IFCPROJECT('0Project______________',$,'P',$,$,$,$,$," + (with_unit ? ifc.ref(units) : "$") + ")");
    std::vector<ObjectOrigin> expected;
    for (int i = 0; i < 10; ++i) {
      std::string placement = "$";
      if (i != 9) {
        const int point = ifc.add("IFCCARTESIANPOINT((" + std::to_string(i * 1000) + ".,0.,0.))");
        const int axes = ifc.add("IFCAXIS2PLACEMENT3D(" + ifc.ref(point) + ",$,$)");
        placement = ifc.ref(ifc.add("IFCLOCALPLACEMENT($," + ifc.ref(axes) + ")"));
      }
      const int wall = ifc.add("IFCWALL(" + IfcText::str(ifc.guid()) + ",$,'W',$,$," + placement + "," +
                               ifc.ref(ifc.shape()) + ",$,$)");
      if (i % 3 == 0) {
        ifc.attach(wall, clean_set(ifc, "工事工種体系_202404_01"));  // another month: a row with a problem
      } else if (i % 3 == 1) {
        ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));  // two sets: located, without a row
        ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_02"));
      } else {
        ifc.attach(wall, clean_set(ifc));
        continue;
      }
      std::optional<Point> origin;
      if (i != 9) origin = Point{static_cast<double>(i), 0, 0};
      expected.push_back({static_cast<EntityId>(wall), origin});
    }
    const std::string path = write(ifc);
    for (auto [threads, chunk] : {std::pair{1u, 1000u}, {2u, 1u}, {3u, 2u}}) {
      SCOPED_TRACE(std::string(with_unit ? "" : "no unit, ") + std::to_string(threads) + " threads, chunks of " +
                   std::to_string(chunk));
      for (const bool reading : {true, false}) {
        Findings own_findings;
        std::vector<ObjectRow> rows;
        std::vector<QuantityRow> own_quantities;
        IfcFileProcessor processor("202504_01", path, cwts, &own_findings);
        processor.set_parallelism(threads, chunk);
        processor.set_reads_problem_origins(reading);
        auto model = processor.open_file();
        processor.convert(*model, rows, own_quantities, "202504_01");
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(origins_of(own_findings), reading && with_unit ? expected : std::vector<ObjectOrigin>{});
      }
    }
  }
}

TEST_F(IfcTraversalTest, TheSameSetRelatedTwiceCountsTwice) {
  IfcText ifc("IFC4");
  int wall = ifc.element("IFCWALL");
  int set = clean_set(ifc);
  ifc.attach(wall, set);
  ifc.attach(wall, set);
  convert(ifc);
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(file_errors().at("ED3101-1").count, 1);
}

TEST_F(IfcTraversalTest, SetOfAnotherYearFailsTheVersionTestAndIsNotRead) {
  IfcText ifc("IFC4");
  int wall = ifc.element("IFCWALL");
  ifc.attach(wall, clean_set(ifc, "工事工種体系_202404_01"));
  ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));
  convert(ifc);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(error_column(), "ED3102-1");
  EXPECT_EQ(entry(std::string(col::PROPERTY_SET_NAME)), text("工事工種体系_202504_01"));
  EXPECT_EQ(result.second, "202504_01");
  EXPECT_EQ(file_errors().at("ED3102-1").occurrence_location, std::vector<std::string>{});
}

TEST_F(IfcTraversalTest, VersionTestOfSetNames) {
  struct Case {
    std::string set_name;
    std::string error_column;
  } cases[] = {
      {"工事工種体系", "ED3102-1"},           // no "_": empty version part
      {"工事工種体系_202504_02", "ED3102-1"},  // other serial number
      {"工事工種体系_202504_01_extra", ""},
      {"数量情報_202504_01", "ED3300-1,ED3400-1"},  // read in the v0.2 layout
  };
  for (const auto& c : cases) {
    objects.clear();
    IfcText ifc("IFC4");
    // Each set name alone: the several-sets test never fires.
    int set = c.set_name.starts_with("数量情報") ? ifc.pset(c.set_name, {}) : clean_set(ifc, c.set_name);
    ifc.attach(ifc.element("IFCWALL"), set);
    convert(ifc);
    ASSERT_EQ(objects.size(), 1u) << c.set_name;
    EXPECT_EQ(error_column(), c.error_column) << c.set_name;
  }
}

// Objects of entities the schema does not know are found through their quantity sets and
// converted under the entity name as written, in file order among the others; one whose
// leading attributes are not an object's is reported, never dropped unsaid.
TEST_F(IfcTraversalTest, ObjectsOfEntitiesTheSchemaDoesNotKnow) {
  IfcText ifc("IFC4X3_ADD2");
  const int storey = ifc.storey("Level 1");
  const int beam = ifc.element("IFCBEAMSTANDARDCASE", "Beam");  // an element of IFC4
  const int wall = ifc.element("IFCWALL", "Wall");
  const int bare_beam = ifc.element("IFCBEAMSTANDARDCASE", "Bare", false);
  const int own = ifc.add("IFCMYOWNOBJECT('0Own__________________',$,'Own',$,$,$,#" + std::to_string(ifc.shape()) + ")");
  const int odd = ifc.add("IFCMYOWNTHING(1.5,$,'x',$,$)");
  ifc.element("IFCBEAMSTANDARDCASE", "Without a set");
  ifc.contain(storey, {beam, wall});
  for (int object : {beam, wall, bare_beam, own, odd}) ifc.attach(object, clean_set(ifc));

  IfcFileProcessor processor("202504_01", write(ifc), cwts, &findings);
  auto model = processor.open_file();
  processor.convert(*model, objects, quantities, "202504_01");

  struct Expected { const char* entity; const char* name; const char* errors; bool quantity_row; };
  const std::vector<Expected> expected = {
      {"IfcBuildingStorey", "Level 1", "", true},
      {"IFCBEAMSTANDARDCASE", "Beam", "", true},
      {"IfcWall", "Wall", "", true},
      {"IFCBEAMSTANDARDCASE", "Bare", "ED3201-1", false},  // no representation
      {"IFCMYOWNOBJECT", "Own", "ED3200-1", false},        // no element in any schema
  };
  ASSERT_EQ(objects.size(), expected.size());
  std::size_t q = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entry(std::string(col::CLASS_NAME), i), text(expected[i].entity));
    EXPECT_EQ(entry(std::string(col::OBJECT_NAME), i), text(expected[i].name));
    EXPECT_EQ(error_column(i), expected[i].errors);
    if (expected[i].quantity_row) ++q;
  }
  ASSERT_EQ(quantities.size(), q);
  EXPECT_EQ(quantities[1].quantity, Value(12.5));
  EXPECT_EQ(quantities[1].continuous_code, "1_2_3_4_5");
  EXPECT_EQ(quantities[1].structure_name, "Level 1");
  ASSERT_EQ(processor.unreadable_objects().size(), 1u);
  EXPECT_EQ(processor.unreadable_objects()[0].instance, static_cast<EntityId>(odd));
  EXPECT_EQ(processor.unreadable_objects()[0].entity, "IFCMYOWNTHING");
  EXPECT_EQ(processor.unreadable_objects()[0].file_name, "model.ifc");
  EXPECT_EQ(instance_text(processor.unreadable_objects()[0]), "#" + std::to_string(odd) + " IFCMYOWNTHING");
}

TEST_F(IfcTraversalTest, ObjectsThatMustNotCarryQuantities) {
  IfcText ifc("IFC4");
  int storey = ifc.storey("Level 1");
  ifc.attach(storey, clean_set(ifc));
  int beam = ifc.element("IFCBEAM", "Beam", false);
  ifc.attach(beam, clean_set(ifc));
  convert(ifc);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_TRUE(quantities.empty());
  EXPECT_EQ(error_column(0), "ED3200-1");
  EXPECT_EQ(error_column(1), "ED3201-1");
  for (const auto& row : objects) EXPECT_EQ(row.entries.size(), 7u);
  EXPECT_EQ(file_errors().at("ED3200-1").count, 1);
  EXPECT_EQ(file_errors().at("ED3201-1").count, 1);
}

TEST_F(IfcTraversalTest, UnlinkedSetOnAnObjectWithoutShapeIsRead) {
  IfcText ifc("IFC4");
  int beam = ifc.element("IFCBEAM", "Beam", false);
  ifc.attach(beam, clean_set(ifc, "工事工種体系_2025_01"));
  int storey = ifc.storey("Level 1");
  int wall = ifc.element("IFCWALL");
  ifc.contain(storey, {wall});
  ifc.attach(wall, clean_set(ifc));
  convert(ifc);
  ASSERT_EQ(objects.size(), 3u);
  ASSERT_EQ(quantities.size(), 3u);
  EXPECT_EQ(error_column(0), "ED3102-1");
  // The storey is read like any object; its containment relation gives its own Name.
  EXPECT_EQ(entry(std::string(col::CLASS_NAME), 1), text("IfcBuildingStorey"));
  EXPECT_EQ(entry(std::string(col::STRUCTURE_NAME), 1), text("Level 1"));
  EXPECT_EQ(quantities[1].structure_name, "Level 1");
  EXPECT_EQ(quantities[2].structure_name, "Level 1");
}

TEST_F(IfcTraversalTest, StructureNameThroughOneAssemblyLevel) {
  IfcText ifc("IFC4");
  int storey = ifc.storey("Pier P1");
  int assembly = ifc.element("IFCELEMENTASSEMBLY", "Assembly");
  int part = ifc.element("IFCWALL", "Part");
  int inner_assembly = ifc.element("IFCELEMENTASSEMBLY", "Inner");
  int deep_part = ifc.element("IFCBEAM", "Deep part");
  ifc.contain(storey, {assembly});
  ifc.aggregate(assembly, {part, inner_assembly});
  ifc.aggregate(inner_assembly, {deep_part});
  ifc.attach(part, clean_set(ifc));
  convert(ifc);
  ASSERT_EQ(objects.size(), 5u);
  auto structure = [&](std::size_t i) { return entry(std::string(col::STRUCTURE_NAME), i); };
  EXPECT_EQ(structure(1), text("Pier P1"));  // the assembly itself
  EXPECT_EQ(structure(2), text("Pier P1"));
  EXPECT_EQ(quantities[2].structure_name, "Pier P1");
  EXPECT_EQ(structure(3), text("Pier P1"));  // inner assembly, one level down
  EXPECT_EQ(structure(4), Value::absent());  // two levels down
  EXPECT_EQ(quantities[4].structure_name, std::nullopt);
}

TEST_F(IfcTraversalTest, ObjectWithoutSetGivesSevenEntriesAndAnEmptyQuantityRow) {
  IfcText ifc("IFC4");
  int wall = ifc.element("IFCWALL", std::nullopt, true, "Basic Wall", "3vB2YO$MX4xv5uCqZZG05x");
  ifc.attach(ifc.element("IFCWALL"), clean_set(ifc));
  convert(ifc);
  (void)wall;
  ASSERT_EQ(objects.size(), 2u);
  const auto& e = objects[0].entries;
  ASSERT_EQ(e.size(), 7u);
  std::vector<std::pair<std::string, Value>> expected = {
      {"エラーコード", text("")},        {"ファイル名", text("model.ifc")},
      {"構造物名", Value::absent()},     {"IFCエンティティ", text("IfcWall")},
      {"GUID", text("3vB2YO$MX4xv5uCqZZG05x")}, {"オブジェクト名", Value::absent()},
      {"オブジェクト分類", text("Basic Wall")}};
  std::size_t i = 0;
  for (const auto& [name, value] : e) {
    EXPECT_EQ(name, expected[i].first);
    EXPECT_EQ(value, expected[i].second) << name;
    ++i;
  }
  const QuantityRow& q = quantities[0];
  EXPECT_TRUE(q.quantity.is_absent());
  EXPECT_FALSE(q.continuous_code || q.spec || q.processed_spec || q.structure_name);
}

TEST_F(IfcTraversalTest, ProjectNameAndApplicableDate) {
  IfcText ifc("IFC4", true, "Bridge over the river");
  ifc.attach(ifc.element("IFCWALL"), clean_set(ifc, "工事工種体系_202504_01a"));
  ifc.attach(ifc.element("IFCWALL"), clean_set(ifc, "工事工種体系_202504_01b_202501_07"));
  convert(ifc);
  EXPECT_EQ(result.first, "Bridge over the river");
  EXPECT_EQ(result.second, "202504_01");

  IfcText none("IFC4", false);
  none.project(std::nullopt);
  none.attach(none.element("IFCWALL"), clean_set(none, "工事工種体系_202404_01"));
  convert(none);
  EXPECT_EQ(result.first, std::nullopt);
  EXPECT_EQ(result.second, "");
}

TEST_F(IfcTraversalTest, ProjectIsAnObjectOnlyInIfc2x3) {
  for (std::string schema : {"IFC2X3", "IFC4", "IFC4X3_ADD2"}) {
    objects.clear();
    quantities.clear();
    IfcText ifc(schema);
    ifc.attach(ifc.element("IFCWALL"), clean_set(ifc));
    convert(ifc);
    std::size_t expected = schema == "IFC2X3" ? 2 : 1;
    EXPECT_EQ(objects.size(), expected) << schema;
    EXPECT_EQ(quantities.size(), expected) << schema;
    EXPECT_EQ(error_column(objects.size() - 1), "") << schema;
  }
}

TEST_F(IfcTraversalTest, ElementQuantityWithAQuantityPrefixIsPassedOver) {
  IfcText ifc("IFC4");
  int wall = ifc.element("IFCWALL");
  ifc.attach(wall, ifc.element_quantity("工事工種体系_202504_01"));
  ifc.pset("工事工種体系", {});
  convert(ifc);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(error_column(), "");
  EXPECT_EQ(objects[0].entries.size(), 7u);
  EXPECT_EQ(result.second, "");
}

TEST_F(IfcTraversalTest, RowsOfSeveralFilesShareTheDictionary) {
  IfcText a("IFC4"), b("IFC4");
  a.attach(a.element("IFCWALL"), a.pset("工事工種体系_202504_01", {}));
  b.attach(b.element("IFCWALL"), clean_set(b));
  convert(a, "202504_01", "a.ifc");
  convert(b, "202504_01", "b.ifc");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(entry("ファイル名", 0), text("a.ifc"));
  EXPECT_EQ(entry("ファイル名", 1), text("b.ifc"));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors().at("a.ifc").at("ED3600-1").count, 1);
}

// Objects are converted by several threads in chunks; the rows, their order, the problems with
// their locations and the applicable date must be what one thread gives.
TEST_F(IfcTraversalTest, ThreadsAndChunksDoNotChangeTheResult) {
  IfcText ifc("IFC4");
  const int site = ifc.storey("Level 1");
  std::vector<int> contained;
  for (int i = 0; i < 30; ++i) {
    const int wall = ifc.element("IFCWALL", "Wall " + std::to_string(i));
    switch (i % 6) {
      case 0: ifc.attach(wall, clean_set(ifc)); break;
      case 1:  // several sets of the year: no rows, a location
        ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));
        ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_02"));
        break;
      case 2: ifc.attach(ifc.element("IFCBEAM", "Beam", false), clean_set(ifc)); break;  // object row only
      case 3:
        ifc.attach(wall, ifc.pset("工事工種体系_202504_01", {ifc.single("体系コード", "9_9_9_9_9", ifc.label("Z"))}));
        break;
      case 4: ifc.attach(wall, clean_set(ifc, "工事工種体系_202410_01")); break;  // another version
      default: break;  // no set
    }
    if (i % 2 == 0) contained.push_back(wall);
  }
  ifc.contain(site, contained);

  struct Outcome {
    Findings findings;
    std::vector<ObjectRow> objects;
    std::vector<QuantityRow> quantities;
    std::pair<std::optional<std::string>, std::string> result;
  };
  const std::string path = write(ifc);
  auto run = [&](unsigned threads, std::size_t chunk) {
    Outcome out;
    IfcFileProcessor processor("202504_01", path, cwts, &out.findings);
    processor.set_parallelism(threads, chunk);
    auto model = processor.open_file();
    out.result = processor.convert(*model, out.objects, out.quantities, "202504_01");
    return out;
  };
  const Outcome one = run(1, 1000);
  ASSERT_GT(one.objects.size(), 20u);
  ASSERT_TRUE(one.findings.error_dict().at("model.ifc").contains("ED3101-1"));
  EXPECT_EQ(one.result.second, "202504_01");
  for (auto [threads, chunk] : {std::pair{2u, 1u}, {3u, 2u}, {4u, 7u}, {8u, 4u}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
    const Outcome many = run(threads, chunk);
    EXPECT_EQ(object_rows_to_table(many.objects), object_rows_to_table(one.objects));
    EXPECT_EQ(many.quantities, one.quantities);
    EXPECT_EQ(many.findings.error_dict(), one.findings.error_dict());
    EXPECT_EQ(found_in_order(many.findings), found_in_order(one.findings));
    EXPECT_EQ(many.result, one.result);
  }
}

// An object that cannot be read ends the conversion with the first such object's failure,
// whichever thread met it first.
// A malformed value the conversion cannot do without (here an object's Name) makes the file one
// the reader cannot read: ED3000-1 at the first such instance in object order, whichever threads
// met it, with the value as written, and nothing else of the file kept.
TEST_F(IfcTraversalTest, TheFirstUnreadableObjectMakesTheFileUnreadable) {
  IfcText ifc("IFC4");
  std::vector<int> broken;
  for (int i = 0; i < 24; ++i) {
    if (i == 9 || i == 17) {
      broken.push_back(ifc.add("IFCWALL('2O2Fr$t4X7Zf8NOew3FL" + std::to_string(10 + i) + "',$,@@,$,$,$,$,$,$)"));
      continue;
    }
    const int wall = ifc.element("IFCWALL");
    ifc.attach(wall, clean_set(ifc, i % 2 ? "工事工種体系_202504_01" : "工事工種体系_202404_01"));
  }
  const std::string path = write(ifc);
  for (auto [threads, chunk] : {std::pair{1u, 1000u}, {2u, 1u}, {3u, 4u}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
    Findings own_findings;
    IfcFileProcessor processor("202504_01", path, cwts, &own_findings);
    processor.set_parallelism(threads, chunk);
    auto model = processor.open_file();
    std::vector<ObjectRow> rows(1);  // a row of an earlier file stays
    std::vector<QuantityRow> quantity_rows(1);
    try {
      processor.convert(*model, rows, quantity_rows, "202504_01");
      ADD_FAILURE() << "an unreadable object was converted";
    } catch (const InvalidIfcError& e) {
      EXPECT_EQ(e.code(), "ED3000-1");
    }
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(quantity_rows.size(), 1u);
    const ErrorDict& own_errors = own_findings.error_dict();
    ASSERT_EQ(own_errors.size(), 1u);
    const FileErrors& file = own_errors.at("model.ifc");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file.at("ED3000-1").occurrence_location,
              std::vector<std::string>{"#" + std::to_string(broken.front()) + "の属性値「@@」を読み込めません"});
    EXPECT_TRUE(own_findings.objects().empty());
  }
}

// An element's Representation is needed only once its sets are known: unreadable, it makes the
// file unreadable where the element has a quantity set, and not where two sets of the year
// leave the element without a row before it is asked for.
TEST_F(IfcTraversalTest, AnUnreadableRepresentationCountsOnlyWhereItIsRead) {
  for (const bool two_sets : {false, true}) {
    SCOPED_TRACE(two_sets ? "two sets of the year" : "one set");
    IfcText ifc("IFC4");
    const int wall = ifc.add("IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'W',$,$,$,@@,$,$)");
    ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_01"));
    if (two_sets) ifc.attach(wall, clean_set(ifc, "工事工種体系_202504_02"));
    ifc.attach(ifc.element("IFCWALL"), clean_set(ifc));
    findings = Findings();
    objects.clear();
    quantities.clear();
    if (two_sets) {
      ASSERT_NO_THROW(convert(ifc));
      EXPECT_EQ(objects.size(), 1u);
      EXPECT_EQ(file_errors().at("ED3101-1").occurrence_location,
                std::vector<std::string>{"IfcWall [2O2Fr$t4X7Zf8NOew3FLOH]"});
    } else {
      EXPECT_THROW(convert(ifc), InvalidIfcError);
      EXPECT_TRUE(objects.empty());
      EXPECT_EQ(file_errors().at("ED3000-1").occurrence_location,
                std::vector<std::string>{"#" + std::to_string(wall) + "の属性値「@@」を読み込めません"});
    }
  }
}

// A relation whose object list holds a reference no instance id can be (beyond 64 bits): the
// file cannot be read, and the location shows the list as written.
TEST_F(IfcTraversalTest, AMalformedRelationMakesTheFileUnreadable) {
  IfcText ifc("IFC4");
  const int wall = ifc.element("IFCWALL");
  const int set = clean_set(ifc);
  const int rel = ifc.add("IFCRELDEFINESBYPROPERTIES('1Rel__________________',$,$,$,(#" + std::to_string(wall) +
                          ",#99999999999999999999999)," + ifc.ref(set) + ")");
  EXPECT_THROW(convert(ifc), InvalidIfcError);
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(file_errors().at("ED3000-1").occurrence_location,
            std::vector<std::string>{"#" + std::to_string(rel) + "の属性値「(#" + std::to_string(wall) +
                                     ",#99999999999999999999999)」を読み込めません"});
}

// A malformed value of a property is that property's invalid value: the check of the value
// reports it, the check workbook shows what was written, and the file reads on.
TEST_F(IfcTraversalTest, AMalformedPropertyValueIsReportedAsThatPropertysValue) {
  struct Case {
    const char* what;
    std::string code_property, quantity_property;
    std::string error_column;
    std::string_view entry;   // the row entry that shows the value as written
    std::string entry_value;
  };
  const std::string code = "IFCPROPERTYSINGLEVALUE('\\X2\\4F537CFB30B330FC30C9\\X0\\','1_2_3_4_5',IFCLABEL('A_B_C_D_E'),$)";
  const std::string quantity = "IFCPROPERTYSINGLEVALUE('\\X2\\657091CF\\X0\\','1_2_3_4_5',IFCREAL(12.5),$)";
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const Case cases[] = {
      {"a real with two points", code, replaced(quantity, "IFCREAL(12.5)", "IFCREAL(1.2.3)"), "ED3701-2",
       IfcObjectColumn::QUANTITY_NOMINAL_VALUE, ""},
      {"a unit beyond any instance", code, replaced(quantity, ",$)", ",#99999999999999999999999)"), "ED3701-2",
       IfcObjectColumn::QUANTITY_UNIT, ""},
      {"a code written without quotes", replaced(code, "'1_2_3_4_5'", "1_2_3_4_5"), quantity, "ED3601-3",
       IfcObjectColumn::CODE_DESCRIPTION, "読み取れない値：1_2_3_4_5"},
      {"a code name with a stray character", replaced(code, "IFCLABEL('A_B_C_D_E')", "IFCLABEL('A_B_C_D_E'x)"),
       quantity, "ED3602-3", IfcObjectColumn::CODE_NOMINAL_VALUE, "読み取れない値：IFCLABEL('A_B_C_D_E'x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IfcText ifc("IFC4");
    const int wall = ifc.element("IFCWALL");
    ifc.attach(wall, ifc.pset("工事工種体系_202504_01", {ifc.add(c.code_property), ifc.add(c.quantity_property)}));
    ifc.attach(ifc.element("IFCWALL"), clean_set(ifc));  // read on after it
    findings = Findings();
    objects.clear();
    quantities.clear();
    ASSERT_NO_THROW(convert(ifc));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(error_column(0), c.error_column);
    EXPECT_EQ(error_column(1), "");
    const Value& shown = objects[0].entries.at(std::string(c.entry));
    if (c.entry_value.empty())
      EXPECT_FALSE(shown.is_text() && !shown.text().empty()) << value_to_text(shown);
    else
      EXPECT_EQ(value_to_text(shown), c.entry_value);
  }
}

// The placement of an object with a problem is read while it converts; one whose text cannot be
// read leaves that object unplaced, whatever the object before it had.
TEST_F(IfcTraversalTest, AnUnreadablePlacementLeavesItsObjectUnplaced) {
  const std::vector<std::pair<const char*, std::string>> unreadable = {
      {"not a number", "IFCCARTESIANPOINT((1.#QNAN,0.,0.))"},
      {"a Fortran exponent", "IFCCARTESIANPOINT((1.5D0,0.,0.))"},
      {"a hexadecimal number", "IFCCARTESIANPOINT((0x10,2.,3.))"},
      {"a direction that is not a number", "IFCDIRECTION((1.#QNAN,0.,0.))"},
  };
  IfcText ifc("IFC4", false);
  const int millimetre = ifc.add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)");
  const int units = ifc.add("IFCUNITASSIGNMENT((" + ifc.ref(millimetre) + "))");
  ifc.add("IFCPROJECT('0Project______________',$,'P',$,$,$,$,$," + ifc.ref(units) + ")");
  auto wall_at = [&](const std::string& placement) {
    const int wall = ifc.add("IFCWALL(" + IfcText::str(ifc.guid()) + ",$,'W',$,$," + placement + "," +
                             ifc.ref(ifc.shape()) + ",$,$)");
    ifc.attach(wall, clean_set(ifc, "工事工種体系_202404_01"));  // another month: a problem
    return static_cast<EntityId>(wall);
  };
  const int readable_point = ifc.add("IFCCARTESIANPOINT((1000.,2000.,3000.))");
  const int readable_axes = ifc.add("IFCAXIS2PLACEMENT3D(" + ifc.ref(readable_point) + ",$,$)");
  std::vector<ObjectOrigin> expected = {
      {wall_at(ifc.ref(ifc.add("IFCLOCALPLACEMENT($," + ifc.ref(readable_axes) + ")"))), Point{1, 2, 3}}};
  for (const auto& [what, text] : unreadable) {
    const int item = ifc.add(text);
    const bool direction = text.starts_with("IFCDIRECTION");
    const int axes = ifc.add("IFCAXIS2PLACEMENT3D(" + ifc.ref(direction ? readable_point : item) + ",$," +
                             (direction ? ifc.ref(item) : "$") + ")");
    expected.push_back({wall_at(ifc.ref(ifc.add("IFCLOCALPLACEMENT($," + ifc.ref(axes) + ")"))), std::nullopt});
  }
  IfcFileProcessor processor("202504_01", write(ifc), cwts, &findings);
  processor.set_parallelism(1, 1000);
  auto model = processor.open_file();
  processor.convert(*model, objects, quantities, "202504_01");
  EXPECT_EQ(origins_of(findings), expected);
}

TEST(IfcNameTests, ExtractDate) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"工事工種体系_202504_01", "202504_01"},
      {"x202504_0123", "202504_01"},
      {"工事工種体系_２０２５０４_０１", "２０２５０４_０１"},  // any decimal digits
      {"工事工種体系_2025_01", std::nullopt},
      {"20250_01_202504_02", "202504_02"},
      {"", std::nullopt},
      // Bytes that are no UTF-8 are no digits, an overlong form of one neither.
      {"20250\xC0\xB4_01", std::nullopt},
      {"\xE0\x80\xB2" "02504_01", std::nullopt},
      {"\xFF" "202504_01\xFF", "202504_01"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_date(c.text), c.expected) << c.text;
}

TEST(IfcNameTests, LinkedSetName) {
  EXPECT_TRUE(is_linked_set_name("数量情報_202504_01"));
  EXPECT_TRUE(is_linked_set_name("工事工種体系_٢٠٢٥٠٤_٠١_rest"));
  EXPECT_FALSE(is_linked_set_name("工事工種体系_2025_01"));
  EXPECT_FALSE(is_linked_set_name("工事工種体系202504_01"));
  EXPECT_FALSE(is_linked_set_name("x工事工種体系_202504_01"));
  EXPECT_FALSE(is_linked_set_name("工事工種体系_202504\xC1\x9F" "01"));  // an overlong "_"
  EXPECT_EQ(version_part_of("工事工種体系"), "");
  EXPECT_EQ(version_part_of("数量情報_202504_01"), "202504_01");
  EXPECT_EQ(check_ifc_property_set_version("202504_01x", "202504_01"), std::nullopt);
  EXPECT_EQ(check_ifc_property_set_version("202504_0", "202504_01"), "ED3102-1");
}

// A finished row kept in a pool reads as the row it was: same entries, order and values; a
// change afterwards works on it like on any row; equal values of rows are kept once.
TEST(IfcObjectRows, FrozenRowsReadAsBuilt) {
  auto pool = std::make_shared<EntryPool>();
  EntryList building;
  const std::vector<std::pair<std::string, Value>> entries = {
      {"エラーコード", text("")}, {"GUID", text("0a1b2c3d4e5f6g7h8i9j0k")}, {"構造物名", Value::absent()},
      {"数量_属性値", Value(12.5)}, {"数", Value(3)}, {"欠", Value::missing()}, {"真", Value::boolean(true)}};
  for (const auto& [name, value] : entries) building.set(name, value);
  EntryList frozen = building.freeze(pool);
  EXPECT_TRUE(building.empty());
  ASSERT_EQ(frozen.size(), entries.size());
  std::size_t i = 0;
  for (const auto& [name, value] : frozen) {
    EXPECT_EQ(name, entries[i].first);
    EXPECT_EQ(value, entries[i].second) << name;
    ++i;
  }
  EXPECT_EQ(frozen.at("数量_属性値"), Value(12.5));
  EXPECT_EQ(std::as_const(frozen).find("無い"), nullptr);

  EntryList other;
  other.set("GUID", text("0a1b2c3d4e5f6g7h8i9j0k"));
  other.set("エラーコード", text("ED3600-1"));
  EntryList second = other.freeze(pool);
  EXPECT_EQ(&second.at("GUID"), &frozen.at("GUID"));
  EXPECT_EQ(second.at("エラーコード"), text("ED3600-1"));
  EXPECT_EQ(frozen.at("エラーコード"), text(""));

  frozen.set("エラーコード", text("ED3201-1"));
  frozen.set("新", Value(1));
  EXPECT_EQ(frozen.at("エラーコード"), text("ED3201-1"));
  EXPECT_EQ(frozen.size(), entries.size() + 1);
  EXPECT_EQ(second.at("エラーコード"), text("ED3600-1"));
}

// Past the point where an entry's values are kept without a lookup (nearly all different),
// every row still reads its own values, and the repeated values of other entries stay shared.
TEST(IfcObjectRows, ManyDistinctValuesStillReadBack) {
  auto pool = std::make_shared<EntryPool>();
  std::vector<EntryList> rows;
  for (int i = 0; i < 5000; ++i) {
    EntryList row;
    row.set("ファイル名", text("model.ifc"));
    row.set("GUID", Value("guid-" + std::to_string(i % 4000)));
    row.set("数量_属性値", Value(i % 3));
    rows.push_back(row.freeze(pool));
  }
  for (int i = 0; i < 5000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].at("GUID"), Value("guid-" + std::to_string(i % 4000)));
    ASSERT_EQ(rows[i].at("数量_属性値"), Value(i % 3));
    ASSERT_EQ(&rows[i].at("ファイル名"), &rows[0].at("ファイル名"));
  }
}

// Consecutive rows' values of one entry that look alike but differ (kinds with the same bits,
// zero and negative zero, an empty text and no value) each read back as themselves; an equal
// value, met again after others, shares the first one's place.
TEST(IfcObjectRows, AlikeValuesOfConsecutiveRowsKeepApart) {
  auto pool = std::make_shared<EntryPool>();
  const std::vector<Value> values = {Value(0.0), Value(-0.0),     Value(1),        Value::boolean(true),
                                     Value(1.0), text("1"),       Value::absent(), Value::missing(),
                                     text(""),   Value(0),        Value::boolean(false), Value(0.0)};
  std::vector<EntryList> rows;
  for (const Value& value : values) {
    EntryList row;
    row.set("値", value);
    rows.push_back(row.freeze(pool));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    const Value& back = rows[i].at("値");
    ASSERT_EQ(back.kind(), values[i].kind());
    EXPECT_EQ(back, values[i]);
    if (back.is_real()) EXPECT_EQ(std::signbit(back.as_real()), std::signbit(values[i].as_real()));
  }
  EXPECT_EQ(&rows.back().at("値"), &rows.front().at("値"));
  EXPECT_NE(&rows[1].at("値"), &rows[0].at("値"));
}

// Rows share one list per distinct list of texts; lists that differ, however their texts would
// run together, stay apart; past the pool's size a list is its own, equal all the same.
TEST(IfcQuantityRows, EqualAnswerListsAreSharedAndOthersKeptApart) {
  SharedTextsPool pool;
  const SharedTexts first = pool.share({"材質_X", "寸法_大"});
  const SharedTexts again = pool.share({"材質_X", "寸法_大"});
  EXPECT_EQ(&first.texts(), &again.texts());
  EXPECT_EQ(first, (std::vector<std::string>{"材質_X", "寸法_大"}));
  const std::vector<std::vector<std::string>> apart = {{"a", "b"}, {"ab"}, {"a1:b"}, {"1:a", "b"}, {}, {""}};
  std::vector<SharedTexts> shared;
  for (const auto& texts : apart) shared.push_back(pool.share(std::vector<std::string>(texts)));
  for (std::size_t i = 0; i < apart.size(); ++i) {
    EXPECT_EQ(shared[i], apart[i]);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(&shared[i].texts(), &shared[j].texts()) << i << " " << j;
  }
  for (int k = 0; k < 20000; ++k) pool.share({std::to_string(k)});
  const SharedTexts late = pool.share({"late"});
  EXPECT_EQ(late, pool.share({"late"}));
  EXPECT_EQ(SharedTexts(), std::vector<std::string>{});
}

// The sheet written from the rows has the cells of the table made from them, whatever order
// and set of entries each row has.
TEST(IfcObjectRows, SheetHasTheCellsOfTheTable) {
  auto pool = std::make_shared<EntryPool>();
  std::vector<ObjectRow> rows(3);
  rows[0].entries.set("エラーコード", text(""));
  rows[0].entries.set("GUID", text("g1"));
  rows[0].entries.set("数量_属性値", Value(2.5));
  rows[1].entries.set("数量_属性値", Value(7));
  rows[1].entries.set("規格_1_材質_属性値", Value::absent());
  rows[1].entries.set("エラーコード", text("ED3600-1"));
  rows[2].entries.set("GUID", text("g3"));
  rows[2].entries = rows[2].entries.freeze(pool);
  const Table table = object_rows_to_table(rows);
  const ObjectRowsSheet sheet(rows);
  ASSERT_EQ(sheet.column_count(), table.column_count());
  ASSERT_EQ(sheet.row_count(), table.row_count());
  std::vector<const Value*> cells(sheet.column_count());
  for (std::size_t c = 0; c < table.column_count(); ++c) EXPECT_EQ(sheet.header(c), table.columns[c].name);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    sheet.row(r, cells);
    for (std::size_t c = 0; c < table.column_count(); ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const Value& expected = table.columns[c].cells[r];
      if (cells[c]) EXPECT_EQ(*cells[c], expected);
      else EXPECT_EQ(expected.kind(), Value::Kind::Missing);
    }
  }
}

TEST(IfcObjectTable, UnionOfEntriesInFirstAppearanceOrder) {
  EXPECT_EQ(object_rows_to_table({}).column_count(), 0u);
  ObjectRow a, b;
  a.entries.set("エラーコード", text(""));
  a.entries.set("規格_1_材質_属性値", text("2_X"));
  b.entries.set("エラーコード", text("ED3600-1"));
  b.entries.set("数量_属性値", Value(3));
  b.entries.set("規格_1_材質_属性値", Value::absent());
  Table t = object_rows_to_table({a, b});
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"エラーコード", "規格_1_材質_属性値", "数量_属性値"}));
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.at(0, "規格_1_材質_属性値"), text("2_X"));
  EXPECT_TRUE(t.at(1, "規格_1_材質_属性値").is_absent());
  EXPECT_EQ(t.at(0, "数量_属性値").kind(), Value::Kind::Missing);
  EXPECT_EQ(t.at(1, "数量_属性値"), Value(3));
}

}  // namespace
}  // namespace velmora::ifc::testing
