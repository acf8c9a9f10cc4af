#pragma once
// The fixed error-code catalogue: message, default occurrence location and count flag.
#include <string>
#include <string_view>

#include "shared/ordered_map.h"

namespace velmora {

struct ErrorCodeData {
  std::string message;
  std::string occurrence_location;
  bool count_output_flag = false;
};

using ErrorCodeTable = OrderedMap<std::string, ErrorCodeData>;

const ErrorCodeTable& ERROR_CODE_DICT_B();
const ErrorCodeTable& ERROR_CODE_DICT_C();
const ErrorCodeTable& ERROR_CODE_DICT_D();
const ErrorCodeTable& ERROR_CODE_DICT_E();
const ErrorCodeTable& ERROR_CODE_DICT_F();
// The union of the five family tables, in the order B, C, D, E, F.
const ErrorCodeTable& ERROR_CODE_DICT();

// The record of a code; throws std::out_of_range for a code not in the catalogue.
const ErrorCodeData& error_code_data(const std::string& code);
// "[" + code + "]" + line feed + message: the message-box text of a code.
std::string coded_message(const std::string& code);

inline constexpr std::string_view LANDXML_NAMESPACE = "http://www.landxml.org/schema/LandXML-1.2";

}  // namespace velmora
