#include "shared/decimal.h"

#include <cstdlib>

#include "shared/errors.h"
#include "shared/util.h"

namespace velmora {

namespace {

// Beyond this an exponent only serves to exhaust memory; no real quantity comes near it.
constexpr long MAX_EXPONENT = 10000;

mpz_class power_of_ten(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::optional<NumberReading> reading = read_number(text);
  if (!reading) return std::nullopt;
  return from_reading(*reading);
}

std::optional<Decimal> Decimal::from_reading(const NumberReading& reading) {
  if (reading.kind != NumberReading::Kind::Finite) return std::nullopt;
  const std::string& int_digits = reading.integer_digits;
  const std::string& frac_digits = reading.fraction_digits;
  long exponent = 0;
  if (reading.exponent) {
    const std::string& exp_digits = reading.exponent_digits;
    std::size_t first = exp_digits.find_first_not_of('0');
    if (first != std::string::npos) {
      if (exp_digits.size() - first > 6) return std::nullopt;
      exponent = std::strtol(exp_digits.c_str() + first, nullptr, 10);
    }
    if (exponent > MAX_EXPONENT) return std::nullopt;
    if (reading.exponent_negative) exponent = -exponent;
  }
  const bool negative = reading.negative;

  Decimal d;
  std::string all = int_digits + frac_digits;
  d.coefficient_ = mpz_class(all.empty() ? std::string("0") : all, 10);
  long scale = static_cast<long>(frac_digits.size()) - exponent;
  if (scale < 0) {
    d.coefficient_ *= power_of_ten(static_cast<unsigned long>(-scale));
    scale = 0;
  }
  d.scale_ = static_cast<int>(scale);
  if (negative) {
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
