// Reads the first worksheet of a workbook: libzip for the package, libxml2's SAX parser for
// the parts, so a sheet is never held as a document tree.
#include <zip.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shared/number_text.h"
#include "shared/platform.h"
#include "shared/utf8.h"
#include "table/sheet_xml_scan.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

constexpr std::size_t MAX_COLUMNS = 16384;
constexpr std::size_t MAX_ROWS = 1048576;
// Guards against a few bytes of XML that address a huge dense grid or repeat a large text.
constexpr std::size_t MAX_CELLS = 10'000'000;
constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 30;
// No genuine part comes near this; a zip bomb stops here instead of filling memory.
constexpr zip_uint64_t MAX_PART_BYTES = zip_uint64_t{512} << 20;
// Sheet XML compresses a few ten times at most; a part stated to expand further than this past
// its first MiBs is a bomb, refused before its cells take time and memory. A part that
// yields more than its stated size is cut off there.
constexpr zip_uint64_t MAX_EXPANSION = 200;
constexpr zip_uint64_t EXPANSION_CHECKED_FROM = zip_uint64_t{8} << 20;

constexpr std::array<std::string_view, 19> NA_MARKERS = {
    "",     "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>", "N/A",  "NA",       "NULL", "NaN",    "None",     "n/a",  "nan",  "null"};

// An element or attribute name compared byte by byte in place: a sheet has millions of them,
// most one or two bytes long, too short to be worth a call.
template <std::size_t N>
bool named(std::string_view name, const char (&literal)[N]) {
  if (name.size() != N - 1) return false;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (name[i] != literal[i]) return false;
  return true;
}

bool is_na_marker(std::string_view text) {
  // Most texts are longer than any marker.
  if (text.size() > 8) return false;
  return std::find(NA_MARKERS.begin(), NA_MARKERS.end(), text) != NA_MARKERS.end();
}

[[noreturn]] void fail(const std::string& what) { throw XlsxError(what); }

// ---- package ----

class Package {
 public:
  explicit Package(const std::filesystem::path& path) : path_text_(path_to_utf8(path)) {
    int code = 0;
    archive_ = zip_open(openable_path_utf8(path).c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (code == ZIP_ER_NOENT) fail("workbook not found: " + path_text_);
      if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
        fail("not a workbook (not a valid zip archive): " + path_text_ + ": " + reason);
      fail("cannot open workbook " + path_text_ + ": " + reason);
    }
  }
  ~Package() { zip_discard(archive_); }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  std::optional<zip_uint64_t> find(const std::string& name) const {
    zip_int64_t i = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }
  zip_t* archive() const { return archive_; }
  const std::string& path_text() const { return path_text_; }

 private:
  std::string path_text_;
  zip_t* archive_ = nullptr;
};

// One part as a byte stream for the XML reader, cut off at MAX_PART_BYTES.
struct PartSource {
  zip_file_t* file = nullptr;
  std::string name;
  zip_uint64_t stated_bytes = MAX_PART_BYTES;  // the uncompressed size the archive states
  zip_uint64_t read_bytes = 0;
  std::string error;
};

int read_part(void* context, char* buffer, int length) {
  auto* source = static_cast<PartSource*>(context);
  zip_int64_t n = zip_fread(source->file, buffer, static_cast<zip_uint64_t>(length));
  if (n < 0) {
    source->error = std::string("damaged part ") + source->name + ": " +
                    zip_error_strerror(zip_file_get_error(source->file));
    return -1;
  }
  source->read_bytes += static_cast<zip_uint64_t>(n);
  if (source->read_bytes > MAX_PART_BYTES) {
    source->error = "part " + source->name + " is larger than " +
                    std::to_string(MAX_PART_BYTES >> 20) + " MiB uncompressed";
    return -1;
  }
  if (source->read_bytes > source->stated_bytes) {
    source->error = "part " + source->name + " is longer than the archive states";
    return -1;
  }
  return static_cast<int>(n);
}

int close_part(void*) { return 0; }

std::string_view xml_text(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// A streaming XML reader over one part: libxml2's SAX parser is fed the part a piece at a time
// and its events are queued, so a sheet is never held as a tree. DTDs are refused outright
// and nothing is fetched from outside the package. An element without content reads as an
// empty element, whether written <a/> or <a></a>.
class XmlPart {
 public:
  XmlPart(const Package& package, zip_uint64_t index, const std::string& name) {
    source_.name = name;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(package.archive(), index, 0, &stat) == 0 &&
        (stat.valid & (ZIP_STAT_COMP_SIZE | ZIP_STAT_SIZE)) == (ZIP_STAT_COMP_SIZE | ZIP_STAT_SIZE)) {
      source_.stated_bytes = std::min(stat.size, MAX_PART_BYTES);
      if (stat.size > EXPANSION_CHECKED_FROM && stat.size / MAX_EXPANSION > stat.comp_size)
        fail("part " + name + " of " + package.path_text() + " expands more than " +
             std::to_string(MAX_EXPANSION) + " times its compressed size");
    }
    source_.file = zip_fopen_index(package.archive(), index, 0);
    if (!source_.file)
      fail("cannot read part " + name + " of " + package.path_text() + ": " +
           zip_error_strerror(zip_get_error(package.archive())));
    sax_.initialized = XML_SAX2_MAGIC;
    sax_.startElementNs = on_start;
    sax_.endElementNs = on_end;
    sax_.characters = on_text;
    sax_.ignorableWhitespace = on_text;
    sax_.cdataBlock = on_text;
    sax_.internalSubset = on_doctype;
    sax_.externalSubset = on_doctype;
    sax_.reference = on_reference;
    sax_.serror = on_error;
  }
  ~XmlPart() {
    xmlFreeParserCtxt(context_);
    zip_fclose(source_.file);
  }
  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;

  // Moves to the next node; false at the end of the part.
  bool next() {
    if (at_ < events_.size() && events_[at_].empty) ++at_;  // its end was folded into it
    if (at_ < events_.size()) ++at_;
    while (at_ >= events_.size() && !finished_) feed();
    if (at_ >= events_.size()) return false;
    if (events_[at_].kind == Kind::Start) {
      // Whether it is empty shows in the event after it (feeding may move the events).
      while (at_ + 1 >= events_.size() && !finished_) feed();
      events_[at_].empty = at_ + 1 < events_.size() && events_[at_ + 1].kind == Kind::End;
    }
    return true;
  }
  bool is_start() const { return current().kind == Kind::Start; }
  bool is_end() const { return current().kind == Kind::End; }
  bool is_empty_element() const { return current().empty; }
  bool is_text() const { return current().kind == Kind::Text; }
  std::string_view local_name() const { return text(current().name); }
  std::string_view value() const { return text(current().value); }

  // Calls f(local name, namespace URI, value) for each attribute of the current element.
  template <class F>
  void for_each_attribute(F&& f) {
    const Event& event = current();
    for (std::size_t i = event.first_attribute; i < event.end_attribute; ++i)
      f(text(attributes_[i].name), text(attributes_[i].ns), text(attributes_[i].value));
  }
  const std::string& name() const { return source_.name; }

  // Hands every event of the whole part to the sink by the scanner; false when it left the
  // part to the parser (the part is then to be opened again).
  bool scan_into(XmlSink& sink) {
    if (context_) throw std::logic_error("scan_into after next() on part " + source_.name);
    finished_ = true;
    return scan_xml_part(
        [this](char* buffer, std::size_t size) -> long {
          return read_part(&source_, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
        },
        sink);
  }

  // Hands every event of the whole part to the sink instead of queueing it. The parser reads
  // the part itself here, which costs less than handing it the part a piece at a time.
  void read_into(XmlSink& sink) {
    if (context_) throw std::logic_error("read_into after next() on part " + source_.name);
    context_ = xmlCreateIOParserCtxt(&sax_, this, read_part, close_part, &source_, XML_CHAR_ENCODING_NONE);
    if (!context_) fail("cannot read part " + source_.name);
    xmlCtxtUseOptions(context_, PARSE_OPTIONS);
    sink_ = &sink;
    const int status = xmlParseDocument(context_);
    sink_ = nullptr;
    finished_ = true;
    if (sink_error_) std::rethrow_exception(sink_error_);
    if (!source_.error.empty()) fail("malformed XML in part " + source_.name + ": " + source_.error);
    check_parsed(status);
  }

 private:
  static constexpr int CHUNK_BYTES = 1 << 16;
  static constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOCDATA;
  enum class Kind : std::uint8_t { Start, End, Text };
  struct Span {
    std::size_t begin = 0, size = 0;
  };
  struct Event {
    Kind kind;
    bool empty = false;
    Span name, value;
    std::size_t first_attribute = 0, end_attribute = 0;
  };
  struct Attribute {
    Span name, ns, value;
  };

  const Event& current() const { return events_[at_]; }
  std::string_view text(Span span) const { return std::string_view(arena_).substr(span.begin, span.size); }
  Span keep(const char* data, std::size_t size) {
    Span span{arena_.size(), size};
    arena_.append(data, size);
    return span;
  }
  Span keep(const xmlChar* s) {
    if (!s) return {};
    const char* c = reinterpret_cast<const char*>(s);
    return keep(c, std::strlen(c));
  }

  // Parses the next piece of the part; events already read stay until all are consumed.
  void feed() {
    if (at_ >= events_.size()) {
      events_.clear();
      attributes_.clear();
      arena_.clear();
      at_ = 0;
    }
    if (!context_) {
      context_ = xmlCreatePushParserCtxt(&sax_, this, nullptr, 0, source_.name.c_str());
      if (!context_) fail("cannot read part " + source_.name);
      xmlCtxtUseOptions(context_, PARSE_OPTIONS);
      buffer_.resize(CHUNK_BYTES);
    }
    const int n = read_part(&source_, buffer_.data(), CHUNK_BYTES);
    if (n < 0) fail("malformed XML in part " + source_.name + ": " + source_.error);
    finished_ = n == 0;
    check_parsed(xmlParseChunk(context_, buffer_.data(), n, finished_ ? 1 : 0));
  }
  void check_parsed(int status) const {
    if (!error_.empty() || status != 0 || !context_->wellFormed) {
      if (refused_) fail("part " + source_.name + " contains a document type declaration or entity, which is refused");
      fail("malformed XML in part " + source_.name + ": " + (error_.empty() ? std::string("unknown error") : error_));
    }
  }

  static void on_start(void* self, const xmlChar* local_name, const xmlChar*, const xmlChar* ns, int, const xmlChar**,
                       int attribute_count, int, const xmlChar** attributes) {
    auto* part = static_cast<XmlPart*>(self);
    if (part->sink_) {
      part->deliver(
          [&] { part->sink_->start(xml_text(local_name), xml_text(ns), XmlAttributes(attributes, attribute_count)); });
      return;
    }
    Event event{Kind::Start};
    event.name = part->keep(local_name);
    event.first_attribute = part->attributes_.size();
    // Five pointers per attribute: local name, prefix, namespace URI, value begin and end.
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** a = attributes + 5 * i;
      Attribute attribute;
      attribute.name = part->keep(a[0]);
      attribute.ns = part->keep(a[2]);
      attribute.value = part->keep(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      part->attributes_.push_back(attribute);
    }
    event.end_attribute = part->attributes_.size();
    part->events_.push_back(event);
  }
  static void on_end(void* self, const xmlChar* local_name, const xmlChar*, const xmlChar*) {
    auto* part = static_cast<XmlPart*>(self);
    if (part->sink_) {
      part->deliver([&] { part->sink_->end(xml_text(local_name)); });
      return;
    }
    Event event{Kind::End};
    event.name = part->keep(local_name);
    part->events_.push_back(event);
  }
  static void on_text(void* self, const xmlChar* text, int length) {
    auto* part = static_cast<XmlPart*>(self);
    const auto size = static_cast<std::size_t>(length);
    if (part->sink_) {
      part->deliver([&] { part->sink_->text(std::string_view(reinterpret_cast<const char*>(text), size)); });
      return;
    }
    // Pieces of one run of text arrive one after the other; they make one node.
    // (A queued text is never the current node while the parser runs: see next().)
    if (!part->events_.empty() && part->events_.back().kind == Kind::Text &&
        part->events_.back().value.begin + part->events_.back().value.size == part->arena_.size()) {
      part->arena_.append(reinterpret_cast<const char*>(text), size);
      part->events_.back().value.size += size;
      return;
    }
    Event event{Kind::Text};
    event.value = part->keep(reinterpret_cast<const char*>(text), size);
    part->events_.push_back(event);
  }
  // An exception must not cross libxml2's frames: it is kept, and the parser stopped.
  template <class F>
  void deliver(F&& f) {
    if (sink_error_) return;
    try {
      f();
    } catch (...) {
      sink_error_ = std::current_exception();
      xmlStopParser(context_);
    }
  }
  static void on_doctype(void* self, const xmlChar*, const xmlChar*, const xmlChar*) { refuse(self); }
  static void on_reference(void* self, const xmlChar*) { refuse(self); }
  static void refuse(void* self) {
    auto* part = static_cast<XmlPart*>(self);
    part->refused_ = true;
    if (part->error_.empty()) part->error_ = "refused";
    xmlStopParser(part->context_);
  }
  static void on_error(void* self, xmlErrorPtr error) {
    auto* part = static_cast<XmlPart*>(self);
    if (!error || error->level < XML_ERR_ERROR || !part->error_.empty()) return;
    std::string message = error->message ? error->message : "XML error";
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    part->error_ = message + " (line " + std::to_string(error->line) + ")";
  }

  PartSource source_;
  xmlSAXHandler sax_{};
  xmlParserCtxtPtr context_ = nullptr;  // made by the first feed() or by read_into()
  std::string buffer_;
  std::string arena_;                  // the texts of the queued events
  std::vector<Event> events_;          // queued; at_ is the current one
  std::vector<Attribute> attributes_;  // of the queued start events
  std::size_t at_ = SIZE_MAX;          // none yet
  bool finished_ = false;
  bool refused_ = false;
  std::string error_;
  XmlSink* sink_ = nullptr;         // while read_into() runs
  std::exception_ptr sink_error_;  // thrown by the sink
};

// ---- part names ----

std::string folder_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part.
std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string joined = (!target.empty() && target.front() == '/') ? std::string(target.substr(1))
                                                                   : folder_of(source_part) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::string rels_of(const std::string& part) {
  auto slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

struct Relationship {
  std::string id, type, target;
  bool external = false;
};

std::vector<Relationship> read_relationships(const Package& package, const std::string& rels_part) {
  std::vector<Relationship> out;
  auto index = package.find(rels_part);
  if (!index) return out;
  XmlPart xml(package, *index, rels_part);
  while (xml.next()) {
    if (!xml.is_start() || xml.local_name() != "Relationship") continue;
    Relationship rel;
    xml.for_each_attribute([&](std::string_view name, std::string_view, std::string_view value) {
      if (name == "Id") rel.id = value;
      else if (name == "Type") rel.type = value;
      else if (name == "Target") rel.target = value;
      else if (name == "TargetMode") rel.external = value == "External";
    });
    out.push_back(std::move(rel));
  }
  return out;
}

bool type_is(const std::string& type, std::string_view last_segment) {
  auto slash = type.rfind('/');
  return std::string_view(type).substr(slash == std::string::npos ? 0 : slash + 1) == last_segment;
}

struct WorkbookParts {
  std::string sheet;
  std::string shared_strings;  // empty when the workbook has none
};

WorkbookParts locate_parts(const Package& package) {
  std::string workbook = "xl/workbook.xml";
  for (const auto& rel : read_relationships(package, "_rels/.rels"))
    if (!rel.external && type_is(rel.type, "officeDocument")) {
      workbook = resolve_target("", rel.target);
      break;
    }
  auto workbook_index = package.find(workbook);
  if (!workbook_index) fail("not a workbook: part " + workbook + " missing in " + package.path_text());

  std::vector<std::string> sheet_ids;
  {
    XmlPart xml(package, *workbook_index, workbook);
    while (xml.next()) {
      if (!xml.is_start() || xml.local_name() != "sheet") continue;
      std::string id;
      xml.for_each_attribute([&](std::string_view name, std::string_view ns, std::string_view value) {
        if (name == "id" && !ns.empty()) id = value;
      });
      sheet_ids.push_back(id);
    }
  }
  if (sheet_ids.empty()) fail("the workbook " + package.path_text() + " has no sheet");

  auto rels = read_relationships(package, rels_of(workbook));
  WorkbookParts parts;
  for (const auto& rel : rels)
    if (!rel.external && type_is(rel.type, "sharedStrings")) parts.shared_strings = resolve_target(workbook, rel.target);
  if (parts.shared_strings.empty() && package.find("xl/sharedStrings.xml")) parts.shared_strings = "xl/sharedStrings.xml";

  // The first worksheet in workbook order; chart sheets are not tables.
  for (const auto& id : sheet_ids) {
    for (const auto& rel : rels) {
      if (rel.id != id || rel.external) continue;
      if (type_is(rel.type, "worksheet")) parts.sheet = resolve_target(workbook, rel.target);
      break;
    }
    if (!parts.sheet.empty()) break;
  }
  if (parts.sheet.empty()) fail("the workbook " + package.path_text() + " has no worksheet");
  return parts;
}

// ---- shared strings ----

// The shared strings in one buffer: millions of tiny items cost a few bytes each, not a
// string object each.
class SharedStrings {
 public:
  void push_back(std::string_view text) {
    bytes_ += text;
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return bytes_.substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

SharedStrings read_shared_strings(const Package& package, const std::string& part) {
  SharedStrings strings;
  if (part.empty()) return strings;
  auto index = package.find(part);
  if (!index) return strings;
  XmlPart xml(package, *index, part);
  std::string current;
  bool in_item = false, in_text = false;
  int phonetic_depth = 0;  // phonetic runs (furigana) are not part of the text
  while (xml.next()) {
    if (xml.is_start()) {
      std::string_view name = xml.local_name();
      bool empty = xml.is_empty_element();
      if (named(name, "si")) {
        // Millions of tiny items would still cost more memory than the part's bytes.
        if (strings.size() >= MAX_CELLS) fail("more than " + std::to_string(MAX_CELLS) + " shared strings in " + part);
        current.clear();
        if (empty) strings.push_back({});
        else in_item = true;
      } else if (named(name, "rPh")) {
        if (!empty) ++phonetic_depth;
      } else if (named(name, "t")) {
        in_text = in_item && !empty && phonetic_depth == 0;
      }
    } else if (xml.is_end()) {
      std::string_view name = xml.local_name();
      if (named(name, "t")) in_text = false;
      else if (named(name, "rPh")) --phonetic_depth;
      else if (named(name, "si") && in_item) {
        strings.push_back(current);
        current.clear();
        in_item = false;
      }
    } else if (in_text && xml.is_text()) {
      current += xml.value();
    }
  }
  return strings;
}

// ---- cells ----

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of an escape "_xHHHH_" at pos, or -1.
long escape_at(const std::string& s, std::size_t pos) {
  if (pos + 7 > s.size() || s[pos] != '_' || s[pos + 1] != 'x' || s[pos + 6] != '_') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Workbook texts escape characters XML cannot carry (and a literal "_x" sequence) as _xHHHH_.
std::string unescape_text(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long unit = escape_at(s, i);
    if (unit < 0 || unit == 0) {
      out += s[i++];
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long low = escape_at(s, i + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 14;
        continue;
      }
      out += s[i++];
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += s[i++];
      continue;
    }
    append_utf8(out, static_cast<char32_t>(unit));
    i += 7;
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<Value> number_from_text(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long whole = 0;
  auto [iend, ierr] = std::from_chars(text.data(), text.data() + text.size(), whole);
  if (ierr == std::errc() && iend == text.data() + text.size()) return Value(whole);
  double d = 0;
  auto [dend, derr] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (derr == std::errc::result_out_of_range) d = (text.front() == '-') ? -HUGE_VAL : HUGE_VAL;
  else if (derr != std::errc() || dend != text.data() + text.size()) return std::nullopt;
  // 2^63 is exactly representable; anything from there on does not fit.
  if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    return Value(static_cast<long long>(d));
  return Value(d);
}

// Column letters and row digits of a reference such as "C5" (zero-based).
void parse_reference(std::string_view ref, std::size_t& row, std::size_t& col, const std::string& part) {
  std::size_t i = 0, c = 0, r = 0;
  // ASCII letters only, whatever the locale: a reference is ASCII.
  const auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  while (i < ref.size() && letter(ref[i])) {
    const char upper = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    c = c * 26 + static_cast<std::size_t>(upper - 'A' + 1);
    if (c > MAX_COLUMNS) fail("cell reference " + std::string(ref) + " beyond the last column in " + part);
    ++i;
  }
  std::size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    r = r * 10 + static_cast<std::size_t>(ref[i] - '0');
    if (r > MAX_ROWS) fail("cell reference " + std::string(ref) + " beyond the last row in " + part);
    ++i;
  }
  if (c == 0 || r == 0 || i != ref.size() || i == digits) fail("bad cell reference \"" + std::string(ref) + "\" in " + part);
  row = r - 1;
  col = c - 1;
}

std::size_t parse_row_number(std::string_view text, const std::string& part) {
  std::size_t r = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), r);
  if (err != std::errc() || end != text.data() + text.size() || r == 0 || r > MAX_ROWS)
    fail("bad row number \"" + std::string(text) + "\" in " + part);
  return r - 1;
}

// The limits every cell of the sheet passes, checked in the order the cells come.
class CellLimits {
 public:
  std::size_t rows = 0, cols = 0;

  void admit(std::size_t row, std::size_t col, const Value& v) {
    std::size_t new_rows = std::max(rows, row + 1), new_cols = std::max(cols, col + 1);
    if (new_rows * new_cols > MAX_CELLS)
      fail("the sheet is too large: " + std::to_string(new_rows) + " rows by " + std::to_string(new_cols) +
           " columns exceeds " + std::to_string(MAX_CELLS) + " cells");
    if (v.is_text()) {
      text_bytes_ += v.text().size();
      if (text_bytes_ > MAX_TEXT_BYTES) fail("the sheet holds more than 1 GiB of text");
    }
    rows = new_rows;
    cols = new_cols;
  }

 private:
  std::size_t text_bytes_ = 0;
};

// The sheet's declared size, trusted only for reserving memory within the limits.
std::size_t row_hint(std::size_t data_rows, std::size_t cols) {
  return data_rows * std::max<std::size_t>(cols, 1) <= MAX_CELLS ? data_rows : 0;
}

// The sheet as a growing grid: a row comes into being only when a cell in it (or below it)
// holds a value, so blank rows at the end never appear.
class Grid {
 public:
  std::vector<Value> header;
  std::vector<std::vector<Value>> columns;
  std::size_t rows = 0;

  void expect(std::size_t data_rows, std::size_t cols) { row_hint_ = row_hint(data_rows, cols); }
  void set_header(std::size_t col, Value v) {
    if (header.size() <= col) header.resize(col + 1);
    header[col] = std::move(v);
  }
  void set(std::size_t row, std::size_t col, Value v) {
    limits_.admit(row, col, v);
    while (columns.size() < limits_.cols) {
      columns.emplace_back();
      columns.back().reserve(std::max(rows, row_hint_));
    }
    rows = limits_.rows;
    // Columns grow by their own cells; finish() pads them all to the same length.
    std::vector<Value>& cells = columns[col];
    if (row < cells.size()) {
      cells[row] = std::move(v);
      return;
    }
    if (row > cells.size()) cells.resize(row, Value::missing());
    cells.push_back(std::move(v));
  }
  void finish() {
    for (auto& c : columns) c.resize(rows, Value::missing());
  }
  // Forgets every cell: true.
  bool start_again() {
    *this = Grid();
    return true;
  }

 private:
  CellLimits limits_;
  std::size_t row_hint_ = 0;
};

// A cell above one already handed on: the streamed reading gives up, the grid reads it.
struct OutOfOrder {};

// Hands the cells on as they come while they come in order: the header row first, then each
// row at or below the last one.
class StreamedCells {
 public:
  explicit StreamedCells(SheetCellSink& sink) : sink_(sink) {}

  void expect(std::size_t data_rows, std::size_t cols) { sink_.expect_rows(row_hint(data_rows, cols)); }
  void set_header(std::size_t col, Value v) {
    if (limits_.rows > 0) throw OutOfOrder{};
    handed_on_ = true;
    sink_.header(col, v);
  }
  void set(std::size_t row, std::size_t col, Value v) {
    if (row + 1 < limits_.rows) throw OutOfOrder{};
    limits_.admit(row, col, v);
    handed_on_ = true;
    sink_.cell(row, col, v);
  }
  std::size_t rows() const { return limits_.rows; }
  // Whether the cells can be read again from the start: not once the sink has some.
  bool start_again() {
    limits_ = CellLimits();
    return !handed_on_;
  }

 private:
  SheetCellSink& sink_;
  CellLimits limits_;
  bool handed_on_ = false;
};

struct CellState {
  std::size_t row = 0, col = 0;
  std::string type;
  std::string v_text, is_text;
  bool has_v = false, has_is = false;

  // Empty again for the next cell; the texts keep their room.
  void reset() {
    row = col = 0;
    type.clear();
    v_text.clear();
    is_text.clear();
    has_v = has_is = false;
  }
};

// The cell's value, or nothing for a cell that holds no value at all.
std::optional<Value> cell_value(const CellState& cell, const SharedStrings& shared, const std::string& part) {
  const std::string& t = cell.type;
  auto text_value = [](std::string text) -> std::optional<Value> {
    if (text.empty()) return std::nullopt;
    return Value(unescape_text(std::move(text)));
  };
  if (t == "inlineStr") {
    if (cell.has_is) return text_value(cell.is_text);
    return cell.has_v ? text_value(cell.v_text) : std::nullopt;
  }
  if (!cell.has_v) return std::nullopt;
  if (t == "s") {
    std::string_view s = trim_blanks(cell.v_text);
    std::size_t index = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), index);
    if (err != std::errc() || end != s.data() + s.size() || index >= shared.size())
      fail("bad shared string index \"" + cell.v_text + "\" in " + part);
    return text_value(shared[index]);
  }
  if (t == "str" || t == "d") return text_value(cell.v_text);
  if (t == "e") return Value::missing();
  if (t == "b") {
    std::string_view s = trim_blanks(cell.v_text);
    if (s == "1" || s == "true") return Value::boolean(true);
    if (s == "0" || s == "false") return Value::boolean(false);
    fail("bad boolean cell value \"" + cell.v_text + "\" in " + part);
  }
  if (t.empty() || t == "n") {
    if (trim_blanks(cell.v_text).empty()) return std::nullopt;
    auto number = number_from_text(cell.v_text);
    if (!number) fail("bad number cell value \"" + cell.v_text + "\" in " + part);
    return number;
  }
  fail("unknown cell type \"" + t + "\" in " + part);
}

// The sheet's cells as the parser reads them: a sheet has millions of events, too many to
// queue one by one. The target is a Grid or StreamedCells.
template <class Target>
class SheetReader : public XmlSink {
 public:
  SheetReader(const SharedStrings& shared, const std::string& part, Target& target)
      : shared_(shared), part_(part), target_(target) {}

  void start(std::string_view name, std::string_view, const XmlAttributes& attributes) override {
    if (named(name, "sheetData")) {
      in_data_ = true;
    } else if (named(name, "dimension") && !in_data_) {
      attributes.for_each([&](std::string_view n, std::string_view, std::string_view v) {
        if (n != "ref") return;
        auto colon = v.find(':');
        std::string_view last = colon == std::string_view::npos ? v : v.substr(colon + 1);
        std::size_t r = 0, c = 0;
        try {
          parse_reference(last, r, c, part_);
        } catch (const XlsxError&) {
          return;  // only a hint
        }
        target_.expect(r, c + 1);
      });
    } else if (!in_data_) {
      return;
    } else if (named(name, "row")) {
      std::optional<std::size_t> numbered;
      attributes.for_each([&](std::string_view n, std::string_view, std::string_view v) {
        if (named(n, "r")) numbered = parse_row_number(v, part_);
      });
      if (numbered) row_ = *numbered;
      else row_ = row_ ? *row_ + 1 : 0;
      if (*row_ >= MAX_ROWS) fail("more than " + std::to_string(MAX_ROWS) + " rows in " + part_);
      next_col_ = 0;
    } else if (named(name, "c")) {
      cell_.reset();
      bool referenced = false;
      attributes.for_each([&](std::string_view n, std::string_view, std::string_view v) {
        if (named(n, "r")) {
          parse_reference(v, cell_.row, cell_.col, part_);
          referenced = true;
        } else if (named(n, "t")) {
          cell_.type = v;
        }
      });
      if (!referenced) {
        if (next_col_ >= MAX_COLUMNS) fail("more than " + std::to_string(MAX_COLUMNS) + " columns in " + part_);
        cell_.row = row_.value_or(0);
        cell_.col = next_col_;
      }
      if (!row_) row_ = cell_.row;
      next_col_ = cell_.col + 1;
      in_cell_ = true;
      in_v_ = in_is_ = in_t_ = false;
      phonetic_depth_ = 0;
    } else if (!in_cell_) {
      return;
    } else if (named(name, "v")) {
      cell_.has_v = true;
      in_v_ = true;
    } else if (named(name, "is")) {
      cell_.has_is = true;
      in_is_ = true;
    } else if (named(name, "rPh")) {
      ++phonetic_depth_;
    } else if (named(name, "t")) {
      in_t_ = in_is_ && phonetic_depth_ == 0;
    }
  }

  void end(std::string_view name) override {
    if (named(name, "sheetData")) in_data_ = false;
    else if (!in_cell_) return;
    else if (named(name, "c")) finish_cell();
    else if (named(name, "v")) in_v_ = false;
    else if (named(name, "is")) in_is_ = false;
    else if (named(name, "t")) in_t_ = false;
    else if (named(name, "rPh")) --phonetic_depth_;
  }

  void text(std::string_view text) override {
    if (!in_cell_) return;
    if (in_v_) cell_.v_text += text;
    else if (in_t_) cell_.is_text += text;
  }

 private:
  void finish_cell() {
    in_cell_ = false;
    std::optional<Value> value = cell_value(cell_, shared_, part_);
    if (!value) return;
    if (cell_.row == 0) {
      target_.set_header(cell_.col, std::move(*value));
      return;
    }
    if (value->is_text() && is_na_marker(value->text())) value = Value::missing();
    target_.set(cell_.row - 1, cell_.col, std::move(*value));
  }

  const SharedStrings& shared_;
  const std::string& part_;
  Target& target_;
  CellState cell_;
  bool in_data_ = false, in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false;
  int phonetic_depth_ = 0;
  std::optional<std::size_t> row_;  // current sheet row (zero-based)
  std::size_t next_col_ = 0;
};

// Reads the sheet's cells into the target: by the scanner when it understands the sheet's XML,
// else by the parser. Nothing when the scanner gave up after handing on cells the target
// cannot take back; scanned tells which read the sheet.
template <class Target>
bool read_sheet(const Package& package, const std::string& part, const SharedStrings& shared, Target& target,
                bool allow_scanner, bool* scanned) {
  auto index = package.find(part);
  if (!index) fail("not a workbook: sheet part " + part + " missing in " + package.path_text());
  if (scanned) *scanned = false;
  if (allow_scanner) {
    XmlPart xml(package, *index, part);
    SheetReader<Target> reader(shared, part, target);
    if (xml.scan_into(reader)) {
      if (scanned) *scanned = true;
      return true;
    }
    if (!target.start_again()) return false;
  }
  XmlPart xml(package, *index, part);
  SheetReader<Target> reader(shared, part, target);
  xml.read_into(reader);
  return true;
}

}  // namespace

Table read_xlsx_first_sheet(const std::filesystem::path& path, bool allow_scanner, bool* scanned) {
  Package package(path);
  WorkbookParts parts = locate_parts(package);
  SharedStrings shared = read_shared_strings(package, parts.shared_strings);
  Grid grid;
  read_sheet(package, parts.sheet, shared, grid, allow_scanner, scanned);
  grid.finish();

  std::size_t width = std::max(grid.header.size(), grid.columns.size());
  Table table;
  table.columns.reserve(width);
  for (std::size_t c = 0; c < width; ++c) {
    Column column;
    // An empty header cell, or a column reaching beyond the header, has an absent name.
    if (c < grid.header.size()) column.name = std::move(grid.header[c]);
    if (c < grid.columns.size()) column.cells = std::move(grid.columns[c]);
    else column.cells.assign(grid.rows, Value::missing());
    column.kind = ColumnKind::Mixed;
    table.columns.push_back(std::move(column));
  }
  return table;
}

Table read_xlsx_first_sheet(const std::filesystem::path& path) { return read_xlsx_first_sheet(path, true, nullptr); }

std::optional<std::size_t> read_xlsx_first_sheet_cells(const std::filesystem::path& path, SheetCellSink& sink) {
  Package package(path);
  WorkbookParts parts = locate_parts(package);
  SharedStrings shared = read_shared_strings(package, parts.shared_strings);
  StreamedCells cells(sink);
  try {
    if (!read_sheet(package, parts.sheet, shared, cells, true, nullptr)) return std::nullopt;
  } catch (const OutOfOrder&) {
    return std::nullopt;
  }
  return cells.rows();
}

}  // namespace velmora
