#pragma once
// The one XML writer of the program. Every text it puts into XML (result.xml, the workbook's
// parts, the BCF markup, the IDS file) goes through append_xml_text, under the policy of its
// output for what XML 1.0 cannot carry: characters outside its Char production (NUL and the
// other control characters but tab, LF and CR, U+FFFE, U+FFFF) and bytes that are no UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// CellEscape) in texts; an attribute keeps tab, LF and CR as character references.
void append_xml_text(std::string& out, std::string_view text, XmlPlace place, XmlPolicy policy);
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

}  // namespace velmora
