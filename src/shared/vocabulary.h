/*
 * Gathers the fixed texts by which the program's tables, settings, model types and XML elements
 * are known, plus a few limits, patterns and paths. The names are string views over literals,
 * which live for the whole run, so copies may be kept freely. The arrays give a group an order,
 * and position then carries meaning. For the civil table, DfCivil holds a row, COLUMNS its
 * headings, and DF_CIVIL_FIELDS leads from the same position to the field, so the three must stay
 * in step. The XML writer reads text as UTF-8, so the Japanese literals must be compiled as UTF-8.
 */
#pragma once
// The system's names: table columns, settings keys, model types, XML element names and the
// constants. A member is its text, so it serves directly as a column name, a JSON key and an
// XML element name.
#include <array>
#include <string>
#include <string_view>

namespace velmora {

using Name = std::string_view;

namespace PreprocessedCodedataColumn {
inline constexpr Name CODE_L0 = "L0体系管理番号";
inline constexpr Name NAME_L0 = "L0体系名称";
inline constexpr Name CODE_L1 = "L1体系管理番号";
inline constexpr Name NAME_L1 = "L1体系名称";
inline constexpr Name CODE_L2 = "L2体系管理番号";
inline constexpr Name NAME_L2 = "L2体系名称";
inline constexpr Name CODE_L3 = "L3体系管理番号";
inline constexpr Name NAME_L3 = "L3体系名称";
inline constexpr Name CODE_L4 = "L4体系管理番号";
inline constexpr Name NAME_L4 = "L4体系名称";
inline constexpr Name UNIT_FOR_ESTIMATION = "積算用単位";
inline constexpr Name UNIT_FOR_SUMMARY = "総括表用単位";
inline constexpr Name PROPERTY = "属性";
inline constexpr Name CLASSIFICATION = "区分";
inline constexpr Name QUESTION = "設問";
inline constexpr Name QUESTION_CODE = "設問番号";
inline constexpr Name QUESTION_NAME = "設問名称";
inline constexpr Name ANSWER = "回答";
inline constexpr Name ANSWER_CODE = "回答番号";
inline constexpr Name ANSWER_NAME = "回答名称";
inline constexpr Name ANSWER_UNIT = "回答単位";
inline constexpr Name CONTINUOUS_CODE = "連続体系管理番号";
inline constexpr Name CONTINUOUS_NAME = "連続体系名称";
// Level codes and names alternate, so level n has its code at 2n and its name at 2n + 1: level 3
// gives positions 6 and 7. EXPECTED_COLUMNS refers to this very array, so moving, adding or
// dropping an entry here changes the layout asked of a code data table.
inline constexpr std::array<Name, 23> ALL = {
    CODE_L0, NAME_L0, CODE_L1, NAME_L1, CODE_L2, NAME_L2, CODE_L3, NAME_L3,
    CODE_L4, NAME_L4, UNIT_FOR_ESTIMATION, UNIT_FOR_SUMMARY, PROPERTY, CLASSIFICATION,
    QUESTION, QUESTION_CODE, QUESTION_NAME, ANSWER, ANSWER_CODE, ANSWER_NAME, ANSWER_UNIT,
    CONTINUOUS_CODE, CONTINUOUS_NAME};
// Indexed by level, 0 to 4, and parallel to LEVEL_NAMES: the same index gives the code column here
// and the name column there.
inline constexpr std::array<Name, 5> LEVEL_CODES = {CODE_L0, CODE_L1, CODE_L2, CODE_L3, CODE_L4};
inline constexpr std::array<Name, 5> LEVEL_NAMES = {NAME_L0, NAME_L1, NAME_L2, NAME_L3, NAME_L4};
}  // namespace PreprocessedCodedataColumn

// The ordered column list a code data table must have.
inline constexpr const auto& EXPECTED_COLUMNS = PreprocessedCodedataColumn::ALL;

namespace IfcObjectColumn {
inline constexpr Name ERROR_CODE = "エラーコード";
inline constexpr Name FILE_NAME = "ファイル名";
inline constexpr Name STRUCTURE_NAME = "構造物名";
inline constexpr Name CLASS_NAME = "IFCエンティティ";
inline constexpr Name GUID = "GUID";
inline constexpr Name OBJECT_NAME = "オブジェクト名";
inline constexpr Name OBJECT_TYPE = "オブジェクト分類";
inline constexpr Name PROPERTY_SET_NAME = "属性セット名";
inline constexpr Name CODE_NOMINAL_VALUE = "体系コード_属性値";
inline constexpr Name CODE_DESCRIPTION = "体系コード_属性説明";
inline constexpr Name QUANTITY_NOMINAL_VALUE = "数量_属性値";
inline constexpr Name QUANTITY_UNIT = "数量_属性単位";
inline constexpr Name QUANTITY_DESCRIPTION = "数量_属性説明";
inline constexpr std::array<Name, 13> ALL = {
    ERROR_CODE, FILE_NAME, STRUCTURE_NAME, CLASS_NAME, GUID, OBJECT_NAME, OBJECT_TYPE,
    PROPERTY_SET_NAME, CODE_NOMINAL_VALUE, CODE_DESCRIPTION, QUANTITY_NOMINAL_VALUE,
    QUANTITY_UNIT, QUANTITY_DESCRIPTION};
}  // namespace IfcObjectColumn

namespace IfcQuantityColumn {
// This text also heads a column in IfcObjectColumn, and the next one and the estimation unit do so
// in PreprocessedCodedataColumn. The constants are separate, so a new wording has to be carried
// over by hand.
inline constexpr Name STRUCTURE_NAME = "構造物名";
inline constexpr Name CONTINUOUS_NAME = "連続体系名称";
inline constexpr Name SPEC = "規格";
inline constexpr Name QUANTITY = "数量";
inline constexpr Name UNIT_FOR_ESTIMATION = "積算用単位";
inline constexpr std::array<Name, 5> ALL = {STRUCTURE_NAME, CONTINUOUS_NAME, SPEC, QUANTITY,
                                            UNIT_FOR_ESTIMATION};
}  // namespace IfcQuantityColumn

namespace DesignCrossSectType {
inline constexpr Name AREA = "area";
inline constexpr Name SLOPE = "slope";
}  // namespace DesignCrossSectType

// Civil table column names; their values follow the UpperCamelCase rule of the member names
// (snake_to_camel_case with capitalisation). Member order is not the table's column order.
namespace DFCivilColumn {
inline constexpr Name PROJECT_NAME = "ProjectName";
inline constexpr Name CROSS_SECT_STA = "CrossSectSta";
inline constexpr Name CROSS_SECT_NAME = "CrossSectName";
inline constexpr Name SIDE = "Side";
inline constexpr Name ACCOUNTING_LENGTH = "AccountingLength";
inline constexpr Name LENGTH_AREA = "LengthArea";
inline constexpr Name CODE_CRITERION = "CodeCriterion";
inline constexpr Name CODE_L0 = "CodeL0";
inline constexpr Name CODE_L1 = "CodeL1";
inline constexpr Name CODE_L2 = "CodeL2";
inline constexpr Name CODE_L3 = "CodeL3";
inline constexpr Name CODE_L4 = "CodeL4";
inline constexpr Name CODE_ANSWER = "CodeAnswer";
inline constexpr Name NAME_L0 = "NameL0";
inline constexpr Name NAME_L1 = "NameL1";
inline constexpr Name NAME_L2 = "NameL2";
inline constexpr Name NAME_L3 = "NameL3";
inline constexpr Name NAME_L4 = "NameL4";
inline constexpr Name QUESTION_ANSWER = "QuestionAnswer";
inline constexpr Name ERROR_CODE = "ErrorCode";
// Member names in declaration order, for the UpperCamelCase rule.
inline constexpr std::array<Name, 20> MEMBER_NAMES = {
    "PROJECT_NAME", "CROSS_SECT_STA", "CROSS_SECT_NAME", "SIDE", "ACCOUNTING_LENGTH",
    "LENGTH_AREA", "CODE_CRITERION", "CODE_L0", "CODE_L1", "CODE_L2", "CODE_L3", "CODE_L4",
    "CODE_ANSWER", "NAME_L0", "NAME_L1", "NAME_L2", "NAME_L3", "NAME_L4", "QUESTION_ANSWER",
    "ERROR_CODE"};
// Parallel to MEMBER_NAMES: entry i is what the naming rule makes of name i, so at 1
// CROSS_SECT_STA stands against CrossSectSta. These positions are not those of DfCivil::COLUMNS,
// where 1 is CrossSectName, so an index into one must not be used on the other.
inline constexpr std::array<Name, 20> MEMBER_VALUES = {
    PROJECT_NAME, CROSS_SECT_STA, CROSS_SECT_NAME, SIDE, ACCOUNTING_LENGTH, LENGTH_AREA,
    CODE_CRITERION, CODE_L0, CODE_L1, CODE_L2, CODE_L3, CODE_L4, CODE_ANSWER, NAME_L0,
    NAME_L1, NAME_L2, NAME_L3, NAME_L4, QUESTION_ANSWER, ERROR_CODE};
}  // namespace DFCivilColumn

// One row of the civil table; field order is the table's column order.
struct DfCivil {
  // The cells are all text, lengths and codes included, and a new row starts with 20 empty
  // strings. A further field also needs an entry in COLUMNS and DF_CIVIL_FIELDS, at the same
  // position in both.
  std::string ProjectName;
  std::string CrossSectName;
  std::string CrossSectSta;
  std::string Side;
  std::string LengthArea;
  std::string AccountingLength;
  std::string CodeCriterion;
  std::string CodeL0;
  std::string CodeL1;
  std::string CodeL2;
  std::string CodeL3;
  std::string CodeL4;
  std::string CodeAnswer;
  std::string NameL0;
  std::string NameL1;
  std::string NameL2;
  std::string NameL3;
  std::string NameL4;
  std::string QuestionAnswer;
  std::string ErrorCode;

  // The size is written out, so an entry too many does not compile, while one too few leaves an
  // empty name at the end.
  static constexpr std::array<Name, 20> COLUMNS = {
      DFCivilColumn::PROJECT_NAME, DFCivilColumn::CROSS_SECT_NAME, DFCivilColumn::CROSS_SECT_STA,
      DFCivilColumn::SIDE, DFCivilColumn::LENGTH_AREA, DFCivilColumn::ACCOUNTING_LENGTH,
      DFCivilColumn::CODE_CRITERION, DFCivilColumn::CODE_L0, DFCivilColumn::CODE_L1,
      DFCivilColumn::CODE_L2, DFCivilColumn::CODE_L3, DFCivilColumn::CODE_L4,
      DFCivilColumn::CODE_ANSWER, DFCivilColumn::NAME_L0, DFCivilColumn::NAME_L1,
      DFCivilColumn::NAME_L2, DFCivilColumn::NAME_L3, DFCivilColumn::NAME_L4,
      DFCivilColumn::QUESTION_ANSWER, DFCivilColumn::ERROR_CODE};

  // Field by position in COLUMNS.
  std::string& field(std::size_t i);
  const std::string& field(std::size_t i) const;
  // Compares all 20 fields as exact text, so "1.0" and "1" differ.
  bool operator==(const DfCivil&) const = default;
};

// The fields in the order of DfCivil::COLUMNS: the sheet and the checks read a row's cells by
// position, a million times for a large table.
inline constexpr std::string DfCivil::*DF_CIVIL_FIELDS[] = {
    &DfCivil::ProjectName, &DfCivil::CrossSectName, &DfCivil::CrossSectSta, &DfCivil::Side,
    &DfCivil::LengthArea,  &DfCivil::AccountingLength, &DfCivil::CodeCriterion, &DfCivil::CodeL0,
    &DfCivil::CodeL1,      &DfCivil::CodeL2,        &DfCivil::CodeL3,       &DfCivil::CodeL4,
    &DfCivil::CodeAnswer,  &DfCivil::NameL0,        &DfCivil::NameL1,       &DfCivil::NameL2,
    &DfCivil::NameL3,      &DfCivil::NameL4,        &DfCivil::QuestionAnswer, &DfCivil::ErrorCode};
// Checks the count alone. Two entries swapped in one list would still compile and put a value
// under the wrong heading, so the order has to be kept by hand.
static_assert(std::size(DF_CIVIL_FIELDS) == DfCivil::COLUMNS.size());

// Defined after the class because the table it reads is declared only then. The index is not
// checked and must be below 20. field(4) picks &DfCivil::LengthArea and yields that string of this
// row, matching the heading COLUMNS[4].
inline std::string& DfCivil::field(std::size_t i) { return this->*DF_CIVIL_FIELDS[i]; }
inline const std::string& DfCivil::field(std::size_t i) const { return this->*DF_CIVIL_FIELDS[i]; }

namespace EstimationXmlHeaderTagName {
// Element names have to pass the XML writer's name check: no blanks, no markup characters, no
// leading digit. Bytes above ASCII pass it, which lets these Japanese names through.
inline constexpr Name PARENT = "鏡ブロック";
inline constexpr Name FILE_NAME = "ファイル名";
inline constexpr Name PROJECT_NAME = "工事名";
inline constexpr Name L0_NAME = "事業区分";
inline constexpr Name L1_NAME = "工事区分";
inline constexpr Name APPLICABLE_DATE = "適用年月日";
}  // namespace EstimationXmlHeaderTagName

namespace EstimationXmlBodyTagName {
inline constexpr Name PARENT = "体系ブロック";
inline constexpr Name SYSTEM = "体系";
inline constexpr Name LEVEL = "レベル";
inline constexpr Name NUMBER = "番号";
inline constexpr Name SYSTEM_CODE = "体系コード";
inline constexpr Name SYSTEM_NAME = "名称";
inline constexpr Name UNIT = "単位";
inline constexpr Name QUANTITY = "数量";
inline constexpr Name CONDITION = "条件";
inline constexpr Name QUESTION = "設問";
inline constexpr Name ANSWER = "回答";
inline constexpr Name RECORD = "調書";
inline constexpr Name ROW = "行";
}  // namespace EstimationXmlBodyTagName

// Model types travel as their value texts.
namespace BimCimModelType {
inline constexpr Name IFC = "IFC";
// The value differs from the member name, so compare with this constant and not with "XML".
inline constexpr Name XML = "J-LandXML";
inline constexpr Name EXCEL = "Excel";
inline constexpr std::array<Name, 3> ALL = {IFC, XML, EXCEL};
}  // namespace BimCimModelType

namespace ConfigKeys {
inline constexpr Name VERSION = "version";
inline constexpr Name CODEDATA = "codedata";
inline constexpr Name INPUT_TYPE = "input_type";
inline constexpr Name INPUT_IFC = "input_ifc";
inline constexpr Name INPUT_XML = "input_xml";
inline constexpr Name INPUT_XLSX = "input_xlsx";
inline constexpr std::array<Name, 6> ALL = {VERSION, CODEDATA, INPUT_TYPE, INPUT_IFC, INPUT_XML,
                                            INPUT_XLSX};
}  // namespace ConfigKeys

namespace Mode {
inline constexpr Name DEBUG = "debug";
inline constexpr Name RELEASE = "release";
}  // namespace Mode

namespace ErrorLevel {
inline constexpr Name INFO = "info";
inline constexpr Name ERROR = "error";
}  // namespace ErrorLevel

inline constexpr int MAX_PATH = 260;
inline constexpr int MAX_OUTPUT_PATH = 225;
// Anchored at both ends, so the whole text must be the number. The mantissa is digits with an
// optional point and fraction, or a point with digits after it: "1.", ".5" and "-1.5e3" match,
// while "", ".", "1,000" and " 1" do not.
inline constexpr std::string_view NUMERIC_REGEX = R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)";
// Differs from NUMERIC_REGEX only in refusing a minus in front. "0" and "1e-3" still match, so a
// value that must be above zero needs its own check.
inline constexpr std::string_view POSITIVE_NUMERIC_REGEX =
    R"(^[+]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)";
inline constexpr std::array<Name, 3> EXPECTED_IFC_VERSION = {"IFC2X3", "IFC4", "IFC4X3_ADD2"};
inline constexpr Name APPLICATION_VERSION = "VX.1.1";
inline constexpr Name TOOL_NAME = "Velmora";

// Relative, as is OUTPUT_DIR, so both are resolved against the process's working directory and not
// the place of the program file.
inline constexpr Name DATA_DIR = "./data";
inline constexpr Name OUTPUT_DIR = "./output";
inline constexpr Name CONFIG_FILENAME = "config.json";

}  // namespace velmora
