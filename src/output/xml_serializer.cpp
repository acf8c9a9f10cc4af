#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "output/save_file.h"

namespace velmora {

namespace {

// Decodes one UTF-8 sequence at i; returns its length, or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c < 0x80) { cp = c; return 1; }
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

bool allowed_in_xml(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

enum class Place { Text, Attribute };

// The one escaping routine: & < > " always; a text's line breaks become LF as any reader
// would see them; in an attribute tab, LF and CR stay characters through references.
void append_escaped(std::string& out, std::string_view s, Place place) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = utf8_sequence(s, i, cp);
    if (len == 0) throw std::invalid_argument("XML text is not valid UTF-8: " + std::string(s));
    if (!allowed_in_xml(cp))
      throw std::invalid_argument("XML text holds a character not allowed in XML: " + code_point_name(cp));
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r':
        if (place == Place::Attribute) {
          out += "&#13;";
        } else {
          out += '\n';
          if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
        break;
      case '\n': out += place == Place::Attribute ? "&#10;" : "\n"; break;
      case '\t': out += place == Place::Attribute ? "&#9;" : "\t"; break;
      default: out.append(s.data() + i, len);
    }
    i += len;
  }
}

void check_name(const std::string& name) {
  static constexpr std::string_view forbidden = " \t\r\n<>&\"'=/!?";
  bool bad = name.empty() || name.find_first_of(forbidden) != std::string::npos ||
             (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.';
  if (bad) throw std::invalid_argument("\"" + name + "\" is not an XML name");
}

void write_element(std::string& out, const Element& e, std::size_t depth) {
  check_name(e.tag);
  std::string indent(depth * 2, ' ');
  out += indent;
  out += '<';
  out += e.tag;
  for (const auto& [name, value] : e.attributes) {
    check_name(name);
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, Place::Attribute);
    out += '"';
  }
  out += '>';
  // An empty text is no text node; an element without content still gets an end tag.
  bool has_text = e.text && !e.text->empty();
  if (e.children.empty()) {
    if (has_text) append_escaped(out, *e.text, Place::Text);
  } else {
    out += '\n';
    if (has_text) {
      out += indent;
      out += "  ";
      append_escaped(out, *e.text, Place::Text);
      out += '\n';
    }
    for (const Element& child : e.children) write_element(out, child, depth + 1);
    out += indent;
  }
  out += "</";
  out += e.tag;
  out += ">\n";
}

}  // namespace

std::string serialize_estimation_xml(const Element& document) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  write_element(out, document, 0);
  return out;
}

}  // namespace velmora
