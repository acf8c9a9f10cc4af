/*
 * Turns a J-LandXML document into civil table rows and, when no finding was recorded, into the
 * estimation XML. open_file parses the file into an element tree, checks its structure and throws
 * at the first fault; convert then walks the cross sections, makes at most one row per surface and
 * collects faults instead of stopping. Both share the tree, the project elements and the names
 * looked up in it, so convert works only after open_file and uses the tree up. Row checks find
 * their row through current_row_, which the walk sets before it calls them.
 */
#include "civil/xml_file_processor.h"

#include <algorithm>
#include <stdexcept>

#include "civil/aggregate/civil_xml_builder.h"
#include "civil/civil_common.h"
#include "shared/errors.h"
#include "shared/platform.h"
#include "shared/utf8.h"
#include "shared/util.h"

namespace velmora {

namespace {

using landxml::NodeId;

constexpr std::string_view QUANTITY_DESC = "数量";
constexpr std::string_view VERSION_MARK = "MlitLandXml";
// Length of "MlitLandXmlVer.": the version number follows it.
constexpr std::size_t VERSION_PREFIX_LENGTH = 15;
constexpr double MINIMUM_VERSION = 1.8;
// The code of a file that is no XML the reader accepts.
constexpr std::string_view UNREADABLE_CODE = "EE1000-4";
// Indexed like FeatureData's fields and LABELS: entry i is the code group of field i, so the three
// must keep one order. A suffix such as "-1" completes the code.
constexpr std::array<std::string_view, 8> FIELD_GROUPS = {"EE3300", "EE3301", "EE3302", "EE3303",
                                                          "EE3304", "EE3305", "EE3306", "EE3307"};
// Positions in FeatureData's fields that get checks of their own; from FIRST_CODE on, the fields
// are the level codes.
constexpr std::size_t LENGTH = 0;
constexpr std::size_t ACCOUNTING_LENGTH = 1;
constexpr std::size_t CODE_CRITERION = 2;
constexpr std::size_t FIRST_CODE = 3;

// Keeps a missing attribute apart from an empty one, and copies the text so that it outlives the
// tree that the view points into.
std::optional<std::string> to_string(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The text after its first n characters (code points; an invalid byte counts as one).
std::string_view drop_characters(std::string_view text, std::size_t n) {
  // A text shorter than n characters ends the loop early and gives an empty view.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decode_utf8_at(text, pos).length;
  return text.substr(pos);
}

}  // namespace

// The base is built first and takes input_paths by move, so the file name is taken from the base's
// input_path and not from the parameter.
XmlFileProcessor::XmlFileProcessor(std::string code_version, std::vector<std::string> input_paths, const Table& df_cwts)
    : CivilProcessor(std::move(code_version), std::move(input_paths), df_cwts),
      file_name_(path_text_file_name(this->input_path)) {}

XmlFileProcessor::~XmlFileProcessor() = default;

std::uint32_t XmlFileProcessor::file_index() { return findings().file(file_name_); }

void XmlFileProcessor::record(const std::string& code) { findings().add(file_index(), code); }

// Files the finding under current_row_, so it may be called only while a surface is being turned
// into a row.
void XmlFileProcessor::_handle_error(const std::string& code, std::string_view property) {
  findings().add_at_row(file_index(), code, current_row_, property);
}

// Built from df_cwts at the first lookup and kept, so a document without answers to look up never
// pays for it.
const civil::CodeCombinations& XmlFileProcessor::combinations() {
  if (!combinations_) combinations_ = std::make_unique<civil::CodeCombinations>(df_cwts);
  return *combinations_;
}

std::optional<std::string> XmlFileProcessor::_check_input_path() const {
  return civil::check_input_path(input_paths, "EE", ".xml");
}

void XmlFileProcessor::open_file() {
  if (auto code = _check_input_path()) {
    findings().add(findings().file(""), *code);
    throw JLandXMLError(*code);
  }
  // Only an entity declaration is turned into a recorded code here. Other read or parse failures
  // leave as the std::runtime_error that read_file throws, with nothing recorded.
  try {
    tree = std::make_unique<landxml::Document>(landxml::Document::read_file(path_from_utf8(input_path)));
  } catch (const landxml::EntityDeclarationError& e) {
    // Refused on purpose, so the user is told why: the file cannot be read as it stands.
    findings().add(file_index(), UNREADABLE_CODE,
                   "エンティティ宣言（<!ENTITY " + e.entity + ">）を含むため読み込めません");
    throw JLandXMLError(std::string(UNREADABLE_CODE));
  }
  root = tree->root();
  // These ids belong to this one tree and must be looked up again for each document opened. A name
  // the document never uses has no id and matches nothing.
  feature_names_ = {tree->name_ref(NAMESPACE), tree->name_ref("Property"), tree->name_ref("label"),
                    tree->name_ref("value")};
  project_elements = tree->children(root, NAMESPACE, "Project");
  if (auto code = _check_xml()) {
    record(*code);
    throw JLandXMLError(*code);
  }
}

// Runs from the root inwards and returns the first failure only. The order matters: the count of
// projects must be known to be one before front() is used, and likewise for the criteria.
std::optional<std::string> XmlFileProcessor::_check_xml() const {
  if (!tree) throw std::logic_error("_check_xml needs an opened document");
  if (tree->namespace_uri(root) != NAMESPACE) return "EE3000-1";
  if (project_elements.size() != 1) return "EE3001-1";

  std::vector<NodeId> criteria;
  // Takes the first Feature at any depth below the project, but only its direct Property children.
  // With no Feature the list stays empty, which gives the same code as two criteria would.
  if (auto feature = tree->first_descendant(project_elements.front(), NAMESPACE, "Feature")) {
    for (NodeId property : tree->children(*feature, NAMESPACE, "Property"))
      if (tree->attribute(property, "label") == std::optional<std::string_view>("applicationCriterion"))
        criteria.push_back(property);
  }
  if (criteria.size() != 1) return "EE3002-1";
  const auto value = tree->attribute(criteria.front(), "value");
  if (!value) return "EE3003-1";
  if (value->find(VERSION_MARK) == std::string_view::npos) return "EE3003-2";
  // "MlitLandXmlVer.1.8" leaves "1.8", which equals the minimum and passes; "MlitLandXmlVer.1.7"
  // leaves "1.7" and gives EE3003-3.
  const auto version = float_value(drop_characters(*value, VERSION_PREFIX_LENGTH));
  // A not-a-number is not below the minimum and passes, as a comparison of numbers gives.
  if (!version || *version < MINIMUM_VERSION) return "EE3003-3";

  // Counted across all Alignments groups, so two groups holding one Alignment each make 2 and are
  // refused.
  std::size_t alignments = 0;
  for (NodeId group : tree->children(root, NAMESPACE, "Alignments"))
    alignments += tree->children(group, NAMESPACE, "Alignment").size();
  if (alignments != 1) return "EE3004-1";
  return std::nullopt;
}

std::pair<std::vector<DfCivil>, std::optional<PreparedXml>> XmlFileProcessor::convert() {
  // The tree is released further down, so a second convert without another open_file ends here.
  if (!tree || project_elements.size() != 1) throw std::logic_error("convert needs a successful open_file");
  Conversion conversion = _convert_from_land_xml_to_df();
  // Has to come before the tree is released, because it reads the project's name from it.
  if (auto code = _error_check_after_conversion(conversion.code_l0)) record(*code);
  // Everything is read: the tree's memory goes before the aggregation and the files need theirs.
  tree.reset();
  // A single finding is enough to withhold the XML; the rows still go back with their error
  // columns filled.
  if (!findings().empty()) return {std::move(conversion.rows), std::nullopt};
  civil::place_unwritable_values(findings(), conversion.rows);
  auto [table, document] =
      convert_from_df_to_dict_civil(std::move(conversion.rows), df_cwts, conversion.code_l1, applicable_ym());
  return {std::move(table), std::move(document)};
}

// Walks cross sections and their surfaces in document order, which becomes the row order. The
// result owns its texts, so the caller can release the tree afterwards.
XmlFileProcessor::Conversion XmlFileProcessor::_convert_from_land_xml_to_df() {
  Conversion out;
  const NodeId project = project_elements.front();
  const std::string project_name = to_string(tree->attribute(project, "name")).value_or("");
  // Set once a surface has the quantity description, a known name and exactly one unnamed feature;
  // if none does, EE3100-1 is recorded at the end.
  bool quantity_found = false;

  std::vector<NodeId> alignments;
  for (NodeId group : tree->children(root, NAMESPACE, "Alignments"))
    for (NodeId a : tree->children(group, NAMESPACE, "Alignment")) alignments.push_back(a);
  // _check_xml has already ensured this count, so a failure here means a wrong call and not a
  // faulty file.
  if (alignments.size() != 1) throw std::logic_error("convert needs a document with one alignment");

  std::vector<NodeId> cross_sections;
  for (NodeId sections : tree->children(alignments.front(), NAMESPACE, "CrossSects"))
    for (NodeId section : tree->children(sections, NAMESPACE, "CrossSect")) cross_sections.push_back(section);
  // Names looked up once rather than once per element.
  const auto ns = tree->name_ref(NAMESPACE);
  const auto surface_tag = tree->name_ref("DesignCrossSectSurf");
  const auto feature_tag = tree->name_ref("Feature");
  const auto name_key = tree->name_ref("name");
  const auto sta_key = tree->name_ref("sta");
  const auto desc_key = tree->name_ref("desc");
  const auto area_key = tree->name_ref("area");
  const auto side_key = tree->name_ref("side");
  // At most one row per surface; sizing the table once spares moving every row as it grows.
  std::size_t surfaces = 0;
  for (NodeId section : cross_sections) surfaces += tree->children(section, ns, surface_tag).size();
  // Reserve comes before the huge-page request, which needs the final buffer; growing past this
  // count would move the rows to another one.
  out.rows.reserve(surfaces);
  prefer_huge_pages(out.rows.data(), out.rows.capacity() * sizeof(DfCivil));

  RunProgress& run_progress = progress();
  run_progress.begin(converting_stage(BimCimModelType::XML), cross_sections.size());
  std::uint64_t sections_done = 0;
  for (NodeId section : cross_sections) {
    run_progress.advance(sections_done++);
    const auto name = to_string(tree->attribute(section, name_key));
    const auto station = to_string(tree->attribute(section, sta_key));
    bool name_recorded = false;
    bool station_recorded = false;
    // Compared as text: "12.5" and "12.50" in one cross section count as two lengths.
    std::set<std::string> accounting_lengths;
    // Shown in every quantity row of the cross section.
    const auto [name_code, station_code] = _check_cross_sect_properties(name, station, "EE340");

    for (NodeId surface : tree->children(section, ns, surface_tag)) {
      // The index this surface's row will get. A skipped surface adds no row, so the next one
      // takes the same index. Every skip comes before the first row finding, so no finding points
      // at a row that is never added.
      current_row_ = static_cast<std::uint32_t>(out.rows.size());
      if (tree->attribute(surface, desc_key) != std::optional<std::string_view>(QUANTITY_DESC)) continue;
      const auto surface_name = tree->attribute(surface, name_key);
      if (!surface_name) continue;
      // The kind decides where the quantity comes from: an area from the surface's own attribute,
      // a slope length from the feature's properties. Surfaces with other names are passed over
      // without a code.
      Kind kind;
      if (std::ranges::find(AREA, *surface_name) != AREA.end())
        kind = Kind::Area;
      else if (std::ranges::find(SLOPE, *surface_name) != SLOPE.end())
        kind = Kind::Slope;
      else
        continue;

      // Only features without a name attribute count. Several of them are a fault and give no row;
      // none at all skips the surface silently.
      std::vector<NodeId> features;
      for (NodeId f : tree->children(surface, ns, feature_tag))
        if (!tree->attribute(f, name_key)) features.push_back(f);
      if (features.size() > 1) {
        record("EE3200-1");
        continue;
      }
      if (features.empty()) continue;
      quantity_found = true;

      const std::string area = to_string(tree->attribute(surface, area_key)).value_or("");
      const std::string side = to_string(tree->attribute(surface, side_key)).value_or("");
      if (kind == Kind::Area)
        if (auto code = _check_design_cross_sect_surf(kind, area)) _handle_error(*code, "area");

      auto [data, level_code_flag] = _check_feature_data(_get_feature_data(features.front()), kind);
      // Answers are looked up only when every level code and every answer has a value, so a gap
      // already reported does not also show up as a wrong combination. Each unmatched answer gets
      // its own finding.
      if (!level_code_flag && !data.item_answer.empty()) {
        const civil::CodeCombinations::Levels levels = {data.code(0), data.code(1), data.code(2),
                                                        data.code(3), data.code(4)};
        for (const std::string& answer : data.item_answer)
          if (!combinations().has_answer(levels, answer)) _handle_error("EE3309-1", FeatureData::ITEM_ANSWER);
      }
      out.code_l0.insert(data.code(0));
      out.code_l1.insert(data.code(1));
      accounting_lengths.insert(data.accounting_length());

      // Recorded once per cross section, shown in every row of it.
      if (name_code) {
        // The last argument is true only for the first row of the cross section that gets the
        // code, so later rows show it without adding to the count.
        findings().add_at_row(file_index(), *name_code, current_row_, "name", !name_recorded);
        name_recorded = true;
      }
      if (station_code) {
        findings().add_at_row(file_index(), *station_code, current_row_, "sta", !station_recorded);
        station_recorded = true;
      }

      // Sorted in a copy, so answers listed as "B" then "A" are written "A,B" and the same set
      // gives the same text whatever its order in the document.
      std::vector<std::string> answers = data.item_answer;
      std::sort(answers.begin(), answers.end());
      // Lands at index current_row_, since nothing has been appended since that was set.
      DfCivil& row = out.rows.emplace_back();
      // A missing project, cross-section name or station always comes with a code above.
      row.ProjectName = project_name;
      row.CrossSectName = name.value_or("");
      row.CrossSectSta = station.value_or("");
      row.Side = side;
      row.LengthArea = kind == Kind::Area ? area : data.length();
      row.AccountingLength = data.accounting_length();
      row.CodeCriterion = data.code_criterion();
      row.CodeL0 = data.code(0);
      row.CodeL1 = data.code(1);
      row.CodeL2 = data.code(2);
      row.CodeL3 = data.code(3);
      row.CodeL4 = data.code(4);
      row.CodeAnswer = join(answers, ",");
      // Needs the finished row, so it follows the last field assignment.
      civil::flag_unwritable_values(findings(), file_index(), row, current_row_);
    }
    // A missing length already has its own code in its row and must not count as a second,
    // differing length.
    accounting_lengths.erase("");
    if (accounting_lengths.size() > 1) record("EE3402-1");
  }
  if (!quantity_found) record("EE3100-1");
  // Runs after the walk, when all rows and their findings exist.
  civil::fill_error_columns(findings(), out.rows);
  return out;
}

// A missing attribute arrives as empty text and gives "-1", "abc" gives "-2" and "-3.5" gives
// "-3"; "0" passes.
std::optional<std::string> XmlFileProcessor::_check_design_cross_sect_surf(Kind kind, const std::string& area) const {
  if (kind != Kind::Area) return std::nullopt;
  if (area.empty()) return "EE3201-1";
  // nan and the infinities read as numbers, but no area can be one.
  const auto value = finite_float_value(area);
  if (!value) return "EE3201-2";
  if (*value < 0) return "EE3201-3";
  return std::nullopt;
}

// Sorts the properties into fields by label. Answers may repeat and are all kept, even those
// without a value; any other known label must occur once, and unknown labels are ignored.
XmlFileProcessor::FeatureData XmlFileProcessor::_get_feature_data(NodeId feature) const {
  FeatureData data;
  std::array<bool, 8> seen{};
  std::array<bool, 8> repeated{};
  const auto label_key = feature_names_.label;
  const auto value_key = feature_names_.value;
  for (NodeId property : tree->children(feature, feature_names_.ns, feature_names_.property)) {
    const auto label = tree->attribute(property, label_key);
    if (!label) continue;
    const auto value = tree->attribute(property, value_key);
    if (*label == FeatureData::ITEM_ANSWER) {
      data.item_answer.push_back(to_string(value));
      continue;
    }
    const auto it = std::ranges::find(FeatureData::LABELS, *label);
    if (it == FeatureData::LABELS.end()) continue;
    const auto i = static_cast<std::size_t>(it - FeatureData::LABELS.begin());
    if (repeated[i]) continue;
    // A second occurrence wipes the first value, even an equal one, so the field is later reported
    // like a missing one ("-1"). The repeated mark makes further occurrences skip.
    if (seen[i]) {
      data.fields[i] = PropertyValue::unset();
      repeated[i] = true;
      continue;
    }
    data.fields[i] = value ? PropertyValue::of(std::string(*value)) : PropertyValue::no_value();
    seen[i] = true;
  }
  return data;
}

// Tells a missing or repeated property ("-1") from one without a value attribute ("-2"). An empty
// value attribute counts as text and passes here.
std::optional<std::string> XmlFileProcessor::_check_property_data(const PropertyValue& value,
                                                                  std::string_view group) {
  switch (value.state) {
    case PropertyValue::State::Unset: return std::string(group) + "-1";
    case PropertyValue::State::NoValue: return std::string(group) + "-2";
    case PropertyValue::State::Text: break;
  }
  return std::nullopt;
}

// Records every fault of the feature rather than the first. The returned flag says that a level
// code or an answer's value is missing, which makes the combination lookup pointless.
std::pair<XmlFileProcessor::CleanFeatureData, bool> XmlFileProcessor::_check_feature_data(const FeatureData& data,
                                                                                          Kind kind) {
  bool level_code_flag = false;
  for (std::size_t i = 0; i < data.fields.size(); ++i) {
    // An area surface needs no length, so the EE3300 codes arise for slopes only.
    if (i == LENGTH && kind == Kind::Area) continue;
    const std::string group(FIELD_GROUPS[i]);
    if (auto code = _check_property_data(data.fields[i], group)) {
      _handle_error(*code, FeatureData::LABELS[i]);
      if (i >= FIRST_CODE) level_code_flag = true;
      continue;
    }
    const std::string& text = data.fields[i].text;
    // For a slope, a length of "abc" gives EE3300-3 and "-2" gives EE3300-4; an accounting length
    // gives the same suffixes under EE3301.
    if (i == LENGTH || i == ACCOUNTING_LENGTH) {
      const auto value = finite_float_value(text);
      if (!value) {
        _handle_error(group + "-3", FeatureData::LABELS[i]);
        continue;
      }
      if (*value < 0) _handle_error(group + "-4", FeatureData::LABELS[i]);
    } else if (i == CODE_CRITERION && text != code_version) {
      _handle_error(group + "-3", FeatureData::LABELS[i]);
    }
  }
  // One finding per feature, however many of its answers lack a value.
  if (std::ranges::any_of(data.item_answer, [](const auto& a) { return !a.has_value(); })) {
    _handle_error("EE3308-1", FeatureData::ITEM_ANSWER);
    level_code_flag = true;
  }
  return {_replace_unset_and_none_with_empty_string(data), level_code_flag};
}

// After this a missing property and an empty one look the same, so the checks must have run on the
// original data before.
XmlFileProcessor::CleanFeatureData XmlFileProcessor::_replace_unset_and_none_with_empty_string(
    const FeatureData& data) {
  CleanFeatureData clean;
  for (std::size_t i = 0; i < data.fields.size(); ++i)
    if (data.fields[i].state == PropertyValue::State::Text) clean.fields[i] = data.fields[i].text;
  clean.item_answer.reserve(data.item_answer.size());
  for (const auto& a : data.item_answer) clean.item_answer.push_back(a.value_or(""));
  return clean;
}

// Returns the codes instead of recording them, because the rows they belong to do not exist yet.
// With prefix "EE340", a missing name gives EE3400-1 and a station that is no number EE3401-2.
std::pair<std::optional<std::string>, std::optional<std::string>> XmlFileProcessor::_check_cross_sect_properties(
    const std::optional<std::string>& name, const std::optional<std::string>& station,
    std::string_view prefix) const {
  const std::string name_group = std::string(prefix) + "0";
  const std::string station_group = std::string(prefix) + "1";
  std::optional<std::string> name_code;
  std::optional<std::string> station_code;
  if (!name)
    name_code = name_group + "-1";
  else if (is_empty_or_whitespace(*name))
    name_code = name_group + "-2";
  if (!station)
    station_code = station_group + "-1";
  else if (!is_float(*station))
    station_code = station_group + "-2";
  return {name_code, station_code};
}

std::optional<std::string> XmlFileProcessor::_error_check_after_conversion(
    const std::set<std::string>& code_l0) const {
  const auto name = tree->attribute(project_elements.front(), "name");
  if (!name) return "EE3500-1";
  if (is_empty_or_whitespace(*name)) return "EE3500-2";
  // Rows without a level 0 code put "" into the set, which is not a code of its own: {"", "A"}
  // counts 1 and passes, {"A", "B"} counts 2 and fails.
  std::size_t distinct = code_l0.size() - (code_l0.contains("") ? 1 : 0);
  if (distinct > 1) return "EE3500-3";
  return std::nullopt;
}

}  // namespace velmora
