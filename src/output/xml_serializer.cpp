#include <array>
#include <optional>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "output/save_file.h"
#include "output/xml_text.h"
#include "shared/utf8.h"

namespace velmora {

namespace {

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

enum class Place { Text, Attribute };

// The one escaping routine: & < > " always; a text's line breaks become LF as any reader
// would see them; in an attribute tab, LF and CR stay characters through references.
// Runs of plain characters are copied whole.
void append_escaped(std::string& out, std::string_view s, Place place) {
  std::size_t plain = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    Utf8Unit unit = decode_utf8_at(s, i);
    if (!unit.valid) throw std::invalid_argument("XML text is not valid UTF-8 at byte " + std::to_string(i));
    char32_t cp = unit.code_point;
    if (!is_xml_char(cp))
      throw std::invalid_argument("XML text holds a character not allowed in XML: " + code_point_name(cp));
    std::string_view replacement;
    std::size_t consumed = unit.length;
    switch (cp) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      case '\r':
        if (place == Place::Attribute) {
          replacement = "&#13;";
        } else {
          replacement = "\n";
          if (i + 1 < s.size() && s[i + 1] == '\n') ++consumed;
        }
        break;
      case '\n':
        if (place == Place::Attribute) replacement = "&#10;";
        break;
      case '\t':
        if (place == Place::Attribute) replacement = "&#9;";
        break;
      default: break;
    }
    if (!replacement.empty()) {
      out.append(s.data() + plain, i - plain);
      out += replacement;
      plain = i + consumed;
    }
    i += consumed;
  }
  out.append(s.data() + plain, s.size() - plain);
}

// Bytes no name may hold, looked up per byte: every element and attribute name is checked.
constexpr std::array<bool, 256> FORBIDDEN_IN_NAME = [] {
  std::array<bool, 256> forbidden{};
  for (unsigned char c : std::string_view(" \t\r\n<>&\"'=/!?")) forbidden[c] = true;
  return forbidden;
}();

void check_name(const std::string& name) {
  bool bad = name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.';
  for (std::size_t i = 0; i < name.size() && !bad; ++i) bad = FORBIDDEN_IN_NAME[static_cast<unsigned char>(name[i])];
  if (bad) throw std::invalid_argument("\"" + name + "\" is not an XML name");
}

void write_element(std::string& out, const Element& e, std::size_t depth) {
  check_name(e.tag);
  const std::size_t indent = depth * 2;
  out.append(indent, ' ');
  out += '<';
  out += e.tag;
  for (std::size_t i = 0; i < e.attributes.size(); ++i) {
    const auto& [name, value] = e.attributes[i];
    check_name(name);
    for (std::size_t k = 0; k < i; ++k)
      if (e.attributes[k].first == name) throw std::invalid_argument("attribute \"" + name + "\" set twice");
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
      out.append(indent + 2, ' ');
      append_escaped(out, *e.text, Place::Text);
      out += '\n';
    }
    for (const Element& child : e.children) write_element(out, child, depth + 1);
    out.append(indent, ' ');
  }
  out += "</";
  out += e.tag;
  out += ">\n";
}

std::optional<XmlTextFault> fault_in(const Element& e, std::string& path) {
  const std::size_t base = path.size();
  if (!path.empty()) path += '/';
  path += e.tag;
  for (const auto& [name, value] : e.attributes) {
    if (auto fault = xml_text_fault(value)) {
      fault->element_path = path + "@" + name;
      return fault;
    }
  }
  if (e.text) {
    if (auto fault = xml_text_fault(*e.text)) {
      fault->element_path = path;
      return fault;
    }
  }
  for (const Element& child : e.children)
    if (auto fault = fault_in(child, path)) return fault;
  path.resize(base);
  return std::nullopt;
}

}  // namespace

std::optional<XmlTextFault> xml_text_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII is the common case and always fine.
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    Utf8Unit unit = decode_utf8_at(text, i);
    if (!unit.valid) return XmlTextFault{std::string(text), "invalid UTF-8", {}};
    if (!is_xml_char(unit.code_point)) return XmlTextFault{std::string(text), code_point_name(unit.code_point), {}};
    i += unit.length;
  }
  return std::nullopt;
}

std::optional<XmlTextFault> find_text_xml_cannot_hold(const Element& document) {
  std::string path;
  return fault_in(document, path);
}

std::string serialize_estimation_xml(const Element& document) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  write_element(out, document, 0);
  return out;
}

}  // namespace velmora
