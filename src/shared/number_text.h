#pragma once
// Number texts shared by the readers and writers.
#include <optional>
#include <string>
#include <string_view>

#include "shared/value.h"

namespace velmora {

// Shortest round-trip text of a double: at least one digit after the point for magnitudes
// from 0.0001 up to but excluding 1e16 (12.0, 0.375), exponent form otherwise with a sign and
// at least two exponent digits (1e-05, 1e+16); nan, inf, -inf for the specials.
std::string real_to_text(double value);
std::string integer_to_text(long long value);
// Integer in digits, real by real_to_text, text unchanged, boolean True/False, missing nan,
// absent the empty text.
std::string value_to_text(const Value& value);

// Rounds to the given decimal places on the exact binary value, ties to the even digit.
double round_binary(double value, int places);

// Number texts written by the program itself or typed by the workbook reader (ASCII digits,
// no underscores, blanks around allowed). A text that passed a number check is read with
// the is_float reading of shared/util.h instead.
// A whole integer text (sign and digits) within the range of a 64-bit integer.
std::optional<long long> parse_integer(std::string_view text);
// A decimal floating-point number (as strtod, no hex) or nan, inf, infinity.
std::optional<double> parse_real(std::string_view text);

}  // namespace velmora
