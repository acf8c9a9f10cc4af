// The findings list: the error dictionary folded from it, lists joined in order, and the test
// of what the estimation XML can carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/findings.h"

namespace velmora {
namespace {

using V = std::vector<std::string>;

TEST(Findings, TheErrorDictionaryCountsAndLocatesAsTheLogDoes) {
  Findings f;
  const std::uint32_t paths = f.file("");
  const std::uint32_t model = f.file("m.ifc");
  EXPECT_EQ(f.file("m.ifc"), model);
  f.add(paths, "ED1000-1");
  const std::uint32_t wall = f.add_object(12, "0Wall_________________", "IfcWall", NO_INDEX);
  const std::uint32_t no_id = f.add_object(13, std::nullopt, "IfcWall", NO_INDEX);
  f.add_at_object(model, "ED3101-1", wall, {}, true);
  f.add_at_object(model, "ED3101-1", no_id, {}, true);  // counted, but no place to name
  f.add(model, "ED3000-1", "#5の属性値「@@」を読み込めません");
  f.add_at_row(model, "ED3102-1", 0, "", false);  // shown on a row, counted elsewhere
  f.add_at_row(model, "ED3102-1", 1);
  const ErrorDict& dict = f.error_dict();
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.at("").at("ED1000-1").count, 1);
  const FileErrors& m = dict.at("m.ifc");
  V codes;
  for (const auto& [code, entry] : m) codes.push_back(code);
  EXPECT_EQ(codes, (V{"ED3101-1", "ED3000-1", "ED3102-1"}));
  EXPECT_EQ(m.at("ED3101-1").count, 2);
  EXPECT_EQ(m.at("ED3101-1").occurrence_location, V{"IfcWall [0Wall_________________]"});
  EXPECT_EQ(m.at("ED3000-1").occurrence_location, V{"#5の属性値「@@」を読み込めません"});
  EXPECT_EQ(m.at("ED3102-1").count, 1);

  // Findings added later are folded in on the next call, after those already there.
  f.add(model, "ED3100-1");
  f.add_at_object(model, "ED3101-1", wall, {}, true);
  EXPECT_EQ(f.error_dict().at("m.ifc").at("ED3101-1").count, 3);
  EXPECT_EQ(f.error_dict().at("m.ifc").size(), 4u);
}

// A walk's chunks fill lists of their own: joined, their objects, texts and files are the
// joined list's, in order.
TEST(Findings, JoinedListsKeepTheirObjectsAndOrder) {
  Findings all;
  all.add(all.file("a.ifc"), "ED3100-1");
  Findings chunks[2];
  const char* guids[2] = {"0First________________", "0Second_______________"};
  for (int c = 0; c < 2; ++c) {
    const std::uint32_t file = chunks[c].file("b.ifc");
    const std::uint32_t object = chunks[c].add_object(100 + c, guids[c], c ? "IfcBeam" : "IfcWall", c);
    chunks[c].add_at_object(file, "ED3701-3", object, "数量");
    chunks[c].add(file, "ED3000-1", "detail " + std::to_string(c));
  }
  all.append(std::move(chunks[0]));
  all.append(std::move(chunks[1]));
  ASSERT_EQ(all.items().size(), 5u);
  V seen;
  for (const Finding& f : all.items()) {
    std::string text = all.file_name(f.file) + " " + std::string(all.code(f)) + " " + std::string(all.property(f));
    if (const FoundObject* o = all.object_of(f))
      text += " " + std::string(*all.guid(*o)) + " " + std::string(all.entity(*o)) + " #" + std::to_string(o->instance);
    if (!all.location(f).empty()) text += " at " + all.location(f);
    seen.push_back(text);
  }
  EXPECT_EQ(seen, (V{"a.ifc ED3100-1 ", "b.ifc ED3701-3 数量 0First________________ IfcWall #100",
                     "b.ifc ED3000-1  at detail 0", "b.ifc ED3701-3 数量 0Second_______________ IfcBeam #101",
                     "b.ifc ED3000-1  at detail 1"}));
  EXPECT_EQ(all.file_names(), (V{"a.ifc", "b.ifc"}));
}

TEST(Findings, CodesAreKeptOnce) {
  const std::string catalogued = "ED3701-3", other = "EX0000-0";
  EXPECT_EQ(intern_code(catalogued).data(), intern_code(std::string(catalogued)).data());
  EXPECT_EQ(intern_code(other).data(), intern_code(std::string(other)).data());
  EXPECT_EQ(intern_code(other), other);
}

TEST(XmlCanCarry, RefusesWhatXmlHasNoFormFor) {
  struct Case {
    std::string text;
    bool carried;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\ttab\nline\rreturn", true},
      {"全角１２（）", true},
      {"\xEF\xBF\xBD", true},        // U+FFFD
      {"\xF0\x9F\x98\x80", true},    // beyond the basic plane
      {"a\x01", false},              // a control character
      {std::string("a\0b", 3), false},
      {"\xEF\xBF\xBE", false},       // U+FFFE
      {"\xEF\xBF\xBF", false},       // U+FFFF
      {"\xC3", false},               // a sequence cut short
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xC0\xAF", false},           // an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(xml_can_carry(c.text), c.carried) << c.text;
}

}  // namespace
}  // namespace velmora
