// One list of findings, many views: what the walk and the civil readers find is the same in
// the error dictionary (and so log.txt), the check sheet's error columns, the BCF package's
// objects and the run record, object by object and code by code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/codedata_loading.h"
#include "civil/aggregate/civil_tables.h"
#include "civil/xlsx_file_processor.h"
#include "compare/record_findings.h"
#include "fixtures/app_run.h"
#include "shared/util.h"

namespace velmora::app_test {
namespace {

using V = std::vector<std::string>;
using fixtures::IfcText;

// What one object of a model is expected to show: its file, GlobalId (none: the object has
// none), its codes in the order found with the property each is about, and whether it is
// named as the occurrence location (then it makes no row).
struct Expected {
  std::string file;
  std::optional<std::string> guid;
  std::vector<std::pair<std::string, std::string>> codes;  // code, property
  bool located = false;
};

const char* PSET = "工事工種体系_202504_01";

// A wall in a storey with a v1.3 set of the table's code: the quantity and the answer code of
// its 規格 property as given.
int add_wall(IfcText& ifc, const std::optional<std::string>& guid, const std::string& quantity,
             const std::string& answer_code = "Q1_1_2") {
  int storey = ifc.storey("A1橋台");
  int wall = guid ? ifc.element("IFCWALL", "Wall", true, std::nullopt, *guid)
                  : ifc.add("IFCWALL($,$,'Wall',$,$,$," + IfcText::ref(ifc.shape()) + ",$,$)");
  ifc.contain(storey, {wall});
  int unit = ifc.si_unit("CUBIC_METRE");
  ifc.attach(wall, ifc.pset(PSET, {ifc.single("体系コード", CODE, ifc.label(NAME)), ifc.single("数量", CODE, quantity, unit),
                                   ifc.single("規格_1_コンクリート規格", answer_code, ifc.label("2_24-8-25"))}));
  return wall;
}

class FindingsViews : public RunFixture {};

TEST_F(FindingsViews, EveryViewShowsTheSameFindingsOfAnIfcRun) {
  const std::vector<Expected> expected = {
      {"first.ifc", "0Zero_________________", {{"ED3701-3", "数量"}}},
      {"first.ifc", "0Two__________________", {{"ED3701-3", "数量"}, {"ED3801-2", "規格_1_コンクリート規格"}}},
      {"first.ifc", std::nullopt, {{"ED3701-3", "数量"}}},
      {"first.ifc", "0Sets_________________", {{"ED3101-1", ""}}, true},
      {"first.ifc", "0Clean________________", {}},
      {"second.ifc", "0Second_______________", {{"ED3801-2", "規格_1_コンクリート規格"}}},
  };
  {
    IfcText first("IFC4");
    add_wall(first, "0Zero_________________", "IFCREAL(0.)");
    add_wall(first, "0Two__________________", "IFCREAL(0.)", "Q9_9_9");
    add_wall(first, std::nullopt, "IFCREAL(0.)");
    const int sets = add_wall(first, "0Sets_________________", "IFCREAL(1.)");
    first.attach(sets, first.pset("工事工種体系_202504_02", {first.single("体系コード", CODE, first.label(NAME))}));
    add_wall(first, "0Clean________________", "IFCREAL(1.)");
    first.write(folder_.path() / "first.ifc");
    IfcText second("IFC4");
    add_wall(second, "0Second_______________", "IFCREAL(1.)", "Q9_9_9");
    second.write(folder_.path() / "second.ifc");
  }
  const LoadedCodedata codedata = load_codedata(generic_path_text(workbook_path()));
  const IfcRunResult ifc = convert_ifc({generic_path_text(folder_.path() / "first.ifc"),
                                        generic_path_text(folder_.path() / "second.ifc")},
                                       codedata.table, codedata.code_version);

  // The list itself: each code at its object, with its property.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> listed, wanted;
  for (const Finding& f : ifc.findings.items()) {
    const FoundObject* o = ifc.findings.object_of(f);
    ASSERT_NE(o, nullptr);
    listed.emplace_back(ifc.findings.file_name(f.file), std::string(ifc.findings.guid(*o).value_or("-")),
                        std::string(ifc.findings.code(f)), std::string(ifc.findings.property(f)));
  }
  for (const Expected& e : expected)
    for (const auto& [code, property] : e.codes) wanted.emplace_back(e.file, e.guid.value_or("-"), code, property);
  EXPECT_EQ(listed, wanted);

  for (const std::string file : {"first.ifc", "second.ifc"}) {
    SCOPED_TRACE(file);
    // The error dictionary: a count per object and code, the located objects as locations.
    std::map<std::string, long long> counts;
    std::map<std::string, V> locations;
    // The BCF objects and the record: the objects with a GlobalId per code, in order.
    std::map<std::string, V> guids;
    std::vector<compare::Finding> record;
    std::vector<std::string> codes;  // in the order first found
    for (const Expected& e : expected) {
      if (e.file != file) continue;
      for (const auto& [code, property] : e.codes) {
        if (!counts.contains(code)) codes.push_back(code);
        ++counts[code];
        if (e.located) locations[code].push_back("IfcWall [" + *e.guid + "]");
        if (e.guid) guids[code].push_back(*e.guid);
      }
    }
    for (const std::string& code : codes) {
      if (guids[code].empty()) record.push_back({code, "", "", 0, ""});
      for (const std::string& guid : guids[code]) {
        const bool located = locations.contains(code);
        record.push_back({code, guid, located ? "" : "IfcWall", 0, ""});  // an object without a row shows none
      }
    }
    const FileErrors& entries = ifc.error_dict().at(file);
    V dict_codes;
    for (const auto& [code, entry] : entries) {
      dict_codes.push_back(code);
      EXPECT_EQ(entry.count, counts[code]) << code;
      EXPECT_EQ(entry.occurrence_location, locations[code]) << code;
    }
    EXPECT_EQ(dict_codes, codes);

    const auto converted = std::find_if(ifc.bcf_files.begin(), ifc.bcf_files.end(),
                                        [&](const bcf::ConvertedFile& f) { return f.file_name == file; });
    ASSERT_NE(converted, ifc.bcf_files.end());
    const bcf::ModelProblems problems = bcf::problems_of(*converted, ifc.findings);
    for (const std::string& code : codes) EXPECT_EQ(problems.guids_of(code), guids[code]) << code;

    EXPECT_EQ(compare::ifc_record_findings(ifc.findings, file), record);
  }

  // The error columns: each row shows its object's codes; the located object makes no row.
  V columns, wanted_columns;
  for (const ifc::ObjectRow& row : ifc.object_rows)
    if (row.entries.at(IfcObjectColumn::CLASS_NAME).text() == "IfcWall")  // the storeys are clean
      columns.push_back(row.entries.at(IfcObjectColumn::ERROR_CODE).text());
  for (const Expected& e : expected) {
    if (e.located) continue;
    std::string column;
    for (const auto& [code, property] : e.codes) column += (column.empty() ? "" : ",") + code;
    wanted_columns.push_back(column);
  }
  EXPECT_EQ(columns, wanted_columns);
}

// A civil workbook's findings: codes of rows, a code the log counts per group of rows while
// every row of the group shows it, and a code of the whole file.
TEST_F(FindingsViews, EveryViewShowsTheSameFindingsOfACivilWorkbook) {
  auto row = [](const char* project, const char* name, const char* station, const char* accounting) {
    return std::vector<Value>{Value(project), Value(name), Value(station), Value("left"), Value("5"),
                              Value(accounting), Value("202504_01"), Value("1"), Value("2"), Value("1"),
                              Value("1"), Value("1"), Value("")};
  };
  fixtures::SheetRows sheet = {{Value("ProjectName"), Value("CrossSectName"), Value("CrossSectSta"), Value("Side"),
                                Value("LengthArea"), Value("AccountingLength"), Value("CodeCriterion"),
                                Value("CodeL0"), Value("CodeL1"), Value("CodeL2"), Value("CodeL3"), Value("CodeL4"),
                                Value("CodeAnswer")}};
  sheet.push_back(row("工事A", "No.1", "20", "20"));
  sheet.push_back(row("工事B", "No.1", "x", "20"));   // a station that is no number
  sheet.push_back(row("工事A", "No.2", "40", "20"));
  sheet.push_back(row("工事A", "No.2", "40", "30"));  // the section's lengths differ
  sheet.push_back(row("工事A", "No.3", "60", "-1"));  // a negative length
  fixtures::write_workbook(folder_.path() / "quantities.xlsx", sheet);
  const Table codedata = codedata_for_civil(load_codedata(generic_path_text(workbook_path())).table);
  CivilXlsxProcessor processor("202504_01", generic_path_text(folder_.path() / "quantities.xlsx"), codedata);
  processor.open_file();
  auto [rows, xml] = processor.convert();
  EXPECT_FALSE(xml.has_value());

  // Per row (0: the first under the header) its codes; the log's count per code.
  const std::vector<V> row_codes = {{}, {"EF3103-1"}, {}, {}, {"EF3104-2"}};
  const std::vector<std::pair<std::string, long long>> counts = {{"EF3100-1", 1}, {"EF3103-1", 1}, {"EF3104-2", 1}};
  std::vector<std::pair<std::string, long long>> dict;
  for (const auto& [code, entry] : processor.error_dict().at("quantities.xlsx")) dict.emplace_back(code, entry.count);
  EXPECT_EQ(dict, counts);
  std::vector<compare::Finding> record;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].ErrorCode, join(row_codes[r], ",")) << r;
    for (const std::string& code : row_codes[r]) record.push_back({code, "", "", static_cast<long long>(r) + 2, ""});
  }
  record.push_back({"EF3100-1", "", "", 0, ""});
  EXPECT_EQ(compare::civil_record_findings(processor.findings(), "quantities.xlsx"), record);

  // Without the faulty station the cross sections are compared: the log counts the section
  // whose lengths differ once, and both its rows show the code.
  sheet.erase(sheet.begin() + 2);
  sheet.erase(sheet.begin() + 4);
  for (std::size_t r = 1; r < sheet.size(); ++r) sheet[r][0] = Value("工事A");
  fixtures::write_workbook(folder_.path() / "grouped.xlsx", sheet);
  CivilXlsxProcessor grouped("202504_01", generic_path_text(folder_.path() / "grouped.xlsx"), codedata);
  grouped.open_file();
  auto [grouped_rows, grouped_xml] = grouped.convert();
  EXPECT_EQ(grouped.error_dict().at("grouped.xlsx").at("EF3201-1").count, 1);
  EXPECT_EQ(grouped_rows[1].ErrorCode, "EF3201-1");
  EXPECT_EQ(grouped_rows[2].ErrorCode, "EF3201-1");
  EXPECT_EQ(compare::civil_record_findings(grouped.findings(), "grouped.xlsx"),
            (std::vector<compare::Finding>{{"EF3201-1", "", "", 3, ""}, {"EF3201-1", "", "", 4, ""}}));
  const std::vector<Finding>& items = grouped.findings().items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(grouped.findings().property(items[0]), "AccountingLength");
  EXPECT_TRUE(items[0].counted);
  EXPECT_FALSE(items[1].counted);
}

}  // namespace
}  // namespace velmora::app_test
