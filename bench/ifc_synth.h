#pragma once
// Synthetic IFC models for benchmarks: N objects (walls, beams, columns, footings) in the
// storeys of a building or the parts of a bridge, some grouped in element assemblies, each
// with one quantity property set in the MVD v1.3 layout (code property, quantity property,
// two or three 規格 condition properties). The code list is a parameter so that a benchmark can pass
// code data that matches the objects.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

struct SynthAnswer {
  std::string number;  // 回答 (answer number)
  std::string name;    // 回答名称
  std::string code;    // 回答番号 (the answer code written in the property's description)
};

struct SynthQuestion {
  std::string number;  // 設問
  std::string name;    // 設問名称
  std::vector<SynthAnswer> answers;
};

struct SynthCode {
  std::vector<std::string> level_codes;  // five codes, L0 to L4
  std::vector<std::string> level_names;  // five names, L0 to L4
  std::vector<SynthQuestion> questions;  // the 規格 properties of an object with this code

  std::string joined_code() const { return join(level_codes); }
  std::string joined_name() const { return join(level_names); }
  static std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "_" : "") + parts[i];
    return s;
  }
};

struct SynthOptions {
  std::size_t objects = 10000;
  std::string schema = "IFC4";  // IFC2X3, IFC4 or IFC4X3_ADD2
  bool bridge = false;          // parts of a bridge instead of storeys of a building
  std::string pset_name = "\xE5\xB7\xA5\xE4\xBA\x8B\xE5\xB7\xA5\xE7\xA8\xAE\xE4\xBD\x93\xE7\xB3\xBB_202504_01";
  std::vector<SynthCode> codes;     // empty: default_codes()
  std::size_t objects_per_container = 200;
  std::size_t assembly_every = 10;  // every n-th object starts an assembly of three objects; 0: none
  bool placements = false;          // each object placed in its container's placement (millimetres)
};

// A small code list: twelve codes, each with two or three questions of three answers.
inline std::vector<SynthCode> default_codes() {
  static const char* const L0[] = {"\xE9\x81\x93\xE8\xB7\xAF\xE6\x94\xB9\xE8\x89\xAF", "\xE6\xA9\x8B\xE6\xA2\x81"};  // 道路改良, 橋梁
  static const char* const L1[] = {"\xE5\x9C\x9F\xE5\xB7\xA5", "\xE3\x82\xB3\xE3\x83\xB3\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\xBC\xE3\x83\x88\xE5\xB7\xA5"};  // 土工, コンクリート工
  static const char* const L4[] = {"\xE5\xA3\x81", "\xE6\xA2\x81", "\xE6\x9F\xB1", "\xE5\x9F\xBA\xE7\xA4\x8E"};  // 壁, 梁, 柱, 基礎
  static const char* const QN[] = {"\xE6\x9D\x90\xE8\xB3\xAA", "\xE8\xA6\x8F\xE6\xA0\xBC", "\xE5\xBD\xA2\xE7\x8A\xB6"};  // 材質, 規格, 形状
  std::vector<SynthCode> codes;
  for (int k = 0; k < 12; ++k) {
    SynthCode c;
    c.level_codes = {std::to_string(1 + k % 2), std::to_string(1 + k % 3), std::to_string(1 + k % 4),
                     std::to_string(1 + k % 5), std::to_string(k + 1)};
    // No "_" in a level name: the joined name has exactly five parts, as a code name must.
    c.level_names = {L0[k % 2], L1[k % 2], "L2" + std::to_string(k % 4), "L3" + std::to_string(k % 5),
                     std::string(L4[k % 4]) + std::to_string(k + 1)};
    const int question_count = 2 + k % 2;
    for (int q = 0; q < question_count; ++q) {
      SynthQuestion question{std::to_string(q + 1), QN[q], {}};
      for (int a = 0; a < 3; ++a)
        question.answers.push_back({std::to_string(a + 1), "A" + std::to_string(k) + std::to_string(q) + std::to_string(a),
                                    "Q" + std::to_string(k * 10 + q) + "_" + std::to_string(a + 1)});
      c.questions.push_back(std::move(question));
    }
    codes.push_back(std::move(c));
  }
  return codes;
}

namespace synth_detail {

// A string in exchange-file form: printable ASCII as is, everything else in \X2\ runs.
inline std::string quote(std::string_view utf8) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out = "'";
  bool run = false;
  auto unit = [&](unsigned v) {
    for (int s = 12; s >= 0; s -= 4) out += HEX[(v >> s) & 0xF];
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (run) { out += "\\X0\\"; run = false; }
      if (b == '\'') out += "''";
      else if (b == '\\') out += "\\\\";
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > utf8.size()) throw std::invalid_argument("synthetic text is not UTF-8");
    unsigned cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (!run) { out += "\\X2\\"; run = true; }
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  if (run) out += "\\X0\\";
  return out + "'";
}

// A 22-character GlobalId from a counter (the IFC base-64 alphabet).
inline std::string guid(std::uint64_t n) {
  static const char* ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
  std::string s(22, '0');
  for (int i = 21; i >= 0 && n; --i, n >>= 6) s[static_cast<std::size_t>(i)] = ALPHABET[n & 63];
  return "'" + s + "'";
}

}  // namespace synth_detail

// Writes the model; returns the number of instances written.
inline std::size_t write_synthetic_ifc(std::ostream& out, const SynthOptions& options) {
  using synth_detail::guid;
  using synth_detail::quote;
  const std::vector<SynthCode> codes = options.codes.empty() ? default_codes() : options.codes;
  const bool ifc2x3 = options.schema == "IFC2X3";
  const bool bridge_entities = options.bridge && options.schema == "IFC4X3_ADD2";
  std::uint64_t next = 1;
  std::uint64_t guids = 1;
  auto add = [&](const std::string& body) {
    out << '#' << next << '=' << body << ";\n";
    return next++;
  };
  auto ref = [](std::uint64_t id) { return "#" + std::to_string(id); };
  auto ref_list = [&](const std::vector<std::uint64_t>& ids) {
    std::string s = "(";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + ref(ids[i]);
    return s + ")";
  };
  auto root = [&](const std::string& name) { return guid(guids++) + ",$," + quote(name) + ",$"; };

  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [DesignTransferView]'),'2;1');\n"
      << "FILE_NAME('synthetic.ifc','2025-04-01T00:00:00',(''),(''),'synth','synth','');\n"
      << "FILE_SCHEMA(('" << options.schema << "'));\nENDSEC;\nDATA;\n";

  const auto origin = add("IFCCARTESIANPOINT((0.,0.,0.))");
  const auto axis = add("IFCAXIS2PLACEMENT3D(" + ref(origin) + ",$,$)");
  const auto context = add("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05," + ref(axis) + ",$)");
  const auto box = add("IFCBOUNDINGBOX(" + ref(origin) + ",1.,1.,1.)");
  const auto shape = add("IFCSHAPEREPRESENTATION(" + ref(context) + ",'Body','BoundingBox',(" + ref(box) + "))");
  const auto metre = add(options.placements ? "IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)" : "IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)");
  const auto cubic = add("IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
  const auto units = add("IFCUNITASSIGNMENT((" + ref(metre) + "," + ref(cubic) + "))");
  const auto project = add("IFCPROJECT(" + root("Synthetic project") + ",$," + quote("\xE5\x90\x88\xE6\x88\x90\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB") +
                           ",$,(" + ref(context) + ")," + ref(units) + ")");
  const auto site = add("IFCSITE(" + root("Site") + ",$,$,$,$,.ELEMENT.,$,$,$,$,$)");
  add("IFCRELAGGREGATES(" + root("") + "," + ref(project) + ",(" + ref(site) + "))");
  std::uint64_t facility;
  if (bridge_entities)
    facility = add("IFCBRIDGE(" + root("Bridge") + ",$,$,$,$,.ELEMENT.,.GIRDER.)");
  else
    facility = add("IFCBUILDING(" + root(options.bridge ? "Bridge" : "Building") + ",$,$,$,$,.ELEMENT.,$,$,$)");
  add("IFCRELAGGREGATES(" + root("") + "," + ref(site) + ",(" + ref(facility) + "))");

  static const char* const ELEMENTS[] = {"IFCWALL", "IFCBEAM", "IFCCOLUMN", "IFCFOOTING"};
  const std::string volume_type = "IFCVOLUMEMEASURE";
  const std::size_t per_container = options.objects_per_container ? options.objects_per_container : options.objects;
  std::vector<std::uint64_t> containers;
  std::size_t made = 0;
  while (made < options.objects) {
    const std::size_t index = containers.size();
    std::string name = options.bridge ? (index % 2 ? "P" : "A") + std::to_string(index + 1) : std::to_string(index + 1) + "F";
    std::uint64_t container;
    if (bridge_entities)
      container = add("IFCBRIDGEPART(" + root(name) + ",$,$,$,$,.ELEMENT.,.LATERAL.,.PIER.)");
    else
      container = add("IFCBUILDINGSTOREY(" + root(name) + ",$,$,$,$,.ELEMENT.," + std::to_string(index * 3) + ".)");
    containers.push_back(container);
    // The container's placement: 3 m up per container, turned a little about the z axis.
    std::uint64_t container_placement = 0;
    if (options.placements) {
      const auto at = add("IFCCARTESIANPOINT((0.,0.," + std::to_string(index * 3000) + ".))");
      const auto ref_direction = add("IFCDIRECTION((1.,0.1,0.))");
      const auto axes = add("IFCAXIS2PLACEMENT3D(" + ref(at) + ",$," + ref(ref_direction) + ")");
      container_placement = add("IFCLOCALPLACEMENT($," + ref(axes) + ")");
    }
    std::vector<std::uint64_t> contained;
    std::size_t in_container = 0;
    while (in_container < per_container && made < options.objects) {
      // An assembly takes the next three objects as its parts; it alone is contained.
      const bool assembly = options.assembly_every && made % options.assembly_every == 0 && made + 3 <= options.objects;
      const std::size_t group = assembly ? 3 : 1;
      std::vector<std::uint64_t> parts;
      for (std::size_t g = 0; g < group; ++g, ++made, ++in_container) {
        const std::size_t i = made;
        const SynthCode& code = codes[i % codes.size()];
        const char* entity = ELEMENTS[i % 4];
        const auto representation = add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(shape) + "))");
        std::string placement = "$";
        if (options.placements) {
          const auto at = add("IFCCARTESIANPOINT((" + std::to_string(in_container % 20 * 500) + ".," +
                              std::to_string(in_container / 20 * 500) + ".,0.))");
          const auto axes = add("IFCAXIS2PLACEMENT3D(" + ref(at) + ",$,$)");
          placement = ref(add("IFCLOCALPLACEMENT(" + ref(container_placement) + "," + ref(axes) + ")"));
        }
        std::string element = std::string(entity) + "(" + root(std::string(entity + 3) + "-" + std::to_string(i + 1)) +
                              ",$," + placement + "," + ref(representation) + ",$";
        // IFC2X3 walls, beams and columns end at Tag; later schemas add PredefinedType.
        if (!ifc2x3 || i % 4 == 3) element += i % 4 == 3 ? ",.PAD_FOOTING." : ",$";
        const auto object = add(element + ")");
        parts.push_back(object);
        std::vector<std::uint64_t> props;
        const std::string joined = code.joined_code();
        props.push_back(add("IFCPROPERTYSINGLEVALUE(" + quote("\xE4\xBD\x93\xE7\xB3\xBB\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x89") + "," +
                            quote(joined) + ",IFCLABEL(" + quote(code.joined_name()) + "),$)"));
        const double quantity = 0.5 + static_cast<double>(i % 997) * 0.125;
        std::ostringstream number;
        number << quantity;
        std::string value = number.str();
        if (value.find('.') == std::string::npos) value += ".";
        props.push_back(add("IFCPROPERTYSINGLEVALUE(" + quote("\xE6\x95\xB0\xE9\x87\x8F") + "," + quote(joined) + "," +
                            (i % 2 ? std::string("IFCREAL") : volume_type) + "(" + value + ")," + ref(cubic) + ")"));
        for (std::size_t q = 0; q < code.questions.size(); ++q) {
          const SynthQuestion& question = code.questions[q];
          if (question.answers.empty()) continue;
          const SynthAnswer& answer = question.answers[(i / codes.size() + q) % question.answers.size()];
          props.push_back(add("IFCPROPERTYSINGLEVALUE(" + quote("\xE8\xA6\x8F\xE6\xA0\xBC_" + question.number + "_" + question.name) +
                              "," + quote(answer.code) + ",IFCLABEL(" + quote(answer.number + "_" + answer.name) + "),$)"));
        }
        const auto pset = add("IFCPROPERTYSET(" + root(options.pset_name) + "," + ref_list(props) + ")");
        add("IFCRELDEFINESBYPROPERTIES(" + root("") + ",(" + ref(object) + ")," + ref(pset) + ")");
      }
      if (assembly) {
        const auto assembly_id = add("IFCELEMENTASSEMBLY(" + root("Assembly") + ",$,$,$,$,.FACTORY.,.USERDEFINED.)");
        add("IFCRELAGGREGATES(" + root("") + "," + ref(assembly_id) + "," + ref_list(parts) + ")");
        contained.push_back(assembly_id);
      } else {
        contained.insert(contained.end(), parts.begin(), parts.end());
      }
    }
    add("IFCRELCONTAINEDINSPATIALSTRUCTURE(" + root("") + "," + ref_list(contained) + "," + ref(container) + ")");
  }
  add("IFCRELAGGREGATES(" + root("") + "," + ref(facility) + "," + ref_list(containers) + ")");
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
  if (!out) throw std::runtime_error("writing the synthetic model failed");
  return static_cast<std::size_t>(next - 1);
}

inline std::string synthetic_ifc(const SynthOptions& options) {
  std::ostringstream out;
  write_synthetic_ifc(out, options);
  return out.str();
}

}  // namespace velmora::bench
