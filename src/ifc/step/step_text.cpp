#include "ifc/step/step_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "shared/utf8.h"

namespace velmora::ifc::step {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t* cp_out = nullptr) {
  const Utf8Unit unit = decode_utf8_at(s, i);
  if (!unit.valid) return 0;
  if (cp_out) *cp_out = unit.code_point;
  return unit.length;
}

constexpr std::array<signed char, 256> make_hex_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
  return t;
}
constexpr std::array<signed char, 256> HEX_DIGIT = make_hex_table();

int hex_digit(char c) { return HEX_DIGIT[static_cast<unsigned char>(c)]; }

// Reads `count` hex digits at s[i]; -1 when they are not all there.
long hex_value(std::string_view s, std::size_t i, std::size_t count) {
  if (i + count > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int d = hex_digit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool starts_with_at(std::string_view s, std::size_t i, std::string_view prefix) {
  return s.size() >= i + prefix.size() && s.compare(i, prefix.size(), prefix) == 0;
}

// Decodes \X2\ (width 4) or \X4\ (width 8) groups from s[i] up to \X0\. Returns the position
// after \X0\, or npos when the run is not well formed (nothing is appended then).
std::size_t decode_hex_run(std::string_view s, std::size_t i, std::size_t width, std::string& out) {
  // Decoded straight into out; a malformed run is cut off again.
  const std::size_t kept = out.size();
  std::string& decoded = out;
  char32_t pending_high = 0;
  while (true) {
    if (i + 4 <= s.size() && s[i] == '\\' && s[i + 1] == 'X' && s[i + 2] == '0' && s[i + 3] == '\\') break;
    const long v = hex_value(s, i, width);
    if (v < 0) {
      out.resize(kept);
      return std::string_view::npos;
    }
    i += width;
    auto cp = static_cast<char32_t>(v);
    if (width == 4) {
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pending_high) append_utf8(decoded, REPLACEMENT);
        pending_high = cp;
        continue;
      }
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (pending_high) {
          append_utf8(decoded, 0x10000 + ((pending_high - 0xD800) << 10) + (cp - 0xDC00));
          pending_high = 0;
        } else {
          append_utf8(decoded, REPLACEMENT);
        }
        continue;
      }
    }
    if (pending_high) {
      append_utf8(decoded, REPLACEMENT);
      pending_high = 0;
    }
    append_utf8(decoded, cp);
  }
  if (pending_high) append_utf8(decoded, REPLACEMENT);
  return i + 4;
}

// Position after the escape that starts at the backslash s[i], as decode_string reads it;
// i + 1 when no well-formed escape starts there. No escape holds a quote but \S\', which the
// caller sees to.
std::size_t escape_end(std::string_view s, std::size_t i) {
  if (starts_with_at(s, i, "\\\\")) return i + 2;
  if (starts_with_at(s, i, "\\X2\\") || starts_with_at(s, i, "\\X4\\")) {
    const std::size_t width = s[i + 2] == '2' ? 4 : 8;
    for (std::size_t j = i + 4;; j += width) {
      if (starts_with_at(s, j, "\\X0\\")) return j + 4;
      if (hex_value(s, j, width) < 0) return i + 1;
    }
  }
  if (starts_with_at(s, i, "\\X\\")) return hex_value(s, i + 3, 2) >= 0 ? i + 5 : i + 1;
  if (starts_with_at(s, i, "\\S\\") && i + 3 < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + 3]);
    return b >= 0x20 && b <= 0x7E ? i + 4 : i + 1;
  }
  if (i + 3 < s.size() && s[i + 1] == 'P' && s[i + 2] >= 'A' && s[i + 2] <= 'I' && s[i + 3] == '\\') return i + 4;
  return i + 1;
}

// Whether a value may end at the quote text[close]: a ',' or ')' follows, after blanks, or
// nothing does.
bool value_may_end_at(std::string_view text, std::size_t close) {
  std::size_t i = close + 1;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i >= text.size() || text[i] == ',' || text[i] == ')';
}

}  // namespace

std::size_t string_end(std::string_view text, std::size_t open) {
  constexpr std::size_t NONE = std::string_view::npos;
  // A run of k quotes right after the escape \S\ is read two ways: the escape's quote single
  // (k odd: the string goes on after the run; k even: it ends at the run's last quote) or
  // doubled (the other way round). Where ending fits the record and going on is the
  // single-quote reading, the string goes on if the next quotes that end it by themselves are
  // followed as a value's end must be; looking no further keeps every scan linear.
  std::size_t aligned = open + 1;  // no escape is under way here
  std::size_t pos = open + 1;
  std::size_t fallback = NONE;     // while looking ahead: the end if going on does not fit
  while (true) {
    const void* found = pos < text.size() ? std::memchr(text.data() + pos, '\'', text.size() - pos) : nullptr;
    if (!found) return fallback;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t last = quote;
    while (last + 1 < text.size() && text[last + 1] == '\'') ++last;
    const std::size_t run = last - quote + 1;
    bool after_escape = false;
    if (quote >= aligned + 3 && text[quote - 1] == '\\' && text[quote - 2] == 'S' && text[quote - 3] == '\\') {
      std::size_t t = aligned;
      while (t < quote - 3) t = text[t] == '\\' ? escape_end(text, t) : t + 1;
      after_escape = t == quote - 3;
    }
    aligned = pos = last + 1;
    if (!after_escape) {
      if (run % 2 == 0) continue;  // quotes written doubled
      if (fallback == NONE || value_may_end_at(text, last)) return last;
      return fallback;
    }
    fallback = NONE;  // the string goes on at least this far
    if (!value_may_end_at(text, last)) continue;
    if (run % 2 == 0) return last;  // the single-quote reading ends here too
    fallback = last;
  }
}

std::string decode_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of plain ASCII is copied at once.
    std::size_t plain = i;
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      if (b == '\'' || b == '\\' || b >= 0x80) break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i >= s.size()) break;
    }
    const char c = s[i];
    if (c == '\'') {
      out += '\'';
      i += (i + 1 < s.size() && s[i + 1] == '\'') ? 2 : 1;
      continue;
    }
    if (c == '\\') {
      if (starts_with_at(s, i, "\\\\")) { out += '\\'; i += 2; continue; }
      if (starts_with_at(s, i, "\\X2\\")) {
        const std::size_t next = decode_hex_run(s, i + 4, 4, out);
        if (next != std::string_view::npos) { i = next; continue; }
      } else if (starts_with_at(s, i, "\\X4\\")) {
        const std::size_t next = decode_hex_run(s, i + 4, 8, out);
        if (next != std::string_view::npos) { i = next; continue; }
      } else if (starts_with_at(s, i, "\\X\\")) {
        const long v = hex_value(s, i + 3, 2);
        if (v >= 0) { append_utf8(out, static_cast<char32_t>(v)); i += 5; continue; }
      } else if (starts_with_at(s, i, "\\S\\") && i + 3 < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + 3]);
        if (b >= 0x20 && b <= 0x7E) {
          append_utf8(out, static_cast<char32_t>(b + 128));
          // A quote as the character is written doubled.
          i += (b == '\'' && i + 4 < s.size() && s[i + 4] == '\'') ? 5 : 4;
          continue;
        }
      } else if (i + 3 < s.size() && s[i + 1] == 'P' && s[i + 2] >= 'A' && s[i + 2] <= 'I' && s[i + 3] == '\\') {
        i += 4;
        continue;
      }
      out += '\\';
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t len = utf8_length(s, i);
    if (len == 0) {
      append_utf8(out, REPLACEMENT);
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

std::string encode_string(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out = "'";
  bool in_run = false;
  auto unit = [&](unsigned v) {
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(v >> shift) & 0xF];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b <= 0x7E) {
      if (in_run) { out += "\\X0\\"; in_run = false; }
      if (b == '\'') out += "''";
      else if (b == '\\') out += "\\\\";
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = utf8_length(text, i, &cp);
    if (len == 0) { cp = REPLACEMENT; len = 1; }
    if (!in_run) { out += "\\X2\\"; in_run = true; }
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  if (in_run) out += "\\X0\\";
  out += "'";
  return out;
}

std::string format_real(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of("ni") != std::string::npos) return s;  // inf and nan have no exchange form
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += '.';
  if (e == std::string::npos) return mantissa;
  return mantissa + "E" + s.substr(e + 1);
}

void render_value(const StepValue& v, std::string& out) {
  switch (v.kind) {
    case StepValue::Kind::Null: out += '$'; break;
    case StepValue::Kind::Derived: out += '*'; break;
    case StepValue::Kind::Integer: out += std::to_string(v.integer); break;
    case StepValue::Kind::Real: out += format_real(v.real); break;
    case StepValue::Kind::String: out += encode_string(v.text); break;
    case StepValue::Kind::Enum: out += '.'; out += v.text; out += '.'; break;
    case StepValue::Kind::Binary: out += '"'; out += v.text; out += '"'; break;
    case StepValue::Kind::Ref: out += '#'; out += std::to_string(v.ref); break;
    case StepValue::Kind::List:
      out += '(';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        render_value(v.items[i], out);
      }
      out += ')';
      break;
    case StepValue::Kind::Typed:
      out += v.text;
      out += '(';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        render_value(v.items[i], out);
      }
      out += ')';
      break;
  }
}

std::string render_value(const StepValue& value) {
  std::string out;
  render_value(value, out);
  return out;
}

bool contains_reference(const StepValue& value) {
  if (value.kind == StepValue::Kind::Ref) return true;
  for (const auto& item : value.items)
    if (contains_reference(item)) return true;
  return false;
}

// ---- ValueReader ----

namespace {

// A real text beyond a double's range, as a double: infinity when its magnitude is too large,
// zero when too small, with its sign.
double out_of_range_real(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  const std::size_t e = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
  // Decimal order of the first significant digit: 0 for units, -1 for tenths.
  long long order = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  if (e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    const bool exponent_negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    long long exponent = 0;
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    order += exponent_negative ? -exponent : exponent;
  }
  const double magnitude = order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

void ValueReader::fail(const std::string& what) const {
  throw StepError(what + " at byte " + std::to_string(pos_));
}

void ValueReader::skip_space_and_comments() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      const std::size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string_view::npos) fail("unterminated comment");
      pos_ = end + 2;
    } else {
      break;
    }
  }
}

void ValueReader::expect(char c) {
  if (peek() != c || pos_ >= text_.size()) fail(std::string("expected '") + c + "'");
  ++pos_;
}

std::string_view ValueReader::read_keyword() {
  skip_space();
  const std::size_t start = pos_;
  auto is_alpha = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
  if (pos_ >= text_.size() || !is_alpha(text_[pos_])) fail("expected a keyword");
  while (pos_ < text_.size()) {
    const char ch = text_[pos_];
    if (is_alpha(ch) || (ch >= '0' && ch <= '9') || ch == '-') ++pos_;
    else break;
  }
  return text_.substr(start, pos_ - start);
}

void ValueReader::read_number(StepValue* out) {
  const std::size_t start = pos_;
  bool is_real = false;
  if (text_[pos_] == '+' || text_[pos_] == '-') ++pos_;
  while (pos_ < text_.size()) {
    const char ch = text_[pos_];
    if (ch >= '0' && ch <= '9') {
      ++pos_;
    } else if (ch == '.' || ch == 'E' || ch == 'e') {
      is_real = true;
      ++pos_;
      if ((ch == 'E' || ch == 'e') && pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    } else {
      break;
    }
  }
  std::string_view t = text_.substr(start, pos_ - start);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t == "-") fail("malformed number");
  if (!is_real) {
    long long n = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), n);
    if (res.ec == std::errc() && res.ptr == t.data() + t.size()) {
      if (out) { out->kind = StepValue::Kind::Integer; out->integer = n; }
      return;
    }
    if (res.ec != std::errc::result_out_of_range || res.ptr != t.data() + t.size()) fail("malformed integer");
    // Beyond 64 bits: read as the real number it shows, so that the checks of the value judge it.
  }
  double d = 0;
  // "-." or "1.E" are not numbers; from_chars also needs a digit before any point to be
  // told apart from an enumeration, which the caller already did.
  const auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ptr != t.data() + t.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
    fail("malformed real number");
  // Kept as the value a double can hold, so that the checks of the value report it.
  if (res.ec == std::errc::result_out_of_range) d = out_of_range_real(t);
  if (out) { out->kind = StepValue::Kind::Real; out->real = d; }
}

void ValueReader::read_string(StepValue* out) {
  const std::size_t start = pos_ + 1;
  const std::size_t close = string_end(text_, pos_);
  if (close == std::string_view::npos) fail("unterminated string");
  pos_ = close;
  if (out) {
    out->kind = StepValue::Kind::String;
    out->text = decode_string(text_.substr(start, pos_ - start));
  }
  ++pos_;
}

void ValueReader::read(StepValue* out, int depth) {
  if (depth > MAX_NESTING) fail("values nested too deeply");
  const char c = peek();
  if (out) *out = StepValue{};
  switch (c) {
    case '$': ++pos_; return;
    case '*': ++pos_; if (out) out->kind = StepValue::Kind::Derived; return;
    case '\'': read_string(out); return;
    case '#': {
      ++pos_;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      EntityId id = 0;
      const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, id);
      if (pos_ == start || res.ec != std::errc()) fail("malformed reference");
      if (out) { out->kind = StepValue::Kind::Ref; out->ref = id; }
      return;
    }
    case '.': {
      ++pos_;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '.') {
        const char ch = text_[pos_];
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) fail("malformed enumeration");
        ++pos_;
      }
      if (pos_ >= text_.size() || pos_ == start) fail("malformed enumeration");
      if (out) { out->kind = StepValue::Kind::Enum; out->text = std::string(text_.substr(start, pos_ - start)); }
      ++pos_;
      return;
    }
    case '"': {
      ++pos_;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && hex_digit(text_[pos_]) >= 0) ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("malformed binary");
      if (out) { out->kind = StepValue::Kind::Binary; out->text = std::string(text_.substr(start, pos_ - start)); }
      ++pos_;
      return;
    }
    case '(': {
      ++pos_;
      if (out) out->kind = StepValue::Kind::List;
      if (peek() == ')') { ++pos_; return; }
      while (true) {
        if (out) {
          out->items.emplace_back();
          read(&out->items.back(), depth + 1);
        } else {
          read(nullptr, depth + 1);
        }
        const char next = peek();
        if (next == ',') { ++pos_; continue; }
        if (next == ')') { ++pos_; return; }
        fail("expected ',' or ')' in list");
      }
    }
    default: break;
  }
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    read_number(out);
    return;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
    const std::string_view name = read_keyword();
    expect('(');
    if (out) {
      out->kind = StepValue::Kind::Typed;
      out->text = std::string(name);
      for (char& ch : out->text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      out->items.emplace_back();
      read(&out->items.back(), depth + 1);
    } else {
      read(nullptr, depth + 1);
    }
    expect(')');
    return;
  }
  if (c == '\0' && pos_ >= text_.size()) fail("unexpected end of text");
  fail(std::string("unexpected character '") + c + "'");
}

void read_leading_values(ValueReader& reader, std::size_t count, std::vector<StepValue>& values) {
  if (count == 0) return;
  reader.expect('(');
  if (reader.peek() == ')') return;
  if (count <= 16) values.reserve(values.size() + count);
  for (std::size_t k = 1;; ++k) {
    values.emplace_back();
    reader.read(&values.back());
    if (k == count || reader.peek() == ')') return;
    reader.expect(',');
  }
}

bool read_value_at(ValueReader& reader, std::size_t index, StepValue& out) {
  reader.expect('(');
  if (reader.peek() == ')') return false;
  for (std::size_t k = 0;; ++k) {
    if (k == index) {
      reader.read(&out);
      return true;
    }
    reader.read(nullptr);
    if (reader.peek() == ')') return false;
    reader.expect(',');
  }
}

}  // namespace velmora::ifc::step
