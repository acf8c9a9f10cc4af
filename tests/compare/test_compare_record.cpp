// The run record: written and read back unchanged, refused with the reason when it cannot be
// used, and the earlier run folder's checks.
#include <gtest/gtest.h>

#include "compare/earlier_run.h"
#include "compare/record_builder.h"
#include "compare/run_record.h"
#include "fixtures/temp_folder.h"

namespace velmora::compare {
namespace {

// The base of most tests here. Several of them cut or replace pieces of its JSON by exact text,
// such as the row 12, "IfcColumn" or the level names "a" and "b", so a changed value here can
// break those searches.
RunRecord sample_record() {
  RunRecord r;
  r.application_version = "VX.1.1";
  r.model_type = "IFC";
  r.code_version = "202504_01";
  r.run_time = "2026-04-01T10:00:00";
  r.had_problems = true;
  RecordedFile f{"橋 \"v1\".ifc", "2$nHf3eKRs3p0mTYzpiVOX", {}, {}};
  // Quotes, backslash, line break, tab and non-ASCII text make the round trip depend on correct
  // escaping.
  f.objects.push_back({"33zXT2O6ZiTV0sbS3xpOsN", "IfcWall", "壁\\1\n\t", "1_2_1_1_9", {"規格_1=24-8-25", "規格_2="}, "186.4"});
  // An object without name, work item, answers or quantity must survive as empty texts.
  f.objects.push_back({"0EAR45xTmtsXqCxt3KOfme", "IfcColumn", "", "", {}, ""});
  // The entity has to equal that of the object with this guid. It is not written with the finding
  // but looked up again on reading, so another value would not come back.
  f.findings.push_back({"ED3601-3", "33zXT2O6ZiTV0sbS3xpOsN", "IfcWall", 0, ""});
  f.findings.push_back({"EB3000-1", "", "", 0, ""});
  r.files.push_back(f);
  // A workbook's finding points to a row and a property where a model's finding points to an
  // object.
  r.files.push_back({"civil.xlsx", "", {}, {{"EC1000-1", "", "", 12, "LengthArea"}}});
  r.work_items.push_back({"1_2_1_1_9", {"a", "b", "c", "d", "e"}, {"コンクリート規格:24-8-25"}, "m3", "186.4"});
  return r;
}

TEST(RunRecord, ReadsBackWhatWasWrittenAndWritesTheSameBytesAgain) {
  const RunRecord record = sample_record();
  const std::string json = record_json(record);
  const RunRecord back = parse_record(json);
  EXPECT_EQ(back, record);
  // Equal bytes after a second writing show that member order and number format are stable, which
  // comparing the structs cannot show.
  EXPECT_EQ(record_json(back), json);
}

TEST(RunRecord, FindingsAreWrittenAsListsAndTakeTheirEntityFromTheirObject) {
  const std::string json = record_json(sample_record());
  // The four values are code, guid, row and property.
  EXPECT_NE(json.find("\n[\"ED3601-3\",\"33zXT2O6ZiTV0sbS3xpOsN\",0,\"\"]"), std::string::npos) << json;
  // The colon limits the search to a member name; the same word as a column title in a list would
  // not match.
  EXPECT_EQ(json.find("\"entity\":"), std::string::npos);
  RunRecord orphan = sample_record();
  // No object has this guid, so there is nothing to take the entity from. Reading must then leave
  // it empty and not fail.
  orphan.files[0].findings[0].guid = "0NoSuchObject_________";
  orphan.files[0].findings[0].entity = "";
  EXPECT_EQ(parse_record(record_json(orphan)).files[0].findings[0].entity, "");
}

// A record of the first version, which kept each finding as an object with its entity and
// listed no finding columns, is still read.
TEST(RunRecord, ReadsARecordOfTheFirstVersion) {
  // The finding's guid H matches none of the objects, so its entity IfcBeam can come only from the
  // finding itself.
  const std::string v1 =
      "{\"format\":\"velmora-run-record\",\"version\":1,\"application_version\":\"VX.1.1\",\"model_type\":\"IFC\","
      "\"code_version\":\"202504_01\",\"run_time\":\"2026-04-01T10:00:00\",\"had_problems\":true,"
      "\"object_columns\":[\"guid\",\"entity\",\"name\",\"work_item\",\"answers\",\"quantity\"],"
      "\"files\":[{\"name\":\"a.ifc\",\"project_guid\":\"P\",\"objects\":[[\"G\",\"IfcWall\",\"w\",\"1_1\",[\"規格_1=x\"],\"2\"]],"
      "\"findings\":[{\"code\":\"ED3700-1\",\"guid\":\"H\",\"entity\":\"IfcBeam\",\"row\":0,\"property\":\"\"}]}],"
      "\"work_items\":[]}";
  const RunRecord record = parse_record(v1);
  ASSERT_EQ(record.files.size(), 1u);
  ASSERT_EQ(record.files[0].objects.size(), 1u);
  EXPECT_EQ(record.files[0].objects[0], (RecordedObject{"G", "IfcWall", "w", "1_1", {"規格_1=x"}, "2"}));
  EXPECT_EQ(record.files[0].findings, (std::vector<Finding>{{"ED3700-1", "H", "IfcBeam", 0, ""}}));
  // Reading brings the record up to the current version; the 1 in the text is not kept.
  EXPECT_EQ(record.version, RECORD_VERSION);
}

TEST(RunRecord, TextThatIsNotUtf8IsKeptReadableAsReplacementCharacters) {
  RunRecord record = sample_record();
  // The byte 0xFF never occurs in UTF-8. The literal is split because "b" is a hex digit and would
  // otherwise be read as part of the escape.
  record.files[0].objects = {{"G", "IfcWall", std::string("a\xff") + "b", "", {}, ""}};
  const RunRecord back = parse_record(record_json(record));
  EXPECT_EQ(back.files[0].objects[0].name, "a\xEF\xBF\xBD" "b");
}

TEST(RunRecord, WritesEachTextAsAJsonStringWithTheEscapesItNeeds) {
  const struct {
    std::string name, written;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"q\"", "\"\\\"q\\\"\""},
      {"a\\b\\", "\"a\\\\b\\\\\""},
      {"\x01x\x1f", "\"\\u0001x\\u001f\""},
      {"x\x7f", "\"x\x7f\""},
      {"壁_1", "\"壁_1\""},
      {std::string("\xff") + "壁" + "\xfe", "\"\xEF\xBF\xBD壁\xEF\xBF\xBD\""},
      // Three-byte sequences at the edges of what is valid: kept, or each bad byte replaced.
      {"\xE1\x80\x80\xEF\xBF\xBD\xEE\x80\x80", "\"\xE1\x80\x80\xEF\xBF\xBD\xEE\x80\x80\""},
      {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},
      {"a\xED\xA0\x80", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},        // a surrogate
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},         // an overlong form
      {"壁\xE5\xA3", "\"壁\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // cut short at the end
      {"\xE5\xA3x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
  };
  for (const auto& c : cases) {
    RunRecord record = sample_record();
    record.files[0].objects = {{"G", "IfcWall", c.name, "", {}, ""}};
    const std::string json = record_json(record);
    // The search covers the whole object list, so a stray or lost byte next to the name also makes
    // it fail.
    EXPECT_NE(json.find("[\"G\",\"IfcWall\"," + c.written + ",\"\",[],\"\"]"), std::string::npos) << c.name;
  }
}

TEST(RunRecord, RefusesDocumentsItCannotUseAndSaysWhy) {
  const std::string good = record_json(sample_record());
  // Changes the first occurrence only. If the text is not there, std::string::replace throws
  // out_of_range, so a change in the written format shows up here and does not leave a case
  // unaltered.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    RecordError::Kind kind;
    // Checked for OtherVersion only; the 0 in the other cases is a filler.
    int version;
  };
  // A higher version number is reported as OtherVersion together with that number, so the user can
  // be told. A version that is missing or written as text makes the record Unreadable. A missing
  // member is refused too and gets no default.
  const std::vector<Case> cases = {
      {"not JSON", "{\"format\":", RecordError::Kind::Unreadable, 0},
      {"another format", replaced("velmora-run-record", "other"), RecordError::Kind::Unreadable, 0},
      {"a later version", replaced("\"version\":2", "\"version\":3"), RecordError::Kind::OtherVersion, 3},
      {"a version that is no number", replaced("\"version\":2", "\"version\":\"2\""), RecordError::Kind::Unreadable, 0},
      {"no version", replaced("\"version\":2,", ""), RecordError::Kind::Unreadable, 0},
      {"an object cut short", replaced(",\"186.4\"]", "]"), RecordError::Kind::Unreadable, 0},
      {"an object's column that is no text", replaced("\"IfcColumn\"", "7"), RecordError::Kind::Unreadable, 0},
      {"a finding's row that is no number", replaced(",12,", ",\"12\","), RecordError::Kind::Unreadable, 0},
      {"a finding of three", replaced(",12,\"LengthArea\"]", ",12]"), RecordError::Kind::Unreadable, 0},
      {"files that are no list", replaced("\"files\":[", "\"files\":{\"x\":["), RecordError::Kind::Unreadable, 0},
      {"a list for a root", "[" + good + "]", RecordError::Kind::Unreadable, 0},
      {"a missing member", replaced("\"had_problems\":true,", ""), RecordError::Kind::Unreadable, 0},
      {"four level names", replaced("\"a\",\"b\",", "\"a\","), RecordError::Kind::Unreadable, 0},
      {"a work item without a unit", replaced("\"unit\":\"m3\",", ""), RecordError::Kind::Unreadable, 0},
  };
  for (const Case& c : cases) {
    try {
      parse_record(c.text);
      // ADD_FAILURE notes the failure and lets the remaining cases run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const RecordError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.name;
      if (c.kind == RecordError::Kind::OtherVersion) EXPECT_EQ(e.version, c.version) << c.name;
    }
  }
}

// The head read before a run: the facts up to the files, and the same refusals of the head.
TEST(RunRecord, TheHeadIsReadUpToTheFiles) {
  const std::string good = record_json(sample_record());
  RunRecord head = parse_record_head(good);
  EXPECT_EQ(head.model_type, "IFC");
  // The record does contain two files; the head reader leaves them out.
  EXPECT_TRUE(head.files.empty());
  // The offset 9 covers "files" with its quotes, the colon and the opening bracket, so the damage
  // starts inside the list. The head still reads, which shows that parsing ends there.
  head = parse_record_head(good.substr(0, good.find("\"files\"") + 9) + "{broken");
  EXPECT_EQ(head.code_version, "202504_01");
  struct Case {
    const char* name;
    std::string text;
    RecordError::Kind kind;
  };
  // The later version also lacks a model type but is still reported as OtherVersion, so the
  // version is judged before the other facts. The last case shows that the model type must come
  // before the files.
  const std::vector<Case> cases = {
      {"not JSON", "{\"format\":", RecordError::Kind::Unreadable},
      {"another format", "{\"format\":\"x\",\"version\":2,\"model_type\":\"IFC\",\"files\":[", RecordError::Kind::Unreadable},
      {"a later version", "{\"format\":\"velmora-run-record\",\"version\":9,\"files\":[", RecordError::Kind::OtherVersion},
      {"no model type before the files", "{\"format\":\"velmora-run-record\",\"version\":2,\"files\":[", RecordError::Kind::Unreadable},
  };
  for (const Case& c : cases) {
    try {
      parse_record_head(c.text);
      ADD_FAILURE() << c.name << ": read";
    } catch (const RecordError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.name;
    }
  }
}

TEST(EarlierRun, EachFolderItCannotCompareWithIsRefusedWithItsReason) {
  fixtures::TempFolder folder;
  const std::string good = record_json(sample_record());
  folder.write("output/20260401_100000/run_record.json", good);
  folder.write("output/old_version/log.txt", "log");
  // 11 is the length of "version":2 with its quotes. The change is made on a copy, as good is
  // still the plain record.
  folder.write("output/later/run_record.json", std::string(good).replace(good.find("\"version\":2"), 11, "\"version\":7"));
  folder.write("output/broken/run_record.json", "{");
  folder.write("output/a_file", "x");
  struct Case {
    std::string folder;
    std::string model_type;
    std::string reason;  // "" when it can be compared with
  };
  // The second case differs by its trailing slash and must load the same run. The last one uses a
  // sound record and is refused only because the model types differ.
  const std::vector<Case> cases = {
      {"output/20260401_100000", "IFC", ""},
      {"output/20260401_100000/", "IFC", ""},
      {"output/missing", "IFC", "フォルダがありません。"},
      {"output/a_file", "IFC", "フォルダではありません。"},
      {"output/old_version", "IFC", "比較用の記録を残さない版"},
      {"output/later", "IFC", "形式の版（7）"},
      {"output/broken", "IFC", "壊れている"},
      {"output/20260401_100000", "J-LandXML", "前回の結果はIFCのモデルの結果のため、J-LandXMLのモデルとは比較できません。"},
  };
  for (const Case& c : cases) {
    // Joined as text, so that the trailing slash reaches the loader.
    const std::string path = path_to_utf8(folder.path()) + "/" + c.folder;
    try {
      EarlierRun earlier = load_earlier_run(path, c.model_type);
      // Reached only when loading succeeds, so a case that should have been refused fails here.
      EXPECT_EQ(c.reason, "") << c.folder;
      // The name is the last folder of the path, without the slash.
      EXPECT_EQ(earlier.name, "20260401_100000");
      EXPECT_EQ(earlier.record, sample_record());
    } catch (const EarlierRunError& e) {
      const std::string message = e.what();
      EXPECT_NE(c.reason, "") << c.folder << ": " << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << c.folder << ": " << message;
      // Each refusal starts with the same line, and the particular reason follows it.
      EXPECT_EQ(message.rfind("比較する前回の結果のフォルダを使えません。\n", 0), 0u) << message;
    }
  }
}

TEST(EarlierRun, ListsTheRunFoldersWithARecordNewestFirst) {
  fixtures::TempFolder folder;
  // The content {} is no usable record, but the listing asks only whether the file is there;
  // load_earlier_run does the checking.
  for (const char* name : {"20260401_100000", "20260402_090000", "20260402_090000_2"})
    folder.write(std::string("output/") + name + "/run_record.json", "{}");
  folder.write("output/20260403_000000/log.txt", "no record");
  // Newest first is descending order of the names. The suffix _2 sorts after the plain name and so
  // counts as newer. 20260403_000000 would lead the list but has no record.
  EXPECT_EQ(earlier_run_folders(folder / "output"),
            (std::vector<std::string>{"20260402_090000_2", "20260402_090000", "20260401_100000"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(earlier_run_folders(folder / "nothing").empty());
}

}  // namespace
}  // namespace velmora::compare

namespace velmora::compare {
namespace {

// Levels L0 to L3 are always 1, so l4 alone decides the code: "2" gives 1_1_1_1_2. Numbers are
// passed as texts, and an empty answer also leaves the question text empty.
DfCivil civil_row(const std::string& station, const std::string& l4, const std::string& answer,
                  const std::string& length, const std::string& errors = "") {
  DfCivil row;
  row.CrossSectName = "No." + station;
  row.CrossSectSta = station;
  row.Side = "L";
  row.LengthArea = length;
  row.CodeL0 = "1";
  row.CodeL1 = "1";
  row.CodeL2 = "1";
  row.CodeL3 = "1";
  row.CodeL4 = l4;
  row.CodeAnswer = answer;
  row.NameL0 = "道路改良";
  row.NameL4 = "土砂掘削";
  // The text is the same for each non-empty answer code, so rows with Q1_1_1 and Q1_1_2 can be
  // told apart only by CodeAnswer.
  row.QuestionAnswer = answer.empty() ? "" : "土質:砂質土";
  row.ErrorCode = errors;
  return row;
}

TEST(CivilRecord, TotalsPerWorkItemAndAnswerAsTheXmlRoundsThemAndFindingsPerRow) {
  Table codedata;
  // The unit of a work item is looked up in this table by its joined code.
  codedata.add_column(Value("連続体系管理番号"), {Value("1_1_1_1_1"), Value("1_1_1_1_2")});
  codedata.add_column(Value("積算用単位"), {Value("m3"), Value("m2")});
  // Each cross section's length rounded to one place half up, then summed exactly.
  const std::vector<DfCivil> rows = {civil_row("0", "1", "Q1_1_1", "1.25"), civil_row("20", "1", "Q1_1_1", "2.5"),
                                     civil_row("20", "2", "", "4", "EC3100-1, EC3200-1"),
                                     civil_row("40", "1", "Q1_1_2", "1")};
  // The third row's two codes, as the reader finds them.
  Findings findings;
  const std::uint32_t file = findings.file("civil.xlsx");
  // The index 2 is the third row counted from zero; the record gives it as row 4.
  findings.add_at_row(file, "EC3100-1", 2);
  findings.add_at_row(file, "EC3200-1", 2);
  RunRecord record;
  fill_civil_record(record, "civil.xlsx", rows, findings, codedata);
  // Four rows make three items: the first two share code and answer. Items stand in the order
  // first met, so the one for Q1_1_2 comes last although its code equals the first.
  ASSERT_EQ(record.work_items.size(), 3u);
  EXPECT_EQ(record.work_items[0].code, "1_1_1_1_1");
  EXPECT_EQ(record.work_items[0].answers, std::vector<std::string>{"土質:砂質土"});
  // 1.25 is rounded up to 1.3, and with 2.5 that makes 3.8. Rounding half to even would give 1.2
  // and a total of 3.7.
  EXPECT_EQ(record.work_items[0].quantity, "3.8");
  EXPECT_EQ(record.work_items[0].unit, "m3");
  EXPECT_EQ(record.work_items[0].level_names[4], "土砂掘削");
  EXPECT_EQ(record.work_items[1].code, "1_1_1_1_2");
  // The row's two error codes do not keep its length out of the total; only a length that cannot
  // be read does, as shown further down.
  EXPECT_EQ(record.work_items[1].quantity, "4");
  EXPECT_EQ(record.work_items[1].unit, "m2");
  EXPECT_EQ(record.work_items[2].quantity, "1");
  ASSERT_EQ(record.files.size(), 1u);
  EXPECT_EQ(record.files[0].findings, (std::vector<Finding>{{"EC3100-1", "", "", 4, ""}, {"EC3200-1", "", "", 4, ""}}));

  // A row that does not read as a number (a run with problems) is left out of the totals.
  std::vector<DfCivil> with_bad = rows;
  // Has the code and answer of the first item, so its length would enter that total if it were a
  // number. The total must stay 3.8, without an exception and without a fourth item.
  with_bad.push_back(civil_row("60", "1", "Q1_1_1", "abc", "EC3300-1"));
  RunRecord partial;
  fill_civil_record(partial, "civil.xlsx", with_bad, findings, codedata);
  ASSERT_EQ(partial.work_items.size(), 3u);
  EXPECT_EQ(partial.work_items[0].quantity, "3.8");
}

}  // namespace
}  // namespace velmora::compare
