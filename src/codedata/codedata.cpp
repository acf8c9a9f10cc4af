// The code data loader: cache first, else the workbook read, checked and given its joined
// code and name columns.
#include "codedata/codedata.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "shared/console.h"
#include "shared/errors.h"
#include "shared/number_text.h"
#include "shared/platform.h"
#include "shared/progress.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

constexpr std::string_view DONE_LINE = "工事工種体系ツリーコードデータ読み込み完了";
constexpr std::string_view ERROR_LINE = "工事工種体系ツリーコードデータの読み込みが完了しましたが、エラーがあります。";
constexpr std::string_view FILE_NAME_LABEL = "ファイル名: ";

std::string file_name_of(const std::string& path) { return path_to_utf8(path_from_utf8(path).filename()); }

// Does nothing when the path holds no entry. The status is taken without following links, so a
// link whose target is gone still counts as present and is removed. A failed removal throws.
void remove_if_present(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = path_from_utf8(path);
  if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return;
  std::filesystem::remove(p, ec);
  if (ec) throw std::runtime_error("cannot delete the code data cache " + path + ": " + ec.message());
}

// Turns the negative index of a missing column into an exception, so callers can index with the
// result unchecked.
std::size_t require_column(const Table& table, std::string_view name) {
  int i = table.find_column(name);
  if (i < 0) throw std::runtime_error("the code data has no column " + std::string(name));
  return static_cast<std::size_t>(i);
}

// Replaces the cells of the named column, or appends the column when there is none.
void set_column(Table& table, std::string_view name, std::vector<Value> cells) {
  int i = table.find_column(name);
  if (i >= 0) {
    table.columns[static_cast<std::size_t>(i)].cells = std::move(cells);
    // The old kind described the replaced cells, so it is reset along with them.
    table.columns[static_cast<std::size_t>(i)].kind = ColumnKind::Mixed;
  } else {
    table.add_column(Value(name), std::move(cells), ColumnKind::Mixed);
  }
}

}  // namespace

// The cache lies beside its workbook: data/a.xlsx gives data/a.sqlite, while a path already ending
// in .sqlite gets the extension twice, as in a.sqlite.sqlite.
std::string codedata_cache_path(const std::string& workbook_path) {
  std::filesystem::path p = path_from_utf8(workbook_path);
  // Never let the cache name fall on the workbook itself.
  if (p.extension() == ".sqlite") p += ".sqlite";
  else p.replace_extension(".sqlite");
  return path_to_utf8(p);
}

// A sheet with column names but no rows counts as empty too.
void _check_df_empty(const Table& table) {
  if (table.column_count() == 0 || table.row_count() == 0) throw CodedataReadError("EC3001-1");
}

// Names must match in number, order and exact text. The count is compared first, which keeps the
// index within the table's columns.
void _check_column_names(const Table& table) {
  bool same = table.column_count() == EXPECTED_COLUMNS.size();
  for (std::size_t i = 0; same && i < EXPECTED_COLUMNS.size(); ++i) {
    const Value& name = table.columns[i].name;
    same = name.is_text() && name.text() == EXPECTED_COLUMNS[i];
  }
  if (!same) throw CodedataReadError("EC3000-1");
}

// Joins the five levels of each row with underscores, so codes 1, 2, 3, 4 and 5 become 1_2_3_4_5,
// and names likewise. The table is changed in place and returned by reference.
Table& _make_unique_code(Table& table) {
  namespace col = PreprocessedCodedataColumn;
  std::array<std::size_t, 5> codes{}, names{};
  for (std::size_t level = 0; level < 5; ++level) {
    codes[level] = require_column(table, col::LEVEL_CODES[level]);
    names[level] = require_column(table, col::LEVEL_NAMES[level]);
  }
  const std::size_t rows = table.row_count();
  // Codes may be read as numbers, so they become text before the row loop calls text() on them.
  // Names get no such conversion: one that is not text throws.
  for (std::size_t c : codes) {
    Column& column = table.columns[c];
    for (auto& cell : column.cells) cell = Value(value_to_text(cell));
    column.kind = ColumnKind::Mixed;
  }
  std::vector<Value> joined_codes, joined_names;
  joined_codes.reserve(rows);
  joined_names.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::string code, name;
    for (std::size_t level = 0; level < 5; ++level) {
      const Value& n = table.columns[names[level]].cells[r];
      // The message adds 2 to the zero-based index, one for the header row and one to count from
      // 1, so the first data row is reported as row 2.
      if (!n.is_text())
        throw std::runtime_error("code data row " + std::to_string(r + 2) + ": " +
                                 std::string(col::LEVEL_NAMES[level]) + " is not a text (" +
                                 (n.is_missing() ? std::string("empty") : value_to_text(n)) + ")");
      if (level > 0) {
        code += '_';
        name += '_';
      }
      code += table.columns[codes[level]].cells[r].text();
      name += n.text();
    }
    joined_codes.emplace_back(std::move(code));
    joined_names.emplace_back(std::move(name));
  }
  set_column(table, col::CONTINUOUS_CODE, std::move(joined_codes));
  set_column(table, col::CONTINUOUS_NAME, std::move(joined_names));
  return table;
}

// Gives either a table or an error code, never both. Only a missing file and CodedataReadError
// become codes; other exceptions reach the caller.
std::pair<std::optional<Table>, std::optional<std::string>> _load_excel_file(const std::string& path) {
  const std::filesystem::path workbook = path_from_utf8(path);
  std::error_code ec;
  if (!std::filesystem::exists(workbook, ec)) return {std::nullopt, std::string("EC2000-1")};
  Table table;
  try {
    table = read_xlsx_first_sheet(workbook);
  } catch (const XlsxError&) {
    // Gone between the check and the read.
    if (!std::filesystem::exists(workbook, ec)) return {std::nullopt, std::string("EC2000-1")};
    throw;
  }
  apply_column_typing(table);
  try {
    _check_df_empty(table);
    // The joined columns must exist before the names are checked, because that check counts and
    // compares them as well.
    _make_unique_code(table);
    _check_column_names(table);
  } catch (const CodedataReadError& e) {
    return {std::nullopt, e.code()};
  }
  return {std::move(table), std::nullopt};
}

// The workbook must exist even when a cache does. Expected failures come back as an error result
// with a code, while exceptions from reading or cache removal pass through.
CodedataResult open_codedata_file(const std::string& path) {
  console_line(CODEDATA_STAGE);
  const std::string cache = codedata_cache_path(path);
  std::error_code ec;
  if (!std::filesystem::exists(path_from_utf8(path), ec)) {
    console_gap(ERROR_LINE);
    // Without its workbook the cache must not remain to be loaded later.
    remove_if_present(cache);
    return {"error", std::nullopt, "EC2000-1"};
  }
  // An entry at the cache path is only a candidate: when the loader yields no table, control falls
  // through to reading the workbook.
  if (std::filesystem::exists(std::filesystem::symlink_status(path_from_utf8(cache), ec))) {
    if (std::optional<Table> cached = _load_cache_file(cache)) {
      console_print({FILE_NAME_LABEL, file_name_of(cache), "\n"});
      console_gap(DONE_LINE);
      return {"ok", std::move(cached), ""};
    }
  }
  console_print({FILE_NAME_LABEL, file_name_of(path), "\n"});
  auto [table, code] = _load_excel_file(path);
  if (!table) {
    console_gap(ERROR_LINE);
    return {"error", std::nullopt, code.value_or("EC2000-1")};
  }
  // Reached only after all checks passed, so a rejected workbook is not cached. It must precede
  // the return, which moves the table away.
  _save_cache_file(*table, cache);
  console_gap(DONE_LINE);
  return {"ok", std::move(table), ""};
}

}  // namespace velmora
