/*
 * Turns UTF-8 text into paths, numbers, letter cases and display forms, mostly by walking it with
 * decode_utf8_at so that an invalid byte is dealt with where it stands. Number texts go through
 * read_number, which checks them against a NumberGrammar and leaves ASCII digits in a
 * NumberReading; the float and integer helpers then convert that reading. Decimal rounding takes a
 * separate route through Decimal. The functions share no mutable state, and ICU supplies the
 * character classes, case mappings and normalization.
 */
#include "shared/util.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shared/decimal.h"
#include "shared/errors.h"
#include "shared/utf8.h"

namespace velmora {

namespace {

bool is_decimal_digit(const Utf8Unit& u) { return u.valid && is_unicode_decimal_digit(u.code_point); }

// The value of a digit (any script when unicode is set), or -1.
int digit_of(const Utf8Unit& u, bool unicode) {
  if (!u.valid) return -1;
  if (u.code_point >= '0' && u.code_point <= '9') return static_cast<int>(u.code_point - '0');
  // ASCII digits were answered above, so a code point below 0x80 can be refused here without a
  // lookup.
  if (!unicode || u.code_point < 0x80 || !is_unicode_decimal_digit(u.code_point)) return -1;
  return u_charDigitValue(static_cast<UChar32>(u.code_point));
}

// Reads a run of digits, with single underscores between digits when the grammar allows
// them, appending their values to out as ASCII digits.
void read_digits(std::string_view s, std::size_t& pos, const NumberGrammar& grammar, std::string& out) {
  // An underscore is consumed only between two digits: "1_000" appends "1000", while "1__0" stops
  // with pos on the first underscore, which read_number then refuses as leftover text. An empty
  // run is no error here, so callers check out themselves.
  bool after_digit = false;
  while (pos < s.size()) {
    Utf8Unit u = decode_utf8_at(s, pos);
    int d = digit_of(u, grammar.unicode_digits);
    if (d >= 0) {
      out += static_cast<char>('0' + d);
      pos += u.length;
      after_digit = true;
    } else if (grammar.underscores && after_digit && s[pos] == '_' && pos + 1 < s.size() &&
               digit_of(decode_utf8_at(s, pos + 1), grammar.unicode_digits) >= 0) {
      pos += 1;
      after_digit = false;
    } else {
      break;
    }
  }
}

// The size is compared first, so a text of another length costs no lower-cased copy. lower_word
// must already be in lower case.
bool word_is(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() && ascii_lower(text) == lower_word;
}

// Applies a per-code-point case mapping; invalid bytes pass through.
template <class F>
std::string map_code_points(std::string_view text, F f) {
  std::string out;
  // The size is an estimate, since a mapped code point may take more or fewer bytes than the one
  // it replaces.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Unit u = decode_utf8_at(text, pos);
    if (u.valid)
      append_utf8(out, f(u.code_point));
    else
      out += text[pos];
    pos += u.length;
  }
  return out;
}

// These are the simple mappings, one code point to one and independent of locale, so upper_cp
// leaves "ß" as it is instead of giving "SS".
char32_t lower_cp(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t upper_cp(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t title_cp(char32_t c) { return static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))); }

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

// Capitalises the first letter of every run of letters and lower-cases the others.
std::string title_case(std::string_view piece) {
  // Anything that is not a letter ends a run, so "ab1cd" gives "Ab1Cd".
  std::string out;
  bool in_letters = false;
  for (std::size_t pos = 0; pos < piece.size();) {
    Utf8Unit u = decode_utf8_at(piece, pos);
    if (!u.valid) {
      out += piece[pos];
      in_letters = false;
    } else if (is_letter(u.code_point)) {
      append_utf8(out, in_letters ? lower_cp(u.code_point) : title_cp(u.code_point));
      in_letters = true;
    } else {
      append_utf8(out, u.code_point);
      in_letters = false;
    }
    pos += u.length;
  }
  return out;
}

char32_t half_width_katakana_to_full(char32_t c) {
  // The compatibility decomposition of a half-width katakana is its full-width form (or a
  // combining sound mark for U+FF9E and U+FF9F).
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return c;
  icu::UnicodeString decomposition;
  // The result has room for one code point, so a character with a longer decomposition, or with
  // none, comes back unchanged. U+FF76 gives U+30AB.
  if (!nfkc->getDecomposition(static_cast<UChar32>(c), decomposition) ||
      decomposition.countChar32() != 1)
    return c;
  return static_cast<char32_t>(decomposition.char32At(0));
}

// Gives the composed character, such as U+30AC for U+30AB with U+3099, or a negative value when
// the pair has none or the normalizer cannot be obtained.
UChar32 compose_pair(char32_t base, char32_t mark) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return -1;
  return nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
}

}  // namespace

std::vector<std::string> extract_files(std::string_view text) {
  // A blank text counts as one path and is kept exactly as written, so the result is not an empty
  // list.
  if (is_empty_or_whitespace(text)) return {std::string(text)};
  std::vector<std::string> files;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t point = text.find('.', pos);
    // A rest without "." is dropped: "a.ifc;b" gives only "a.ifc". A non-blank text with no "." at
    // all gives an empty list, the case typed_model_paths fills in.
    if (point == std::string_view::npos) break;
    // Searching from the point rather than from pos keeps an earlier ";" inside the path:
    // "a;b.ifc;c.ifc" gives "a;b.ifc" and "c.ifc".
    std::size_t separator = text.find(';', point);
    if (separator == std::string_view::npos) {
      files.emplace_back(text.substr(pos));
      break;
    }
    files.emplace_back(text.substr(pos, separator - pos));
    pos = separator + 1;
  }
  return files;
}

std::vector<std::string> typed_model_paths(std::string_view text) {
  std::vector<std::string> paths = extract_files(text);
  if (paths.empty()) paths.emplace_back(text);
  return paths;
}

std::string model_path_text(const std::vector<std::string>& paths) { return join(paths, ";"); }

bool is_unicode_whitespace(char32_t c) {
  // ASCII answered without the character database: every text check strips its values.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c > 0x10FFFF) return false;
  UChar32 cp = static_cast<UChar32>(c);
  // Both tests are needed: U+00A0 is a space separator without a white-space direction, while
  // U+0085 is a control character whose direction is a block separator.
  if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
  UCharDirection d = u_charDirection(cp);
  return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

bool is_unicode_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_empty_or_whitespace(std::string_view text) {
  // An empty text passes as blank, and an invalid byte counts as content.
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Unit u = decode_utf8_at(text, pos);
    if (!u.valid || !is_unicode_whitespace(u.code_point)) return false;
    pos += u.length;
  }
  return true;
}

bool is_empty_value(const Value& value) {
  if (value.is_missing()) return true;
  if (value.is_text()) return is_empty_or_whitespace(value.text());
  return false;
}

// Keeps the written form, leading zeros included, but drops a plus sign before the number and
// always signs the exponent: "+01.E5" gives "01.e+5".
std::string NumberReading::ascii() const {
  std::string out = negative ? "-" : "";
  if (kind == Kind::NotANumber) return out + "nan";
  if (kind == Kind::Infinity) return out + "inf";
  out += integer_digits;
  if (point) out += "." + fraction_digits;
  if (exponent) out += (exponent_negative ? "e-" : "e+") + exponent_digits;
  return out;
}

double NumberReading::to_double() const {
  const double sign = negative ? -1.0 : 1.0;
  if (kind == Kind::NotANumber) return sign * std::numeric_limits<double>::quiet_NaN();
  if (kind == Kind::Infinity) return sign * std::numeric_limits<double>::infinity();
  // Decimal exponent of the leading nonzero digit (value = 0.d... * 10^lead).
  long lead = 0;
  std::size_t first = integer_digits.find_first_not_of('0');
  if (first != std::string::npos) {
    // "1000" gives 4, as 0.1 * 10^4. In the branch below, "0.005" has two zeros after the point
    // and gives -2, as 0.5 * 10^-2.
    lead = static_cast<long>(integer_digits.size() - first);
  } else {
    std::size_t f = fraction_digits.find_first_not_of('0');
    // A zero returns before its exponent is looked at, so "0e9999999999" is zero and not an
    // infinity. The sign is kept, giving -0.0 for "-0".
    if (f == std::string::npos) return sign * 0.0;
    lead = -static_cast<long>(f);
  }
  long exponent_value = 0;
  if (exponent) {
    // Leading zeros are skipped so that they do not count towards the nine-digit limit, which also
    // keeps the value within a 32-bit long.
    std::size_t e = exponent_digits.find_first_not_of('0');
    if (e != std::string::npos) {
      // Nine digits reach far beyond any double in both directions.
      if (exponent_digits.size() - e > 9) return sign * (exponent_negative ? 0.0 : HUGE_VAL);
      exponent_value = std::strtol(exponent_digits.c_str() + e, nullptr, 10);
    }
    if (exponent_negative) exponent_value = -exponent_value;
  }
  // The text is rebuilt without a sign, which is applied at the end, and from_chars reads it with
  // "." as the point whatever the locale.
  std::string text = integer_digits;
  if (point) text += "." + fraction_digits;
  if (exponent_value != 0) text += "e" + std::to_string(exponent_value);
  double value = 0.0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so
  // the magnitude decides: "1e400" has 1 + 400 > 0 and becomes infinite, "1e-400" has 1 - 400 < 0
  // and becomes zero.
  if (r.ec == std::errc::result_out_of_range) value = lead + exponent_value > 0 ? HUGE_VAL : 0.0;
  return sign * value;
}

std::optional<std::string> NumberReading::integer_text() const {
  if (!is_integer()) return std::nullopt;
  std::size_t first = integer_digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  std::string digits = integer_digits.substr(first);
  return negative ? "-" + digits : digits;
}

std::optional<long long> NumberReading::integer() const {
  auto digits = integer_text();
  if (!digits) return std::nullopt;
  long long value = 0;
  // The minus sign is parsed with the digits, so -9223372036854775808 is accepted while
  // 9223372036854775808 is out of range and gives nothing.
  auto r = std::from_chars(digits->data(), digits->data() + digits->size(), value, 10);
  if (r.ec != std::errc() || r.ptr != digits->data() + digits->size()) return std::nullopt;
  return value;
}

std::optional<NumberReading> read_number(std::string_view text, const NumberGrammar& grammar) {
  std::string stripped;
  std::string_view s = text;
  if (grammar.blanks_around) {
    // s is a view into stripped, which therefore has to live as long as the parsing does.
    stripped = strip(text);
    s = stripped;
  }
  NumberReading r;
  std::size_t pos = 0;
  // A minus the grammar forbids is left in place; no digits can then be read from it and the text
  // is refused.
  if (pos < s.size() && (s[pos] == '+' || (grammar.minus && s[pos] == '-'))) r.negative = s[pos++] == '-';
  if (grammar.words) {
    // The word must be the whole rest of the text, so "nan1" is not taken as a word and fails
    // below for lack of digits. The sign read before it is kept, as in "-inf".
    std::string_view rest = s.substr(pos);
    if (word_is(rest, "nan")) {
      r.kind = NumberReading::Kind::NotANumber;
      return r;
    }
    if (word_is(rest, "inf") || word_is(rest, "infinity")) {
      r.kind = NumberReading::Kind::Infinity;
      return r;
    }
  }
  read_digits(s, pos, grammar, r.integer_digits);
  if (pos < s.size() && s[pos] == '.') {
    r.point = true;
    ++pos;
    read_digits(s, pos, grammar, r.fraction_digits);
  }
  // One side of the point is enough: "5." and ".5" pass, "." and "e5" do not.
  if (r.integer_digits.empty() && r.fraction_digits.empty()) return std::nullopt;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    r.exponent = true;
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) r.exponent_negative = s[pos++] == '-';
    read_digits(s, pos, grammar, r.exponent_digits);
    if (r.exponent_digits.empty()) return std::nullopt;
  }
  // Parsing stops at the first byte that does not fit, so "12abc" and "1.2.3" are refused here
  // rather than read in part.
  if (pos != s.size()) return std::nullopt;
  return r;
}

bool is_float(std::string_view text) { return read_number(text).has_value(); }

std::optional<double> float_value(std::string_view text) {
  auto r = read_number(text);
  if (!r) return std::nullopt;
  return r->to_double();
}

std::optional<double> finite_float_value(std::string_view text) {
  auto value = float_value(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> integer_digits_text(std::string_view text) {
  auto r = read_number(text);
  if (!r) return std::nullopt;
  return r->integer_text();
}

std::optional<long long> integer_value(std::string_view text) {
  auto r = read_number(text);
  if (!r) return std::nullopt;
  return r->integer();
}

bool is_float(const Value& value) {
  switch (value.kind()) {
    // Absent and Missing part ways here although is_empty_value treats both as empty: a missing
    // value stands for not-a-number, which is a float, and an absent one is nothing to convert.
    case Value::Kind::Absent: return false;
    case Value::Kind::Missing:
    case Value::Kind::Integer:
    case Value::Kind::Real:
    case Value::Kind::Boolean: return true;
    case Value::Kind::Text: return is_float(value.text());
  }
  return false;
}

std::string round_half_up(std::string_view value, std::string_view step) {
  // This test comes before parsing, so a text without "." is returned even if it is no number, and
  // "15e-2" stays unrounded.
  if (value.find('.') == std::string_view::npos) return std::string(value);
  std::optional<Decimal> number = Decimal::parse(value);
  // The text is sanitized so that the message itself is valid UTF-8.
  if (!number) throw InvalidValueError("not a decimal number: " + sanitize_utf8(value));
  std::optional<Decimal> quantum = Decimal::parse(step);
  if (!quantum) throw InvalidValueError("not a decimal rounding step: " + sanitize_utf8(step));
  return number->round_to_multiple(*quantum).to_string();
}

std::string round_half_up(const Decimal& value, const Decimal& step) {
  // Its text has a "." exactly when it has fractional digits.
  if (value.scale() == 0) return value.to_string();
  return value.round_to_multiple(step).to_string();
}

std::string normalize_to_full(std::string_view text) {
  // Holds converted characters as code points until flush(), so that a sound mark can still
  // replace the kana before it. After an invalid byte it is empty, and a mark there stays on its
  // own.
  std::u32string out;
  out.reserve(text.size());
  std::string result;
  auto flush = [&] {
    for (char32_t c : out) append_utf8(result, c);
    out.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Unit u = decode_utf8_at(text, pos);
    if (!u.valid) {
      flush();
      result += text[pos];
      pos += 1;
      continue;
    }
    char32_t c = u.code_point;
    pos += u.length;
    // The space is handled apart because its full-width form does not follow the fixed offset used
    // for the other printable ASCII characters, where "A" (U+0041) becomes U+FF21.
    if (c == 0x20) {
      out += U'\u3000';
    } else if (c >= 0x21 && c <= 0x7E) {
      out += static_cast<char32_t>(c + 0xFEE0);
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      char32_t full = half_width_katakana_to_full(c);
      // For half-width U+FF76 U+FF9E, the first adds U+30AB, and the mark then turns it into
      // U+30AC, leaving one character for two.
      if (full == 0x3099 || full == 0x309A) {
        // A sound mark joins the kana before it when a precomposed form exists; otherwise
        // it stays a visible (spacing) mark.
        UChar32 joined = out.empty() ? -1 : compose_pair(out.back(), full);
        if (joined >= 0)
          out.back() = static_cast<char32_t>(joined);
        else
          out += full == 0x3099 ? U'\u309B' : U'\u309C';
      } else {
        out += full;
      }
    } else {
      out += c;
    }
  }
  flush();
  return result;
}

std::string snake_to_camel_case(std::string_view name, bool capitalize) {
  std::string lowered = map_code_points(name, lower_cp);
  std::vector<std::string> pieces = split(lowered, "_");
  // split returns at least one piece, so front() is valid even for an empty name. A leading
  // underscore makes the first piece empty: "_ab" gives "Ab".
  std::string joined = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) joined += title_case(pieces[i]);
  // An ASCII lower-case letter right after a run of digits becomes upper case.
  std::string out;
  // "ifc2x3_model" is "ifc2x3Model" at this point and leaves the loop as "ifc2X3Model". A digit of
  // any script counts, but only the letters a to z are raised.
  bool after_digit = false;
  for (std::size_t pos = 0; pos < joined.size();) {
    Utf8Unit u = decode_utf8_at(joined, pos);
    if (u.valid && after_digit && u.code_point >= 'a' && u.code_point <= 'z')
      out += static_cast<char>(u.code_point - 'a' + 'A');
    else
      out.append(joined, pos, u.length);
    after_digit = is_decimal_digit(u);
    pos += u.length;
  }
  if (capitalize && !out.empty()) {
    Utf8Unit first = decode_utf8_at(out, 0);
    if (first.valid) {
      std::string head;
      append_utf8(head, upper_cp(first.code_point));
      // The upper-case form may differ in byte length, so the first character is replaced as a
      // whole sequence.
      out.replace(0, first.length, head);
    }
  }
  return out;
}

namespace {
// NUMERIC_REGEX: any Unicode digit, but no underscores, no words and nothing around.
constexpr NumberGrammar NUMERIC_GRAMMAR{.unicode_digits = true, .underscores = false, .words = false,
                                        .blanks_around = false, .minus = true};
// Only a minus before the number is refused: "-5" fails, while "1e-5" passes because the
// exponent's sign does not depend on the grammar. Zero passes too.
constexpr NumberGrammar POSITIVE_NUMERIC_GRAMMAR{.unicode_digits = true, .underscores = false, .words = false,
                                                 .blanks_around = false, .minus = false};
}  // namespace

bool matches_numeric(std::string_view text) { return read_number(text, NUMERIC_GRAMMAR).has_value(); }
bool matches_positive_numeric(std::string_view text) {
  return read_number(text, POSITIVE_NUMERIC_GRAMMAR).has_value();
}

std::string strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Unit u = decode_utf8_at(text, begin);
    if (!u.valid || !is_unicode_whitespace(u.code_point)) break;
    begin += u.length;
  }
  // The walk goes forward because sequences are decoded from their first byte. end moves past each
  // unit that is not blank, so inner blanks stay, and a text of blanks leaves end at begin and
  // gives "".
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    Utf8Unit u = decode_utf8_at(text, pos);
    pos += u.length;
    if (!u.valid || !is_unicode_whitespace(u.code_point)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string remove_ascii_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working on bytes is enough, since 0x20 does not occur inside a multi-byte sequence. Other
  // white space, such as U+3000, stays.
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  // An empty separator would be found at pos again and again without moving it, and the loop would
  // not end.
  if (sep.empty()) throw InvalidValueError("empty separator");
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = text.find(sep, pos);
    if (next == std::string_view::npos) {
      // The rest is added even when empty, so "a_" split at "_" gives "a" and "".
      pieces.emplace_back(text.substr(pos));
      return pieces;
    }
    pieces.emplace_back(text.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_at(text, pos).length;
  return count;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Each invalid byte is replaced on its own, so a three-byte sequence cut off after two bytes
    // gives two U+FFFD.
    Utf8Unit u = decode_utf8_at(text, pos);
    if (u.valid)
      out.append(text, pos, u.length);
    else
      out += "\xEF\xBF\xBD";
    pos += u.length;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  // Bytes of multi-byte sequences lie outside A to Z, so non-ASCII text passes through intact.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string path_text_file_name(std::string_view path_text) {
  // A text ending in a separator gives an empty name.
  const std::size_t slash = path_text.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
}

std::string path_extension(std::string_view path_text) {
  // Trailing separators do not end a name ("a.ifc/" names a.ifc).
  while (!path_text.empty() && (path_text.back() == '/' || path_text.back() == '\\'))
    path_text.remove_suffix(1);
  // The trailing separators have to be gone by now, or the name would be empty and the extension
  // lost.
  const std::string name = path_text_file_name(path_text);
  const std::size_t point = name.rfind('.');
  if (point == std::string::npos || point == 0 || point + 1 == name.size()) return "";
  return name.substr(point);
}

namespace {
void append_quoted(std::string& out, const std::string& item) {
  const bool has_single = item.find('\'') != std::string::npos;
  const bool has_double = item.find('"') != std::string::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out += quote;
  for (char c : item) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Double quotes are chosen only for an item that holds none, so this escape applies only
        // to a single quote in an item holding both kinds.
        if (c == quote) out += '\\';
        out += c;
    }
  }
  out += quote;
}
}  // namespace

std::string list_text(const std::vector<std::string>& items) {
  // An empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}

}  // namespace velmora
