// Quantity property sets in the v0.2 layout: the exact rows of a clean set, every code of the
// layout, exact (not width-insensitive) names, free answers and unit texts.
#include <gtest/gtest.h>

#include <functional>

#include "ifc/error_checker.h"
#include "shared/error_catalogue.h"
#include "ifc_test_support.h"

namespace velmora::ifc::testing {
namespace {

// Each test writes one wall carrying a single property set under this name, converts it through
// the harness and compares the object row, the quantity row and the recorded errors. The helpers
// below supply properties that pass together with the one-row table the fixture builds, so a test
// swaps just the property or table row it is about. The name ends in 202504_01, the code version
// the harness converts with by default.
const std::string SET = "数量情報_202504_01";

// The default code equals the code of the default table row. The description holds a space on
// purpose: the clean-set test expects it back as 説明1.
int code_property(IfcText& ifc, const std::string& nominal = IfcText::label("1_2_3_4_5")) {
  return ifc.single("体系コード", "説明 1", nominal);
}
// The nominal value is raw exchange-file text, so a case can pass another type such as IFCREAL(0.)
// or "$" for no value.
int quantity_property(IfcText& ifc, const std::string& nominal = "IFCINTEGER(3)") {
  return ifc.single("数量", "数量の説明", nominal);
}
// The default answer has two leading parts because an answer is matched by what follows its last
// underscore: X_Y_SS400 passes against the table's SS400. A name of nullopt writes a property
// without a name.
int question_property(IfcText& ifc, const std::optional<std::string>& name = "材質",
                      const std::string& value = IfcText::label("X_Y_SS400")) {
  return ifc.single(name, "設問の説明", value);
}

using P = std::vector<int>;

class Mvd02Test : public ProcessorHarness {
 protected:
  // Only the answer name departs from the row defaults, so conditions built from this row start
  // with property 10, classification 20 and question 1, and the answer number is 2.
  Mvd02Test() { cwts = make_cwts({CwtsRow{.answer_name = "SS400"}}); }
  // The callback returns the ids of the properties it wrote; in a braced P{...} they are written
  // left to right. A test that needs another table must assign cwts before this call, since the
  // conversion runs inside it. The return type stays void because the ASSERT macros need it.
  void convert_set(const std::function<P(IfcText&)>& properties) {
    IfcText ifc("IFC4");
    ifc.attach(ifc.element("IFCWALL", "Wall 1", true, "Basic Wall", "2Wall_GUID_00000000000"),
               ifc.pset(SET, properties(ifc)));
    convert(ifc);
    // One element with one set must give exactly one row of each kind; the tests index element 0
    // on that basis.
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(quantities.size(), 1u);
  }
};

TEST_F(Mvd02Test, CleanSetGivesTheExactRows) {
  int unit = 0;
  convert_set([&](IfcText& f) {
    // The unit is written first so that the quantity can refer to its id, which is kept for the
    // check of the unit text.
    unit = f.si_unit("CUBIC_METRE");
    return P{code_property(f), f.single("数量", "数量の説明", "IFCINTEGER(3)", unit), question_property(f)};
  });
  const auto& entries = objects[0].entries;
  std::vector<std::string> names;
  for (const auto& [name, value] : entries) names.emplace_back(name);
  // The comparison covers the order of the columns as well as their names. The quantity alone has
  // a unit column, being the one property written with a unit.
  EXPECT_EQ(names, (std::vector<std::string>{"エラーコード", "ファイル名", "構造物名", "IFCエンティティ", "GUID",
                                             "オブジェクト名", "オブジェクト分類", "属性セット名", "体系コード_属性値",
                                             "体系コード_属性説明", "数量_属性値", "数量_属性単位", "数量_属性説明",
                                             "材質_属性値", "材質_属性説明"}));
  // Without errors the column is still present, holding an empty text.
  EXPECT_EQ(entry("エラーコード"), text(""));
  EXPECT_EQ(entry("属性セット名"), text("数量情報_202504_01"));
  EXPECT_EQ(entry("体系コード_属性値"), text("1_2_3_4_5"));
  EXPECT_EQ(entry("体系コード_属性説明"), text("説明1"));
  EXPECT_EQ(entry("数量_属性値"), Value(3));
  EXPECT_EQ(entry("数量_属性説明"), text("数量の説明"));
  EXPECT_EQ(entry("材質_属性値"), text("X_Y_SS400"));
  EXPECT_EQ(entry("材質_属性説明"), text("設問の説明"));
  // The unit is the unit instance's exchange-file text, not a derived unit text.
  const Value& unit_entry = entry("数量_属性単位");
  // Stops here if the cell is no text, before its text is read below.
  ASSERT_TRUE(unit_entry.is_text());
  EXPECT_TRUE(unit_entry.text().starts_with("#" + std::to_string(unit) + "=")) << unit_entry.text();
  EXPECT_NE(unit_entry.text().find("CUBIC_METRE"), std::string::npos) << unit_entry.text();

  const QuantityRow& q = quantities[0];
  EXPECT_EQ(q.quantity, Value(3));
  EXPECT_EQ(q.continuous_code, "1_2_3_4_5");
  EXPECT_EQ(q.spec, std::vector<std::string>{"材質_SS400"});
  // The parts are property 10, classification 20, question 1, its name 材質, answer 2 and its name
  // SS400.
  EXPECT_EQ(q.processed_spec, std::vector<std::string>{"10_20_1_材質_2_SS400"});
  EXPECT_TRUE(errors().empty());
}

struct CodeCase {
  // Becomes the last part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  std::function<P(IfcText&)> properties;
  std::string error_column;
};

// The fixture already derives from the gtest base class, so only the parameter interface is added.
class Mvd02CodeTest : public Mvd02Test, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(Mvd02CodeTest, ErrorColumn) {
  convert_set(GetParam().properties);
  EXPECT_EQ(error_column(), GetParam().error_column);
  for (const auto& code : split(GetParam().error_column, ",")) {
    // A clean case has an empty column, which names no code to look up.
    if (!code.empty()) {
      EXPECT_GE(file_errors().at(code).count, 1) << code;
    // Each expected code must also have an entry in the error catalogue.
    EXPECT_NO_THROW(error_code_data(code)) << code;
    }
  }
  if (GetParam().error_column.empty()) {
    EXPECT_TRUE(errors().empty());
  }
}

// A few cases mark borders. 数量区分 counts as a second quantity although its name only begins with
// 数量. 1_2_3_4_6 has all five levels and fails only for lack of a table row. Negative quantities
// pass while zero does not, and -1e400 is rejected as no valid value because it overflows a
// double.
INSTANTIATE_TEST_SUITE_P(
    Codes, Mvd02CodeTest,
    ::testing::Values(
        CodeCase{"clean", [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f)}; }, ""},
        CodeCase{"answer_without_underscore",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, "材質", IfcText::label("SS400"))}; },
                 ""},
        CodeCase{"none_of_either", [](IfcText& f) { return P{question_property(f)}; }, "ED3300-1,ED3400-1"},
        CodeCase{"two_code_properties",
                 [](IfcText& f) { return P{code_property(f), code_property(f), quantity_property(f)}; }, "ED3300-1"},
        CodeCase{"enumerated_code_is_not_counted",
                 [](IfcText& f) { return P{f.enumerated("体系コード", "1_2_3_4_5"), quantity_property(f)}; }, "ED3300-1"},
        CodeCase{"two_quantities",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), f.single("数量区分", std::nullopt, "$")}; },
                 "ED3400-1"},
        CodeCase{"code_absent", [](IfcText& f) { return P{code_property(f, "$"), quantity_property(f), question_property(f)}; },
                 "ED3301-1"},
        CodeCase{"code_short",
                 [](IfcText& f) { return P{code_property(f, IfcText::label("1_2_3_4")), quantity_property(f), question_property(f)}; },
                 "ED3301-2"},
        CodeCase{"code_not_in_table",
                 [](IfcText& f) { return P{code_property(f, IfcText::label("1_2_3_4_6")), quantity_property(f)}; }, "ED3301-3"},
        CodeCase{"quantity_absent", [](IfcText& f) { return P{code_property(f), quantity_property(f, "$")}; }, "ED3401-1"},
        CodeCase{"quantity_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("abc"))}; },
                 "ED3401-2"},
        CodeCase{"quantity_zero", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCREAL(0.)")}; }, "ED3401-3"},
        CodeCase{"quantity_negative", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCREAL(-5.)")}; }, ""},
        // Not a finite number: not a valid value.
        CodeCase{"quantity_nan_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("NaN"))}; },
                 "ED3401-2"},
        CodeCase{"quantity_inf_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("inf"))}; },
                 "ED3401-2"},
        CodeCase{"quantity_beyond_double",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("-1e400"))}; }, "ED3401-2"},
        // Zero in other digits or with underscores.
        CodeCase{"quantity_full_width_zero",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("０.０"))}; }, "ED3401-3"},
        CodeCase{"quantity_zero_with_underscore",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("0_0"))}; }, "ED3401-3"},
        CodeCase{"quantity_arabic_indic",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("٣_٥"))}; }, ""},
        CodeCase{"question_without_name",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, std::nullopt)}; },
                 "ED3500-1"},
        CodeCase{"question_unknown",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, "備考")}; }, "ED3500-2"},
        CodeCase{"question_half_width",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, "ｻﾞｲｼﾂ")}; }, "ED3500-2"},
        CodeCase{"answer_absent",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, "材質", "$")}; },
                 "ED3501-1"},
        CodeCase{"answer_full_width",
                 [](IfcText& f) {
                   // Full-width ＳＳ４００ differs from the table's SS400 because this layout compares
                   // answers exactly.
                   return P{code_property(f), quantity_property(f), question_property(f, "材質", IfcText::label("ＳＳ４００"))};
                 },
                 "ED3501-2"},
        CodeCase{"codes_in_order",
                 [](IfcText& f) {
                   // The unknown question is written first, yet its code is expected after the
                   // quantity's: the column does not follow the order of the properties.
                   return P{question_property(f, "備考"), quantity_property(f, "$"), code_property(f),
                            question_property(f, "材質", IfcText::label("Z"))};
                 },
                 "ED3401-1,ED3500-2,ED3501-2"}),
    [](const auto& info) { return std::string(info.param.label); });

// The unknown question adds an empty condition instead of none, so both lists keep one item per
// question. 寸法 is written last but expected first, as it sorts before 材質.
TEST_F(Mvd02Test, UnknownQuestionKeepsItsTextAndAnEmptyCondition) {
  convert_set([](IfcText& f) {
    return P{code_property(f), quantity_property(f), question_property(f), question_property(f, "寸法", IfcText::label("大"))};
  });
  EXPECT_EQ(error_column(), "ED3500-2");
  EXPECT_EQ(quantities[0].spec, (std::vector<std::string>{"寸法_大", "材質_SS400"}));
  EXPECT_EQ(quantities[0].processed_spec, (std::vector<std::string>{"", "10_20_1_材質_2_SS400"}));
}

TEST_F(Mvd02Test, FreeAnswerTakesTheWholeValue) {
  // With answer, code and name all missing, the question accepts any value.
  cwts = make_cwts({CwtsRow{.answer = Value::missing(), .answer_code = Value::missing(), .answer_name = Value::missing()}});
  convert_set([](IfcText& f) {
    return P{code_property(f), quantity_property(f), question_property(f, "材質", IfcText::label("コンクリート_標準"))};
  });
  EXPECT_EQ(error_column(), "");
  EXPECT_EQ(quantities[0].spec, std::vector<std::string>{"材質_コンクリート_標準"});
  // The spec keeps the whole value, while the condition carries only the part before the
  // underscore.
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{"10_20_1_材質_1_コンクリート"});
}

// The question 備考 would give ED3500-2 if it were checked, but a four-level code stops that. The
// quantity row still carries the faulty code, and both lists stay empty rather than holding an
// empty item.
TEST_F(Mvd02Test, FailedCodeLeavesQuestionsUnchecked) {
  convert_set([](IfcText& f) {
    return P{code_property(f, IfcText::label("1_2_3_4")), quantity_property(f), question_property(f, "備考")};
  });
  EXPECT_EQ(error_column(), "ED3301-2");
  EXPECT_EQ(quantities[0].continuous_code, "1_2_3_4");
  EXPECT_EQ(quantities[0].spec, std::vector<std::string>{});
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{});
}

// The answer part of SS_400 is 400, which reads the same as the cell, but a number cell does not
// equal a text. The question itself is known, so one empty condition remains.
TEST_F(Mvd02Test, AnswerNameCellsThatAreNumbersNeverMatch) {
  cwts = make_cwts({CwtsRow{.answer_name = Value(400)}});
  convert_set([](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f, "材質", IfcText::label("SS_400"))}; });
  EXPECT_EQ(error_column(), "ED3501-2");
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{""});
}

// Answers 2 and 3 share the name SS400. The condition must come from 2, the first matching row,
// and the SS300 row before it must not cause an error.
TEST_F(Mvd02Test, ConditionFromAMatchingAnswerAmongSeveral) {
  cwts = make_cwts({CwtsRow{.answer = 1, .answer_code = "Q1_1", .answer_name = "SS300"}, CwtsRow{.answer_name = "SS400"},
                    CwtsRow{.answer = 3, .answer_code = "Q1_3", .answer_name = "SS400"}});
  convert_set([](IfcText& f) { return P{code_property(f), quantity_property(f), question_property(f)}; });
  EXPECT_EQ(error_column(), "");
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{"10_20_1_材質_2_SS400"});
}

}  // namespace
}  // namespace velmora::ifc::testing
