// The J-LandXML processor: path and structure checks, the walk over the cross sections with
// every row check, and the codes' counts and order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "civil/civil_test_support.h"
#include "civil/xml_file_processor.h"
#include "fixtures/landxml_builder.h"
#include "shared/errors.h"
#include "shared/platform.h"

namespace velmora {
namespace {

using civil_test::entries;
using fixtures::LandXmlCrossSect;
using fixtures::LandXmlDocument;
using fixtures::LandXmlProperty;
using fixtures::LandXmlSurface;
using fixtures::quantity_properties;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using Entries = std::vector<std::pair<std::string, long long>>;

// The codeCriterion of the test properties has to equal this text exactly. RowChecks shows the
// shorter "202501" being refused with EE3302-3.
constexpr const char* CODE_VERSION = "202501_01";

// What one conversion yields. The xml is empty as soon as a code is recorded, while the rows may
// still be there, so tests check the three members separately.
struct Outcome {
  std::vector<DfCivil> rows;
  std::optional<PreparedXml> xml;
  Entries codes;  // under the file name
};

// GoogleTest builds a new object of this class for each test, so the folder and the code table are
// never shared between tests. Within one test, files written under the same name replace each
// other.
class LandXmlTest : public ::testing::Test {
 protected:
  // The default name is also the key under which run_bytes looks up the codes. A file written
  // under another name has to be opened by the test itself.
  std::string write(const std::string& bytes, const std::string& name = "model.xml") {
    return path_to_utf8(civil_test::write_bytes(dir / name, bytes));
  }

  Outcome run(const LandXmlDocument& doc) { return run_bytes(doc.text()); }

  // open_file has to come before convert. The codes are read only after convert, because the row,
  // section and project checks record theirs there. If open_file throws, the exception ends the
  // test, so this helper is for documents whose structure is accepted.
  Outcome run_bytes(const std::string& bytes) {
    XmlFileProcessor p(CODE_VERSION, write(bytes), codedata);
    p.open_file();
    auto [rows, xml] = p.convert();
    return {std::move(rows), std::move(xml), entries(p.error_dict(), "model.xml")};
  }

  // The code open_file raises; the recorded entries must be that code alone.
  std::string open_failure(const std::string& path, const std::string& key) {
    // The text is passed on as a list of one path, so a semicolon inside it remains part of the
    // name.
    return civil_test::open_failure<XmlFileProcessor, JLandXMLError>(CODE_VERSION, {path}, codedata, key);
  }
  // This overload takes several paths. Callers spell out the vector type so that an empty or
  // two-element list cannot be taken for a string.
  std::string open_failure(std::vector<std::string> paths, const std::string& key) {
    return civil_test::open_failure<XmlFileProcessor, JLandXMLError>(CODE_VERSION, std::move(paths), codedata, key);
  }

  civil_test::TempFolder dir;
  // Holds two codes that differ in the last level, 5 for code A and 6 for code B. Only code A
  // knows answers, Q_1_1 and Q_2_1, and the answer lookups below rest on this difference.
  Table codedata = civil_test::test_codedata();
};

// A slope is measured by the "length" property of its quantity feature and not by the area
// attribute, so the area is removed. The given properties replace the default feature and must
// bring the length along if the case needs one.
LandXmlSurface slope(std::vector<LandXmlProperty> props) {
  LandXmlSurface s;
  s.name = "SlopeFill";
  s.area.reset();
  s.features = {std::move(props)};
  return s;
}

// Appends without looking for the label, so adding one that is already there gives a duplicate.
// The cases with a level code given twice are built this way.
std::vector<LandXmlProperty> with(std::vector<LandXmlProperty> props, std::vector<LandXmlProperty> more) {
  props.insert(props.end(), more.begin(), more.end());
  return props;
}

// Takes the property away entirely, which the reader reports differently from a property that has
// lost only its value: codeL4 removed gives EE3307-1, whereas codeL0 without a value gives
// EE3303-2.
std::vector<LandXmlProperty> without(std::vector<LandXmlProperty> props, const std::string& label) {
  std::erase_if(props, [&](const LandXmlProperty& p) { return p.label == label; });
  return props;
}

// Swaps the surfaces of the default document's first cross section for the given one and leaves
// the name, station, project and version valid, so any code comes from that surface.
LandXmlDocument one_surface(LandXmlSurface surface) {
  LandXmlDocument doc;
  doc.cross_sections[0].surfaces = {std::move(surface)};
  return doc;
}

TEST_F(LandXmlTest, PathChecksRecordUnderTheEmptyKey) {
  const std::string existing = write(LandXmlDocument{}.text(), "upper.XML");
  // A folder with the right ending passes the name checks, and being no regular file it must get
  // the same code as a path that does not exist.
  std::filesystem::create_directory(dir / "folder.xml");
  const std::string long_tail(300, 'a');
  // The paths that name nothing on disk still show how far the checks got: EE2000-1 means that the
  // blank, length and extension checks were passed. The ideographic space U+3000 counts as blank
  // like a tab.
  struct Case {
    std::string path, code;
  } cases[] = {
      {"", "EE1000-1"},
      {" \t\u3000", "EE1000-1"},
      {std::string(256, 'a') + ".xml", "EE1000-2"},                        // 260 characters
      {std::string(255, 'a') + ".xml", "EE2000-1"},                        // 259 pass
      {"a.xml;b.xml", "EE2000-1"},                                         // one name holding ";"
      {path_to_utf8(dir / "model.txt"), "EE1000-4"},
      {path_to_utf8(dir / "model.xml.bak"), "EE1000-4"},
      {path_to_utf8(dir / "missing.xml"), "EE2000-1"},
      {path_to_utf8(dir / "folder.xml"), "EE2000-1"},
  };
  // The length is printed as well, since a blank path would be invisible in a failure message and
  // the long ones differ by one character.
  for (const auto& c : cases) EXPECT_EQ(open_failure(c.path, ""), c.code) << c.path.size() << " " << c.path;
  using Paths = std::vector<std::string>;
  EXPECT_EQ(open_failure(Paths{}, ""), "EE1000-1");
  // Two blank paths count as no path at all, so the answer is EE1000-1 and not the code for
  // several files.
  EXPECT_EQ(open_failure(Paths{"", " "}, ""), "EE1000-1");
  EXPECT_EQ(open_failure(Paths{"a.xml", "b.xml"}, ""), "EE1000-3");
  // The second path has 304 characters. Both the length and the number of files are wrong here,
  // and only the length may be reported.
  EXPECT_EQ(open_failure(Paths{"a.xml", long_tail + ".xml"}, ""), "EE1000-2");  // length comes first

  XmlFileProcessor upper(CODE_VERSION, existing, codedata);
  // The extension is compared without regard to case, so "upper.XML" opens.
  EXPECT_NO_THROW(upper.open_file());
  EXPECT_TRUE(upper.error_dict().empty());
  // A semicolon does not split a path. This name holds one and opens as a single file.
  XmlFileProcessor with_semicolon(CODE_VERSION, write(LandXmlDocument{}.text(), "v1.2;final.xml"), codedata);
  EXPECT_NO_THROW(with_semicolon.open_file());
  EXPECT_TRUE(with_semicolon.error_dict().empty());
}

TEST_F(LandXmlTest, LongPathCountsCharactersNotBytes) {
  // 255 three-byte characters plus ".xml" is 259 characters: the length check passes.
  std::string path;
  // The bytes come to 765 before the extension, far beyond the limit of 259, so a check that
  // counted bytes would answer EE1000-2 here.
  for (int i = 0; i < 255; ++i) path += "\u5de5";
  EXPECT_EQ(open_failure(path + ".xml", ""), "EE2000-1");
  // One more character makes 260, the first length that is refused.
  EXPECT_EQ(open_failure(path + "a.xml", ""), "EE1000-2");
}

TEST_F(LandXmlTest, StructureChecksStopTheFileInOrder) {
  // Each case spoils a valid document. The checks run from the namespace over Project, Feature and
  // version to Alignment and stop at the first failure: two projects with a bad version give only
  // EE3001-1. A version text without the exact mark "MlitLandXml" gives EE3003-2, and one with the
  // mark but no accepted version gives EE3003-3.
  struct Case {
    std::string what;
    std::function<void(LandXmlDocument&)> change;
    std::string code;
  } cases[] = {
      {"no namespace", [](auto& d) { d.ns.reset(); }, "EE3000-1"},
      {"LandXML 1.1", [](auto& d) { d.ns = "http://www.landxml.org/schema/LandXML-1.1"; }, "EE3000-1"},
      {"two projects, bad version too", [](auto& d) { d.project_count = 2; d.criteria[0].value = "x"; }, "EE3001-1"},
      {"no project", [](auto& d) { d.project_count = 0; }, "EE3001-1"},
      {"no feature", [](auto& d) { d.criteria.clear(); }, "EE3002-1"},
      {"two criteria",
       [](auto& d) { d.criteria.push_back({"applicationCriterion", "MlitLandXmlVer.1.8"}); }, "EE3002-1"},
      {"label differs in case", [](auto& d) { d.criteria[0].label = "ApplicationCriterion"; }, "EE3002-1"},
      {"no value", [](auto& d) { d.criteria[0].value.reset(); }, "EE3003-1"},
      {"lower case", [](auto& d) { d.criteria[0].value = "mlitlandxmlver.1.8"; }, "EE3003-2"},
      {"1.7", [](auto& d) { d.criteria[0].value = "MlitLandXmlVer.1.7"; }, "EE3003-3"},
      {"no point", [](auto& d) { d.criteria[0].value = "MlitLandXmlVer1.8"; }, "EE3003-3"},
      {"mark alone", [](auto& d) { d.criteria[0].value = "MlitLandXml"; }, "EE3003-3"},
      {"1.10 reads 1.1", [](auto& d) { d.criteria[0].value = "MlitLandXmlVer.1.10"; }, "EE3003-3"},
      {"two Alignments", [](auto& d) { d.alignments = {1, 1}; }, "EE3004-1"},
      {"two in one", [](auto& d) { d.alignments = {2}; }, "EE3004-1"},
      {"none", [](auto& d) { d.alignments = {0}; }, "EE3004-1"},
  };
  for (const auto& c : cases) {
    // A fresh document for each case keeps one change from leaking into the next, because the
    // lambdas edit it in place.
    LandXmlDocument doc;
    c.change(doc);
    EXPECT_EQ(open_failure(write(doc.text()), "model.xml"), c.code) << c.what;
  }
}

TEST_F(LandXmlTest, AcceptedStructures) {
  struct Case {
    std::string what;
    // Cases at the edge of what is refused above: blanks around the version number do no harm,
    // further labels do not count as a second criterion, and an Alignments element without an
    // Alignment does not disturb the single one beside it.
    std::function<void(LandXmlDocument&)> change;
  } cases[] = {
      {"version 2.0", [](auto& d) { d.criteria[0].value = "MlitLandXmlVer.2.0"; }},
      {"version 1.8 with blanks and text before", [](auto& d) { d.criteria[0].value = "MlitLandXmlVer. 1.8 "; }},
      {"other labels beside", [](auto& d) { d.criteria.push_back({"other", "x"}); }},
      {"empty Alignments beside", [](auto& d) { d.alignments = {1, 0}; }},
  };
  for (const auto& c : cases) {
    LandXmlDocument doc;
    c.change(doc);
    XmlFileProcessor p(CODE_VERSION, write(doc.text()), codedata);
    EXPECT_NO_THROW(p.open_file()) << c.what;
    // Not throwing is only half of the check, since a code could also be recorded without an
    // exception.
    EXPECT_TRUE(p.error_dict().empty()) << c.what;
  }
}

TEST_F(LandXmlTest, LookupsAreNamespaceExact) {
  // Any root name in the namespace passes; a Project, Feature or CrossSect outside it is not found.
  std::string text = LandXmlDocument{}.text();
  std::string renamed = text;
  // The lengths 8 and 10 are those of the tag texts being replaced. The closing tag is searched
  // from the end, so that both ends of the root are renamed and the document stays well formed.
  renamed.replace(renamed.find("<LandXML"), 8, "<Other");
  renamed.replace(renamed.rfind("</LandXML>"), 10, "</Other>");
  EXPECT_EQ(run_bytes(renamed).rows.size(), 1u);

  std::string foreign_project = text;
  // A default namespace on Project applies to everything below it as well. The root remains in the
  // right namespace, so the first check passes and the project count is the one that fails.
  foreign_project.replace(foreign_project.find("<Project"), 8, "<Project xmlns=\"urn:other\"");
  EXPECT_EQ(open_failure(write(foreign_project), "model.xml"), "EE3001-1");

  std::string foreign_section = text;
  // The blank after the name keeps the search from stopping at a longer name such as CrossSects. A
  // prefix moves only this element out of the namespace; its children stay inside, and they too
  // must not be read.
  foreign_section.replace(foreign_section.find("<CrossSect "), 11, "<x:CrossSect xmlns:x=\"urn:other\" ");
  foreign_section.replace(foreign_section.find("</CrossSect>"), 12, "</x:CrossSect>");
  Outcome o = run_bytes(foreign_section);
  EXPECT_THAT(o.rows, IsEmpty());
  EXPECT_THAT(o.codes, ElementsAre(Pair("EE3100-1", 1)));
}

TEST_F(LandXmlTest, OnlyTheProjectsFirstFeatureIsRead) {
  std::string text = LandXmlDocument{}.text();
  // The inserted Feature comes before the real one and lacks the applicationCriterion. If later
  // features were read as well, the document would pass.
  text.insert(text.find("<Feature code"), "<Feature><Property label=\"x\" value=\"y\"/></Feature>");
  EXPECT_EQ(open_failure(write(text), "model.xml"), "EE3002-1");
}

TEST_F(LandXmlTest, RowsFollowTheDocument) {
  LandXmlDocument doc;
  // Two cross sections with different names, so that the rows can be told apart after the
  // aggregation.
  doc.cross_sections = {LandXmlCrossSect{"No.1", "0", {}}, LandXmlCrossSect{"No.2", "20.5", {}}};
  LandXmlSurface area;
  area.area = "12.5";
  area.side = "left";
  // The answers are given in reverse order here and expected sorted in CodeAnswer, as
  // "Q_1_1,Q_2_1".
  area.features = {quantity_properties({"Q_2_1", "Q_1_1"})};
  // Two further features on the same surface that are not quantity features. They must neither
  // hide the real one nor count as a second one.
  area.named_features = 2;
  // Uses code B, whose last level is 6, with an accounting length of 15 that differs from the
  // default 20. A value taken from the wrong surface would show.
  LandXmlSurface cut = slope(with(quantity_properties({}, civil_test::CODES_B, "15"), {{"length", "3.25"}}));
  cut.name = "SlopeCut";
  // A surface without a side is allowed: the row has an empty Side and no code is recorded.
  cut.side.reset();
  LandXmlSurface other;
  // A description other than "数量" takes the surface out of the walk, so three surfaces give two
  // rows.
  other.desc = "計画";
  doc.cross_sections[0].surfaces = {area, other};
  doc.cross_sections[1].surfaces = {cut};

  Outcome o = run(doc);
  EXPECT_THAT(o.codes, IsEmpty());
  ASSERT_EQ(o.rows.size(), 2u);
  ASSERT_TRUE(o.xml.has_value());
  // The aggregation sorts and names the rows; the reader's fields stay as read.
  const DfCivil* a = &o.rows[0];
  const DfCivil* s = &o.rows[1];
  // The test does not fix the order of the aggregated rows. It finds them by the name of the cross
  // section and swaps the pointers if needed.
  if (a->CrossSectName != "No.1") std::swap(a, s);
  EXPECT_EQ(a->ProjectName, "工事A");
  EXPECT_EQ(a->CrossSectSta, "0");
  EXPECT_EQ(a->Side, "left");
  EXPECT_EQ(a->LengthArea, "12.5");
  EXPECT_EQ(a->AccountingLength, "20");
  EXPECT_EQ(a->CodeCriterion, CODE_VERSION);
  EXPECT_EQ(a->CodeL4, "5");
  EXPECT_EQ(a->CodeAnswer, "Q_1_1,Q_2_1");
  // The name does not occur in the surface's properties. It is filled in from the code table after
  // the level codes have been matched.
  EXPECT_EQ(a->NameL4, "掘削(土砂)");
  EXPECT_EQ(a->ErrorCode, "");
  EXPECT_EQ(s->CrossSectName, "No.2");
  EXPECT_EQ(s->CrossSectSta, "20.5");
  EXPECT_EQ(s->Side, "");
  EXPECT_EQ(s->LengthArea, "3.25");
  EXPECT_EQ(s->AccountingLength, "15");
  EXPECT_EQ(s->CodeL4, "6");
  EXPECT_EQ(s->CodeAnswer, "");
}

TEST_F(LandXmlTest, RowsKeepDocumentOrderAndSkipTheLookupWithoutAnswers) {
  // Unknown level codes without answers are not looked up; the unnamed project keeps the
  // table from the aggregation, so the rows stay in document order.
  LandXmlDocument doc;
  // The absent name records EE3500-1, and that code keeps the table from the aggregation, which
  // would sort the rows.
  doc.project_name.reset();
  LandXmlSurface unknown;
  // The level codes 9 do not exist in the code table. With an answer this would record EE3309-1,
  // and without answers the rows stay free of codes.
  unknown.features = {quantity_properties({}, std::vector<std::string>{"9", "9", "9", "9", "9"})};
  doc.cross_sections = {LandXmlCrossSect{"No.2", "40", {unknown}}, LandXmlCrossSect{"No.1", "20", {unknown}},
                        LandXmlCrossSect{"No.0", "0", {unknown, LandXmlSurface{}}}};
  Outcome o = run(doc);
  EXPECT_THAT(o.codes, ElementsAre(Pair("EE3500-1", 1)));
  std::vector<std::string> order;
  for (const auto& r : o.rows) order.push_back(r.CrossSectName + "/" + r.CodeL4 + "/" + r.ErrorCode);
  // The stations run 40, 20, 0 and the names descend, so any sorting would show. The project's
  // code concerns the file and does not appear in the rows' ErrorCode.
  EXPECT_THAT(order, ElementsAre("No.2/9/", "No.1/9/", "No.0/9/", "No.0/5/"));
}

TEST_F(LandXmlTest, AttributeTextsAreDecoded) {
  LandXmlDocument doc;
  // These characters have to be escaped inside an attribute, and the row must hold them in their
  // plain form again.
  doc.project_name = "A&B <\"C\">";
  Outcome o = run(doc);
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0].ProjectName, "A&B <\"C\">");
}

// One surface in one cross section: the row's ErrorCode, its LengthArea and the recorded codes.
struct RowCase {
  // Names the case in failure messages, since the cases run in one loop.
  std::string what;
  LandXmlSurface surface;
  // The row's codes joined by commas, with repeats kept, whereas the recorded codes hold each code
  // once with its count. Two unknown answers give "EE3309-1,EE3309-1" here and a count of 2 there.
  std::string error_code;
  Entries codes;
  // The text as it stood in the document, kept even where a check refuses it: "abc" remains "abc".
  std::string length_area;
  std::string code_answer = "";
};

TEST_F(LandXmlTest, RowChecks) {
  // Complete and valid properties without any answer, the starting point that each case changes in
  // one respect.
  const auto props = quantity_properties();
  auto area_with = [](std::optional<std::string> a) {
    LandXmlSurface s;
    s.area = std::move(a);
    return s;
  };
  auto area_props = [](std::vector<LandXmlProperty> p) {
    LandXmlSurface s;
    s.features = {std::move(p)};
    return s;
  };
  // A nullopt removes the value, whereas an empty text leaves it there with nothing in it. The two
  // get different codes: codeCriterion without a value gives EE3302-2, and an empty
  // accountingLength gives EE3301-3 as no number.
  auto set = [](std::vector<LandXmlProperty> p, const std::string& label, std::optional<std::string> value) {
    for (auto& x : p)
      if (x.label == label) x.value = std::move(value);
    return p;
  };
  // Some rules the cases pin down: "1e400" exceeds the range of a double and counts as no number.
  // A length given twice is treated like none, EE3300-1. A repeated level code stops the answer
  // lookup, so the unknown X_9_9 adds no code. An answer without a value sorts first as an empty
  // text, which gives ",Q_1_1". Sorting goes by character, hence "1,10,2".
  const RowCase cases[] = {
      {"negative area", area_with("-0.5"), "EE3201-3", {{"EE3201-3", 1}}, "-0.5"},
      {"area not a number", area_with("abc"), "EE3201-2", {{"EE3201-2", 1}}, "abc"},
      {"no area", area_with(std::nullopt), "EE3201-1", {{"EE3201-1", 1}}, ""},
      {"area with underscores", area_with("1_000"), "", {}, "1_000"},
      {"slope without length", slope(props), "EE3300-1", {{"EE3300-1", 1}}, ""},
      {"length without value", slope(with(props, {{"length", std::nullopt}})), "EE3300-2", {{"EE3300-2", 1}}, ""},
      {"length twice", slope(with(props, {{"length", "1"}, {"length", "1"}})), "EE3300-1", {{"EE3300-1", 1}}, ""},
      {"length not a number", slope(with(props, {{"length", "1,5"}})), "EE3300-3", {{"EE3300-3", 1}}, "1,5"},
      {"negative length", slope(with(props, {{"length", "-1"}})), "EE3300-4", {{"EE3300-4", 1}}, "-1"},
      {"area surface ignores length", area_props(with(props, {{"length", "x"}})), "", {}, "12.5"},
      {"no accounting length", area_props(without(props, "accountingLength")), "EE3301-1", {{"EE3301-1", 1}}, "12.5"},
      {"accounting length empty", area_props(set(props, "accountingLength", "")), "EE3301-3", {{"EE3301-3", 1}},
       "12.5"},
      // Not a finite number: not a number for these checks, whatever its sign.
      {"accounting length -inf", area_props(set(props, "accountingLength", "-inf")), "EE3301-3",
       {{"EE3301-3", 1}}, "12.5"},
      {"accounting length nan", area_props(set(props, "accountingLength", "NaN")), "EE3301-3", {{"EE3301-3", 1}},
       "12.5"},
      {"accounting length 1e400", area_props(set(props, "accountingLength", "1e400")), "EE3301-3",
       {{"EE3301-3", 1}}, "12.5"},
      {"area nan", area_with("nan"), "EE3201-2", {{"EE3201-2", 1}}, "nan"},
      {"area inf", area_with("inf"), "EE3201-2", {{"EE3201-2", 1}}, "inf"},
      {"area -infinity", area_with("-Infinity"), "EE3201-2", {{"EE3201-2", 1}}, "-Infinity"},
      {"area 1e400", area_with("1e400"), "EE3201-2", {{"EE3201-2", 1}}, "1e400"},
      {"length inf", slope(with(props, {{"length", "inf"}})), "EE3300-3", {{"EE3300-3", 1}}, "inf"},
      {"length nan", slope(with(props, {{"length", "nan"}})), "EE3300-3", {{"EE3300-3", 1}}, "nan"},
      // Digits of any script, and underscores between digits.
      {"area full width", area_with("１２.５"), "", {}, "１２.５"},
      {"area Arabic-Indic negative", area_with("-٠.٥"), "EE3201-3", {{"EE3201-3", 1}}, "-٠.٥"},
      {"length Devanagari", slope(with(props, {{"length", "१_०"}})), "", {}, "१_०"},
      {"accounting length full width", area_props(set(props, "accountingLength", "２０")), "", {}, "12.5"},
      {"code version differs", area_props(set(props, "codeCriterion", "202501")), "EE3302-3", {{"EE3302-3", 1}},
       "12.5"},
      {"no code criterion value", area_props(set(props, "codeCriterion", std::nullopt)), "EE3302-2",
       {{"EE3302-2", 1}}, "12.5"},
      {"codeL0 without value", area_props(set(props, "codeL0", std::nullopt)), "EE3303-2", {{"EE3303-2", 1}},
       "12.5"},
      {"codeL4 missing", area_props(without(props, "codeL4")), "EE3307-1", {{"EE3307-1", 1}}, "12.5"},
      {"codeL2 twice skips the lookup", area_props(with(quantity_properties({"X_9_9"}), {{"codeL2", "3"}})),
       "EE3305-1", {{"EE3305-1", 1}}, "12.5", "X_9_9"},
      {"codeL2 three times", area_props(with(props, {{"codeL2", "3"}, {"codeL2", "3"}})), "EE3305-1",
       {{"EE3305-1", 1}}, "12.5"},
      {"answer without value", area_props(with(quantity_properties({"Q_1_1"}), {{"itemAnswer", std::nullopt}})),
       "EE3308-1", {{"EE3308-1", 1}}, "12.5", ",Q_1_1"},
      {"two unknown answers", area_props(quantity_properties({"X_1_1", "Q_1_1", "X_2_1"})), "EE3309-1,EE3309-1",
       {{"EE3309-1", 2}}, "12.5", "Q_1_1,X_1_1,X_2_1"},
      {"answer of another code", area_props(quantity_properties({"Q_1_1"}, civil_test::CODES_B)), "EE3309-1",
       {{"EE3309-1", 1}}, "12.5", "Q_1_1"},
      {"answers sort by character", area_props(quantity_properties({"2", "10", "1"})),
       "EE3309-1,EE3309-1,EE3309-1", {{"EE3309-1", 3}}, "12.5", "1,10,2"},
      {"codes in field order",
       [&] {
         // The added codeL2 stands before the length in the document, yet the codes come out as
         // length, accounting length, level. Their order follows the row's fields and not the
         // order of the properties.
         LandXmlSurface s = slope(with(without(props, "accountingLength"), {{"codeL2", "3"}, {"length", "-2"}}));
         return s;
       }(),
       "EE3300-4,EE3301-1,EE3305-1", {{"EE3300-4", 1}, {"EE3301-1", 1}, {"EE3305-1", 1}}, "-2"},
  };
  for (const auto& c : cases) {
    Outcome o = run(one_surface(c.surface));
    // The row exists in every case, even with several codes, because a failed row check marks the
    // row and does not drop it. The comparisons below read rows[0] and rely on this.
    ASSERT_EQ(o.rows.size(), 1u) << c.what;
    EXPECT_EQ(o.rows[0].ErrorCode, c.error_code) << c.what;
    EXPECT_EQ(o.codes, c.codes) << c.what;
    EXPECT_EQ(o.rows[0].LengthArea, c.length_area) << c.what;
    EXPECT_EQ(o.rows[0].CodeAnswer, c.code_answer) << c.what;
    // One code of any kind is enough to withhold the XML, so it is present exactly for the cases
    // with an empty list.
    EXPECT_EQ(o.xml.has_value(), c.codes.empty()) << c.what;
  }
}

TEST_F(LandXmlTest, RepeatedLevelCodeLeavesItEmpty) {
  Outcome o = run(one_surface([] {
    LandXmlSurface s;
    // The default properties already give codeL2 as 3, and this adds a second one with the value
    // 9.
    s.features = {with(quantity_properties(), {{"codeL2", "9"}})};
    return s;
  }()));
  ASSERT_EQ(o.rows.size(), 1u);
  // Neither 3 nor 9 is chosen: with two candidates the level stays empty, while its neighbour
  // codeL1 keeps its value.
  EXPECT_EQ(o.rows[0].CodeL2, "");
  EXPECT_EQ(o.rows[0].CodeL1, "2");
}

TEST_F(LandXmlTest, WorkedExampleOfTheCodeOrder) {
  // A slope without accountingLength, codeL2 twice, and a cross section without sta.
  LandXmlDocument doc = one_surface(slope(with(without(quantity_properties(), "accountingLength"),
                                               {{"codeL2", "3"}, {"length", "2"}})));
  doc.cross_sections[0].sta.reset();
  Outcome o = run(doc);
  ASSERT_EQ(o.rows.size(), 1u);
  // The codes of the row's own fields come first and the one of the cross section last, although
  // the station is an attribute of the element around the surface.
  EXPECT_EQ(o.rows[0].ErrorCode, "EE3301-1,EE3305-1,EE3401-1");
  EXPECT_EQ(o.rows[0].CrossSectSta, "");
}

TEST_F(LandXmlTest, CrossSectionCodesCountOnceAndMarkEveryRow) {
  // An absent attribute and an unusable one have separate codes, for the name as for the station.
  // A name made only of blanks, here including U+3000, is unusable; a station has to be a number,
  // so "12m" is not.
  struct Case {
    std::optional<std::string> name, sta;
    std::string code;
  } cases[] = {
      {std::nullopt, "0", "EE3400-1"},
      {" \u3000", "0", "EE3400-2"},
      {"No.1", std::nullopt, "EE3401-1"},
      {"No.1", "12m", "EE3401-2"},
  };
  for (const auto& c : cases) {
    LandXmlDocument doc;
    // The first section has three surfaces and the second has one. This gives four marked rows but
    // a count of 2, so the number of rows cannot be mistaken for the number of sections.
    doc.cross_sections = {LandXmlCrossSect{c.name, c.sta, {LandXmlSurface{}, LandXmlSurface{}, LandXmlSurface{}}},
                          LandXmlCrossSect{c.name, c.sta, {LandXmlSurface{}}}};
    Outcome o = run(doc);
    ASSERT_EQ(o.rows.size(), 4u) << c.code;
    for (const auto& r : o.rows) EXPECT_EQ(r.ErrorCode, c.code);
    // Once per cross section.
    EXPECT_THAT(o.codes, ElementsAre(Pair(c.code, 2))) << c.code;
  }
}

TEST_F(LandXmlTest, NameAndStationCodesFollowTheRowCodes) {
  LandXmlDocument doc = one_surface([] {
    LandXmlSurface s;
    // One problem at each of three places: the area, the section's name and its station. The
    // expected text shows their order in the row.
    s.area = "x";
    return s;
  }());
  doc.cross_sections[0].name.reset();
  doc.cross_sections[0].sta = "abc";
  Outcome o = run(doc);
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0].ErrorCode, "EE3201-2,EE3400-1,EE3401-2");
  EXPECT_EQ(o.rows[0].CrossSectName, "");
}

TEST_F(LandXmlTest, AccountingLengthsOfOneCrossSectionMustAgree) {
  // Code B has no answers, so nothing but the accounting lengths can record a code here. A nullopt
  // takes the property out and does not leave an empty value.
  auto surface = [](std::optional<std::string> accounting) {
    LandXmlSurface s;
    s.features = {accounting ? quantity_properties({}, civil_test::CODES_B, *accounting)
                             : without(quantity_properties({}, civil_test::CODES_B), "accountingLength")};
    return s;
  };
  LandXmlDocument differ;
  differ.cross_sections[0].surfaces = {surface("10"), surface("12"), surface("10.0")};
  // Three surfaces disagree, but the code is counted once for the cross section and not for each
  // surface or pair.
  EXPECT_THAT(run(differ).codes, ElementsAre(Pair("EE3402-1", 1)));

  LandXmlDocument one_missing;
  one_missing.cross_sections[0].surfaces = {surface("10"), surface(std::nullopt)};
  // The surface without the property has its own code, EE3301-1, and does not take part in the
  // comparison, so EE3402-1 is not added.
  EXPECT_THAT(run(one_missing).codes, ElementsAre(Pair("EE3301-1", 1)));

  LandXmlDocument across_sections;
  across_sections.cross_sections = {LandXmlCrossSect{"No.1", "0", {surface("10")}},
                                    LandXmlCrossSect{"No.2", "20", {surface("12")}}};
  // Lengths 10 and 12 are allowed as soon as they stand in different cross sections.
  EXPECT_THAT(run(across_sections).codes, IsEmpty());
}

TEST_F(LandXmlTest, QuantityFeatures) {
  LandXmlSurface doubled;
  // Two quantity features on one surface leave open which one holds, so the surface yields no row
  // at all.
  doubled.features = {quantity_properties(), quantity_properties()};
  // Its only quantity surface has two quantity features: no row, EE3200-1 and EE3100-1.
  Outcome only = run(one_surface(doubled));
  EXPECT_THAT(only.rows, IsEmpty());
  EXPECT_THAT(only.codes, ElementsAre(Pair("EE3200-1", 1), Pair("EE3100-1", 1)));

  LandXmlDocument beside;
  beside.cross_sections[0].surfaces = {doubled, LandXmlSurface{}, doubled};
  Outcome o = run(beside);
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0].ErrorCode, "");
  // Each of the two doubled surfaces is counted, while the one between them gives a clean row. As
  // a row exists, EE3100-1 is not recorded.
  EXPECT_THAT(o.codes, ElementsAre(Pair("EE3200-1", 2)));

  LandXmlSurface named_only;
  named_only.features.clear();
  // A feature of this kind does not count as a quantity feature. The surface is passed over like
  // one without any, with no EE3200-1.
  named_only.named_features = 1;
  EXPECT_THAT(run(one_surface(named_only)).codes, ElementsAre(Pair("EE3100-1", 1)));
}

TEST_F(LandXmlTest, NothingToAggregate) {
  auto renamed = [](std::string name, std::optional<std::string> desc) {
    LandXmlSurface s;
    s.name = std::move(name);
    s.desc = std::move(desc);
    return s;
  };
  // Names and descriptions are compared exactly: another case in "areafill" or "slopeFill", a
  // trailing blank after "数量" and an absent description each take the surface out.
  const LandXmlSurface ignored[] = {renamed("areafill", "数量"), renamed("slopeFill", "数量"),
                                    renamed("areaFill", "数量 "), renamed("areaFill", std::nullopt)};
  for (const auto& s : ignored) {
    Outcome o = run(one_surface(s));
    EXPECT_THAT(o.rows, IsEmpty()) << s.name;
    EXPECT_THAT(o.codes, ElementsAre(Pair("EE3100-1", 1))) << s.name;
    EXPECT_FALSE(o.xml.has_value());
  }
  LandXmlDocument no_sections;
  no_sections.cross_sections.clear();
  // A document without cross sections ends with the same code as one whose surfaces are all
  // ignored.
  EXPECT_THAT(run(no_sections).codes, ElementsAre(Pair("EE3100-1", 1)));
}

TEST_F(LandXmlTest, ProjectAndLevelZeroChecksAfterTheWalk) {
  LandXmlDocument unnamed;
  unnamed.project_name.reset();
  Outcome o = run(unnamed);
  EXPECT_THAT(o.codes, ElementsAre(Pair("EE3500-1", 1)));
  // The walk is complete by the time the project's name is checked, so the row is still delivered,
  // with an empty ProjectName and without XML.
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0].ProjectName, "");
  EXPECT_FALSE(o.xml.has_value());

  LandXmlDocument blank;
  // As with the cross sections, a blank name has another code than an absent one.
  blank.project_name = " ";
  EXPECT_THAT(run(blank).codes, ElementsAre(Pair("EE3500-2", 1)));

  auto with_l0 = [](std::optional<std::string> l0) {
    LandXmlSurface s;
    auto p = quantity_properties();
    for (auto& x : p)
      if (x.label == "codeL0") x.value = l0;
    s.features = {p};
    return s;
  };
  LandXmlDocument two_l0;
  two_l0.cross_sections[0].surfaces = {with_l0("1"), with_l0("2")};
  // Two different values of codeL0 in one file give one code for the file, and neither row gets a
  // code of its own in the recorded list.
  EXPECT_THAT(run(two_l0).codes, ElementsAre(Pair("EE3500-3", 1)));

  LandXmlDocument empty_l0;
  empty_l0.cross_sections[0].surfaces = {with_l0("1"), with_l0(std::nullopt)};
  // The surface without a value is reported by its own check and does not count as a second
  // codeL0, so EE3500-3 is absent.
  EXPECT_THAT(run(empty_l0).codes, ElementsAre(Pair("EE3303-2", 1)));
}

// The Japanese words of the test document in one encoding: UTF-8 text and its bytes there.
using WordBytes = std::vector<std::pair<std::string, std::string>>;

// Replaces every word by its bytes; no UTF-8 may remain (all words of the text are listed).
std::string encode_words(std::string text, const WordBytes& words) {
  for (const auto& [word, bytes] : words)
    for (auto pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + bytes.size()))
      text.replace(pos, word.size(), bytes);
  return text;
}

TEST_F(LandXmlTest, JapaneseEncodingsAndUtf8GiveTheSameRowsAndXml) {
  // 数量, 工事, 左, 測点 and the characters of the Windows code page's extensions (①, Ⅱ, 髙),
  // with "~" and "\" beside them. In Shift_JIS 点 ends in the byte of "_"; ①, Ⅱ and 髙 are
  // NEC and IBM extensions, which the old JIS table lacks.
  const WordBytes shift_jis = {
      {"数量", "\x90\x94\x97\xca"}, {"工事", "\x8d\x48\x8e\x96"}, {"左", "\x8d\xb6"}, {"測点", "\x91\xaa\x93\x5f"},
      {"①", "\x87\x40"},           {"Ⅱ", "\x87\x55"},           {"髙", "\xfb\xfc"},
  };
  const WordBytes euc_jp = {
      {"数量", "\xbf\xf4\xce\xcc"}, {"工事", "\xb9\xa9\xbb\xf6"}, {"左", "\xba\xb8"}, {"測点", "\xc2\xac\xc5\xc0"},
      {"①", "\xad\xa1"},           {"Ⅱ", "\xad\xb6"},           {"髙", "\xfc\xe2"},
  };
  // The JIS X 0208 bytes of EUC-JP less 0x80, between the escapes to JIS X 0208 and to ASCII.
  WordBytes iso_2022_jp;
  // The pair is copied on purpose, since its bytes are changed and euc_jp itself is still needed
  // as a table of its own.
  for (auto [word, bytes] : euc_jp) {
    // The bytes BF F4 become 3F 74, for example. The cast to unsigned char keeps the subtraction
    // in the range 0 to 255 where char is signed.
    for (char& b : bytes) b = static_cast<char>(static_cast<unsigned char>(b) - 0x80);
    iso_2022_jp.push_back({word, "\x1b$B" + bytes + "\x1b(B"});
  }
  const std::pair<const char*, const WordBytes*> encodings[] = {
      {"Shift_JIS", &shift_jis},  {"SJIS", &shift_jis},     {"MS_Kanji", &shift_jis},
      {"csShiftJIS", &shift_jis}, {"x-sjis", &shift_jis},   {"shift_jis", &shift_jis},
      {"Windows-31J", &shift_jis}, {"EUC-JP", &euc_jp},     {"euc-jp", &euc_jp},
      {"ISO-2022-JP", &iso_2022_jp}, {"csISO2022JP", &iso_2022_jp},
  };

  LandXmlDocument doc;
  // Strict JIS tables read the bytes of "~" and "\" as an overline and a yen sign. Having both in
  // the name shows that they survive as ASCII.
  doc.project_name = "工事髙Ⅱ~\\";
  doc.cross_sections[0].name = "測点①~\\1";
  doc.cross_sections[0].surfaces[0].side = "左~\\";
  const Outcome utf8 = run(doc);
  // The UTF-8 result is the yardstick for all encodings, so it must itself have a row and XML.
  // Otherwise the comparisons below could agree on nothing.
  ASSERT_EQ(utf8.rows.size(), 1u);
  ASSERT_TRUE(utf8.xml);
  EXPECT_THAT(utf8.codes, IsEmpty());
  EXPECT_EQ(utf8.rows[0].ProjectName, "工事髙Ⅱ~\\");
  EXPECT_EQ(utf8.rows[0].CrossSectName, "測点①~\\1");
  EXPECT_EQ(utf8.rows[0].Side, "左~\\");

  // The word list covers every character beyond ASCII in the document.
  WordBytes placeholders;
  for (const auto& [word, bytes] : shift_jis) placeholders.push_back({word, "?"});
  // Every listed word is replaced by "?", so whatever is left above 7F would be a character that
  // the tables do not cover and that would stay UTF-8 inside a Shift_JIS document.
  const std::string rest = encode_words(doc.text(), placeholders);
  ASSERT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  for (const auto& [label, words] : encodings) {
    SCOPED_TRACE(label);
    // Changes only the encoding named in the declaration. The text still comes out as UTF-8 and is
    // recoded by encode_words, so declaration and bytes agree.
    doc.encoding = label;
    // The project name sets three listed words side by side, 工事, 髙 and Ⅱ, so with the ISO-2022-JP
    // table it contains two places where an escape to ASCII is followed at once by one back to JIS
    // X 0208.
    std::string bytes = encode_words(doc.text(), *words);
    // Adjacent words share one switch to JIS X 0208: an escape right after another is invalid.
    for (auto pos = bytes.find("\x1b(B\x1b$B"); pos != std::string::npos; pos = bytes.find("\x1b(B\x1b$B", pos))
      bytes.erase(pos, 6);
    const Outcome decoded = run_bytes(bytes);
    EXPECT_EQ(decoded.rows, utf8.rows);
    EXPECT_EQ(decoded.xml, utf8.xml);
    EXPECT_EQ(decoded.codes, utf8.codes);
  }
}

TEST_F(LandXmlTest, UnreadableDocumentsFailWithoutACode) {
  // In order: an empty file, elements left open, an encoding no decoder knows, and bytes that are
  // not valid UTF-8 although the declaration says so, since 90 cannot begin a character.
  const std::string cases[] = {
      "",
      "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\"><Project>",
      "<?xml version=\"1.0\" encoding=\"X-UNKNOWN-9\"?><LandXML/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LandXML name=\"\x90\x94\"/>",
  };
  for (const auto& bytes : cases) {
    XmlFileProcessor p(CODE_VERSION, write(bytes), codedata);
    // The handler for CodedError stands first, so a failure with a code is reported as wrong and
    // cannot be accepted by the more general one below it.
    try {
      p.open_file();
      ADD_FAILURE() << "no failure for " << bytes;
    } catch (const CodedError& e) {
      ADD_FAILURE() << "a code for " << bytes << ": " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("XML document")) << bytes;
    }
    // A document that cannot be read leaves no entry either, neither under the file name nor under
    // the empty key.
    EXPECT_TRUE(p.error_dict().empty());
  }
}

// Entities are refused, not read: the file's read code under its name, the reason as the
// location, so that the log tells the user why.
TEST_F(LandXmlTest, EntityDeclarationsGiveTheUnreadableCodeWithTheReason) {
  // The second text is the entity that the message must name. The cases are nested entities, where
  // b would expand to a hundred characters, an external entity and a parameter entity. With a and
  // b both declared, the first is named.
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE LandXML [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\"><Project name=\"&b;\"/></LandXML>",
       "a"},
      {"<!DOCTYPE LandXML [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><LandXML>&e;</LandXML>", "e"},
      {"<!DOCTYPE LandXML [<!ENTITY % p SYSTEM \"http://example.invalid/x\"> %p;]><LandXML/>", "p"},
  };
  for (const auto& [bytes, entity] : cases) {
    SCOPED_TRACE(bytes);
    XmlFileProcessor p(CODE_VERSION, write(bytes), codedata);
    try {
      p.open_file();
      ADD_FAILURE() << "no failure";
    } catch (const JLandXMLError& e) {
      // The same code as for a wrong extension, but recorded under the file's name and not under
      // the empty key.
      EXPECT_EQ(e.code(), "EE1000-4");
    }
    // at() throws if nothing was recorded under the file name, which fails the test before the
    // entry is looked at.
    const ErrorEntry* entry = p.error_dict().at("model.xml").find("EE1000-4");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->count, 1);
    EXPECT_EQ(entry->occurrence_location,
              std::vector<std::string>{"エンティティ宣言（<!ENTITY " + entity + ">）を含むため読み込めません"});
  }
}

TEST_F(LandXmlTest, ConvertNeedsAnOpenedFile) {
  XmlFileProcessor p(CODE_VERSION, write(LandXmlDocument{}.text()), codedata);
  // The file is valid and only the call to open_file is left out. That is an error of the caller,
  // so convert answers with std::logic_error and no code.
  EXPECT_THROW(p.convert(), std::logic_error);
}

}  // namespace
}  // namespace velmora
