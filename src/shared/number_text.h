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

// Reads a whole text as an integer (optional blanks around, optional sign, decimal digits).
std::optional<long long> parse_integer(std::string_view text);
// Reads a whole text as a decimal floating-point number (as strtod, no hex, blanks around
// allowed); nothing when it is not one.
std::optional<double> parse_real(std::string_view text);

}  // namespace velmora
