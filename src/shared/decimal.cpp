#include "shared/decimal.h"

#include <algorithm>
#include <cstdlib>

#include "shared/errors.h"
#include "shared/util.h"

namespace velmora {

namespace {

// A magnitude of 10^MAX_ORDER or more is no quantity; its digits would only exhaust memory.
constexpr long long MAX_ORDER = 10000;
// How many places an exponent may add to the places the text writes; finer digits are rounded
// off, so that 1e-999999999 costs no more than 1e-10000.
constexpr long long MAX_SHIFT = 10000;
// Exponent digits beyond this value all mean the same: far out of either bound.
constexpr long long EXPONENT_CAP = 1'000'000'000'000LL;

mpz_class power_of_ten(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

long long exponent_of(const NumberReading& reading) {
  if (!reading.exponent) return 0;
  long long exponent = 0;
  for (char c : reading.exponent_digits) exponent = std::min(exponent * 10 + (c - '0'), EXPONENT_CAP);
  return reading.exponent_negative ? -exponent : exponent;
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::optional<NumberReading> reading = read_number(text);
  if (!reading) return std::nullopt;
  return from_reading(*reading);
}

std::optional<Decimal> Decimal::from_reading(const NumberReading& reading) {
  if (reading.kind != NumberReading::Kind::Finite) return std::nullopt;
  const std::string all = reading.integer_digits + reading.fraction_digits;
  const long long places = static_cast<long long>(reading.fraction_digits.size());
  const long long exponent = exponent_of(reading);
  const std::size_t first = all.find_first_not_of('0');

  Decimal d;
  if (first == std::string::npos) {
    // Zero keeps the places its text shows, however its exponent shifts them.
    d.scale_ = static_cast<int>(std::min(places + std::max(-exponent, 0LL), places + MAX_SHIFT));
    d.negative_zero_ = reading.negative;
    return d;
  }
  // Order of the first significant digit: 0 for units, -1 for tenths.
  const long long order = static_cast<long long>(reading.integer_digits.size()) - 1 -
                          static_cast<long long>(first) + exponent;
  if (order >= MAX_ORDER) return std::nullopt;
  // The places the text writes stay (1.5e3 is 1500.0); a negative exponent adds its own.
  const long long exact_scale = places - exponent;
  const long long scale = std::min(std::max(exact_scale, places), places + MAX_SHIFT);
  d.coefficient_ = mpz_class(all.substr(first), 10);
  if (scale > exact_scale) {
    d.coefficient_ *= power_of_ten(static_cast<unsigned long>(scale - exact_scale));
  } else if (scale < exact_scale) {
    const long long drop = exact_scale - scale;
    if (drop > static_cast<long long>(all.size() - first)) {
      d.coefficient_ = 0;  // below half of the last place kept
    } else {
      const mpz_class divisor = power_of_ten(static_cast<unsigned long>(drop));
      mpz_class q, rem;
      mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), d.coefficient_.get_mpz_t(), divisor.get_mpz_t());
      if (2 * rem >= divisor) q += 1;
      d.coefficient_ = q;
    }
  }
  d.scale_ = static_cast<int>(scale);
  if (reading.negative) {
    if (d.coefficient_ == 0)
      d.negative_zero_ = true;
    else
      d.coefficient_ = -d.coefficient_;
  }
  return d;
}

Decimal Decimal::operator+(const Decimal& other) const {
  Decimal r;
  int scale = std::max(scale_, other.scale_);
  mpz_class a = coefficient_ * power_of_ten(static_cast<unsigned long>(scale - scale_));
  mpz_class b = other.coefficient_ * power_of_ten(static_cast<unsigned long>(scale - other.scale_));
  r.coefficient_ = a + b;
  r.scale_ = scale;
  // As in decimal arithmetic: an exact zero sum is negative only when both terms were.
  r.negative_zero_ = r.coefficient_ == 0 && is_negative() && other.is_negative();
  return r;
}

Decimal& Decimal::operator+=(const Decimal& other) {
  *this = *this + other;
  return *this;
}

std::string Decimal::to_string() const {
  mpz_class magnitude = abs(coefficient_);
  std::string digits = magnitude.get_str(10);
  if (scale_ > 0) {
    if (digits.size() <= static_cast<std::size_t>(scale_))
      digits.insert(0, static_cast<std::size_t>(scale_) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale_), ".");
  }
  if (is_negative()) digits.insert(0, "-");
  return digits;
}

Decimal Decimal::round_half_up(int places) const {
  if (places < 0) throw InvalidValueError("negative number of decimal places");
  Decimal r;
  if (places >= scale_) {
    r.coefficient_ = coefficient_ * power_of_ten(static_cast<unsigned long>(places - scale_));
  } else {
    mpz_class divisor = power_of_ten(static_cast<unsigned long>(scale_ - places));
    mpz_class magnitude = abs(coefficient_);
    mpz_class q, rem;
    mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), magnitude.get_mpz_t(), divisor.get_mpz_t());
    if (2 * rem >= divisor) q += 1;
    r.coefficient_ = sgn(coefficient_) < 0 ? mpz_class(-q) : q;
  }
  r.scale_ = places;
  r.negative_zero_ = r.coefficient_ == 0 && is_negative();
  return r;
}

Decimal Decimal::round_to_multiple(const Decimal& step) const {
  if (step.is_negative() || step.is_zero()) throw InvalidValueError("rounding step must be positive");
  // value / step = (c * 10^-s) / (k * 10^-t); n = that quotient rounded half away from zero.
  mpz_class numerator = abs(coefficient_);
  mpz_class denominator = step.coefficient_;
  if (step.scale_ >= scale_)
    numerator *= power_of_ten(static_cast<unsigned long>(step.scale_ - scale_));
  else
    denominator *= power_of_ten(static_cast<unsigned long>(scale_ - step.scale_));
  mpz_class q, rem;
  mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
  if (2 * rem >= denominator) q += 1;
  Decimal r;
  r.coefficient_ = q * step.coefficient_;
  if (sgn(coefficient_) < 0) r.coefficient_ = -r.coefficient_;
  r.scale_ = step.scale_;
  r.negative_zero_ = r.coefficient_ == 0 && is_negative();
  return r;
}

std::size_t Decimal::significant_digits() const {
  if (coefficient_ == 0) return 1;
  mpz_class magnitude = abs(coefficient_);
  return magnitude.get_str(10).size();
}

}  // namespace velmora
