#pragma once
// Text, number and path-list helpers shared by every subsystem.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/value.h"

namespace velmora {

class Decimal;

// Splits a model path list ("a.ifc;b.ifc"): a path ends at the first ";" after its first ".".
std::vector<std::string> extract_files(std::string_view text);
// The model paths of a path text written by hand (the window's field, the settings file): split
// by extract_files, or the whole text as one path when it yields none, so that the checks name
// it. Chosen files and command-line arguments never pass through this: they stay a list.
std::vector<std::string> typed_model_paths(std::string_view text);
// The text the window's field shows for a list of paths: the paths joined by ";".
std::string model_path_text(const std::vector<std::string>& paths);

// White space: general category Zs, or bidirectional class WS, B or S.
bool is_unicode_whitespace(char32_t c);
// Unicode general category Nd (ASCII 0-9, full-width digits and the other scripts' digits).
bool is_unicode_decimal_digit(char32_t c);
bool is_empty_or_whitespace(std::string_view text);
// Absent, missing (not-a-number), or a text that is empty or white space only.
bool is_empty_value(const Value& value);
// A number text read once: its sign, digits and exponent in ASCII, whatever digits it was
// written with. Every place that turns a checked text into a number goes through this.
struct NumberReading {
  enum class Kind { Finite, NotANumber, Infinity };
  Kind kind = Kind::Finite;
  bool negative = false;
  std::string integer_digits;   // digits before the point, underscores dropped
  std::string fraction_digits;  // digits after the point
  bool point = false;
  bool exponent = false;
  bool exponent_negative = false;
  std::string exponent_digits;

  // Digits only: no point, no exponent, not a word.
  bool is_integer() const { return kind == Kind::Finite && !point && !exponent; }
  // The same number in ASCII: "-1000.5e+3", "nan", "-inf".
  std::string ascii() const;
  // The nearest double; beyond the range of a double it is an infinity or a zero.
  double to_double() const;
  // An integer form as canonical digits of any length ("007" gives "7", "-0" gives "0");
  // nothing for any other form.
  std::optional<std::string> integer_text() const;
  // The same as a 64-bit integer; nothing outside its range.
  std::optional<long long> integer() const;
};

// The grammars a number text is read by. All read the same shape (sign, digits with an
// optional point and fraction or a point and digits, optional exponent) and differ only in
// what else they allow.
struct NumberGrammar {
  bool unicode_digits = true;  // any Unicode decimal digit, not only 0-9
  bool underscores = true;     // single underscores between digits
  bool words = true;           // nan, inf, infinity in any letter case
  bool blanks_around = true;   // white space before and after
  bool minus = true;           // a leading minus sign (plus is always allowed)
};
// The is_float rules.
inline constexpr NumberGrammar FLOAT_GRAMMAR{};
std::optional<NumberReading> read_number(std::string_view text, const NumberGrammar& grammar = FLOAT_GRAMMAR);

// Texts and numbers that convert to a floating-point number.
bool is_float(std::string_view text);
bool is_float(const Value& value);
// Without these a std::string or literal would be ambiguous between the two above.
inline bool is_float(const std::string& text) { return is_float(std::string_view(text)); }
inline bool is_float(const char* text) { return is_float(std::string_view(text)); }

// Views of the is_float reading. float_value gives nan and the infinities as they are;
// finite_float_value gives nothing for them, nor for a number beyond the range of a double.
std::optional<double> float_value(std::string_view text);
std::optional<double> finite_float_value(std::string_view text);
// A text in integer form (sign and digits, no point, no exponent) as canonical decimal digits
// of any length: "+００７" gives "7", "-0" gives "0", "1_000" gives "1000".
std::optional<std::string> integer_digits_text(std::string_view text);
// The same as a 64-bit integer; nothing outside its range.
std::optional<long long> integer_value(std::string_view text);

// Rounds a decimal number text to a multiple of step, halves away from zero, in exact
// decimal arithmetic with as many digits as the value needs (1.5e30 gives
// 1500000000000000000000000000000.0). A text without "." is returned unchanged.
// Throws InvalidValueError for a text that is not a decimal number, or one that the exact
// reading refuses (a magnitude of 10^10000 or more).
std::string round_half_up(std::string_view value, std::string_view step = "0.1");
// The same for a number already read, as its plain text would be rounded.
std::string round_half_up(const Decimal& value, const Decimal& step);

// Half-width katakana (with voiced marks joined), digits and ASCII to full width.
std::string normalize_to_full(std::string_view text);

// snake_case to camelCase (UpperCamelCase when capitalize is true).
std::string snake_to_camel_case(std::string_view name, bool capitalize = false);

// The whole text matches NUMERIC_REGEX / POSITIVE_NUMERIC_REGEX (any Unicode decimal digit).
bool matches_numeric(std::string_view text);
bool matches_positive_numeric(std::string_view text);

// Lower-cases ASCII letters only (extensions are compared this way).
std::string ascii_lower(std::string_view text);
// Equal but for the case of ASCII letters (entity names, extensions).
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
// The final component of a model path text: the text after its last "/" or "\" (both
// separate folders on Windows, whatever the platform running). The error dictionary's file
// key, the log's model list and the console lines all use this one rule.
std::string path_text_file_name(std::string_view path_text);
// Extension of a path text: its last component (after "/" or "\") from the last "." on;
// empty when that component has no ".", ends in "." or has its only "." first.
std::string path_extension(std::string_view path_text);

// List text: "['a', 'b']". An item is quoted like a literal: in double quotes when it holds a
// single quote and no double quote, else in single quotes with the quote escaped; backslash,
// line feed, carriage return and tab written as \\, \n, \r and \t.
std::string list_text(const std::vector<std::string>& items);

// Strips white space (is_unicode_whitespace) from both ends.
std::string strip(std::string_view text);
// Removes every ASCII space (U+0020).
std::string remove_ascii_spaces(std::string_view text);
// Splits at every occurrence of sep (empty pieces kept; "" gives one empty piece).
std::vector<std::string> split(std::string_view text, std::string_view sep);
std::string join(const std::vector<std::string>& pieces, std::string_view sep);
// Number of Unicode code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace velmora
