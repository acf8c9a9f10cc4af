// Placement origins of products: the usual written form is read straight from the text, any
// other form by the general reader, and both must give the same answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/step_text.h"
#include "ifc/placement.h"
#include "ifc/step/model.h"

namespace velmora::ifc {
namespace {

// An IFC4 model in millimetres holding the given instances; the wall to place is #13.
std::unique_ptr<Model> model_with(const std::string& instances, const std::string& schema = "IFC4") {
  const std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('m.ifc','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('" + schema + "'));\nENDSEC;\nDATA;\n"
      "#1=IFCPROJECT('2$nHf3eKRs3p0mTYzpiVOX',$,'P',$,$,$,$,$,#90);\n#90=IFCUNITASSIGNMENT((#91));\n"
      "#91=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n" +
      instances + "ENDSEC;\nEND-ISO-10303-21;\n";
  return Model::from_bytes(text);
}

const std::string POINT = "#10=IFCCARTESIANPOINT((1000.,2000.,3000.));\n";
const std::string AXES = "#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n";
const std::string PLACEMENT = "#12=IFCLOCALPLACEMENT($,#11);\n";
const std::string WALL = "#13=IFCWALL('0Wall_________________',$,'W',$,$,#12,$,$,$);\n";

TEST(PlacementReader, EveryWrittenFormGivesTheSameOrigin) {
  struct Case {
    const char* what;
    std::string instances;
    std::optional<Point> origin;
  };
  const Point at{1, 2, 3};
  const Case cases[] = {
      {"plain", POINT + AXES + PLACEMENT + WALL, at},
      {"blanks and line breaks", "#10=IFCCARTESIANPOINT( ( 1000. ,\n 2000., 3000. ) );\n#11=IFCAXIS2PLACEMENT3D( #10 , $ ,$ );\n"
                                 "#12=IFCLOCALPLACEMENT( $ ,\n#11 );\n#13=IFCWALL('0Wall_________________', $,'W',$,$, #12 ,$,$,$);\n",
       at},
      {"comments", "#10=IFCCARTESIANPOINT((1000./* x */,2000.,3000.));\n#11=IFCAXIS2PLACEMENT3D(#10,/* no axis */$,$);\n" +
                       PLACEMENT + "#13=IFCWALL('0Wall_________________',/* owner */$,'W',$,$,#12,$,$,$);\n",
       at},
      {"signs, exponents and integers", "#10=IFCCARTESIANPOINT((+1.E3,2000,3.0E+03));\n" + AXES + PLACEMENT + WALL, at},
      {"a name with quotes, commas and parentheses",
       POINT + AXES + PLACEMENT + "#13=IFCWALL('0Wall_________________',$,'W, (it''s) ''x'',',$,$,#12,$,$,$);\n", at},
      {"two coordinates", "#10=IFCCARTESIANPOINT((1000.,2000.));\n" + AXES + PLACEMENT + WALL, Point{1, 2, 0}},
      {"a turned parent",
       POINT + AXES + "#12=IFCLOCALPLACEMENT(#22,#11);\n" + WALL +
           "#20=IFCDIRECTION((0.,1.,0.));\n#21=IFCAXIS2PLACEMENT3D(#23,$,#20);\n#22=IFCLOCALPLACEMENT($,#21);\n"
           "#23=IFCCARTESIANPOINT((0.,0.,1000.));\n",
       Point{-2, 1, 4}},
      {"no placement", "#13=IFCWALL('0Wall_________________',$,'W',$,$,$,$,$,$);\n", std::nullopt},
      {"a derived parent", POINT + AXES + "#12=IFCLOCALPLACEMENT(*,#11);\n" + WALL, std::nullopt},
      {"a typed value for a reference", POINT + AXES + "#12=IFCLOCALPLACEMENT(IFCLABEL('x'),#11);\n" + WALL, std::nullopt},
      {"a reference to nothing", POINT + AXES + "#12=IFCLOCALPLACEMENT($,#99);\n" + WALL, std::nullopt},
      {"a point with four coordinates", "#10=IFCCARTESIANPOINT((1.,2.,3.,4.));\n" + AXES + PLACEMENT + WALL,
       std::nullopt},
      {"a point of another kind", "#10=IFCDIRECTION((1000.,2000.,3000.));\n" + AXES + PLACEMENT + WALL, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = model_with(c.instances);
    const std::optional<double> metres = project_length_unit(*model);
    ASSERT_EQ(metres, 0.001);
    PlacementReader reader(*model);
    const std::optional<Point> origin = reader.product_origin(13, *metres);
    ASSERT_EQ(origin.has_value(), c.origin.has_value());
    if (origin) {
      EXPECT_NEAR(origin->x, c.origin->x, 1e-12);
      EXPECT_NEAR(origin->y, c.origin->y, 1e-12);
      EXPECT_NEAR(origin->z, c.origin->z, 1e-12);
    }
  }
}

// A name with \S\' as Japanese exporters write it before the placement: the quick reader skips
// it as the general reader reads it.
TEST(PlacementReader, EscapedQuoteInANameBeforeThePlacement) {
  for (const auto& c : test::escaped_quote_strings()) {
    SCOPED_TRACE(c.what);
    const auto model = model_with(POINT + AXES + PLACEMENT + "#13=IFCWALL('0Wall_________________',$," + c.written +
                                  ",'D',$,#12,$,$,$);\n");
    PlacementReader reader(*model);
    const std::optional<Point> origin = reader.product_origin(13, 0.001);
    ASSERT_TRUE(origin.has_value());
    EXPECT_NEAR(origin->x, 1, 1e-12);
    EXPECT_NEAR(origin->y, 2, 1e-12);
    EXPECT_NEAR(origin->z, 3, 1e-12);
  }
}

// Only products are placed: an object of another kind has no placement to read.
TEST(PlacementReader, AnObjectThatIsNoProductHasNoOrigin) {
  const auto model = model_with(POINT + AXES + PLACEMENT + "#13=IFCACTOR('0Actor________________',$,'A',$,$,#12);\n");
  PlacementReader reader(*model);
  EXPECT_EQ(reader.product_origin(13, 1.0), std::nullopt);
  EXPECT_EQ(reader.product_origin(77, 1.0), std::nullopt);  // no such instance
}

// A linear placement (IFC4X3) is read by its Cartesian position, in the parent's frame as a
// local placement is; without one, or with another kind of position, it has no origin here.
TEST(PlacementReader, ALinearPlacementStandsWhereItsCartesianPositionSays) {
  const std::string parent =
      "#20=IFCCARTESIANPOINT((0.,0.,1000.));\n#21=IFCAXIS2PLACEMENT3D(#20,$,$);\n#22=IFCLOCALPLACEMENT($,#21);\n"
      "#30=IFCAXIS2PLACEMENTLINEAR(#31,$,$);\n#31=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(5.),$,$,$,#32);\n"
      "#32=IFCPOLYLINE((#20,#10));\n";
  struct Case {
    const char* what;
    std::string placement;
    std::optional<Point> origin;
  };
  const Case cases[] = {
      {"in the world", "#12=IFCLINEARPLACEMENT($,#30,#11);\n", Point{1, 2, 3}},
      {"in a parent", "#12=IFCLINEARPLACEMENT(#22,#30,#11);\n", Point{1, 2, 4}},
      {"a parent of a local placement", "#12=IFCLOCALPLACEMENT(#40,#11);\n#40=IFCLINEARPLACEMENT($,#30,#21);\n",
       Point{1, 2, 4}},
      {"without a Cartesian position", "#12=IFCLINEARPLACEMENT($,#30,$);\n", std::nullopt},
      {"with a 2D position", "#12=IFCLINEARPLACEMENT($,#30,#41);\n#41=IFCAXIS2PLACEMENT2D(#10,$);\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = model_with(POINT + AXES + c.placement + parent + WALL, "IFC4X3_ADD2");
    ASSERT_EQ(project_length_unit(*model), 0.001);
    PlacementReader reader(*model);
    EXPECT_EQ(reader.product_origin(13, 0.001), c.origin);
  }
}

// A chain of placements, each in the one before: the first 65 can be read, those deeper cannot.
// The answers are the same whatever was asked before, by one reader or by fresh ones.
TEST(PlacementReader, DeepChainsGiveTheSameAnswersInAnyOrder) {
  const int levels = 90;
  std::string instances = "#10=IFCCARTESIANPOINT((1000.,0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n";
  for (int k = 1; k <= levels; ++k)
    instances += "#" + std::to_string(100 + k) + "=IFCLOCALPLACEMENT(" + (k == 1 ? "$" : "#" + std::to_string(99 + k)) +
                 ",#11);\n#" + std::to_string(1000 + k) + "=IFCWALL('0Wall_________________',$,'W',$,$,#" +
                 std::to_string(100 + k) + ",$,$,$);\n";
  // a loop of two below the chain's top
  instances += "#200=IFCLOCALPLACEMENT(#201,#11);\n#201=IFCLOCALPLACEMENT(#200,#11);\n"
               "#202=IFCLOCALPLACEMENT(#201,#11);\n#2000=IFCWALL('0Loop_________________',$,'W',$,$,#202,$,$,$);\n";
  const auto model = model_with(instances);
  std::vector<EntityId> walls;
  for (int k = 1; k <= levels; ++k) walls.push_back(static_cast<EntityId>(1000 + k));
  walls.push_back(2000);

  std::vector<std::optional<Point>> alone;
  for (EntityId wall : walls) alone.push_back(PlacementReader(*model).product_origin(wall, 0.001));
  for (int k = 1; k <= levels; ++k) {
    SCOPED_TRACE(k);
    if (k <= 65) {
      ASSERT_TRUE(alone[k - 1]);
      EXPECT_NEAR(alone[k - 1]->x, k, 1e-9);
    } else {
      EXPECT_EQ(alone[k - 1], std::nullopt);
    }
  }
  EXPECT_EQ(alone.back(), std::nullopt);

  auto in_order = [&](std::vector<std::size_t> order) {
    PlacementReader reader(*model);
    std::vector<std::optional<Point>> found(walls.size());
    for (std::size_t i : order) found[i] = reader.product_origin(walls[i], 0.001);
    return found;
  };
  std::vector<std::size_t> forward(walls.size()), backward(walls.size()), deepest_first(walls.size());
  for (std::size_t i = 0; i < walls.size(); ++i) {
    forward[i] = i;
    backward[i] = walls.size() - 1 - i;
  }
  deepest_first = backward;
  std::swap(deepest_first[0], deepest_first[1]);  // the loop after the deepest wall
  EXPECT_EQ(in_order(forward), alone);
  EXPECT_EQ(in_order(backward), alone);
  EXPECT_EQ(in_order(deepest_first), alone);
}

}  // namespace
}  // namespace velmora::ifc
