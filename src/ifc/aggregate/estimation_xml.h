#pragma once
// The IFC estimation XML: ROOT with the header block (鏡ブロック) and the numbered tree of
// work-type nodes (体系ブロック) built from the nested dictionary of the aggregation.
#include <optional>
#include <string>
#include <string_view>

#include "ifc/aggregate/create_data.h"
#include "shared/element.h"

namespace velmora::ifc {

// Fails (std::invalid_argument) when the applicable date is absent or a key breaks the
// level-key form; an empty applicable date gives 適用年月日 "01".
Element create_xml_from_dict(const NestedDict& dict, const std::optional<std::string>& project_name,
                             const std::optional<std::string>& applicable_date);

// 鏡ブロック: empty for an empty dictionary, else the names of the first level-0 node and of
// its first level-1 node.
Element make_head_section(const NestedDict& dict, const std::optional<std::string>& project_name,
                          const std::optional<std::string>& applicable_date);

// Appends one 体系 element per entry to the parent (a new 体系ブロック when absent) and returns
// it. A node's number is its parent's plus 1 plus its position among its siblings.
Element make_body_section(const NestedDict& entries, std::optional<Element> parent = std::nullopt,
                          long long number = 1);

// A sum text rounded to 3 places on its binary value (ties to even), shortest form: 12 -> 12.0.
std::string rounded_quantity_text(std::string_view sum_text);

}  // namespace velmora::ifc
