/*
 * Checks how numbers are written as text, read back and rounded, for doubles and for the exact
 * Decimal type. The two kinds round differently: round_binary works on the stored binary value and
 * sends ties to the even digit, while Decimal works on the written digits and sends halves away
 * from zero. The readers return an empty optional for text they refuse, so cases expected to parse
 * are checked before use or compared with the optional itself. Decimal::parse accepts digits of
 * other scripts and single underscores, which parse_real refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/decimal.h"
#include "shared/number_text.h"

namespace velmora {
namespace {

struct RealCase {
  double value;
  const char* text;
};

class RealToText : public testing::TestWithParam<RealCase> {};

TEST_P(RealToText, ShortestRoundTripWithPointOrExponent) {
  // Comparing texts rather than values lets the cases tell -0.0 from 0.0 and include NaN, which
  // equals nothing.
  EXPECT_EQ(real_to_text(GetParam().value), GetParam().text);
}

// Plain notation runs from 0.0001 up to just below 1e16, and whole numbers get ".0". Outside that
// range an exponent of at least two digits is used, as in 1e-05. 0.1 + 0.2 needs all 17 digits to
// read back as the same double.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealToText,
    testing::Values(RealCase{12.0, "12.0"}, RealCase{0.375, "0.375"}, RealCase{0.1, "0.1"},
                    RealCase{-2.5, "-2.5"}, RealCase{0.0, "0.0"}, RealCase{-0.0, "-0.0"},
                    RealCase{0.0001, "0.0001"}, RealCase{0.00001, "1e-05"},
                    RealCase{0.000099, "9.9e-05"}, RealCase{1e15, "1000000000000000.0"},
                    RealCase{9999999999999998.0, "9999999999999998.0"},
                    RealCase{1e16, "1e+16"}, RealCase{1.5e20, "1.5e+20"},
                    RealCase{-1.5e-7, "-1.5e-07"}, RealCase{1e100, "1e+100"},
                    RealCase{0.1 + 0.2, "0.30000000000000004"},
                    RealCase{5e-324, "5e-324"},
                    RealCase{std::numeric_limits<double>::infinity(), "inf"},
                    RealCase{-std::numeric_limits<double>::infinity(), "-inf"},
                    RealCase{std::numeric_limits<double>::quiet_NaN(), "nan"}));

TEST(ValueToText, EachKind) {
  EXPECT_EQ(value_to_text(Value(42)), "42");
  EXPECT_EQ(value_to_text(Value(-7LL)), "-7");
  EXPECT_EQ(value_to_text(Value(3.0)), "3.0");
  EXPECT_EQ(value_to_text(Value("abc")), "abc");
  EXPECT_EQ(value_to_text(Value::boolean(true)), "True");
  EXPECT_EQ(value_to_text(Value::boolean(false)), "False");
  // A missing value and an absent one must stay distinct: the first is written as nan, the second
  // as empty text.
  EXPECT_EQ(value_to_text(Value::missing()), "nan");
  EXPECT_EQ(value_to_text(Value::absent()), "");
}

struct RoundCase {
  double value;
  int places;
  double expected;
};

class RoundBinary : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundBinary, RoundsTheExactBinaryValueTiesToEven) {
  const RoundCase& c = GetParam();
  double r = round_binary(c.value, c.places);
  EXPECT_EQ(r, c.expected) << c.value << " to " << c.places;
  // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; -0.0004 to 3 places must
  // give -0.0.
  EXPECT_EQ(std::signbit(r), std::signbit(c.expected)) << c.value;
}

// 2.5 and 3.5 are exact ties and go to 2 and 4. -2.675 is stored slightly closer to zero, so it
// gives -2.67. Negative places round before the point: 1234.5 at -1 gives 1230.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundBinary,
    testing::Values(
        RoundCase{0.0625, 3, 0.062},    // exact tie, even digit kept
        RoundCase{0.0635, 3, 0.064},    // binary value lies above the tie
        RoundCase{2.0005, 3, 2.001},    // binary value lies above the tie
        RoundCase{1.0005, 3, 1.0},      // binary value lies below the tie
        RoundCase{1.23456, 3, 1.235}, RoundCase{0.0004, 3, 0.0}, RoundCase{-0.0004, 3, -0.0},
        RoundCase{2.5, 0, 2.0}, RoundCase{3.5, 0, 4.0}, RoundCase{-2.675, 2, -2.67},
        RoundCase{1234.5, -1, 1230.0}, RoundCase{1e300, 3, 1e300},
        RoundCase{5e-324, 3, 0.0}, RoundCase{0.1, 2000, 0.1}));

TEST(RoundBinary, SpecialValuesPassThrough) {
  EXPECT_TRUE(std::isnan(round_binary(std::nan(""), 3)));
  EXPECT_EQ(round_binary(std::numeric_limits<double>::infinity(), 3),
            std::numeric_limits<double>::infinity());
}

TEST(ParseInteger, AcceptsAndRejects) {
  EXPECT_EQ(parse_integer("42"), 42);
  EXPECT_EQ(parse_integer(" -7 "), -7);
  EXPECT_EQ(parse_integer("+3"), 3);
  EXPECT_EQ(parse_integer("9223372036854775807"), 9223372036854775807LL);
  // A number too large for 64 bits is refused, not clamped to the largest value.
  for (const char* bad : {"", " ", "1.0", "1e3", "0x10", "+-1", "12a", "99999999999999999999",
                          "\xff"})
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
}

TEST(ParseReal, AcceptsDecimalNumbersAndWords) {
  EXPECT_EQ(parse_real("1.5"), 1.5);
  EXPECT_EQ(parse_real(" -2.5e3 "), -2500.0);
  EXPECT_EQ(parse_real(".5"), 0.5);
  EXPECT_EQ(parse_real("5."), 5.0);
  EXPECT_EQ(parse_real("+1E-2"), 0.01);
  EXPECT_EQ(parse_real("Infinity"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_real("-inf"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*parse_real("NaN")));
  // Unlike parse_integer, parse_real accepts values out of range: too large becomes an infinity
  // with the sign kept, too small becomes zero.
  EXPECT_EQ(parse_real("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_real("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_real("1e-400"), 0.0);
}

TEST(ParseReal, RejectsOtherTexts) {
  // Texts the program writes itself are ASCII; digits of other scripts are for read_number.
  for (const char* bad : {"", ".", "e5", "1e", "1.2.3", "0x10", "1,5", "--1", "+-1", "1_000",
                          "nan1", "\xe3\x80", "１２"})
    EXPECT_EQ(parse_real(bad), std::nullopt) << bad;
}

TEST(DecimalParse, ReadsExactValues) {
  struct Case {
    const char* text;
    const char* plain;
  };
  // The places written are kept, so " 1.50 " stays 1.50. A positive exponent scales the value but
  // drops no places: 1.5E+3 gives 1500.0, and -2.50e1 gives -25.00.
  for (const Case& c : {Case{"3.75", "3.75"}, Case{"30", "30"}, Case{"-0.0", "-0.0"},
                        Case{" 1.50 ", "1.50"}, Case{".5", "0.5"}, Case{"3.", "3"},
                        Case{"1.5e-05", "0.000015"}, Case{"1.5E+3", "1500.0"}, Case{"1E+3", "1000"},
                        Case{"-2.50e1", "-25.00"}, Case{"0.0e5", "0.0"},
                        Case{"\xef\xbc\x91\xef\xbc\x92.5", "12.5"},  // full-width digits
                        Case{"1_000.5", "1000.5"}, Case{"-१.५", "-1.5"}, Case{"٣e٢", "300"}}) {
    auto d = Decimal::parse(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->to_string(), c.plain) << c.text;
  }
}

TEST(DecimalParse, RejectsOtherTexts) {
  // An underscore must stand alone between two digits. Huge exponents are refused even when
  // leading zeros reduce the value: 0.01e10002 is 1e10000 and still fails.
  for (const char* bad : {"", ".", "-", "1e", "e3", "1.2.3", "abc", "1__0", "_1", "1_", "1e99999",
                          "1e+999999999", "-1e999999999999999999999", "0.01e10002", "nan", "inf", "1,5", "\xff"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

// Exponents far below any quantity: read, with digits beyond 10000 extra places rounded off,
// so that they cost no more than 1e-10000 does.
TEST(DecimalParse, TinyMagnitudesRoundOffBeyondTenThousandPlaces) {
  struct Case {
    const char* text;
    const char* one_place;
  };
  for (const Case& c : {Case{"1.0e-20000", "0.0"}, Case{"1e-999999999", "0.0"}, Case{"-1e-999999999", "-0.0"},
                        Case{"0e-999999999", "0.0"}, Case{"3e-99999999999999999999999", "0.0"},
                        Case{"0.05e-0", "0.1"}}) {
    auto d = Decimal::parse(c.text);
    ASSERT_TRUE(d) << c.text;
    // The bound is the 10000 extra places plus the few places written in the number itself.
    EXPECT_LE(d->scale(), 10002) << c.text;
    EXPECT_EQ(d->round_half_up(1).to_string(), c.one_place) << c.text;
  }
  // Up to 10000 places nothing is lost; beyond, halves round away from zero.
  EXPECT_TRUE((*Decimal::parse("1e-10000") + *Decimal::parse("-0.1e-9999")).is_zero());
  // 0.9e-10000 has one written place, so its last digit is still kept and the difference of
  // 1e-10001 is not zero.
  EXPECT_FALSE((*Decimal::parse("1e-10000") + *Decimal::parse("-0.9e-10000")).is_zero());
  // 5e-10001 is a half at the last kept place and becomes 1e-10000, which the second number
  // cancels; 4e-10001 below rounds to zero.
  EXPECT_TRUE((*Decimal::parse("5e-10001") + *Decimal::parse("-1e-10000")).is_zero());
  EXPECT_TRUE(Decimal::parse("4e-10001")->is_zero());
  // The exact sum lies just short of -0.05 and rounds to -0.0. If the tiny part were dropped, the
  // half would round to -0.1.
  EXPECT_EQ((*Decimal::parse("-0.05") + *Decimal::parse("1e-10000")).round_half_up(1).to_string(), "-0.0");
}

TEST(DecimalArithmetic, SumsExactlyAndKeepsNegativeZeroRules) {
  Decimal sum;
  for (const char* t : {"0.1", "0.2", "0.3"}) sum += *Decimal::parse(t);
  EXPECT_EQ(sum.to_string(), "0.6");
  // A sum takes the larger number of places, even when it is zero. Zero stays negative only if
  // both parts are negative zeros.
  EXPECT_EQ((*Decimal::parse("1.25") + *Decimal::parse("-1.25")).to_string(), "0.00");
  EXPECT_EQ((*Decimal::parse("-0.0") + *Decimal::parse("-0.00")).to_string(), "-0.00");
  EXPECT_EQ((*Decimal::parse("-0.0") + *Decimal::parse("0.0")).to_string(), "0.0");
  EXPECT_EQ(Decimal::parse("12345.678")->significant_digits(), 8u);
  EXPECT_EQ(Decimal::parse("0.000")->significant_digits(), 1u);
}

TEST(DecimalRounding, HalfAwayFromZeroKeepingSign) {
  struct Case {
    const char* text;
    int places;
    const char* expected;
  };
  // 1.005 gives 1.01 because the written digits form a true half, 9.95 carries into a new digit,
  // and 7 is padded to 7.0.
  for (const Case& c : {Case{"2.25", 1, "2.3"}, Case{"-2.25", 1, "-2.3"}, Case{"2.24", 1, "2.2"},
                        Case{"-0.04", 1, "-0.0"}, Case{"0.05", 1, "0.1"}, Case{"7", 1, "7.0"},
                        Case{"9.95", 1, "10.0"}, Case{"1.005", 2, "1.01"}}) {
    EXPECT_EQ(Decimal::parse(c.text)->round_half_up(c.places).to_string(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace velmora
