#include "civil/landxml_document.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/globals.h>

#include "civil/japanese_encoding.h"
#include "shared/platform.h"
#include "table/sheet_xml_scan.h"

namespace velmora::landxml {

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;
// Beyond this the tables grow as needed instead of being sized up front.
constexpr std::size_t MAX_RESERVED_SIZE = std::size_t{512} * 1024 * 1024;

std::string_view as_view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Without entity substitution the parser hands '&' inside attribute values on as "&#38;"
// (it expects a tree builder to read the value once more). Entity declarations are refused,
// so no other reference can be left.
bool decode_attribute_value(const char* begin, const char* end, std::string& out) {
  static constexpr std::string_view AMPERSAND_REFERENCE = "&#38;";
  for (const char* p = begin; p < end;) {
    const auto* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
    if (!amp) {
      out.append(p, end);
      break;
    }
    out.append(p, amp);
    p = amp;
    if (std::string_view(p, static_cast<std::size_t>(end - p)).starts_with(AMPERSAND_REFERENCE)) {
      out.push_back('&');
      p += AMPERSAND_REFERENCE.size();
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

void Document::prepare(std::size_t expected_size) {
  expected_size = std::min(expected_size, MAX_RESERVED_SIZE);
  // Untouched reserved pages cost no memory; this spares the copies of growing tables.
  nodes_.reserve(expected_size / 40);
  attributes_.reserve(expected_size / 20);
  values_.reserve(expected_size / 4);
  prefer_huge_pages(nodes_.data(), nodes_.capacity() * sizeof(Node));
  prefer_huge_pages(attributes_.data(), attributes_.capacity() * sizeof(Attribute));
  prefer_huge_pages(values_.data(), values_.capacity());
  intern("");  // id 0: no namespace
}

// Receives the parser's events and appends nodes in document order.
class DocumentBuilder {
 public:
  // expected_size: the document's byte count when known, to size the tables once.
  explicit DocumentBuilder(std::size_t expected_size) {
    doc_.prepare(expected_size);
    xmlInitParser();
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &DocumentBuilder::on_start;
    handler.endElementNs = &DocumentBuilder::on_end;
    handler.entityDecl = &DocumentBuilder::on_entity_declaration;
    handler.serror = &DocumentBuilder::on_error;
    // Some encoding failures are reported only through the generic channel, which writes to
    // the standard error stream by default; take it over while this parse lasts.
    saved_generic_error_ = xmlGenericError;
    saved_generic_context_ = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(this, &DocumentBuilder::on_generic_error);
    ctxt_ = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
    if (!ctxt_) xmlSetGenericErrorFunc(saved_generic_context_, saved_generic_error_);
    if (!ctxt_) throw std::runtime_error("cannot create an XML parser");
    // No network, no DTD loading, no entity substitution, default size and depth limits.
    xmlCtxtUseOptions(ctxt_, PARSE_OPTIONS);
  }
  ~DocumentBuilder() {
    // The parser may build a document of its own to hold declarations; it is ours to free.
    if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
    ctxt_->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt_);
    xmlSetGenericErrorFunc(saved_generic_context_, saved_generic_error_);
  }
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // Feeds bytes; false once the parse has stopped.
  bool feed(const char* data, std::size_t size) {
    if (stopped()) return false;
    if (!encoding_known_) {
      head_.append(data, size);
      if (!choose_decoding(false)) return true;
      return feed_head();
    }
    return pass_on(data, size, false);
  }

  Document finish() {
    if (!stopped() && !encoding_known_) {
      choose_decoding(true);
      feed_head();
    }
    if (!stopped() && decoder_) pass_on(nullptr, 0, true);
    if (!stopped()) xmlParseChunk(ctxt_, nullptr, 0, 1);
    if (declared_entity_)
      throw EntityDeclarationError("The XML document cannot be read: " + failure_, *declared_entity_);
    if (!failure_.empty()) throw std::runtime_error("The XML document cannot be read: " + failure_);
    // Any reported error counts, also one after the root element (bytes that do not decode).
    if (!ctxt_->wellFormed || !ctxt_->nsWellFormed || doc_.nodes_.empty() || !stack_.empty() ||
        !first_error_.empty() || !generic_error_.empty()) {
      std::string message = !first_error_.empty()   ? first_error_
                            : !generic_error_.empty() ? generic_error_
                                                      : "unexpected end of the document";
      throw std::runtime_error("The XML document is not well-formed: " + message);
    }
    return std::move(doc_);
  }

 private:
  static constexpr int PARSE_OPTIONS = XML_PARSE_NONET;

  bool stopped() const { return !failure_.empty() || ctxt_->instate == XML_PARSER_EOF; }

  // Once the start of the document shows its declaration: a Japanese encoding is decoded here
  // and the parser reads UTF-8 with the declared name ignored; any other is the parser's.
  // False while more bytes are needed to tell.
  bool choose_decoding(bool at_end) {
    const DeclarationScan scan = scan_xml_declaration(head_, at_end);
    if (!scan.complete) return false;
    encoding_known_ = true;
    if (scan.encoding) {
      if (const auto converter = japanese_converter_name(*scan.encoding)) {
        try {
          decoder_.emplace(*converter);
        } catch (const std::exception& e) {
          fail(e.what());
          return true;
        }
        xmlCtxtUseOptions(ctxt_, PARSE_OPTIONS | XML_PARSE_IGNORE_ENC);
      }
    }
    return true;
  }

  bool feed_head() {
    const std::string head = std::move(head_);
    head_.clear();
    if (head.empty()) return !stopped();
    return pass_on(head.data(), head.size(), false);
  }

  // Hands bytes to the parser, decoded first when the document's encoding is ours to decode.
  bool pass_on(const char* data, std::size_t size, bool last) {
    if (stopped()) return false;
    if (decoder_) {
      decoded_.clear();
      try {
        decoder_->decode(std::string_view(data, size), last, decoded_);
      } catch (const std::exception& e) {
        // Undecodable bytes make a document ill-formed, as they do for the parser's own decoding.
        if (first_error_.empty()) first_error_ = e.what();
        xmlStopParser(ctxt_);
        return false;
      }
      data = decoded_.data();
      size = decoded_.size();
      if (size == 0) return true;
    }
    if (xmlParseChunk(ctxt_, data, static_cast<int>(size), 0) != 0) return false;
    return !stopped();
  }

  void fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
    xmlStopParser(ctxt_);
  }

  void start(const xmlChar* localname, const xmlChar* uri, int nb_attributes,
             const xmlChar** attributes) {
    if (stack_.size() >= Document::MAX_DEPTH) {
      fail("elements are nested deeper than " + std::to_string(Document::MAX_DEPTH) + " levels");
      return;
    }
    if (doc_.nodes_.size() >= Document::NONE - 1 || doc_.attributes_.size() >= Document::NONE - 1) {
      fail("the document holds too many elements");
      return;
    }
    const auto id = static_cast<NodeId>(doc_.nodes_.size());
    Document::Node node;
    node.ns = intern(uri);
    node.name = intern(localname);
    node.first_attribute = static_cast<std::uint32_t>(doc_.attributes_.size());
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** a = attributes + 5 * i;  // localname, prefix, URI, value, end
      Document::Attribute attribute;
      attribute.ns = intern(a[2]);
      attribute.name = intern(a[0]);
      const std::size_t offset = doc_.values_.size();
      if (!decode_attribute_value(reinterpret_cast<const char*>(a[3]),
                                  reinterpret_cast<const char*>(a[4]), doc_.values_)) {
        fail("an attribute value holds an entity reference");
        return;
      }
      if (doc_.values_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        fail("the document's attribute values are too large");
        return;
      }
      attribute.value_offset = static_cast<std::uint32_t>(offset);
      doc_.attributes_.push_back(attribute);
    }
    doc_.nodes_.push_back(node);
    stack_.push_back(id);
  }

  // The parser hands names out of its own dictionary, so a name's pointer repeats: a small
  // table by pointer remembers the last name seen at each slot. The text is checked too, so
  // it stays right whatever the pointer's origin.
  std::uint32_t intern(const xmlChar* text) {
    if (!text) return 0;
    const auto bits = reinterpret_cast<std::uintptr_t>(text);
    PointerSlot& slot = pointer_ids_[(bits ^ (bits >> 4) ^ (bits >> 12)) % pointer_ids_.size()];
    if (slot.text == text && doc_.names_[slot.id] == as_view(text)) return slot.id;
    const std::uint32_t id = doc_.intern(as_view(text));
    slot = {text, id};
    return id;
  }

  void end() {
    if (stack_.empty()) return;
    doc_.nodes_[stack_.back()].subtree_end = static_cast<std::uint32_t>(doc_.nodes_.size());
    stack_.pop_back();
  }

  static void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int,
                       const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    auto* self = static_cast<DocumentBuilder*>(ctx);
    if (!self->failure_.empty()) return;
    try {
      self->start(localname, uri, nb_attributes, attributes);
    } catch (const std::exception& e) {
      self->fail(e.what());
    }
  }
  static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* self = static_cast<DocumentBuilder*>(ctx);
    if (self->failure_.empty()) self->end();
  }
  // Entities are where expansion attacks live; a J-LandXML file never needs them.
  static void on_entity_declaration(void* ctx, const xmlChar* name, int, const xmlChar*,
                                    const xmlChar*, xmlChar*) {
    auto* self = static_cast<DocumentBuilder*>(ctx);
    if (!self->failure_.empty()) return;
    self->declared_entity_ = std::string(as_view(name));
    self->fail("the document declares the entity \"" + *self->declared_entity_ + "\", which is not accepted");
  }
  static void on_error(void* ctx, xmlErrorPtr error) {
    auto* self = static_cast<DocumentBuilder*>(ctx);
    if (!error || error->level < XML_ERR_ERROR || !self->first_error_.empty()) return;
    std::string message = error->message ? error->message : "unknown parser error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    self->first_error_ = message + " (line " + std::to_string(error->line) + ")";
  }

  static void on_generic_error(void* ctx, const char* format, ...) {
    auto* self = static_cast<DocumentBuilder*>(ctx);
    if (!self->generic_error_.empty() || !format) return;
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string message = buffer;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    self->generic_error_ = message;
  }

  Document doc_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  bool encoding_known_ = false;
  std::string head_;  // the first bytes, kept until the declaration has been read
  std::optional<Utf8Decoder> decoder_;
  std::string decoded_;
  xmlGenericErrorFunc saved_generic_error_ = nullptr;
  void* saved_generic_context_ = nullptr;
  std::string generic_error_;
  std::vector<NodeId> stack_;  // the open elements
  struct PointerSlot {
    const xmlChar* text = nullptr;
    std::uint32_t id = 0;
  };
  std::array<PointerSlot, 256> pointer_ids_{};
  std::string failure_;
  std::optional<std::string> declared_entity_;  // set when the failure is an entity declaration
  std::string first_error_;
};

// The document from the scanner's events, in the same tables as the parser's builder fills.
class ScannedDocument : public XmlSink {
 public:
  // A limit reached: the parser reads the document and says so.
  struct LeaveToParser {};

  explicit ScannedDocument(std::size_t expected_size) {
    doc_.prepare(expected_size);
  }

  void start(std::string_view name, std::string_view ns, const XmlAttributes& attributes) override {
    if (stack_.size() >= Document::MAX_DEPTH || doc_.nodes_.size() >= Document::NONE - 1) throw LeaveToParser{};
    const auto id = static_cast<NodeId>(doc_.nodes_.size());
    Document::Node node;
    node.ns = intern(ns);
    node.name = intern(name);
    node.first_attribute = static_cast<std::uint32_t>(doc_.attributes_.size());
    attributes.for_each([&](std::string_view local_name, std::string_view attribute_ns, std::string_view value) {
      if (doc_.attributes_.size() >= Document::NONE - 1 ||
          doc_.values_.size() + value.size() >= std::numeric_limits<std::uint32_t>::max())
        throw LeaveToParser{};
      Document::Attribute attribute;
      attribute.ns = intern(attribute_ns);
      attribute.name = intern(local_name);
      attribute.value_offset = static_cast<std::uint32_t>(doc_.values_.size());
      // The scanner hands values on as the parser does.
      if (!decode_attribute_value(value.data(), value.data() + value.size(), doc_.values_)) throw LeaveToParser{};
      doc_.attributes_.push_back(attribute);
    });
    doc_.nodes_.push_back(node);
    stack_.push_back(id);
  }
  void end(std::string_view) override {
    doc_.nodes_[stack_.back()].subtree_end = static_cast<std::uint32_t>(doc_.nodes_.size());
    stack_.pop_back();
  }
  void text(std::string_view) override {}

  Document take() { return std::move(doc_); }

 private:
  // The same few names come again and again: the last text seen in a slot is compared first.
  std::uint32_t intern(std::string_view text) {
    if (text.empty()) return 0;
    NameSlot& slot = slots_[(text.size() * 31 + static_cast<unsigned char>(text.back())) % slots_.size()];
    if (slot.id != 0 && doc_.names_[slot.id] == text) return slot.id;
    slot.id = doc_.intern(text);
    return slot.id;
  }

  Document doc_;
  std::vector<NodeId> stack_;
  struct NameSlot {
    std::uint32_t id = 0;
  };
  std::array<NameSlot, 64> slots_{};
};

namespace {

// The document by the scanner; nothing when it leaves the document to the parser.
std::optional<Document> scan_document(const PartBytes& read, std::size_t expected_size) {
  ScannedDocument scanned(expected_size);
  try {
    if (!scan_xml_part(read, scanned)) return std::nullopt;
  } catch (const ScannedDocument::LeaveToParser&) {
    return std::nullopt;
  }
  Document document = scanned.take();
  if (document.element_count() == 0) return std::nullopt;
  return document;
}

Document parse_with_parser(std::string_view bytes) {
  DocumentBuilder builder(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size(); pos += CHUNK_SIZE) {
    const std::size_t n = std::min(CHUNK_SIZE, bytes.size() - pos);
    if (!builder.feed(bytes.data() + pos, n)) break;
  }
  return builder.finish();
}

}  // namespace

Document Document::parse(std::string_view bytes, bool allow_scanner, bool* scanned) {
  if (scanned) *scanned = false;
  if (allow_scanner) {
    std::size_t at = 0;
    const PartBytes read = [&](char* buffer, std::size_t size) -> long {
      const std::size_t n = std::min(size, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return static_cast<long>(n);
    };
    if (auto document = scan_document(read, bytes.size())) {
      if (scanned) *scanned = true;
      return std::move(*document);
    }
  }
  return parse_with_parser(bytes);
}

Document Document::parse(std::string_view bytes) { return parse(bytes, true, nullptr); }

Document Document::read_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(openable_path(path), ec);
  const std::size_t expected_size = ec ? 0 : static_cast<std::size_t>(size);
  {
    // Most documents are read by the scanner; one it leaves is read again by the parser.
    std::ifstream in(openable_path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path_to_utf8(path));
    const PartBytes read = [&](char* buffer, std::size_t size) -> long {
      in.read(buffer, static_cast<std::streamsize>(size));
      if (in.bad()) return -1;
      return static_cast<long>(in.gcount());
    };
    if (auto document = scan_document(read, expected_size)) return std::move(*document);
  }
  std::ifstream in(openable_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path_to_utf8(path));
  DocumentBuilder builder(expected_size);
  std::vector<char> buffer(CHUNK_SIZE);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (!builder.feed(buffer.data(), n)) break;
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(path));
  return builder.finish();
}

std::optional<std::uint32_t> Document::find_name(std::string_view text) const {
  auto it = name_ids_.find(text);
  if (it == name_ids_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t Document::intern(std::string_view text) {
  auto it = name_ids_.find(text);
  if (it != name_ids_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(text);
  name_ids_.emplace(names_.back(), id);
  return id;
}

std::string_view Document::namespace_uri(NodeId node) const { return names_[nodes_.at(node).ns]; }

std::string_view Document::local_name(NodeId node) const { return names_[nodes_.at(node).name]; }

std::optional<std::string_view> Document::attribute(NodeId node, std::string_view name) const {
  return attribute(node, find_name(name));
}

std::optional<std::string_view> Document::attribute(NodeId node, NameRef id) const {
  if (!id) return std::nullopt;
  const std::uint32_t first = nodes_.at(node).first_attribute;
  const std::uint32_t end =
      node + 1 < nodes_.size() ? nodes_[node + 1].first_attribute : static_cast<std::uint32_t>(attributes_.size());
  for (std::uint32_t i = first; i < end; ++i) {
    const Attribute& a = attributes_[i];
    if (a.name != *id || a.ns != 0) continue;
    const std::size_t value_end = i + 1 < attributes_.size() ? attributes_[i + 1].value_offset : values_.size();
    return std::string_view(values_).substr(a.value_offset, value_end - a.value_offset);
  }
  return std::nullopt;
}

std::vector<NodeId> Document::children(NodeId node, std::string_view ns, std::string_view name) const {
  return children(node, find_name(ns), find_name(name));
}

std::vector<NodeId> Document::children(NodeId node, NameRef ns_id, NameRef name_id) const {
  std::vector<NodeId> found;
  if (!ns_id || !name_id) return found;
  for (std::uint32_t c = node + 1, end = nodes_.at(node).subtree_end; c < end; c = nodes_[c].subtree_end)
    if (nodes_[c].ns == *ns_id && nodes_[c].name == *name_id) found.push_back(c);
  return found;
}

std::optional<NodeId> Document::first_descendant(NodeId node, std::string_view ns,
                                                 std::string_view name) const {
  const auto ns_id = find_name(ns);
  const auto name_id = find_name(name);
  if (!ns_id || !name_id) return std::nullopt;
  for (std::uint32_t i = node + 1; i < nodes_.at(node).subtree_end; ++i)
    if (nodes_[i].ns == *ns_id && nodes_[i].name == *name_id) return i;
  return std::nullopt;
}

}  // namespace velmora::landxml
