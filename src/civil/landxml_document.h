#pragma once
// A compact, read-only element tree of an XML document: element names with their namespace
// URIs and attributes, no text content. Built by a streaming parse so that a J-LandXML file
// of tens of thousands of cross sections stays small in memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::landxml {

using NodeId = std::uint32_t;

// A document refused because it declares an entity: well-formed, but never read.
struct EntityDeclarationError : std::runtime_error {
  EntityDeclarationError(const std::string& what, std::string entity_name)
      : std::runtime_error(what), entity(std::move(entity_name)) {}
  std::string entity;  // the first entity declared
};

class Document {
 public:
  // Reads and parses a file. The encoding comes from the document's own declaration.
  // Throws std::runtime_error when the file cannot be read or is not well-formed XML, or
  // nests elements deeper than MAX_DEPTH; EntityDeclarationError when it declares an entity.
  static Document read_file(const std::filesystem::path& path);
  // Same, from bytes in memory.
  static Document parse(std::string_view bytes);
  // Same, with the scanner of common XML allowed or not (the parser reads what it leaves);
  // scanned tells whether the scanner read the whole document.
  static Document parse(std::string_view bytes, bool allow_scanner, bool* scanned);
  // The same elements, names and attributes in the same order.
  bool operator==(const Document& other) const {
    return nodes_ == other.nodes_ && attributes_ == other.attributes_ && values_ == other.values_ &&
           names_ == other.names_;
  }

  static constexpr std::size_t MAX_DEPTH = 256;

  NodeId root() const { return 0; }
  std::size_t element_count() const { return nodes_.size(); }

  // The element's namespace URI ("" when it has none) and local name.
  std::string_view namespace_uri(NodeId node) const;
  std::string_view local_name(NodeId node) const;
  // The value of an attribute without namespace, or nothing when the element has none.
  std::optional<std::string_view> attribute(NodeId node, std::string_view name) const;
  // Child elements with this namespace URI and local name, in document order.
  std::vector<NodeId> children(NodeId node, std::string_view ns, std::string_view name) const;

  // A name (URI, element or attribute name) looked up once for lookups repeated many times;
  // a name the document never uses has no id and matches nothing.
  using NameRef = std::optional<std::uint32_t>;
  NameRef name_ref(std::string_view text) const { return find_name(text); }
  std::optional<std::string_view> attribute(NodeId node, NameRef name) const;
  std::vector<NodeId> children(NodeId node, NameRef ns, NameRef name) const;
  // The first element at any depth below the node with this namespace URI and local name.
  std::optional<NodeId> first_descendant(NodeId node, std::string_view ns, std::string_view name) const;

 private:
  friend class DocumentBuilder;
  friend class ScannedDocument;
  // The tables sized once for a document of about this many bytes, and the empty name's id 0.
  void prepare(std::size_t expected_size);

  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  // Nodes are in document order, so a node's first child is the next node, its next sibling
  // the node after its subtree, and its attributes run up to the next node's: a large
  // document's tables stay small.
  struct Node {
    std::uint32_t ns = 0;    // interned URI ("" is id 0)
    std::uint32_t name = 0;  // interned local name
    std::uint32_t subtree_end = 0;  // one past the last descendant
    std::uint32_t first_attribute = 0;
    bool operator==(const Node&) const = default;
  };
  // Values are back to back in document order: one ends where the next begins.
  struct Attribute {
    std::uint32_t ns = 0;
    std::uint32_t name = 0;
    std::uint32_t value_offset = 0;
    bool operator==(const Attribute&) const = default;
  };

  std::optional<std::uint32_t> find_name(std::string_view text) const;
  std::uint32_t intern(std::string_view text);

  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  std::string values_;  // attribute values back to back
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> name_ids_;
};

}  // namespace velmora::landxml
