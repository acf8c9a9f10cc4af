#include "ids/ids_patterns.h"

#include <algorithm>
#include <map>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "ifc/error_checker.h"
#include "shared/utf8.h"
#include "shared/util.h"

namespace velmora::ids {

namespace {

constexpr char32_t VOICED_MARK = 0x3099, SEMI_VOICED_MARK = 0x309A;
constexpr char32_t SPACING_VOICED = 0x309B, SPACING_SEMI_VOICED = 0x309C;
constexpr char32_t HALF_VOICED = 0xFF9E, HALF_SEMI_VOICED = 0xFF9F;

// The patterns keep to what every regular-expression engine reads alike (no \\p{..}, no \\s
// but in [\\s\\S], no class subtraction): checkers are known to hand them to their own engine
// unchanged.

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Unit u = decode_utf8_at(text, pos);
    out += u.valid ? u.code_point : U'\uFFFD';
    pos += u.length;
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// One character outside a class. "^" and "$" are plain in XML Schema but anchors elsewhere,
// so they are written so that every engine reads them as characters; "-" stays plain, as a
// strict engine refuses "\\-" outside a class.
std::string escape(char32_t c) {
  static constexpr std::u32string_view META = U"\\|.^?*+{}()[]";
  if (META.find(c) != std::u32string_view::npos) return "\\" + utf8(c);
  if (c == '$') return "[$]";
  if (c == '\n') return "\\n";
  if (c == '\r') return "\\r";
  if (c == '\t') return "\\t";
  // A character XML cannot carry: any one character in its place (a wider pattern).
  if (!is_xml_char(c)) return ".";
  return utf8(c);
}

std::string escape(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += escape(c);
  return out;
}

// Half-width katakana by the full-width form normalize_to_full gives them (the sound marks
// are handled apart, since they join the character before them).
const std::map<char32_t, std::vector<char32_t>>& half_width_forms() {
  static const std::map<char32_t, std::vector<char32_t>> forms = [] {
    std::map<char32_t, std::vector<char32_t>> m;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return m;
    for (char32_t h = 0xFF61; h <= 0xFF9F; ++h) {
      icu::UnicodeString d;
      if (!nfkc->getDecomposition(static_cast<UChar32>(h), d) || d.countChar32() != 1) continue;
      auto full = static_cast<char32_t>(d.char32At(0));
      if (full == VOICED_MARK || full == SEMI_VOICED_MARK) continue;
      m[full].push_back(h);
    }
    return m;
  }();
  return forms;
}

UChar32 compose_pair(char32_t base, char32_t mark) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return -1;
  return nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(mark));
}

// The single characters that normalize to c by themselves.
std::vector<char32_t> single_spellings(char32_t c, bool allow_ascii_underscore) {
  std::vector<char32_t> out{c};
  if (c >= 0xFF01 && c <= 0xFF5E && (allow_ascii_underscore || c != 0xFF3F)) out.push_back(c - 0xFEE0);
  if (c == 0x3000) out.push_back(' ');
  if (auto it = half_width_forms().find(c); it != half_width_forms().end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

// Ranges of code points as the body of a character class, in literal characters. A range
// end is never an escape (some engines refuse one); tab, line feed and carriage return are
// written as escapes and stand alone.
template <typename Member>
std::string class_body(char32_t first, char32_t last, Member member) {
  std::string c;
  for (char32_t cp = first; cp <= last; ++cp) {
    if (!member(cp)) continue;
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      c += cp == '\t' ? "\\t" : cp == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (!is_xml_char(cp)) continue;
    char32_t end = cp;
    while (end < last && member(end + 1) && is_xml_char(end + 1) && end + 1 != '\t' && end + 1 != '\n' &&
           end + 1 != '\r')
      ++end;
    c += cp == '-' || cp == '\\' || cp == '[' || cp == ']' || cp == '^' ? "\\" + utf8(cp) : utf8(cp);
    if (end > cp) c += "-" + utf8(end);
    cp = end;
  }
  return c;
}

// The white space strip() removes around a number, as the body of a character class. The
// controls among it that XML cannot carry (U+000B, U+000C, U+001C to U+001F) are left out.
const std::string& blanks_body() {
  static const std::string body = class_body(0, 0xFFFF, is_unicode_whitespace);
  return body;
}

bool ascii_or_full_width_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

// A decimal digit in ASCII or full width.
std::string digit_class(char d) {
  std::string c = "[";
  c += d;
  append_utf8(c, static_cast<char32_t>(0xFF10 + (d - '0')));
  return c + "]";
}

}  // namespace

const std::string& any_character() {
  // "." excludes line breaks; a class and its complement together hold every character.
  static const std::string any = "[\\s\\S]";
  return any;
}

std::string literal_pattern(std::string_view text) { return escape(code_points(text)); }

std::string width_insensitive_pattern(std::string_view text, bool allow_ascii_underscore) {
  const std::u32string target = code_points(normalize_to_full(text));
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char32_t t = target[i];
    std::vector<std::string> alternatives;
    for (char32_t s : single_spellings(t, allow_ascii_underscore)) alternatives.push_back(escape(s));
    // A voiced kana also as its base followed by a half-width sound mark, which joins it.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString d;
    if (U_SUCCESS(status) && nfc->getDecomposition(static_cast<UChar32>(t), d) && d.countChar32() == 2) {
      auto base = static_cast<char32_t>(d.char32At(0));
      auto mark = static_cast<char32_t>(d.char32At(d.moveIndex32(0, 1)));
      if ((mark == VOICED_MARK || mark == SEMI_VOICED_MARK) && compose_pair(base, mark) == static_cast<UChar32>(t)) {
        const char32_t half = mark == VOICED_MARK ? HALF_VOICED : HALF_SEMI_VOICED;
        for (char32_t b : single_spellings(base, allow_ascii_underscore))
          alternatives.push_back(escape(b) + escape(half));
      }
    }
    // A spacing sound mark is a half-width one that found nothing to join.
    if (t == SPACING_VOICED || t == SPACING_SEMI_VOICED) {
      const char32_t mark = t == SPACING_VOICED ? VOICED_MARK : SEMI_VOICED_MARK;
      if (i == 0 || compose_pair(target[i - 1], mark) < 0)
        alternatives.push_back(escape(t == SPACING_VOICED ? HALF_VOICED : HALF_SEMI_VOICED));
    }
    out += alternation(alternatives);
  }
  return out;
}

const std::string& digit_ranges() {
  static const std::string body = class_body(0, 0xFFFF, is_unicode_decimal_digit);
  return body;
}

std::string integer_pattern(std::string_view integer_text) {
  const bool negative = integer_text.starts_with('-');
  const std::string_view digits = negative ? integer_text.substr(1) : integer_text;
  const std::string zero = digit_class('0');
  std::string exact;
  if (digits == "0") {
    exact = "[+\\-]?" + zero + "+";  // "-0" reads as 0 too
  } else {
    exact = std::string(negative ? "-" : "\\+?") + zero + "*";
    for (char d : digits) exact += digit_class(d);
  }
  // Digits of the other scripts read as numbers too. Listing them by value would make the
  // pattern long, so a number holding one passes whatever its value; the first such digit
  // ends the ASCII and full-width run, which keeps the match linear.
  static const std::string other_scripts = [] {
    static constexpr auto other = [](char32_t c) { return is_unicode_decimal_digit(c) && !ascii_or_full_width_digit(c); };
    return "[+\\-]?[0-9０-９]*[" + class_body(0, 0xFFFF, other) + "][" + digit_ranges() + "]*";
  }();
  const std::string blanks = "[" + blanks_body() + "]*";
  return blanks + "(" + exact + "|" + other_scripts + ")" + blanks;
}

bool is_free_answer(const Value& answer, const Value& answer_name) {
  return is_empty_value(answer) && is_empty_value(answer_name);
}

std::optional<AnswerSpelling> answer_spelling(const Value& answer, const Value& answer_name) {
  if (is_free_answer(answer, answer_name)) return std::nullopt;
  const std::optional<std::string> number = ifc::cell_integer_text(answer);
  if (!number) return std::nullopt;
  const std::string name = ifc::cell_text(answer_name);
  AnswerSpelling s;
  s.canonical = *number + "_" + name;
  // The text after the first "_" is compared as a whole, so a name may hold "_" itself.
  s.pattern = integer_pattern(*number) + "_" + width_insensitive_pattern(name);
  return s;
}

std::string space_insensitive_pattern(std::string_view name) {
  const std::u32string cps = code_points(name);
  if (cps.find(U' ') != std::u32string::npos) return escape(cps);
  std::string out = " *";
  for (char32_t c : cps) out += escape(c) + " *";
  return out;
}

std::string work_type_name_pattern(std::string_view name) {
  // The reader compares the value without its spaces to the table's name.
  return alternation({literal_pattern(name), space_insensitive_pattern(remove_ascii_spaces(name))});
}

std::string spec_property_pattern(std::string_view question_number, std::string_view question_name) {
  const std::string prefix = std::string(ifc::SPEC_PREFIX) + "_" + std::string(question_number) + "_";
  std::string shown(question_name);
  for (std::size_t pos = 0; (pos = shown.find('_', pos)) != std::string::npos;) shown.replace(pos, 1, "＿");
  return alternation({literal_pattern(prefix + shown),
                      literal_pattern(prefix) + width_insensitive_pattern(question_name, false)});
}

std::string set_name_pattern(std::string_view code_version) {
  // The reader takes the version from after the first "_", whatever stands before it.
  return literal_pattern(ifc::MVD13_PREFIX) + "[^_]*_" + literal_pattern(code_version) + any_character() + "*";
}

std::string alternation(const std::vector<std::string>& alternatives) {
  std::string out;
  std::set<std::string> seen;
  for (const auto& a : alternatives) {
    if (!seen.insert(a).second) continue;
    if (!out.empty()) out += "|";
    out += a;
  }
  // One group, so that a checker that anchors the pattern as ^...$ anchors every alternative.
  return seen.size() > 1 ? "(" + out + ")" : out;
}

}  // namespace velmora::ids
