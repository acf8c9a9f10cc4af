#pragma once
// The J-LandXML model processor: checks the path and the document's structure, turns every
// quantity surface of the single alignment's cross sections into one civil table row and checks
// its values, recording each problem under the file name.
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "civil/civil_processor.h"
#include "civil/landxml_document.h"
#include "shared/error_catalogue.h"

namespace velmora {

namespace civil {
class CodeCombinations;
}

class XmlFileProcessor : public CivilProcessor {
 public:
  static constexpr std::string_view NAMESPACE = LANDXML_NAMESPACE;
  // Surface names of the two quantity kinds, compared exactly.
  static constexpr std::array<std::string_view, 2> AREA = {"areaFill", "areaCut"};
  static constexpr std::array<std::string_view, 2> SLOPE = {"SlopeFill", "SlopeCut"};

  XmlFileProcessor(std::string code_version, std::vector<std::string> input_paths, const Table& df_cwts);
  XmlFileProcessor(std::string code_version, std::string input_path, const Table& df_cwts)
      : XmlFileProcessor(std::move(code_version), std::vector<std::string>{std::move(input_path)}, df_cwts) {}
  ~XmlFileProcessor() override;

  // Path checks, parse, structure checks. Throws JLandXMLError (text: the code) after
  // recording it (a document that declares an entity is EE1000-4, the reason as its
  // location), and std::runtime_error for a file that is not well-formed XML.
  void open_file() override;
  // The civil table, and the estimation XML when nothing was recorded. The document read is
  // released: a second convert needs another open_file.
  std::pair<std::vector<DfCivil>, std::optional<PreparedXml>> convert() override;

  std::optional<std::string> _check_input_path() const;
  std::optional<std::string> _check_xml() const;

  // One of the eight single-valued properties of a quantity feature: a text, the no-value
  // mark (the Property has no value attribute) or UNSET (no such Property, or several).
  struct PropertyValue {
    enum class State : unsigned char { Unset, NoValue, Text };
    State state = State::Unset;
    std::string text;
    static PropertyValue unset() { return {}; }
    static PropertyValue no_value() { return {State::NoValue, {}}; }
    static PropertyValue of(std::string t) { return {State::Text, std::move(t)}; }
  };

  // What a quantity feature says. Fields in order: length, accountingLength, codeCriterion,
  // codeL0..codeL4; item_answer holds nothing for an itemAnswer Property without value.
  struct FeatureData {
    static constexpr std::array<std::string_view, 8> LABELS = {
        "length", "accountingLength", "codeCriterion", "codeL0", "codeL1", "codeL2", "codeL3", "codeL4"};
    static constexpr std::string_view ITEM_ANSWER = "itemAnswer";
    std::array<PropertyValue, 8> fields;
    std::vector<std::optional<std::string>> item_answer;
  };

  // The same after the checks: every no-value mark and UNSET is the empty text.
  struct CleanFeatureData {
    std::array<std::string, 8> fields;
    std::vector<std::string> item_answer;
    const std::string& length() const { return fields[0]; }
    const std::string& accounting_length() const { return fields[1]; }
    const std::string& code_criterion() const { return fields[2]; }
    const std::string& code(std::size_t level) const { return fields[3 + level]; }
  };

  FeatureData _get_feature_data(landxml::NodeId feature) const;

 private:
  enum class Kind { Area, Slope };

  struct Conversion {
    std::vector<DfCivil> rows;
    std::set<std::string> code_l0;
    std::set<std::string> code_l1;
  };

  Conversion _convert_from_land_xml_to_df();
  std::optional<std::string> _check_design_cross_sect_surf(Kind kind, const std::string& area) const;
  std::pair<CleanFeatureData, bool> _check_feature_data(const FeatureData& data, Kind kind);
  static std::optional<std::string> _check_property_data(const PropertyValue& value, std::string_view group);
  std::pair<std::optional<std::string>, std::optional<std::string>> _check_cross_sect_properties(
      const std::optional<std::string>& name, const std::optional<std::string>& station,
      std::string_view prefix) const;
  // A finding at the row being read, with the attribute or label it is about.
  void _handle_error(const std::string& code, std::string_view property);
  static CleanFeatureData _replace_unset_and_none_with_empty_string(const FeatureData& data);
  std::optional<std::string> _error_check_after_conversion(const std::set<std::string>& code_l0) const;

  // A finding of the file.
  void record(const std::string& code);
  std::uint32_t file_index();
  const civil::CodeCombinations& combinations();

  std::unique_ptr<landxml::Document> tree;
  landxml::NodeId root = 0;
  std::vector<landxml::NodeId> project_elements;
  std::uint32_t current_row_ = 0;  // the row the surface being read makes
  std::string file_name_;
  std::unique_ptr<civil::CodeCombinations> combinations_;
  // The names _get_feature_data looks for, looked up once when the document is read.
  struct FeatureNames {
    landxml::Document::NameRef ns, property, label, value;
  };
  FeatureNames feature_names_;
};

}  // namespace velmora
