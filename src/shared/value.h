#pragma once
// One cell or attribute value. Absent (the attribute or entry is not there) and Missing
// (a not-a-number cell) are kept apart because the object rows and the code data table
// treat them differently; tables write both as an empty cell.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

class Value {
 public:
  enum class Kind : std::uint8_t { Absent, Missing, Integer, Real, Text, Boolean };

  Value() = default;
  Value(int v) : kind_(Kind::Integer), i_(v) {}
  Value(long v) : kind_(Kind::Integer), i_(v) {}
  Value(long long v) : kind_(Kind::Integer), i_(v) {}
  // A not-a-number becomes a missing value.
  Value(double v) : kind_(std::isnan(v) ? Kind::Missing : Kind::Real), d_(v) {}
  Value(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::Text), s_(v) {}
  Value(const char* v) : kind_(Kind::Text), s_(v) {}

  static Value absent() { return Value(); }
  static Value missing() { Value v; v.kind_ = Kind::Missing; v.d_ = 0.0; return v; }
  static Value boolean(bool b) { Value v; v.kind_ = Kind::Boolean; v.b_ = b; return v; }

  Kind kind() const { return kind_; }
  bool is_absent() const { return kind_ == Kind::Absent; }
  // Absent or not-a-number: what a table shows as an empty cell.
  bool is_missing() const { return kind_ == Kind::Absent || kind_ == Kind::Missing; }
  bool is_integer() const { return kind_ == Kind::Integer; }
  bool is_real() const { return kind_ == Kind::Real; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Real; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_boolean() const { return kind_ == Kind::Boolean; }

  // Zero (false) for a value of another kind.
  long long as_integer() const { return kind_ == Kind::Integer ? i_ : 0; }
  // A missing value made from a not-a-number gives that number back.
  double as_real() const { return kind_ == Kind::Real || kind_ == Kind::Missing ? d_ : 0.0; }
  // Integer or real as a double (NaN for anything else).
  double as_double() const {
    if (kind_ == Kind::Integer) return static_cast<double>(i_);
    if (kind_ == Kind::Real) return d_;
    return std::nan("");
  }
  const std::string& text() const { return s_; }
  bool as_bool() const { return kind_ == Kind::Boolean && b_; }

  // Same kind and same value; two missing values are equal here (unlike NaN).
  bool operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case Kind::Absent:
      case Kind::Missing: return true;
      case Kind::Integer: return i_ == o.i_;
      case Kind::Real: return d_ == o.d_;
      case Kind::Text: return s_ == o.s_;
      case Kind::Boolean: return b_ == o.b_;
    }
    return false;
  }

 private:
  Kind kind_ = Kind::Absent;
  // One number at a time: tables and rows hold millions of values.
  union {
    long long i_ = 0;
    double d_;
    bool b_;
  };
  std::string s_;
};

}  // namespace velmora
