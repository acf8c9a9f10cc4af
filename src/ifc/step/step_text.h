#pragma once
// Lexical pieces of the exchange-file format shared by the instance index and the attribute
// reader: string decoding and encoding, number text, and the value parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ifc/step/model.h"

namespace velmora::ifc::step {

// Nesting of lists and typed values beyond this is refused (it would only serve to exhaust
// the stack).
inline constexpr int MAX_NESTING = 64;

// Decodes the body of a string (between the quotes) to UTF-8: '' , \\, \X\hh, \X2\..\X0\,
// \X4\..\X0\, \S\c; \P.\ page switches are dropped. Raw UTF-8 stays as it is; a byte that
// starts no valid UTF-8 sequence and an unpaired surrogate become U+FFFD. A backslash that
// starts no well-formed escape is kept as written.
std::string decode_string(std::string_view body);
// Where the string whose opening quote is text[open] ends: the offset of its closing quote, or
// npos when it does not close within the text. Inside a string '' stands for one quote, and
// \S\' for the byte 0xA7: some exporters write the quote of that escape single, others doubled
// (\S\''). Where the two readings end the string in different places, it ends where a ',' or
// ')' follows (blanks between) or the text ends, as STEP wants after a value; where both
// places qualify, the single-quote reading counts. Every scanner of the reader asks here, so a
// string ends at the same place in all of them.
std::size_t string_end(std::string_view text, std::size_t open);
// Encodes UTF-8 text as a quoted string: printable ASCII as is ('' and \\ escaped), every
// other character in \X2\..\X0\ (UTF-16, surrogate pairs above U+FFFF).
std::string encode_string(std::string_view text);
// A real as the format writes it: shortest round trip, always with a point (12., 1.E-05).
std::string format_real(double value);
// A value in exchange-file form (lists in parentheses, typed values as TYPE(value)).
std::string render_value(const StepValue& value);
void render_value(const StepValue& value, std::string& out);
// Whether the value or anything nested in it is a reference.
bool contains_reference(const StepValue& value);

// Reads values from exchange-file text. Positions are offsets into the text; the text must
// stay alive while the reader is used. Throws StepError on malformed input.
class ValueReader {
 public:
  explicit ValueReader(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

  std::size_t position() const { return pos_; }
  // Skips blanks, line breaks and /* comments */.
  void skip_space() {
    // Most values follow their separator directly.
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/') return;
    }
    skip_space_and_comments();
  }
  // The next significant character, or '\0' at the end.
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool at_end() { return peek() == '\0' && pos_ >= text_.size(); }
  void expect(char c);
  // Reads one value; with out == nullptr the value is only skipped.
  void read(StepValue* out, int depth = 0);
  StepValue read_value() { StepValue v; read(&v); return v; }
  // A keyword (entity or type name): letters, digits, '_' and '-', starting with a letter.
  std::string_view read_keyword();

 private:
  [[noreturn]] void fail(const std::string& what) const;
  void skip_space_and_comments();
  void read_number(StepValue* out);
  void read_string(StepValue* out);

  std::string_view text_;
  std::size_t pos_;
};

// An attribute list read from its opening parenthesis, next in the reader: its first `count`
// values appended to values (fewer when fewer are written; nothing read for none); or the
// value at `index` into out, false when fewer values are written. Throws StepError where a
// value read or passed over is malformed.
void read_leading_values(ValueReader& reader, std::size_t count, std::vector<StepValue>& values);
bool read_value_at(ValueReader& reader, std::size_t index, StepValue& out);

}  // namespace velmora::ifc::step
