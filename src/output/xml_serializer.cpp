/*
 * Turns an element tree into XML bytes and can search the same tree for text that XML cannot hold.
 * Both walks are recursive and go depth first, taking an element's attributes, then its text, then
 * its children. The search stops at the first fault and reports where it lies.
 */
#include <optional>
#include <string>
#include <string_view>

#include "output/save_file.h"
#include "output/xml_text.h"
#include "shared/xml_writer.h"

namespace velmora {

namespace {

// An empty text is no text node; an element without content still gets an end tag.
void write_element(XmlWriter& out, const Element& e) {
  out.start(e.tag);
  for (const auto& [name, value] : e.attributes) out.attribute(name, value);
  if (e.text && !e.text->empty()) out.text(*e.text);
  for (const Element& child : e.children) write_element(out, child);
  out.end();
}

// The path grows on the way down and is cut back on the way up, so siblings start from the same
// prefix. An attribute c of b inside a gives "a/b@c"; a fault in b's text gives "a/b".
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
  const std::optional<XmlUnwritable> found = find_xml_unwritable(text);
  if (!found) return std::nullopt;
  // The element path stays empty here; fault_in fills it in.
  return XmlTextFault{std::string(text), found->character ? code_point_name(*found->character) : "invalid UTF-8", {}};
}

std::optional<XmlTextFault> find_text_xml_cannot_hold(const Element& document) {
  std::string path;
  return fault_in(document, path);
}

std::string serialize_estimation_xml(const Element& document) {
  XmlWriter out(XmlPolicy::Refuse, XmlWriter::Empty::EndTag, "utf-8");
  write_element(out, document);
  return out.finish();
}

}  // namespace velmora
