#pragma once
// The rules of buildingSMART's IDS documentation (facet configurations, data types) and its
// audit tool that an IDS file made of property facets could break, checked on the document
// text. Each finding names the rule: 202 (an optional property facet without dataType), 203
// (a value without dataType), 302 (a dataType unknown for a listed IFC version, or a
// restriction base that does not fit it), reserved set prefixes, cardinalities the facet
// table forbids, and patterns that anchoring as ^...$ would change (a top-level alternation)
// or that strict engines refuse ("\-" outside a class).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ids/ids_evaluator.h"
#include "shared/util.h"

namespace velmora::ids_test {

// The data types this check knows, with their restriction base and the IFC versions that
// have them, as the documentation's table lists them.
struct DataTypeRow {
  std::string base;
  std::set<std::string> versions;
};
inline const std::map<std::string, DataTypeRow>& known_data_types() {
  static const std::map<std::string, DataTypeRow> rows = {
      {"IFCLABEL", {"xs:string", {"IFC2X3", "IFC4", "IFC4X3_ADD2"}}},
  };
  return rows;
}

// Where a pattern holds "|" outside every group and class, or "\-" outside a class.
inline std::vector<std::string> pattern_findings(const std::string& p) {
  std::vector<std::string> out;
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == '-' && !in_class) out.push_back("\"\\-\" outside a class");
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') in_class = true;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == '|' && depth == 0) out.push_back("an alternation outside a group");
  }
  return out;
}

inline std::vector<std::string> audit(const std::string& xml) {
  using namespace detail;
  std::vector<std::string> findings;
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "ids.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) return {"not an XML document"};

  // Every pattern, wherever it stands.
  auto patterns = [](xmlNode* node, auto& self, std::vector<std::pair<std::string, std::string>>& out) -> void {
    for (xmlNode* c : children(node)) {
      if (name_of(c) == "restriction")
        for (xmlNode* f : children(c))
          if (name_of(f) == "pattern") out.push_back({attr(c, "base"), attr(f, "value")});
      self(c, self, out);
    }
  };

  for (xmlNode* part : children(xmlDocGetRootElement(doc.get()))) {
    if (name_of(part) != "specifications") continue;
    for (xmlNode* s : children(part)) {
      const std::string where = "entry " + attr(s, "identifier") + ": ";
      std::set<std::string> versions;
      for (const auto& v : split(attr(s, "ifcVersion"), " "))
        if (!v.empty()) versions.insert(v);
      for (xmlNode* section : children(s)) {
        const bool requirements = name_of(section) == "requirements";
        for (xmlNode* f : children(section)) {
          if (name_of(f) != "property") continue;
          const std::string data_type = attr(f, "dataType");
          const std::string cardinality = attr(f, "cardinality");
          bool has_value = false;
          for (xmlNode* c : children(f)) has_value = has_value || name_of(c) == "value";
          if (has_value && data_type.empty()) findings.push_back(where + "203 a value without dataType");
          if (requirements && cardinality == "optional" && data_type.empty())
            findings.push_back(where + "202 an optional facet without dataType");
          if (!requirements && !cardinality.empty()) findings.push_back(where + "a cardinality in the applicability");
          if (requirements && cardinality == "prohibited" && (has_value || !data_type.empty()))
            findings.push_back(where + "a prohibited facet with a dataType or value");
          if (!data_type.empty()) {
            auto row = known_data_types().find(data_type);
            if (row == known_data_types().end()) {
              findings.push_back(where + "302 dataType " + data_type + " not known to this check");
            } else {
              for (const auto& v : versions)
                if (!row->second.versions.count(v)) findings.push_back(where + "302 " + data_type + " not in " + v);
              std::vector<std::pair<std::string, std::string>> found;
              for (xmlNode* c : children(f))
                if (name_of(c) == "value") patterns(c, patterns, found);
              for (const auto& [base, pattern] : found)
                if (base != row->second.base)
                  findings.push_back(where + "302 restriction base " + base + " for " + data_type);
            }
          }
          // Property set names that only the standard's own sets may use.
          for (xmlNode* c : children(f)) {
            if (name_of(c) != "propertySet") continue;
            IdsValue set = read_value(c);
            for (const char* reserved : {"Pset_WallCommon", "Qto_WallBaseQuantities"})
              if (set.matches(reserved)) findings.push_back(where + "a set name with a reserved prefix");
          }
        }
      }
      std::vector<std::pair<std::string, std::string>> all;
      patterns(s, patterns, all);
      for (const auto& [base, pattern] : all)
        for (const auto& f : pattern_findings(pattern)) findings.push_back(where + f + ": " + pattern.substr(0, 120));
    }
  }
  return findings;
}

}  // namespace velmora::ids_test
