#pragma once
// A small XML element tree: ordered attributes, an optional text and children.
// Both estimation XML writers build one; the output writer serialises it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> text;
  std::vector<Element> children;

  Element() = default;
  explicit Element(std::string t) : tag(std::move(t)) {}
  Element(std::string t, std::string txt) : tag(std::move(t)), text(std::move(txt)) {}

  // The returned reference is valid until the next child is added to this element.
  Element& add_child(std::string child_tag) {
    children.emplace_back(std::move(child_tag));
    return children.back();
  }
  Element& add_child(std::string child_tag, std::string child_text) {
    children.emplace_back(std::move(child_tag), std::move(child_text));
    return children.back();
  }
  void append(Element child) { children.push_back(std::move(child)); }

  // Sets an attribute; a new name goes last, an existing one keeps its place.
  void set(const std::string& name, std::string value) {
    for (auto& [n, v] : attributes)
      if (n == name) { v = std::move(value); return; }
    attributes.emplace_back(name, std::move(value));
  }
  const std::string* get(const std::string& name) const {
    for (const auto& [n, v] : attributes)
      if (n == name) return &v;
    return nullptr;
  }
  const Element* find(const std::string& child_tag) const {
    for (const auto& c : children)
      if (c.tag == child_tag) return &c;
    return nullptr;
  }

  bool operator==(const Element&) const = default;
};

}  // namespace velmora
