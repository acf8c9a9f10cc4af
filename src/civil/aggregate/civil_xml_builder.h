#pragma once
// The civil estimation XML: one level-4 node per code, answer key and side, each with its
// conditions and a record of every cross section of the file.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "civil/aggregate/civil_aggregate.h"
#include "output/xml_text.h"
#include "shared/element.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora {

// The attributes of one 行 of a cross-section record, in attribute order.
struct RowAttribute {
  std::string section_number = "0";  // 工区番号
  std::string station;               // 測点: the cross-section name
  std::string section_length;        // 区間長: the accounting length, rounded
  std::string width_area;            // 幅面積: the node's length or area there, or "0"
  std::string side;                  // 横断位置
  std::string quantity = "0";        // 数量

  // Name and value pairs in order, without the empty ones.
  std::vector<std::pair<std::string, std::string>> attributes() const;
};

// The cross sections as every record lists them: names in code point order, each with its
// accounting length rounded. Made once per document rather than once per record.
struct RecordSections {
  RecordSections(const CrossSectDict& dict_cross_sect);  // NOLINT: converts where a dictionary is given
  struct Section {
    std::string station;
    std::string section_length;
  };
  std::vector<Section> sections;
};

class XmlBuilder {
 public:
  XmlBuilder(CivilDict estimated_dict, std::string applicable_ym, std::set<std::string> code_l1_set)
      : estimated_dict(std::move(estimated_dict)),
        applicable_ym(std::move(applicable_ym)),
        code_l1_set(std::move(code_l1_set)) {}

  CivilDict estimated_dict;
  std::string applicable_ym;
  std::set<std::string> code_l1_set;

  // The whole document, root ROOT.
  Element _convert_from_dict_civil_to_estimation_xml(const CrossSectDict& dict_cross_sect) const;
  // The bytes serialize_estimation_xml gives for that document, written straight from the
  // dictionary without building it: a record holds a line per cross section, so the tree would
  // be most of a run's memory. Throws std::invalid_argument on a text XML cannot carry.
  std::string _write_estimation_xml(const CrossSectDict& dict_cross_sect) const;
  void _build_header(Element& header) const;
  // Appends the 体系 nodes of one level and returns the next free number.
  long long _build_body(Element& parent, const OrderedMap<std::string, CivilNode>& entries,
                        const RecordSections& sections, long long number, int level) const;
  Element& _create_system_element(Element& parent, const std::string& code, const CivilNode& entry,
                                  long long number, int level) const;
  void _create_condition_element(Element& node, const CivilAnswerEntry& answer_entry) const;
  void _create_record_element(Element& node, const std::string& side, const CivilLengths& lengths,
                              const RecordSections& sections) const;

 private:
  long long _build_entry(Element& parent, const std::string& code, const CivilNode& entry,
                         const RecordSections& sections, long long number, int level) const;
};

// Sorts, names and aggregates the civil table and writes its estimation XML. Returns the sorted,
// named table (one row per input row) and the document's bytes, or the first text in it that XML
// cannot carry, with its place as find_text_xml_cannot_hold names it.
std::pair<std::vector<DfCivil>, PreparedXml> convert_from_df_to_dict_civil(std::vector<DfCivil> df_civil,
                                                                       const Table& df_cwts,
                                                                       const std::set<std::string>& code_l1_set,
                                                                       const std::string& applicable_ym);

}  // namespace velmora
