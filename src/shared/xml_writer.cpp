/*
 * Builds an indented XML document in one string, passing its texts and attribute values through
 * append_xml_text. start leaves the tag unfinished so that attributes can follow; the first text,
 * child or end then completes it. The stack open_ with depth_ records whether each open element
 * holds text or children, which decides line breaks and indentation. Calls in the wrong order
 * throw std::logic_error, bad names std::invalid_argument. finish hands the string over once the
 * root has ended.
 */
#include "shared/xml_writer.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "shared/utf8.h"

namespace velmora {

namespace {

// Bytes no name may hold, looked up per byte.
constexpr std::array<bool, 256> FORBIDDEN_IN_NAME = [] {
  std::array<bool, 256> forbidden{};
  // Bytes from 0x80 up stay allowed, so Japanese names in UTF-8 pass.
  for (unsigned char c : std::string_view(" \t\r\n<>&\"'=/!?")) forbidden[c] = true;
  return forbidden;
}();

void check_name(std::string_view name) {
  // The empty test comes first because name[0] must not be read from an empty view.
  bool bad = name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.';
  for (std::size_t i = 0; i < name.size() && !bad; ++i) bad = FORBIDDEN_IN_NAME[static_cast<unsigned char>(name[i])];
  if (bad) throw std::invalid_argument("\"" + std::string(name) + "\" is not an XML name");
}

}  // namespace

namespace xml_escaping {

void refuse_character(char32_t cp) {
  throw std::invalid_argument("XML text holds a character not allowed in XML: " + code_point_name(cp));
}

void refuse_byte(std::size_t offset) {
  throw std::invalid_argument("XML text is not valid UTF-8 at byte " + std::to_string(offset));
}

}  // namespace xml_escaping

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
  // Pads to at least four digits: 0x9 gives U+0009, 0x1F600 gives U+1F600.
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
  // The recorded names belong to one tag only, and a later insert into out_ could shift their
  // places.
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
      // For a root holding the text ab, the insert above has put ab on its own line, indented by
      // two; this break ends that line and the child follows on the next.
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
  // A place left by an ended element is taken again. Adding a new one may move the vector, so
  // parent must not be used from here on.
  if (depth_ == open_.size()) open_.emplace_back();
  Open& element = open_[depth_++];
  element.name.assign(name);
  element.tag_open = true;
  // A reused place still has its old flags; text_start needs no reset, as the first inline text
  // sets it.
  element.has_children = element.has_text = false;
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
  if (depth_ == 0 || !innermost().tag_open) throw std::logic_error("an XML attribute outside a start tag");
  check_name(name);
  for (const auto& [place, size] : attribute_names_)
    if (std::string_view(out_).substr(place, size) == name)
      throw std::invalid_argument("attribute \"" + std::string(name) + "\" set twice");
  out_ += ' ';
  // Kept as an offset and not a view, since out_ may reallocate as it grows.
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
  // Only the first of several inline texts sets the mark, so they move down together if a child
  // follows.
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
    // Without children the end tag stays on the line of the start tag.
    if (element.has_children) indent(depth_ - 1);
    out_ += "</";
    out_ += element.name;
    out_ += ">\n";
  }
  --depth_;
}

void XmlWriter::end(std::string_view name) {
  if (depth_ == 0 || innermost().name != name)
    throw std::logic_error("an XML end tag for " + std::string(name) + " that is not open");
  end();
}

std::string XmlWriter::finish() {
  if (depth_ != 0) throw std::logic_error("an XML element is not ended");
  // The string is moved out, so the writer is spent after this call.
  return std::move(out_);
}

}  // namespace velmora
