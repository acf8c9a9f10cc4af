#pragma once
// Exact decimal numbers for sums and half-up rounding without binary floating point.
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

#include "shared/util.h"

namespace velmora {

class Decimal {
 public:
  Decimal() = default;
  // Reads a decimal text by the is_float rules (read_number): white space around, sign,
  // any Unicode decimal digit, single underscores between digits, exponent. The places the
  // text writes after its point stay places of the number (1.5e3 is 1500.0, 1e3 is 1000); a
  // negative exponent adds places up to 10000 more, and digits finer than that are rounded
  // off, halves away from zero (1e-20000 is 0 in 10000 places). Nothing for anything else,
  // for nan and the infinities, and for magnitudes of 10^10000 and beyond.
  static std::optional<Decimal> parse(std::string_view text);
  // The exact value of a reading; nothing for nan and the infinities.
  static std::optional<Decimal> from_reading(const NumberReading& reading);

  Decimal operator+(const Decimal& other) const;
  Decimal& operator+=(const Decimal& other);
  bool is_negative() const { return negative_zero_ || sgn(coefficient_) < 0; }
  bool is_zero() const { return sgn(coefficient_) == 0; }
  // Number of digits after the point.
  int scale() const { return scale_; }
  // Plain notation with exactly scale() fractional digits (3.75, 30, -0.0).
  std::string to_string() const;
  // Rounds to the given number of fractional digits, halves away from zero; keeps the sign
  // of a negative value that rounds to zero.
  // Places must not be negative.
  Decimal round_half_up(int places) const;
  // Rounds to a multiple of a positive step, halves away from zero; the result has the
  // step's scale. Throws InvalidValueError for a step that is not positive.
  Decimal round_to_multiple(const Decimal& step) const;
  // Significant digits of the coefficient.
  std::size_t significant_digits() const;

 private:
  mpz_class coefficient_ = 0;  // value = coefficient_ * 10^-scale_
  int scale_ = 0;
  bool negative_zero_ = false;
};

}  // namespace velmora
