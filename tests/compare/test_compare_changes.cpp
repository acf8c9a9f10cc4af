// Two run records compared: files paired, totals before and after, objects added, removed
// and changed, problems fixed and new; the sheets of changes.xlsx and closed BCF topics.
#include <gtest/gtest.h>

#include "bcf/name_uuid.h"
#include "compare/bcf_closing.h"
#include "compare/changes_workbook.h"
#include "compare/comparison.h"
#include "fixtures/bcf_reader.h"
#include "fixtures/temp_folder.h"
#include "fixtures/xlsx_builder.h"

namespace velmora::compare {
namespace {

// Entity and name follow from fixed text and the guid, so two objects with the same guid can
// differ only in work item, answers or quantity.
RecordedObject object(const std::string& guid, const std::string& item, std::vector<std::string> answers,
                      const std::string& quantity) {
  return {guid, "IfcWall", "壁 " + guid, item, std::move(answers), quantity};
}

// Both runs of a comparison get the same code version unless a test passes another one, and
// had_problems keeps its default until a test sets it.
RunRecord run(std::vector<RecordedFile> files, std::vector<WorkItem> items, const std::string& code_version = "202504_01") {
  RunRecord r;
  r.model_type = "IFC";
  r.code_version = code_version;
  r.run_time = "2026-04-01T10:00:00";
  r.files = std::move(files);
  r.work_items = std::move(items);
  return r;
}

// The fifth level name repeats the code; unit and the other names are the same for each item.
WorkItem item(const std::string& code, std::vector<std::string> answers, const std::string& quantity) {
  return {code, {"道路", "改良", "土工", "掘削", code}, std::move(answers), "m3", quantity};
}

TEST(PairFiles, ByNameThenByProjectThenAlone) {
  const RunRecord before = run({{"bridge_v1.ifc", "P1", {}, {}}, {"same.ifc", "P2", {}, {}}, {"gone.ifc", "P3", {}, {}}}, {});
  const RunRecord after = run({{"same.ifc", "P9", {}, {}}, {"bridge_v2.ifc", "P1", {}, {}}, {"new.ifc", "P4", {}, {}}}, {});
  // A common name wins over the project: same.ifc pairs although P2 and P9 differ. Then bridge_v1
  // and bridge_v2 meet through P1, and true marks a pair found that way. A side without a partner
  // is an empty name. Pairs follow the later run's file order, with files left over from the
  // earlier run at the end.
  EXPECT_EQ(pair_files(before, after), (std::vector<FilePairing>{{"same.ifc", "same.ifc", false},
                                                                 {"bridge_v1.ifc", "bridge_v2.ifc", true},
                                                                 {"", "new.ifc", false},
                                                                 {"gone.ifc", "", false}}));
}

TEST(PairFiles, AProjectGlobalIdPairsOneFileOnlyAndAnEmptyOneNone) {
  const RunRecord before = run({{"a.ifc", "P1", {}, {}}, {"x.ifc", "", {}, {}}}, {});
  const RunRecord after = run({{"b.ifc", "P1", {}, {}}, {"c.ifc", "P1", {}, {}}, {"y.ifc", "", {}, {}}}, {});
  // b.ifc comes first and uses up a.ifc, so c.ifc stays alone despite the same P1. x.ifc and y.ifc
  // both have an empty project id, which is no match.
  EXPECT_EQ(pair_files(before, after), (std::vector<FilePairing>{{"a.ifc", "b.ifc", true},
                                                                 {"", "c.ifc", false},
                                                                 {"", "y.ifc", false},
                                                                 {"x.ifc", "", false}}));
}

TEST(CompareRecords, WorkItemsBeforeAndAfterInCodeOrderWithTheDifference) {
  // The items are out of code order here, so the expected order below can only come from sorting.
  const RunRecord before = run({}, {item("1_1_1_1_2", {"a"}, "10.5"), item("1_1_1_1_1", {}, "3.0"),
                                    item("1_1_1_1_3", {}, "7.0")});
  const RunRecord after = run({}, {item("1_1_1_1_1", {}, "3.0"), item("1_1_1_1_2", {"a"}, "12.25"),
                                   item("1_1_1_1_2", {"b"}, "1.0")});
  const Comparison c = compare_records(before, after);
  ASSERT_EQ(c.quantities.size(), 4u);
  struct Row {
    std::string code;
    std::vector<std::string> answers;
    std::optional<std::string> before, after;
    double difference;
  };
  // A line is identified by code and answers together: 1_1_1_1_2 with {a} goes from 10.5 to 12.25,
  // a difference of 1.75, while {b} is a line of its own. An item absent from one run has no
  // quantity there, but the difference treats it as zero, giving 1 and -7.
  const std::vector<Row> expected = {{"1_1_1_1_1", {}, "3.0", "3.0", 0},
                                     {"1_1_1_1_2", {"a"}, "10.5", "12.25", 1.75},
                                     {"1_1_1_1_2", {"b"}, std::nullopt, "1.0", 1},
                                     {"1_1_1_1_3", {}, "7.0", std::nullopt, -7}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.quantities[i].item.code, expected[i].code) << i;
    EXPECT_EQ(c.quantities[i].item.answers, expected[i].answers) << i;
    EXPECT_EQ(c.quantities[i].before, expected[i].before) << i;
    EXPECT_EQ(c.quantities[i].after, expected[i].after) << i;
    EXPECT_DOUBLE_EQ(c.quantities[i].difference, expected[i].difference) << i;
  }
  // The item that stays at 3.0 is listed too but does not count as changed.
  EXPECT_EQ(c.changed_work_items(), 3);
  EXPECT_FALSE(c.code_versions_differ);
  // The flag comes from the records' versions alone, so it is set even when the later run has no
  // items.
  EXPECT_TRUE(compare_records(before, run({}, {}, "202510_01")).code_versions_differ);
}

TEST(CompareRecords, ObjectsAddedRemovedAndChangedByGlobalIdAcrossARenamedFile) {
  RecordedFile v1{"bridge_v1.ifc", "P1", {}, {}};
  // Each guid says what happens to that object in the second file: its work item, one answer or
  // its quantity changes, or it disappears.
  v1.objects = {object("same", "1_1", {"x=1"}, "5.0"), object("moved", "1_1", {}, "1"),
                object("answered", "1_1", {"x=1"}, "1"), object("measured", "1_1", {}, "2.0"),
                object("removed", "1_1", {}, "1"), object("same_number", "1_1", {}, "3")};
  RecordedFile v2{"bridge_v2.ifc", "P1", {}, {}};
  v2.objects = {object("same", "1_1", {"x=1"}, "5.0"), object("added", "1_2", {}, "4"), object("moved", "1_2", {}, "1"),
                object("answered", "1_1", {"x=2"}, "1"), object("measured", "1_1", {}, "2.5"),
                object("same_number", "1_1", {}, "3.0")};
  const Comparison c = compare_records(run({v1}, {}), run({v2}, {}));
  std::vector<std::pair<ObjectChangeKind, std::string>> got;
  // A removed object has no after side, so its guid must be taken from before.
  for (const ObjectChange& o : c.objects) got.emplace_back(o.kind, (o.after ? o.after : o.before)->guid);
  // Added and changed objects come in the order of the later file, removed ones after them.
  EXPECT_EQ(got, (std::vector<std::pair<ObjectChangeKind, std::string>>{{ObjectChangeKind::Added, "added"},
                                                                         {ObjectChangeKind::Changed, "moved"},
                                                                         {ObjectChangeKind::Changed, "answered"},
                                                                         {ObjectChangeKind::Changed, "measured"},
                                                                         {ObjectChangeKind::Removed, "removed"}}));
  // These are "same" and "same_number": 3 and 3.0 are equal because quantities are compared as
  // numbers, not as texts.
  EXPECT_EQ(c.unchanged_objects, 2);
  // A removed object is listed under the earlier file's name, the others under the later one's.
  EXPECT_EQ(c.objects.back().file, "bridge_v1.ifc");
  EXPECT_EQ(c.objects.front().file, "bridge_v2.ifc");
}

// A GlobalId written twice (a copied object) is compared where each run first has it; the
// later copies count neither as added nor as removed.
TEST(CompareRecords, AGlobalIdMetAgainCountsWhereItWasFirstMet) {
  RecordedFile a1{"a.ifc", "P1", {}, {}}, b1{"b.ifc", "P2", {}, {}};
  a1.objects = {object("twice", "1_1", {}, "1"), object("gone", "1_1", {}, "1"), object("gone", "1_2", {}, "9")};
  // "kept" is in b.ifc here and in a.ifc later, and still has to count as unchanged: objects are
  // looked up across the files of a run, not just within a file pair.
  b1.objects = {object("twice", "1_2", {}, "7"), object("kept", "1_1", {}, "2")};
  RecordedFile a2{"a.ifc", "P1", {}, {}}, b2{"b.ifc", "P2", {}, {}};
  a2.objects = {object("kept", "1_1", {}, "2"), object("new", "1_1", {}, "3"), object("new", "1_3", {}, "4")};
  // The first "twice" equals the first one of the earlier run, work item 1_1 and quantity 1.
  // Comparing the later copies, 1_2 with 1_9, would wrongly report a change.
  b2.objects = {object("twice", "1_1", {}, "1"), object("twice", "1_9", {}, "8")};
  const Comparison c = compare_records(run({a1, b1}, {}), run({a2, b2}, {}));
  ASSERT_EQ(c.objects.size(), 2u);
  EXPECT_EQ(c.objects[0].kind, ObjectChangeKind::Added);
  // Quantity 3 belongs to the first "new"; the copy with 4 adds no second entry.
  EXPECT_EQ(c.objects[0].after->quantity, "3");
  EXPECT_EQ(c.objects[0].file, "a.ifc");
  EXPECT_EQ(c.objects[1].kind, ObjectChangeKind::Removed);
  EXPECT_EQ(c.objects[1].before->guid, "gone");
  // Work item 1_1 likewise shows that the first "gone" is reported, not the copy under 1_2.
  EXPECT_EQ(c.objects[1].before->work_item, "1_1");
  EXPECT_EQ(c.unchanged_objects, 2);  // kept, and twice as first met in each run
}

TEST(CompareRecords, ProblemsPerCodeAndPerObjectFixedNewAndContinuing) {
  RecordedFile before{"m1.ifc", "P1", {}, {}};
  // A finding lists code, guid, entity, row and property. The last one has no guid, so it belongs
  // to the file and not to an object.
  before.findings = {{"ED3600-1", "g1", "IfcWall", 0, ""}, {"ED3600-1", "g2", "IfcWall", 0, ""},
                     {"ED3700-1", "g1", "IfcWall", 0, ""}, {"EB3000-1", "", "", 0, ""}};
  RecordedFile after{"m2.ifc", "P1", {}, {}};
  after.findings = {{"ED3600-1", "g2", "IfcWall", 0, ""}, {"ED3800-1", "g3", "IfcSlab", 0, ""}};
  // This file has no partner by name or project. Its finding must not pass for a fixed problem
  // just because the file was not read again.
  RecordedFile only_before{"gone.ifc", "P7", {}, {{"ED3600-1", "g9", "IfcWall", 0, ""}}};
  const Comparison c = compare_records(run({before, only_before}, {}), run({after}, {}));
  struct Count {
    std::string code;
    long long before, after;
    ProblemStatus status;
  };
  // Codes of the later run come first, then those found only before. ED3600-1 drops from 2 to 1
  // and is still Continuing; Fixed needs a count of 0 afterwards and New a count of 0 before.
  const std::vector<Count> expected = {{"ED3600-1", 2, 1, ProblemStatus::Continuing},
                                       {"ED3800-1", 0, 1, ProblemStatus::New},
                                       {"ED3700-1", 1, 0, ProblemStatus::Fixed},
                                       {"EB3000-1", 1, 0, ProblemStatus::Fixed}};
  ASSERT_EQ(c.problems.size(), expected.size());  // nothing of the file this run did not read
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.problems[i].file, "m2.ifc");
    EXPECT_EQ(c.problems[i].code, expected[i].code);
    EXPECT_EQ(c.problems[i].before, expected[i].before) << expected[i].code;
    EXPECT_EQ(c.problems[i].after, expected[i].after) << expected[i].code;
    EXPECT_EQ(c.problems[i].status, expected[i].status) << expected[i].code;
  }
  // g2 is absent because it has the same code in both runs. For g1, ED3600-1 is fixed although the
  // code as a whole continues on g2.
  ASSERT_EQ(c.object_problems.size(), 3u);
  EXPECT_EQ(c.object_problems[0].guid, "g3");
  EXPECT_EQ(c.object_problems[0].added, std::vector<std::string>{"ED3800-1"});
  EXPECT_EQ(c.object_problems[1].guid, "g1");
  EXPECT_EQ(c.object_problems[1].fixed, (std::vector<std::string>{"ED3600-1", "ED3700-1"}));
  // The problem without an object gets an entry of its own with an empty guid.
  EXPECT_EQ(c.object_problems[2].guid, "");
  EXPECT_EQ(c.object_problems[2].fixed, std::vector<std::string>{"EB3000-1"});
  // Three is made up of two codes gone from g1 and one without an object. It is not the number of
  // codes with status Fixed, which is two.
  EXPECT_EQ(c.problems_fixed(), 3);
  EXPECT_EQ(c.problems_new(), 1);
}

TEST(ChangesWorkbook, SheetsWithNotesAboveAFrozenFilteredHeaderAndNumbersAsNumbers) {
  RunRecord before = run({{"m.ifc", "P1", {object("g1", "1_1", {}, "2.0")}, {}}}, {item("1_1_1_1_1", {}, "2.0")});
  RunRecord after = run({{"m.ifc", "P1", {object("g1", "1_1", {}, "2.5")}, {}}}, {item("1_1_1_1_1", {}, "2.5")},
                        "202510_01");
  // Brings in the note that the earlier run had problems, checked as notes[3] below.
  before.had_problems = true;
  const Comparison c = compare_records(before, after);
  const std::vector<ChangesSheet> sheets = changes_sheets(c, before, after, "20260401_100000");
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].title, "数量比較");
  EXPECT_EQ(sheets[1].title, "オブジェクト比較");
  EXPECT_EQ(sheets[2].title, "問題比較");
  const std::vector<std::string>& notes = sheets[0].notes;
  // The number of notes fixes the layout: five notes put the header in row 6 and the first data
  // row in row 7, as the cell references below expect.
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "当初：20260401_100000（2026-04-01T10:00:00）　工事工種体系ツリーコードデータ: 202504_01");
  // This note depends on the different code versions, 202504_01 and 202510_01.
  EXPECT_NE(notes[2].find("版が異なります"), std::string::npos);
  // With start position 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(notes[3].rfind("当初の実行ではモデルに問題がありました。", 0), 0u);
  EXPECT_EQ(notes[4], "ファイル：m.ifc");

  fixtures::TempFolder folder;
  const auto path = folder / "changes.xlsx";
  write_changes_workbook(sheets, path);
  const std::string workbook = fixtures::read_workbook_part(path, "xl/workbook.xml");
  EXPECT_NE(workbook.find("<sheet name=\"数量比較\""), std::string::npos);
  // The filter range spans the header and the one data row across eleven columns, A to K. It must
  // agree with the autoFilter element in the sheet itself.
  EXPECT_NE(workbook.find("'数量比較'!$A$6:$K$7"), std::string::npos) << workbook;
  const std::string sheet = fixtures::read_workbook_part(path, "xl/worksheets/sheet1.xml");
  // Six rows are frozen, the notes and the header, so scrolling starts at row 7.
  EXPECT_NE(sheet.find("<pane ySplit=\"6\" topLeftCell=\"A7\""), std::string::npos);
  EXPECT_NE(sheet.find("<autoFilter ref=\"A6:K7\"/>"), std::string::npos);
  // 当初, 変更 and 増減 of the one work item, as numbers.
  EXPECT_NE(sheet.find("<c r=\"I7\"><v>2</v></c><c r=\"J7\"><v>2.5</v></c><c r=\"K7\"><v>0.5</v></c>"),
            std::string::npos)
      << sheet;
}

TEST(TopicClosing, ClosedMarkupIsSchemaValidWithTheModificationAfterTheCreation) {
  // The topic already has a ModifiedDate but no ModifiedAuthor, so closing it must replace the one
  // and add the other.
  const std::string markup =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Markup>\n  <Topic Guid=\"0b2f7e0c-1d1e-5a4e-9e51-0d7f0f8d8a11\" "
      "TopicType=\"Error\" TopicStatus=\"Open\">\n    <Title>t</Title>\n    <CreationDate>2026-04-01T10:00:00+09:00"
      "</CreationDate>\n    <CreationAuthor>Velmora</CreationAuthor>\n    <ModifiedDate>2026-04-02T10:00:00+09:00"
      "</ModifiedDate>\n    <Description>d</Description>\n  </Topic>\n</Markup>\n";
  const std::string closed = closed_markup(markup, "2026-05-01T09:00:00+09:00");
  EXPECT_NE(closed.find("TopicStatus=\"Closed\""), std::string::npos);
  // Position matters as well as content: the schema expects the modification elements after
  // CreationAuthor and before Description.
  EXPECT_NE(closed.find("<CreationAuthor>Velmora</CreationAuthor>\n    <ModifiedDate>2026-05-01T09:00:00+09:00"
                        "</ModifiedDate>\n    <ModifiedAuthor>Velmora</ModifiedAuthor>\n    <Description>"),
            std::string::npos)
      << closed;
  // The old date must be gone, since a second ModifiedDate would break the schema.
  EXPECT_EQ(closed.find("2026-04-02"), std::string::npos);
  // The schema check runs only where the schema folder is found; elsewhere the text checks above
  // stand alone.
  if (const auto schemas = fixtures::bcf_schema_dir()) {
    // The path given to bcf_schema_for merely selects the schema by file name. An empty string
    // means that the validator had no complaint.
    EXPECT_EQ(fixtures::validate_xml(*schemas / fixtures::bcf_schema_for("x/markup.bcf"), closed), "");
  }
  // Text without a topic to close raises an error and is not handed back unchanged.
  EXPECT_THROW(closed_markup("<Markup>", "d"), std::runtime_error);
}

}  // namespace
}  // namespace velmora::compare
