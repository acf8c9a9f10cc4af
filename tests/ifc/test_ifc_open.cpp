// Opening an IFC file: path checks, schema and project checks, the normalisation of code and
// quantity properties, and the file-level quantity-set check.
#include <gtest/gtest.h>

#include <fstream>

#include "ifc/error_checker.h"
#include "ifc/ifc_values.h"
#include "ifc_test_support.h"

namespace velmora::ifc::testing {
namespace {

namespace fs = std::filesystem;

// A case uses either relative or bare. With relative, the flags decide what exists at that path,
// and with neither flag set nothing does. With bare, nothing is created and the flags have no
// effect.
struct PathCase {
  const char* label;
  std::string relative;  // under the temp folder; "" for the bare text below
  std::string bare;      // used as is when relative is empty
  bool make_file;
  bool make_folder;
  // nullopt means that both path checks let the text pass.
  std::optional<std::string> expected;
};

class IfcPathTest : public ::testing::TestWithParam<PathCase> {};

// The second check is asked only if the first gave no code, so each case ends with the first
// objection.
TEST_P(IfcPathTest, GivesItsCode) {
  const auto& c = GetParam();
  TempFolder dir;
  std::string path = c.bare;
  if (!c.relative.empty()) {
    auto p = dir.path() / c.relative;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is checked.
    if (c.make_file) std::ofstream(p) << "x";
    if (c.make_folder) fs::create_directories(p);
    path = p.string();
  }
  ErrorCode code = check_input_path(path);
  if (!code) code = check_ifc_path(path);
  EXPECT_EQ(code, c.expected) << c.label;
}

// The extension is compared without regard to case, and only the last one counts: model.ifc.bak is
// refused. A name that is just .ifc has no extension in the sense of std::filesystem, and a
// trailing blank belongs to the extension, so both give ED1001-2. A folder does not pass as a
// file, whatever its name.
INSTANTIATE_TEST_SUITE_P(
    Paths, IfcPathTest,
    ::testing::Values(PathCase{"empty", "", "", false, false, "ED1000-1"},
                      PathCase{"three blanks", "", "   ", false, false, "ED1000-1"},
                      PathCase{"ideographic blank", "", "\u3000", false, false, "ED1000-1"},
                      PathCase{"upper-case extension", "MODEL.IFC", "", true, false, std::nullopt},
                      PathCase{"lower-case", "model.ifc", "", true, false, std::nullopt},
                      PathCase{"missing file", "missing.ifc", "", false, false, "ED2000-1"},
                      PathCase{"folder named x.ifc", "x.ifc", "", false, true, "ED2000-1"},
                      PathCase{"second extension", "model.ifc.bak", "", true, false, "ED1001-2"},
                      PathCase{"only a dot name", ".ifc", "", true, false, "ED1001-2"},
                      PathCase{"trailing blank", "a.ifc ", "", true, false, "ED1001-2"},
                      PathCase{"ifcx", "a.ifcx", "", true, false, "ED1001-2"},
                      PathCase{"trailing dot", "a.", "", true, false, "ED1001-2"}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in a test name, so "folder named x.ifc"
      // becomes folder_named_x_ifc.
      std::string n = info.param.label;
      // The cast is needed because isalnum is undefined for negative char values.
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// 259 code points pass and 260 fail. Each あ takes three bytes in UTF-8, so a limit counted in
// bytes would be reached much sooner.
TEST(IfcPathLength, CountsCodePointsAndStopsAt260) {
  TempFolder dir;
  std::string folder = dir.path().string() + "/";
  // Multi-byte characters: the limit is in code points, not bytes.
  auto path_of_length = [&](std::size_t n) {
    // Adds one code point at a time until just the four of ".ifc" are left: for 259 the loop stops
    // at 255. The temp folder's own path has to be shorter than that.
    std::string p = folder;
    while (code_point_count(p) + 4 < n) p += "あ";
    return p + ".ifc";
  };
  std::string ok = path_of_length(259), too_long = path_of_length(260);
  // Confirms that the helper hit both lengths exactly, since the test means nothing one character
  // off.
  ASSERT_EQ(code_point_count(ok), 259u);
  ASSERT_EQ(code_point_count(too_long), 260u);
  EXPECT_EQ(check_ifc_path(ok), "ED2000-1");  // passes the length test, no such file
  EXPECT_EQ(check_ifc_path(too_long), "ED1001-1");
  // Cuts the four bytes of ".ifc" and adds ".txt", so the length stays at 260. Getting the length
  // code shows that length is tested before the extension.
  EXPECT_EQ(check_ifc_path(too_long.substr(0, too_long.size() - 4) + ".txt"), "ED1001-1");
}

// Adds to the harness a way to open a file and get the outcome as text. The findings belong to the
// fixture, so they add up over several opens within one test.
class IfcOpenTest : public ProcessorHarness {
 protected:
  // The prefix tells which exception came: "read:" for trouble with the path and "invalid:" for
  // trouble with the content. nullopt means that the file opened. Other exceptions pass through
  // and fail the test.
  std::optional<std::string> open_code(const std::string& path_text) {
    IfcFileProcessor processor("202504_01", path_text, cwts, &findings);
    try {
      processor.open_file();
    } catch (const IfcReadError& e) {
      return std::string("read:") + e.what();
    } catch (const InvalidIfcError& e) {
      return std::string("invalid:") + e.what();
    }
    return std::nullopt;
  }
  // For contents that IfcText cannot produce, such as junk or an empty file. Binary mode keeps the
  // line ends exactly as given.
  std::string write_text(const std::string& text, const std::string& name) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

// Findings about a path are not filed under a file name, so two different files that do not exist
// share one entry and its count reaches 2.
TEST_F(IfcOpenTest, PathProblemsAreRecordedUnderTheEmptyKey) {
  EXPECT_EQ(open_code("   "), "read:ED1000-1");
  EXPECT_EQ(open_code((dir.path() / "a.ifc").string()), "read:ED2000-1");
  EXPECT_EQ(open_code((dir.path() / "b.ifc").string()), "read:ED2000-1");
  ASSERT_EQ(errors().size(), 1u);
  const FileErrors& e = errors().at("");
  EXPECT_EQ(e.at("ED1000-1").count, 1);
  EXPECT_EQ(e.at("ED2000-1").count, 2);
  EXPECT_TRUE(e.at("ED2000-1").occurrence_location.empty());
}

// Once a file is found, its problems go under its bare name. Each file must have exactly one code,
// and the empty key must stay unused.
TEST_F(IfcOpenTest, ModelProblemsAreRecordedUnderTheFileName) {
  IfcText two_projects("IFC4");
  // IfcText writes a project of its own, so this makes two. The next file is told to write none.
  // Both give ED3001-1, so exactly one project is required.
  two_projects.project("second");
  IfcText no_project("IFC2X3", false);
  IfcText later_schema("IFC4X1");
  IfcText unknown_schema("IFC9");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {write(two_projects, "two.ifc"), "invalid:ED3001-1"},
      {write(no_project, "none.ifc"), "invalid:ED3001-1"},
      {write_text("this is not an exchange file", "junk.ifc"), "invalid:ED3000-1"},
      {write_text("", "empty.ifc"), "invalid:ED3000-1"},
      {write_text("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nENDSEC;\nDATA;\nENDSEC;\n"
                  "END-ISO-10303-21;\n",
                  "noschema.ifc"),
       "invalid:ED3000-1"},
      {write(later_schema, "ifc4x1.ifc"), "invalid:ED3000-2"},  // known to the reader, not accepted
      {write(unknown_schema, "ifc9.ifc"), "invalid:ED3000-1"},  // unknown to the reader
  };
  // open_code adds to the same findings each time, and the differing file names keep the cases
  // apart.
  for (const auto& c : cases) {
    std::string name = fs::path(c.path).filename().string();
    auto got = open_code(c.path);
    EXPECT_EQ(got, c.expected) << name;
    ASSERT_NE(errors().find(name), nullptr) << name;
    EXPECT_EQ(errors().at(name).size(), 1u) << name;
  }
  EXPECT_EQ(errors().find(""), nullptr);
}

TEST_F(IfcOpenTest, AcceptsTheThreeSchemas) {
  for (std::string schema : {"IFC2X3", "IFC4", "IFC4X3_ADD2"}) {
    IfcText ifc(schema);
    EXPECT_EQ(open_code(write(ifc, schema + ".ifc")), std::nullopt) << schema;
  }
  EXPECT_TRUE(errors().empty());
}

// The description attribute is cleaned in all three schemas (Description, or Specification).
class IfcPreprocessTest : public IfcOpenTest, public ::testing::WithParamInterface<std::string> {};

// Blanks are removed throughout the description of code and quantity properties, and throughout
// the text value of code properties. A quantity's name is cut down to 数量. Other properties stay as
// they are, and so do values that are not text.
TEST_P(IfcPreprocessTest, CleansCodeAndQuantityProperties) {
  IfcText ifc(GetParam());
  // Blanks inside the text go as well as those at the ends: " A_B C_D_E" becomes "A_BC_D_E".
  int code = ifc.single("体系コード", "1_2_3_4_5 ", ifc.label(" A_B C_D_E"));
  // Only the ordinary blank is removed. The ideographic blank and the tab have to survive.
  int ideographic = ifc.single("体系コード", "1_2_3_4_5\u3000", ifc.label("A\tB"));
  int quantity = ifc.single("数量（m3）", " 1_2 _3_4_5", "IFCTEXT(' 1 2 ')");
  // An absent description stays absent and does not turn into an empty text, while the name is
  // still cut.
  int quantity_1 = ifc.single("数量_1", std::nullopt, "$");
  int other = ifc.single("備考", "a b", ifc.label("c d"));
  int integer_code = ifc.single("体系コード", "$", "IFCINTEGER(5)");
  IfcFileProcessor processor("202504_01", write(ifc), cwts, &findings);
  auto model = processor.open_file();
  // These read through the opened model, so they see the changed attributes and not the text in
  // the file.
  auto name = [&](int id) { return text_attribute(*model, id, PROPERTY_NAME); };
  auto desc = [&](int id) { return text_attribute(*model, id, PROPERTY_DESCRIPTION); };
  auto nominal = [&](int id) { return wrapped_value(attribute_or_null(*model, id, PROPERTY_NOMINAL_VALUE)); };
  EXPECT_EQ(desc(code), "1_2_3_4_5");
  EXPECT_EQ(nominal(code), text("A_BC_D_E"));
  EXPECT_EQ(desc(ideographic), "1_2_3_4_5\u3000");
  EXPECT_EQ(nominal(ideographic), text("A\tB"));
  EXPECT_EQ(name(quantity), "数量");
  EXPECT_EQ(desc(quantity), "1_2_3_4_5");
  EXPECT_EQ(nominal(quantity), text(" 1 2 "));  // the quantity's value is not touched
  EXPECT_EQ(name(quantity_1), "数量");
  EXPECT_EQ(desc(quantity_1), std::nullopt);
  EXPECT_EQ(desc(other), "a b");
  EXPECT_EQ(nominal(other), text("c d"));
  EXPECT_EQ(nominal(integer_code), Value(5));
}

INSTANTIATE_TEST_SUITE_P(Schemas, IfcPreprocessTest, ::testing::Values("IFC2X3", "IFC4", "IFC4X3_ADD2"));

// The changes a processor works out while it indexes the file are those it works out reading a
// model opened without it, malformed values included: those are read from the model either way.
// A large file (over 8 MB) has them worked out on a thread beside the index.
TEST_F(IfcOpenTest, NormalisesAlikeWhileIndexingAndFromTheModel) {
  // The same cases run in a small and in a large file, since the size decides whether the changes
  // are worked out on a thread of their own.
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    IfcText ifc("IFC4");
    std::vector<int> properties;
    auto add = [&](int id) {
      // The checks at the end pick cases by their position in this list, so a new case belongs
      // after the last one. The padding is not recorded. In the large file it comes to 15 cases
      // times 9000 lines, or 135000 properties.
      properties.push_back(id);
      // Between the cases, properties that change and properties that do not, so that in a large
      // file the cases fall in many batches.
      for (int k = 0; large && k < 9000; ++k)
        ifc.add(k % 2 ? "IFCPROPERTYSINGLEVALUE('Qty',' 1 ',IFCREAL(1.),$)"
                      : "IFCPROPERTYSINGLEVALUE('\\X2\\657091CF\\X0\\_" + std::to_string(k) + "',' 1 2 ',IFCREAL(1.),$)");
    };
    add(ifc.single("体系コード", "1_2_3_4_5 ", ifc.label(" A_B C_D_E")));
    add(ifc.single("数量（m3）", " 1_2 _3_4_5", "IFCTEXT(' 1 2 ')"));
    add(ifc.single("数量_1", std::nullopt, "$"));
    add(ifc.single("備考", "a b", ifc.label("c d")));
    // From here to the property with a single attribute the lines are malformed on purpose: a
    // stray letter after the value, a description without quotes, an unreadable name, a number
    // with two points and attributes left out. Both ways have to treat them alike without failing.
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\4F537CFB30B330FC30C9\\X0\\',' 1_2 ',IFCLABEL(' A B ')x,$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\657091CF\\X0\\_2',1_2 3,IFCREAL(1.),$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE(@@,' 1 ',IFCLABEL(' A '),$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\657091CF\\X0\\',' 1 ',IFCREAL(1.2.3),#999999)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\4F537CFB30B330FC30C9\\X0\\')"));
    // Names told apart without decoding them, and names that need decoding to be told.
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\4f537cfb30b330fc30c9\\X0\\',' 1_2 ',IFCLABEL(' A '),$)"));
    // A code page directive stands before the encoded name, so comparing the raw beginning of the
    // text is not enough to recognise a quantity.
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\PA\\\\X2\\657091CF\\X0\\_3',' 1 ',IFCREAL(1.),$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE(IFCLABEL('\\X2\\657091CF\\X0\\'),' 1 ',IFCREAL(1.),$)"));
    // The encoded name follows an empty run, so it too shows only after decoding. The next case
    // leaves its run unclosed.
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\\\X0\\\\X2\\657091CF\\X0\\',' 1 ',IFCREAL(1.),$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\6570',' 1 ',IFCREAL(1.),$)"));
    add(ifc.add("IFCPROPERTYSINGLEVALUE('Qty',' 1 ',IFCREAL(1.),$)"));
    const std::string path = write(ifc);
    // Makes certain that the large pass really crosses the 8 MB border; with less padding it would
    // quietly repeat the small case.
    if (large) ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{8} << 20);
    IfcFileProcessor indexing("202504_01", path, cwts, &findings);
    auto indexed = indexing.open_file();
    // Opened without a processor, so nothing has been changed yet; _preprocess then does the work
    // by reading the finished model.
    auto unobserved = Model::open(path);
    IfcFileProcessor reading("202504_01", path, cwts, &findings);
    reading._preprocess(*unobserved);
    // Covers the padding too, so a batch that was dropped or applied twice would show. Equality
    // alone could also mean that neither way changed anything, which the checks after the loop
    // rule out.
    for (EntityId id : unobserved->instances_of("IfcPropertySingleValue"))
      ASSERT_EQ(readable_attributes(*indexed, id, 4), readable_attributes(*unobserved, id, 4)) << "#" << id;
    // The cases show both ways at work: a code and a quantity were changed.
    EXPECT_EQ(text_attribute(*indexed, properties[0], PROPERTY_DESCRIPTION), "1_2_3_4_5");
    EXPECT_EQ(text_attribute(*indexed, properties[5], PROPERTY_NAME), "数量");
    EXPECT_EQ(text_attribute(*indexed, properties[9], PROPERTY_DESCRIPTION), "1_2");
    EXPECT_EQ(text_attribute(*indexed, properties[10], PROPERTY_NAME), "数量");
    EXPECT_EQ(text_attribute(*indexed, properties[12], PROPERTY_NAME), "数量");
  }
}

// One of the two kinds of quantity set has to be present, and not both: none gives ED3100-1 and
// both give ED3100-2. The sets are attached to no element, so the check goes by the sets in the
// file and not by their use.
TEST_F(IfcOpenTest, QuantitySetPresenceOfTheFile) {
  struct Case {
    std::vector<std::string> set_names;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, "ED3100-1"},
      {{"Pset_WallCommon"}, "ED3100-1"},
      {{"数量情報"}, std::nullopt},  // unattached, exact prefix
      {{"工事工種体系_202504_01"}, std::nullopt},
      {{"工事工種体系_202504_01", "数量情報"}, "ED3100-2"},
  };
  for (const auto& c : cases) {
    IfcText ifc("IFC4");
    for (const auto& n : c.set_names) ifc.pset(n, {ifc.single("x", "$")});
    // A set without a name is in each case and must neither count as a quantity set nor upset the
    // check.
    ifc.pset(std::nullopt, {});
    IfcFileProcessor processor("202504_01", write(ifc), cwts, &findings);
    auto model = processor.open_file();
    EXPECT_EQ(check_ifc_property_set(*model), c.expected) << ::testing::PrintToString(c.set_names);
  }
}

// Many sets are read by several threads in chunks; the answer, and whether an unreadable set
// fails the check, must be what reading them one after the other gives.
TEST_F(IfcOpenTest, QuantitySetPresenceAcrossManySets) {
  // V13 and V02 are sets named after the two layouts, PLAIN is a set of no interest, and BROKEN
  // has a name that cannot be read.
  enum Kind { PLAIN, V13, V02, BROKEN };
  struct Case {
    std::vector<std::pair<Kind, int>> runs;  // kind, how many
    std::optional<std::string> expected;     // nothing with broken: StepError
    bool fails;
  } cases[] = {
      {{{PLAIN, 9000}, {V13, 1}, {PLAIN, 3000}}, std::nullopt, false},
      {{{V13, 1}, {PLAIN, 12000}, {V02, 1}}, "ED3100-2", false},
      {{{V13, 1}, {V02, 1}, {PLAIN, 9000}, {BROKEN, 1}}, "ED3100-2", false},  // both met before it
      {{{V13, 1}, {PLAIN, 5000}, {V02, 1}, {BROKEN, 1}}, "ED3100-2", false},  // in different chunks
      {{{V13, 1}, {PLAIN, 9000}, {BROKEN, 1}, {V02, 1}}, std::nullopt, true},
      {{{PLAIN, 5000}, {BROKEN, 1}, {PLAIN, 5000}, {BROKEN, 1}}, std::nullopt, true},
  };
  // Read one after the other, the check is settled as soon as both kinds are met, so an unreadable
  // set after that point does no harm. If it comes before the second kind, the check fails, even
  // though the file does hold both. Threads that read later chunks may meet things in another
  // order, but the answer has to be the same.
  for (const auto& c : cases) {
    IfcText ifc("IFC4");
    for (auto [kind, count] : c.runs)
      for (int k = 0; k < count; ++k) {
        // The unreadable @@ stands in the place of the name, the one attribute this check depends
        // on.
        if (kind == BROKEN) ifc.add("IFCPROPERTYSET('0broken_set_guid_____',$,@@,$,())");
        else ifc.pset(kind == V13 ? "工事工種体系_202504_01" : kind == V02 ? "数量情報" : "Pset_WallCommon", {});
      }
    IfcFileProcessor processor("202504_01", write(ifc), cwts, &findings);
    auto model = processor.open_file();
    if (c.fails) {
      EXPECT_THROW(check_ifc_property_set(*model), StepError);
    } else {
      EXPECT_EQ(check_ifc_property_set(*model), c.expected);
    }
    // The processor's own check, from the names it read while indexing, agrees.
    std::vector<ObjectRow> rows;
    std::vector<QuantityRow> quantity_rows;
    std::optional<std::string> outcome;
    // convert reports an unreadable set in its own way: where the direct check throws StepError,
    // it gives InvalidIfcError with ED3000-1.
    try {
      processor.convert(*model, rows, quantity_rows, "202504_01");
    } catch (const IfcPropertySetError& e) {
      outcome = e.what();
    } catch (const InvalidIfcError& e) {
      outcome = std::string("invalid:") + e.what();
    }
    EXPECT_EQ(outcome, c.fails ? std::optional<std::string>("invalid:ED3000-1") : c.expected);
  }
}

// Both kinds of set are present, so convert stops before it writes a row. The caller's list keeps
// the one row it had, and the code is counted once for the file.
TEST_F(IfcOpenTest, ConvertRaisesTheFileLevelCodeWithoutRows) {
  IfcText ifc("IFC4");
  ifc.attach(ifc.element("IFCWALL"), ifc.pset("工事工種体系_202504_01", {}));
  ifc.pset("数量情報_202504_01", {});
  objects.resize(1);  // rows of an earlier file stay
  try {
    convert(ifc);
    FAIL() << "no failure";
  } catch (const IfcPropertySetError& e) {
    EXPECT_STREQ(e.what(), "ED3100-2");
  }
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_TRUE(quantities.empty());
  EXPECT_EQ(file_errors().at("ED3100-2").count, 1);
}

// A cancel request stops indexing and conversion part way, and is no file-level code.
// A large file (over 8 MB) is cancelled while its properties are read beside the index.
TEST_F(IfcOpenTest, ACancelRequestStopsReadingAndConvertingPartWay) {
  // Four runs: a small and a large file, each cancelled once while reading and once while
  // converting.
  for (const bool large : {false, true})
  for (bool during_conversion : {false, true}) {
    SCOPED_TRACE(std::string(large ? "large, " : "") + (during_conversion ? "converting" : "reading"));
    IfcText ifc("IFC4");
    const int set = ifc.pset("工事工種体系_202504_01", {});
    // The 1500 walls share one set, which gives the conversion enough steps to be stopped between
    // them.
    for (int i = 0; i < 1500; ++i) ifc.attach(ifc.element("IFCWALL"), set);
    for (int k = 0; large && k < 150000; ++k)
      ifc.add("IFCPROPERTYSINGLEVALUE('\\X2\\657091CF\\X0\\_" + std::to_string(k) + "',' 1 2 ',IFCREAL(1.),$)");
    const std::string path = write(ifc);
    if (large) ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{8} << 20);
    const std::string stage = during_conversion ? "IFC変換中" : "IFC読み込み中";
    // Starts below zero, so a stage that never reported fails the check for a fraction above zero.
    double last_fraction = -1.0;
    // The callback has to reach the object it is being passed to, which does not exist yet. The
    // pointer is filled in right after construction, before the first report.
    RunProgress* self = nullptr;
    RunProgress progress([&](const ProgressState& s) {
      // Reports of the other stage are ignored, so in the conversion runs the reading goes through
      // to its end.
      if (s.stage != stage) return;
      last_fraction = s.fraction;
      if (s.fraction > 0.0) self->request_cancel();
    });
    self = &progress;
    Findings own_findings;
    IfcFileProcessor processor("202504_01", path, cwts, &own_findings);
    processor.set_progress(&progress);
    std::vector<ObjectRow> rows;
    std::vector<QuantityRow> quantity_rows;
    // Both steps stand inside, since the cancel comes out of open_file in one half of the runs and
    // out of convert in the other.
    EXPECT_THROW(
        {
          auto model = processor.open_file();
          processor.convert(*model, rows, quantity_rows, "202504_01");
        },
        RunCancelled);
    EXPECT_GT(last_fraction, 0.0);
    // Work that ran on to the end before it noticed the request would have reported a fraction
    // close to 1.
    EXPECT_LT(last_fraction, 0.9);
    if (during_conversion) {
      EXPECT_LT(rows.size(), 1500u);
    } else {
      EXPECT_TRUE(own_findings.empty());  // not ED3000-1
    }
  }
}

// Real exporters' files open and stop at the file-level quantity-set check or a schema code.
TEST(IfcRealModels, OpenAndEndWithAFileLevelCode) {
  // The models are optional: without the folder the test is skipped and does not fail.
  fs::path folder = fs::path(VELMORA_SHARED_DIR) / "real-models";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no real models at " << folder;
  Table cwts = make_cwts({CwtsRow{}});
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".ifc") continue;
    ++seen;
    Findings own_findings;
    std::string name = entry.path().filename().string();
    IfcFileProcessor processor("202504_01", entry.path().string(), cwts, &own_findings);
    std::string code;
    try {
      auto model = processor.open_file();
      std::vector<ObjectRow> objects;
      std::vector<QuantityRow> quantities;
      processor.convert(*model, objects, quantities, "202504_01");
      // These files hold no quantity set, so a conversion that runs through is itself the failure.
      // The loop still goes on to the next file.
      ADD_FAILURE() << name << " converted without a file-level code";
    } catch (const CodedError& e) {
      code = e.what();
    }
    // The file's name tells which code to expect: a release candidate schema is refused on
    // opening, and the others get as far as the quantity-set check.
    if (name.find("IFC4x3_RC2") != std::string::npos)
      EXPECT_EQ(code, "ED3000-2") << name;
    else
      EXPECT_EQ(code, "ED3100-1") << name;
    ASSERT_NE(own_findings.error_dict().find(name), nullptr) << name;
    EXPECT_EQ(own_findings.error_dict().at(name).front().first, code) << name;
  }
  // A folder that exists but holds no .ifc file has to fail, or the test would pass without having
  // opened anything.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace velmora::ifc::testing
