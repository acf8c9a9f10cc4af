/*
 * Checks the catalogue of error codes and the dictionary that counts errors per file. Loops over
 * the merged table test what holds across the catalogue, such as size, order, code form and
 * message shape, while chosen codes are compared in full for text, location and count flag. Codes
 * that share a message are listed in groups, so a reworded message can fail both its exact text
 * and its group. Lookups go through error_code_data, which throws for an unknown code. The tests
 * only read the tables, and the dictionary test builds its own ErrorDict, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shared/error_catalogue.h"
#include "shared/error_dict.h"

namespace velmora {
namespace {

TEST(ErrorCatalogue, FamilySizesAndMergeOrder) {
  EXPECT_EQ(ERROR_CODE_DICT_B().size(), 8u);
  EXPECT_EQ(ERROR_CODE_DICT_C().size(), 3u);
  EXPECT_EQ(ERROR_CODE_DICT_D().size(), 47u);
  EXPECT_EQ(ERROR_CODE_DICT_E().size(), 48u);
  EXPECT_EQ(ERROR_CODE_DICT_F().size(), 20u);
  // The merged size is the sum of the families, 8 + 3 + 47 + 48 + 20 = 126, so no code is lost or
  // added in the merge. The assertion also stops the test before front() could be called on an
  // empty table.
  ASSERT_EQ(ERROR_CODE_DICT().size(), 126u);
  std::string families;
  // A family letter is appended only when it differs from the last one. Families that were mixed
  // in the merged table would make a letter appear twice, for example "BCBDEF", and fail the
  // comparison.
  for (const auto& [code, data] : ERROR_CODE_DICT())
    if (families.empty() || families.back() != code[1]) families += code[1];
  EXPECT_EQ(families, "BCDEF");
  EXPECT_EQ(ERROR_CODE_DICT().front().first, "EB1000-1");
}

TEST(ErrorCatalogue, CodeFormAndFamilyLetter) {
  // The form is E, a family letter, four digits, a hyphen and one digit, as in EB1000-1. A tenth
  // variant of a code, with two digits after the hyphen, would not match.
  const std::regex form("^E[BCDEF][0-9]{4}-[0-9]$");
  // Each family table is paired with the letter its codes must carry, which finds a code filed in
  // the wrong table even when its form is correct. Pointers avoid copying the tables.
  const std::pair<char, const ErrorCodeTable*> families[] = {
      {'B', &ERROR_CODE_DICT_B()}, {'C', &ERROR_CODE_DICT_C()}, {'D', &ERROR_CODE_DICT_D()},
      {'E', &ERROR_CODE_DICT_E()}, {'F', &ERROR_CODE_DICT_F()}};
  for (const auto& [letter, table] : families)
    for (const auto& [code, data] : *table) {
      EXPECT_TRUE(std::regex_match(code, form)) << code;
      EXPECT_EQ(code[1], letter) << code;
    }
}

TEST(ErrorCatalogue, EveryMessageIsProblemBlankLineRemedy) {
  for (const auto& [code, data] : ERROR_CODE_DICT()) {
    // This message has further paragraphs and ends with a label and a line feed, so it cannot meet
    // the two-part rule. Its full text is compared in the ExactMessage cases instead.
    if (code == "EB2000-1") continue;
    const std::string& m = data.message;
    std::size_t gap = m.find("\n\n");
    // This has to stop the test. With no gap found, gap + 2 would wrap round to 1 and the remedy
    // would be taken from the second byte of the message.
    ASSERT_NE(gap, std::string::npos) << code;
    std::string problem = m.substr(0, gap);
    std::string remedy = m.substr(gap + 2);
    EXPECT_EQ(problem.find('\n'), std::string::npos) << code;
    // The split is at the first blank line, so a third paragraph would stay in the remedy and be
    // caught here by its line feeds.
    EXPECT_EQ(remedy.find('\n'), std::string::npos) << code;
    EXPECT_TRUE(problem.ends_with("。")) << code;
    EXPECT_TRUE(remedy.ends_with("。")) << code;
  }
}

// Both fields point to string literals, which live for the whole run, so the copies gtest keeps of
// each case stay valid.
struct MessageCase {
  const char* code;
  const char* message;
};

class ExactMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ExactMessage, FullText) {
  // A code that is not in the catalogue makes the lookup throw, which gtest reports as a failure
  // of that case.
  EXPECT_EQ(error_code_data(GetParam().code).message, GetParam().message) << GetParam().code;
}

// One code per remedy rule and per special case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactMessage,
    testing::Values(
        MessageCase{"EB1000-1",
                    "実行ファイルの保存フォルダのパスが長すぎます。\n\n"
                    "実行ファイルを、パスの長さが225文字以下となるフォルダ（例：C:\\work\\app"
                    "など）へ移動してください。"},
        MessageCase{"EB2000-1",
                    "変換ツールで使用する工事工種体系ツリーコードデータファイルの読み込みに使用する"
                    "フォルダ「data」が見つかりません。\n\n"
                    "下記の場所に「data」フォルダを作成したので、工事工種体系ツリーコードデータ"
                    "ファイルを入れてください。\n\nフォルダの場所：\n"},
        MessageCase{"EC3001-1",
                    "工事工種体系ツリーコードデータファイルにデータがありません。\n\n"
                    "工事工種体系ツリーコードデータファイルを確認し、データが入力されていることを"
                    "確認したうえで、変換ツールを再実行してください。"},
        MessageCase{"ED3400-1",
                    "IFCファイルの数量データの属性セットに、「数量」属性が設定されていません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定を確認し、属性セットに「数量」属性が"
                    "1つだけ含まれる状態で、ファイルを作り直してください。"},
        MessageCase{"ED3500-1",
                    "IFCファイルの規格に関する属性に、「設問名称」が設定されていません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定を確認し、「設問名称」が出力される状態で、"
                    "ファイルを作り直してください。"},
        MessageCase{"ED3602-2",
                    "IFCファイルの「体系コード」属性に、工事工種体系を識別するための「体系名称」が"
                    "設定されていません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定を確認し、「体系名称」が出力される状態で、"
                    "ファイルを作り直してください。"},
        MessageCase{"ED3802-1",
                    "IFCファイルの規格に関する属性に、「規格_設問_設問名称」が設定されていません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定を確認し、「規格_設問_設問名称」が"
                    "出力される状態で、ファイルを作り直してください。"},
        MessageCase{"ED3501-2",
                    "IFCファイルの規格に関する属性に含まれる「回答名称」が、工事工種体系ツリーコード"
                    "データに見つかりません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコード"
                    "データを確認し、一致する「回答名称」が使用される状態で、ファイルを作り直して"
                    "ください。"},
        MessageCase{"ED3802-2",
                    "IFCファイルの規格に関する属性に含まれる「設問」、「設問名称」が、工事工種体系"
                    "ツリーコードデータに見つかりません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコード"
                    "データを確認し、一致する「設問」、「設問名称」が使用される状態で、ファイルを"
                    "作り直してください。"},
        MessageCase{"ED3702-3",
                    "IFCファイルの「数量」属性に含まれる「体系管理番号」が、「体系コード」属性に"
                    "含まれる「体系管理番号」と一致していません。\n\n"
                    "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコード"
                    "データを確認し、「数量」属性に含まれる「体系管理番号」と「体系コード」属性に"
                    "含まれる「体系管理番号」が一致する状態で、ファイルを作り直してください。"},
        MessageCase{"EE3000-1",
                    "J-LandXMLファイルは、対応していない名前空間で作成されています。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、名前空間が「"
                    "http://www.landxml.org/schema/LandXML-1.2」となる形式で、ファイルを作り直して"
                    "ください。"},
        MessageCase{"EE3003-1",
                    "J-LandXMLファイルに、J-LandXMLのバージョンが正しく設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、J-LandXMLのバージョンを"
                    "設定したファイルを作り直してください。"},
        MessageCase{"EE3003-3",
                    "J-LandXMLファイルに、J-LandXMLのバージョンが正しく設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、J-LandXMLがバージョン"
                    "1.8以降のファイルを作り直してください。"},
        MessageCase{"EE3300-2",
                    "J-LandXMLファイルに、数量の集計対象となる法面盛土または法面切土のデータが正しく"
                    "設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、数量の集計対象となる"
                    "法面盛土または法面切土のデータが正しく出力される状態で、ファイルを作り直して"
                    "ください。"},
        MessageCase{"EE3402-1",
                    "J-LandXMLファイルに、横断面間の計上延長が正しく設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、横断面間の計上延長が"
                    "正しく出力される状態で、ファイルを作り直してください。"},
        MessageCase{"EE3302-1",
                    "J-LandXMLファイルに、工事工種体系ツリーコードデータの適用年月が正しく設定されて"
                    "いません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、工事工種体系ツリーコード"
                    "データの適用年月が正しく出力される状態で、ファイルを作り直してください。"},
        MessageCase{"EE3401-2",
                    "J-LandXMLファイルに、累加距離標が正しく設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、累加距離標が正しく"
                    "出力される状態で、ファイルを作り直してください。"},
        MessageCase{"EE3500-3",
                    "J-LandXMLファイルに、工事工種体系ツリーコードが正しく設定されていません。\n\n"
                    "J-LandXMLファイルを作成したソフトウェアの設定を確認し、工事工種体系ツリーコードが"
                    "正しく出力される状態で、ファイルを作り直してください。"},
        MessageCase{"EF3202-1",
                    "ExcelファイルのCodeL0～CodeL4とCodeAnswerの値の組み合わせが、工事工種体系"
                    "ツリーコードデータに見つかりません。\n\n"
                    "Excelファイルの内容と、使用している工事工種体系ツリーコードデータを確認し、"
                    "一致する組み合わせが設定されるよう、ファイルを作り直してください。"}));

TEST(ErrorCatalogue, IdenticalMessageGroupsAndNoOthers) {
  // A code may stand in one group only, because the count below subtracts the surplus of each
  // group separately. EE3003-3 is left out of the group with EE3003-1: the problem sentence is the
  // same, but its remedy asks for version 1.8 or later.
  const std::vector<std::vector<std::string>> groups = {
      {"EB2001-1", "EB2002-1"},
      {"ED3200-1", "ED3201-1"},
      {"ED3300-1", "ED3600-1"},
      {"ED3301-1", "ED3301-2", "ED3601-1", "ED3601-2"},
      {"ED3301-3", "ED3601-3"},
      {"ED3400-1", "ED3700-1"},
      {"ED3401-1", "ED3401-2", "ED3401-3", "ED3701-1", "ED3701-2", "ED3701-3"},
      {"ED3602-1", "ED3602-2"},
      {"ED3702-1", "ED3702-2"},
      {"EE3001-1", "EE3500-1", "EE3500-2"},
      {"EE3002-1", "EE3003-1", "EE3003-2"},
      {"EE3201-1", "EE3201-2", "EE3201-3"},
      {"EE3300-1", "EE3300-2", "EE3300-3", "EE3300-4"},
      {"EE3301-1", "EE3301-2", "EE3301-3", "EE3301-4", "EE3402-1"},
      {"EE3302-1", "EE3302-2", "EE3302-3"},
      {"EE3303-1", "EE3303-2", "EE3304-1", "EE3304-2", "EE3305-1", "EE3305-2", "EE3306-1",
       "EE3306-2", "EE3307-1", "EE3307-2", "EE3308-1", "EE3500-3"},
      {"EE3400-1", "EE3400-2"},
      {"EE3401-1", "EE3401-2"},
      {"EF3104-1", "EF3104-2"},
      {"EF3105-1", "EF3105-2"}};
  std::size_t shared = 0;
  for (const auto& group : groups) {
    for (const auto& code : group)
      EXPECT_EQ(error_code_data(code).message, error_code_data(group.front()).message) << code;
    // One code of each group stands for the message and the others are surplus, so a group of four
    // adds 3.
    shared += group.size() - 1;
  }
  // Every other pair of codes has different messages.
  std::set<std::string> distinct;
  for (const auto& [code, data] : ERROR_CODE_DICT()) distinct.insert(data.message);
  // The 20 groups hold 65 codes, which makes 45 surplus ones and leaves 126 - 45 = 81 distinct
  // messages. If two codes outside a common group had the same text, the set would be smaller than
  // that. When a code is added with a message already in use, it must be added to the matching
  // group too.
  EXPECT_EQ(distinct.size(), ERROR_CODE_DICT().size() - shared);
}

TEST(ErrorCatalogue, LocationsAndCountFlags) {
  // An empty location means that the catalogue names no place for the code.
  struct Case {
    const char* code;
    const char* location;
    bool count;
  };
  // Locations belong to the full code, not to its number: EE3500-1 has a path while EE3500-3 has
  // none. A location need not be a path either, as ED3803-3 has a sentence that sends the user to
  // result.xlsx.
  for (const Case& c : {
           Case{"EB1000-1", "", false},
           Case{"EC3000-1", "", false},
           Case{"ED1000-1", "", false},
           Case{"ED3000-2", "HEADER", false},
           Case{"ED3001-1", "DATA", false},
           Case{"ED3100-2", "DATA", false},
           Case{"ED3101-1", "IfcPropertySet", true},
           Case{"ED3803-3", "エラーのあるオブジェクトはデータ確認用エクセル（result.xlsx）をご確認ください。",
                true},
           Case{"EE2000-1", "", false},
           Case{"EE3000-1", "LandXML", false},
           Case{"EE3500-1", "LandXML > Project", false},
           Case{"EE3003-3", "LandXML > Project > Feature > Property", false},
           Case{"EE3100-1", "LandXML > Alignments > Alignment", false},
           Case{"EE3402-1", "LandXML > Alignments > Alignment > CrossSects > CrossSect", true},
           Case{"EE3201-2",
                "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf",
                true},
           Case{"EE3200-1",
                "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf > "
                "Feature",
                true},
           Case{"EE3303-1",
                "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf > "
                "Feature > Property",
                true},
           Case{"EE3500-3", "", false},
           Case{"EF3001-1", "", false},
           Case{"EF3100-1", "", true},
       }) {
    const ErrorCodeData& d = error_code_data(c.code);
    EXPECT_EQ(d.occurrence_location, c.location) << c.code;
    EXPECT_EQ(d.count_output_flag, c.count) << c.code;
  }
  std::size_t counted = 0;
  // Each flag adds 1 when true and 0 when false.
  for (const auto& [code, data] : ERROR_CODE_DICT()) counted += data.count_output_flag;
  // The sum is 83, so the flag is off for the other 43 of the 126 codes. Changing the flag of any
  // code means changing its family's number here.
  EXPECT_EQ(counted, 38u + 32u + 13u);  // D, E and F families
}

TEST(ErrorCatalogue, LookupAndCodedMessage) {
  // The code stands in square brackets on a line of its own above the unchanged catalogue message.
  EXPECT_EQ(coded_message("EB2100-1"),
            "[EB2100-1]\nBIM/CIMモデルファイルが見つかりません。\n\n"
            "ファイル選択画面で、パソコンに保存されているBIM/CIMモデルファイルを選び直して"
            "ください。");
  EXPECT_THROW(error_code_data("EX0000-1"), std::out_of_range);
  // An empty code is refused like any other unknown one; there is no default message.
  EXPECT_THROW(coded_message(""), std::out_of_range);
  const std::string& remedy = error_code_data("EB1000-1").message;
  // The path must hold real backslashes. Written unescaped in the table, the \a of \app would
  // become the bell character 0x07, which the loop below also catches.
  EXPECT_NE(remedy.find("C:\\work\\app"), std::string::npos);
  // The cast is needed where char is signed: the bytes of Japanese text are 0x80 and above, would
  // count as negative, and would fail the comparison.
  for (char c : remedy) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
}

TEST(ErrorDict, RecordsCountsAndLocationsInFirstOrder) {
  ErrorDict dict;
  add_to_error_dict(dict, "EE3303-1", "a.xml");
  ASSERT_EQ(dict.size(), 1u);
  // Without a count and a location, one error is recorded and the location list stays empty.
  EXPECT_EQ(dict.at("a.xml").at("EE3303-1"), (ErrorEntry{1, {}}));

  // A count of 3 without a location raises the count only, so the list of locations can be shorter
  // than the count.
  add_to_error_dict(dict, "ED3101-1", "m.ifc", 3);
  add_to_error_dict(dict, "ED1000-1", "");
  add_to_error_dict(dict, "ED3101-1", "m.ifc", 1, "#12");
  // The same location is given twice on purpose: it is kept twice, and the entry ends with 3 + 1 +
  // 1 = 5 errors but two locations.
  add_to_error_dict(dict, "ED3101-1", "m.ifc", 1, "#12");
  add_to_error_dict(dict, "EE3303-1", "a.xml", 2);
  EXPECT_EQ(dict.at("m.ifc").at("ED3101-1"), (ErrorEntry{5, {"#12", "#12"}}));
  EXPECT_EQ(dict.at("a.xml").at("EE3303-1").count, 3);
  std::vector<std::string> files;
  for (const auto& [file, codes] : dict) files.push_back(file);
  // Files stay in the order of their first error. The later addition to a.xml does not move it,
  // and the empty file name is an ordinary key that sorting would have put first.
  EXPECT_EQ(files, (std::vector<std::string>{"a.xml", "m.ifc", ""}));
  // The total adds the counts of all files and codes: 3 for a.xml, 5 + 0 locations-only entries
  // for m.ifc, and 1 for the empty name.
  EXPECT_EQ(total_error_count(dict), 9);
}

}  // namespace
}  // namespace velmora
