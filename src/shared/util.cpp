#include "shared/util.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "shared/decimal.h"
#include "shared/errors.h"
#include "shared/utf8.h"

namespace velmora {

namespace {

constexpr std::size_t MAX_SIGNIFICANT_DIGITS = 28;

bool is_decimal_digit(const Utf8Unit& u) { return u.valid && is_unicode_decimal_digit(u.code_point); }

bool is_ascii(const Utf8Unit& u, char c) {
  return u.valid && u.code_point == static_cast<unsigned char>(c);
}

// Matches one or more digits (with single underscores between digits when allowed).
// Returns the number of digits read; pos stops after them.
std::size_t match_digits(std::string_view s, std::size_t& pos, bool underscores) {
  std::size_t count = 0;
  while (pos < s.size()) {
    Utf8Unit u = decode_utf8_at(s, pos);
    if (is_decimal_digit(u)) {
      ++count;
      pos += u.length;
      continue;
    }
    if (underscores && count > 0 && is_ascii(u, '_') && pos + 1 < s.size() &&
        is_decimal_digit(decode_utf8_at(s, pos + 1))) {
      pos += 1;
      continue;
    }
    break;
  }
  return count;
}

// The decimal-number grammar shared by the number patterns and is_float:
// (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?, to the end of the text.
bool matches_decimal_body(std::string_view s, std::size_t pos, bool underscores) {
  std::size_t int_digits = match_digits(s, pos, underscores);
  std::size_t frac_digits = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    frac_digits = match_digits(s, pos, underscores);
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (match_digits(s, pos, underscores) == 0) return false;
  }
  return pos == s.size();
}

bool matches_number_pattern(std::string_view text, bool allow_minus) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || (allow_minus && text[pos] == '-'))) ++pos;
  return matches_decimal_body(text, pos, false);
}

// Applies a per-code-point case mapping; invalid bytes pass through.
template <class F>
std::string map_code_points(std::string_view text, F f) {
  std::string out;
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

char32_t lower_cp(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t upper_cp(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t title_cp(char32_t c) { return static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))); }

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

// Capitalises the first letter of every run of letters and lower-cases the others.
std::string title_case(std::string_view piece) {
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
  if (!nfkc->getDecomposition(static_cast<UChar32>(c), decomposition) ||
      decomposition.countChar32() != 1)
    return c;
  return static_cast<char32_t>(decomposition.char32At(0));
}

UChar32 compose_pair(char32_t base, char32_t mark) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return -1;
  return nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
}

}  // namespace

std::vector<std::string> extract_files(std::string_view text) {
  if (is_empty_or_whitespace(text)) return {std::string(text)};
  std::vector<std::string> files;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t point = text.find('.', pos);
    if (point == std::string_view::npos) break;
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

bool is_unicode_whitespace(char32_t c) {
  if (c > 0x10FFFF) return false;
  UChar32 cp = static_cast<UChar32>(c);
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

bool is_float(std::string_view text) {
  std::string s = strip(text);
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  std::string word = ascii_lower(std::string_view(s).substr(pos));
  if (word == "nan" || word == "inf" || word == "infinity") return true;
  return matches_decimal_body(s, pos, true);
}

bool is_float(const Value& value) {
  switch (value.kind()) {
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
  if (value.find('.') == std::string_view::npos) return std::string(value);
  std::optional<Decimal> number = Decimal::parse(value);
  if (!number) throw InvalidValueError("not a decimal number: " + sanitize_utf8(value));
  std::optional<Decimal> quantum = Decimal::parse(step);
  if (!quantum) throw InvalidValueError("not a decimal rounding step: " + sanitize_utf8(step));
  Decimal rounded = number->round_to_multiple(*quantum);
  if (rounded.significant_digits() > MAX_SIGNIFICANT_DIGITS)
    throw InvalidValueError("more than 28 significant digits: " + sanitize_utf8(value));
  return rounded.to_string();
}

std::string normalize_to_full(std::string_view text) {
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
    if (c == 0x20) {
      out += U'\u3000';
    } else if (c >= 0x21 && c <= 0x7E) {
      out += static_cast<char32_t>(c + 0xFEE0);
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      char32_t full = half_width_katakana_to_full(c);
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
  std::string joined = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) joined += title_case(pieces[i]);
  // An ASCII lower-case letter right after a run of digits becomes upper case.
  std::string out;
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
      out.replace(0, first.length, head);
    }
  }
  return out;
}

bool matches_numeric(std::string_view text) { return matches_number_pattern(text, true); }
bool matches_positive_numeric(std::string_view text) { return matches_number_pattern(text, false); }

std::string strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Unit u = decode_utf8_at(text, begin);
    if (!u.valid || !is_unicode_whitespace(u.code_point)) break;
    begin += u.length;
  }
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
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  if (sep.empty()) throw InvalidValueError("empty separator");
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = text.find(sep, pos);
    if (next == std::string_view::npos) {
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
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string path_extension(std::string_view path_text) {
  // Trailing separators do not end a name ("a.ifc/" names a.ifc).
  while (!path_text.empty() && (path_text.back() == '/' || path_text.back() == '\\'))
    path_text.remove_suffix(1);
  std::size_t slash = path_text.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  std::size_t point = name.rfind('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == name.size()) return "";
  return std::string(name.substr(point));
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
        if (c == quote) out += '\\';
        out += c;
    }
  }
  out += quote;
}
}  // namespace

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}

}  // namespace velmora
