/*
 * Checks that a code data table survives being saved to a SQLite cache file and loaded back, and
 * that a cache which cannot be used is deleted and rebuilt from the workbook. The low-level tests
 * call the save and load functions on a table made in memory, while the damage test goes through
 * open_codedata_file with a real workbook. The fixture gives both files the same stem in one
 * temporary folder, and counting that folder's entries shows whether a save left a temporary file
 * behind.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "codedata/codedata.h"
#include "codedata/codedata_book.h"
#include "fixtures/temp_folder.h"
#include "shared/platform.h"
#include "table/value_print.h"

namespace velmora {
namespace {

// A table under the 23 code data columns holding every value kind and every column kind.
Table every_kind_table() {
  // Seven sample columns of three cells are repeated over the expected column names: column c
  // takes sample c % 7, so columns 3, 10 and 17 hold the negative zero. The real names are needed
  // because loading refuses a table with other columns.
  const Value m = Value::missing();
  const double inf = std::numeric_limits<double>::infinity();
  // The text with a NUL gets its length of 10 explicitly, since a plain C string would end after
  // "nul". The smallest integer is written as a subtraction because 9223372036854775808 does not
  // fit a long long before the sign is applied.
  std::vector<std::vector<Value>> cells = {
      {"1", "01", "A1"},
      {"道路", "", std::string("nul\0inside", 10)},
      {1, -9223372036854775807LL - 1, 9223372036854775807LL},
      {1.0, m, -0.0},
      {2.5, inf, -1e-300},
      {Value::boolean(true), Value::boolean(false), m},
      {Value(), m, "x"},
  };
  // Matched to the samples by position, so a sample added above needs its kind here.
  std::vector<ColumnKind> kinds = {ColumnKind::Mixed, ColumnKind::Mixed, ColumnKind::Integer, ColumnKind::Real,
                                   ColumnKind::Real,  ColumnKind::Mixed, ColumnKind::Mixed};
  Table t;
  for (std::size_t c = 0; c < EXPECTED_COLUMNS.size(); ++c) {
    std::size_t pick = c % cells.size();
    t.add_column(Value(EXPECTED_COLUMNS[c]), cells[pick], kinds[pick]);
  }
  return t;
}

class CodedataCacheTest : public ::testing::Test {
 protected:
  // Must stay declared before book and cache, whose initial values are built from it.
  fixtures::TempFolder folder;
  std::string book = path_to_utf8(folder / "codedata_202501_01.xlsx");
  std::string cache = path_to_utf8(folder / "codedata_202501_01.sqlite");

  bool cache_exists() const { return std::filesystem::exists(path_from_utf8(cache)); }
  std::size_t files_in_folder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++n;
    return n;
  }
  // Captures stdout while the workbook or its cache is opened, to keep the loader's progress lines
  // out of the test output.
  CodedataResult quiet_open() {
    ::testing::internal::CaptureStdout();
    CodedataResult r = open_codedata_file(book);
    ::testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_F(CodedataCacheTest, RoundTripKeepsEveryValueKindAndColumnKind) {
  Table t = every_kind_table();
  _save_cache_file(t, cache);
  std::optional<Table> back = _load_cache_file(cache);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // operator== does not see the sign of zero or the absent/missing split in names.
  EXPECT_TRUE(std::signbit(back->columns[3].cells[2].as_real()));
  // Checked by kind because an absent and a missing value compare equal, so swapping them would
  // pass the table comparison.
  EXPECT_EQ(back->columns[6].cells[0].kind(), Value::Kind::Absent);
  EXPECT_EQ(back->columns[6].cells[1].kind(), Value::Kind::Missing);
  EXPECT_EQ(files_in_folder(), 1u);  // no temporary file left
}

TEST_F(CodedataCacheTest, ColumnNamesKeepTheirKinds) {
  Table t;
  t.add_column("名称", {1});
  t.add_column(7, {2});
  t.add_column(2.5, {3});
  t.add_column(Value::boolean(true), {4});
  t.add_column(Value(), {5});
  t.add_column(Value::missing(), {6});
  _save_cache_file(t, cache);
  // Reads the table without the check of the column names, which these made-up names could not
  // pass.
  Table back = _read_cache_table(cache);
  ASSERT_EQ(back.column_count(), t.column_count());
  for (std::size_t c = 0; c < t.column_count(); ++c) {
    EXPECT_EQ(back.columns[c].name.kind(), t.columns[c].name.kind()) << c;
    EXPECT_EQ(back.columns[c].name, t.columns[c].name) << c;
  }
  // As a code data cache it fails the column check and is deleted.
  EXPECT_FALSE(_load_cache_file(cache));
  EXPECT_FALSE(cache_exists());
}

// Makes a sound SQLite database that has none of the cache's tables, so it opens without an error
// and must be refused for its content.
void write_foreign_database(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x');", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

void execute_sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Closing releases the file before the test loads it; on Windows a file still held open could
  // not be deleted.
  sqlite3_close(db);
}

TEST_F(CodedataCacheTest, BadCacheIsDeletedAndTheWorkbookRead) {
  // One data row, so the stored row count is 1 and the cases that add or subtract one make it 2
  // and 0.
  fixtures::write_workbook(path_from_utf8(book), {codedata_test::workbook_header(), codedata_test::simple_row(5)});
  const CodedataResult fresh = quiet_open();
  ASSERT_EQ(fresh.status, "ok");
  // Kept in memory because the loop below deletes and rebuilds the file many times.
  const std::string good_cache = read_file_bytes(path_from_utf8(cache));
  // The good cache with one statement run on it.
  auto altered = [&](const char* sql) {
    return [this, &good_cache, sql] {
      // Starts from the good bytes each time, so a case can be run twice with the same effect:
      // "value + 1" gives 2 on both runs, not 2 and then 3.
      write_file_atomically(path_from_utf8(cache), good_cache);
      execute_sql(cache, sql);
    };
  };

  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"garbage", [&] { write_file_atomically(path_from_utf8(cache), "garbage, not a database"); }},
      {"empty file", [&] { write_file_atomically(path_from_utf8(cache), ""); }},
      {"foreign database",
       [&] {
         // sqlite3_open opens an existing file, so without the removal the foreign table would
         // just be added to the good cache.
         std::filesystem::remove(path_from_utf8(cache));
         write_foreign_database(cache);
       }},
      {"truncated", [&] { write_file_atomically(path_from_utf8(cache), good_cache.substr(0, good_cache.size() / 2)); }},
      {"damaged cell data",
       [&] {
         // Flip bytes of a stored text; the page itself still reads.
         std::string bytes = good_cache;
         auto at = bytes.find("道路_舗装");
         ASSERT_NE(at, std::string::npos);
         // Changes the second byte of the first character from 0x81 to 0x80. The text keeps its
         // length and is still valid UTF-8, so only a check of the content can notice it.
         bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x01);
         write_file_atomically(path_from_utf8(cache), bytes);
       }},
      {"absurd row count", altered("UPDATE velmora_meta SET value = 9000000000000000000 WHERE key = 'rows'")},
      {"largest row count", altered("UPDATE velmora_meta SET value = 9223372036854775807 WHERE key = 'rows'")},
      {"one row more than stored", altered("UPDATE velmora_meta SET value = value + 1 WHERE key = 'rows'")},
      {"one row less than stored", altered("UPDATE velmora_meta SET value = value - 1 WHERE key = 'rows'")},
      {"negative row count", altered("UPDATE velmora_meta SET value = -1 WHERE key = 'rows'")},
      {"row count as text", altered("UPDATE velmora_meta SET value = '1' WHERE key = 'rows'")},
      {"no row count", altered("DELETE FROM velmora_meta WHERE key = 'rows'")},
      {"a column missing", altered("DELETE FROM velmora_columns WHERE position = 3")},
      {"unknown column kind", altered("UPDATE velmora_columns SET column_kind = 99 WHERE position = 0")},
      {"no columns table", altered("DROP TABLE velmora_columns")},
      {"a cache of another table",
       [&] {
         Table other;
         other.add_column("x", {1});
         _save_cache_file(other, cache);
       }},
      {"a cache without rows",
       [&] {
         // The copy keeps the column names and kinds, so the lack of rows is all that sets it
         // apart from a good cache.
         Table empty = *fresh.data;
         for (auto& c : empty.columns) c.cells.clear();
         _save_cache_file(empty, cache);
       }},
  };
  for (const auto& c : cases) {
    // Each case spoils the cache twice, because the direct load deletes the file. The first round
    // shows that it is refused and removed, the second that opening the workbook recovers from it.
    c.spoil();
    EXPECT_FALSE(_load_cache_file(cache)) << c.what;
    EXPECT_FALSE(cache_exists()) << c.what;
    c.spoil();
    CodedataResult again = quiet_open();
    EXPECT_EQ(again.status, "ok") << c.what;
    ASSERT_TRUE(again.data) << c.what;
    EXPECT_EQ(*again.data, *fresh.data) << c.what;
    // Rebuilt from the workbook: the fresh cache loads again.
    ASSERT_TRUE(cache_exists()) << c.what;
    EXPECT_TRUE(_load_cache_file(cache)) << c.what;
  }
}

TEST_F(CodedataCacheTest, CacheThatCannotBeWrittenIsAFailure) {
  Table t = every_kind_table();
  // The parent folder does not exist, so the file cannot be created; the save must throw and not
  // create the folder, which the count of 0 confirms.
  std::string unreachable = path_to_utf8(folder / "no-such-folder" / "codedata.sqlite");
  EXPECT_THROW(_save_cache_file(t, unreachable), std::runtime_error);
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(CodedataCacheTest, SavingReplacesAnExistingCache) {
  Table t = every_kind_table();
  // The old content is not a database, so the save has to replace the file and cannot open and
  // update it.
  write_file_atomically(path_from_utf8(cache), "old bytes");
  _save_cache_file(t, cache);
  std::optional<Table> back = _load_cache_file(cache);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST_F(CodedataCacheTest, AFailedSaveKeepsTheExistingCacheWhole) {
  using Kind = WriteFault::Kind;
  const Table old_table = every_kind_table();
  Table new_table = every_kind_table();
  // One different cell is enough to tell at the end which of the two tables the file holds.
  new_table.columns[0].cells[0] = Value("changed");
  for (Kind kind : {Kind::NoSpace, Kind::PermissionDenied, Kind::RenameRefused}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Writes the old table anew for each kind of fault, before the fault is set, so this save
    // succeeds.
    _save_cache_file(old_table, cache);
    const std::string old_bytes = fixtures::TempFolder::read(path_from_utf8(cache));
    set_write_fault({kind, "codedata_202501_01.sqlite", 1000});
    EXPECT_THROW(_save_cache_file(new_table, cache), std::runtime_error);
    // Clears the fault at once, or it would still be set for the next round's first save and for
    // later tests in the same process.
    set_write_fault({});
    // Compares bytes, not just tables, so a partly rewritten file that still loads would fail. The
    // count below shows that the failed save removed its temporary file.
    EXPECT_EQ(fixtures::TempFolder::read(path_from_utf8(cache)), old_bytes);
    EXPECT_EQ(files_in_folder(), 1u);
    std::optional<Table> back = _load_cache_file(cache);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, old_table);
  }
}

}  // namespace
}  // namespace velmora
