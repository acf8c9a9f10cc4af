/*
 * Holds the wording of the error codes and answers lookups by code. Each family function turns a
 * literal list of rows into a table on its first call, and build fills in the messages that rows
 * borrow from earlier ones. ERROR_CODE_DICT copies the five family tables into one, which
 * error_code_data searches and coded_message uses to make text headed by the code. The tables are
 * function-local statics that stay unchanged once built, so references into them remain valid
 * while the program runs.
 */
#include "shared/error_catalogue.h"

#include <initializer_list>
#include <stdexcept>

namespace velmora {

namespace {

// Default occurrence locations.
constexpr const char* NONE = "";
// HEADER goes with the two FILE_SCHEMA rows, ED3000-1 and ED3000-2; DATA goes with the rows about
// IfcProject and about property sets of the file as a whole.
constexpr const char* HEADER = "HEADER";
constexpr const char* DATA = "DATA";
constexpr const char* PROPERTY_SET = "IfcPropertySet";
// A sentence for the user instead of a place in the file: it sends them to result.xlsx for the
// objects concerned. The family D rows from ED3102-1 to the end use it.
constexpr const char* RESULT_XLSX =
    "エラーのあるオブジェクトはデータ確認用エクセル（result.xlsx）をご確認ください。";
// X0 to X7 are element paths in a J-LandXML file, outermost element first. They form two branches
// below LandXML: X1 and X2 under Project, X3 to X7 under Alignments.
constexpr const char* X0 = "LandXML";
constexpr const char* X1 = "LandXML > Project";
constexpr const char* X2 = "LandXML > Project > Feature > Property";
constexpr const char* X3 = "LandXML > Alignments > Alignment";
constexpr const char* X4 = "LandXML > Alignments > Alignment > CrossSects > CrossSect";
// X4 to X7 each extend the path before them by one element, but every path is written out in full,
// so renaming a step means changing all the constants that contain it.
constexpr const char* X5 =
    "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf";
constexpr const char* X6 =
    "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf > Feature";
constexpr const char* X7 =
    "LandXML > Alignments > Alignment > CrossSects > CrossSect > DesignCrossSectSurf > Feature > "
    "Property";

// The caller of EB2000-1 appends the folder path, which then stands on a line of its own.
constexpr const char* FOLDER_LOCATION_PARAGRAPH = "\n\nフォルダの場所：\n";

// A message text, or a reference to an earlier code of the same family whose message it shares.
struct MessageText {
  // Left empty in a reference; build reads it only when same_as is null.
  std::string text;
  // Null marks a message with its own text. Otherwise this is the code to copy from, held as a
  // bare pointer, so it has to point to text that outlives the build call, as a string literal
  // does.
  const char* same_as = nullptr;
};

// Rows are filled by position: code, flag, location, message. The flag and the location belong to
// the row itself even when its message is a reference.
struct Row {
  const char* code;
  bool count_output_flag;
  const char* location;
  MessageText message;
};

// Problem sentence, an empty line, remedy sentence.
MessageText message(const std::string& problem, const std::string& remedy) {
  // Only the text is given here, so same_as keeps its null default and build takes the text as it
  // stands.
  return {problem + "\n\n" + remedy};
}
// Lets a row add a closing paragraph to a message inside the literal list, as EB2000-1 does. It
// suits only messages with their own text: a tail added to a same_as reference is lost, because
// build then ignores the text.
MessageText operator+(MessageText m, const char* tail) {
  m.text += tail;
  return m;
}
// Makes a reference: same_as("ED3300-1") has an empty text and the code ED3300-1, which build
// replaces with that row's complete message, problem and remedy together.
MessageText same_as(const char* code) { return {"", code}; }

// Remedies that follow from the problem sentence's missing or unmatched item.
std::string ifc_single_attribute(const std::string& item) {
  // The caller passes the item with its brackets but without the word 属性, which is added here:
  // 「数量」 becomes 「数量」属性が1つだけ含まれる状態で. ED3300-1 spells out the same sentence for 「体系コード」, so a
  // change of wording has to be made there too.
  return "IFCファイルを作成したソフトウェアの設定を確認し、属性セットに" + item +
         "属性が1つだけ含まれる状態で、ファイルを作り直してください。";
}
std::string ifc_output(const std::string& item) {
  // The item goes directly before が出力される, brackets included. ED3301-1 and some file-level rows
  // such as ED3000-1 write this sentence out themselves and do not follow a change made here.
  return "IFCファイルを作成したソフトウェアの設定を確認し、" + item +
         "が出力される状態で、ファイルを作り直してください。";
}
std::string ifc_matching(const std::string& items) {
  // For names or numbers that are present in the IFC file but not found in the code data. The
  // mismatch can come from either side, so the remedy names both the software settings and the
  // code data. Several items may be passed as one text, as ED3802-2 does with 「設問」、「設問名称」.
  // ED3301-3 has the same sentence written out.
  return "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコードデータを確認し、一致する" +
         items + "が使用される状態で、ファイルを作り直してください。";
}
std::string landxml_set(const std::string& subject) {
  // Called for EE3002-1 alone, whose message EE3003-1 and EE3003-2 then borrow. EE3001-1 carries
  // the same sentence in full for the project information.
  return "J-LandXMLファイルを作成したソフトウェアの設定を確認し、" + subject +
         "を設定したファイルを作り直してください。";
}
std::string landxml_output(const std::string& subject) {
  // The subject is the item that must come out correctly, without a closing particle, since が is
  // added here. EE3200-1, EE3201-1 and EE3303-1 contain the same sentence written out, so keep
  // their wording in step with this one.
  return "J-LandXMLファイルを作成したソフトウェアの設定を確認し、" + subject +
         "が正しく出力される状態で、ファイルを作り直してください。";
}
std::string landxml_namespace_remedy() {
  // The namespace shown to the user comes from the constant, so the remedy follows it when its
  // value changes.
  return "J-LandXMLファイルを作成したソフトウェアの設定を確認し、名前空間が「" +
         std::string(LANDXML_NAMESPACE) + "」となる形式で、ファイルを作り直してください。";
}

// Goes through the rows once, in list order, and looks up references in the table it is still
// filling. A same_as code must therefore stand earlier in the same list; a later row or a code of
// another family is not there to be found. Borrowing from a row that itself borrowed works,
// because that row's entry already holds the full text.
ErrorCodeTable build(std::initializer_list<Row> rows) {
  ErrorCodeTable table;
  for (const Row& row : rows) {
    ErrorCodeData data;
    // Only the message is borrowed. EB2002-1, for example, gets a copy of the finished EB2001-1
    // text, not a link to it.
    data.message = row.message.same_as ? table.at(row.message.same_as).message : row.message.text;
    // Taken from the row even for a borrowed message: EE3402-1 shows the text of EE3301-1 but
    // points to X4, the cross section, where EE3301-1 points to X7.
    data.occurrence_location = row.location;
    // The flag is the row's own as well: EE3500-3 borrows from EE3303-1, which has true, and stays
    // false.
    data.count_output_flag = row.count_output_flag;
    table.set(row.code, std::move(data));
  }
  return table;
}

}  // namespace

// Family B: application shell: start-up checks and pre-run checks of the window.
const ErrorCodeTable& ERROR_CODE_DICT_B() {
  // Built on the first call; the language guarantees that this happens once even if several
  // threads arrive together. If build throws, the next call tries again. Every row of this family
  // has the flag false and no default location.
  static const ErrorCodeTable table = build({
    {"EB1000-1", false, NONE,
     message("実行ファイルの保存フォルダのパスが長すぎます。",
             R"(実行ファイルを、パスの長さが225文字以下となるフォルダ（例：C:\work\appなど）へ移動してください。)")},
    {"EB1100-1", false, NONE,
     message("BIM/CIMモデルファイルが選択されていません。",
             "ファイル選択画面で、BIM/CIMモデルファイルを選択してください。")},
    {"EB1100-2", false, NONE,
     message("BIM/CIMモデルファイルの形式が、BIM/CIMモデルファイルタイプと一致していません。",
             "BIM/CIMモデルファイルタイプで指定している形式（例：IFC）と同じ形式のBIM/CIMモデルファイルを選択してください。")},
    {"EB2000-1", false, NONE,
     message("変換ツールで使用する工事工種体系ツリーコードデータファイルの読み込みに使用するフォルダ「data」が見つかりません。",
             "下記の場所に「data」フォルダを作成したので、工事工種体系ツリーコードデータファイルを入れてください。") +
         FOLDER_LOCATION_PARAGRAPH},
    {"EB2001-1", false, NONE,
     message("変換ツールで使用する工事工種体系ツリーコードデータファイルが「data」フォルダに見つかりません。",
             "「data」フォルダに、工事工種体系ツリーコードデータファイルを入れてください。")},
    {"EB2002-1", false, NONE, same_as("EB2001-1")},
    {"EB2100-1", false, NONE,
     message("BIM/CIMモデルファイルが見つかりません。",
             "ファイル選択画面で、パソコンに保存されているBIM/CIMモデルファイルを選び直してください。")},
    {"EB2100-2", false, NONE,
     message("同じ名前のBIM/CIMモデルファイルが複数選択されています。",
             "ファイル選択画面で、名前が重ならないBIM/CIMモデルファイルを選択してください。")},
  });
  return table;
}

// Family C: code data workbook.
const ErrorCodeTable& ERROR_CODE_DICT_C() {
  // EC2000-1 reports the same missing workbook as EB2001-1 but needs its own text, since a
  // reference reaches only rows of its own list.
  static const ErrorCodeTable table = build({
    {"EC2000-1", false, NONE,
     message("工事工種体系ツリーコードデータファイルが「data」フォルダに見つかりません。",
             "「data」フォルダに、工事工種体系ツリーコードデータファイルを入れてください。")},
    {"EC3000-1", false, NONE,
     message("工事工種体系ツリーコードデータファイルに、変換ツールで読み取れない項目名があります。",
             "工事工種体系ツリーコードデータファイルを確認し、正しい項目で作成したうえで、変換ツールを再実行してください。")},
    {"EC3001-1", false, NONE,
     message("工事工種体系ツリーコードデータファイルにデータがありません。",
             "工事工種体系ツリーコードデータファイルを確認し、データが入力されていることを確認したうえで、変換ツールを再実行してください。")},
  });
  return table;
}

// Family D: IFC files.
const ErrorCodeTable& ERROR_CODE_DICT_D() {
  // The flag is false up to ED3100-2, where a message concerns the file as a whole, and true from
  // ED3101-1 on. Many codes from ED3600-1 to ED3701-3 borrow from the ED3300, ED3301, ED3400 and
  // ED3401 rows, so editing one of those messages also changes the later codes. ED3401-1, for
  // instance, supplies five others: ED3401-2, ED3401-3 and ED3701-1 to ED3701-3.
  static const ErrorCodeTable table = build({
    {"ED1000-1", false, NONE,
     message("IFCファイルが選択されていません。",
             "ファイル選択画面で、IFCファイルを選択してください。")},
    {"ED1001-1", false, NONE,
     message("IFCファイルの保存フォルダのパスが長すぎます。",
             "IFCファイルを、パスの長さが260文字以下となるフォルダへ移動し、あらためてIFCファイルを選択してください。")},
    {"ED1001-2", false, NONE,
     message("BIM/CIMモデルファイルの形式がIFCではありません。",
             "拡張子が「.ifc」のIFCファイルを選択してください。")},
    {"ED2000-1", false, NONE,
     message("IFCファイルが見つかりません。",
             "ファイル選択画面で、パソコンに保存されているIFCファイルを選択してください。")},
    {"ED3000-1", false, HEADER,
     message("IFCファイルに、FILE_SCHEMAの情報が設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、FILE_SCHEMAが出力される状態で、ファイルを作り直してください。")},
    {"ED3000-2", false, HEADER,
     message("IFCファイルは、変換ツールが対応していないIFCバージョンで作成されています。",
             "IFCファイルを作成したソフトウェアの設定を確認し、IFC2X3、IFC4、またはIFC4X3_ADD2のいずれかのバージョンで、ファイルを作り直してください。")},
    {"ED3001-1", false, DATA,
     message("IFCファイルに、IfcProjectが正しく設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、IfcProjectが正しく出力される状態で、ファイルを作り直してください。")},
    {"ED3100-1", false, DATA,
     message("IFCファイルに、数量データの属性セットが設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、数量データの属性セットが出力される状態で、ファイルを作り直してください。")},
    {"ED3100-2", false, DATA,
     message("IFCファイルに、異なるバージョンの数量データが混在しています。",
             "IFCファイルを作成したソフトウェアの設定を確認し、BIM/CIM積算MVDのバージョンをV0.3またはV1.3のいずれかにそろえて、ファイルを作り直してください。")},
    {"ED3101-1", true, PROPERTY_SET,
     message("IFCファイルの1つのオブジェクトに対して、数量データの属性セットが複数含まれています。",
             "IFCファイルを作成したソフトウェアの設定を確認し、各オブジェクトに数量データの属性セットが1つだけ含まれる状態で、ファイルを作り直してください。")},
    {"ED3102-1", true, RESULT_XLSX,
     message("IFCファイルの数量データの属性セットで使用されている適用年月が、工事工種体系ツリーコードデータファイルの適用年月と一致していません。",
             "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコードデータファイルを確認し、適用年月が一致する組み合わせで、ファイルを作り直してください。")},
    {"ED3200-1", true, RESULT_XLSX,
     message("IFCファイルの形状データが設定されていないオブジェクトに対して、数量データの属性セットが設定されています。",
             "IFCファイルを作成したソフトウェアの設定を確認し、形状データが設定されているオブジェクトに数量データの属性セットが設定された状態で、ファイルを作り直してください。")},
    {"ED3201-1", true, RESULT_XLSX, same_as("ED3200-1")},
    {"ED3300-1", true, RESULT_XLSX,
     message("IFCファイルの数量データの属性セットに、工事工種体系ツリーコードを識別するための「体系コード」属性が設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、属性セットに「体系コード」属性が1つだけ含まれる状態で、ファイルを作り直してください。")},
    {"ED3301-1", true, RESULT_XLSX,
     message("IFCファイルの「体系コード」属性に、工事工種体系ツリーコードを識別するための「体系管理番号」が設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、「体系管理番号」が出力される状態で、ファイルを作り直してください。")},
    {"ED3301-2", true, RESULT_XLSX, same_as("ED3301-1")},
    {"ED3301-3", true, RESULT_XLSX,
     message("IFCファイルの「体系コード」属性に含まれる「体系管理番号」が、工事工種体系ツリーコードデータに見つかりません。",
             "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコードデータを確認し、一致する「体系管理番号」が使用される状態で、ファイルを作り直してください。")},
    {"ED3400-1", true, RESULT_XLSX,
     message("IFCファイルの数量データの属性セットに、「数量」属性が設定されていません。",
             ifc_single_attribute("「数量」"))},
    {"ED3401-1", true, RESULT_XLSX,
     message("IFCファイルの「数量」属性に、正しい値（数量）が設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、「数量」属性に0以外の値が出力される状態で、ファイルを作り直してください。")},
    {"ED3401-2", true, RESULT_XLSX, same_as("ED3401-1")},
    {"ED3401-3", true, RESULT_XLSX, same_as("ED3401-1")},
    {"ED3500-1", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に、「設問名称」が設定されていません。",
             ifc_output("「設問名称」"))},
    {"ED3500-2", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に含まれる「設問名称」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「設問名称」"))},
    {"ED3501-1", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に、「回答名称」が設定されていません。",
             ifc_output("「回答名称」"))},
    {"ED3501-2", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に含まれる「回答名称」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「回答名称」"))},
    {"ED3600-1", true, RESULT_XLSX, same_as("ED3300-1")},
    {"ED3601-1", true, RESULT_XLSX, same_as("ED3301-1")},
    {"ED3601-2", true, RESULT_XLSX, same_as("ED3301-1")},
    {"ED3601-3", true, RESULT_XLSX, same_as("ED3301-3")},
    {"ED3602-1", true, RESULT_XLSX,
     message("IFCファイルの「体系コード」属性に、工事工種体系を識別するための「体系名称」が設定されていません。",
             ifc_output("「体系名称」"))},
    {"ED3602-2", true, RESULT_XLSX, same_as("ED3602-1")},
    {"ED3602-3", true, RESULT_XLSX,
     message("IFCファイルの「体系コード」属性に含まれる「体系名称」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「体系名称」"))},
    {"ED3700-1", true, RESULT_XLSX, same_as("ED3400-1")},
    {"ED3701-1", true, RESULT_XLSX, same_as("ED3401-1")},
    {"ED3701-2", true, RESULT_XLSX, same_as("ED3401-1")},
    {"ED3701-3", true, RESULT_XLSX, same_as("ED3401-1")},
    {"ED3702-1", true, RESULT_XLSX,
     message("IFCファイルの「数量」属性に、工事工種体系ツリーコードを識別するための「体系管理番号」が設定されていません。",
             ifc_output("「体系管理番号」"))},
    {"ED3702-2", true, RESULT_XLSX, same_as("ED3702-1")},
    {"ED3702-3", true, RESULT_XLSX,
     message("IFCファイルの「数量」属性に含まれる「体系管理番号」が、「体系コード」属性に含まれる「体系管理番号」と一致していません。",
             "IFCファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコードデータを確認し、「数量」属性に含まれる「体系管理番号」と「体系コード」属性に含まれる「体系管理番号」が一致する状態で、ファイルを作り直してください。")},
    {"ED3800-1", true, RESULT_XLSX,
     message("IFCファイルの数量データの属性セットに、想定外の属性が含まれています。",
             "IFCファイルを作成したソフトウェアの設定を確認し、各属性セットに「体系コード」「数量」「規格」のみが含まれる状態で、ファイルを作り直してください。")},
    {"ED3801-1", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に、「回答番号」が設定されていません。",
             ifc_output("「回答番号」"))},
    {"ED3801-2", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に含まれる「回答番号」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「回答番号」"))},
    {"ED3802-1", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に、「規格_設問_設問名称」が設定されていません。",
             ifc_output("「規格_設問_設問名称」"))},
    {"ED3802-2", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に含まれる「設問」、「設問名称」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「設問」、「設問名称」"))},
    {"ED3803-1", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に、「回答_回答名称」が設定されていません。",
             ifc_output("「回答_回答名称」"))},
    {"ED3803-2", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性の、正しい「回答」が設定されていません。",
             "IFCファイルを作成したソフトウェアの設定を確認し、「回答」が整数で出力される状態で、ファイルを作り直してください。")},
    {"ED3803-3", true, RESULT_XLSX,
     message("IFCファイルの規格に関する属性に含まれる「回答」、「回答名称」が、工事工種体系ツリーコードデータに見つかりません。",
             ifc_matching("「回答」、「回答名称」"))},
  });
  return table;
}

// Family E: J-LandXML files.
const ErrorCodeTable& ERROR_CODE_DICT_E() {
  // The flag is false up to EE3100-1, true from EE3200-1 to EE3402-1, and false again for the
  // three EE3500 rows, so a new row cannot simply copy its neighbour's. Eleven codes borrow the
  // message of EE3303-1; a change to its wording must suit them all. EE3003-3 repeats the problem
  // sentence of EE3002-1 but has its own remedy, which names version 1.8 as the lowest one
  // accepted.
  static const ErrorCodeTable table = build({
    {"EE1000-1", false, NONE,
     message("J-LandXMLファイルが選択されていません。",
             "ファイル選択画面で、J-LandXMLファイルを選択してください。")},
    {"EE1000-2", false, NONE,
     message("J-LandXMLファイルの保存フォルダのパスが長すぎます。",
             "J-LandXMLファイルを、パスの長さが260文字以下となるフォルダへ移動し、あらためてファイルを選択してください。")},
    {"EE1000-3", false, NONE,
     message("J-LandXMLファイルが複数選択されています。",
             "ファイル選択画面で、J-LandXMLファイルを1つだけ選択してください。")},
    {"EE1000-4", false, NONE,
     message("J-LandXMLファイルの形式がXMLではありません。",
             "拡張子が「.xml」のJ-LandXMLファイルを選択してください。")},
    {"EE2000-1", false, NONE,
     message("J-LandXMLファイルが見つかりません。",
             "ファイル選択画面で、パソコンに保存されているJ-LandXMLファイルを選択してください。")},
    {"EE3000-1", false, X0,
     message("J-LandXMLファイルは、対応していない名前空間で作成されています。",
             landxml_namespace_remedy())},
    {"EE3001-1", false, X1,
     message("J-LandXMLファイルに、プロジェクト情報が正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、プロジェクト情報を設定したファイルを作り直してください。")},
    {"EE3002-1", false, X2,
     message("J-LandXMLファイルに、J-LandXMLのバージョンが正しく設定されていません。",
             landxml_set("J-LandXMLのバージョン"))},
    {"EE3003-1", false, X2, same_as("EE3002-1")},
    {"EE3003-2", false, X2, same_as("EE3002-1")},
    {"EE3003-3", false, X2,
     message("J-LandXMLファイルに、J-LandXMLのバージョンが正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、J-LandXMLがバージョン1.8以降のファイルを作り直してください。")},
    {"EE3004-1", false, X3,
     message("J-LandXMLファイルに、線形が正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、線形を1つだけ設定した状態で、ファイルを作り直してください。")},
    {"EE3100-1", false, X3,
     message("J-LandXMLファイルに、数量の集計対象となるデータが見つかりません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、集計対象のデータが出力される状態で、ファイルを作り直してください。")},
    {"EE3200-1", true, X6,
     message("J-LandXMLファイルに、数量の集計対象となるデータが正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、集計対象のデータが正しく出力される状態で、ファイルを作り直してください。")},
    {"EE3201-1", true, X5,
     message("J-LandXMLファイルに、数量の集計対象となる盛土または掘削のデータが正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、数量の集計対象となる盛土または掘削のデータが正しく出力される状態で、ファイルを作り直してください。")},
    {"EE3201-2", true, X5, same_as("EE3201-1")},
    {"EE3201-3", true, X5, same_as("EE3201-1")},
    {"EE3300-1", true, X7,
     message("J-LandXMLファイルに、数量の集計対象となる法面盛土または法面切土のデータが正しく設定されていません。",
             landxml_output("数量の集計対象となる法面盛土または法面切土のデータ"))},
    {"EE3300-2", true, X7, same_as("EE3300-1")},
    {"EE3300-3", true, X7, same_as("EE3300-1")},
    {"EE3300-4", true, X7, same_as("EE3300-1")},
    {"EE3301-1", true, X7,
     message("J-LandXMLファイルに、横断面間の計上延長が正しく設定されていません。",
             landxml_output("横断面間の計上延長"))},
    {"EE3301-2", true, X7, same_as("EE3301-1")},
    {"EE3301-3", true, X7, same_as("EE3301-1")},
    {"EE3301-4", true, X7, same_as("EE3301-1")},
    {"EE3302-1", true, X7,
     message("J-LandXMLファイルに、工事工種体系ツリーコードデータの適用年月が正しく設定されていません。",
             landxml_output("工事工種体系ツリーコードデータの適用年月"))},
    {"EE3302-2", true, X7, same_as("EE3302-1")},
    {"EE3302-3", true, X7, same_as("EE3302-1")},
    {"EE3303-1", true, X7,
     message("J-LandXMLファイルに、工事工種体系ツリーコードが正しく設定されていません。",
             "J-LandXMLファイルを作成したソフトウェアの設定を確認し、工事工種体系ツリーコードが正しく出力される状態で、ファイルを作り直してください。")},
    {"EE3303-2", true, X7, same_as("EE3303-1")},
    {"EE3304-1", true, X7, same_as("EE3303-1")},
    {"EE3304-2", true, X7, same_as("EE3303-1")},
    {"EE3305-1", true, X7, same_as("EE3303-1")},
    {"EE3305-2", true, X7, same_as("EE3303-1")},
    {"EE3306-1", true, X7, same_as("EE3303-1")},
    {"EE3306-2", true, X7, same_as("EE3303-1")},
    {"EE3307-1", true, X7, same_as("EE3303-1")},
    {"EE3307-2", true, X7, same_as("EE3303-1")},
    {"EE3308-1", true, X7, same_as("EE3303-1")},
    {"EE3309-1", true, X7,
     message("J-LandXMLファイルの「連続体系管理番号」と「回答番号」の組み合わせが、工事工種体系ツリーコードデータに見つかりません。",
             "J-LandXMLファイルを作成したソフトウェアの設定と、使用している工事工種体系ツリーコードデータを確認し、一致する組み合わせが使用される状態で、ファイルを作り直してください。")},
    {"EE3400-1", true, X4,
     message("J-LandXMLファイルに、測点番号が正しく設定されていません。",
             landxml_output("測点番号"))},
    {"EE3400-2", true, X4, same_as("EE3400-1")},
    {"EE3401-1", true, X4,
     message("J-LandXMLファイルに、累加距離標が正しく設定されていません。",
             landxml_output("累加距離標"))},
    {"EE3401-2", true, X4, same_as("EE3401-1")},
    {"EE3402-1", true, X4, same_as("EE3301-1")},
    {"EE3500-1", false, X1, same_as("EE3001-1")},
    {"EE3500-2", false, X1, same_as("EE3001-1")},
    {"EE3500-3", false, NONE, same_as("EE3303-1")},
  });
  return table;
}

// Family F: civil Excel workbooks.
const ErrorCodeTable& ERROR_CODE_DICT_F() {
  // No row has a default location; from EF3100-1 on, where the flag is true, the message itself
  // names the workbook columns concerned. The remedies for AccountingLength and LengthArea allow
  // zero, unlike the IFC quantity remedy of ED3401-1, which asks for a value other than 0.
  static const ErrorCodeTable table = build({
    {"EF1000-1", false, NONE,
     message("Excelファイルが選択されていません。",
             "ファイル選択画面で、Excelファイルを選択してください。")},
    {"EF1000-2", false, NONE,
     message("Excelファイルの保存フォルダのパスが長すぎます。",
             "Excelファイルを、パスの長さが260文字以下となるフォルダへ移動し、あらためてファイルを選択してください。")},
    {"EF1000-3", false, NONE,
     message("Excelファイルが複数選択されています。",
             "ファイル選択画面で、Excelファイルを1つだけ選択してください。")},
    {"EF1000-4", false, NONE,
     message("Excelファイルの形式がEXCELではありません。",
             "拡張子が「.xlsx」のExcelファイルを選択してください。")},
    {"EF2000-1", false, NONE,
     message("Excelファイルが見つかりません。",
             "ファイル選択画面で、パソコンに保存されているExcelファイルを選択してください。")},
    {"EF3000-1", false, NONE,
     message("Excelファイルに、必要な列名が含まれていません。",
             "内容を確認し、必要な列名を追加したうえで、ファイルを作り直してください。")},
    {"EF3001-1", false, NONE,
     message("Excelファイルに、データがありません。",
             "内容を確認し、データを入力したうえで、ファイルを作り直してください。")},
    {"EF3100-1", true, NONE,
     message("ExcelファイルのProjectName列に、複数の値が含まれています。",
             "内容を確認し、ProjectName列が1種類の値のみとなるよう、ファイルを作り直してください。")},
    {"EF3100-2", true, NONE,
     message("ExcelファイルのProjectName列に、値が入力されていません。",
             "内容を確認し、ProjectName列に値を入力したうえで、ファイルを作り直してください。")},
    {"EF3101-1", true, NONE,
     message("ExcelファイルのCodeL0列に、複数の値が含まれています。",
             "内容を確認し、CodeL0列が1種類の値のみとなるよう、ファイルを作り直してください。")},
    {"EF3102-1", true, NONE,
     message("ExcelファイルのCrossSectName列に、値が入力されていません。",
             "内容を確認し、CrossSectName列に値を入力したうえで、ファイルを作り直してください。")},
    {"EF3103-1", true, NONE,
     message("ExcelファイルのCrossSectSta列に、数値以外の値が含まれています。",
             "内容を確認し、CrossSectSta列に数値を入力したうえで、ファイルを作り直してください。")},
    {"EF3104-1", true, NONE,
     message("ExcelファイルのAccountingLength列に、正しい数値が含まれていません。",
             "内容を確認し、AccountingLength列に0以上の数値を入力したうえで、ファイルを作り直してください。")},
    {"EF3104-2", true, NONE, same_as("EF3104-1")},
    {"EF3105-1", true, NONE,
     message("ExcelファイルのLengthArea列に、正しい数値が含まれていません。",
             "内容を確認し、LengthArea列に0以上の数値を入力したうえで、ファイルを作り直してください。")},
    {"EF3105-2", true, NONE, same_as("EF3105-1")},
    {"EF3106-1", true, NONE,
     message("ExcelファイルのCodeCriterion列の値が、工事工種体系ツリーコードから取得した適用年月と一致していません。",
             "Excelファイルの内容と、使用している工事工種体系ツリーコードデータを確認し、一致する適用年月が設定されるよう、ファイルを作り直してください。")},
    {"EF3200-1", true, NONE,
     message("Excelファイルで、同一のCrossSectNameに対してCrossSectSta列の値が重複しています。",
             "内容を確認し、同一CrossSectName内でCrossSectStaが一意となるよう、ファイルを作り直してください。")},
    {"EF3201-1", true, NONE,
     message("Excelファイルで、同一のCrossSectNameに対してAccountingLength列の値が重複しています。",
             "内容を確認し、同一CrossSectName内でAccountingLengthが一意となるよう、ファイルを作り直してください。")},
    {"EF3202-1", true, NONE,
     message("ExcelファイルのCodeL0～CodeL4とCodeAnswerの値の組み合わせが、工事工種体系ツリーコードデータに見つかりません。",
             "Excelファイルの内容と、使用している工事工種体系ツリーコードデータを確認し、一致する組み合わせが設定されるよう、ファイルを作り直してください。")},
  });
  return table;
}

// The table that lookups by code use. A new family has to be added to the list in the loop below,
// or error_code_data will reject its codes.
const ErrorCodeTable& ERROR_CODE_DICT() {
  // The lambda is called on the spot, so the merged table is complete before any caller gets a
  // reference to it. The first call also builds whichever family tables have not been used yet.
  static const ErrorCodeTable table = [] {
    // Entries are copied in the order B to F, leaving the family tables usable on their own. The
    // second letter of a code is its family, so codes of different families cannot collide.
    ErrorCodeTable all;
    for (const ErrorCodeTable* family :
         {&ERROR_CODE_DICT_B(), &ERROR_CODE_DICT_C(), &ERROR_CODE_DICT_D(), &ERROR_CODE_DICT_E(),
          &ERROR_CODE_DICT_F()})
      for (const auto& [code, data] : *family) all.set(code, data);
    return all;
  }();
  return table;
}

// The reference points into the merged static table, so callers may keep it without copying.
const ErrorCodeData& error_code_data(const std::string& code) {
  const ErrorCodeData* data = ERROR_CODE_DICT().find(code);
  // A code without a row ends in an exception instead of an empty message: "EB9999-1" throws with
  // the text "unknown error code: EB9999-1".
  if (!data) throw std::out_of_range("unknown error code: " + code);
  return *data;
}

// For EB1100-1 the result is four lines: [EB1100-1], the problem sentence, an empty line and the
// remedy. For EB2000-1 it ends with a line break after the folder label, ready for the path. An
// unknown code throws as in error_code_data.
std::string coded_message(const std::string& code) {
  return "[" + code + "]\n" + error_code_data(code).message;
}

}  // namespace velmora
