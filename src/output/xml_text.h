#pragma once
// Texts the estimation XML cannot carry. XML 1.0 has no form at all for some characters
// (NUL and the other control characters but tab, LF and CR, U+FFFE, U+FFFF), and the
// estimation XML's reader must get the exact value or nothing, so such a text is never
// written in any escaped form: the run finds it before writing and tells the user, and the
// XML writer's refusing policy (shared/xml_writer.h) throws on it.
#include <optional>
#include <string>
#include <string_view>

#include "shared/element.h"

namespace velmora {

struct XmlTextFault {
  std::string text;          // the whole attribute value or element text that holds it
  std::string character;     // "U+FFFE", or "invalid UTF-8" for bytes that are no character
  std::string element_path;  // "ROOT/鏡ブロック/工事名", "…/回答@名称" for an attribute
  bool operator==(const XmlTextFault&) const = default;
};

// result.xml made ahead of the writer, straight from its data: its exact bytes, or, when a text
// XML cannot carry is in it, that text's fault and no bytes.
struct PreparedXml {
  std::string bytes;
  std::optional<XmlTextFault> fault;
  bool operator==(const PreparedXml&) const = default;
};

// The fault of one text, or nothing when XML can carry all of it.
std::optional<XmlTextFault> xml_text_fault(std::string_view text);
// The first text of the document, in document order, that XML cannot carry.
std::optional<XmlTextFault> find_text_xml_cannot_hold(const Element& document);

}  // namespace velmora
