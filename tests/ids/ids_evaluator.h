#pragma once
// A small IDS evaluator for exactly the facets the IDS export writes: property facets whose
// set, name and value are a simple value or a restriction with one pattern, with or without
// a dataType, and the cardinalities required and optional. Every pattern is applied both as
// XML Schema reads it and anchored as checkers commonly apply it, which must agree. Anything else in the document fails the reading, so a
// change in what the export writes cannot pass unevaluated. Models are read with the
// project's own STEP reader; properties come from the object's IfcRelDefinesByProperties.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ifc/step/model.h"

namespace velmora::ids_test {

namespace detail {

// Whether the pattern, compiled as given, matches the text; the matcher gives up (and this
// throws) after a bounded number of steps, so that a pattern that backtracks without end
// on a long value fails the test rather than holding it up.
inline bool icu_finds(const std::string& pattern, const std::string& text, bool whole) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> re(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
  if (U_FAILURE(status)) throw std::runtime_error("pattern not read: " + pattern);
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);  // the matcher refers to it
  std::unique_ptr<icu::RegexMatcher> m(re->matcher(input, status));
  m->setTimeLimit(2000, status);  // in units of the engine's steps, not of time
  const bool matched = whole ? m->matches(status) : m->find(status);
  if (status == U_REGEX_TIME_OUT) throw std::runtime_error("pattern backtracks without end: " + pattern.substr(0, 200));
  if (U_FAILURE(status)) throw std::runtime_error("pattern not applied: " + pattern);
  return matched;
}

}  // namespace detail

// Matches the whole text against an XML Schema pattern (as the export writes them, ICU reads
// them alike: implicitly anchored here by matches()).
inline bool pattern_matches(const std::string& pattern, const std::string& text) {
  return detail::icu_finds("(?:" + pattern + ")", text, true);
}

// The pattern as checkers commonly apply it: anchored at both ends, ungrouped.
inline bool anchored_matches(const std::string& pattern, const std::string& text) {
  return detail::icu_finds("\\A" + pattern + "\\z", text, false);
}

// Both readings; a pattern that anchoring would change fails the test.
inline bool pattern_matches_anchored_alike(const std::string& pattern, const std::string& text) {
  const bool matched = pattern_matches(pattern, text);
  if (anchored_matches(pattern, text) != matched)
    throw std::runtime_error("anchoring changes the pattern's verdict on \"" + text + "\": " + pattern.substr(0, 200));
  return matched;
}

struct IdsValue {
  std::optional<std::string> simple;
  std::optional<std::string> pattern;
  bool matches(const std::string& text) const {
    return simple ? *simple == text : pattern_matches_anchored_alike(*pattern, text);
  }
};

struct PropertyFacet {
  IdsValue set;
  IdsValue name;
  std::optional<IdsValue> value;
  std::string cardinality;  // "required" or "optional"; empty in the applicability
  std::string instructions;
  std::string data_type;  // upper case; empty: any type
};

struct IdsEntry {
  std::string name, identifier, ifc_version, instructions;
  std::string min_occurs, max_occurs;
  PropertyFacet applicability;
  std::vector<PropertyFacet> requirements;
};

namespace detail {

inline std::string text_of(xmlNode* node) {
  xmlChar* t = xmlNodeGetContent(node);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}
inline std::string attr(xmlNode* node, const char* name) {
  xmlChar* t = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}
inline std::string name_of(xmlNode* node) { return reinterpret_cast<const char*>(node->name); }
inline std::vector<xmlNode*> children(xmlNode* node) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}
inline void fail(const std::string& what) { throw std::runtime_error("not a facet the evaluator knows: " + what); }

inline IdsValue read_value(xmlNode* node) {
  auto c = children(node);
  if (c.size() != 1) fail("idsValue with " + std::to_string(c.size()) + " children");
  IdsValue v;
  if (name_of(c[0]) == "simpleValue") {
    v.simple = text_of(c[0]);
  } else if (name_of(c[0]) == "restriction") {
    auto facets = children(c[0]);
    if (attr(c[0], "base") != "xs:string" || facets.size() != 1 || name_of(facets[0]) != "pattern")
      fail("restriction other than one string pattern");
    v.pattern = attr(facets[0], "value");
  } else {
    fail(name_of(c[0]));
  }
  return v;
}

inline PropertyFacet read_property(xmlNode* node) {
  PropertyFacet p;
  p.cardinality = attr(node, "cardinality");
  p.instructions = attr(node, "instructions");
  p.data_type = attr(node, "dataType");
  bool set = false, name = false;
  for (xmlNode* c : children(node)) {
    if (name_of(c) == "propertySet") p.set = read_value(c), set = true;
    else if (name_of(c) == "baseName") p.name = read_value(c), name = true;
    else if (name_of(c) == "value") p.value = read_value(c);
    else fail(name_of(c));
  }
  if (!set || !name) fail("property without set or name");
  return p;
}

}  // namespace detail

inline std::vector<IdsEntry> read_ids(const std::string& xml) {
  using namespace detail;
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "ids.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) throw std::runtime_error("not an XML document");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (name_of(root) != "ids") fail(name_of(root));
  std::vector<IdsEntry> ids_entries;
  for (xmlNode* part : children(root)) {
    if (name_of(part) != "specifications") continue;
    for (xmlNode* s : children(part)) {
      IdsEntry entry;
      entry.name = attr(s, "name");
      entry.identifier = attr(s, "identifier");
      entry.ifc_version = attr(s, "ifcVersion");
      entry.instructions = attr(s, "instructions");
      for (xmlNode* c : children(s)) {
        auto facets = children(c);
        if (name_of(c) == "applicability") {
          entry.min_occurs = attr(c, "minOccurs");
          entry.max_occurs = attr(c, "maxOccurs");
          if (facets.size() != 1 || name_of(facets[0]) != "property") fail("applicability other than one property");
          entry.applicability = read_property(facets[0]);
        } else if (name_of(c) == "requirements") {
          for (xmlNode* f : facets) {
            if (name_of(f) != "property") fail(name_of(f));
            entry.requirements.push_back(read_property(f));
            const std::string& k = entry.requirements.back().cardinality;
            if (k != "required" && k != "optional") fail("cardinality " + k);
          }
        } else {
          fail(name_of(c));
        }
      }
      ids_entries.push_back(std::move(entry));
    }
  }
  return ids_entries;
}

// ---- the model side ----

struct PropertyValue {
  std::string name;
  std::optional<std::string> text;  // a string value; numbers and others have none
  bool has_value = false;           // a value that is present and not an empty string
  std::string type;                 // the value's type in upper case (IFCLABEL)
};
struct PropertySet {
  std::string name;
  std::vector<PropertyValue> properties;
};
struct ModelObject {
  std::string global_id;
  std::vector<PropertySet> sets;
};

inline std::vector<ModelObject> model_objects(const ifc::Model& model) {
  std::vector<ModelObject> out;
  for (ifc::EntityId object : model.instances_of("IfcObject")) {
    ModelObject o;
    o.global_id = model.attribute(object, "GlobalId").text;
    for (ifc::EntityId rel : model.inverse_references(object)) {
      if (!model.is_a(rel, "IfcRelDefinesByProperties")) continue;
      ifc::StepValue def = model.attribute(rel, "RelatingPropertyDefinition");
      if (def.kind != ifc::StepValue::Kind::Ref || !model.is_a(def.ref, "IfcPropertySet")) continue;
      PropertySet set;
      set.name = model.attribute(def.ref, "Name").text;
      for (const ifc::StepValue& p : model.attribute(def.ref, "HasProperties").items) {
        if (p.kind != ifc::StepValue::Kind::Ref || !model.is_a(p.ref, "IfcPropertySingleValue")) continue;
        PropertyValue v;
        v.name = model.attribute(p.ref, "Name").text;
        ifc::StepValue nominal = model.attribute(p.ref, "NominalValue");
        if (nominal.kind == ifc::StepValue::Kind::Typed && !nominal.items.empty()) {
          for (char c : nominal.text) v.type += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
          const ifc::StepValue& inner = nominal.items.front();
          if (inner.kind == ifc::StepValue::Kind::String) {
            v.text = inner.text;
            v.has_value = !inner.text.empty();
          } else {
            v.has_value = !inner.is_null();
          }
        }
        set.properties.push_back(std::move(v));
      }
      o.sets.push_back(std::move(set));
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The (set, property) pairs a facet's set and name select, with a value present.
inline std::vector<const PropertyValue*> selected(const PropertyFacet& f, const ModelObject& o) {
  std::vector<const PropertyValue*> out;
  for (const auto& s : o.sets) {
    if (!f.set.matches(s.name)) continue;
    for (const auto& p : s.properties)
      if (p.has_value && f.name.matches(p.name)) out.push_back(&p);
  }
  return out;
}

inline bool value_ok(const PropertyFacet& f, const PropertyValue& p) {
  if (!f.data_type.empty() && f.data_type != p.type) return false;
  // A pattern describes strings only: a number never matches one.
  return !f.value || (p.text && f.value->matches(*p.text));
}

inline bool applies(const PropertyFacet& f, const ModelObject& o) {
  for (const PropertyValue* p : selected(f, o))
    if (value_ok(f, *p)) return true;
  return false;
}

inline bool holds(const PropertyFacet& f, const ModelObject& o) {
  auto found = selected(f, o);
  if (f.cardinality == "required" && found.empty()) return false;
  for (const PropertyValue* p : found)
    if (!value_ok(f, *p)) return false;
  return true;
}

struct Outcome {
  std::map<std::string, std::vector<std::string>> applicable;  // identifier -> GlobalIds
  std::map<std::string, std::vector<std::string>> failed;      // identifier -> GlobalIds
  std::size_t failure_count() const {
    std::size_t n = 0;
    for (const auto& [id, objects] : failed) n += objects.size();
    return n;
  }
};

inline Outcome evaluate(const std::vector<IdsEntry>& ids_entries, const ifc::Model& model) {
  Outcome out;
  const std::vector<ModelObject> objects = model_objects(model);
  for (const auto& entry : ids_entries) {
    for (const auto& o : objects) {
      if (!applies(entry.applicability, o)) continue;
      out.applicable[entry.identifier].push_back(o.global_id);
      for (const auto& r : entry.requirements) {
        if (holds(r, o)) continue;
        out.failed[entry.identifier].push_back(o.global_id);
        break;
      }
    }
  }
  return out;
}

}  // namespace velmora::ids_test
