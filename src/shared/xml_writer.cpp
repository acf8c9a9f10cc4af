#include "shared/xml_writer.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "shared/utf8.h"

namespace velmora {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A literal "_xHHHH_" in a cell would read back as an escaped character.
bool starts_cell_escape(std::string_view text, std::size_t i) {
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
    throw std::invalid_argument("XML text holds a character not allowed in XML: " + code_point_name(cp));
  } else if constexpr (P == XmlPolicy::CellEscape) {
    const int n = std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(cp));
    return {buffer, static_cast<std::size_t>(n)};
  } else {
    return REPLACEMENT_CHARACTER;
  }
}

template <XmlPolicy P>
std::string_view unreadable_byte(std::size_t offset) {
  if constexpr (P == XmlPolicy::Refuse)
    throw std::invalid_argument("XML text is not valid UTF-8 at byte " + std::to_string(offset));
  else
    return REPLACEMENT_CHARACTER;
}

// The one escaping routine; the sheet XML of a large workbook runs through it, so plain runs
// are copied whole and a byte is looked at only when the table says so.
template <XmlPolicy P, XmlPlace Q>
void escape(std::string& out, std::string_view s) {
  static constexpr std::array<bool, 256> LOOK = bytes_to_look_at(P, Q);
  const char* data = s.data();
  const std::size_t size = s.size();
  std::size_t plain = 0;  // first byte not yet copied
  char buffer[16];
  for (std::size_t i = 0; i < size;) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (!LOOK[b]) {
      ++i;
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
      } else {
        replacement = unreadable_byte<P>(i);
      }
    } else {
      switch (b) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\t': replacement = "&#9;"; break;   // reached in attributes only
        case '\n': replacement = "&#10;"; break;  // reached in attributes only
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

// Bytes no name may hold, looked up per byte.
constexpr std::array<bool, 256> FORBIDDEN_IN_NAME = [] {
  std::array<bool, 256> forbidden{};
  for (unsigned char c : std::string_view(" \t\r\n<>&\"'=/!?")) forbidden[c] = true;
  return forbidden;
}();

void check_name(std::string_view name) {
  bool bad = name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.';
  for (std::size_t i = 0; i < name.size() && !bad; ++i) bad = FORBIDDEN_IN_NAME[static_cast<unsigned char>(name[i])];
  if (bad) throw std::invalid_argument("\"" + std::string(name) + "\" is not an XML name");
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text, XmlPlace place, XmlPolicy policy) {
  const bool attribute = place == XmlPlace::Attribute;
  switch (policy) {
    case XmlPolicy::Refuse:
      attribute ? escape<XmlPolicy::Refuse, XmlPlace::Attribute>(out, text)
                : escape<XmlPolicy::Refuse, XmlPlace::Text>(out, text);
      return;
    case XmlPolicy::CellEscape:
      attribute ? escape<XmlPolicy::CellEscape, XmlPlace::Attribute>(out, text)
                : escape<XmlPolicy::CellEscape, XmlPlace::Text>(out, text);
      return;
    case XmlPolicy::Replace:
      attribute ? escape<XmlPolicy::Replace, XmlPlace::Attribute>(out, text)
                : escape<XmlPolicy::Replace, XmlPlace::Text>(out, text);
      return;
  }
}

std::string xml_text(std::string_view text, XmlPlace place, XmlPolicy policy) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text, place, policy);
  return out;
}

std::optional<XmlUnwritable> find_xml_unwritable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Printable ASCII is the common case and always fine.
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    const Utf8Unit u = decode_utf8_at(text, i);
    if (!u.valid) return XmlUnwritable{i, std::nullopt};
    if (!is_xml_char(u.code_point)) return XmlUnwritable{i, u.code_point};
    i += u.length;
  }
  return std::nullopt;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

XmlWriter::XmlWriter(XmlPolicy policy, Empty empty, std::string_view encoding_label) : policy_(policy), empty_(empty) {
  out_ = "<?xml version=\"1.0\" encoding=\"";
  out_ += encoding_label;
  out_ += "\"?>\n";
}

void XmlWriter::indent(std::size_t depth) { out_.append(depth * 2, ' '); }

void XmlWriter::close_start_tag(Open& element) {
  if (!element.tag_open) return;
  out_ += '>';
  element.tag_open = false;
  attribute_names_.clear();
}

void XmlWriter::start(std::string_view name) {
  check_name(name);
  if (depth_ > 0) {
    Open& parent = innermost();
    close_start_tag(parent);
    if (!parent.has_children) {
      // A text written inline moves to a line of its own.
      if (parent.has_text) out_.insert(parent.text_start, "\n" + std::string(depth_ * 2, ' '));
      out_ += '\n';
      parent.has_children = true;
    }
  } else if (root_started_) {
    throw std::logic_error("an XML document has one root element");
  }
  root_started_ = true;
  indent(depth_);
  out_ += '<';
  out_ += name;
  if (depth_ == open_.size()) open_.emplace_back();
  Open& element = open_[depth_++];
  element.name.assign(name);
  element.tag_open = true;
  element.has_children = element.has_text = false;
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
  if (depth_ == 0 || !innermost().tag_open) throw std::logic_error("an XML attribute outside a start tag");
  check_name(name);
  for (const auto& [place, size] : attribute_names_)
    if (std::string_view(out_).substr(place, size) == name)
      throw std::invalid_argument("attribute \"" + std::string(name) + "\" set twice");
  out_ += ' ';
  attribute_names_.emplace_back(out_.size(), name.size());
  out_ += name;
  out_ += "=\"";
  append_xml_text(out_, value, XmlPlace::Attribute, policy_);
  out_ += '"';
}

void XmlWriter::text(std::string_view value) {
  if (depth_ == 0) throw std::logic_error("an XML text outside the root element");
  Open& element = innermost();
  close_start_tag(element);
  if (element.has_children) {
    indent(depth_);
    append_xml_text(out_, value, XmlPlace::Text, policy_);
    out_ += '\n';
    return;
  }
  if (!element.has_text) element.text_start = out_.size();
  element.has_text = true;
  append_xml_text(out_, value, XmlPlace::Text, policy_);
}

void XmlWriter::end() {
  if (depth_ == 0) throw std::logic_error("an XML end tag without its start");
  Open& element = innermost();
  if (element.tag_open && empty_ == Empty::SelfClosing) {
    out_ += "/>\n";
    attribute_names_.clear();
  } else {
    close_start_tag(element);
    if (element.has_children) indent(depth_ - 1);
    out_ += "</";
    out_ += element.name;
    out_ += ">\n";
  }
  --depth_;
}

std::string XmlWriter::finish() {
  if (depth_ != 0) throw std::logic_error("an XML element is not ended");
  return std::move(out_);
}

}  // namespace velmora
