/*
 * Turns civil rows into the estimation XML by two routes that must describe the same document.
 * CivilXmlWriter appends bytes straight from the CivilDict, while the XmlBuilder methods build an
 * Element tree. convert_from_df_to_dict_civil takes the first route and builds the tree when a
 * text is refused, to find where that text stands. Both routes recurse from level 0 to level 4,
 * handing a running number down and back, and both list the cross sections from a RecordSections.
 * A change to an element, an attribute or their order has to be made in both.
 */
#include "civil/aggregate/civil_xml_builder.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "shared/errors.h"
#include "shared/number_text.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/xml_writer.h"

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
  // Text without a point leaves here unread, so "12" and "1e3" come out exactly as they went in.
  if (text.find('.') == std::string::npos) return text;
  const auto reading = read_number(text);
  if (!reading || reading->kind != NumberReading::Kind::Finite) return text;
  try {
    return round_half_up(text);
  } catch (const InvalidValueError& e) {
    throw CivilAggregateError("AccountingLength cannot be rounded: '" + text + "' (" + e.what() + ")");
  }
}


// The estimation XML written as bytes in the layout of XmlWriter (two spaces a level, an element
// without content as <a></a>) under the refusing policy, for the fixed shapes of this document.
class DirectXml {
 public:
  // A piece of a document.
  DirectXml() = default;
  // A document: its declaration first.
  explicit DirectXml(std::size_t expected_size) {
    // The reservation comes first so that the huge-page request covers the buffer the document is
    // written into. The short declaration assigned afterwards fits into that capacity and does not
    // replace the buffer.
    out_.reserve(expected_size);
    prefer_huge_pages(out_.data(), out_.capacity());
    out_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  }

  // "<name" on a line of its own; attributes may follow.
  void open(std::size_t depth, std::string_view name) {
    // The start tag is left without its ">". The caller goes on with any attributes and then ends
    // it with children_follow() or end_empty().
    indent(depth);
    out_ += '<';
    out_ += name;
  }
  // Belongs between open() and the call that ends the start tag. The value is escaped, but the
  // name is copied as it is and must already be a valid XML name.
  void attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_xml_text(out_, value, XmlPlace::Attribute, XmlPolicy::Refuse);
    out_ += '"';
  }
  // Ends the start tag of an element whose children follow.
  void children_follow() { out_ += ">\n"; }
  // Ends an element without content right after its start tag.
  void end_empty(std::string_view name) {
    out_ += "></";
    out_ += name;
    out_ += ">\n";
  }
  // Ends an element with children.
  void close(std::size_t depth, std::string_view name) {
    // No stack of open elements is kept, so depth and name must repeat those given to the matching
    // open().
    indent(depth);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }
  // An element holding only a text (none when empty).
  void text_element(std::size_t depth, std::string_view name, std::string_view text) {
    // Start tag, text and end tag share one line, because a line break or indent inside would
    // become part of the text.
    open(depth, name);
    out_ += '>';
    append_xml_text(out_, text, XmlPlace::Text, XmlPolicy::Refuse);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }
  // Copies without escaping, so the bytes must be finished XML, such as a line start made by
  // another DirectXml.
  void raw(std::string_view bytes) { out_ += bytes; }
  void indent(std::size_t depth) { out_.append(depth * 2, ' '); }
  // Gives the buffer itself, so that a caller can move the text out; the object is not written to
  // after that.
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// The writing of one document: the 行 lines of a cross section are the same in every record
// but for their width and side, so their common start is escaped once.
// The level-4 nodes a document writes: one per answer key and side.
void count_records(const OrderedMap<std::string, CivilNode>& entries, int level, std::size_t& records) {
  // The walk follows write_entry: a level-4 code with two answer keys, one having two sides and
  // the other one, adds 3. The total goes into the size estimate alone, so it affects how often
  // the buffer grows and not what is written.
  for (const auto& [code, entry] : entries) {
    if (level < 4) {
      count_records(entry.children, level + 1, records);
      continue;
    }
    for (const auto& answer : entry.answers) records += answer.second.stations.size();
  }
}

class CivilXmlWriter {
 public:
  // The builder is held by reference and must outlive the writer.
  CivilXmlWriter(const XmlBuilder& builder, std::size_t expected_size) : builder_(builder), out_(expected_size) {}

  // Good for one call, since the buffer is moved out at the end. The header is written before the
  // cross sections are read, so a missing L0 or L1 key is reported ahead of a length that cannot
  // be rounded; the tree route keeps the same order.
  std::string write(const CrossSectDict& dict_cross_sect) {
    const std::string header(H::PARENT);
    const std::string body(B::PARENT);
    out_.open(0, "ROOT");
    out_.children_follow();
    write_header(header);
    sections_.emplace(dict_cross_sect);
    const std::string row_tag(B::ROW);
    row_starts_.reserve(sections_->sections.size());
    // Each start holds the indent, the tag name and the attributes that do not depend on the node,
    // with the start tag still open so that write_record can add the rest. Entry i of row_starts_
    // belongs to entry i of the sections, and write_record relies on that pairing.
    for (const auto& section : sections_->sections) {
      DirectXml line;
      line.open(ROW_DEPTH, row_tag);
      line.attribute("工区番号", "0");
      if (!section.station.empty()) line.attribute("測点", section.station);
      if (!section.section_length.empty()) line.attribute("区間長", section.section_length);
      row_starts_.push_back(std::move(line.bytes()));
    }
    out_.open(1, body);
    const auto& codes = builder_.estimated_dict.codes;
    if (codes.empty()) {
      out_.end_empty(body);
    } else {
      out_.children_follow();
      // Every level-0 code starts its own count at 1.
      for (const auto& [code, entry] : codes) write_entry(code, entry, 1, 0);
      out_.close(1, body);
    }
    out_.close(0, "ROOT");
    return std::move(out_.bytes());
  }

 private:
  void write_header(const std::string& header) {
    const auto& dict = builder_.estimated_dict;
    if (dict.codes.empty()) throw CivilAggregateError("L0のキーが存在しません");
    // The names in the header come from the first L0 code, even when the dictionary holds several.
    const auto& [l0_code, l0_entry] = dict.codes.front();
    std::string_view l1_name;
    // With no L1 code or with several there is no single name to show, and the element is written
    // empty. A single code must stand under the first L0 code, or the run fails.
    if (builder_.code_l1_set.size() == 1) {
      const std::string& l1_code = *builder_.code_l1_set.begin();
      const CivilNode* l1 = l0_entry.children.find(l1_code);
      if (!l1) throw CivilAggregateError("L1のキーが存在しません: " + l1_code + " (L0: " + l0_code + ")");
      l1_name = l1->name;
    }
    out_.open(1, header);
    out_.children_follow();
    out_.text_element(2, H::FILE_NAME, "");
    out_.text_element(2, H::PROJECT_NAME, dict.project_name);
    out_.text_element(2, H::L0_NAME, l0_entry.name);
    out_.text_element(2, H::L1_NAME, l1_name);
    // The day is added to the year and month: "202404" gives "20240401".
    out_.text_element(2, H::APPLICABLE_DATE, builder_.applicable_ym + "01");
    out_.close(1, header);
  }

  // Numbers run depth first and the next free one is returned. If a level-0 code has 1, its first
  // descendants on levels 1 to 3 take 2, 3 and 4; two sides on level 4 take 5 and 6, and the node
  // after them takes 7. A level-4 code without answers writes nothing and uses no number.
  long long write_entry(const std::string& code, const CivilNode& entry, long long number, int level) {
    const std::size_t depth = 2 + static_cast<std::size_t>(level);
    if (level < 4) {
      write_system_start(depth, code, entry, number, level);
      long long next = number + 1;
      for (const auto& [child_code, child] : entry.children) next = write_entry(child_code, child, next, level + 1);
      out_.close(depth, B::SYSTEM);
      return next;
    }
    for (const auto& [answer_key, answer_entry] : entry.answers) {
      for (const auto& [side, lengths] : answer_entry.stations) {
        // The code, name and unit are repeated for each answer key and side, because every such
        // pair is a node of its own with its own number.
        write_system_start(depth, code, entry, number, level);
        write_conditions(depth + 1, answer_entry);
        write_record(side, lengths);
        out_.close(depth, B::SYSTEM);
        ++number;
      }
    }
    return number;
  }

  void write_system_start(std::size_t depth, const std::string& code, const CivilNode& entry, long long number,
                          int level) {
    out_.open(depth, B::SYSTEM);
    out_.children_follow();
    out_.text_element(depth + 1, B::LEVEL, std::to_string(level));
    out_.text_element(depth + 1, B::NUMBER, std::to_string(number));
    out_.text_element(depth + 1, B::SYSTEM_CODE, code);
    out_.text_element(depth + 1, B::SYSTEM_NAME, entry.name);
    // A node with a unit also gets a quantity element whose total is "0". A node without one, or
    // with an empty one, gets the unit 式 and no quantity element.
    if (entry.unit && !is_empty_value(*entry.unit)) {
      out_.text_element(depth + 1, B::UNIT, value_to_text(*entry.unit));
      out_.open(depth + 1, B::QUANTITY);
      out_.attribute("計", "0");
      out_.end_empty(B::QUANTITY);
    } else {
      out_.text_element(depth + 1, B::UNIT, "式");
    }
  }

  void write_conditions(std::size_t depth, const CivilAnswerEntry& answer_entry) {
    // Conditions keep their stored order. Their attributes are written even when empty, unlike
    // those of the record lines, where an empty value drops the attribute.
    for (const auto& c : answer_entry.conditions) {
      out_.open(depth, B::CONDITION);
      out_.attribute("属性", c.property);
      out_.attribute("区分", c.classification);
      out_.children_follow();
      out_.open(depth + 1, B::QUESTION);
      out_.attribute("番号", c.question);
      out_.attribute("名称", c.question_name);
      out_.end_empty(B::QUESTION);
      out_.open(depth + 1, B::ANSWER);
      out_.attribute("番号", c.answer);
      out_.attribute("名称", c.answer_name);
      out_.attribute("単位", c.answer_unit);
      out_.end_empty(B::ANSWER);
      out_.close(depth, B::CONDITION);
    }
  }

  void write_record(const std::string& side, const CivilLengths& lengths) {
    out_.open(RECORD_DEPTH, B::RECORD);
    out_.attribute("様式", "1");
    // A record without lines must close on its own line, as the layout asks of an element without
    // content.
    if (sections_->sections.empty()) {
      out_.end_empty(B::RECORD);
      return;
    }
    out_.children_follow();
    // The side and the line's end, escaped once for the record.
    std::string tail;
    {
      // This piece has no start tag of its own: it continues the tag left open in row_starts_,
      // after the width, and then ends the element.
      DirectXml end;
      if (!side.empty()) end.attribute("横断位置", side);
      end.attribute("数量", "0");
      end.end_empty(B::ROW);
      tail = std::move(end.bytes());
    }
    for (std::size_t i = 0; i < sections_->sections.size(); ++i) {
      out_.raw(row_starts_[i]);
      // Three cases: a station the node does not have gets "0", a station with an empty text gets
      // no attribute, and any other text is written as it stands. For sections A, B and C with
      // lengths A "2.5" and B "", line A shows 2.5, line B has no 幅面積 and line C shows 0.
      const std::string* width = lengths.find(sections_->sections[i].station);
      if (!width)
        out_.attribute("幅面積", "0");
      else if (!width->empty())
        out_.attribute("幅面積", *width);
      out_.raw(tail);
    }
    out_.close(RECORD_DEPTH, B::RECORD);
  }

  // ROOT, the body and a 体系 a level above a level-4 node's record and its lines.
  static constexpr std::size_t RECORD_DEPTH = 2 + 4 + 1;
  // A level-4 node stands at depth 6, its record at 7 and the lines at 8, which is 16 spaces. The
  // line starts are made before any node is visited, so their depth has to be a constant; it must
  // change together with the depth rule in write_entry.
  static constexpr std::size_t ROW_DEPTH = RECORD_DEPTH + 1;

  const XmlBuilder& builder_;
  // Optional because it is filled in write(), after the header, and RecordSections has no default
  // constructor.
  std::optional<RecordSections> sections_;
  DirectXml out_;
  std::vector<std::string> row_starts_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> RowAttribute::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(6);
  // The table points at the members, so a text is copied only if it is kept. An object with its
  // default values gives two pairs, 工区番号 and 数量, both "0".
  const std::pair<const char*, const std::string*> fields[] = {
      {"工区番号", &section_number}, {"測点", &station}, {"区間長", &section_length},
      {"幅面積", &width_area},       {"横断位置", &side}, {"数量", &quantity}};
  for (const auto& [name, value] : fields)
    if (!value->empty()) out.emplace_back(name, *value);
  return out;
}

// The header and the body are filled first and then moved into the root, so their subtrees are not
// copied. Child order here is the element order of the document.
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

std::string XmlBuilder::_write_estimation_xml(const CrossSectDict& dict_cross_sect) const {
  // A line is about 125 bytes; the records hold one per cross section. Sized short, the
  // document would be copied once more when nearly written.
  std::size_t records = 0;
  count_records(estimated_dict.codes, 0, records);
  // A fixed part, plus 136 bytes a line for each record, with 8 lines' worth added for what a node
  // holds besides its cross sections. 100 records and 50 cross sections reserve 4096 + 100 * 58 *
  // 136 = 792896 bytes.
  return CivilXmlWriter(*this, 4096 + records * (dict_cross_sect.size() + 8) * 136).write(dict_cross_sect);
}

// Checks, messages and child order repeat CivilXmlWriter::write_header, so both routes fail alike
// on a missing key.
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
  // Each sibling starts at the number the one before it returned. Level-0 codes do not pass
  // through here, which is how each of them can start at 1.
  for (const auto& [code, entry] : entries) number = _build_entry(parent, code, entry, sections, number, level);
  return number;
}

long long XmlBuilder::_build_entry(Element& parent, const std::string& code, const CivilNode& entry,
                                   const RecordSections& sections, long long number, int level) const {
  if (level < 4) {
    // The children are added to this node and not to its parent, so the reference stays good
    // throughout the recursion.
    Element& node = _create_system_element(parent, code, entry, number, level);
    return _build_body(node, entry.children, sections, number + 1, level + 1);
  }
  for (const auto& [answer_key, answer_entry] : entry.answers) {
    for (const auto& [side, lengths] : answer_entry.stations) {
      // Adding the next sibling may move the nodes already in the parent, so this reference must
      // not be kept beyond its round of the loop.
      Element& node = _create_system_element(parent, code, entry, number, level);
      _create_condition_element(node, answer_entry);
      _create_record_element(node, side, lengths, sections);
      ++number;
    }
  }
  return number;
}

// The node is created inside the parent and then filled, and the reference returned holds until
// the parent gets another child. The choice between unit and 式 must stay the same as in
// write_system_start.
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
    // The question gets its attributes before the answer is added, since a second child may move
    // the first in memory.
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
  // Pointers are sorted instead of the pairs, so names and lengths are copied once, into their
  // final place.
  sorted.reserve(dict_cross_sect.size());
  for (const auto& item : dict_cross_sect) sorted.push_back(&item);
  // The comparison is by bytes and not by numeric value: "A10" comes before "A2".
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  sections.reserve(sorted.size());
  // All lengths are rounded here, so one that cannot be rounded stops the run before any record is
  // made.
  for (const auto* item : sorted) sections.push_back({item->first, rounded_length(item->second)});
}

void XmlBuilder::_create_record_element(Element& node, const std::string& side, const CivilLengths& lengths,
                                        const RecordSections& sections) const {
  Element& record = node.add_child(tag(B::RECORD));
  record.set("様式", "1");
  // The number of lines is known, so the list is sized once and finished lines are not moved as it
  // grows.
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
    // The three cases of write_record apply here too, and the attribute order must match what the
    // line start, width and tail give there.
    const std::string* width = lengths.find(section.station);
    if (!width) attributes.emplace_back("幅面積", "0");
    else if (!width->empty()) attributes.emplace_back("幅面積", *width);
    if (!side.empty()) attributes.emplace_back("横断位置", side);
    attributes.emplace_back("数量", "0");
  }
}

std::pair<std::vector<DfCivil>, PreparedXml> convert_from_df_to_dict_civil(std::vector<DfCivil> df_civil,
                                                                       const Table& df_cwts,
                                                                       const std::set<std::string>& code_l1_set,
                                                                       const std::string& applicable_ym) {
  // Sorting comes first because the groups are formed from the sorted rows, and both dictionaries
  // are then built from rows and groups together. Reordering the rows between these calls would
  // break that link.
  std::vector<DfCivil> sorted = _sort_df_civil(std::move(df_civil));
  // The names have to be in the rows before _create_dict_civil reads them.
  CodeDict dict_code = _set_system_name_and_create_dict_code(sorted, df_cwts);
  const std::vector<CivilGroup> groups = _aggregate_groups(sorted);
  CivilDict dict_civil = _create_dict_civil(sorted, groups, dict_code);
  CrossSectDict dict_cross_sect = _create_dict_cross_sect(sorted, groups);
  XmlBuilder builder(std::move(dict_civil), applicable_ym, code_l1_set);
  PreparedXml document;
  try {
    // If this throws, the assignment does not take place and bytes stays empty, so the result
    // carries either a document or a fault.
    document.bytes = builder._write_estimation_xml(dict_cross_sect);
  } catch (const std::invalid_argument&) {
    // A text XML cannot carry: the document's tree tells which and where, as for the IFC runs.
    document.fault = find_text_xml_cannot_hold(builder._convert_from_dict_civil_to_estimation_xml(dict_cross_sect));
    // When the tree holds no text to blame, the exception had another cause and goes on to the
    // caller unchanged.
    if (!document.fault) throw;
  }
  return {std::move(sorted), std::move(document)};
}

}  // namespace velmora
