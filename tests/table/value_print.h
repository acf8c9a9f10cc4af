#pragma once
// Readable values in test failure messages of the table and code data tests.
#include <ostream>

#include "shared/number_text.h"
#include "shared/value.h"
#include "table/table.h"

namespace velmora {

[[maybe_unused]] static void PrintTo(const Value& v, std::ostream* os) {
  static const char* kinds[] = {"absent", "missing", "integer", "real", "text", "boolean"};
  *os << kinds[static_cast<int>(v.kind())] << "(" << value_to_text(v) << ")";
}

[[maybe_unused]] static void PrintTo(ColumnKind k, std::ostream* os) {
  *os << (k == ColumnKind::Integer ? "Integer" : k == ColumnKind::Real ? "Real" : "Mixed");
}

}  // namespace velmora
