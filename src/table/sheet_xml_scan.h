#pragma once
// The events of a workbook part as the sheet reader takes them, and a scanner for the common
// form of sheet XML that makes them without a general XML parser. Internal to the reader (and
// its tests).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "table/table.h"

namespace velmora {

struct XmlAttribute {
  std::string_view local_name, ns, value;
};

// The attributes of one start event, valid only while the event is delivered: either the
// general parser's (five pointers each: local name, prefix, namespace URI, value begin and
// end) or the scanner's.
class XmlAttributes {
 public:
  XmlAttributes(const unsigned char** parsed, int count) : parsed_(parsed), count_(static_cast<std::size_t>(count)) {}
  XmlAttributes(const XmlAttribute* scanned, std::size_t count) : scanned_(scanned), count_(count) {}
  // Calls f(local name, namespace URI, value) for each attribute.
  template <class F>
  void for_each(F&& f) const {
    if (scanned_) {
      for (std::size_t i = 0; i < count_; ++i) f(scanned_[i].local_name, scanned_[i].ns, scanned_[i].value);
      return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      const unsigned char** a = parsed_ + 5 * i;
      f(text(a[0]), text(a[2]),
        std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3])));
    }
  }

 private:
  static std::string_view text(const unsigned char* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
  }
  const unsigned char** parsed_ = nullptr;
  const XmlAttribute* scanned_ = nullptr;
  std::size_t count_ = 0;
};

// Takes a part's events as they are read. A piece of text may come in several calls; an
// empty element gives its start and its end. An exception thrown here stops the reading.
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  // ns: the element's namespace URI, empty for none.
  virtual void start(std::string_view local_name, std::string_view ns, const XmlAttributes& attributes) = 0;
  virtual void end(std::string_view local_name) = 0;
  virtual void text(std::string_view text) = 0;
};

// Fills the buffer with the part's next bytes: their count, 0 at its end, negative on failure.
using PartBytes = std::function<long(char* buffer, std::size_t size)>;

// Hands the events of a UTF-8 part to the sink as the general parser would, for documents made
// of the XML declaration, unprefixed elements (in the root's default namespace, if any),
// attributes (prefixed ones declared on the root), text, the five predefined entities and
// character references (an ampersand in an attribute value is handed on as "&#38;", as the
// parser hands it). False as soon as it meets
// anything else (a document type, CDATA, a comment, a processing instruction, a prefixed
// element, a malformed or truncated document, a failed read): the sink may then have seen
// the part's first events, and the part is to be read again by the general parser.
bool scan_xml_part(const PartBytes& read, XmlSink& sink);

// The first sheet as read_xlsx_first_sheet reads it, with the scanner allowed or not; scanned
// tells whether the scanner read the whole sheet.
Table read_xlsx_first_sheet(const std::filesystem::path& path, bool allow_scanner, bool* scanned);

}  // namespace velmora
