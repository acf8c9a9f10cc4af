// Reading number texts: is_float, the double, the exact decimal and the integer of texts in
// ASCII, full-width and other-script digits, against the ASCII-only parse_real.
// Usage: bench_number_text [texts]   (default 1000000 per kind)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "shared/decimal.h"
#include "shared/number_text.h"
#include "shared/util.h"

using namespace velmora;

namespace {

using bench::Lap;
using bench::LapPrinter;
using bench::Stopwatch;

// Texts like the quantities, stations and lengths of real files.
std::vector<std::string> ascii_texts(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Four shapes in turn: decimal, integer, negative with spaces around it, and exponent. For i =
    // 1000 to 1003 they are "1000.3", "1001", " -1002.25 " and "13.5e-3".
    switch (i % 4) {
      case 0: out.push_back(std::to_string(i % 100000) + "." + std::to_string(i % 997)); break;
      case 1: out.push_back(std::to_string(i)); break;
      case 2: out.push_back(" -" + std::to_string(i % 5000) + ".25 "); break;
      default: out.push_back(std::to_string(i % 90) + ".5e-3"); break;
    }
  }
  return out;
}

// The same texts with every ASCII digit replaced by its full-width form.
std::vector<std::string> full_width(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    std::string w;
    for (char c : t) {
      if (c >= '0' && c <= '9') {
        // Full-width digits U+FF10 to U+FF19 are EF BC 90 to EF BC 99 in UTF-8, so '7' becomes EF
        // BC 97. Signs, points, exponents and spaces stay ASCII, and each digit grows from one
        // byte to three.
        w += "\xef\xbc";
        w += static_cast<char>(0x90 + (c - '0'));
      } else {
        w += c;
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Taking f as a template parameter lets the compiler inline each lambda, so no indirect call is
// added to the time per text. Counting the accepted texts also keeps the results in use.
template <class F>
void measure(const char* what, const std::vector<std::string>& texts, F f) {
  Stopwatch watch;
  std::size_t accepted = 0;
  for (const auto& t : texts) accepted += f(t) ? 1 : 0;
  Lap l = watch.lap();
  char note[96];
  // The lap is in milliseconds, hence the factor 1e6 to nanoseconds: 250 ms of processor time over
  // 1000000 texts is 250 ns/text.
  std::snprintf(note, sizeof note, "  %6.1f ns/text  (%zu of %zu read)", l.cpu * 1e6 / static_cast<double>(texts.size()),
                accepted, texts.size());
  LapPrinter{28}(what, l, note);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 1000000;
  const auto ascii = ascii_texts(n);
  // Made from the ASCII list, so both passes read the same numbers in the same order and differ
  // only in their digits.
  const auto wide = full_width(ascii);
  // The pairs hold pointers, so the lists are not copied into the initializer list.
  for (const auto& [kind, texts] : {std::pair{"ascii", &ascii}, std::pair{"full-width", &wide}}) {
    std::printf("%s digits, %zu texts\n", kind, texts->size());
    measure("  is_float", *texts, [](const std::string& t) { return is_float(t); });
    measure("  float_value", *texts, [](const std::string& t) { return float_value(t).has_value(); });
    measure("  finite_float_value", *texts, [](const std::string& t) { return finite_float_value(t).has_value(); });
    measure("  Decimal::parse", *texts, [](const std::string& t) { return Decimal::parse(t).has_value(); });
    measure("  integer_digits_text", *texts, [](const std::string& t) { return integer_digits_text(t).has_value(); });
    measure("  parse_real (ASCII only)", *texts, [](const std::string& t) { return parse_real(t).has_value(); });
  }
  // Both lists are still alive here, so the peak covers the two together.
  std::printf("peak memory %.1f MB\n", bench::peak_mb());
  return 0;
}
