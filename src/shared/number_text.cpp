#include "shared/number_text.h"

#include <gmpxx.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "shared/util.h"

namespace velmora {

std::string real_to_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  double magnitude = std::fabs(value);
  bool fixed = magnitude >= 1e-4 && magnitude < 1e16;
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (fixed && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string integer_to_text(long long value) { return std::to_string(value); }

std::string value_to_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent: return "";
    case Value::Kind::Missing: return "nan";
    case Value::Kind::Integer: return integer_to_text(value.as_integer());
    case Value::Kind::Real: return real_to_text(value.as_real());
    case Value::Kind::Text: return value.text();
    case Value::Kind::Boolean: return value.as_bool() ? "True" : "False";
  }
  return "";
}

namespace {

// The nearest double to a decimal text made of ASCII digits, independent of the C locale.
double nearest_double(const std::string& text) {
  double result = 0.0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), result);
  if (r.ec == std::errc::result_out_of_range) {
    bool negative = !text.empty() && text[0] == '-';
    // Only underflow can occur here: a rounded value never exceeds the input's magnitude
    // by more than one unit in the last place.
    return negative ? -0.0 : 0.0;
  }
  return result;
}

}  // namespace

double round_binary(double value, int places) {
  if (!std::isfinite(value) || value == 0.0) return value;
  // A double has at most 1074 fractional digits, so more places change nothing.
  if (places > 1100) return value;
  if (places < -400) return std::signbit(value) ? -0.0 : 0.0;
  mpq_class exact(value);  // exact binary value
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(places >= 0 ? places : -places));
  mpq_class scaled = places >= 0 ? mpq_class(exact * scale) : mpq_class(exact / scale);
  scaled.canonicalize();
  mpz_class floor_part;
  mpz_fdiv_q(floor_part.get_mpz_t(), scaled.get_num_mpz_t(), scaled.get_den_mpz_t());
  mpq_class fraction = scaled - mpq_class(floor_part);
  int half = cmp(fraction, mpq_class(1, 2));
  if (half > 0 || (half == 0 && mpz_odd_p(floor_part.get_mpz_t()))) floor_part += 1;
  std::string text = floor_part.get_str(10);
  bool negative = std::signbit(value);
  if (floor_part == 0 && negative) text = "-0";
  text += places >= 0 ? "e-" + std::to_string(places) : "e" + std::to_string(-places);
  return nearest_double(text);
}

namespace {
// Texts the program and the workbooks write: ASCII digits only, no underscores.
constexpr NumberGrammar ASCII_GRAMMAR{.unicode_digits = false, .underscores = false, .words = true,
                                      .blanks_around = true, .minus = true};
}  // namespace

std::optional<long long> parse_integer(std::string_view text) {
  auto reading = read_number(text, ASCII_GRAMMAR);
  if (!reading) return std::nullopt;
  return reading->integer();
}

std::optional<double> parse_real(std::string_view text) {
  auto reading = read_number(text, ASCII_GRAMMAR);
  if (!reading) return std::nullopt;
  return reading->to_double();
}

}  // namespace velmora
