// The BCF package of a run (result.bcf): written beside the log for an IFC run with problems
// in its models, named on the console and in the message, and holding a topic per model file
// and code with the objects the run found, as the run read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bcf/bcf_package.h"
#include "fixtures/app_run.h"
#include "fixtures/bcf_reader.h"

namespace velmora::app_test {
namespace {

using fixtures::IfcText;
using fixtures::xpath_value;
using fixtures::xpath_values;
using V = std::vector<std::string>;

// Each property set in these models takes this name, so attaching a second one gives a wall two
// sets of the same name.
const char* PSET = "工事工種体系_202504_01";

// A wall with the given GlobalId and a v1.3 set whose quantity is as given.
int add_wall(IfcText& ifc, const std::string& global_id, const std::string& quantity, const std::string& placement = "$") {
  int storey = ifc.storey("A1橋台");
  // The sixth attribute is the wall's placement; "$" is the unset value of the STEP format, so by
  // default a wall has no position.
  int wall = ifc.add("IFCWALL(" + IfcText::str(global_id) + ",$,'Wall',$,$," + placement + "," +
                     IfcText::ref(ifc.shape()) + ",$,$)");
  ifc.contain(storey, {wall});
  int unit = ifc.si_unit("CUBIC_METRE");
  // The quantity is passed as STEP text, so a caller can give a zero, a valid number or a
  // malformed value such as "IFCREAL(1.2.3)" while the rest of the set stays the same.
  ifc.attach(wall, ifc.pset(PSET, {ifc.single("体系コード", CODE, ifc.label(NAME)), ifc.single("数量", CODE, quantity, unit),
                                   ifc.single("規格_1_コンクリート規格", "Q1_1_2", ifc.label("2_24-8-25"))}));
  // The instance number lets a test attach a further set to the wall or name it in a relation.
  return wall;
}

// An IFC GlobalId has 22 characters, hence the padding with underscores. Its first character can
// be at most 3, because the 22 characters encode 128 bits.
IfcText zero_quantity_model(const std::string& global_id = "2ZeroQuantityWall_____") {
  IfcText ifc("IFC4");
  add_wall(ifc, global_id, "IFCREAL(0.)");  // ED3701-3
  return ifc;
}

// The helpers read result.bcf from the current run folder at each call, so they are of use only
// after run(), and a test that runs twice has to keep the first result before the second run.
class RunBcf : public RunFixture {
 protected:
  // The written package's parts by name (folders left out).
  std::map<std::string, std::string> package_parts() const {
    std::map<std::string, std::string> parts;
    // A folder entry of a zip ends in "/" and has no content to compare.
    for (auto& [name, body] : fixtures::read_zip_entries(fixtures::TempFolder::read(run_folder() / "result.bcf")))
      if (!name.ends_with("/")) parts[name] = body;
    return parts;
  }
  // The markup of each topic by its label, with the viewpoint when there is one.
  struct TopicParts {
    std::string folder, markup, viewpoint;
  };
  std::map<std::string, TopicParts> topics_by_code() const {
    std::map<std::string, TopicParts> topics;
    const auto parts = package_parts();
    for (const auto& [name, body] : parts) {
      // A topic is recognised by its markup, and the folder in front of it leads to the viewpoint
      // beside it. A topic without a viewpoint gets an empty string, which the tests read as its
      // absence.
      if (!name.ends_with("/markup.bcf")) continue;
      const std::string folder = name.substr(0, name.find('/'));
      const auto vp = parts.find(folder + "/viewpoint.bcfv");
      // The label is the error code, so two models with the same code would overwrite each other
      // here. Tests with several models go through package_parts and group by file name instead.
      topics[xpath_value(body, "/Markup/Topic/Labels")] = {folder, body, vp == parts.end() ? "" : vp->second};
    }
    return topics;
  }
};

TEST_F(RunBcf, AProblemRunWritesThePackageAndNamesIt) {
  zero_quantity_model().write(folder_.path() / "zero.ifc");
  RunResult result = run("IFC", "zero.ifc");

  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems);
  EXPECT_EQ(result.message, "IFCの読み込みでエラーが発生しました。\nエラー件数: 1件\n"
                            "エラーの詳細は下記ファイルをご確認ください。\n出力フォルダ: " +
                                run_folder_text() +
                                "\nログファイル: log.txt\nデータ確認用ファイル：result.xlsx\nBCFファイル：result.bcf\n");
  // An assertion that stops the test, since the code below opens the package.
  ASSERT_TRUE(written("result.bcf"));
  const std::string bcf_path = native_path_text(run_folder() / "result.bcf");
  const std::string xlsx_path = native_path_text(run_folder() / "result.xlsx");
  // After the workbook's line, in the same form.
  const std::size_t bcf_line = console_.find("BCFファイル(.bcf)を保存しました: " + bcf_path + " \n\n");
  ASSERT_NE(bcf_line, std::string::npos) << console_;
  // If the workbook's line were absent, find would give npos, the largest value, and this
  // comparison would fail too; it checks both presence and order.
  EXPECT_LT(console_.find("データ確認用ファイル(.xlsx)を保存しました: " + xlsx_path), bcf_line);

  // The entries are read as a list because the map from package_parts sorts by name and would lose
  // the order in the zip, which the check of the first entry needs.
  const auto entries = fixtures::read_zip_entries(fixtures::TempFolder::read(run_folder() / "result.bcf"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().first, "bcf.version");
  const auto topics = topics_by_code();
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics.begin()->first, "ED3701-3");
  // The schema check runs only where a schema folder is found; without one the other expectations
  // still hold the test.
  if (const auto schemas = fixtures::bcf_schema_dir()) {
    for (const auto& [name, body] : entries)
      if (!name.ends_with("/")) {
        EXPECT_EQ(fixtures::validate_xml(*schemas / fixtures::bcf_schema_for(name), body), "") << name;
      }
  }
}

TEST_F(RunBcf, RunsWithoutModelProblemsWriteNoPackage) {
  struct Case {
    const char* what;
    // The preparation is a function so that each case writes its files only when its turn comes.
    std::function<void()> prepare;
    const char* type;
    const char* paths;
  };
  // The cases differ in why no package is due: nothing is wrong, the named file was not written,
  // or the problem belongs to another model type than IFC.
  const Case cases[] = {
      {"a clean model", [&] { wall_model().write(folder_.path() / "a.ifc"); }, "IFC", "a.ifc"},
      {"only a path problem", [] {}, "IFC", "missing.ifc"},
      {"a civil run with a problem", [] {}, "J-LandXML", "models/a.xml;models/b.xml"},
  };
  for (const Case& c : cases) {
    // Puts the case's name into each failure message, as the three share the same expectations.
    SCOPED_TRACE(c.what);
    c.prepare();
    RunResult result = run(c.type, c.paths);
    // The package must be absent in three places: the folder, the message and the console. A name
    // printed for a file that was not written would fail here.
    EXPECT_FALSE(written("result.bcf"));
    EXPECT_EQ(result.message.find("result.bcf"), std::string::npos) << result.message;
    EXPECT_EQ(console_.find("BCFファイル"), std::string::npos) << console_;
  }
}

// Each kind of problem gives its topic and selection: objects whose rows carry the code,
// an object named in the code's occurrence locations, and a problem of the whole file.
struct KindCase {
  // Also used as the suffix of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* what;
  // A function rather than a finished model, so the model is built inside the test that uses it.
  std::function<IfcText()> model;
  std::string code;
  V selection;  // empty: a topic without viewpoint
};

class RunBcfKind : public RunBcf, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RunBcfKind, GivesTheTopicAndSelectionExpected) {
  const KindCase& c = GetParam();
  c.model().write(folder_.path() / "m.ifc");
  run("IFC", "m.ifc");
  const auto topics = topics_by_code();
  // Stops the test when the code has no topic, because the lookup with at() would throw.
  ASSERT_TRUE(topics.count(c.code)) << c.code;
  const TopicParts& t = topics.at(c.code);
  EXPECT_EQ(xpath_value(t.markup, "/Markup/Header/File/Filename"), "m.ifc");
  EXPECT_EQ(xpath_value(t.markup, "/Markup/Header/File/Date"), "2025-04-01T00:00:00");
  EXPECT_EQ(xpath_value(t.markup, "/Markup/Header/File/@IfcProject"), "0GUID0________________");
  // The folder name is recomputed from the project's GlobalId, the file name and the code. This
  // ties the topic's identity to these three values, so changing the project id or file name used
  // here means changing the expectation too.
  EXPECT_EQ(t.folder, bcf::topic_guid("0GUID0________________", "m.ifc", c.code));
  if (c.selection.empty()) {
    EXPECT_EQ(t.viewpoint, "");
  } else {
    // The vectors are compared in order, so the components have to come as listed in the case,
    // with no extra ones.
    EXPECT_EQ(xpath_values(t.viewpoint, "//Selection/Component/@IfcGuid"), c.selection);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, RunBcfKind,
    ::testing::Values(
        KindCase{"ObjectRows",
                 [] {
                   IfcText ifc("IFC4");
                   add_wall(ifc, "2FirstZeroWall________", "IFCREAL(0.)");
                   // The clean wall stands between the two faulty ones, so a selection that took
                   // every wall of the model, or only the first fault, would be noticed.
                   add_wall(ifc, "2CleanWall____________", "IFCREAL(3.)");
                   add_wall(ifc, "2SecondZeroWall_______", "IFCREAL(0.)");
                   return ifc;
                 },
                 "ED3701-3", V{"2FirstZeroWall________", "2SecondZeroWall_______"}},
        KindCase{"OccurrenceLocation",
                 [] {
                   IfcText ifc("IFC4");
                   int wall = add_wall(ifc, "2WallWithTwoSets______", "IFCREAL(3.)");
                   // The wall's first set is complete with a quantity of 3, so the problem comes
                   // from this second set of the same name. The selection has to name the wall
                   // that carries both.
                   ifc.attach(wall, ifc.pset(PSET, {ifc.single("体系コード", CODE, ifc.label(NAME))}));
                   return ifc;
                 },
                 "ED3101-1", V{"2WallWithTwoSets______"}},
        KindCase{"FileLevel",
                 [] {
                   IfcText ifc("IFC4");
                   // The element has no property set at all, so the expected problem concerns the
                   // file and there is no object to select.
                   ifc.element("IFCWALL", "Wall without sets");
                   return ifc;
                 },
                 "ED3100-1", V{}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.what); });

TEST_F(RunBcf, TheSameModelRunTwiceGivesTheSameTopicIdentities) {
  zero_quantity_model().write(folder_.path() / "zero.ifc");
  run("IFC", "zero.ifc");
  // Taken as a copy before the second run, so the comparison does not read the same package twice.
  const auto first = package_parts();
  run("IFC", "zero.ifc");
  const auto second = package_parts();
  // One topic gives three parts: bcf.version, the markup and the viewpoint. The count also keeps
  // the comparisons below from passing on an empty package.
  ASSERT_EQ(first.size(), 3u);
  std::vector<std::string> first_names, second_names;
  for (const auto& [name, body] : first) first_names.push_back(name);
  for (const auto& [name, body] : second) second_names.push_back(name);
  // The names contain the topic's folder, so equal names mean equal topic identities.
  EXPECT_EQ(first_names, second_names);
  // Only the viewpoints are compared byte for byte; for the markup the test asks no more than the
  // same name.
  for (const auto& [name, body] : first)
    if (name.ends_with(".bcfv")) {
      EXPECT_EQ(body, second.at(name));
    }
}

TEST_F(RunBcf, TwoModelsGiveTopicsOfTheirOwn) {
  // Both models have the same project id and the same code, and differ in file name and wall. The
  // topics can therefore be told apart only if the file name enters their identity.
  zero_quantity_model("2WallOfModelA_________").write(folder_.path() / "a.ifc");
  zero_quantity_model("2WallOfModelB_________").write(folder_.path() / "b.ifc");
  run("IFC", "a.ifc;b.ifc");
  const auto parts = package_parts();
  std::map<std::string, V> selection_by_file;
  for (const auto& [name, body] : parts) {
    if (!name.ends_with("/markup.bcf")) continue;
    const std::string file = xpath_value(body, "/Markup/Header/File/Filename");
    // Each topic names a single model file; one topic shared by both models would list two.
    EXPECT_EQ(xpath_values(body, "/Markup/Header/File").size(), 1u);
    EXPECT_EQ(xpath_value(body, "/Markup/Topic/Labels"), "ED3701-3");
    const std::string folder = name.substr(0, name.find('/'));
    EXPECT_EQ(folder, bcf::topic_guid("0GUID0________________", file, "ED3701-3"));
    selection_by_file[file] = xpath_values(parts.at(folder + "/viewpoint.bcfv"), "//Selection/Component/@IfcGuid");
  }
  // Comparing the whole map also rules out a third file, and a wall listed under the wrong model.
  EXPECT_EQ(selection_by_file, (std::map<std::string, V>{{"a.ifc", {"2WallOfModelA_________"}},
                                                          {"b.ifc", {"2WallOfModelB_________"}}}));
}

TEST_F(RunBcf, PlacementsInMillimetresGiveACameraInMetres) {
  IfcText ifc("IFC4", false);
  const int mm = ifc.add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)");
  const int units = ifc.add("IFCUNITASSIGNMENT((" + IfcText::ref(mm) + "))");
  // The project is written by hand because it has to refer to the millimetre unit assignment
  // above.
  ifc.add("IFCPROJECT('2ProjectInMillimetres_',$,'Project',$,$,'LongName',$,$," + IfcText::ref(units) + ")");
  // In millimetres; the same point in metres is 5.0, 2.0, 1.5, the position given to
  // camera_looking_at below.
  const int point = ifc.add("IFCCARTESIANPOINT((5000.,2000.,1500.))");
  const int axis = ifc.add("IFCAXIS2PLACEMENT3D(" + IfcText::ref(point) + ",$,$)");
  const int placement = ifc.add("IFCLOCALPLACEMENT($," + IfcText::ref(axis) + ")");
  add_wall(ifc, "2WallInMillimetres____", "IFCREAL(0.)", IfcText::ref(placement));
  ifc.write(folder_.path() / "mm.ifc");
  run("IFC", "mm.ifc");

  const auto topics = topics_by_code();
  ASSERT_TRUE(topics.count("ED3701-3"));
  const std::string& viewpoint = topics.at("ED3701-3").viewpoint;
  // The expected camera comes from the library's own function, so this test covers the reading of
  // the placement and the unit conversion, not the choice of the viewing angle.
  const std::optional<bcf::Camera> expected = bcf::camera_looking_at({{5.0, 2.0, 1.5}});
  ASSERT_TRUE(expected);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/X")), expected->viewpoint.x);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/Y")), expected->viewpoint.y);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/Z")), expected->viewpoint.z);
  // A bound that does not depend on the computed camera: an unconverted X of 5000 would lie far
  // above it.
  EXPECT_LT(std::stod(xpath_value(viewpoint, "//CameraViewPoint/X")), 20.0);  // metres, not millimetres
}

// A file whose relation cannot be read is one the reader cannot read: its problem, with the
// instance and the value as written, in the log and as its topic, while the run converts the
// other file; never the unexpected failure. A property's malformed value is that property's
// problem in a file that reads on.
TEST_F(RunBcf, AMalformedValueIsTheFilesProblemAndTheOthersConvert) {
  IfcText broken("IFC4");
  const int wall = add_wall(broken, "2BrokenRelationWall___", "IFCREAL(3.)");
  // The list holds one good reference and one number too large for a 64-bit integer, so the
  // relation as a whole cannot be read although its wall can.
  const int rel = broken.add("IFCRELDEFINESBYPROPERTIES('1Rel__________________',$,$,$,(" + IfcText::ref(wall) +
                             ",#99999999999999999999999)," + IfcText::ref(broken.pset(PSET, {})) + ")");
  broken.write(folder_.path() / "broken.ifc");
  IfcText value("IFC4");
  // Two decimal points make the number malformed, but the fault stays within one property.
  add_wall(value, "2MalformedQuantity____", "IFCREAL(1.2.3)");
  value.write(folder_.path() / "value.ifc");
  zero_quantity_model().write(folder_.path() / "zero.ifc");

  // The broken file comes first, so the results of the other two show that the run went on after
  // it.
  RunResult result = run("IFC", "broken.ifc;value.ifc;zero.ifc");
  EXPECT_EQ(result.outcome, RunOutcome::ModelProblems) << result.message;
  const std::string log = log_lines();
  // The code is searched for together with the file's heading, so it has to be the first entry
  // under that file and not merely somewhere in the log.
  EXPECT_NE(log.find("モデルファイル: broken.ifc\n----------------------------------------\n[ED3000-1]"), std::string::npos)
      << log;
  // The instance numbers are taken from the builder, so the expected location stays right when
  // instances are added to the model before the relation.
  EXPECT_NE(log.find("発生箇所：\n#" + std::to_string(rel) + "の属性値「(#" + std::to_string(wall) +
                     ",#99999999999999999999999)」を読み込めません\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("モデルファイル: value.ifc\n----------------------------------------\n[ED3701-2]"), std::string::npos)
      << log;
  EXPECT_NE(log.find("モデルファイル: zero.ifc\n----------------------------------------\n[ED3701-3]"), std::string::npos)
      << log;

  // Keeps a list of codes for each file, so a second topic for the same file, even one with a
  // repeated code, would make the comparison fail.
  std::map<std::string, V> codes_by_file;
  const auto parts = package_parts();
  for (const auto& [name, body] : parts) {
    if (const auto schemas = fixtures::bcf_schema_dir()) {
      EXPECT_EQ(fixtures::validate_xml(*schemas / fixtures::bcf_schema_for(name), body), "") << name;
    }
    if (name.ends_with("/markup.bcf"))
      codes_by_file[xpath_value(body, "/Markup/Header/File/Filename")].push_back(
          xpath_value(body, "/Markup/Topic/Labels"));
  }
  EXPECT_EQ(codes_by_file, (std::map<std::string, V>{
                               {"broken.ifc", {"ED3000-1"}}, {"value.ifc", {"ED3701-2"}}, {"zero.ifc", {"ED3701-3"}}}));
}

}  // namespace
}  // namespace velmora::app_test
