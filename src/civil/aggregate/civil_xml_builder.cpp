#include "civil/aggregate/civil_xml_builder.h"

#include <algorithm>

#include "shared/errors.h"
#include "shared/number_text.h"
#include "shared/util.h"

namespace velmora {

namespace {

namespace H = EstimationXmlHeaderTagName;
namespace B = EstimationXmlBodyTagName;

std::string tag(Name name) { return std::string(name); }

// A length with "." is rounded, at any size (1.5e30 gives 1500000000000000000000000000000.0);
// one that is not a decimal number stays as written. The length checks admit only finite
// doubles, which the exact reading always holds; should one reach here that it refuses, the
// run fails rather than write it unrounded.
std::string rounded_length(const std::string& text) {
  if (text.find('.') == std::string::npos) return text;
  const auto reading = read_number(text);
  if (!reading || reading->kind != NumberReading::Kind::Finite) return text;
  try {
    return round_half_up(text);
  } catch (const InvalidValueError& e) {
    throw CivilAggregateError("AccountingLength cannot be rounded: '" + text + "' (" + e.what() + ")");
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RowAttribute::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(6);
  const std::pair<const char*, const std::string*> fields[] = {
      {"工区番号", &section_number}, {"測点", &station}, {"区間長", &section_length},
      {"幅面積", &width_area},       {"横断位置", &side}, {"数量", &quantity}};
  for (const auto& [name, value] : fields)
    if (!value->empty()) out.emplace_back(name, *value);
  return out;
}

Element XmlBuilder::_convert_from_dict_civil_to_estimation_xml(const CrossSectDict& dict_cross_sect) const {
  Element root("ROOT");
  Element header(tag(H::PARENT));
  _build_header(header);
  root.append(std::move(header));

  Element body(tag(B::PARENT));
  const RecordSections sections(dict_cross_sect);
  // Every level-0 code starts its own count at 1.
  for (const auto& [code, entry] : estimated_dict.codes) _build_entry(body, code, entry, sections, 1, 0);
  root.append(std::move(body));
  return root;
}

void XmlBuilder::_build_header(Element& header) const {
  if (estimated_dict.codes.empty()) throw CivilAggregateError("L0のキーが存在しません");
  const auto& [l0_code, l0_entry] = estimated_dict.codes.front();
  std::string l1_name;
  if (code_l1_set.size() == 1) {
    const std::string& l1_code = *code_l1_set.begin();
    const CivilNode* l1 = l0_entry.children.find(l1_code);
    if (!l1) throw CivilAggregateError("L1のキーが存在しません: " + l1_code + " (L0: " + l0_code + ")");
    l1_name = l1->name;
  }
  header.add_child(tag(H::FILE_NAME), "");
  header.add_child(tag(H::PROJECT_NAME), estimated_dict.project_name);
  header.add_child(tag(H::L0_NAME), l0_entry.name);
  header.add_child(tag(H::L1_NAME), l1_name);
  header.add_child(tag(H::APPLICABLE_DATE), applicable_ym + "01");
}

long long XmlBuilder::_build_body(Element& parent, const OrderedMap<std::string, CivilNode>& entries,
                                  const RecordSections& sections, long long number, int level) const {
  for (const auto& [code, entry] : entries) number = _build_entry(parent, code, entry, sections, number, level);
  return number;
}

long long XmlBuilder::_build_entry(Element& parent, const std::string& code, const CivilNode& entry,
                                   const RecordSections& sections, long long number, int level) const {
  if (level < 4) {
    Element& node = _create_system_element(parent, code, entry, number, level);
    return _build_body(node, entry.children, sections, number + 1, level + 1);
  }
  for (const auto& [answer_key, answer_entry] : entry.answers) {
    for (const auto& [side, lengths] : answer_entry.stations) {
      Element& node = _create_system_element(parent, code, entry, number, level);
      _create_condition_element(node, answer_entry);
      _create_record_element(node, side, lengths, sections);
      ++number;
    }
  }
  return number;
}

Element& XmlBuilder::_create_system_element(Element& parent, const std::string& code, const CivilNode& entry,
                                            long long number, int level) const {
  Element& node = parent.add_child(tag(B::SYSTEM));
  node.add_child(tag(B::LEVEL), std::to_string(level));
  node.add_child(tag(B::NUMBER), std::to_string(number));
  node.add_child(tag(B::SYSTEM_CODE), code);
  node.add_child(tag(B::SYSTEM_NAME), entry.name);
  if (entry.unit && !is_empty_value(*entry.unit)) {
    node.add_child(tag(B::UNIT), value_to_text(*entry.unit));
    node.add_child(tag(B::QUANTITY)).set("計", "0");
  } else {
    node.add_child(tag(B::UNIT), "式");
  }
  return node;
}

void XmlBuilder::_create_condition_element(Element& node, const CivilAnswerEntry& answer_entry) const {
  for (const auto& c : answer_entry.conditions) {
    Element& condition = node.add_child(tag(B::CONDITION));
    condition.set("属性", c.property);
    condition.set("区分", c.classification);
    Element& question = condition.add_child(tag(B::QUESTION));
    question.set("番号", c.question);
    question.set("名称", c.question_name);
    Element& answer = condition.add_child(tag(B::ANSWER));
    answer.set("番号", c.answer);
    answer.set("名称", c.answer_name);
    answer.set("単位", c.answer_unit);
  }
}

RecordSections::RecordSections(const CrossSectDict& dict_cross_sect) {
  // Names in code point order, which is byte order for UTF-8.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(dict_cross_sect.size());
  for (const auto& item : dict_cross_sect) sorted.push_back(&item);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  sections.reserve(sorted.size());
  for (const auto* item : sorted) sections.push_back({item->first, rounded_length(item->second)});
}

void XmlBuilder::_create_record_element(Element& node, const std::string& side, const CivilLengths& lengths,
                                        const RecordSections& sections) const {
  Element& record = node.add_child(tag(B::RECORD));
  record.set("様式", "1");
  record.children.reserve(sections.sections.size());
  // The attributes of RowAttribute, written in place: a record holds a line per cross section.
  static const std::string ROW_TAG = tag(B::ROW);
  for (const auto& section : sections.sections) {
    Element& line = record.add_child(ROW_TAG);
    auto& attributes = line.attributes;
    attributes.reserve(6);
    attributes.emplace_back("工区番号", "0");
    if (!section.station.empty()) attributes.emplace_back("測点", section.station);
    if (!section.section_length.empty()) attributes.emplace_back("区間長", section.section_length);
    const std::string* width = lengths.find(section.station);
    if (!width) attributes.emplace_back("幅面積", "0");
    else if (!width->empty()) attributes.emplace_back("幅面積", *width);
    if (!side.empty()) attributes.emplace_back("横断位置", side);
    attributes.emplace_back("数量", "0");
  }
}

std::pair<std::vector<DfCivil>, Element> convert_from_df_to_dict_civil(std::vector<DfCivil> df_civil,
                                                                       const Table& df_cwts,
                                                                       const std::set<std::string>& code_l1_set,
                                                                       const std::string& applicable_ym) {
  std::vector<DfCivil> sorted = _sort_df_civil(std::move(df_civil));
  CodeDict dict_code = _set_system_name_and_create_dict_code(sorted, df_cwts);
  const std::vector<CivilGroup> groups = _aggregate_groups(sorted);
  CivilDict dict_civil = _create_dict_civil(sorted, groups, dict_code);
  CrossSectDict dict_cross_sect = _create_dict_cross_sect(sorted, groups);
  XmlBuilder builder(std::move(dict_civil), applicable_ym, code_l1_set);
  Element document = builder._convert_from_dict_civil_to_estimation_xml(dict_cross_sect);
  return {std::move(sorted), std::move(document)};
}

}  // namespace velmora
