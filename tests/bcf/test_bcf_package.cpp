// The package: its layout read back from the zip, every XML part checked against the format's
// schemas, the topics and selections of each kind of problem, and identities that stay the
// same from run to run.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcf_package.h"
#include "fixtures/bcf_reader.h"
#include "shared/error_catalogue.h"

namespace velmora::bcf {
namespace {

using fixtures::xpath_value;
using fixtures::xpath_values;
using V = std::vector<std::string>;

// std::tm counts years from 1900 and months from 0, so tm_mon 5 is June and the default is
// 2025-06-11 10:15:30. Only the hour varies, which lets a test build two runs of one model that
// differ in nothing but their time.
std::tm run_time(int hour = 10) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 11;
  t.tm_hour = hour;
  t.tm_min = 15;
  t.tm_sec = 30;
  return t;
}

// Has the 22 characters of an IFC GlobalId, so it can stand in the IfcProject attribute. It also
// goes into topic_guid, so the tests must pass this same value to find a topic's folder again.
const std::string PROJECT = "2$nHf3eKRs3p0mTYzpiVOX";

// Two files: a.ifc with an object-level code (rows), an occurrence-location code and a file-level
// code; b.ifc with one object-level code and no readable placements.
struct Problems {
  // The dict holds the log's counts, and files holds the objects behind them. The two are matched
  // by file name and code, so both sides have to spell these alike.
  ErrorDict dict;
  std::vector<ModelProblems> files;
};

// The order of the add calls is part of the fixture: TopicsFollowTheLogsOrder expects the topics
// numbered 1 to 4 in just this order, after the entry under the empty file name has dropped out.
Problems two_model_run() {
  Problems r;
  add_to_error_dict(r.dict, "ED1001-2", "");  // a path problem of another selected file
  // The count of 2 agrees with the two object indices given to this code below, so occurrences and
  // selected objects are equal here. TheDescriptionCountsWhatTheLogAndTheSelectionShow covers
  // counts that differ.
  add_to_error_dict(r.dict, "ED3701-3", "a.ifc", 2);
  add_to_error_dict(r.dict, "ED3101-1", "a.ifc", 1, "IfcWall [0Several______________]");
  add_to_error_dict(r.dict, "ED3100-2", "a.ifc");
  add_to_error_dict(r.dict, "ED3300-1", "b.ifc");
  ModelProblems a;
  a.file_name = "a.ifc";
  a.project_guid = PROJECT;
  a.time_stamp = "2025-04-01T09:30:00";
  a.objects = {{"0Wall1________________", Point{0, 0, 0}},
               {"0Wall2________________", Point{10, 0, 0}},
               {"0Several______________", std::nullopt}};
  // The numbers are indices into a.objects, so 0 and 1 are the two walls with origins and 2 is the
  // object without one. Reordering a.objects changes what each code selects and which viewpoint
  // gets a camera.
  a.codes["ED3701-3"] = {0, 1};
  a.codes["ED3101-1"] = {2};
  // The bare operator[] creates an entry with no indices: the code is known for the file but has
  // no object to select, so its topic gets no viewpoint.
  a.codes["ED3100-2"];
  ModelProblems b;
  b.file_name = "b.ifc";
  b.project_guid = "3AbCdEfGhIjKlMnOpQrStU";
  b.time_stamp = "April 1st";  // not a date-time: left out
  b.objects = {{"1Beam_________________", std::nullopt}};
  b.codes["ED3300-1"] = {0};
  r.files = {a, b};
  return r;
}

// Lookup by name loses the order of the parts and would merge parts of equal name. Tests about
// order or identity therefore walk the vector itself.
std::map<std::string, std::string> parts_by_name(const std::vector<PackagePart>& parts) {
  std::map<std::string, std::string> m;
  for (const PackagePart& p : parts) m[p.name] = p.bytes;
  return m;
}

TEST(BcfPackage, TheZipHoldsTheVersionAndAFolderPerTopic) {
  const Problems r = two_model_run();
  const std::optional<std::string> package = make_bcf_package(r.dict, r.files, run_time());
  ASSERT_TRUE(package);
  const fixtures::ZipEntries entries = fixtures::read_zip_entries(*package);
  ASSERT_FALSE(entries.empty());
  // The version has to be the very first entry, not merely present, so the test looks at the front
  // of the list and not up the name.
  EXPECT_EQ(entries.front().first, "bcf.version");
  EXPECT_EQ(xpath_value(entries.front().second, "/Version/@VersionId"), "2.1");
  EXPECT_EQ(xpath_value(entries.front().second, "/Version/DetailedVersion"), "2.1");

  // Folders named by topic GUIDs, each with its markup and, for topics with objects, a viewpoint.
  std::map<std::string, std::set<std::string>> folders;
  for (const auto& [name, body] : entries) {
    if (name == "bcf.version") continue;
    const std::size_t slash = name.find('/');
    ASSERT_NE(slash, std::string::npos) << name;
    // A folder's own entry ends in the slash, so "guid/" adds an empty name to the set and
    // "guid/markup.bcf" adds "markup.bcf". That is why each expected set below contains "".
    folders[name.substr(0, slash)].insert(name.substr(slash + 1));
  }
  ASSERT_EQ(folders.size(), 4u);  // the path problem is no topic
  std::map<std::string, std::set<std::string>> expected = {
      {topic_guid(PROJECT, "a.ifc", "ED3701-3"), {"", "markup.bcf", "viewpoint.bcfv"}},
      {topic_guid(PROJECT, "a.ifc", "ED3101-1"), {"", "markup.bcf", "viewpoint.bcfv"}},
      {topic_guid(PROJECT, "a.ifc", "ED3100-2"), {"", "markup.bcf"}},
      {topic_guid("3AbCdEfGhIjKlMnOpQrStU", "b.ifc", "ED3300-1"), {"", "markup.bcf", "viewpoint.bcfv"}},
  };
  // Comparing the whole map also catches a surplus file or folder, such as a viewpoint for
  // ED3100-2, which has no objects.
  EXPECT_EQ(folders, expected);
  // The parts read back are the parts made.
  const auto made = parts_by_name(make_bcf_parts(r.dict, r.files, run_time()));
  // Folder entries exist only in the zip and make_bcf_parts returns none, so looking one up with
  // at() would throw. Names ending in a slash are skipped for that reason.
  for (const auto& [name, body] : entries)
    if (!name.ends_with("/")) {
      EXPECT_EQ(body, made.at(name)) << name;
    }
}

TEST(BcfPackage, EveryXmlPartFollowsTheSchemas) {
  const std::optional<std::filesystem::path> schemas = fixtures::bcf_schema_dir();
  // The schemas lie outside the test data, so a checkout without them skips this test and does not
  // fail it.
  if (!schemas) GTEST_SKIP() << "no BCF schemas beside the checkout";
  Problems r = two_model_run();
  // Texts XML cannot carry, and GlobalIds a viewer cannot select, make no broken part.
  r.dict["bad\x01name\xEF\xBF\xBE\xFF.ifc"]["ED3701-1"] = {1, {}};
  ModelProblems bad;
  bad.file_name = "bad\x01name\xEF\xBF\xBE\xFF.ifc";
  bad.project_guid = "not a GlobalId";
  // The first GlobalId is too short. The second has 22 characters but holds a blank, which is
  // outside the GlobalId alphabet. Only the third can be selected.
  bad.objects = {{"short", std::nullopt}, {"0With space___________", std::nullopt}, {"0Fine_________________", std::nullopt}};
  bad.codes["ED3701-1"] = {0, 1, 2};
  r.files.push_back(bad);
  const auto entries = fixtures::read_zip_entries(*make_bcf_package(r.dict, r.files, run_time()));
  int checked = 0;
  for (const auto& [name, body] : entries) {
    if (name.ends_with("/")) continue;
    const std::string xsd = fixtures::bcf_schema_for(name);
    ASSERT_FALSE(xsd.empty()) << name;
    // validate_xml gives back its messages, so an empty text means the part is valid. The body is
    // printed along with a failure because the package exists only in memory.
    EXPECT_EQ(fixtures::validate_xml(*schemas / xsd, body), "") << name << "\n" << body;
    ++checked;
  }
  // The fixture's four topics and the added one make five markups. ED3100-2 has no viewpoint,
  // which leaves four. The count also fails if the loop passed over a part without validating it.
  EXPECT_EQ(checked, 1 + 5 + 4);  // version, five markups, four viewpoints
  // The topic's GUID comes from the raw project and file name, not from the cleaned texts that are
  // written into the XML.
  const std::string guid = topic_guid("not a GlobalId", bad.file_name, "ED3701-1");
  const auto parts = parts_by_name(make_bcf_parts(r.dict, r.files, run_time()));
  // Each unusable piece becomes one U+FFFD: the control character 01, the three bytes of the
  // noncharacter U+FFFE, and the stray byte FF, which is not UTF-8. The last two are neighbours
  // and still give two replacements.
  EXPECT_EQ(xpath_value(parts.at(guid + "/markup.bcf"), "/Markup/Header/File/Filename"),
            "bad\xEF\xBF\xBDname\xEF\xBF\xBD\xEF\xBF\xBD.ifc");
  // A project GUID that is no GlobalId must not be written out as it stands, so the attribute
  // reads as empty.
  EXPECT_EQ(xpath_value(parts.at(guid + "/markup.bcf"), "/Markup/Header/File/@IfcProject"), "");
  EXPECT_EQ(xpath_values(parts.at(guid + "/viewpoint.bcfv"), "//Selection/Component/@IfcGuid"),
            V{"0Fine_________________"});
}

struct TopicCase {
  // Becomes the last part of the test's name through the generator at the end of the suite, so it
  // must be unique and made of letters, digits or underscores.
  const char* what;
  std::string file;
  std::string project;
  std::string code;
  V selection;          // empty: no viewpoint
  std::string counts;   // the count lines of the description, empty for none
  // True only where a selected object has an origin. The occurrence-location case and the b.ifc
  // case select objects without one and expect a viewpoint with no camera.
  bool camera;
};

class BcfTopic : public ::testing::TestWithParam<TopicCase> {};

TEST_P(BcfTopic, HasTheTitleDescriptionHeaderAndSelectionOfItsProblem) {
  const TopicCase& c = GetParam();
  const Problems r = two_model_run();
  const auto parts = parts_by_name(make_bcf_parts(r.dict, r.files, run_time()));
  const std::string guid = topic_guid(c.project, c.file, c.code);
  ASSERT_TRUE(parts.count(guid + "/markup.bcf")) << guid;
  const std::string& markup = parts.at(guid + "/markup.bcf");
  const ErrorCodeData& data = error_code_data(c.code);
  // The title takes the message up to its first blank line. If there is none, find returns npos
  // and substr keeps the whole message.
  const std::string sentence = data.message.substr(0, data.message.find("\n\n"));

  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/@Guid"), guid);
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/@TopicType"), "Error");
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/@TopicStatus"), "Open");
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/Title"), "[" + c.code + "] " + sentence);
  EXPECT_EQ(xpath_values(markup, "/Markup/Topic/Labels"), V{c.code});
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/CreationDate"), run_date_time(run_time()));
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/CreationAuthor"), "Velmora");
  // The message comes first, and the count lines follow after a blank line. Without counts nothing
  // is appended, not even the blank line.
  EXPECT_EQ(xpath_value(markup, "/Markup/Topic/Description"),
            data.message + (c.counts.empty() ? "" : "\n\n" + c.counts));
  EXPECT_EQ(xpath_value(markup, "/Markup/Header/File/Filename"), c.file);
  EXPECT_EQ(xpath_value(markup, "/Markup/Header/File/@IfcProject"), c.project);
  EXPECT_EQ(xpath_value(markup, "/Markup/Header/File/@isExternal"), "true");
  // Only a.ifc has a time stamp in date-time form. The one of b.ifc, "April 1st", must not reach
  // the Date element.
  EXPECT_EQ(xpath_value(markup, "/Markup/Header/File/Date"), c.file == "a.ifc" ? "2025-04-01T09:30:00" : "");

  const std::string viewpoint_name = guid + "/viewpoint.bcfv";
  // A topic without objects must lack both the viewpoint part and the reference to it in the
  // markup, since either one alone would leave a dangling link.
  if (c.selection.empty()) {
    EXPECT_FALSE(parts.count(viewpoint_name));
    EXPECT_TRUE(xpath_values(markup, "/Markup/Viewpoints").empty());
    return;
  }
  ASSERT_TRUE(parts.count(viewpoint_name));
  const std::string& viewpoint = parts.at(viewpoint_name);
  const std::string viewpoint_id = viewpoint_guid(c.project, c.file, c.code);
  // The same GUID must stand in the markup's reference and at the root of the viewpoint, because
  // this pair ties the two parts together.
  EXPECT_EQ(xpath_value(markup, "/Markup/Viewpoints/@Guid"), viewpoint_id);
  EXPECT_EQ(xpath_value(markup, "/Markup/Viewpoints/Viewpoint"), "viewpoint.bcfv");
  EXPECT_EQ(xpath_value(viewpoint, "/VisualizationInfo/@Guid"), viewpoint_id);
  EXPECT_EQ(xpath_values(viewpoint, "//Selection/Component/@IfcGuid"), c.selection);
  EXPECT_EQ(xpath_value(viewpoint, "//Visibility/@DefaultVisibility"), "true");
  EXPECT_TRUE(xpath_values(viewpoint, "//Visibility/Exceptions").empty());  // the rest of the model shows
  EXPECT_EQ(xpath_values(viewpoint, "//PerspectiveCamera").size(), c.camera ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachKindOfProblem, BcfTopic,
    ::testing::Values(
        TopicCase{"ObjectRows", "a.ifc", PROJECT, "ED3701-3", {"0Wall1________________", "0Wall2________________"},
                  "発生件数: 2件（log.txtの件数）\n選択オブジェクト: 2件（ビューポイントで選択）", true},
        TopicCase{"OccurrenceLocation", "a.ifc", PROJECT, "ED3101-1", {"0Several______________"},
                  "発生件数: 1件（log.txtの件数）\n選択オブジェクト: 1件（ビューポイントで選択）", false},
        TopicCase{"FileLevel", "a.ifc", PROJECT, "ED3100-2", {}, "", false},  // the log shows no count
        TopicCase{"SecondModelWithoutPlacements", "b.ifc", "3AbCdEfGhIjKlMnOpQrStU", "ED3300-1",
                  {"1Beam_________________"}, "発生件数: 1件（log.txtの件数）\n選択オブジェクト: 1件（ビューポイントで選択）",
                  false}),
    [](const ::testing::TestParamInfo<TopicCase>& info) { return std::string(info.param.what); });

// The topics' Index keeps the log's order for a viewer that sorts them (their creation dates
// are all the run's), across the files.
TEST(BcfPackage, TopicsFollowTheLogsOrder) {
  const Problems r = two_model_run();
  V markups, indices;
  // The loop walks the vector because parts_by_name would sort the topics by GUID and hide the
  // order under test.
  for (const PackagePart& p : make_bcf_parts(r.dict, r.files, run_time()))
    if (p.name.ends_with("/markup.bcf")) {
      markups.push_back(xpath_value(p.bytes, "/Markup/Topic/Labels"));
      indices.push_back(xpath_value(p.bytes, "/Markup/Topic/Index"));
    }
  EXPECT_EQ(markups, (V{"ED3701-3", "ED3101-1", "ED3100-2", "ED3300-1"}));
  // The numbering starts at 1 and runs on across files: the topic of b.ifc is 4, not 1 again.
  EXPECT_EQ(indices, (V{"1", "2", "3", "4"}));
}

// The description counts as the reader can check: the occurrences as the log counts them (one
// object may have a problem more than once), the objects the viewpoint selects, and apart those
// it cannot select, whose GlobalId no viewer can match.
TEST(BcfPackage, TheDescriptionCountsWhatTheLogAndTheSelectionShow) {
  ErrorDict dict;
  add_to_error_dict(dict, "ED3701-3", "a.ifc", 4);
  ModelProblems a;
  a.file_name = "a.ifc";
  a.project_guid = PROJECT;
  a.objects = {{"0Wall1________________", std::nullopt},
               {"0Wall2________________", std::nullopt},
               {"not a GlobalId", std::nullopt}};
  // Three objects are listed against four occurrences. Two have a valid GlobalId and one has not,
  // so the description must show 4, 2 and 1.
  a.codes["ED3701-3"] = {0, 1, 2};
  const auto parts = parts_by_name(make_bcf_parts(dict, {a}, run_time()));
  const std::string guid = topic_guid(PROJECT, "a.ifc", "ED3701-3");
  EXPECT_EQ(xpath_value(parts.at(guid + "/markup.bcf"), "/Markup/Topic/Description"),
            error_code_data("ED3701-3").message +
                "\n\n発生件数: 4件（log.txtの件数）\n選択オブジェクト: 2件（ビューポイントで選択）"
                "\n選択できないオブジェクト: 1件（GlobalIdが正しくないため）");
  EXPECT_EQ(xpath_values(parts.at(guid + "/viewpoint.bcfv"), "//Selection/Component/@IfcGuid"),
            (V{"0Wall1________________", "0Wall2________________"}));
}

TEST(BcfPackage, TheCameraLooksAtTheSelectedOriginsCentre) {
  const Problems r = two_model_run();
  const auto parts = parts_by_name(make_bcf_parts(r.dict, r.files, run_time()));
  const std::string& viewpoint = parts.at(topic_guid(PROJECT, "a.ifc", "ED3701-3") + "/viewpoint.bcfv");
  // The expected camera comes from the same function, fed with the origins of the two walls. The
  // test thus proves that the right points go in and the result is written out, not that the
  // geometry is right.
  const std::optional<Camera> expected = camera_looking_at({{0, 0, 0}, {10, 0, 0}});
  ASSERT_TRUE(expected);
  // The value is parsed back from text and compared almost bit for bit, so the coordinates must be
  // written with nearly full double precision.
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/X")), expected->viewpoint.x);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/Y")), expected->viewpoint.y);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraViewPoint/Z")), expected->viewpoint.z);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraDirection/Z")), expected->direction.z);
  EXPECT_DOUBLE_EQ(std::stod(xpath_value(viewpoint, "//CameraUpVector/Z")), expected->up.z);
  EXPECT_EQ(xpath_value(viewpoint, "//FieldOfView"), "60");
}

TEST(BcfPackage, AnotherRunOfTheSameModelGivesTheSameIdentities) {
  const Problems r = two_model_run();
  V first, second;
  for (const PackagePart& p : make_bcf_parts(r.dict, r.files, run_time(10))) first.push_back(p.name);
  for (const PackagePart& p : make_bcf_parts(r.dict, r.files, run_time(17))) second.push_back(p.name);
  // The names contain the topic GUIDs, so equal lists mean that neither the GUIDs nor their order
  // depend on the run time, here 10 and 17 o'clock.
  EXPECT_EQ(first, second);
  // One version part, four markups and three viewpoints. ED3100-2 adds a markup only.
  EXPECT_EQ(first.size(), 1u + 4 + 3);
}

TEST(BcfPackage, NoTopicGivesNoPackage) {
  ErrorDict only_paths;
  add_to_error_dict(only_paths, "ED2000-1", "");
  // Without a topic even the version part is left out, so an empty list stands for no package.
  EXPECT_TRUE(make_bcf_parts(only_paths, {}, run_time()).empty());
  EXPECT_EQ(make_bcf_package(only_paths, {}, run_time()), std::nullopt);
  EXPECT_EQ(make_bcf_package({}, {}, run_time()), std::nullopt);
  EXPECT_FALSE(has_topics(only_paths));
  EXPECT_FALSE(has_topics({}));
  // One entry under a real file name is enough to turn the answer round, though the path problem
  // is still in the same dict.
  add_to_error_dict(only_paths, "ED3000-1", "broken.ifc");
  EXPECT_TRUE(has_topics(only_paths));
}

TEST(BcfPackage, AFileWithoutProblemsRecordStillGetsItsTopics) {
  ErrorDict dict;
  add_to_error_dict(dict, "ED3000-1", "broken.ifc");
  const auto parts = parts_by_name(make_bcf_parts(dict, {}, run_time()));
  // With no ModelProblems for the file the project GUID is unknown, and the topic's GUID is formed
  // with an empty one.
  const std::string guid = topic_guid("", "broken.ifc", "ED3000-1");
  ASSERT_TRUE(parts.count(guid + "/markup.bcf"));
  EXPECT_EQ(xpath_value(parts.at(guid + "/markup.bcf"), "/Markup/Header/File/Filename"), "broken.ifc");
  // The version and one markup: no objects are known, so there is no viewpoint.
  EXPECT_EQ(parts.size(), 2u);
}

}  // namespace
}  // namespace velmora::bcf
