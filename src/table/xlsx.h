#pragma once
// Workbook reading (first sheet, streamed) and writing (one sheet per table).
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/progress.h"
#include "table/table.h"

namespace velmora {

// A file that cannot be read as a workbook (not a zip, parts missing, malformed XML, limits).
struct XlsxError : std::runtime_error { using std::runtime_error::runtime_error; };

// The first sheet in workbook order: the first row gives the column names (as read; a number
// stays a number), every following row down to the last non-blank one a table row. Cells:
// empty and not-available markers are missing, whole numbers integers, other numbers reals,
// texts unchanged, booleans booleans. Every column has kind Mixed (no column typing here).
// Also: error cells are missing, formulas give their cached value, dates their serial number;
// an empty header cell, and a column reaching beyond the header, have an absent name; rows
// shorter than the widest are padded with missing values.
Table read_xlsx_first_sheet(const std::filesystem::path& path);

// The cells of the first sheet as read_xlsx_first_sheet reads them, handed on one by one for
// a reader that keeps them in a form of its own.
class SheetCellSink {
 public:
  virtual ~SheetCellSink() = default;
  // The sheet's declared table rows, a hint for reserving room (0 when it states none).
  virtual void expect_rows(std::size_t) {}
  // A cell of the header row; a later one at the same place replaces it.
  virtual void header(std::size_t column, const Value& name) = 0;
  // A cell of table row `row` (0 is the row under the header) that holds a value (a missing
  // one for an empty or not-available marker); a later one at the same place replaces it.
  virtual void cell(std::size_t row, std::size_t column, const Value& value) = 0;
};
// Hands the first sheet's cells to the sink while they come in order (the header row before
// the others, no row above one already handed on) and returns the table's row count. Nothing
// when a cell comes out of that order, or when the sheet's XML is of a form only the general
// parser reads and cells were handed on before that showed: the sink has then seen only part
// of the sheet, and the caller reads it with read_xlsx_first_sheet. Throws XlsxError as that
// does.
std::optional<std::size_t> read_xlsx_first_sheet_cells(const std::filesystem::path& path, SheetCellSink& sink);

// Column typing of a read table: a column whose non-missing values are all numbers or texts
// that read as numbers becomes numeric (Integer when all integral and none missing, else Real
// with missing cells); any other column keeps its values as read.
void apply_column_typing(Table& table);

// One sheet's cells, handed over row by row, so that rows kept in another form than a table
// are written without being copied into one.
class SheetSource {
 public:
  virtual ~SheetSource() = default;
  virtual std::size_t column_count() const = 0;
  virtual std::size_t row_count() const = 0;
  virtual const Value& header(std::size_t column) const = 0;
  // Points cells[c] (cells has column_count() places) at the row's values; null is empty.
  virtual void row(std::size_t index, std::vector<const Value*>& cells) const = 0;
  // The sheet's tab name; empty for Sheet1, Sheet2, ... by place.
  virtual std::string title() const { return {}; }
  // Lines written above the header row, one per row in the first column; the header, its
  // frozen pane and its filter move down under them.
  virtual std::vector<std::string> notes() const { return {}; }
  // Whether every cell row() points at stays where it is, unchanged, while the sheet is
  // written, so that a cell's place stands for its text.
  virtual bool cells_stay_put() const { return false; }
};

// A table as a sheet; the table must outlive it.
class TableSheet : public SheetSource {
 public:
  explicit TableSheet(const Table& table);
  std::size_t column_count() const override;
  std::size_t row_count() const override;
  const Value& header(std::size_t column) const override;
  void row(std::size_t index, std::vector<const Value*>& cells) const override;

 private:
  const Table& table_;
};

// Writes the sheets as Sheet1, Sheet2, ... : bold, bordered, centred, top-aligned header row,
// numbers as numeric cells, texts as text (without NUL, cut to what a cell holds), missing
// values and empty texts as empty cells. Throws XlsxError on failure.
// For reading, each sheet with columns has its header row frozen, an autofilter over the
// header and column widths fitted to the content (at most MAX_FITTED_WIDTH characters);
// the non-empty cells of columns named in flagged_columns get a light red fill.
// The progress, when given, counts the rows written and may stop with RunCancelled (no file
// is left then). The file is replaced atomically, through the program's writing layer.
inline constexpr double MAX_FITTED_WIDTH = 60.0;
void write_xlsx(const std::vector<const SheetSource*>& sheets, const std::filesystem::path& path,
                RunProgress* progress = nullptr, const std::vector<std::string>& flagged_columns = {});
void write_xlsx(const std::vector<Table>& tables, const std::filesystem::path& path,
                RunProgress* progress = nullptr, const std::vector<std::string>& flagged_columns = {});

}  // namespace velmora
