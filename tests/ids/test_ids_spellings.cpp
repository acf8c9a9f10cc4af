// The patterns of the IDS against the checks they stand for: every spelling a check accepts
// must match (the IDS is never stricter); the spellings a check rejects should not, except
// where the pattern is wider on purpose.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ids/ids_evaluator.h"
#include "ids/ids_patterns.h"
#include "ifc/error_checker.h"
#include "shared/util.h"
#include "shared/utf8.h"

#include <unicode/regex.h>
#include <memory>

namespace velmora::ids_test {
namespace {

using ids::answer_spelling;

struct AnswerCase {
  Value answer;
  Value answer_name;
  std::string value;
  bool accepted;           // by the check
  bool wider = false;      // the pattern admits it although the check does not
  bool narrower = false;   // the check admits it, the pattern cannot (said in the instructions)
};

TEST(AnswerPattern, AdmitsEverySpellingTheAnswerCheckAdmits) {
  const AnswerCase cases[] = {
      {2, "AB", "2_AB", true},
      {2, "AB", "02_ＡＢ", true},                    // integer prefix, width-insensitive rest
      {2, "AB", " +2 _AB", true},                    // blanks and a sign around the number
      {2, "AB", "\u3000２\t_Ab", false},             // letter case counts
      {2, "AB", "\u3000２\t_AB", true},
      {2, "AB", "٢_AB", true},                        // another script's digit
      {2, "AB", "٣_AB", false, true},                 // ... passes whatever its value
      {2, "AB", "1٣_AB", false, true},
      {2, "AB", "-٢_AB", false, true},
      {2, "AB", "二_AB", false},                       // a numeral that is no decimal digit
      {2, "AB", "②_AB", false},
      {2, "AB", "第2_AB", false},
      {2, "AB", "2第_AB", false},
      {2, "AB", "٢x_AB", false},
      {2, "AB", "\t3_AB", false},
      {2, "AB", "\t2_AB", true},                      // blanks of every kind around the number
      {2, "AB", "\r\n 2\u3000\u2028_AB", true},
      {2, "AB", "\u000b2_AB", true, false, true},      // a blank XML cannot carry
      {2, "AB", "\U0001D7D0_AB", true, false, true},   // a digit beyond the 16-bit characters
      {2, "AB", "\u30003_AB", false},               // but not a blank
      {2, "AB", "X_AB", false},
      {2, "AB", "4_AB", false},
      {2, "AB", "~_AB", false},
      {2, "AB", "２X_AB", false},
      {2, "AB", "3_AB", false},
      {2, "AB", "22_AB", false},
      {2, "AB", "-2_AB", false},
      {2, "AB", "2.0_AB", false},
      {2, "AB", "2AB", false},
      {2, "AB", "AB_2", false},
      {2, "AB", "2_AB ", false},
      {2, "AB", "2_A B", false},
      {Value(2.0), "AB", "2_AB", true},               // a real cell reads as its integer
      {Value("2"), "AB", "2_AB", true},               // so does a text cell holding one
      {0, "無し", "0_無し", true},
      {0, "無し", "-00_無し", true},
      {0, "無し", "1_無し", false},
      {-1, "x", "-1_ｘ", true},
      {-1, "x", "1_x", false},
      {1, "ガス", "1_ガス", true},
      {1, "ガス", "1_ｶﾞｽ", true},                     // half-width kana with its sound mark
      {1, "ガス", "1_カﾞス", true},                   // a half-width mark joins a full-width kana
      {1, "ガス", "1_カ\u3099ス", false},             // a combining mark is not joined
      {1, "ﾊﾟｲﾌﾟ", "1_パイプ", true},
      {1, "Aﾞ", "1_A゛", true},                        // a mark that joins nothing stays spacing
      {1, "Aﾞ", "1_Ａﾞ", true},
      {1, "カ゛", "1_カﾞ", false},                     // would join: ガ
      {1, "A_B", "1_A_B", true},                      // the name may hold "_"
      {1, "A_B", "1_Ａ＿Ｂ", true},
      {1, "18-8-40(高炉)", "1_１８－８－４０（高炉）", true},
      {1, "18-8-40(高炉)", "1_18-8-40高炉", false},
      {1, "a$b^c|d.e*[f]\\", "1_a$b^c|d.e*[f]\\", true},  // pattern characters are plain
      {1, "a$b^c|d.e*[f]\\", "1_ab", false},
      {1, "a$b^c|d.e*[f]\\", "1_a$b^c", false},
      {1, "a b", "1_a\u3000b", true},                 // a space in either width
      {1, Value::missing(), "1_", true},              // 回答名称 missing: the empty name
      {1, Value::missing(), "1_x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " against " + ifc::cell_text(c.answer_name));
    const bool check = !ifc::check_answer_and_answer_name(c.value, c.answer, c.answer_name, "ED3803");
    ASSERT_EQ(check, c.accepted) << "the check itself";
    auto spelling = answer_spelling(c.answer, c.answer_name);
    ASSERT_TRUE(spelling);
    EXPECT_TRUE(pattern_matches_anchored_alike(spelling->pattern, spelling->canonical));
    EXPECT_EQ(pattern_matches_anchored_alike(spelling->pattern, c.value), (c.accepted && !c.narrower) || c.wider);
  }
}

TEST(AnswerPattern, NoneForAFreeAnswerOrAnAnswerWithoutANumber) {
  EXPECT_FALSE(answer_spelling(Value::missing(), Value::missing()));  // any value passes
  EXPECT_FALSE(answer_spelling(Value::missing(), Value(" ")));
  EXPECT_TRUE(ids::is_free_answer(Value::missing(), Value(" ")));
  // A name without a number: the check fails every value, so nothing is said.
  EXPECT_FALSE(answer_spelling(Value::missing(), Value("AB")));
  EXPECT_TRUE(ifc::check_answer_and_answer_name(std::string("1_AB"), Value::missing(), Value("AB"), "ED3803"));
}

struct NameCase {
  Value number;
  std::string question_name;
  std::string property_name;
  bool accepted;
};

TEST(SpecPropertyPattern, AdmitsTheNamesTheSpecNameCheckAdmits) {
  const NameCase cases[] = {
      {1, "ザイシツ", "規格_1_ザイシツ", true},
      {1, "ザイシツ", "規格_1_ｻﾞｲｼﾂ", true},
      {1, "ザイシツ", "規格_01_ザイシツ", false},  // the number is compared as text
      {1, "ザイシツ", "規格_１_ザイシツ", false},
      {1, "ザイシツ", "規格_1_ザイシツ_", false},
      {1, "ザイシツ", "規格1_ザイシツ", false},
      {12, "Size", "規格_12_Ｓｉｚｅ", true},
      {1, "A_B", "規格_1_Ａ＿Ｂ", true},
      {1, "A_B", "規格_1_A＿B", true},
      {1, "A_B", "規格_1_A_B", false},           // three "_"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property_name);
    const bool check = !ifc::check_spec_name_mvd13(c.property_name, c.number, Value(c.question_name), "ED3802");
    ASSERT_EQ(check, c.accepted) << "the check itself";
    const std::string pattern = ids::spec_property_pattern(*ifc::cell_integer_text(c.number), c.question_name);
    EXPECT_EQ(pattern_matches_anchored_alike(pattern, c.property_name), c.accepted);
  }
  // The pattern leads with the table's spelling.
  EXPECT_TRUE(ids::spec_property_pattern("1", "材質").starts_with("規格_1_材質"));
  EXPECT_TRUE(ids::spec_property_pattern("1", "A_B").starts_with("(規格_1_A＿B|"));
}

TEST(WorkTypeNamePattern, AdmitsTheNameWithASCIISpacesAnywhere) {
  const std::string name = "道路改良_橋梁下部_橋台工_橋台躯体工_コンクリート";
  const std::pair<std::string, bool> cases[] = {
      {name, true},
      {" 道路改良 _ 橋梁下部_橋台工_橋台躯体工_コンクリート  ", true},
      {"道路改良_橋梁下部_橋台工_橋台躯体工_コンクリート\u3000", false},  // only ASCII spaces go
      {"道路改良_橋梁下部_橋台工_橋台躯体工_ｺﾝｸﾘｰﾄ", false},              // compared exactly
      {"道路改良_橋梁下部_橋台工_橋台躯体工", false},
  };
  const std::string pattern = ids::work_type_name_pattern(name);
  EXPECT_TRUE(pattern.starts_with("(" + name + "|"));
  for (const auto& [value, accepted] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(remove_ascii_spaces(value) == name, accepted) << "the reader's rule";
    EXPECT_EQ(pattern_matches_anchored_alike(pattern, value), accepted);
  }
  // A table name holding a space: the value is compared without its spaces, so the name
  // without them, spaced anywhere, passes too.
  const std::string spaced = ids::work_type_name_pattern("A_B_C_D_衝突 A");
  EXPECT_TRUE(spaced.starts_with("(A_B_C_D_衝突 A|")) << spaced;
  for (const char* value : {"A_B_C_D_衝突 A", "A_B_C_D_衝突A", " A_B_C_D_ 衝突A "})
    EXPECT_TRUE(pattern_matches_anchored_alike(spaced, value)) << value;
}

TEST(SetNamePattern, AdmitsTheSetNamesReadForTheCodeVersion) {
  const std::pair<std::string, bool> cases[] = {
      {"工事工種体系_202504_01", true},
      {"工事工種体系_202504_01_橋台", true},
      {"工事工種体系_202504_01\n橋台", true},  // a line break after the version too
      {"工事工種体系X_202504_01", true},       // the version is read after the first "_"
      {"工事工種体系X_202404_01", false},
      {"工事工種体系_X_202504_01", false},
      {"工事工種体系_202504_02", false},
      {"工事工種体系_202404_01", false},
      {"数量情報_202504_01", false},
      {"工事工種体系", false},
  };
  const std::string pattern = ids::set_name_pattern("202504_01");
  for (const auto& [name, admitted] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pattern_matches_anchored_alike(pattern, name), admitted);
    // A name is admitted exactly when the reader takes it as a v1.3 set of this version.
    EXPECT_EQ(name.starts_with(ifc::MVD13_PREFIX) &&
                  !ifc::check_ifc_property_set_version(ifc::version_part_of(name), "202504_01"),
              admitted);
  }
}

TEST(AnswerPattern, DigitsAreTheDecimalDigitsTheNumberReaderTakes) {
  // Every character of the Basic Multilingual Plane: the pattern's digits are ICU's Nd, and a
  // one-digit answer number passes the pattern exactly when the check passes it. Digits other
  // than ASCII and full width pass whatever their value; every other character fails.
  const auto spelling = answer_spelling(Value(3), Value("AB"));
  ASSERT_TRUE(spelling);
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> nd(
      icu::RegexPattern::compile(icu::UnicodeString(u"\\p{Nd}"), 0, where, status));
  std::unique_ptr<icu::RegexPattern> ours(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8("[" + ids::digit_ranges() + "]"), 0, where, status));
  std::unique_ptr<icu::RegexPattern> answer(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8("(?:" + spelling->pattern + ")"), 0, where, status));
  ASSERT_TRUE(U_SUCCESS(status));
  auto matches = [&](icu::RegexPattern& re, const icu::UnicodeString& text) {
    std::unique_ptr<icu::RegexMatcher> m(re.matcher(text, status));
    return m->matches(status);
  };
  int digits = 0;
  for (char32_t c = 0x20; c <= 0xFFFD; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const icu::UnicodeString one(static_cast<UChar32>(c));
    const bool is_nd = matches(*nd, one);
    ASSERT_EQ(matches(*ours, one), is_nd) << std::hex << static_cast<unsigned>(c);
    digits += is_nd;
    if (is_unicode_whitespace(c) || c == '+' || c == '-') continue;
    std::string value;
    append_utf8(value, c);
    const bool check = !ifc::check_answer_and_answer_name(value + "_AB", Value(3), Value("AB"), "ED3803");
    const bool other_script = is_nd && !(c >= '0' && c <= '9') && !(c >= 0xFF10 && c <= 0xFF19);
    icu::UnicodeString text = one;
    text += icu::UnicodeString::fromUTF8("_AB");
    ASSERT_EQ(matches(*answer, text), check || other_script) << std::hex << static_cast<unsigned>(c);
  }
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_GT(digits, 300);  // ASCII, full width and the other scripts' digits
}

TEST(Alternation, StaysWholeWhenAPatternIsAnchored) {
  // A checker that writes ^ + pattern + $ must not anchor only the first and last alternative.
  const auto one = answer_spelling(Value(1), Value("A種"));
  const auto two = answer_spelling(Value(2), Value("B種"));
  ASSERT_TRUE(one && two);
  const std::string answers = ids::alternation({ids::literal_pattern(one->canonical), ids::literal_pattern(two->canonical),
                                                one->pattern, two->pattern});
  for (const char* value : {"1_A種X", "X2_B種", "1_A種 2_B種"}) {
    EXPECT_FALSE(anchored_matches(answers, value)) << value;
    EXPECT_FALSE(pattern_matches(answers, value)) << value;
  }
  EXPECT_TRUE(anchored_matches(answers, "01_Ａ種"));
  EXPECT_EQ(ids::alternation({"a", "a"}), "a");  // one alternative: no group
  // No "\\-" outside a class, which strict engines refuse.
  for (const char* n : {"-1", "5"}) {
    const std::string p = ids::integer_pattern(n);
    for (std::size_t at = p.find("\\-"); at != std::string::npos; at = p.find("\\-", at + 1))
      EXPECT_TRUE(p.rfind('[', at) != std::string::npos && p.find(']', at) != std::string::npos) << p;
    EXPECT_FALSE(p.starts_with("\\-"));
  }
}

TEST(AnswerPattern, LongValuesAreDecidedWithoutEndlessBacktracking) {
  // Applied as XML Schema reads it and anchored, within the evaluator's bound on steps.
  const auto one = answer_spelling(Value(1), Value("砂質土"));
  const auto two = answer_spelling(Value(2), Value("粘性土"));
  ASSERT_TRUE(one && two);
  const std::string answers = ids::alternation({ids::literal_pattern(one->canonical), ids::literal_pattern(two->canonical),
                                                one->pattern, two->pattern});
  auto repeat = [](const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string values[] = {repeat("あ", 4000), repeat("٣", 4000), repeat("1", 4000), repeat(" ", 4000),
                                repeat("\u3000", 3999) + "x", "1_" + repeat("砂", 4000), repeat("٣", 3999) + "_",
                                repeat(" ٣", 2000)};
  for (const auto& v : values) {
    SCOPED_TRACE(v.substr(0, 12));
    EXPECT_FALSE(pattern_matches_anchored_alike(answers, v));
  }
}

}  // namespace
}  // namespace velmora::ids_test
