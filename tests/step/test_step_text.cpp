/*
 * Tests the text layer of STEP files in both directions. For reading, string_end locates a closing
 * quote, decode_string resolves the escapes between the quotes, and ValueReader turns text into a
 * StepValue tree; for writing, encode_string, format_real and render_value produce text again.
 * Most tests are tables of cases run through one loop. The value tests go through the parse
 * helper, except those for malformed input, which call the reader directly to catch its StepError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/step_text.h"
#include "ifc/step/step_text.h"

namespace velmora::ifc::step {
namespace {

using Kind = StepValue::Kind;

// Malformed input does not fail here: bad code points and bytes become U+FFFD, one for each byte
// of a truncated sequence, while broken escapes stay as written. A surrogate pair is combined
// before encoding: D83D gives 3D * 400 = F400, DE00 adds 200, and with 10000 the result is 1F600
// (all hex).
TEST(StepStringDecoding, Escapes) {
  // The body excludes the enclosing quotes, but quotes inside it are still doubled.
  struct Case { std::string body; std::string decoded; };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"it''s", "it's"},
      {"a\\\\b", "a\\b"},
      {"\\X2\\4F53\\X0\\", "\xE4\xBD\x93"},                              // 体
      {"x\\X2\\4F537CFB\\X0\\y", "x\xE4\xBD\x93\xE7\xB3\xBBy"},         // 体系
      {"\\X2\\d83dde00\\X0\\", "\xF0\x9F\x98\x80"},                       // surrogate pair, lower-case hex
      {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},                               // lone high surrogate
      {"\\X2\\DE00\\X0\\", "\xEF\xBF\xBD"},                               // lone low surrogate
      {"\\X2\\D83D0041\\X0\\", "\xEF\xBF\xBD" "A"},                       // high surrogate then BMP
      {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
      {"\\X4\\00110000\\X0\\", "\xEF\xBF\xBD"},                           // beyond Unicode
      {"\\X\\E9t\\X\\C9", "\xC3\xA9t\xC3\x89"},                           // ISO 8859-1 bytes
      {"\\S\\i", "\xC3\xA9"},                                              // 'i' + 128 = U+00E9
      {"\\S\\''x", "\xC2\xA7x"},                                           // quote + 128 = U+00A7
      {"\\PA\\abc\\PB\\", "abc"},                                          // page switches dropped
      {"\xE4\xBD\x93\xE7\xB3\xBB", "\xE4\xBD\x93\xE7\xB3\xBB"},           // raw UTF-8 as is
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                  // invalid byte
      {"\xE4\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // truncated sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong form
      {"C:\\temp", "C:\\temp"},                                            // stray backslash kept
      {"\\X2\\4F5\\X0\\", "\\X2\\4F5\\X0\\"},                              // malformed run kept as written
      {"\\X2\\4F53", "\\X2\\4F53"},                                        // run without \X0\ .
      // a run that breaks off after good groups leaves nothing of them behind
      {"a\\X2\\4F53\\X0\\b\\X2\\4F537CF\\X0\\", "a\xE4\xBD\x93" "b\\X2\\4F537CF\\X0\\"},
      {"\\X\\G1", "\\X\\G1"},
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_string(c.body), c.decoded) << c.body;
}

// Where a string with \S\' ends and what it reads as, followed by another value in a list and
// as the last value of a list.
TEST(StepStringEnd, EscapedQuoteAsExportersWriteIt) {
  for (const auto& c : test::escaped_quote_strings()) {
    SCOPED_TRACE(c.what);
    // The quote in \S\' can be the escaped character or the end of the string, so the text that
    // follows matters. Both a comma and a space before the closing parenthesis are tried.
    for (const std::string& after : {std::string(",'D')"), std::string(" )")}) {
      const std::string text = "(" + c.written + after;
      // The opening parenthesis shifts the string by one, so its closing quote sits at index
      // written.size(): for 'a', of size 3, that is index 3.
      EXPECT_EQ(string_end(text, 1), c.written.size()) << text;
      ValueReader reader(text);
      const StepValue list = reader.read_value();
      ASSERT_EQ(list.kind, Kind::List);
      ASSERT_FALSE(list.items.empty());
      EXPECT_EQ(list.items[0], StepValue::string(c.text));
      EXPECT_EQ(list.items.size(), after.starts_with(",") ? 2u : 1u);
    }
  }
}

// The result is the index of the closing quote, not the one after it: 'it''s' gives 6. A doubled
// quote does not close the string, so 'a'' has no end, whereas a lone backslash does not protect
// the quote after it.
TEST(StepStringEnd, PlainStringsAndUnterminatedOnes) {
  struct Case { std::string text; std::size_t end; };
  const std::size_t NONE = std::string_view::npos;
  const std::vector<Case> cases = {
      {"'abc',", 4}, {"'it''s'", 6}, {"''", 1}, {"''''", 3}, {"'a", NONE}, {"'a''", NONE}, {"'a\\'", 3},
      {"'a\\S\\'", 5},  // nothing follows: the string may end there
      {"'a\\S\\'b", NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(string_end(c.text, 0), c.end) << c.text;
}

TEST(StepStringEncoding, RoundTripsThroughDecoding) {
  const std::vector<std::string> texts = {
      "", "plain", "it's", "a\\b", "\xE5\xB7\xA5\xE4\xBA\x8B\xE5\xB7\xA5\xE7\xA8\xAE_1", "\xF0\x9F\x98\x80",
      "tab\there", "mixed \xE6\x95\xB0\xE9\x87\x8F (m3)"};
  for (const auto& t : texts) {
    const std::string encoded = encode_string(t);
    // Guards front() and back(), and keeps size() - 2 below from wrapping around.
    ASSERT_GE(encoded.size(), 2u);
    EXPECT_EQ(encoded.front(), '\'');
    EXPECT_EQ(encoded.back(), '\'');
    // Output is printable ASCII only, so even the tab has to be escaped.
    for (char c : encoded) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << t;
    EXPECT_EQ(decode_string(encoded.substr(1, encoded.size() - 2)), t);
  }
  EXPECT_EQ(encode_string("\xE4\xBD\x93" "a"), "'\\X2\\4F53\\X0\\a'");
}

// The point stays even without decimals, also before an exponent, as in 1.E-05. This is what keeps
// a real from being read back as an integer. Negative zero keeps its sign.
TEST(StepRealFormat, AlwaysHasAPoint) {
  struct Case { double value; std::string text; };
  const std::vector<Case> cases = {
      {12.0, "12."}, {0.5, "0.5"}, {-0.0, "-0."}, {1e-05, "1.E-05"}, {1.5e20, "1.5E+20"}, {0.0174532925199, "0.0174532925199"}};
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text);
}

// Reads one value and expects nothing but blanks or comments after it. Leftover text is recorded
// as a failure, yet the value is still returned so that the caller's checks run.
StepValue parse(std::string_view text) {
  ValueReader r(text);
  StepValue v = r.read_value();
  EXPECT_TRUE(r.at_end()) << "text left after value in " << text;
  return v;
}

constexpr double INF = std::numeric_limits<double>::infinity();

// The limits are tested on both sides: 9223372036854775807 is still an Integer, one more becomes a
// Real. Size is judged on the whole number, not the digit count or exponent alone: 0.00001E314 is
// 1E309 and overflows to infinity, 100000.E-330 is 1E-325 and falls to zero, and leading zeros
// leave 12 an Integer.
TEST(StepValueParsing, Scalars) {
  struct Case { std::string text; Kind kind; long long integer; double real; std::string str; };
  const std::vector<Case> cases = {
      {"$", Kind::Null, 0, 0, ""},
      {"*", Kind::Derived, 0, 0, ""},
      {"42", Kind::Integer, 42, 0, ""},
      {"-7", Kind::Integer, -7, 0, ""},
      {"+3", Kind::Integer, 3, 0, ""},
      {"9223372036854775807", Kind::Integer, 9223372036854775807LL, 0, ""},
      {"1.5", Kind::Real, 0, 1.5, ""},
      {"1.E-5", Kind::Real, 0, 1e-5, ""},
      {"-0.", Kind::Real, 0, -0.0, ""},
      {"1E3", Kind::Real, 0, 1000.0, ""},
      {"2.5e+2", Kind::Real, 0, 250.0, ""},
      // Beyond a double's range: infinity or zero with the sign, for the value checks to judge.
      {"1.E400", Kind::Real, 0, INF, ""},
      {"-1.E400", Kind::Real, 0, -INF, ""},
      {"1e999", Kind::Real, 0, INF, ""},
      {"0.00001E314", Kind::Real, 0, INF, ""},
      {"1.E99999999999999999999999", Kind::Real, 0, INF, ""},
      {"1.E-400", Kind::Real, 0, 0.0, ""},
      {"-1.E-400", Kind::Real, 0, -0.0, ""},
      {"12345.E-99999999999999999999999", Kind::Real, 0, 0.0, ""},
      {"100000.E-330", Kind::Real, 0, 0.0, ""},
      // An integer beyond 64 bits is the real number it shows, infinite past a double's range.
      {"9223372036854775808", Kind::Real, 0, 9223372036854775808.0, ""},
      {"99999999999999999999", Kind::Real, 0, 1e20, ""},
      {"-99999999999999999999", Kind::Real, 0, -1e20, ""},
      {"+000000000000000000000000000012", Kind::Integer, 12, 0, ""},
      {std::string(400, '9'), Kind::Real, 0, INF, ""},
      {"-" + std::string(400, '9'), Kind::Real, 0, -INF, ""},
      {"'a''b'", Kind::String, 0, 0, "a'b"},
      {"'a;b)c/*'", Kind::String, 0, 0, "a;b)c/*"},
      {".ELEMENT.", Kind::Enum, 0, 0, "ELEMENT"},
      {".T.", Kind::Enum, 0, 0, "T"},
      {"\"0FF\"", Kind::Binary, 0, 0, "0FF"},
      {" /* note */ 5 ", Kind::Integer, 5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StepValue v = parse(c.text);
    EXPECT_EQ(v.kind, c.kind);
    // Fields that the kind does not use must stay at zero or empty, so all of them are compared
    // for every case.
    EXPECT_EQ(v.integer, c.integer);
    EXPECT_EQ(v.real, c.real);
    // Needed because -0.0 == 0.0 holds, so the comparison above cannot see a lost sign.
    EXPECT_EQ(std::signbit(v.real), std::signbit(c.real));
    EXPECT_EQ(v.text, c.str);
  }
}

TEST(StepValueParsing, ReferencesListsAndTypedValues) {
  const StepValue ref = parse("#123");
  EXPECT_EQ(ref.kind, Kind::Ref);
  EXPECT_EQ(ref.ref, 123u);

  const StepValue list = parse("(#1, (2, $), 'x', IFCLABEL('y'), ())");
  ASSERT_EQ(list.kind, Kind::List);
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[0].ref, 1u);
  ASSERT_EQ(list.items[1].items.size(), 2u);
  EXPECT_EQ(list.items[1].items[0].integer, 2);
  EXPECT_TRUE(list.items[1].items[1].is_null());
  EXPECT_EQ(list.items[2], StepValue::string("x"));
  EXPECT_EQ(list.items[3], StepValue::typed("IFCLABEL", StepValue::string("y")));
  EXPECT_EQ(list.items[4].kind, Kind::List);
  EXPECT_TRUE(list.items[4].items.empty());

  // The type name is stored in upper case, whatever the input used.
  EXPECT_EQ(parse("IfcVolumeMeasure(12.5)"), StepValue::typed("IFCVOLUMEMEASURE", parse("12.5")));
  const StepValue nested = parse("IFCCOMPLEXNUMBER((1.,2.))");
  ASSERT_EQ(nested.kind, Kind::Typed);
  // A typed value keeps its argument as items[0]; here that is a list with two items of its own.
  EXPECT_EQ(nested.items.at(0).items.size(), 2u);
}

TEST(StepValueParsing, RenderIsStable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"( #1 ,2, 3.0 , 'it''s', .X., $, *, \"0A\" )", "(#1,2,3.,'it''s',.X.,$,*,\"0A\")"},
      {"IFCLABEL('\\X2\\4F53\\X0\\')", "IFCLABEL('\\X2\\4F53\\X0\\')"},
      {"IfcReal(1.E-5)", "IFCREAL(1.E-05)"},
  };
  for (const auto& [text, rendered] : cases) {
    EXPECT_EQ(render_value(parse(text)), rendered);
    // Rendered text is already in normal form, so parsing and rendering it again must change
    // nothing.
    EXPECT_EQ(render_value(parse(rendered)), rendered);
  }
}

// The 70 nested parentheses are balanced, so it is their depth that is refused. 1.E400 alone is
// accepted as infinity, but a second point after it is an error.
TEST(StepValueParsing, MalformedValuesThrow) {
  const std::vector<std::string> cases = {
      "", "'abc", "(1,2", "(1 2)", "1.2.3", "-", "+", "1e", "1.E400.", "1e-999e", "#", "#x",
      "#99999999999999999999", ".ENUM", "..", ".A B.", "\"0G\"", "\"0F", "IFCLABEL", "IFCLABEL('a'", "IFCLABEL('a',1)", "@", ")",
      std::string(70, '(') + std::string(70, ')'), "/* open"};
  for (const auto& text : cases) {
    ValueReader r(text);
    // The throw must come from read_value itself: for 1.2.3 it may not return 1.2 and leave the
    // rest unread.
    EXPECT_THROW(r.read_value(), StepError) << text;
  }
}

}  // namespace
}  // namespace velmora::ifc::step
