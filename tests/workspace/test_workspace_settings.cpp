/*
 * Checks how the settings record is loaded, validated, changed and written as JSON. Loading turns
 * file text into a record with six fixed keys, and unusable input ends in defaults instead of an
 * error. Updating sets the workbook, the input type and the path key of that type; writing
 * replaces the file through a temporary one. Many tests compare the whole text from
 * config_to_text, so key order and spacing count as well as values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "shared/vocabulary.h"
#include "shared/platform.h"
#include "workspace/settings.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

constexpr const char* CODEDATA = "codedata_202501_01.xlsx";

// The codedata value must equal CODEDATA, since the defaults take the workbook name from the
// caller. No newline follows the closing brace.
constexpr const char* DEFAULT_TEXT =
    "{\n"
    "  \"version\": \"2.0\",\n"
    "  \"codedata\": \"codedata_202501_01.xlsx\",\n"
    "  \"input_type\": \"IFC\",\n"
    "  \"input_ifc\": \"\",\n"
    "  \"input_xml\": \"\",\n"
    "  \"input_xlsx\": \"\"\n"
    "}";

// A file holding the six keys with the given path values, in the fixed order.
std::string file_with(const std::string& codedata, const std::string& type, const std::string& ifc,
                      const std::string& xml, const std::string& xlsx) {
  // The arguments go in as raw JSON, so a text value must bring its own quotes; this lets the
  // cases pass 5, null or a list where a text belongs.
  return "{\n  \"version\": \"2.0\",\n  \"codedata\": " + codedata + ",\n  \"input_type\": " + type +
         ",\n  \"input_ifc\": " + ifc + ",\n  \"input_xml\": " + xml + ",\n  \"input_xlsx\": " +
         xlsx + "\n}";
}

TEST(SettingsLoad, MissingFileGivesTheDefaultRecordInItsExactForm) {
  TempFolder folder;
  ConfigRecord config = set_default_config(CODEDATA, folder.path() / "data" / "config.json");
  EXPECT_EQ(config_to_text(config), DEFAULT_TEXT);
}

struct LoadCase {
  // Becomes the suffix of the test name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string file_text;
  std::string expected_text;
};

class SettingsFromFile : public testing::TestWithParam<LoadCase> {};

TEST_P(SettingsFromFile, ValidatesEachValue) {
  TempFolder folder;
  auto path = folder.write("data/config.json", GetParam().file_text);
  EXPECT_EQ(config_to_text(set_default_config(CODEDATA, path)), GetParam().expected_text);
}

// The cases up to InvalidUtf8 lose the whole file: a version that is not the text 2.0, or content
// that is not a valid JSON object, gives the defaults even where other values were good. From
// ValidValuesStay on, values are judged singly. In InvalidValuesReplacedInPlace the ifc list fails
// for b.xml, the xml value for naming two files and .xlsx for having no extension, while the
// number 5 stays as codedata. A null codedata, however, takes the caller's workbook name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFromFile,
    testing::Values(
        LoadCase{"VersionAsNumber",
                 R"({"version": 2.0, "codedata": "x.xlsx", "input_type": "Excel",
                     "input_ifc": "a.ifc", "input_xml": "", "input_xlsx": ""})",
                 DEFAULT_TEXT},
        LoadCase{"OtherVersion", R"({"version": "2.1", "input_ifc": "a.ifc"})", DEFAULT_TEXT},
        LoadCase{"NoVersion", R"({"codedata": "x.xlsx"})", DEFAULT_TEXT},
        LoadCase{"NotJson", "{\"version\": \"2.0\",", DEFAULT_TEXT},
        LoadCase{"EmptyFile", "", DEFAULT_TEXT},
        LoadCase{"TopLevelArray", R"(["version", "2.0"])", DEFAULT_TEXT},
        LoadCase{"TopLevelText", R"("2.0")", DEFAULT_TEXT},
        LoadCase{"HostileNesting",
                 "{\"version\": \"2.0\", \"x\": " + std::string(100000, '[') +
                     std::string(100000, ']') + "}",
                 DEFAULT_TEXT},
        LoadCase{"InvalidUtf8", "{\"version\": \"2.0\", \"codedata\": \"\xff.xlsx\"}", DEFAULT_TEXT},
        LoadCase{"ValidValuesStay",
                 file_with("\"codedata_202402_03.xlsx\"", "\"J-LandXML\"",
                           "\"C:/a.ifc;C:/b.IFC\"", "\"C:/rev1.2/x.XML\"", "\"D:/表.xlsx\""),
                 file_with("\"codedata_202402_03.xlsx\"", "\"J-LandXML\"",
                           "\"C:/a.ifc;C:/b.IFC\"", "\"C:/rev1.2/x.XML\"", "\"D:/表.xlsx\"")},
        LoadCase{"InvalidValuesReplacedInPlace",
                 file_with("5", "\"CSV\"", "\"C:/a.ifc;C:/b.xml\"", "\"a.xml;b.xml\"",
                           "\".xlsx\""),
                 file_with("5", "\"IFC\"", "\"\"", "\"\"", "\"\"")},
        LoadCase{"NoPointStays", file_with("\"c.xlsx\"", "\"IFC\"", "\"abc\"", "\"\"", "\"\""),
                 file_with("\"c.xlsx\"", "\"IFC\"", "\"abc\"", "\"\"", "\"\"")},
        LoadCase{"NonTextValues", file_with("null", "1", "[\"a.ifc\"]", "false", "{}"),
                 file_with("\"codedata_202501_01.xlsx\"", "\"IFC\"", "\"\"", "\"\"", "\"\"")},
        LoadCase{"ExtraKeyKeptAndMissingKeysAppended",
                 R"({"note": "メモ", "version": "2.0", "input_xml": "a.xml", "codedata": "c.xlsx"})",
                 "{\n  \"note\": \"メモ\",\n  \"version\": \"2.0\",\n  \"input_xml\": \"a.xml\",\n"
                 "  \"codedata\": \"c.xlsx\",\n  \"input_type\": \"IFC\",\n  \"input_ifc\": \"\",\n"
                 "  \"input_xlsx\": \"\"\n}"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(SettingsLoad, UnreadablePathGivesDefaults) {
  TempFolder folder;
  // The path exists but cannot be read as a file, which must count like a missing file.
  std::filesystem::create_directories(folder.path() / "data" / "config.json");  // a folder
  EXPECT_EQ(config_to_text(set_default_config(CODEDATA, folder.path() / "data" / "config.json")),
            DEFAULT_TEXT);
}

TEST(SettingsKeys, MemberFindsAndReplacesThePlainTextKey) {
  ConfigRecord config = config_from_text(CODEDATA, R"({"version": "2.0", "codedata": "a.xlsx"})");
  EXPECT_EQ(config[std::string(ConfigKeys::CODEDATA)], "a.xlsx");
  config[std::string(ConfigKeys::CODEDATA)] = "b.xlsx";
  EXPECT_EQ(config.size(), 6u);
  EXPECT_EQ(config.begin().key(), "version");
  EXPECT_EQ((++config.begin()).key(), "codedata");
  EXPECT_EQ(config["codedata"], "b.xlsx");
}

TEST(SettingsWrite, UpdateWritesTheExactBytesAndKeepsOtherKeys) {
  TempFolder folder;
  auto path = folder.write("data/config.json",
                           R"({"version": "2.0", "extra": [1, 2.5, {"k": null}], "codedata": "a.xlsx",
                               "input_type": "IFC", "input_ifc": "old.ifc", "input_xml": "x.xml"})");
  ConfigRecord config = set_default_config(CODEDATA, path);
  // Excel selects input_xlsx, so the ifc and xml values from the file stay. That key was absent
  // from the file and was appended on loading, which is why it comes last.
  update_config(config, "codedata_202501_02.xlsx", "Excel", "C:/データ/\"q\"\\b.xlsx");
  write_config(config, path);
  EXPECT_EQ(TempFolder::read(path),
            "{\n"
            "  \"version\": \"2.0\",\n"
            "  \"extra\": [\n    1,\n    2.5,\n    {\n      \"k\": null\n    }\n  ],\n"
            "  \"codedata\": \"codedata_202501_02.xlsx\",\n"
            "  \"input_type\": \"Excel\",\n"
            "  \"input_ifc\": \"old.ifc\",\n"
            "  \"input_xml\": \"x.xml\",\n"
            "  \"input_xlsx\": \"C:/データ/\\\"q\\\"\\\\b.xlsx\"\n"
            "}");
  // Only the target remains: the temporary file was renamed over it.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "data")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // What was written reads back as the same record.
  EXPECT_EQ(set_default_config(CODEDATA, path), config);
}

TEST(SettingsWrite, ControlCharactersAndInvalidBytesAreEscapedOrReplaced) {
  ConfigRecord config = default_config(CODEDATA);
  // The byte \xff is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD, instead of making
  // the conversion throw.
  update_config(config, "a\tb\x01", "IFC", "x\xff.ifc");
  std::string text = config_to_text(config);
  EXPECT_NE(text.find("\"codedata\": \"a\\tb\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"input_ifc\": \"x\xef\xbf\xbd.ifc\""), std::string::npos) << text;
}

// Chosen files whose names hold ";" keep their list beside the text; every other selection is
// written as the text alone, as before.
TEST(SettingsWrite, ChosenNamesHoldingSemicolonsKeepTheirListBesideTheText) {
  // Joined with semicolons, these two paths would split into three parts, C:/m/v1.2, final.ifc and
  // C:/m/b.ifc, so the text alone cannot give back the selection.
  const ModelPathSelection chosen = ModelPathSelection::chosen({"C:/m/v1.2;final.ifc", "C:/m/b.ifc"});
  ConfigRecord config = default_config(CODEDATA);
  update_config(config, CODEDATA, "IFC", chosen);
  const std::string text = config_to_text(config);
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": \"2.0\",\n"
            "  \"codedata\": \"codedata_202501_01.xlsx\",\n"
            "  \"input_type\": \"IFC\",\n"
            "  \"input_ifc\": \"C:/m/v1.2;final.ifc;C:/m/b.ifc\",\n"
            "  \"input_xml\": \"\",\n"
            "  \"input_xlsx\": \"\",\n"
            "  \"input_ifc_paths\": [\n    \"C:/m/v1.2;final.ifc\",\n    \"C:/m/b.ifc\"\n  ]\n"
            "}");
  // Read back, the text stays and stands for the chosen list.
  ConfigRecord read = config_from_text(CODEDATA, text);
  // The part C:/m/v1.2 ends in .2 and would fail the ifc check, so the text needs the stored list
  // to survive loading.
  EXPECT_EQ(read, config);
  EXPECT_EQ(stored_model_paths(read, "input_ifc"), chosen);

  // A text changed by hand no longer shows the list: it is read as typed.
  read["input_ifc"] = "C:/m/c.ifc;C:/m/d.ifc";
  // The old list is still in the record but no longer matches the text, so the text is split at
  // the semicolon instead.
  EXPECT_EQ(stored_model_paths(read, "input_ifc").paths, (std::vector<std::string>{"C:/m/c.ifc", "C:/m/d.ifc"}));
  // A list of another kind of file is as invalid as such a text.
  ConfigRecord wrong = config;
  wrong["input_ifc_paths"] = {"C:/m/v1.2;final.xml", "C:/m/b.ifc"};
  // Text and list are changed together so that they still agree; what rejects them is the .xml
  // name under an ifc key.
  wrong["input_ifc"] = "C:/m/v1.2;final.xml;C:/m/b.ifc";
  EXPECT_EQ(config_from_text(CODEDATA, config_to_text(wrong))["input_ifc"], "");

  // A selection its text holds by itself drops the list.
  for (const ModelPathSelection& plain :
       {ModelPathSelection::chosen({"C:/m/a.ifc", "C:/m/b.ifc"}), ModelPathSelection::chosen({"C:/a;b/x.ifc"}),
        ModelPathSelection::typed("C:/m/a.ifc;C:/m/b.ifc")}) {
    // Starting from a record that holds the list shows that the update removes it. The second
    // selection has its semicolon in a folder name and even so gets no list.
    ConfigRecord again = config;
    update_config(again, CODEDATA, "IFC", plain);
    EXPECT_EQ(again["input_ifc"], plain.text);
    EXPECT_FALSE(again.contains("input_ifc_paths")) << plain.text;
    EXPECT_EQ(stored_model_paths(again, "input_ifc"), plain);
  }
}

TEST(SettingsWrite, UnknownModelTypeChangesNoPathKey) {
  ConfigRecord config = default_config(CODEDATA);
  // CSV matches no path key, so a.csv is dropped, yet the type itself is stored without a check;
  // loading such a file would turn it into IFC.
  update_config(config, "c.xlsx", "CSV", "a.csv");
  EXPECT_EQ(config["input_type"], "CSV");
  for (const char* k : {"input_ifc", "input_xml", "input_xlsx"}) EXPECT_EQ(config[k], "") << k;
}

TEST(SettingsWrite, AFailedWriteKeepsTheExistingFile) {
  using Kind = WriteFault::Kind;
  for (Kind kind : {Kind::NoSpace, Kind::PermissionDenied, Kind::RenameRefused}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempFolder folder;
    const auto path = folder.write("data/config.json", "{\"version\": \"2.0\", \"codedata\": \"old.xlsx\"}");
    ConfigRecord config = default_config(CODEDATA);
    update_config(config, "new.xlsx", "IFC", "a.ifc");
    set_write_fault({kind, "config.json", 10});
    EXPECT_THROW(write_config(config, path), std::runtime_error);
    // The fault is shared state and must be cleared before the next round. EXPECT_THROW, unlike
    // ASSERT_THROW, lets the test reach this line even when the expected exception does not come.
    set_write_fault({});
    EXPECT_EQ(TempFolder::read(path), "{\"version\": \"2.0\", \"codedata\": \"old.xlsx\"}");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
  }
}

TEST(SettingsWrite, UnwritableTargetThrows) {
  TempFolder folder;
  EXPECT_THROW(write_config(default_config(CODEDATA), folder.path() / "missing" / "config.json"),
               std::runtime_error);
}

TEST(SettingsChecks, PathListRule) {
  struct Case {
    const char* value;
    const char* extension;
    bool valid;
  };
  // An ifc value may list several files, an xml or xlsx value just one, and the case of the
  // extension does not matter. Blank text fails, but abc passes although it has no extension. A
  // point or a blank after a.ifc makes the extension something other than ifc, and .ifc alone is a
  // name without an extension. Points in folder names such as rev1.2 do not count.
  for (const Case& c : {Case{"C:/a.ifc;C:/b.IFC", "ifc", true}, Case{"C:/a.ifc;C:/b.xml", "ifc", false},
                        Case{"abc", "ifc", true}, Case{"", "ifc", false}, Case{"   ", "ifc", false},
                        Case{"a.xml;b.xml", "xml", false}, Case{"a.xml", "xml", true},
                        Case{"a.xlsx;b.xlsx", "xlsx", false}, Case{"a.XLSX", "xlsx", true},
                        Case{"a.ifc;b.ifc;c.ifc", "ifc", true}, Case{"C:/d/.ifc", "ifc", false},
                        Case{"a.ifc.", "ifc", false}, Case{"a.ifc ", "ifc", false},
                        Case{"C:\\rev1.2\\a.ifc", "ifc", true}}) {
    EXPECT_EQ(check_config_input_paths(c.value, c.extension), c.valid)
        << c.value << " " << c.extension;
  }
  EXPECT_FALSE(check_config_input_paths(nlohmann::ordered_json(3), "ifc"));
  EXPECT_TRUE(check_input_ifc("a.ifc;b.ifc"));
  EXPECT_FALSE(check_input_xml("a.ifc"));
  EXPECT_TRUE(check_input_xlsx("a.xlsx"));
}

TEST(SettingsChecks, KeyTableAndInputType) {
  EXPECT_EQ(config_key_to_checking().size(), 4u);
  EXPECT_EQ(config_check_for("codedata"), &check_default);
  EXPECT_EQ(config_check_for("input_ifc"), &check_input_ifc);
  // This check accepts a number, which is why codedata 5 survives loading in
  // InvalidValuesReplacedInPlace.
  EXPECT_TRUE(check_default(nlohmann::ordered_json(5)));
  for (const char* t : {"IFC", "J-LandXML", "Excel"}) EXPECT_TRUE(check_input_type(t)) << t;
  for (const char* t : {"ifc", "XML", "", "Excel "}) EXPECT_FALSE(check_input_type(t)) << t;
  EXPECT_FALSE(check_input_type(nlohmann::ordered_json(nullptr)));
}

TEST(SettingsChecks, PathExtension) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // The extension keeps its point and case and comes from the last path part, cut at either kind
  // of slash, with a trailing slash ignored. A name whose only point is its first character has no
  // extension, whereas ..ifc has a second point and gives .ifc.
  for (const Case& c : {Case{"a.ifc", ".ifc"}, Case{"C:/rev1.2/a", ""}, Case{"C:/d/.ifc", ""},
                        Case{"a.", ""}, Case{"a.tar.gz", ".gz"}, Case{"C:\\x\\b.IFC", ".IFC"},
                        Case{"..ifc", ".ifc"}, Case{"", ""}, Case{"dir.ifc/", ".ifc"}}) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
  }
}

TEST(SettingsChecks, HasInvalidExtensions) {
  using V = std::vector<std::string>;
  struct Case {
    V paths;
    const char* expected;
    bool invalid;
  };
  // The expected extension is given without its point. An empty list, an empty path and an empty
  // expected extension count as invalid. Unlike check_config_input_paths, this function also
  // rejects abc, so the two cannot be swapped.
  for (const Case& c : {Case{{"a.ifc", "b.IFC"}, "ifc", false}, Case{{"a.ifc", "b.xml"}, "ifc", true},
                        Case{{}, "ifc", true}, Case{{"a.xml"}, "ifc", true},
                        Case{{"a.xml", "b.xml"}, "xml", false}, Case{{"a.xlsx"}, "", true},
                        Case{{"abc"}, "ifc", true}, Case{{""}, "ifc", true}}) {
    EXPECT_EQ(has_invalid_extensions(c.paths, c.expected), c.invalid)
        << testing::PrintToString(c.paths) << " " << c.expected;
  }
}

}  // namespace
}  // namespace velmora
