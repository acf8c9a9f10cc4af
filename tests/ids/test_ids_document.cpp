// The IDS document of a code data table: its facets, and its verdicts on IFC models beside
// the verdicts of the program's own checks on the same models.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codedata/codedata.h"
#include "fixtures/ifc_text.h"
#include "fixtures/run_inputs.h"
#include "fixtures/temp_folder.h"
#include "fixtures/xlsx_builder.h"
#include "ids/ids_audit.h"
#include "ids/ids_document.h"
#include "ids/ids_evaluator.h"
#include "ifc/error_checker.h"
#include "ifc/ifc_file_processor.h"
#include "shared/error_dict.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ids_test {
namespace {

namespace fs = std::filesystem;
using fixtures::IfcText;

// Code version handed to the export, to the program's checks and to the reader's version check.
// The set names in the test models end in the same text, so changing it here alone turns the clean
// walls into walls of another version.
constexpr const char* VERSION = "202504_01";

// One workbook row: code, name, then 設問, 設問名称, 回答, 回答番号, 回答名称 (any may be missing).
std::vector<Value> row(const std::string& code, const std::string& name, Value question, Value question_name,
                       Value answer, Value answer_code, Value answer_name) {
  // Both strings need at least five parts between underscores, and the parts of the code must be
  // numbers. They are interleaved into the first ten cells: "1_1_1_1_1" with "A_B_C_D_E" gives 1,
  // A, 1, B and so on, so the last name lands at index 9.
  auto codes = split(code, "_");
  auto names = split(name, "_");
  std::vector<Value> r;
  for (int i = 0; i < 5; ++i) {
    r.emplace_back(std::stoi(codes[static_cast<std::size_t>(i)]));
    r.emplace_back(names[static_cast<std::size_t>(i)]);
  }
  const bool has_question = !question.is_missing();
  // Eleven more cells complete the 21 of a row, in the column order of codedata_header(). Without
  // a question the two numbers and the "Q" are left missing too, so that the row describes a code
  // that asks nothing.
  for (Value v : {Value("m3"), Value("m3"), has_question ? Value(1) : Value::missing(),
                  has_question ? Value(1) : Value::missing(), question, has_question ? Value("Q") : Value::missing(),
                  question_name, answer, answer_code, answer_name, Value::missing()})
    r.push_back(v);
  return r;
}

// Shared steps of the document tests. A table goes through load() and ids_of() into IDS text,
// which read_ids() parses again. A model file is then judged twice, by check() with the program's
// own checks and by evaluate_file() with the IDS, and the tests compare the two verdicts.
class IdsDocument : public ::testing::Test {
 protected:
  // The table as a run loads it: through the workbook loader.
  Table load(const fixtures::SheetRows& body) {
    // The header is added here, so a body must not bring its own.
    fixtures::SheetRows rows;
    std::vector<Value> header;
    for (const auto& h : fixtures::codedata_header()) header.emplace_back(h);
    rows.push_back(header);
    rows.insert(rows.end(), body.begin(), body.end());
    // The name is fixed, so a second load in the same test writes to the same path. The returned
    // table is in memory and does not depend on the file afterwards.
    const fs::path workbook = folder_.path() / "codedata_202504_01.xlsx";
    fixtures::write_workbook(workbook, rows);
    // A failure is thrown because the ASSERT macros need a function returning void; GoogleTest
    // reports the exception as a failure of the running test.
    auto [table, code] = _load_excel_file(path_to_utf8(workbook));
    if (!table) throw std::runtime_error("workbook not loaded: " + code.value_or(""));
    return std::move(*table);
  }
  static std::string ids_of(const Table& table) { return ids::make_ids(table, {VERSION, "2025-04-01"}); }
  static const IdsEntry& find_entry(const std::vector<IdsEntry>& ids_entries, const std::string& identifier) {
    // The result refers into the caller's vector, so that vector must be a named variable that
    // outlives it, not the temporary result of read_ids().
    for (const auto& s : ids_entries)
      if (s.identifier == identifier) return s;
    throw std::runtime_error("no entry " + identifier);
  }

  // The program's own checks on a model: the error column of each object, by GlobalId, and
  // the joined code each object names.
  struct Verdict {
    // Each converted object has a key here, with an empty string when it has no error. The size
    // therefore counts objects, not errors.
    std::map<std::string, std::string> errors;
    std::map<std::string, std::string> code;
    // Taken from the findings as a whole rather than from the error columns above.
    bool clean = true;
  };
  static Verdict check(const fs::path& model, const Table& table) {
    // The processor keeps working on this through the pointer it is given, so it is declared first
    // and read only after convert() has run.
    Findings findings;
    std::vector<ifc::ObjectRow> objects;
    std::vector<ifc::QuantityRow> quantities;
    ifc::IfcFileProcessor processor(VERSION, path_to_utf8(model), table, &findings);
    auto opened = processor.open_file();
    processor.convert(*opened, objects, quantities, VERSION);
    Verdict v;
    v.clean = findings.empty();
    for (const auto& o : objects) {
      // The GlobalId is required: at() throws if the column is absent. The two columns below are
      // looked up with find(), and an absent or non-text cell becomes an empty string.
      const std::string guid = o.entries.at(IfcObjectColumn::GUID).text();
      const Value* e = o.entries.find(IfcObjectColumn::ERROR_CODE);
      v.errors[guid] = e && e->is_text() ? e->text() : "";
      const Value* c = o.entries.find(IfcObjectColumn::CODE_DESCRIPTION);
      v.code[guid] = c && c->is_text() ? c->text() : "";
    }
    return v;
  }
  static Outcome evaluate_file(const std::string& ids_text, const fs::path& model) {
    // The model is opened from disk again, apart from check(). The temporary lives until
    // evaluate() returns, and the Outcome holds its own copies of the GlobalIds.
    return evaluate(read_ids(ids_text), *ifc::Model::open(model));
  }

  // GoogleTest builds a new fixture object for each test, so workbooks and models written here are
  // not shared between tests.
  fixtures::TempFolder folder_;
};

// Four rows give two codes, and with the version and name entries in front that makes four
// entries. The first code has an answered question and a free one, the second has none, which
// covers the ways a code's list of requirements can be put together.
TEST_F(IdsDocument, FacetsOfCodesWithAndWithoutQuestions) {
  const Table table = load({
      row("1_1_1_1_1", "A_B_C_D_E", 1, "材質", 1, "Q1_1_1", "X"),
      row("1_1_1_1_1", "A_B_C_D_E", 1, "材質", 2, "Q1_1_2", "Y"),
      row("1_1_1_1_1", "A_B_C_D_E", 2, "備考", Value::missing(), "Q2_2_1", Value::missing()),  // free answer
      row("1_1_1_1_2", "A_B_C_D_F", Value::missing(), Value::missing(), Value::missing(), Value::missing(),
          Value::missing()),  // no question
  });
  const std::string xml = ids_of(table);
  const auto ids_entries = read_ids(xml);
  ASSERT_EQ(ids_entries.size(), 4u);
  EXPECT_EQ(ids_entries[0].identifier, ids::VERSION_ENTRY_ID);  // then the names, then the codes in table order
  EXPECT_EQ(ids_entries[1].identifier, ids::NAME_ENTRY_ID);
  EXPECT_EQ(ids_entries[2].identifier, "1_1_1_1_1");
  EXPECT_EQ(ids_entries[3].identifier, "1_1_1_1_2");
  EXPECT_NE(xml.find("<title>工事工種体系ツリーコード 202504_01 の属性要件</title>"), std::string::npos);
  EXPECT_NE(xml.find("<date>2025-04-01</date>"), std::string::npos);
  // The file's version is the code version it was made from; the program's is in the description.
  EXPECT_NE(xml.find("<version>202504_01</version>"), std::string::npos);
  EXPECT_NE(xml.find("Velmora VX.1.1 で作成"), std::string::npos);

  const IdsEntry& with = find_entry(ids_entries, "1_1_1_1_1");
  EXPECT_EQ(with.name, "A_B_C_D_E");
  EXPECT_EQ(with.ifc_version, "IFC2X3 IFC4 IFC4X3_ADD2");
  EXPECT_EQ(with.min_occurs, "0");
  EXPECT_EQ(with.max_occurs, "unbounded");
  EXPECT_TRUE(with.applicability.set.matches("工事工種体系_202504_01"));
  // Comparing the optional itself also proves that the name is a simple value: with a pattern,
  // simple would be empty and the comparison would fail.
  EXPECT_EQ(with.applicability.name.simple, "体系コード");
  ASSERT_TRUE(with.applicability.value);
  // Only the beginning is fixed, since the alternation goes on with further spellings. Those are
  // tested by matching, as with the inner space two lines below, and each match also confirms that
  // anchoring does not change the result.
  EXPECT_TRUE(with.applicability.value->pattern->starts_with("(A_B_C_D_E|"));
  EXPECT_EQ(with.applicability.data_type, "IFCLABEL");
  EXPECT_TRUE(with.applicability.value->matches("A _B_C_D_E"));
  EXPECT_FALSE(with.applicability.value->matches("A_B_C_D_F"));

  // The order is the code, the quantity, then the answered questions. The indexes below rely on
  // it, so the test stops here if the count is wrong.
  ASSERT_EQ(with.requirements.size(), 3u);  // the free question has no facet
  const auto& code = with.requirements[0];
  EXPECT_EQ(code.name.simple, "体系コード");
  EXPECT_EQ(code.cardinality, "required");
  EXPECT_EQ(code.data_type, "IFCLABEL");
  EXPECT_NE(code.instructions.find("IFCTEXT・IFCIDENTIFIER"), std::string::npos);  // what only the program accepts
  EXPECT_NE(code.instructions.find("1_1_1_1_1"), std::string::npos);  // the Description IDS cannot check
  const auto& quantity = with.requirements[1];
  EXPECT_EQ(quantity.cardinality, "required");
  EXPECT_FALSE(quantity.value);  // present; zero cannot be said for numbers and texts alike
  EXPECT_EQ(quantity.data_type, "");  // a number or a text, of any type
  // The unit may follow the name in full-width or ASCII parentheses or after a line break, LF or
  // CRLF, so the pattern has to match across line ends.
  for (const char* name : {"数量", "数量（m3）", "数量\nm3", "数量\r\n(m3)"}) EXPECT_TRUE(quantity.name.matches(name)) << name;
  EXPECT_FALSE(quantity.name.matches("体積"));
  const auto& answered = with.requirements[2];
  EXPECT_EQ(answered.cardinality, "optional");
  EXPECT_EQ(answered.data_type, "IFCLABEL");
  EXPECT_TRUE(answered.name.pattern->starts_with("規格_1_材質"));  // one spelling: no group
  ASSERT_TRUE(answered.value);
  EXPECT_TRUE(answered.value->pattern->starts_with("(1_X|2_Y|"));
  // "02_Ｙ" has a leading zero and a full-width letter and still means answer 2, Y.
  for (const char* v : {"1_X", "2_Y", "02_Ｙ"}) EXPECT_TRUE(answered.value->matches(v)) << v;
  // "1_Y" joins the number of one answer to the name of another. It must fail, so numbers and
  // names are admitted only as pairs, not each on its own.
  for (const char* v : {"3_Z", "1_Y", "X"}) EXPECT_FALSE(answered.value->matches(v)) << v;
  EXPECT_NE(answered.instructions.find("Q1_1_1 = 1_X"), std::string::npos);
  // A free answer takes any value, an empty one and one of any type too: said in the entry's
  // instructions only, as an optional facet would need a dataType.
  EXPECT_NE(with.instructions.find("規格_2_備考（Q2_2_1 = 自由回答）"), std::string::npos);
  EXPECT_NE(with.instructions.find("空の値も可"), std::string::npos);
  for (const char* unread : {"型オブジェクト", "IfcPropertySetDefinitionSet"})
    EXPECT_NE(with.instructions.find(unread), std::string::npos) << unread;

  const IdsEntry& without = find_entry(ids_entries, "1_1_1_1_2");
  ASSERT_EQ(without.requirements.size(), 2u);  // 体系コード and 数量 only
  EXPECT_EQ(without.requirements[0].name.simple, "体系コード");
  EXPECT_TRUE(without.requirements[1].name.matches("数量"));

  // The name entry: any set of the version with a 体系コード, one of the names.
  const IdsEntry& names = ids_entries[1];
  EXPECT_FALSE(names.applicability.value);
  ASSERT_EQ(names.requirements.size(), 1u);
  EXPECT_EQ(names.requirements[0].data_type, "IFCLABEL");
  for (const char* v : {"A_B_C_D_E", "A_B_C_D_F", " A_B_C_D_F"}) EXPECT_TRUE(names.requirements[0].value->matches(v));
  EXPECT_FALSE(names.requirements[0].value->matches("A_B_C_D_G"));

  // The version entry: every set the reader takes as v1.3 must be of the table's version.
  const IdsEntry& versions = ids_entries[0];
  EXPECT_FALSE(versions.applicability.value);
  ASSERT_EQ(versions.requirements.size(), 1u);
  // applies tells whether the entry picks the set at all, passes whether the set's name has the
  // table's version. A name with no version, "工事工種体系", is picked and fails. The 数量情報 set is not
  // picked, yet its name is still tested against the requirement.
  const struct {
    const char* set;
    bool applies, passes;
  } sets[] = {
      {"工事工種体系_202504_01", true, true},     {"工事工種体系X_202504_01", true, true},
      {"工事工種体系_202504_01_橋台", true, true}, {"工事工種体系_202404_01", true, false},
      {"工事工種体系X_202404_01", true, false},    {"工事工種体系", true, false},
      {"数量情報_202404_01", false, false},
  };
  for (const auto& c : sets) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(versions.applicability.set.matches(c.set), c.applies);
    EXPECT_EQ(versions.requirements[0].set.matches(c.set), c.passes);
    // The reader's verdict on the set's version, for a set it reads.
    if (c.applies) {
      // The reader's check returns something that converts to true when the version is wrong,
      // hence the negation. Running it on the same names keeps the IDS pattern and the reader in
      // step.
      EXPECT_EQ(!ifc::check_ifc_property_set_version(ifc::version_part_of(c.set), VERSION), c.passes);
    }
  }
}

// The replacing policy of the one XML writer, as the BCF markup has it: a character XML 1.0
// cannot carry in the code data (U+0001, U+FFFF, as the workbook escapes them) or in the code
// version is U+FFFD, a quotation mark is a reference in attributes and texts alike.
TEST_F(IdsDocument, TextsXmlCannotCarryBecomeReplacementCharacters) {
  std::vector<Value> r = row("1_1_1_1_1", "A_B_C_D_E", Value::missing(), Value::missing(), Value::missing(),
                             Value::missing(), Value::missing());
  // Set directly instead of through row(), which splits names at underscores and would cut the
  // "_x0001_" escapes apart. Index 9 is the fifth name.
  r[9] = Value("E&\"_x0001__xFFFF_");  // L4体系名称
  const Table table = load({r});
  // The escaped quotation mark also ends the hex escape. A digit directly after \x02 would be read
  // as part of it.
  const std::string xml = ids::make_ids(table, {"2025\x02\"04", "2025-04-01"});
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_NE(xml.find("  <info>\n    <title>工事工種体系ツリーコード 2025" + fffd + "&quot;04 の属性要件</title>\n"
                     "    <version>2025" + fffd + "&quot;04</version>\n"),
            std::string::npos)
      << xml.substr(0, 1200);
  // The ampersand and the quotation mark become references, and the two escaped characters become
  // one replacement character each. Reading the document back, below, turns the references into
  // plain characters again while the replacements stay.
  EXPECT_NE(xml.find("\n    <specification name=\"A_B_C_D_E&amp;&quot;" + fffd + fffd +
                     "\" ifcVersion=\"IFC2X3 IFC4 IFC4X3_ADD2\" identifier=\"1_1_1_1_1\" description=\""),
            std::string::npos)
      << xml;
  const auto ids_entries = read_ids(xml);
  ASSERT_EQ(ids_entries.size(), 3u);
  EXPECT_EQ(ids_entries[2].name, "A_B_C_D_E&\"" + fffd + fffd);
}

TEST_F(IdsDocument, CodesSharingAWorkTypeNameShareOneEntry) {
  // A name makes every entry of that name apply to an object of any of its codes, so the
  // codes share one entry that admits the answers of each. Names are compared as the reader
  // compares them, without ASCII spaces.
  const struct {
    const char* what;
    const char* second_name;
  } cases[] = {{"the same name", "A_B_C_D_E"}, {"the name with a space", "A_B_C_D_ E"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the second round the names differ by one ASCII space only. Both rounds must give the same
    // single entry.
    const Table table = load({
        row("1_1_1_1_1", "A_B_C_D_E", 1, "材質", 1, "Q1_1_1", "X"),
        row("1_1_1_1_3", c.second_name, 1, "材質", 3, "Q1_1_3", "Z"),
    });
    const auto ids_entries = read_ids(ids_of(table));
    ASSERT_EQ(ids_entries.size(), 3u);  // the version, the names, then one entry for both codes
    // The identifier of a shared entry lists its codes with a space between them, and its name is
    // the spelling of the first code.
    const IdsEntry& entry = find_entry(ids_entries, "1_1_1_1_1 1_1_1_1_3");
    EXPECT_EQ(entry.name, "A_B_C_D_E");
    for (const char* name : {"A_B_C_D_E", "A_B_C_D_ E", " A _B_C_D_E"}) EXPECT_TRUE(entry.applicability.value->matches(name));
    const auto& answered = entry.requirements.at(2);
    EXPECT_TRUE(answered.value->matches("1_X"));
    EXPECT_TRUE(answered.value->matches("3_Z"));
    EXPECT_NE(answered.instructions.find("Q1_1_1 = 1_X、Q1_1_3 = 3_Z"), std::string::npos);
    EXPECT_NE(entry.requirements.at(0).instructions.find("1_1_1_1_1 または 1_1_1_1_3"), std::string::npos);

    // An object of the first code, its name written as the second: the checks pass it, and
    // so must the IDS.
    IfcText ifc("IFC4", true, "Project");
    const int wall = ifc.element("IFCWALL", "Wall 1");
    // The code property carries the first code with the name as the second row spells it, so in
    // the second round the name is not written as that code's own row has it.
    ifc.attach(wall, ifc.pset("工事工種体系_202504_01",
                              {ifc.single("体系コード", "1_1_1_1_1", IfcText::label(c.second_name)),
                               ifc.single("数量", "1_1_1_1_1", "IFCREAL(2.5)", ifc.si_unit("CUBIC_METRE")),
                               ifc.single("規格_1_材質", "Q1_1_1", IfcText::label("1_X"))}));
    const fs::path model = folder_.path() / "model.ifc";
    ifc.write(model);
    const Verdict verdict = check(model, table);
    // begin() is dereferenced next, so the test must stop if the model did not give exactly one
    // object.
    ASSERT_EQ(verdict.errors.size(), 1u);
    EXPECT_EQ(verdict.errors.begin()->second, "");
    const Outcome outcome = evaluate_file(ids_of(table), model);
    EXPECT_EQ(outcome.failure_count(), 0u);
    // No failures would also result if the entry had applied to nothing, so this shows that the
    // wall was really evaluated.
    EXPECT_EQ(outcome.applicable.count("1_1_1_1_1 1_1_1_1_3"), 1u);
  }
}

TEST_F(IdsDocument, TheFileKeepsTheAuditRules) {
  // The rows aim at the audit's rules. The free answer would break 202 as an optional facet
  // without a data type, the last row shares its name with the first apart from a space, and
  // "a|b-c" holds the two characters that pattern_findings() looks for when they are badly
  // written.
  const Table table = load({
      row("1_1_1_1_1", "A_B_C_D_E", 1, "材質", 1, "Q1_1_1", "X"),
      row("1_1_1_1_1", "A_B_C_D_E", 2, "備考", Value::missing(), "Q2_2_1", Value::missing()),  // free answer
      row("1_1_1_1_2", "A_B_C_D_F", Value::missing(), Value::missing(), Value::missing(), Value::missing(),
          Value::missing()),  // no question
      row("1_1_1_1_3", "A_B_C_D_ E", 1, "材質", 3, "Q1_1_3", "a|b-c"),
  });
  // Comparing with an empty list, rather than testing for emptiness, prints the findings when the
  // test fails.
  EXPECT_EQ(audit(ids_of(table)), std::vector<std::string>{});
}

TEST(IdsAudit, FindsTheRulesAFileBreaks) {
  // The check itself: one facet per rule, each found.
  const std::string xml = R"(<ids xmlns="http://standards.buildingsmart.org/IDS" xmlns:xs="http://www.w3.org/2001/XMLSchema">
<specifications><specification name="s" ifcVersion="IFC2X3 IFC4" identifier="x">
<applicability minOccurs="0" maxOccurs="unbounded"><property cardinality="required">
<propertySet><simpleValue>S</simpleValue></propertySet><baseName><simpleValue>N</simpleValue></baseName>
</property></applicability>
<requirements>
<property cardinality="required"><propertySet><simpleValue>S</simpleValue></propertySet>
<baseName><simpleValue>N</simpleValue></baseName><value><simpleValue>1</simpleValue></value></property>
<property cardinality="optional"><propertySet><simpleValue>S</simpleValue></propertySet>
<baseName><simpleValue>N</simpleValue></baseName></property>
<property dataType="IFCREAL" cardinality="required"><propertySet><simpleValue>S</simpleValue></propertySet>
<baseName><simpleValue>N</simpleValue></baseName></property>
<property dataType="IFCLABEL" cardinality="required"><propertySet><simpleValue>Pset_WallCommon</simpleValue></propertySet>
<baseName><simpleValue>N</simpleValue></baseName><value><xs:restriction base="xs:double"><xs:pattern value="1|2"/></xs:restriction></value></property>
<property cardinality="required"><propertySet><xs:restriction base="xs:string"><xs:pattern value="a\-b"/></xs:restriction></propertySet>
<baseName><simpleValue>N</simpleValue></baseName></property>
</requirements></specification></specifications></ids>)";
  // The order matters. audit() reports facet by facet and looks at an entry's patterns only after
  // its last facet, so the two pattern findings close the list although one of their facets also
  // gave the base and reserved set findings. The raw string above holds a single backslash,
  // written here as an escaped one.
  const std::vector<std::string> expected = {
      "entry x: a cardinality in the applicability",
      "entry x: 203 a value without dataType",
      "entry x: 202 an optional facet without dataType",
      "entry x: 302 dataType IFCREAL not known to this check",
      "entry x: 302 restriction base xs:double for IFCLABEL",
      "entry x: a set name with a reserved prefix",
      "entry x: an alternation outside a group: 1|2",
      "entry x: \"\\-\" outside a class: a\\-b",
  };
  EXPECT_EQ(audit(xml), expected);
  // Nothing is found here: the bar stands inside a group, the escaped hyphen inside a class, and
  // the last hyphen is not escaped.
  EXPECT_EQ(pattern_findings("(1|2)[+\\-]x-y"), std::vector<std::string>{});
}

TEST(IdsAudit, KnowsTheDataTypesAsTheDocumentationLists) {
  const fs::path table = fs::path(VELMORA_SHARED_DIR) / "ids-schemas" / "docs" / "DataTypes.md";
  // The documentation table need not be present; without it the test is skipped, not failed.
  if (!fs::exists(table)) GTEST_SKIP() << "no " << table;
  const std::string text = fixtures::TempFolder::read(table);
  for (const auto& [type, row] : known_data_types()) {
    SCOPED_TRACE(type);
    // The space after the type keeps a longer type name with the same beginning from matching.
    const auto at = text.find("| " + type + " ");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> cells;
    for (auto& c : split(text.substr(at, text.find('\n', at) - at), "|")) cells.push_back(strip(c));
    // "", type, IFC2X3, IFC4, IFC4X3, base, ""
    ASSERT_GE(cells.size(), 6u);
    // In the order of the table's columns, which start at cell 2. The third is headed IFC4X3 there
    // but is named IFC4X3_ADD2 in the ifcVersion attribute.
    const char* versions[] = {"IFC2X3", "IFC4", "IFC4X3_ADD2"};
    for (int v = 0; v < 3; ++v)
      EXPECT_EQ(cells[static_cast<std::size_t>(2 + v)] == "✔️", row.versions.count(versions[v]) == 1) << versions[v];
    EXPECT_EQ(cells[5], row.base);
  }
}

// The wall of the small run, its set's properties as given.
struct WallCase {
  // The defaults describe a wall that passes both the checks and the IDS, so each case changes
  // only what it is about.
  const char* what = "";
  std::string spec_name = "規格_1_コンクリート規格";
  std::string answer = "2_24-8-25";
  std::string quantity_name = "数量";
  // STEP text put into the file as it stands, so a case can change the type or write "$" for no
  // value.
  std::string quantity = "IFCREAL(12.5)";
  bool with_quantity = true;
  std::string work_type_name = fixtures::NAME;
  std::string set_name = "工事工種体系_202504_01";
  std::string answer_type = "IFCLABEL";
  std::set<std::string> velmora_codes;  // recorded by the checks; empty: clean
  // Entries failed although the checks pass: what the IDS says it cannot admit.
  std::set<std::string> documented_stricter;
};

// Each case is judged by the checks and by the IDS. Where the checks record nothing, the IDS may
// fail only the entries listed as stricter. Where they record an error, exactly one entry must
// fail, the one responsible for that kind of error.
TEST_F(IdsDocument, ModelsFailTheEntryTheChecksPointAt) {
  const Table table = load([] {
    fixtures::SheetRows rows = fixtures::small_codedata();
    // small_codedata() begins with a header row, and load() adds one itself.
    rows.erase(rows.begin());
    return rows;
  }());
  const std::string ids_text = ids_of(table);
  const std::string wrong_name = "道路改良_橋梁下部_橋台工_橋台躯体工_生コン";
  auto wall = [](const char* what, auto change) {
    WallCase c;
    c.what = what;
    change(c);
    return c;
  };
  const WallCase cases[] = {
      wall("clean", [](WallCase&) {}),
      wall("other spellings",
           [](WallCase& c) {
             // Half-width katakana here, and below a leading space, a leading zero, full-width
             // digits, a unit after the quantity's name and spaces around the work-type name. All
             // must be read as the table's own spellings.
             c.spec_name = "規格_1_ｺﾝｸﾘｰﾄ規格";
             c.answer = " 02_２４－８－２５";
             c.quantity_name = "数量（m3）";
             c.work_type_name = " 道路改良_橋梁下部_橋台工_橋台躯体工_コンクリート ";
           }),
      wall("negative quantity", [](WallCase& c) { c.quantity = "IFCREAL(-3.5)"; }),
      wall("quantity as text", [](WallCase& c) { c.quantity = "IFCLABEL('12.5')"; }),
      wall("quantity as another text type", [](WallCase& c) { c.quantity = "IFCTEXT('12.5')"; }),
      wall("set name with more before the version", [](WallCase& c) { c.set_name = "工事工種体系X_202504_01"; }),
      wall("answer number in another script", [](WallCase& c) { c.answer = "\u0662_24-8-25"; }),
      wall("answer of another text type",
           [](WallCase& c) {
             c.answer_type = "IFCTEXT";
             // The answer's facet asks for IFCLABEL, so value_ok() refuses an IFCTEXT before
             // looking at its text, whereas the program accepts it. The quantity facet names no
             // type, which is why the IFCTEXT quantity above passes both.
             c.documented_stricter = {fixtures::CODE};
           }),
      wall("answer of another set name's reading",
           [](WallCase& c) {
             c.set_name = "工事工種体系X_202504_01";
             // A wrong answer on purpose: it proves that a set with this longer name is evaluated
             // and not merely passed over.
             c.answer = "3_30-8-25";
             c.velmora_codes = {"ED3803-3"};
           }),
      wall("set of another code version",
           [](WallCase& c) {
             c.set_name = "工事工種体系_202404_01";
             // The answer is wrong here too, yet only the version error is expected. The code's
             // entry selects sets of its own version and so does not apply to this wall.
             c.answer = "3_30-8-25";
             c.velmora_codes = {"ED3102-1"};
           }),
      wall("set of another code version, another reading",
           [](WallCase& c) {
             c.set_name = "工事工種体系X_202404_01";
             c.velmora_codes = {"ED3102-1"};
           }),
      wall("answer number a kanji numeral",
           [](WallCase& c) {
             // What stands before the underscore is not read as a number here or in the next two
             // cases, hence ED3803-2. ED3803-3 is for a readable number whose answer is not in the
             // table. The Arabic-Indic digit above does count as a number.
             c.answer = "二_24-8-25";
             c.velmora_codes = {"ED3803-2"};
           }),
      wall("answer number a circled digit",
           [](WallCase& c) {
             c.answer = "②_24-8-25";
             c.velmora_codes = {"ED3803-2"};
           }),
      wall("answer number after a word",
           [](WallCase& c) {
             c.answer = "第2_24-8-25";
             c.velmora_codes = {"ED3803-2"};
           }),
      wall("answer pattern split by anchoring",
           [](WallCase& c) {
             // If the alternation were not grouped, anchoring would tie the start to its first
             // branch and the end to its last only, and a first branch "1_18-8-40" would accept
             // this text despite the X.
             c.answer = "1_18-8-40X";
             c.velmora_codes = {"ED3803-3"};
           }),
      wall("answer outside the table",
           [](WallCase& c) {
             c.answer = "3_30-8-25";
             c.velmora_codes = {"ED3803-3"};
           }),
      wall("answer name differs",
           [](WallCase& c) {
             c.answer = "2_24-8-40";
             c.velmora_codes = {"ED3803-3"};
           }),
      wall("missing quantity",
           [](WallCase& c) {
             c.with_quantity = false;
             c.velmora_codes = {"ED3700-1"};
           }),
      wall("quantity without value",
           [](WallCase& c) {
             // The property exists but has no value. The checks tell this from a missing property,
             // with ED3701-1 instead of ED3700-1. For the evaluator they are alike: selected()
             // skips a property without a value, and the required facet finds nothing.
             c.quantity = "$";
             c.velmora_codes = {"ED3701-1"};
           }),
      wall("wrong work-type name",
           [&](WallCase& c) {
             // The code's entry applies by name, so a name outside the table leaves it without
             // effect and only the name entry can fail.
             c.work_type_name = wrong_name;
             c.velmora_codes = {"ED3602-3"};
           }),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IfcText ifc("IFC4", true, "Project");
    const int wall = ifc.element("IFCWALL", "Wall 1");
    std::vector<int> properties = {ifc.single("体系コード", fixtures::CODE, IfcText::label(c.work_type_name))};
    if (c.with_quantity)
      properties.push_back(ifc.single(c.quantity_name, fixtures::CODE, c.quantity, ifc.si_unit("CUBIC_METRE")));
    // The type is put before the quoted answer as text, for example IFCLABEL('2_24-8-25'), so that
    // a case can change the type alone.
    properties.push_back(ifc.single(c.spec_name, "Q1_1_2", c.answer_type + "(" + IfcText::str(c.answer) + ")"));
    ifc.attach(wall, ifc.pset(c.set_name, properties));
    const fs::path model = folder_.path() / "model.ifc";
    ifc.write(model);

    const Verdict verdict = check(model, table);
    ASSERT_EQ(verdict.errors.size(), 1u);
    const auto& [guid, errors] = *verdict.errors.begin();
    // The error column joins codes with commas. As a set, order and repetition do not matter, and
    // the empty piece from an empty column is dropped.
    std::set<std::string> recorded;
    for (const auto& e : split(errors, ","))
      if (!e.empty()) recorded.insert(e);
    EXPECT_EQ(recorded, c.velmora_codes);

    const Outcome outcome = evaluate_file(ids_text, model);
    std::set<std::string> failed;
    for (const auto& [id, objects] : outcome.failed) failed.insert(id);
    if (c.velmora_codes.empty()) {
      EXPECT_EQ(failed, c.documented_stricter);
      EXPECT_EQ(outcome.applicable.count(fixtures::CODE), 1u);  // checked, not passed over
      continue;
    }
    // The set's version is checked by the version entry, the work-type name by the name
    // entry; everything else by the entry of the code the object names.
    const std::string pointed_at = recorded.count("ED3102-1")   ? std::string(ids::VERSION_ENTRY_ID)
                                   : recorded.count("ED3602-3") ? std::string(ids::NAME_ENTRY_ID)
                                                                : verdict.code.at(guid);
    // Equality, not mere presence: a mistake must not make a second entry fail as well.
    EXPECT_EQ(failed, std::set<std::string>{pointed_at});
  }
}

// Runs the same comparison on the example files of the source tree. table() takes the place of
// load(), and the workbook is the one the examples ship with.
class ExampleWorkspace : public IdsDocument {
 protected:
  static fs::path examples() { return fs::path(VELMORA_SOURCE_DIR) / "examples"; }
  static Table table() {
    // Read without writing a cache into the source tree.
    auto [table, code] = _load_excel_file(path_to_utf8(examples() / "data" / "codedata_202504_01.xlsx"));
    if (!table) throw std::runtime_error("example workbook not loaded");
    return std::move(*table);
  }
};

TEST_F(ExampleWorkspace, CleanModelsPassEveryEntryThatApplies) {
  const Table t = table();
  const std::string ids_text = ids_of(t);
  const std::pair<const char*, bool> models[] = {{"bridge_substructure_ifc4.ifc", true},  // v1.3 sets
                                                 {"earthworks_ifc2x3.ifc", false}};      // v0.2: no IDS
  for (const auto& [name, v13] : models) {
    SCOPED_TRACE(name);
    const fs::path model = examples() / "models" / name;
    ASSERT_TRUE(check(model, t).clean);
    const Outcome outcome = evaluate_file(ids_text, model);
    EXPECT_EQ(outcome.failure_count(), 0u);
    // For the v0.2 model the zero failures above say nothing by themselves, so it is stated that
    // no entry applies to it.
    EXPECT_EQ(outcome.applicable.empty(), !v13);
    if (v13) {
      EXPECT_EQ(outcome.applicable.at(std::string(ids::NAME_ENTRY_ID)).size(), 12u);  // every element
      EXPECT_EQ(outcome.applicable.at("1_2_1_1_1").size(), 2u);                                // two abutments
    }
  }
}

TEST_F(ExampleWorkspace, TheModelWithMistakesFailsOnlyWhereTheChecksFindProblems) {
  const Table t = table();
  const fs::path model = examples() / "models" / "bridge_with_mistakes.ifc";
  const Verdict verdict = check(model, t);
  const Outcome outcome = evaluate_file(ids_of(t), model);
  // Without at least one failure the loop below would pass without checking anything.
  ASSERT_GT(outcome.failure_count(), 0u);
  // One direction only: an object that fails the IDS must have an error from the checks. Errors
  // the IDS does not express may remain without a failed entry.
  for (const auto& [id, objects] : outcome.failed)
    for (const auto& guid : objects) EXPECT_FALSE(verdict.errors.at(guid).empty()) << id << " " << guid;
}

TEST_F(ExampleWorkspace, TheCommittedIdsFileIsTheToolsOutput) {
  const std::string committed = fixtures::TempFolder::read(examples() / "requirements_202504_01.ids");
  const auto date_at = committed.find("<date>");
  ASSERT_NE(date_at, std::string::npos);
  // The date is taken from the committed file because it depends on when that file was made. 6 is
  // the length of "<date>", 10 that of a date such as 2025-04-01. Everything else must be
  // reproduced byte for byte.
  const std::string date = committed.substr(date_at + 6, 10);
  EXPECT_EQ(committed, ids::make_ids(table(), {VERSION, date}))
      << "regenerate the examples (make_examples examples)";
  EXPECT_EQ(audit(committed), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::ids_test
