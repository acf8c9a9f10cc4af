// Quantity property sets in the v1.3 layout: the exact rows of a clean set, every code of the
// layout, units, value forms and conditions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ifc/error_checker.h"
#include "shared/error_catalogue.h"
#include "ifc_test_support.h"

namespace velmora::ifc::testing {
namespace {

// The part after the first underscore, 202504_01, is what the clean-set test expects back in
// result.second, so a change to this name has to be carried over there.
const std::string SET = "工事工種体系_202504_01";

// joined_code becomes the property's description and is judged by the ED3601 codes; nominal
// becomes its value and is judged by the ED3602 codes. The defaults match a row of the harness's
// code data table, so a case changes just the argument it is about. Passing nullopt leaves the
// description absent, and "$" leaves the value unset.
int code_property(IfcText& ifc, const std::optional<std::string>& joined_code = "1_2_3_4_5",
                  const std::string& nominal = IfcText::label("A_B_C_D_E")) {
  return ifc.single("体系コード", joined_code, nominal);
}
// The value comes before the joined code here, the reverse of code_property. The default joined
// code equals the one in code_property because the two are compared: 1_2_3_4_6 here against
// 1_2_3_4_5 there gives ED3702-3. The unit is fixed to cubic metres, which the rows show as m3.
int quantity_property(IfcText& ifc, const std::string& nominal = "IFCREAL(12.5)",
                      const std::optional<std::string>& joined_code = "1_2_3_4_5") {
  return ifc.single("数量", joined_code, nominal, ifc.si_unit("CUBIC_METRE"));
}
// The name is read as 規格, question number and question name, and the value as answer number and
// answer name. The defaults mean question 1 named 材質, answered by number 2 named X, and Q1_2 is
// the answer code that finds that row in the table.
int spec_property(IfcText& ifc, const std::string& name = "規格_1_材質", const std::optional<std::string>& answer_code = "Q1_2",
                  const std::string& value = IfcText::label("2_X")) {
  return ifc.single(name, answer_code, value);
}

// Turns one property set into one wall's rows, which the tests then read at index 0 of objects and
// quantities. Those lists belong to the fixture and keep their rows between conversions, so a test
// that converts in a loop has to empty both before each pass.
class Mvd13Test : public ProcessorHarness {
 protected:
  // The properties come as a callback because their ids are only valid in the IfcText built here,
  // next to the wall they are attached to. The function returns void since ASSERT_EQ leaves it
  // with a plain return.
  void convert_set(const std::function<std::vector<int>(IfcText&)>& properties, const std::string& schema = "IFC4") {
    IfcText ifc(schema);
    int wall = ifc.element("IFCWALL", "Wall 1", true, "Basic Wall", "1Wall_GUID_00000000000");
    ifc.attach(wall, ifc.pset(SET, properties(ifc)));
    convert(ifc);
    // In IFC2X3 the project is an object too; its rows come first.
    if (schema == "IFC2X3" && objects.size() == 2 && entry("IFCエンティティ") == text("IfcProject")) {
      // The two lists run in parallel, one quantity row for each object row. Removing the project
      // from just one of them would pair the wall's object with the project's quantities.
      objects.erase(objects.begin());
      quantities.erase(quantities.begin());
    }
    // Exactly one row in each list is required, so that index 0 in the tests is certain to be the
    // wall. Rows left over from an earlier conversion also fail here.
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(quantities.size(), 1u);
  }
};

// The properties go in as code, quantity and condition, and their columns are expected in that
// same order after the fixed ones. Entries are compared by position, so a column that moves fails
// just as a wrong value does.
TEST_F(Mvd13Test, CleanSetGivesTheExactRows) {
  for (std::string schema : {"IFC2X3", "IFC4", "IFC4X3_ADD2"}) {
    // Without this the IFC4 pass would find the IFC2X3 wall still in place, giving two rows where
    // convert_set requires one.
    objects.clear();
    quantities.clear();
    convert_set([](IfcText& ifc) { return std::vector{code_property(ifc), quantity_property(ifc), spec_property(ifc)}; },
                schema);
    // An empty error column is the text "", while the structure name, which nothing in the file
    // supplies, is absent; the comparison tells the two apart. Only 数量 has a unit column, placed
    // between its value and its description.
    std::vector<std::pair<std::string, Value>> expected = {
        {"エラーコード", text("")},
        {"ファイル名", text("model.ifc")},
        {"構造物名", Value::absent()},
        {"IFCエンティティ", text("IfcWall")},
        {"GUID", text("1Wall_GUID_00000000000")},
        {"オブジェクト名", text("Wall 1")},
        {"オブジェクト分類", text("Basic Wall")},
        {"属性セット名", text("工事工種体系_202504_01")},
        {"体系コード_属性値", text("A_B_C_D_E")},
        {"体系コード_属性説明", text("1_2_3_4_5")},
        {"数量_属性値", Value(12.5)},
        {"数量_属性単位", text("m3")},
        {"数量_属性説明", text("1_2_3_4_5")},
        {"規格_1_材質_属性値", text("2_X")},
        {"規格_1_材質_属性説明", text("Q1_2")},
    };
    const auto& entries = objects[0].entries;
    // The sizes must agree before the loop starts, because it steps through expected by a bare
    // index alongside the entries.
    ASSERT_EQ(entries.size(), expected.size()) << schema;
    std::size_t i = 0;
    for (const auto& [name, value] : entries) {
      EXPECT_EQ(name, expected[i].first) << schema;
      EXPECT_EQ(value, expected[i].second) << schema << " " << name;
      ++i;
    }
    // The same condition is stored in two forms. spec joins the question and answer names, 材質 and
    // X, into 材質_X. processed_spec also holds the numbers, so question 1 and answer 2 give
    // 1_材質_2_X, behind a 10_20 that comes from none of the three properties.
    const QuantityRow& q = quantities[0];
    EXPECT_EQ(q.quantity, Value(12.5));
    EXPECT_EQ(q.continuous_code, "1_2_3_4_5");
    EXPECT_EQ(q.spec, std::vector<std::string>{"材質_X"});
    EXPECT_EQ(q.processed_spec, std::vector<std::string>{"10_20_1_材質_2_X"});
    EXPECT_TRUE(errors().empty()) << schema;
    EXPECT_EQ(result.second, "202504_01");
  }
}

// One property set and the exact text expected in its error column. The label ends up in the
// test's name, so it may hold only letters, digits and underscores and must differ from the other
// labels.
struct CodeCase {
  const char* label;
  // Run once per test against a fresh IfcText. The order of the returned ids is the order of the
  // properties in the set, which matters for the cases about order.
  std::function<std::vector<int>(IfcText&)> properties;
  // Codes joined by commas without blanks, in the order in which the checks report them. An empty
  // text means that nothing at all may be reported.
  std::string error_column;
};

// Mvd13Test already brings the gtest fixture base, so only the parameter interface is added.
// TestWithParam would bring in a second copy of that base.
class Mvd13CodeTest : public Mvd13Test, public ::testing::WithParamInterface<CodeCase> {};

// The expected codes are looked for in three places: joined in the row's error column, counted in
// the dictionary kept for the file, and known to the error catalogue. A code added to the checks
// but not to the catalogue fails on the last one.
TEST_P(Mvd13CodeTest, ErrorColumn) {
  convert_set(GetParam().properties);
  EXPECT_EQ(error_column(), GetParam().error_column);
  // Each code in the column is counted once in the dictionary.
  for (const auto& code : split(GetParam().error_column, ",")) {
    // Clean cases have an empty column, and an empty piece must not be looked up as if it were a
    // code.
    if (code.empty()) {
      continue;
    }
    // A count from one upwards is enough here; exact counts are the matter of
    // CodesAreCountedPerOccurrenceInTheDictionary.
    EXPECT_GE(file_errors().at(code).count, 1) << code;
    EXPECT_NO_THROW(error_code_data(code)) << code;
    EXPECT_TRUE(file_errors().at(code).occurrence_location.empty());
  }
  // Looks at the whole dictionary and not just this file's part, so a finding filed under another
  // key fails a clean case too.
  if (GetParam().error_column.empty()) {
    EXPECT_TRUE(errors().empty());
  }
}

using P = std::vector<int>;
// ED36 codes concern the code property, ED37 the quantity and ED38 the remaining properties.
// Checks that build on a usable code are left out when there is none: a quantity code of 9_9_9_9_9
// without a code property gives only ED3600-1, and a code of 1_2_3_4_6 that is not in the table
// gives ED3601-3 without a further ED3702-3 for the quantity's 1_2_3_4_5. A plain 規格 gets two
// codes, once as an unexpected property and once for its own form.
INSTANTIATE_TEST_SUITE_P(
    Codes, Mvd13CodeTest,
    ::testing::Values(
        CodeCase{"clean", [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f)}; }, ""},
        CodeCase{"two_code_properties",
                 [](IfcText& f) { return P{code_property(f), code_property(f), quantity_property(f), spec_property(f)}; },
                 "ED3600-1"},
        CodeCase{"no_code_property", [](IfcText& f) { return P{quantity_property(f, "IFCREAL(1.0)", "9_9_9_9_9")}; },
                 "ED3600-1"},
        CodeCase{"two_quantities",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), quantity_property(f)}; }, "ED3700-1"},
        CodeCase{"unexpected_property",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), f.single("備考", "$", "$")}; },
                 "ED3800-1"},
        CodeCase{"nameless_property",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), f.single(std::nullopt, "$", "$")}; },
                 "ED3800-1"},
        CodeCase{"spec_without_underscore",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格")}; },
                 "ED3800-1,ED3802-1"},
        CodeCase{"code_absent",
                 [](IfcText& f) { return P{code_property(f, std::nullopt), quantity_property(f), spec_property(f)}; },
                 "ED3601-1"},
        CodeCase{"code_three_underscores_and_zero_quantity",
                 [](IfcText& f) { return P{code_property(f, "1_2_3_4"), quantity_property(f, "IFCREAL(0.)")}; },
                 "ED3601-2,ED3701-3"},
        CodeCase{"code_not_in_table",
                 [](IfcText& f) { return P{code_property(f, "1_2_3_4_6"), quantity_property(f), spec_property(f)}; },
                 "ED3601-3"},
        CodeCase{"code_not_in_table_and_short_name",
                 [](IfcText& f) {
                   // Checks of form do not need a table row. The code is unknown, yet the name A_B
                   // is still reported for having two parts instead of five, and the absent answer
                   // code is reported as well.
                   return P{code_property(f, "1_2_3_4_6", IfcText::label("A_B")), quantity_property(f),
                            spec_property(f, "規格_1_材質", std::nullopt)};
                 },
                 "ED3601-3,ED3602-2,ED3801-1"},
        CodeCase{"name_absent", [](IfcText& f) { return P{code_property(f, "1_2_3_4_5", "$"), quantity_property(f)}; },
                 "ED3602-1"},
        CodeCase{"name_four_parts",
                 [](IfcText& f) { return P{code_property(f, "1_2_3_4_5", IfcText::label("A_B_C_D")), quantity_property(f)}; },
                 "ED3602-2"},
        CodeCase{"name_differs",
                 [](IfcText& f) {
                   // Five parts pass the check of form, so the comparison with the table is
                   // reached and fails on F against E. The four parts of the case before stop
                   // earlier, at ED3602-2.
                   return P{code_property(f, "1_2_3_4_5", IfcText::label("A_B_C_D_F")), quantity_property(f)};
                 },
                 "ED3602-3"},
        CodeCase{"code_is_enumerated_value",
                 [](IfcText& f) { return P{f.enumerated("体系コード", "1_2_3_4_5"), quantity_property(f)}; }, "ED3602-1"},
        CodeCase{"quantity_absent", [](IfcText& f) { return P{code_property(f), quantity_property(f, "$")}; },
                 "ED3701-1"},
        CodeCase{"quantity_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("abc"))}; },
                 "ED3701-2"},
        CodeCase{"quantity_boolean", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCBOOLEAN(.T.)")}; },
                 "ED3701-2"},
        CodeCase{"quantity_list",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCCOMPLEXNUMBER((1.,2.))")}; },
                 "ED3701-2"},
        CodeCase{"code_value_is_a_number",
                 [](IfcText& f) { return P{code_property(f, "1_2_3_4_5", "IFCINTEGER(5)"), quantity_property(f)}; },
                 "ED3602-2"},
        CodeCase{"quantity_integer_zero", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCINTEGER(0)")}; },
                 "ED3701-3"},
        CodeCase{"quantity_text_zero", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("0.0"))}; },
                 "ED3701-3"},
        CodeCase{"quantity_negative", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCREAL(-5.)")}; },
                 ""},
        // A quantity that is not a finite number is not a valid value (nan included).
        CodeCase{"quantity_nan_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("nan"))}; },
                 "ED3701-2"},
        CodeCase{"quantity_inf_text", [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("inf"))}; },
                 "ED3701-2"},
        CodeCase{"quantity_minus_infinity_text",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("-Infinity"))}; }, "ED3701-2"},
        CodeCase{"quantity_beyond_double",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("1e400"))}; }, "ED3701-2"},
        // Zero written with other digits or underscores is still zero.
        CodeCase{"quantity_full_width_zero",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("０"))}; }, "ED3701-3"},
        CodeCase{"quantity_zero_with_underscore",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("0_0"))}; }, "ED3701-3"},
        CodeCase{"quantity_devanagari_minus_zero",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("-०.०e५"))}; }, "ED3701-3"},
        CodeCase{"quantity_full_width_number",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("１_０００"))}; }, ""},
        CodeCase{"quantity_tiny_is_not_zero_as_a_double",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, IfcText::label("1e-300"))}; }, ""},
        CodeCase{"quantity_code_absent",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCREAL(1.)", std::nullopt)}; },
                 "ED3702-1"},
        CodeCase{"quantity_code_short", [](IfcText& f) { return P{code_property(f), quantity_property(f, "IFCREAL(1.)", "1_2")}; },
                 "ED3702-2"},
        CodeCase{"quantity_before_code_differs",
                 [](IfcText& f) { return P{quantity_property(f, "IFCREAL(1.)", "1_2_3_4_6"), code_property(f)}; },
                 "ED3702-3"},
        CodeCase{"answer_code_absent",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", std::nullopt)}; },
                 "ED3801-1"},
        CodeCase{"answer_code_unknown",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q9_9")}; },
                 "ED3801-2"},
        CodeCase{"answer_code_with_blank",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2 ")}; },
                 "ED3801-2"},
        CodeCase{"question_number_as_text",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_01_材質")}; },
                 "ED3802-2"},
        CodeCase{"question_name_differs",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_寸法")}; },
                 "ED3802-2"},
        CodeCase{"answer_absent",
                 [](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", "$")}; },
                 "ED3803-1"},
        CodeCase{"answer_without_underscore",
                 [](IfcText& f) {
                   // With no underscore there is nothing to split into number and name, so this is
                   // a fault of form even though 2 is the right answer number.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("2"))};
                 },
                 "ED3803-2"},
        CodeCase{"answer_number_not_integer",
                 [](IfcText& f) {
                   // The part before the underscore has to be an integer. X is none, so the value
                   // is rejected for its form before it is compared with the table.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("X_2"))};
                 },
                 "ED3803-2"},
        CodeCase{"answer_name_differs",
                 [](IfcText& f) {
                   // The form is right and the number 2 agrees; only the name Y differs from the
                   // table's X, which is the third suffix.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("2_Y"))};
                 },
                 "ED3803-3"},
        CodeCase{"answer_number_full_width",
                 [](IfcText& f) {
                   // A full-width ２ counts as the digit 2, so the number agrees with the table.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("２_X"))};
                 },
                 ""},
        CodeCase{"answer_number_arabic_indic_with_zero",
                 [](IfcText& f) {
                   // Two rules at once: Arabic-Indic digits are read by their value, and the
                   // leading zero is dropped, so ٠٢ becomes 2.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("٠٢_X"))};
                 },
                 ""},
        CodeCase{"answer_number_full_width_differs",
                 [](IfcText& f) {
                   // A full-width １ is a proper integer, so the form passes and the comparison of
                   // 1 with 2 fails. ED3803-2 here would mean that the digit had not been
                   // recognised.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("１_X"))};
                 },
                 "ED3803-3"},
        CodeCase{"answer_number_beyond_64_bits_differs",
                 [](IfcText& f) {
                   // The number is larger than 18446744073709551615, the highest unsigned 64-bit
                   // value. It is still an integer in form, so it has to count as a different
                   // answer and not as an unreadable one.
                   return P{code_property(f), quantity_property(f),
                            spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("99999999999999999999_X"))};
                 },
                 "ED3803-3"},
        CodeCase{"answer_number_with_point",
                 [](IfcText& f) {
                   // 2.0 equals 2 as a number but is not written as an integer, so the form check
                   // turns it down.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("2.0_X"))};
                 },
                 "ED3803-2"},
        CodeCase{"answer_number_with_zero",
                 [](IfcText& f) {
                   // Numbers are compared by value and not as text, so 02 agrees with 2.
                   return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", IfcText::label("02_X"))};
                 },
                 ""},
        CodeCase{"spec_checks_in_order",
                 [](IfcText& f) {
                   // The column follows the order of the checks and not the order in the set. The
                   // unexpected 備考 comes first, then the code's name, then the quantity, although
                   // both stand later in the set than the first condition. The conditions follow
                   // in set order: the first gives ED3802-2 for 01 and ED3803-3 for Y, the last
                   // gives ED3801-1.
                   return P{f.single("備考", "$"), spec_property(f, "規格_01_材質", "Q1_2", IfcText::label("2_Y")),
                            code_property(f, "1_2_3_4_5", IfcText::label("A")), quantity_property(f, "$"),
                            spec_property(f, "規格_1_材質", std::nullopt)};
                 },
                 "ED3800-1,ED3602-2,ED3701-1,ED3802-2,ED3803-3,ED3801-1"}),
    [](const auto& info) { return std::string(info.param.label); });

// Two walls with the same two faults give a count of 2 for each code in the file's dictionary,
// while each wall's own error column lists a code once.
TEST_F(Mvd13Test, CodesAreCountedPerOccurrenceInTheDictionary) {
  IfcText ifc("IFC4");
  // Each wall gets a set of its own. The code is one part short and the quantity is zero, which
  // gives ED3601-2 and ED3701-3. In IFC4 the project adds no row, so index 1 below is the second
  // wall.
  for (int i = 0; i < 2; ++i)
    ifc.attach(ifc.element("IFCWALL"),
               ifc.pset(SET, {code_property(ifc, "1_2_3_4"), quantity_property(ifc, "IFCREAL(0.)")}));
  convert(ifc);
  EXPECT_EQ(file_errors().at("ED3601-2").count, 2);
  EXPECT_EQ(file_errors().at("ED3701-3").count, 2);
  EXPECT_EQ(error_column(1), "ED3601-2,ED3701-3");
}

// A failed check reports a code but does not empty the row. The unknown code is kept as written,
// while the condition, correct in itself, yields nothing because no table row was found for the
// code.
TEST_F(Mvd13Test, FailedChecksStillStoreWhatTheFileHolds) {
  convert_set([](IfcText& f) {
    return P{code_property(f, "1_2_3_4_6"), quantity_property(f, IfcText::label("abc")), spec_property(f)};
  });
  EXPECT_EQ(error_column(), "ED3601-3,ED3701-2");
  EXPECT_EQ(quantities[0].continuous_code, "1_2_3_4_6");
  // Missing means that the property is there but holds no usable number. It differs from absent,
  // which is what a set with two quantity properties gives.
  EXPECT_EQ(quantities[0].quantity.kind(), Value::Kind::Missing);
  EXPECT_EQ(entry("数量_属性値").kind(), Value::Kind::Missing);
  EXPECT_EQ(quantities[0].spec, std::vector<std::string>{});
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{});
}

// Both properties hold the same code and still neither is taken, because the rule is about their
// number. The quantity is read regardless.
TEST_F(Mvd13Test, TwoCodePropertiesLeaveTheCodeAbsent) {
  convert_set([](IfcText& f) { return P{code_property(f), code_property(f), quantity_property(f, "IFCREAL(2.)")}; });
  EXPECT_EQ(quantities[0].continuous_code, std::nullopt);
  EXPECT_EQ(quantities[0].quantity, Value(2.0));
  EXPECT_TRUE(entry("体系コード_属性値").is_absent());
}

// 数量1 and 数量2 both count as the quantity property, so the name is matched by its beginning. With
// two candidates no value is picked.
TEST_F(Mvd13Test, TwoQuantityPropertiesLeaveTheQuantityAbsent) {
  convert_set([](IfcText& f) { return P{code_property(f), f.single("数量1", "$", "IFCREAL(1.)"), f.single("数量2", "$", "IFCREAL(2.)")}; });
  EXPECT_EQ(error_column(), "ED3700-1");
  EXPECT_TRUE(quantities[0].quantity.is_absent());
}

// Looks at the stored number alone and not at the error column, and expects the quantity row and
// the object entry to hold the same value.
TEST_F(Mvd13Test, QuantityNumbers) {
  struct Case {
    // Raw exchange-file text of the value, type name included, so that a case can choose between
    // real, integer, text and unset.
    std::string nominal;
    Value expected;
  } cases[] = {
      {"IFCREAL(12.5)", Value(12.5)},
      {"IFCINTEGER(7)", Value(7)},
      {"IFCLABEL('42')", Value(42)},
      {"IFCLABEL(' 3.25 ')", Value(3.25)},
      {"IFCLABEL('nan')", Value::missing()},
      {"IFCLABEL('１２')", Value(12)},
      {"IFCLABEL('1_000')", Value(1000)},
      {"IFCLABEL('१२.५')", Value(12.5)},
      {"IFCLABEL('99999999999999999999')", Value(1e20)},
      {"IFCLABEL('-1e400')", Value(-std::numeric_limits<double>::infinity())},
      {"IFCLABEL('abc')", Value::missing()},
      {"$", Value::missing()},
  };
  // Texts are read as numbers after blanks at the ends are dropped, with digits of other scripts
  // and underscores between digits accepted: 1_000 is 1000. A whole number too long for 64 bits
  // becomes the double 1e20. A text beyond the range of a double is stored as infinity, while nan
  // is stored as missing.
  for (const auto& c : cases) {
    objects.clear();
    quantities.clear();
    convert_set([&](IfcText& f) { return P{code_property(f), quantity_property(f, c.nominal)}; });
    EXPECT_EQ(quantities[0].quantity, c.expected) << c.nominal;
    EXPECT_EQ(entry("数量_属性値"), c.expected) << c.nominal;
  }
}

// Square and cubic metres become m2 and m3. The MILLI prefix leaves no trace, so millimetres also
// read m. A conversion unit gives its own name, and a gram gives no text, the same as having no
// unit.
TEST_F(Mvd13Test, UnitTexts) {
  struct Case {
    // A function and not an id, because the unit has to be written into the IfcText that is built
    // anew for each case.
    std::function<std::optional<int>(IfcText&)> unit;
    Value expected;
  } cases[] = {
      {[](IfcText& f) { return f.si_unit("SQUARE_METRE"); }, text("m2")},
      {[](IfcText& f) { return f.si_unit("CUBIC_METRE"); }, text("m3")},
      {[](IfcText& f) { return f.si_unit("METRE", "MILLI"); }, text("m")},
      {[](IfcText& f) { return f.si_unit("GRAM"); }, Value::absent()},
      {[](IfcText& f) { return f.conversion_unit("foot"); }, text("foot")},
      {[](IfcText&) { return std::nullopt; }, Value::absent()},
  };
  for (const auto& c : cases) {
    objects.clear();
    quantities.clear();
    // The property is written out here because quantity_property fixes its unit to cubic metres.
    convert_set([&](IfcText& f) { return P{code_property(f), f.single("数量", "1_2_3_4_5", "IFCREAL(1.)", c.unit(f))}; });
    EXPECT_EQ(entry("数量_属性単位"), c.expected);
  }
}

// Values that are not text are turned into text for the object entry. The forms are those of
// Python's str(): 2. becomes 2.0, exponents have at least two digits, booleans are capitalised and
// lists stand in round brackets. The codes that such answers cause are not looked at.
TEST_F(Mvd13Test, TextFormsOfSpecValues) {
  struct Case {
    std::string nominal;
    Value expected;
  } cases[] = {
      {"IFCREAL(2.)", text("2.0")},     {"IFCREAL(0.375)", text("0.375")}, {"IFCREAL(1.E-5)", text("1e-05")},
      {"IFCREAL(1.E16)", text("1e+16")}, {"IFCINTEGER(3)", text("3")},     {"IFCBOOLEAN(.F.)", text("False")},
      {"IFCCOMPLEXNUMBER((1.,2.5))", text("(1.0, 2.5)")}, {"$", Value::absent()},
  };
  for (const auto& c : cases) {
    objects.clear();
    quantities.clear();
    convert_set([&](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", c.nominal)}; });
    EXPECT_EQ(entry("規格_1_材質_属性値"), c.expected) << c.nominal;
  }
}

// Properties read recently are kept in a fixed number of places; a set with more properties
// than places still gives each property its own values.
TEST_F(Mvd13Test, EveryPropertyOfALargeSetKeepsItsOwnValues) {
  // Has to stay above the number of places, or no property would be pushed out and the test would
  // show nothing.
  constexpr int COUNT = 2500;
  convert_set([&](IfcText& f) {
    // k goes into name, description and value alike, so a mix-up between two properties shows. For
    // k = 7 they are 規格_7_材質, Q7_2 and 2_V7.
    P properties{code_property(f), quantity_property(f)};
    for (int k = 0; k < COUNT; ++k)
      properties.push_back(spec_property(f, "規格_" + std::to_string(k) + "_材質", "Q" + std::to_string(k) + "_2",
                                         IfcText::label("2_V" + std::to_string(k))));
    return properties;
  });
  // ASSERT stops at the first property that is wrong, instead of printing thousands of follow-up
  // failures.
  for (int k = 0; k < COUNT; ++k) {
    const std::string name = "規格_" + std::to_string(k) + "_材質";
    ASSERT_EQ(entry(name + "_属性値"), text(("2_V" + std::to_string(k)).c_str())) << name;
    ASSERT_EQ(entry(name + "_属性説明"), text(("Q" + std::to_string(k) + "_2").c_str())) << name;
  }
}

// The half-width ｻﾞ is two characters where the table has the single ザ, so the comparison has to
// join the sound mark to its letter as well as change widths. The answer adds full-width letters
// and a leading zero.
TEST_F(Mvd13Test, NamesAreComparedWidthInsensitively) {
  cwts = make_cwts({CwtsRow{.question_name = "ザイシツ", .answer_name = "AB"}});
  convert_set([](IfcText& f) {
    return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_ｻﾞｲｼﾂ", "Q1_2", IfcText::label("02_ＡＢ"))};
  });
  EXPECT_EQ(error_column(), "");
  // Names in the conditions come from the code data table.
  EXPECT_EQ(quantities[0].spec, std::vector<std::string>{"ザイシツ_AB"});
  // The numbers also take the table's form: the file's 02 appears as 2.
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{"10_20_1_ザイシツ_2_AB"});
}

// A table row with neither answer nor answer name accepts free text. The value is then taken whole
// as the name, with no number split off and no ED3803-2 for the lack of an underscore.
TEST_F(Mvd13Test, FreeAnswerTakesTheValueAsAnswerName) {
  // The question cell 7.0 has to read as 7 to agree with 規格_7_種別. The answer cell is missing, so
  // the 9 in the expected condition can only come from the answer code Q7_9.
  cwts = make_cwts({CwtsRow{}, CwtsRow{.question = Value(7.0), .question_name = "種別", .answer = Value::missing(),
                                       .answer_code = "Q7_9", .answer_name = Value::missing()}});
  convert_set([](IfcText& f) {
    return P{code_property(f), quantity_property(f), spec_property(f),
             spec_property(f, "規格_7_種別", "Q7_9", IfcText::label("鉄筋コンクリート"))};
  });
  EXPECT_EQ(error_column(), "");
  EXPECT_EQ(quantities[0].spec, (std::vector<std::string>{"材質_X", "種別_鉄筋コンクリート"}));
  EXPECT_EQ(quantities[0].processed_spec,
            (std::vector<std::string>{"10_20_1_材質_2_X", "10_20_7_種別_9_鉄筋コンクリート"}));
}

// Free text still has to be there: an unset value is reported as an absent answer, and no
// condition is stored for it.
TEST_F(Mvd13Test, FreeAnswerWithoutValueIsReported) {
  cwts = make_cwts({CwtsRow{.answer = Value::missing(), .answer_name = Value::missing()}});
  convert_set([](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "Q1_2", "$")}; });
  EXPECT_EQ(error_column(), "ED3803-1");
  EXPECT_EQ(quantities[0].processed_spec, std::vector<std::string>{});
}

// The cell holds the number 12 and the property the text 12. They are not treated as equal, so the
// answer code counts as unknown.
TEST_F(Mvd13Test, AnswerCodeCellsThatAreNumbersNeverMatch) {
  cwts = make_cwts({CwtsRow{.answer_code = Value(12)}});
  convert_set([](IfcText& f) { return P{code_property(f), quantity_property(f), spec_property(f, "規格_1_材質", "12")}; });
  EXPECT_EQ(error_column(), "ED3801-2");
}

// Two rows share the answer code Q2_1 and the first one has to win. Taking the second would
// compare with question 3, answer 5 and 小, and the clean error column would be lost. The last row
// serves the default condition.
TEST_F(Mvd13Test, FirstRowInTableOrderAndSortedConditions) {
  cwts = make_cwts({CwtsRow{.question = 2, .question_name = "寸法", .answer = 1, .answer_code = "Q2_1", .answer_name = "大"},
                    CwtsRow{.question = 3.9, .question_name = "寸法", .answer = 5.0, .answer_code = "Q2_1", .answer_name = "小"},
                    CwtsRow{}});
  convert_set([](IfcText& f) {
    return P{code_property(f), quantity_property(f), spec_property(f, "規格_2_寸法", "Q2_1", IfcText::label("1_大")),
             spec_property(f)};
  });
  EXPECT_EQ(error_column(), "");
  // spec keeps the order of the properties in the set, 寸法 before 材質. processed_spec is sorted, so
  // the text starting with 10_20_1 moves ahead of the one starting with 10_20_2.
  EXPECT_EQ(quantities[0].spec, (std::vector<std::string>{"寸法_大", "材質_X"}));
  EXPECT_EQ(quantities[0].processed_spec, (std::vector<std::string>{"10_20_1_材質_2_X", "10_20_2_寸法_1_大"}));
}

// Fractions are cut off towards zero and not rounded: 3.9 gives 3 and -2.5 gives -2. A missing
// cell, or one as large as 1e300, gives no text at all.
TEST(Mvd13Checks, CellIntegerText) {
  EXPECT_EQ(cell_integer_text(Value(3.0)), "3");
  EXPECT_EQ(cell_integer_text(Value(3.9)), "3");
  EXPECT_EQ(cell_integer_text(Value(-2.5)), "-2");
  EXPECT_EQ(cell_integer_text(Value(12)), "12");
  EXPECT_EQ(cell_integer_text(Value::missing()), std::nullopt);
  EXPECT_EQ(cell_integer_text(Value(1e300)), std::nullopt);
}

}  // namespace
}  // namespace velmora::ifc::testing
