// What the package reads of a model: the project's length unit, the placement origins of the
// objects that have problems (the placement chain to the world, in metres), the project's
// GlobalId, the header's time stamp, and which objects have which code.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bcf/model_problems.h"
#include "fixtures/temp_folder.h"
#include "ifc/step/model.h"
#include "shared/platform.h"

namespace velmora::bcf {
namespace {

// An IFC4 model: the given instances after a project with the given unit assignment (#90).
std::unique_ptr<ifc::Model> model_with(const std::string& units, const std::string& instances) {
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('m.ifc','2025-04-01T09:30:00',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      "#1=IFCPROJECT('2$nHf3eKRs3p0mTYzpiVOX',$,'P',$,$,$,$,$," + std::string(units.empty() ? "$" : "#90") + ");\n";
  if (!units.empty()) text += "#90=IFCUNITASSIGNMENT((" + units + "));\n";
  text += instances + "ENDSEC;\nEND-ISO-10303-21;\n";
  return ifc::Model::from_bytes(text);
}

const char* METRE = "#91=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
const char* MILLIMETRE = "#91=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";

TEST(ProjectLengthUnit, TurnsTheProjectsUnitIntoMetres) {
  struct Case {
    const char* what;
    std::string units;
    std::string instances;
    std::optional<double> metres;
  };
  const Case cases[] = {
      {"metre", "#91", METRE, 1.0},
      {"millimetre", "#91", MILLIMETRE, 0.001},
      {"centimetre after an area unit", "#92,#91",
       "#91=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);\n#92=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);\n", 0.01},
      {"foot by conversion", "#93",
       std::string(METRE) + "#92=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#91);\n"
                            "#94=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                            "#93=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'FOOT',#92);\n",
       0.3048},
      {"inch of a millimetre base", "#93",
       std::string(MILLIMETRE) + "#92=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(25.4),#91);\n"
                                 "#94=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                                 "#93=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'INCH',#92);\n",
       0.0254},
      {"no unit assignment", "", "", std::nullopt},
      {"no length unit", "#92", "#92=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);\n", std::nullopt},
      {"a length unit that is not the metre", "#91", "#91=IFCSIUNIT(*,.LENGTHUNIT.,$,.GRAM.);\n", std::nullopt},
      {"a conversion without a factor", "#93",
       "#94=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n#93=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'FOOT',$);\n",
       std::nullopt},
      {"a unit missing from the file", "#95", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = model_with(c.units, c.instances);
    const std::optional<double> metres = ifc::project_length_unit(*model);
    ASSERT_EQ(metres.has_value(), c.metres.has_value());
    if (metres) {
      EXPECT_NEAR(*metres, *c.metres, 1e-15);
    }
  }
}

// Placements of a storey (5 m up, turned a quarter round the z axis) and of objects in it.
const std::string PLACEMENTS =
    "#10=IFCCARTESIANPOINT((0.,0.,5000.));\n#11=IFCDIRECTION((0.,0.,1.));\n#12=IFCDIRECTION((0.,1.,0.));\n"
    "#13=IFCAXIS2PLACEMENT3D(#10,#11,#12);\n#14=IFCLOCALPLACEMENT($,#13);\n"
    // a wall 1000 mm along the storey's x axis, which points along the world's y axis
    "#20=IFCCARTESIANPOINT((1000.,0.,0.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n#22=IFCLOCALPLACEMENT(#14,#21);\n"
    "#23=IFCWALL('0Wall_________________',$,'W',$,$,#22,$,$,$);\n"
    // a beam placed in 2D, (2000, 500) in the storey
    "#30=IFCCARTESIANPOINT((2000.,500.));\n#31=IFCAXIS2PLACEMENT2D(#30,$);\n#32=IFCLOCALPLACEMENT(#14,#31);\n"
    "#33=IFCBEAM('0Beam_________________',$,'B',$,$,#32,$,$,$);\n"
    // a column on a grid placement: not read
    "#40=IFCGRIDPLACEMENT($,$,$);\n#41=IFCCOLUMN('0Column_______________',$,'C',$,$,#40,$,$,$);\n"
    // a slab whose placement is relative to itself: a loop
    "#50=IFCLOCALPLACEMENT(#50,#21);\n#51=IFCSLAB('0Slab_________________',$,'S',$,$,#50,$,$,$);\n"
    // a footing without a placement, and one with an axis along the reference direction
    "#60=IFCFOOTING('0Footing______________',$,'F',$,$,$,$,$,$);\n"
    "#70=IFCAXIS2PLACEMENT3D(#20,#11,#11);\n#71=IFCLOCALPLACEMENT($,#70);\n"
    "#72=IFCMEMBER('0Member_______________',$,'M',$,$,#71,$,$,$);\n"
    // a proxy that is not among the objects with problems
    "#80=IFCBUILDINGELEMENTPROXY('0Proxy________________',$,'X',$,$,#22,$,$,$);\n";

ModelProblems problems_of(const std::vector<std::string>& guids) {
  ModelProblems p;
  p.file_name = "m.ifc";
  std::vector<std::size_t>& places = p.codes["ED3701-3"];
  for (const std::string& guid : guids) {
    places.push_back(p.objects.size());
    p.objects.push_back({guid, std::nullopt});
  }
  return p;
}

// The origins found, by GlobalId.
std::map<std::string, Point> origins_of(const ModelProblems& p) {
  std::map<std::string, Point> origins;
  for (const ProblemObject& o : p.objects)
    if (o.origin) origins.emplace(o.guid, *o.origin);
  return origins;
}

TEST(ReadModel, GivesTheOriginsOfReadablePlacementsInMetres) {
  const auto model = model_with("#91", std::string(MILLIMETRE) + PLACEMENTS);
  ModelProblems p = problems_of({"0Wall_________________", "0Beam_________________", "0Column_______________",
                                 "0Slab_________________", "0Footing______________", "0Member_______________",
                                 "0Unknown______________"});
  read_model(p, *model);
  EXPECT_EQ(p.project_guid, "2$nHf3eKRs3p0mTYzpiVOX");
  const std::map<std::string, Point> origins = origins_of(p);
  ASSERT_EQ(origins.size(), 2u);
  const Point wall = origins.at("0Wall_________________");
  EXPECT_NEAR(wall.x, 0.0, 1e-12);
  EXPECT_NEAR(wall.y, 1.0, 1e-12);
  EXPECT_NEAR(wall.z, 5.0, 1e-12);
  const Point beam = origins.at("0Beam_________________");
  EXPECT_NEAR(beam.x, -0.5, 1e-12);
  EXPECT_NEAR(beam.y, 2.0, 1e-12);
  EXPECT_NEAR(beam.z, 5.0, 1e-12);
}

TEST(ReadModel, WithoutALengthUnitKeepsTheSelectionWithoutOrigins) {
  const auto model = model_with("", PLACEMENTS);
  ModelProblems p = problems_of({"0Wall_________________"});
  read_model(p, *model);
  EXPECT_EQ(p.project_guid, "2$nHf3eKRs3p0mTYzpiVOX");
  EXPECT_TRUE(origins_of(p).empty());
  EXPECT_EQ(p.guids_of("ED3701-3"), std::vector<std::string>{"0Wall_________________"});
}

TEST(ReadModel, WithMalformedPlacementValuesReadsTheOthers) {
  const std::string broken =
      std::string(METRE) + "#10=IFCCARTESIANPOINT(('x',0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
                           "#12=IFCLOCALPLACEMENT($,#11);\n#13=IFCWALL('0Bad__________________',$,'W',$,$,#12,$,$,$);\n"
                           "#14=IFCLOCALPLACEMENT(#99,#21);\n#15=IFCWALL('0Dangling_____________',$,'W',$,$,#14,$,$,$);\n"
                           "#20=IFCCARTESIANPOINT((3.,4.,0.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
                           "#22=IFCLOCALPLACEMENT($,#21);\n#23=IFCWALL('0Good_________________',$,'W',$,$,#22,$,$,$);\n";
  const auto model = model_with("#91", broken);
  ModelProblems p = problems_of({"0Bad__________________", "0Dangling_____________", "0Good_________________"});
  read_model(p, *model);
  EXPECT_EQ(origins_of(p), (std::map<std::string, Point>{{"0Good_________________", {3, 4, 0}}}));
}

// Findings of m.ifc as a walk records them: objects with a row of the object sheet and their
// codes, located objects without a row, codes of the file as a whole.
struct WalkFindings {
  Findings findings;
  std::uint32_t next_row = 0;

  std::uint32_t object(const char* guid, ifc::EntityId instance, bool with_row, std::optional<Point> origin,
                       bool placed) {
    const std::uint32_t o =
        findings.add_object(instance, guid ? std::optional<std::string_view>(guid) : std::nullopt, "IfcWall",
                            with_row ? next_row++ : NO_INDEX);
    findings.objects()[o].origin = origin;
    findings.objects()[o].placed = placed;
    return o;
  }
  // An object with a row and its codes; the walk placed it when placed is set.
  void rowed(const char* guid, std::vector<const char*> codes, ifc::EntityId instance = 0,
             std::optional<Point> origin = std::nullopt, bool placed = false, const char* file = "m.ifc") {
    const std::uint32_t o = object(guid, instance, true, origin, placed);
    for (const char* code : codes) findings.add_at_object(findings.file(file), code, o);
  }
  void located(const char* guid, const char* code, ifc::EntityId instance = 0,
               std::optional<Point> origin = std::nullopt, bool placed = false) {
    findings.add_at_object(findings.file("m.ifc"), code, object(guid, instance, false, origin, placed), {}, true);
  }
};

TEST(GatherObjects, TakesObjectsWithRowsThenTheLocatedOnes) {
  WalkFindings walk;
  walk.rowed("0OtherFile____________", {"ED3300-1"}, 0, std::nullopt, false, "other.ifc");
  walk.rowed("0Both_________________", {"ED3300-1", "ED3400-1"});
  walk.located("0Several______________", "ED3101-1");  // met among the rows
  walk.rowed("0Both_________________", {"ED3300-1"});  // the same object again
  walk.rowed(nullptr, {"ED3300-1"});                    // no GlobalId: nothing to select
  walk.rowed("0Second_______________", {"ED3300-1"});
  walk.located("0Again________________", "ED3101-1");
  walk.located("0Again________________", "ED3101-1");
  walk.findings.add(walk.findings.file("m.ifc"), "ED3100-1");
  ModelProblems p;
  p.file_name = "m.ifc";
  gather_objects(p, walk.findings);
  using V = std::vector<std::string>;
  std::vector<std::string> codes;
  for (const auto& [code, places] : p.codes) codes.push_back(code);
  EXPECT_EQ(codes, (V{"ED3300-1", "ED3400-1", "ED3101-1", "ED3100-1"}));  // the log's order
  EXPECT_EQ(p.guids_of("ED3300-1"), (V{"0Both_________________", "0Second_______________"}));
  EXPECT_EQ(p.guids_of("ED3400-1"), (V{"0Both_________________"}));
  EXPECT_EQ(p.guids_of("ED3101-1"), (V{"0Several______________", "0Again________________"}));
  EXPECT_EQ(p.guids_of("ED3100-1"), V{});
  // An object met under several codes is one object.
  std::vector<std::string> objects;
  for (const ProblemObject& o : p.objects) objects.push_back(o.guid);
  EXPECT_EQ(objects, (V{"0Both_________________", "0Second_______________", "0Several______________",
                        "0Again________________"}));
}

// The placements of a run's objects are read from the instances the findings name; objects
// whose instance is not known are looked for by their GlobalId. The twin walls share a
// GlobalId: the row's own instance gives the origin, not the first one written.
TEST(ModelProblems, PlacesObjectsByTheInstancesTheRunNamed) {
  auto placed = [](int first, int x) {
    const std::string n = std::to_string(first);
    return "#" + n + "=IFCCARTESIANPOINT((" + std::to_string(x) + ".,0.,0.));\n#" + std::to_string(first + 1) +
           "=IFCAXIS2PLACEMENT3D(#" + n + ",$,$);\n#" + std::to_string(first + 2) + "=IFCLOCALPLACEMENT($,#" +
           std::to_string(first + 1) + ");\n";
  };
  const std::string instances =
      std::string(METRE) + placed(10, 1) + "#13=IFCWALL('0Twin_________________',$,'W',$,$,#12,$,$,$);\n" +
      placed(20, 2) + "#23=IFCWALL('0Twin_________________',$,'W',$,$,#22,$,$,$);\n" + placed(30, 3) +
      "#33=IFCBEAM('0Located______________',$,'B',$,$,#32,$,$,$);\n" + placed(40, 4) +
      "#43=IFCCOLUMN('0Unrowed______________',$,'C',$,$,#42,$,$,$);\n" + placed(50, 5) +
      "#53=IFCSLAB('0Unlocated____________',$,'S',$,$,#52,$,$,$);\n"
      "#60=IFCACTOR('0Actor________________',$,'A',$,$,#12);\n";  // its sixth attribute is no placement
  const auto model = model_with("#91", instances);
  WalkFindings walk;
  walk.rowed("0Twin_________________", {"ED3701-3"}, 23);
  walk.rowed("0Unrowed______________", {"ED3701-3"});
  walk.rowed("0Actor________________", {"ED3701-3"}, 60);  // not a product: not placed
  walk.located("0Located______________", "ED3101-1", 33);
  walk.located("0Unlocated____________", "ED3101-1");
  const std::optional<ModelProblems> p = model_problems("m.ifc", "missing.ifc", model.get(), walk.findings);
  ASSERT_TRUE(p.has_value());
  using V = std::vector<std::string>;
  EXPECT_EQ(p->guids_of("ED3701-3"), (V{"0Twin_________________", "0Unrowed______________", "0Actor________________"}));
  EXPECT_EQ(p->guids_of("ED3101-1"), (V{"0Located______________", "0Unlocated____________"}));
  struct Case {
    const char* guid;
    Point origin;
  };
  const Case cases[] = {{"0Twin_________________", {2, 0, 0}},
                        {"0Located______________", {3, 0, 0}},
                        {"0Unrowed______________", {4, 0, 0}},
                        {"0Unlocated____________", {5, 0, 0}}};
  const std::map<std::string, Point> origins = origins_of(*p);
  EXPECT_EQ(origins.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    ASSERT_TRUE(origins.contains(c.guid));
    EXPECT_EQ(origins.at(c.guid), c.origin);
  }
  EXPECT_EQ(p->project_guid, "2$nHf3eKRs3p0mTYzpiVOX");
}

// Origins the conversion read are taken as they are: one it found, and one it could not read,
// which is not read again. Objects it did not place are read from the model.
TEST(ModelProblems, TakesTheOriginsTheConversionRead) {
  auto wall = [](int id, const char* guid, int x) {
    const std::string n = std::to_string(id);
    return "#" + std::to_string(id - 3) + "=IFCCARTESIANPOINT((" + std::to_string(x) + ".,0.,0.));\n#" +
           std::to_string(id - 2) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(id - 3) + ",$,$);\n#" +
           std::to_string(id - 1) + "=IFCLOCALPLACEMENT($,#" + std::to_string(id - 2) + ");\n#" + n + "=IFCWALL('" +
           guid + "',$,'W',$,$,#" + std::to_string(id - 1) + ",$,$,$);\n";
  };
  const auto model = model_with("#91", std::string(METRE) + wall(13, "0Given________________", 1) +
                                           wall(23, "0Unreadable___________", 2) + wall(33, "0Unread_______________", 3));
  WalkFindings walk;
  walk.rowed("0Given________________", {"ED3701-3"}, 13, Point{7, 8, 9}, true);
  walk.rowed("0Unreadable___________", {"ED3701-3"}, 23, std::nullopt, true);
  walk.rowed("0Unread_______________", {"ED3701-3"}, 33);
  const std::optional<ModelProblems> p = model_problems("m.ifc", "missing.ifc", model.get(), walk.findings);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(origins_of(*p), (std::map<std::string, Point>{{"0Given________________", {7, 8, 9}},
                                                          {"0Unread_______________", {3, 0, 0}}}));
}

// Objects the conversion did not place are read from the model by their instances: one whose
// placement text cannot be read stays unplaced, even read right after one that could be.
TEST(ModelProblems, AnUnreadablePlacementLeavesItsObjectUnplaced) {
  const char* unreadable[] = {"IFCCARTESIANPOINT((1.#QNAN,0.,0.))", "IFCCARTESIANPOINT((1.5D0,0.,0.))",
                              "IFCCARTESIANPOINT((0x10,2.,3.))"};
  std::string instances = std::string(METRE) +
                          "#10=IFCCARTESIANPOINT((1.,2.,3.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
                          "#12=IFCLOCALPLACEMENT($,#11);\n#13=IFCWALL('0Readable_____________',$,'W',$,$,#12,$,$,$);\n"
                          "#20=IFCDIRECTION((1.#QNAN,0.,0.));\n#21=IFCAXIS2PLACEMENT3D(#10,$,#20);\n"
                          "#22=IFCLOCALPLACEMENT($,#21);\n#23=IFCWALL('0NanDirection_________',$,'W',$,$,#22,$,$,$);\n";
  WalkFindings walk;
  walk.rowed("0Readable_____________", {"ED3701-3"}, 13);
  walk.rowed("0NanDirection_________", {"ED3701-3"}, 23);
  std::vector<std::string> guids;
  for (int k = 0; k < 3; ++k) {
    const int id = 30 + 10 * k;
    guids.push_back("0Unreadable" + std::to_string(k) + "__________");
    instances += "#" + std::to_string(id) + "=" + unreadable[k] + ";\n#" + std::to_string(id + 1) +
                 "=IFCAXIS2PLACEMENT3D(#" + std::to_string(id) + ",$,$);\n#" + std::to_string(id + 2) +
                 "=IFCLOCALPLACEMENT($,#" + std::to_string(id + 1) + ");\n#" + std::to_string(id + 3) + "=IFCWALL('" +
                 guids.back() + "',$,'W',$,$,#" + std::to_string(id + 2) + ",$,$,$);\n";
  }
  for (int k = 0; k < 3; ++k) walk.rowed(guids[k].c_str(), {"ED3701-3"}, static_cast<ifc::EntityId>(33 + 10 * k));
  const auto model = model_with("#91", instances);
  const std::optional<ModelProblems> p = model_problems("m.ifc", "missing.ifc", model.get(), walk.findings);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->objects.size(), 5u);
  EXPECT_EQ(origins_of(*p), (std::map<std::string, Point>{{"0Readable_____________", {1, 2, 3}}}));
}

// A run keeps a record of each converted file while its model is open (its identity) and
// gathers its problems later from the findings, without the model: objects take the origins
// the walk read, and an object the walk did not place stays without an origin.
TEST(ConvertedFile, GivesTheProblemsWithoutTheModel) {
  const std::string instances = std::string(METRE) +
                                "#13=IFCWALL('0Rowed________________',$,'W',$,$,$,$,$,$);\n"
                                "#23=IFCBEAM('0Located______________',$,'B',$,$,$,$,$,$);\n"
                                "#33=IFCSLAB('0Unplaced_____________',$,'S',$,$,$,$,$,$);\n";
  fixtures::TempFolder folder;
  const auto path = folder.write("m.ifc", "ISO-10303-21;\nHEADER;\nFILE_NAME('m','2025-04-01T09:30:00',(''),(''),'','','');\n"
                                          "ENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n");
  auto model = model_with("#91", instances);
  WalkFindings walk;
  walk.rowed("0Other________________", {"ED3701-3"}, 0, std::nullopt, false, "other.ifc");
  walk.rowed("0Rowed________________", {"ED3701-3"}, 13, Point{1, 0, 0}, true);
  walk.located("0Located______________", "ED3101-1", 23, Point{2, 0, 0}, true);
  walk.rowed("0Unplaced_____________", {"ED3701-3"}, 33);
  std::optional<ConvertedFile> file = converted_file("m.ifc", path_to_utf8(path), model.get(), walk.findings);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->project_guid, "2$nHf3eKRs3p0mTYzpiVOX");
  EXPECT_EQ(file->time_stamp, "2025-04-01T09:30:00");
  model.reset();

  const ModelProblems p = problems_of(*file, walk.findings);
  using V = std::vector<std::string>;
  EXPECT_EQ(p.guids_of("ED3701-3"), (V{"0Rowed________________", "0Unplaced_____________"}));
  EXPECT_EQ(p.guids_of("ED3101-1"), V{"0Located______________"});
  EXPECT_EQ(origins_of(p), (std::map<std::string, Point>{{"0Rowed________________", {1, 0, 0}},
                                                         {"0Located______________", {2, 0, 0}}}));
  EXPECT_EQ(p.project_guid, "2$nHf3eKRs3p0mTYzpiVOX");

  EXPECT_EQ(converted_file("clean.ifc", path_to_utf8(path), nullptr, walk.findings), std::nullopt);
}

TEST(HeaderTimeStamp, IsReadFromTheHeaderAsWritten) {
  fixtures::TempFolder folder;
  struct Case {
    std::string text;
    std::string stamp;
  };
  const std::string tail = "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
  const Case cases[] = {
      {"ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('a','2025-04-01T09:30:00',(''),(''),'','','');\n" + tail,
       "2025-04-01T09:30:00"},
      {"\xEF\xBB\xBFiso-10303-21; header; /* note */ file_name('a','x y',(),(),'','',''); " + tail, "x y"},
      {"ISO-10303-21;\nHEADER;\nFILE_NAME('a',$,(''),(''),'','','');\n" + tail, ""},
      {"ISO-10303-21;\nHEADER;\n" + tail, ""},
      {"ISO-10303-21;\nHEADER;\nFILE_NAME('a','2025", ""},
      {"not a model at all", ""},
  };
  for (const Case& c : cases) {
    const auto path = folder.write("m.ifc", c.text);
    EXPECT_EQ(read_header_time_stamp(path), c.stamp) << c.text;
  }
  EXPECT_EQ(read_header_time_stamp(folder.path() / "missing.ifc"), "");
}

}  // namespace
}  // namespace velmora::bcf
