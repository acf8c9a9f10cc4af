/*
 * Pins down the text and number helpers: splitting file lists, Unicode whitespace, reading numbers
 * in any script, exact decimal rounding, width and case conversion, and UTF-8 repair. Most tests
 * walk a table of inputs and expected results, and print the input when a row fails. Several
 * helpers are checked against each other, since is_float, float_value and integer_digits_text must
 * agree with read_number on the same text. The last test feeds pseudo-random bytes to many of the
 * helpers and checks properties instead of fixed results.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shared/decimal.h"
#include "shared/errors.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora {
namespace {

using testing::ElementsAre;
using Strings = std::vector<std::string>;

struct ExtractCase {
  const char* input;
  Strings expected;
};

class ExtractFiles : public testing::TestWithParam<ExtractCase> {};

// The search for ";" starts only after a point, so "C:/x;y/a.ifc" stays whole, while
// "C:/rev1.2;old/a.ifc" is cut inside the folder name because the point of "1.2" comes first.
TEST_P(ExtractFiles, SplitsAtTheFirstSeparatorAfterTheFirstPoint) {
  EXPECT_EQ(extract_files(GetParam().input), GetParam().expected) << GetParam().input;
}

// In "a.ifc;;b.ifc" the first ";" ends a piece, and the second precedes the next point, so it
// stays in ";b.ifc". A remainder without a point is dropped ("readme", "abc"), yet an empty or
// blank input comes back as a single piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFiles,
    testing::Values(
        ExtractCase{"a.ifc;b.ifc", {"a.ifc", "b.ifc"}},
        ExtractCase{"a.ifc;b.ifc;", {"a.ifc", "b.ifc"}},
        ExtractCase{"C:/a.ifc", {"C:/a.ifc"}},
        ExtractCase{"abc", {}},
        ExtractCase{"a.ifc;readme", {"a.ifc"}},
        ExtractCase{"C:/rev1.2/a.ifc;C:/rev1.2/b.ifc", {"C:/rev1.2/a.ifc", "C:/rev1.2/b.ifc"}},
        ExtractCase{"C:/x;y/a.ifc", {"C:/x;y/a.ifc"}},
        ExtractCase{"C:/rev1.2;old/a.ifc", {"C:/rev1.2", "old/a.ifc"}},
        ExtractCase{"a.ifc;;b.ifc", {"a.ifc", ";b.ifc"}},
        ExtractCase{"", {""}},
        ExtractCase{"   ", {"   "}},
        ExtractCase{"C:/a.ifc;C:/b.IFC", {"C:/a.ifc", "C:/b.IFC"}},
        ExtractCase{" a.ifc ; b.ifc ", {" a.ifc ", " b.ifc "}},
        ExtractCase{"\xe3\x80\x80", {"\xe3\x80\x80"}}));  // ideographic space only

TEST(Whitespace, UnicodeClasses) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u001C', U'\u001F', U'\u0085',
                     U'\u00A0', U'\u2028', U'\u2029', U'\u3000', U'\u2003'})
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  // Zero-width space and the byte order mark look blank but count as content. 0x110000 lies just
  // past the last Unicode code point and must give false as well.
  for (char32_t c : {U'a', U'0', U'\u200B', U'\uFEFF', U'\u0000', U'_', char32_t{0x110000}})
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
}

// ASCII is answered without the character database; it must agree with it everywhere.
TEST(Whitespace, AsciiAgreesWithTheCharacterDatabase) {
  for (UChar32 c = 0; c < 0x80; ++c) {
    // The general category alone is not enough: tab and line feed are control characters there,
    // and only their bidirectional class (segment and block separator) marks them as whitespace.
    const UCharDirection d = u_charDirection(c);
    const bool expected = u_charType(c) == U_SPACE_SEPARATOR || d == U_WHITE_SPACE_NEUTRAL ||
                          d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
    EXPECT_EQ(is_unicode_whitespace(static_cast<char32_t>(c)), expected) << c;
  }
}

TEST(Whitespace, EmptyOrWhitespaceTexts) {
  EXPECT_TRUE(is_empty_or_whitespace(""));
  EXPECT_TRUE(is_empty_or_whitespace(" \t\r\n"));
  EXPECT_TRUE(is_empty_or_whitespace("\xe3\x80\x80\xe3\x80\x80"));
  EXPECT_FALSE(is_empty_or_whitespace("\xe2\x80\x8b"));  // zero-width space
  EXPECT_FALSE(is_empty_or_whitespace(" 0 "));
  EXPECT_FALSE(is_empty_or_whitespace(" \xff "));  // an invalid byte is content
}

// A NaN number is empty, but the text "nan" is content; zero and false are real values and must
// not be taken for blanks.
TEST(IsEmptyValue, OnlyAbsentMissingAndBlankTexts) {
  EXPECT_TRUE(is_empty_value(Value::absent()));
  EXPECT_TRUE(is_empty_value(Value::missing()));
  EXPECT_TRUE(is_empty_value(Value(std::nan(""))));
  EXPECT_TRUE(is_empty_value(Value("")));
  EXPECT_TRUE(is_empty_value(Value(" \xe3\x80\x80")));
  EXPECT_FALSE(is_empty_value(Value("nan")));
  EXPECT_FALSE(is_empty_value(Value("0")));
  EXPECT_FALSE(is_empty_value(Value(0)));
  EXPECT_FALSE(is_empty_value(Value(0.0)));
  EXPECT_FALSE(is_empty_value(Value::boolean(false)));
}

TEST(IsFloat, AcceptedTexts) {
  // Underscores may stand between digits in every part of the number, so "1_0.2_5e1_0" reads as
  // 10.25e10.
  for (const char* t : {"1.5", " 1.5 ", "1_000", "-inf", "NAN", "+Infinity", "iNf", ".5", "5.",
                        "1e5", "1E-5", "-1.5e+3", "1_0.2_5e1_0",
                        "\xef\xbc\x91\xef\xbc\x92",            // full-width 12
                        "\xd9\xa3.\xd9\xa5",                   // Arabic-Indic 3.5
                        "\xe3\x80\x80" "7\xe3\x80\x80"})       // ideographic spaces around
    EXPECT_TRUE(is_float(t)) << t;
}

TEST(IsFloat, RejectedTexts) {
  // Only digits are accepted from other scripts, not punctuation: the last text of the second row
  // is a full-width full stop, which is no decimal point. An underscore needs a digit on both
  // sides, which rules out "1_.5" and "1._5".
  for (const char* t : {"1,5", "", " ", "0x10", "1.2.3", "1__000", "_1", "1_", "1_.5", "1._5",
                        "e5", "1e", ".", "+-1", "nan1", "infinit", "1 000", "\xef\xbc\x8e",
                        "\xff", "1\xff"})
    EXPECT_FALSE(is_float(t)) << t;
}

TEST(IsFloat, Values) {
  EXPECT_TRUE(is_float(Value(3)));
  EXPECT_TRUE(is_float(Value(2.5)));
  // Missing passes as a number while absent does not, although is_empty_value treats the two
  // alike.
  EXPECT_TRUE(is_float(Value::missing()));
  EXPECT_TRUE(is_float(Value(" 2 ")));
  EXPECT_FALSE(is_float(Value("two")));
  EXPECT_FALSE(is_float(Value::absent()));
  EXPECT_TRUE(is_float(std::string("4")));
}

// The reading behind is_float: digits of any script become their ASCII values, single
// underscores between digits are dropped, and the double, the exact digits and the integer
// all come from that one reading.
struct ReadingCase {
  const char* text;
  // The ASCII spelling drops a plus sign in front, keeps leading zeros and writes the exponent
  // with a small "e" and a sign: "2e3" becomes "2e+3".
  const char* ascii;
  double value;
  const char* integer;  // integer_digits_text; nullptr when the text is not an integer form
};

class NumberReadingOf : public testing::TestWithParam<ReadingCase> {};

TEST_P(NumberReadingOf, GivesOneNumberWhateverTheDigits) {
  const ReadingCase& c = GetParam();
  auto r = read_number(c.text);
  ASSERT_TRUE(r) << c.text;
  EXPECT_EQ(r->ascii(), c.ascii) << c.text;
  EXPECT_EQ(r->to_double(), c.value) << c.text;
  // -0.0 equals 0.0 in the comparison above, so the sign of a zero, as in "-0" or "-1e-400", needs
  // its own check.
  EXPECT_EQ(std::signbit(r->to_double()), std::signbit(c.value)) << c.text;
  EXPECT_EQ(float_value(c.text), c.value) << c.text;
  // The null pointer has to be branched on, since a std::string must not be built from it. Unlike
  // ascii(), the integer text loses leading zeros and the sign of zero: "-007" gives "-7" and "-0"
  // gives "0".
  if (c.integer)
    EXPECT_EQ(integer_digits_text(c.text), std::string(c.integer)) << c.text;
  else
    EXPECT_EQ(integer_digits_text(c.text), std::nullopt) << c.text;
}

// Numbers too large for a double read as infinity and are not rejected; finite_float_value is the
// helper that refuses them.
constexpr double INF = std::numeric_limits<double>::infinity();

// The exponent cannot be judged by itself. In "0.001e311" it is past the double range, but the
// value is 1e308; "0e99999999999" is still zero; and an exponent of many zeros and a 2 is just 2,
// giving 100. Exponents such as 99999999999 do not fit 32 bits, so they must lead to infinity or
// zero without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberReadingOf,
    testing::Values(ReadingCase{"12", "12", 12.0, "12"},
                    ReadingCase{"１２", "12", 12.0, "12"},                 // full width
                    ReadingCase{"٣٤", "34", 34.0, "34"},                   // Arabic-Indic
                    ReadingCase{"१२३", "123", 123.0, "123"},               // Devanagari
                    ReadingCase{"๑๒.๕", "12.5", 12.5, nullptr},            // Thai
                    ReadingCase{"1_000", "1000", 1000.0, "1000"},
                    ReadingCase{"１_０００", "1000", 1000.0, "1000"},
                    ReadingCase{"　１２　", "12", 12.0, "12"},
                    ReadingCase{" +7 ", "7", 7.0, "7"},
                    ReadingCase{"-0", "-0", -0.0, "0"},
                    ReadingCase{"００７", "007", 7.0, "7"},
                    ReadingCase{"-००७", "-007", -7.0, "-7"},
                    ReadingCase{"99999999999999999999", "99999999999999999999", 1e20, "99999999999999999999"},
                    ReadingCase{"10.5", "10.5", 10.5, nullptr},
                    ReadingCase{"-1_2.5e+0_1", "-12.5e+01", -125.0, nullptr},
                    ReadingCase{"２e３", "2e+3", 2000.0, nullptr},
                    ReadingCase{"1.5E-3", "1.5e-3", 0.0015, nullptr},
                    ReadingCase{".5", ".5", 0.5, nullptr},
                    ReadingCase{"5.", "5.", 5.0, nullptr},
                    ReadingCase{"0.0", "0.0", 0.0, nullptr},
                    ReadingCase{"1e400", "1e+400", INF, nullptr},
                    ReadingCase{"-1e400", "-1e+400", -INF, nullptr},
                    ReadingCase{"1e-400", "1e-400", 0.0, nullptr},
                    ReadingCase{"-1e-400", "-1e-400", -0.0, nullptr},
                    ReadingCase{"0.001e311", "0.001e+311", 1e308, nullptr},
                    ReadingCase{"1e0000000000000000000002", "1e+0000000000000000000002", 100.0, nullptr},
                    ReadingCase{"1e99999999999", "1e+99999999999", INF, nullptr},
                    ReadingCase{"1e-99999999999", "1e-99999999999", 0.0, nullptr},
                    ReadingCase{"0e99999999999", "0e+99999999999", 0.0, nullptr},
                    ReadingCase{"inf", "inf", INF, nullptr},
                    ReadingCase{"-Infinity", "-inf", -INF, nullptr}));

// NaN is unequal to itself, so it cannot be a row of the table above, whose values are compared
// with EXPECT_EQ.
TEST(NumberReading, NotANumberIsAWord) {
  auto r = read_number(" NaN ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, NumberReading::Kind::NotANumber);
  EXPECT_EQ(r->ascii(), "nan");
  EXPECT_TRUE(std::isnan(r->to_double()));
  EXPECT_EQ(integer_digits_text("nan"), std::nullopt);
}

TEST(NumberReading, RejectsWhatIsFloatRejects) {
  // Characters with a numeric meaning are not enough: "½", "²" and "Ⅻ" are no decimal digits, and
  // the full-width comma, the full-width "Ｅ" and the mathematical minus sign are not mapped to
  // ASCII.
  for (const char* t : {"", " ", "1__0", "_1", "1_", "1 000", "１，０", "−5", "１.５Ｅ３", "½", "²",
                        "Ⅻ", "0x10", "nan1", "++1", "1e", "e1", "ÿ", "１ÿ"}) {
    EXPECT_FALSE(read_number(t)) << t;
    EXPECT_FALSE(is_float(t)) << t;
    EXPECT_EQ(float_value(t), std::nullopt) << t;
  }
}

TEST(NumberReading, FiniteValuesOnly) {
  for (const char* t : {"inf", "-inf", "nan", "Infinity", "1e400", "-1e400", "1e99999999999", "abc"})
    EXPECT_EQ(finite_float_value(t), std::nullopt) << t;
  EXPECT_EQ(finite_float_value("１２.５"), 12.5);
  // Underflow gives a finite zero and is accepted, whereas overflow gives infinity and is refused.
  EXPECT_EQ(finite_float_value("1e-400"), 0.0);
  EXPECT_EQ(finite_float_value("-1.7976931348623157e308"), -1.7976931348623157e308);
}

TEST(NumberReading, IntegersWithinRange) {
  EXPECT_EQ(integer_value("9223372036854775807"), 9223372036854775807LL);
  // The negative range reaches one further than the positive one, so the sign has to be known
  // before the limit is applied. The limit is spelled through numeric_limits because
  // 9223372036854775808 does not fit a long long literal.
  EXPECT_EQ(integer_value("-9223372036854775808"), std::numeric_limits<long long>::min());
  EXPECT_EQ(integer_value("9223372036854775808"), std::nullopt);
  EXPECT_EQ(integer_value("１_０００"), 1000);
  EXPECT_EQ(integer_value("-٣"), -3);
  // "1.0" and "1e3" are whole numbers in value, but a point or an exponent rules out the integer
  // form.
  for (const char* t : {"1.0", "1e3", "1.", "inf", "nan", "abc", ""}) EXPECT_EQ(integer_value(t), std::nullopt) << t;
}

// Holds strings and not char pointers, because the longest expected result is put together at run
// time.
struct RoundCase {
  std::string input;
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.input; }

// Plain tests below use the same suite name without this fixture. They do not clash, as the
// table's tests are registered under the prefix "Cases/".
class RoundHalfUp : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfUp, DefaultStep) {
  EXPECT_EQ(round_half_up(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundHalfUp,
    testing::Values(RoundCase{"2.25", "2.3"}, RoundCase{"2.35", "2.4"},
                    RoundCase{"-2.25", "-2.3"}, RoundCase{"12.04", "12.0"},
                    RoundCase{"3.", "3.0"}, RoundCase{"1.5e-05", "0.0"},
                    RoundCase{"0.05", "0.1"}, RoundCase{"-0.05", "-0.1"},
                    RoundCase{"-0.04", "-0.0"}, RoundCase{"-0.0", "-0.0"},
                    RoundCase{"7", "7"}, RoundCase{"1e-05", "1e-05"}, RoundCase{"nan", "nan"},
                    RoundCase{"inf", "inf"}, RoundCase{"12", "12"}, RoundCase{" 2.25 ", "2.3"},
                    RoundCase{".95", "1.0"}, RoundCase{"2.5E+2", "250.0"},
                    RoundCase{"123456789012345678901234567.04", "123456789012345678901234567.0"},
                    // Exact at any size.
                    RoundCase{"1234567890123456789012345678.9", "1234567890123456789012345678.9"},
                    RoundCase{"9999999999999999999999999999.95", "10000000000000000000000000000.0"},
                    RoundCase{"1.5e30", "1500000000000000000000000000000.0"},
                    RoundCase{"-1.5e30", "-1500000000000000000000000000000.0"},
                    RoundCase{"1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"}));

TEST(RoundHalfUp, OtherSteps) {
  EXPECT_EQ(round_half_up("2.345", "0.01"), "2.35");
  EXPECT_EQ(round_half_up("2.5", "1"), "3");
  // The step is a multiple to round to, not just a number of places: 1.26 / 0.5 = 2.52, which
  // rounds to 3, and 3 * 0.5 = 1.5.
  EXPECT_EQ(round_half_up("1.26", "0.5"), "1.5");
}

// A number already read rounds as its plain text does, fraction or none.
TEST(RoundHalfUp, ReadNumberRoundsAsItsText) {
  const Decimal one_place = *Decimal::parse("0.1");
  for (const char* text : {"2.25", "-2.25", "12.04", "3.", "1.5e-05", "-0.04", "-0.0", "7", "2.5E+2", "0.00",
                           "123456789012345678901234567.04", "1e3", "1234567890123456789012345678.96", "1.5e30"}) {
    const Decimal value = *Decimal::parse(text);
    // Compared with the number's own text and not with the table's, since the spelling of a text
    // can change its result.
    EXPECT_EQ(round_half_up(value, one_place), round_half_up(value.to_string())) << text;
  }
  EXPECT_EQ(round_half_up(*Decimal::parse("2.345"), *Decimal::parse("0.01")), "2.35");
  // The tenths round up to a full unit here, so the carry must run into a whole part of 28 digits,
  // more than a double can hold exactly.
  EXPECT_EQ(round_half_up(*Decimal::parse("1234567890123456789012345678.96"), one_place),
            "1234567890123456789012345679.0");
}

// Every bad text contains a point, because texts without one, such as "nan", can be returned as
// they are and would not throw.
TEST(RoundHalfUp, InvalidTextsFail) {
  // 1.0e20000 is a decimal number, but beyond any magnitude the exact reading holds.
  for (const char* bad : {"a.b", "1.2.3", ".", "nan.", "1.5x", "1.0e20000", "1.\xff"})
    EXPECT_THROW(round_half_up(bad), InvalidValueError) << bad;
  // A step of zero has no multiples to round to, so it is refused like a step that is no number.
  EXPECT_THROW(round_half_up("1.5", "0"), InvalidValueError);
  EXPECT_THROW(round_half_up("1.5", "x"), InvalidValueError);
}

TEST(NormalizeToFull, Mapping) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A half-width kana and its voicing mark are two code points that must merge into one, so the
  // mark cannot be converted before looking at the character in front of it. Invalid bytes pass
  // through unchanged. The last literal is split because "b" is a hex digit and would otherwise
  // become part of the \xff escape.
  for (const Case& c : {
           Case{"ｶﾞ", "ガ"}, Case{"ﾊﾟﾋﾞﾌﾟ", "パビプ"}, Case{"ｳﾞ", "ヴ"}, Case{"ﾜﾞ", "ヷ"},
           Case{"ｱﾞ", "ア゛"},        // no precomposed form: the mark stays visible
           Case{"ﾞｶ", "゛カ"},        // a mark with nothing before it
           Case{"ｺﾝｸﾘｰﾄ", "コンクリート"}, Case{"｢ｱ｣､｡･", "「ア」、。・"},
           Case{"abc XYZ 09", "ａｂｃ　ＸＹＺ　０９"}, Case{"!~", "！～"},
           Case{"全角カナ", "全角カナ"}, Case{"", ""}, Case{"a\xff" "b", "ａ\xffｂ"}}) {
    EXPECT_EQ(normalize_to_full(c.input), c.expected) << c.input;
  }
  // Both sides of a comparison become equal whichever width they started in.
  EXPECT_EQ(normalize_to_full("ﾎﾞﾙﾄ M12"), normalize_to_full("ボルト　Ｍ１２"));
}

TEST(SnakeToCamelCase, Rule) {
  struct Case {
    const char* name;
    bool capitalize;
    const char* expected;
  };
  // A letter is capitalized after a digit as well as after an underscore: "A1B_C" gives "a1BC",
  // not "a1bC". The flag decides only the case of the first letter, and repeated underscores
  // vanish together.
  for (const Case& c : {Case{"CODE_L0", true, "CodeL0"}, Case{"CROSS_SECT_STA", true, "CrossSectSta"},
                        Case{"CROSS_SECT_STA", false, "crossSectSta"}, Case{"A_B3C", false, "aB3C"},
                        Case{"A_B3C", true, "AB3C"}, Case{"A1B_C", false, "a1BC"},
                        Case{"X__Y", false, "xY"}, Case{"", true, ""}, Case{"SIDE", true, "Side"}}) {
    EXPECT_EQ(snake_to_camel_case(c.name, c.capitalize), c.expected) << c.name;
  }
}

TEST(SnakeToCamelCase, CivilColumnValuesFollowTheRule) {
  // Names and values are matched by index, so a new column has to be added at the same position in
  // both lists, with a value that follows the rule.
  for (std::size_t i = 0; i < DFCivilColumn::MEMBER_NAMES.size(); ++i)
    EXPECT_EQ(snake_to_camel_case(DFCivilColumn::MEMBER_NAMES[i], true),
              DFCivilColumn::MEMBER_VALUES[i]);
}

TEST(NumericPatterns, Matching) {
  struct Case {
    const char* text;
    bool numeric;
    bool positive;
  };
  // Stricter than is_float: surrounding blanks, underscores and "nan" all fail, though full-width
  // digits pass. The whole text has to match, including its end, so "1\n" is refused. The positive
  // form refuses a minus sign even on zero ("-0") but allows a plus.
  for (const Case& c : {Case{"12", true, true}, Case{"-3.", true, false}, Case{".5", true, true},
                        Case{"+1.5e-3", true, true}, Case{"-0", true, false},
                        Case{"1E+10", true, true}, Case{"\xef\xbc\x91\xef\xbc\x92", true, true},
                        Case{"1,000", false, false}, Case{"", false, false}, Case{"1e", false, false},
                        Case{".", false, false}, Case{" 1", false, false}, Case{"1 ", false, false},
                        Case{"1_000", false, false}, Case{"nan", false, false},
                        Case{"+-1", false, false}, Case{"1\n", false, false},
                        Case{"\xff", false, false}}) {
    EXPECT_EQ(matches_numeric(c.text), c.numeric) << c.text;
    EXPECT_EQ(matches_positive_numeric(c.text), c.positive) << c.text;
  }
}

TEST(TextHelpers, StripSplitJoin) {
  EXPECT_EQ(strip("\xe3\x80\x80 a b\t\n"), "a b");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(strip("\xff "), "\xff");
  // Only the ASCII space goes, inside the text too; the ideographic space stays, although strip
  // removes it at the ends.
  EXPECT_EQ(remove_ascii_spaces(" a b\xe3\x80\x80 "), "ab\xe3\x80\x80");
  EXPECT_THAT(split("a,,b", ","), ElementsAre("a", "", "b"));
  // Splitting never gives an empty list here: an empty text is one empty piece, and a separator at
  // the end adds another empty piece.
  EXPECT_THAT(split("", ","), ElementsAre(""));
  EXPECT_THAT(split("a::b::", "::"), ElementsAre("a", "b", ""));
  EXPECT_THROW(split("a", ""), InvalidValueError);
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ","), "");
}

TEST(TextHelpers, CodePointsAndInvalidUtf8) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  EXPECT_EQ(code_point_count("日本語"), 3u);
  EXPECT_EQ(code_point_count("\xf0\x9f\x98\x80"), 1u);
  // Bytes that form no valid character count one each, so a surrogate written in three bytes
  // counts 3. sanitize_utf8 puts one U+FFFD for each such byte, which keeps the count the same
  // before and after.
  EXPECT_EQ(code_point_count("a\xff\xfe"), 3u);
  EXPECT_EQ(code_point_count("\xe6\x97"), 2u);          // truncated sequence
  EXPECT_EQ(code_point_count("\xc0\xaf"), 2u);          // overlong form
  EXPECT_EQ(code_point_count("\xed\xa0\x80"), 3u);      // surrogate
  EXPECT_EQ(sanitize_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(sanitize_utf8("日本"), "日本");
}

// Arbitrary bytes (biased towards UTF-8 lead bytes, digits and signs) never crash a helper,
// and the helpers keep their invariants.
TEST(PathTextFileName, TakesTheTextAfterEitherSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\m\\a.ifc", "a.ifc"},
      {"/m/b.xml", "b.xml"},
      {"c.xlsx", "c.xlsx"},
      {"/m/x\\y.xml", "y.xml"},  // a backslash in a Linux file name separates too
      {"m\\n/z.ifc", "z.ifc"},
      {"m/", ""},
      {"", ""},
      {"/m/測点 ①.xml", "測点 ①.xml"},
  };
  // Works on the text alone, so the result is the same on every system, unlike std::filesystem,
  // where a backslash separates folders only on Windows.
  for (const auto& [path, name] : cases) EXPECT_EQ(path_text_file_name(path), name) << path;
}

TEST(TextHelpers, ArbitraryBytes) {
  // The seed is fixed and the numbers are taken by remainder, not through a standard distribution,
  // whose results differ between libraries. A failing round can thus be repeated.
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789.+-eE_ ;\x80\xbf\xc3\xe3\xef\xf0\xff\xbc\x91";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Lengths run from 0 to 11, so the empty text is covered too.
    std::size_t n = rng() % 12;
    // About one byte in three is arbitrary and the rest come from the alphabet, which makes
    // near-valid numbers and broken UTF-8 sequences far more frequent than pure noise would.
    for (std::size_t i = 0; i < n; ++i)
      text += (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    std::string clean = sanitize_utf8(text);
    // Repairing a repaired text must change nothing, and the same holds for strip below.
    EXPECT_EQ(sanitize_utf8(clean), clean);
    EXPECT_LE(code_point_count(text), text.size());
    EXPECT_EQ(code_point_count(clean), code_point_count(text));
    EXPECT_EQ(strip(strip(text)), strip(text));
    // The results of these four calls are not checked; they only have to return without throwing.
    normalize_to_full(text);
    snake_to_camel_case(text, true);
    is_float(text);
    matches_numeric(text);
    for (const std::string& p : extract_files(text)) EXPECT_LE(p.size(), text.size());
    // Most of these texts are no numbers, so InvalidValueError is an accepted outcome; an
    // exception of another type still fails the test.
    try {
      round_half_up(text);
    } catch (const InvalidValueError&) {
    }
  }
}

}  // namespace
}  // namespace velmora
