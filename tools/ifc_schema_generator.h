#pragma once
// Core of the entity-table generator: reads an EXPRESS schema (long form) and renders the C++
// table of its entities. Header-only so that the table test can regenerate in process and
// compare with the committed files.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools {

struct ExpressEntity {
  std::string name;                      // as the schema spells it
  std::string supertype;                 // empty for a root entity
  bool abstract = false;
  std::vector<std::string> own_attributes;  // explicit attributes declared by this entity
};

struct SchemaSource {
  const char* express_file;  // in the schema folder
  const char* identifier;    // FILE_SCHEMA identifier
  const char* output_file;   // under src/ifc/schema
  const char* table_name;    // C++ name of the table object
};

inline const std::vector<SchemaSource>& schema_sources() {
  static const std::vector<SchemaSource> sources = {
      {"IFC2X3.exp", "IFC2X3", "schema_ifc2x3.cpp", "IFC2X3_TABLE"},
      {"IFC4.exp", "IFC4", "schema_ifc4.cpp", "IFC4_TABLE"},
      {"IFC4X3_ADD2.exp", "IFC4X3_ADD2", "schema_ifc4x3_add2.cpp", "IFC4X3_ADD2_TABLE"},
  };
  return sources;
}

namespace detail {

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Tokens of EXPRESS text with comments removed: words, quoted strings and single symbols.
inline std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < n) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '(' && i + 1 < n && text[i + 1] == '*') {
      std::size_t end = text.find("*)", i + 2);
      if (end == std::string_view::npos) throw std::runtime_error("unterminated comment in schema");
      i = end + 2;
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    if (c == '\'') {
      std::size_t j = i + 1;
      while (true) {
        if (j >= n) throw std::runtime_error("unterminated string in schema");
        if (text[j] == '\'') {
          if (j + 1 < n && text[j + 1] == '\'') { j += 2; continue; }
          break;
        }
        ++j;
      }
      tokens.emplace_back(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (is_word(c)) {
      std::size_t j = i;
      while (j < n && is_word(text[j])) ++j;
      tokens.emplace_back(text.substr(i, j - i));
      i = j;
      continue;
    }
    tokens.emplace_back(1, c);
    ++i;
  }
  return tokens;
}

inline bool is_section_keyword(const std::string& t) {
  return t == "DERIVE" || t == "INVERSE" || t == "UNIQUE" || t == "WHERE";
}

}  // namespace detail

// The entities of a schema in the order they are declared.
inline std::vector<ExpressEntity> parse_express(std::string_view text) {
  const std::vector<std::string> tokens = detail::tokenize(text);
  std::vector<ExpressEntity> entities;
  std::size_t i = 0;
  const std::size_t n = tokens.size();
  while (i < n) {
    if (tokens[i] != "ENTITY") { ++i; continue; }
    if (i + 1 >= n) throw std::runtime_error("ENTITY without a name");
    ExpressEntity entity;
    entity.name = tokens[i + 1];
    i += 2;
    // Header: up to the first ';' outside parentheses.
    int depth = 0;
    for (; i < n; ++i) {
      const std::string& t = tokens[i];
      if (t == "(") ++depth;
      else if (t == ")") --depth;
      else if (t == ";" && depth == 0) break;
      else if (t == "ABSTRACT" && depth == 0) entity.abstract = true;
      else if (t == "SUBTYPE" && depth == 0 && i + 2 < n && tokens[i + 1] == "OF" && tokens[i + 2] == "(") {
        std::size_t j = i + 3;
        std::vector<std::string> supers;
        for (; j < n && tokens[j] != ")"; ++j)
          if (tokens[j] != ",") supers.push_back(tokens[j]);
        if (supers.size() != 1)
          throw std::runtime_error("entity " + entity.name + " has " + std::to_string(supers.size()) +
                                   " supertypes; one is supported");
        entity.supertype = supers.front();
        i = j;
      }
    }
    if (i >= n) throw std::runtime_error("unterminated header of entity " + entity.name);
    ++i;
    // Explicit attributes: statements up to the first section keyword or END_ENTITY.
    bool explicit_part = true;
    while (i < n && tokens[i] != "END_ENTITY") {
      if (detail::is_section_keyword(tokens[i])) explicit_part = false;
      std::size_t start = i;
      depth = 0;
      for (; i < n; ++i) {
        if (tokens[i] == "(") ++depth;
        else if (tokens[i] == ")") --depth;
        else if (tokens[i] == ";" && depth == 0) break;
      }
      if (i >= n) throw std::runtime_error("unterminated entity " + entity.name);
      ++i;
      // A redeclared inherited attribute (SELF\Super.Name) keeps its inherited position.
      if (!explicit_part || tokens[start] == "SELF") continue;
      for (std::size_t k = start; k < i && tokens[k] != ":"; ++k)
        if (tokens[k] != ",") entity.own_attributes.push_back(tokens[k]);
    }
    if (i >= n) throw std::runtime_error("entity " + entity.name + " has no END_ENTITY");
    ++i;
    entities.push_back(std::move(entity));
  }
  if (entities.empty()) throw std::runtime_error("no ENTITY in schema");
  return entities;
}

// The C++ source of the entity table: entities sorted by upper-case name (the lookup is a
// case-insensitive binary search), each with its explicit attributes, inherited ones first.
inline std::string generate_table_source(const SchemaSource& source, const std::vector<ExpressEntity>& parsed) {
  std::vector<const ExpressEntity*> sorted;
  std::map<std::string, const ExpressEntity*> by_upper;
  for (const auto& e : parsed) {
    if (!by_upper.emplace(detail::upper(e.name), &e).second)
      throw std::runtime_error("entity " + e.name + " declared twice");
  }
  for (const auto& [key, e] : by_upper) sorted.push_back(e);
  std::map<std::string, std::size_t> index;
  for (std::size_t k = 0; k < sorted.size(); ++k) index[detail::upper(sorted[k]->name)] = k;

  auto full_attributes = [&](const ExpressEntity* e) {
    std::vector<const ExpressEntity*> chain;
    for (const ExpressEntity* cur = e; cur;) {
      if (chain.size() > sorted.size()) throw std::runtime_error("supertype cycle at " + e->name);
      chain.push_back(cur);
      if (cur->supertype.empty()) break;
      auto it = by_upper.find(detail::upper(cur->supertype));
      if (it == by_upper.end())
        throw std::runtime_error("entity " + cur->name + " names unknown supertype " + cur->supertype);
      cur = it->second;
    }
    std::vector<std::string> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      out.insert(out.end(), (*it)->own_attributes.begin(), (*it)->own_attributes.end());
    return out;
  };

  std::string attrs;
  std::string rows;
  std::size_t offset = 0;
  for (const ExpressEntity* e : sorted) {
    std::vector<std::string> all = full_attributes(e);
    long super = -1;
    if (!e->supertype.empty()) super = static_cast<long>(index.at(detail::upper(e->supertype)));
    rows += "    {\"" + e->name + "\", " + std::to_string(super) + ", " + (e->abstract ? "true" : "false") +
            ", " + std::to_string(offset) + ", " + std::to_string(all.size()) + "},\n";
    if (!all.empty()) {
      attrs += "    ";
      for (std::size_t k = 0; k < all.size(); ++k) attrs += (k ? ", \"" : "\"") + all[k] + "\"";
      attrs += ",  // " + e->name + "\n";
    }
    offset += all.size();
  }

  std::string out;
  out += "// Generated by tools/generate_ifc_schema from ";
  out += source.express_file;
  out += ". Do not edit: regenerate.\n";
  out += "#include \"ifc/schema/schema_tables.h\"\n\n";
  out += "namespace velmora::ifc::schema {\n\nnamespace {\n\n";
  out += "const char* const ATTRIBUTES[] = {\n" + attrs + "};\n\n";
  out += "// name, supertype, abstract, first attribute, attribute count\n";
  out += "const EntityRecord ENTITIES[] = {\n" + rows + "};\n\n";
  out += "}  // namespace\n\n";
  out += "extern const SchemaTable ";
  out += source.table_name;
  out += " = {\"";
  out += source.identifier;
  out += "\", ENTITIES, sizeof(ENTITIES) / sizeof(ENTITIES[0]), ATTRIBUTES,\n";
  out += "    sizeof(ATTRIBUTES) / sizeof(ATTRIBUTES[0])};\n\n";
  out += "}  // namespace velmora::ifc::schema\n";
  return out;
}

}  // namespace velmora::tools
