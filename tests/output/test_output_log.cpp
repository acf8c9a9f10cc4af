// The exact text of log.txt.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "output/save_file.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"

namespace velmora {
namespace {

// Checks the text of the run log by comparing the output of make_log_text with text built from
// lists of lines. The list from header comes first, operator+ appends the error blocks, and lines
// joins everything with the platform's line ending. Errors are collected in an ErrorDict
// beforehand, and their expected messages are looked up in the catalogue, so a reworded message
// does not break these tests. run_time takes calendar values and stores them as std::tm needs
// them, with years from 1900 and months from zero: 2025 and 6 become 125 and 5.
std::tm run_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Lines joined with the platform's text line ending, each line ended by one.
std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // Catalogue messages hold line breaks of their own, so those are converted as well as the ends
    // of items. An empty item becomes an empty line.
    for (char c : item) {
      if (c == '\n') out += TEXT_LINE_ENDING;
      else out += c;
    }
    out += TEXT_LINE_ENDING;
  }
  return out;
}

std::string message(const std::string& code) { return error_code_data(code).message; }

// Has to agree with the run_time arguments used by the tests that call header.
const std::string HEADER_TIME = "実行日時: 2025/06/11 12:34:56";
const std::string HYPHENS = "----------------------------------------";

std::vector<std::string> header(std::vector<std::string> models) {
  std::vector<std::string> out = {HEADER_TIME, "Velmora: VX.1.1", "工事工種体系ツリーコードデータ: 202501_01",
                                  "モデルファイル:"};
  for (auto& m : models) out.push_back("- " + m);
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MakeLogText, WithoutErrorsHeaderAndModelsOnly) {
  // Only the part after the last separator is logged, and both slashes and backslashes count as
  // separators.
  EXPECT_EQ(make_log_text("202501_01", run_time(2025, 6, 11, 12, 34, 56), {"C:/m/a.ifc", "D:\\x\\b.ifc"}, {}),
            lines(header({"a.ifc", "b.ifc"})));
  // Each path is one model, whatever its name holds.
  EXPECT_EQ(make_log_text("202501_01", run_time(2025, 6, 11, 12, 34, 56), {"C:/m/v1.2;final.ifc"}, {}),
            lines(header({"v1.2;final.ifc"})));
  // Single-digit dates and times are padded to two places; only the first line is compared here.
  std::string padded = make_log_text("202501_01", run_time(2025, 1, 2, 3, 4, 5), {"a.ifc"}, {});
  EXPECT_EQ(padded.substr(0, padded.find(TEXT_LINE_ENDING)), "実行日時: 2025/01/02 03:04:05");
}

TEST(MakeLogText, ErrorBlocks) {
  // The expected text below depends on these catalogue entries, so a change to one stops the test
  // here rather than in a long text difference.
  ASSERT_TRUE(error_code_data("ED3300-1").count_output_flag);
  ASSERT_FALSE(error_code_data("EE3001-1").count_output_flag);
  ASSERT_EQ(error_code_data("EE3001-1").occurrence_location, "LandXML > Project");
  ASSERT_EQ(error_code_data("ED1000-1").occurrence_location, "");
  const std::string result_xlsx = error_code_data("ED3300-1").occurrence_location;

  ErrorDict errors;
  add_to_error_dict(errors, "ED1000-1", "");
  // The count given here is printed as 3件. The two ED3102-1 entries below add 1 each, giving 2件,
  // and both of their locations are listed.
  add_to_error_dict(errors, "ED3300-1", "m.ifc", 3);
  add_to_error_dict(errors, "ED3102-1", "m.ifc", 1, "#12=IFCWALL(...)");
  add_to_error_dict(errors, "ED3102-1", "m.ifc", 1, "#15=IFCSLAB(...)");
  add_to_error_dict(errors, "EE3001-1", "m.xml");
  std::string text = make_log_text("202501_01", run_time(2025, 6, 11, 12, 34, 56), {"m.ifc"}, errors);
  // Blocks are grouped by model, and codes keep the order in which they were added: ED3300-1
  // stands before ED3102-1. m.xml gets a block although it is not among the models in the header,
  // and EE3001-1 shows no count because its flag is off.
  EXPECT_EQ(text, lines(header({"m.ifc"}) +
                        std::vector<std::string>{HYPHENS, "モデルファイル: ", HYPHENS,
                                                 "[ED1000-1]", message("ED1000-1"), "", "",
                                                 HYPHENS, "モデルファイル: m.ifc", HYPHENS,
                                                 "[ED3300-1]\u30003件", message("ED3300-1"), "",
                                                 "発生箇所：" + result_xlsx, "",
                                                 "[ED3102-1]\u30002件", message("ED3102-1"), "",
                                                 "発生箇所：", "#12=IFCWALL(...)", "#15=IFCSLAB(...)", "",
                                                 HYPHENS, "モデルファイル: m.xml", HYPHENS,
                                                 "[EE3001-1]", message("EE3001-1"), "",
                                                 "発生箇所：LandXML > Project", ""}));
  // A catalogue message is two sentences with an empty line between them.
  EXPECT_NE(message("ED3300-1").find("\n\n"), std::string::npos);
}

TEST(MakeLogText, WorkbookModelsHaveNoLocations) {
  // The extension is matched without regard to case. The location "row 3" is passed in but must
  // not show up in the text, while the count still does.
  for (const std::string name : {"data.xlsx", "DATA.XLSX"}) {
    ErrorDict errors;
    add_to_error_dict(errors, "EF3100-1", name, 2, "row 3");
    add_to_error_dict(errors, "EF3000-1", name);
    EXPECT_EQ(make_log_text("202501_01", run_time(2025, 6, 11, 12, 34, 56), {name}, errors),
              lines(header({name}) + std::vector<std::string>{HYPHENS, "モデルファイル: " + name, HYPHENS,
                                                              "[EF3100-1]\u30002件", message("EF3100-1"), "",
                                                              "[EF3000-1]", message("EF3000-1"), ""}))
        << name;
  }
}

TEST(MakeLogText, Failures) {
  ErrorDict unknown;
  // Adding an unknown code succeeds; the lookup fails only when the text is made.
  add_to_error_dict(unknown, "EX9999-9", "m.ifc");
  EXPECT_THROW(make_log_text("202501_01", run_time(2025, 6, 11, 12, 34, 56), {"m.ifc"}, unknown), std::out_of_range);
  // Month 13 is stored as 12, outside the range 0 to 11 of std::tm.
  EXPECT_THROW(make_log_text("202501_01", run_time(2025, 13, 11, 12, 34, 56), {"m.ifc"}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
