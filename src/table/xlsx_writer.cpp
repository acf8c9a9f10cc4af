// Writes tables as the sheets of one workbook with libxlsxwriter, row by row in constant
// memory mode, into a temporary file that replaces the target only when it is complete.
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "shared/platform.h"
#include "shared/util.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

constexpr std::size_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A literal "_xHHHH_" would read back as an escaped character; its underscore is escaped so
// the text survives (the library escapes control characters itself).
std::string protect_escapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
        is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
      out += "_x005F_";
      continue;
    }
    out += text[i];
  }
  return out;
}

class WorkbookWriter {
 public:
  explicit WorkbookWriter(const std::filesystem::path& file) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_FALSE;
    // The library opens the workbook and its temporary files (kept beside it, where the user
    // can write) with the C runtime's char functions.
    std::string name = narrow_path_text(file);
    std::string folder = narrow_path_text(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
    options.tmpdir = folder.data();
    workbook_ = workbook_new_opt(name.c_str(), &options);
    if (!workbook_) throw XlsxError("cannot create workbook " + name);
  }
  ~WorkbookWriter() {
    // Only reached on a failure: close to release the library's memory and temporary files.
    if (workbook_) workbook_close(workbook_);
  }
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  lxw_workbook* get() const { return workbook_; }
  void close(const std::string& target) {
    lxw_error error = workbook_close(workbook_);
    workbook_ = nullptr;
    if (error != LXW_NO_ERROR) throw XlsxError("cannot write workbook " + target + ": " + lxw_strerror(error));
  }

 private:
  lxw_workbook* workbook_ = nullptr;
};

void check(lxw_error error, const std::string& sheet, std::size_t row, std::size_t col) {
  if (error != LXW_NO_ERROR)
    throw XlsxError("cannot write cell (row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) +
                    ") of " + sheet + ": " + lxw_strerror(error));
}

// Writes one value; missing and absent values leave the cell empty, or blank with the format.
void write_value(lxw_worksheet* sheet, const std::string& sheet_name, std::size_t row, std::size_t col,
                 const Value& value, lxw_format* format) {
  auto r = static_cast<lxw_row_t>(row);
  auto c = static_cast<lxw_col_t>(col);
  lxw_error error = LXW_NO_ERROR;
  switch (value.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Missing:
      if (format) error = worksheet_write_blank(sheet, r, c, format);
      break;
    case Value::Kind::Integer:
      error = worksheet_write_number(sheet, r, c, static_cast<double>(value.as_integer()), format);
      break;
    case Value::Kind::Real:
      // A workbook cannot hold an infinity as a number; it is written as its text.
      if (std::isinf(value.as_real()))
        error = worksheet_write_string(sheet, r, c, value.as_real() > 0 ? "inf" : "-inf", format);
      else
        error = worksheet_write_number(sheet, r, c, value.as_real(), format);
      break;
    case Value::Kind::Boolean:
      error = worksheet_write_boolean(sheet, r, c, value.as_bool() ? 1 : 0, format);
      break;
    case Value::Kind::Text: {
      // Broken byte sequences would make the whole part unreadable.
      std::string text = protect_escapes(sanitize_utf8(value.text()));
      if (text.find('\0') != std::string::npos)
        throw XlsxError("a text of " + sheet_name + " (row " + std::to_string(row + 1) + ", column " +
                        std::to_string(col + 1) + ") holds a NUL character, which a workbook cannot store");
      error = worksheet_write_string(sheet, r, c, text.c_str(), format);
      break;
    }
  }
  check(error, sheet_name, row, col);
}

// Columns a text takes in a spreadsheet grid: East Asian characters (three- and four-byte
// sequences) count two, others one.
std::size_t text_columns(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    width += c >= 0xE0 ? 2 : 1;
  }
  return width;
}

std::size_t value_columns(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Missing: return 0;
    case Value::Kind::Integer: {
      long long v = value.as_integer();
      std::size_t digits = v < 0 ? 2 : 1;
      while (v <= -10 || v >= 10) {
        v /= 10;
        ++digits;
      }
      return digits;
    }
    case Value::Kind::Real: return 11;  // the General format shows at most about this many
    case Value::Kind::Boolean: return 5;
    case Value::Kind::Text: return text_columns(value.text());
  }
  return 0;
}

// Fitted to the widest cell; room for the filter button beside the header; capped.
double fitted_width(const Column& column) {
  std::size_t widest = value_columns(column.name) + 3;
  for (const Value& cell : column.cells) widest = std::max(widest, value_columns(cell));
  return std::min(MAX_FITTED_WIDTH, static_cast<double>(widest) + 1.0);
}

struct SheetFormats {
  lxw_format* header = nullptr;
  lxw_format* flagged = nullptr;  // light red fill
};

void write_sheet(lxw_workbook* workbook, const Table& table, const std::string& sheet_name,
                 const SheetFormats& formats, const std::vector<std::string>& flagged_columns,
                 RunProgress& progress, std::uint64_t& rows_done) {
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_name.c_str());
  if (!sheet) throw XlsxError("cannot add sheet " + sheet_name);
  const std::size_t columns = table.column_count();
  if (columns == 0) return;
  const std::size_t rows = table.row_count();
  std::vector<bool> flagged(columns, false);
  for (std::size_t c = 0; c < columns; ++c) {
    const Value& name = table.columns[c].name;
    flagged[c] = name.is_text() &&
                 std::find(flagged_columns.begin(), flagged_columns.end(), name.text()) != flagged_columns.end();
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(sheet, col, col, fitted_width(table.columns[c]), nullptr), sheet_name, 0, c);
  }
  worksheet_freeze_panes(sheet, 1, 0);
  check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(columns - 1)),
        sheet_name, 0, 0);
  for (std::size_t c = 0; c < columns; ++c) write_value(sheet, sheet_name, 0, c, table.columns[c].name, formats.header);
  for (std::size_t r = 0; r < rows; ++r) {
    progress.advance(rows_done++);
    for (std::size_t c = 0; c < columns; ++c) {
      const Value& cell = table.columns[c].cells[r];
      lxw_format* format = flagged[c] && cell.is_text() && !cell.text().empty() ? formats.flagged : nullptr;
      write_value(sheet, sheet_name, r + 1, c, cell, format);
    }
  }
}

}  // namespace

void write_xlsx(const std::vector<Table>& tables, const std::filesystem::path& path, RunProgress* progress,
                const std::vector<std::string>& flagged_columns) {
  const std::string target = path_to_utf8(path);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    for (const auto& column : t.columns)
      if (column.cells.size() != t.row_count())
        throw XlsxError("table " + std::to_string(i + 1) + " has columns of different lengths");
    if (t.column_count() > MAX_COLUMNS || t.row_count() + 1 > MAX_ROWS)
      throw XlsxError("table " + std::to_string(i + 1) + " (" + std::to_string(t.row_count()) + " rows, " +
                      std::to_string(t.column_count()) + " columns) does not fit in a sheet");
  }

  std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder))
    throw XlsxError("cannot write workbook " + target + ": the folder does not exist");
  std::filesystem::path temporary = temporary_sibling(path);
  try {
    WorkbookWriter workbook(temporary);
    lxw_format* header = workbook_add_format(workbook.get());
    format_set_bold(header);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
    SheetFormats formats{header, workbook_add_format(workbook.get())};
    format_set_bg_color(formats.flagged, 0xFFC7CE);
    RunProgress silent;
    RunProgress& run_progress = progress ? *progress : silent;
    std::uint64_t total_rows = 0;
    for (const Table& t : tables) total_rows += t.row_count();
    run_progress.begin(WORKBOOK_STAGE, total_rows);
    std::uint64_t rows_done = 0;
    for (std::size_t i = 0; i < tables.size(); ++i)
      write_sheet(workbook.get(), tables[i], "Sheet" + std::to_string(i + 1), formats, flagged_columns,
                  run_progress, rows_done);
    workbook.close(target);
    replace_file(temporary, path);
  } catch (const RunCancelled&) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    throw;
  } catch (const XlsxError&) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    throw;
  } catch (const std::exception& e) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    throw XlsxError("cannot write workbook " + target + ": " + e.what());
  }
}

}  // namespace velmora
