/*
 * Turns the nested dictionary of the aggregation into an element tree: a ROOT element with the
 * header block first and the body block after it. Each level key is cut at "_" into a level, a
 * code and a name, and its leading digit decides whether the entry becomes a branch or a leaf. The
 * body is built by recursion: a half-filled node is handed down as the container of its children
 * and comes back complete. Input that breaks the expected form throws, so a caller gets the whole
 * tree or none.
 */
#include "ifc/aggregate/estimation_xml.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "shared/number_text.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora::ifc {

namespace {

namespace H = EstimationXmlHeaderTagName;
namespace B = EstimationXmlBodyTagName;

// The index counts from 0 but the message from 1: index 2 of "1_A" reports piece 3. The returned
// reference points into the given vector and must not outlive it.
const std::string& piece(const std::vector<std::string>& pieces, std::size_t i, const std::string& key) {
  if (i >= pieces.size())
    throw std::invalid_argument("level key \"" + key + "\" has no piece " + std::to_string(i + 1));
  return pieces[i];
}

// Only the first character is read, so "4_X_Y" gives 4, while an empty key or one starting with
// "5" throws.
int key_level(const std::string& key) {
  if (key.empty() || key[0] < '0' || key[0] > '9')
    throw std::invalid_argument("level key \"" + key + "\" does not start with a digit");
  int level = key[0] - '0';
  if (level > 4) throw std::invalid_argument("level key \"" + key + "\" names a level above 4");
  return level;
}

// The order of these calls is the order of the children in the XML; the caller adds the unit and,
// for a leaf, the quantity and conditions after them. The key serves the error messages only.
Element& add_node_head(Element& node, const std::vector<std::string>& pieces, long long n,
                       const std::string& key) {
  node.add_child(std::string(B::LEVEL), piece(pieces, 0, key));
  node.add_child(std::string(B::NUMBER), integer_to_text(n));
  node.add_child(std::string(B::SYSTEM_CODE), piece(pieces, 1, key));
  node.add_child(std::string(B::SYSTEM_NAME), piece(pieces, 2, key));
  return node;
}

void add_conditions(Element& node, const std::vector<std::string>& conditions) {
  for (const std::string& condition : conditions) {
    // "a_b_1_c_2_d" gives 属性 a, 区分 b, question 1 named c and answer 2 named d.
    std::vector<std::string> p = split(condition, "_");
    if (p.size() != 6) continue;  // names with "_" and empty items carry no condition
    Element& c = node.add_child(std::string(B::CONDITION));
    c.set("属性", p[0]);
    c.set("区分", p[1]);
    Element& question = c.add_child(std::string(B::QUESTION));
    question.set("番号", p[2]);
    question.set("名称", p[3]);
    Element& answer = c.add_child(std::string(B::ANSWER));
    answer.set("番号", p[4]);
    answer.set("名称", p[5]);
  }
}

}  // namespace

std::string rounded_quantity_text(std::string_view sum_text) {
  std::optional<double> value = parse_real(sum_text);
  if (!value) throw std::invalid_argument("quantity \"" + std::string(sum_text) + "\" is not a number");
  // An infinity or nan can come out of parsing, so it is turned away here before rounding.
  if (!std::isfinite(*value))
    throw std::invalid_argument("quantity \"" + std::string(sum_text) + "\" is not a finite number");
  return real_to_text(round_binary(*value, 3));
}

Element make_head_section(const NestedDict& dict, const std::optional<std::string>& project_name,
                          const std::optional<std::string>& applicable_date) {
  // Tested before the empty dictionary, so an absent date fails even when there is nothing to
  // write.
  if (!applicable_date) throw std::invalid_argument("the applicable date is absent");
  Element head{std::string(H::PARENT)};
  if (dict.empty()) return head;
  const auto& [l0_key, l0] = dict.front();
  if (l0.children.empty())
    throw std::invalid_argument("level-0 key \"" + l0_key + "\" has no level-1 entry");
  const std::string& l1_key = l0.children.front().first;

  head.add_child(std::string(H::FILE_NAME), "");
  Element& project = head.add_child(std::string(H::PROJECT_NAME));
  if (project_name) project.text = *project_name;
  // The reference from piece points into the temporary vector of split, which lives until this
  // statement ends; it must be used up within the call.
  head.add_child(std::string(H::L0_NAME), piece(split(l0_key, "_"), 2, l0_key));
  head.add_child(std::string(H::L1_NAME), piece(split(l1_key, "_"), 2, l1_key));
  // Six digits, "_" and two more digits become the six digits followed by "01". Without "_" the
  // whole text is kept.
  std::string ym = applicable_date->substr(0, applicable_date->find('_'));
  head.add_child(std::string(H::APPLICABLE_DATE), ym + "01");
  return head;
}

// With number 1 the first level-0 node is 1, its children are 2, 3 and so on, and the second
// level-0 node is 2 again, so a number does not identify a node.
Element make_body_section(const NestedDict& entries, std::optional<Element> parent, long long number) {
  Element container = parent ? std::move(*parent) : Element(std::string(B::PARENT));
  long long n = number;
  for (const auto& [key, value] : entries) {
    int level = key_level(key);
    std::vector<std::string> pieces = split(key, "_");
    Element node{std::string(B::SYSTEM)};
    add_node_head(node, pieces, n, key);
    // The digit in the key decides, not the depth of the recursion.
    if (level < 4) {
      if (value.leaf) throw std::invalid_argument("level key \"" + key + "\" holds a leaf record");
      node.add_child(std::string(B::UNIT), "式");
      // Raised before the recursion so that the first child gets this node's number plus 1; the
      // same step moves this level on to its next sibling.
      ++n;
      // The child level numbers on from here; its count does not come back to this level.
      node = make_body_section(value.children, std::move(node), n);
    } else {
      if (!value.leaf) throw std::invalid_argument("level-4 key \"" + key + "\" has no leaf record");
      // "12.5_m3" gives the sum "12.5" and the unit "m3".
      std::vector<std::string> quantity = split(value.leaf->quantity, "_");
      if (quantity.size() < 2)
        throw std::invalid_argument("quantity text \"" + value.leaf->quantity + "\" has no unit");
      node.add_child(std::string(B::UNIT), quantity[1]);
      node.add_child(std::string(B::QUANTITY), rounded_quantity_text(quantity[0]));
      add_conditions(node, value.leaf->spec);
      ++n;
    }
    // The node is moved away here, so its children and conditions have to be in place by now.
    container.append(std::move(node));
  }
  return container;
}

Element create_xml_from_dict(const NestedDict& dict, const std::optional<std::string>& project_name,
                             const std::optional<std::string>& applicable_date) {
  Element root{"ROOT"};
  root.append(make_head_section(dict, project_name, applicable_date));
  root.append(make_body_section(dict));
  return root;
}

}  // namespace velmora::ifc
