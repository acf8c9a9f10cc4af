#pragma once
// The one XML writer of the program. Every text it puts into XML (result.xml, the workbook's
// parts, the BCF markup, the IDS file) goes through append_xml_text, under the policy of its
// output for what XML 1.0 cannot carry: characters outside its Char production (NUL and the
// other control characters but tab, LF and CR, U+FFFE, U+FFFF) and bytes that are no UTF-8.
#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/utf8.h"

namespace velmora {

enum class XmlPolicy {
  // result.xml, whose reader must get the exact value or nothing: such a text is refused
  // (std::invalid_argument naming the character, or the byte that is no UTF-8). A text's line
  // breaks are written as a parser reads them back (CR LF and CR as LF).
  Refuse,
  // Workbook cells, a view for people: such a character, and CR, as _xHHHH_, as workbook
  // readers expect (a literal _xHHHH_ keeps its form as _x005F_xHHHH_); a byte that is no
  // UTF-8 as U+FFFD. A text's quotation marks stay as they are.
  CellEscape,
  // The BCF markup and the IDS file: each such character, and each byte that is no UTF-8, as
  // U+FFFD, so that the reader sees where something was and nothing is dropped.
  Replace,
};

enum class XmlPlace { Text, Attribute };

// Appends the text escaped for its place: & < > always, " in attributes and (but for
// CellEscape) in texts; an attribute keeps tab, LF and CR as character references. Inline:
// the sheet XML of a large workbook runs through it (defined below).
inline void append_xml_text(std::string& out, std::string_view text, XmlPlace place, XmlPolicy policy);
std::string xml_text(std::string_view text, XmlPlace place, XmlPolicy policy);

// The first thing in a text XML 1.0 cannot carry: its byte offset and the character, or no
// character for a byte that starts no valid UTF-8 sequence.
struct XmlUnwritable {
  std::size_t offset = 0;
  std::optional<char32_t> character;
};
std::optional<XmlUnwritable> find_xml_unwritable(std::string_view text);

// "U+FFFE": a code point as messages name it.
std::string code_point_name(char32_t cp);

// An indented document written into memory: the declaration, then each element on a line of
// its own, two spaces deeper than its parent; an element holding only a text keeps it on its
// line, a text beside child elements stands on a line of its own. Names are checked; an
// attribute set twice in one element is refused (std::invalid_argument).
class XmlWriter {
 public:
  // How an element without content is written: <a/> or <a></a>.
  enum class Empty { SelfClosing, EndTag };
  // encoding_label: as the declaration names the encoding ("UTF-8", "utf-8").
  XmlWriter(XmlPolicy policy, Empty empty, std::string_view encoding_label);

  void start(std::string_view name);
  // Only right after start.
  void attribute(std::string_view name, std::string_view value);
  // An empty text still gives the element its end tag.
  void text(std::string_view value);
  void end();
  // Ends the innermost element, which must be the one named.
  void end(std::string_view name);
  void element(std::string_view name, std::string_view value) {
    start(name);
    text(value);
    end();
  }
  // The document's bytes; every element must be ended.
  std::string finish();

 private:
  struct Open {
    std::string name;
    bool tag_open = true;       // "<name ..." not yet closed by ">"
    bool has_children = false;
    bool has_text = false;
    std::size_t text_start = 0;  // where an inline text begins
  };
  void close_start_tag(Open& element);
  void indent(std::size_t depth);

  Open& innermost() { return open_[depth_ - 1]; }

  XmlPolicy policy_;
  Empty empty_;
  std::string out_;
  // The open elements are open_[0, depth_); places beyond keep their names' storage.
  std::vector<Open> open_;
  std::size_t depth_ = 0;
  bool root_started_ = false;
  // The attribute names of the start tag being written, as places in out_.
  std::vector<std::pair<std::size_t, std::size_t>> attribute_names_;
};

namespace xml_escaping {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

[[noreturn]] void refuse_character(char32_t cp);
[[noreturn]] void refuse_byte(std::size_t offset);

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A literal "_xHHHH_" in a cell would read back as an escaped character.
inline bool starts_cell_escape(std::string_view text, std::size_t i) {
  return i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
         is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_';
}

// The bytes that need a look under a policy in a place; all others are copied in runs.
constexpr std::array<bool, 256> bytes_to_look_at(XmlPolicy policy, XmlPlace place) {
  std::array<bool, 256> look{};
  for (std::size_t b = 0; b < 0x20; ++b) look[b] = true;
  for (std::size_t b = 0x80; b < 0x100; ++b) look[b] = true;
  look['&'] = look['<'] = look['>'] = true;
  const bool attribute = place == XmlPlace::Attribute;
  look['"'] = attribute || policy != XmlPolicy::CellEscape;
  look['\t'] = look['\n'] = attribute;
  look['_'] = policy == XmlPolicy::CellEscape;
  return look;
}

template <XmlPolicy P>
std::string_view unwritable_character(char32_t cp, char (&buffer)[16]) {
  if constexpr (P == XmlPolicy::Refuse) {
    refuse_character(cp);
  } else if constexpr (P == XmlPolicy::CellEscape) {
    const int n = std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(cp));
    return {buffer, static_cast<std::size_t>(n)};
  } else {
    return REPLACEMENT_CHARACTER;
  }
}

// The one escaping routine. Plain runs are copied whole; a byte is looked at only when the
// table says so, and the three-byte characters of Japanese text pass without decoding.
template <XmlPolicy P, XmlPlace Q>
void escape(std::string& out, std::string_view s) {
  static constexpr std::array<bool, 256> LOOK = bytes_to_look_at(P, Q);
  const char* data = s.data();
  const std::size_t size = s.size();
  const auto byte = [data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::size_t plain = 0;  // first byte not yet copied
  char buffer[16];
  for (std::size_t i = 0; i < size;) {
    const unsigned char b = byte(i);
    if (!LOOK[b]) {
      ++i;
      continue;
    }
    // U+1000 to U+CFFF and U+E000 to U+EFFF: always valid and characters XML carries.
    if (b >= 0xE1 && b <= 0xEE && b != 0xED && i + 2 < size && (byte(i + 1) & 0xC0) == 0x80 &&
        (byte(i + 2) & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    std::string_view replacement;
    std::size_t length = 1;
    if (b >= 0x80) {
      const Utf8Unit u = decode_utf8_at(s, i);
      if (u.valid && is_xml_char(u.code_point)) {
        i += u.length;
        continue;
      }
      if (u.valid) {  // U+FFFE or U+FFFF: a lone surrogate does not decode
        replacement = unwritable_character<P>(u.code_point, buffer);
        length = u.length;
      } else if constexpr (P == XmlPolicy::Refuse) {
        refuse_byte(i);
      } else {
        replacement = REPLACEMENT_CHARACTER;
      }
    } else {
      switch (b) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\t': replacement = "&#9;"; break;   // looked at in attributes only
        case '\n': replacement = "&#10;"; break;  // looked at in attributes only
        case '\r':
          if constexpr (Q == XmlPlace::Attribute || P == XmlPolicy::Replace) {
            replacement = "&#13;";
          } else if constexpr (P == XmlPolicy::Refuse) {
            replacement = "\n";
            if (i + 1 < size && data[i + 1] == '\n') ++length;
          } else {
            replacement = unwritable_character<P>(b, buffer);
          }
          break;
        case '_':
          if (!starts_cell_escape(s, i)) {
            ++i;
            continue;
          }
          replacement = "_x005F_";
          break;
        default: replacement = unwritable_character<P>(b, buffer); break;  // another control character
      }
    }
    out.append(data + plain, i - plain);
    out += replacement;
    i += length;
    plain = i;
  }
  out.append(data + plain, size - plain);
}

}  // namespace xml_escaping

inline void append_xml_text(std::string& out, std::string_view text, XmlPlace place, XmlPolicy policy) {
  using namespace xml_escaping;
  const bool attribute = place == XmlPlace::Attribute;
  switch (policy) {
    case XmlPolicy::Refuse:
      return attribute ? escape<XmlPolicy::Refuse, XmlPlace::Attribute>(out, text)
                       : escape<XmlPolicy::Refuse, XmlPlace::Text>(out, text);
    case XmlPolicy::CellEscape:
      return attribute ? escape<XmlPolicy::CellEscape, XmlPlace::Attribute>(out, text)
                       : escape<XmlPolicy::CellEscape, XmlPlace::Text>(out, text);
    case XmlPolicy::Replace:
      return attribute ? escape<XmlPolicy::Replace, XmlPlace::Attribute>(out, text)
                       : escape<XmlPolicy::Replace, XmlPlace::Text>(out, text);
  }
}

}  // namespace velmora
