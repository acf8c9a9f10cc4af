// The code data cache: an SQLite file holding one row per column (name with its kind, column
// kind, and the cells encoded with their kinds in a checksummed blob), so a load is a handful
// of reads and restores the table exactly.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "codedata/codedata.h"
#include "shared/errors.h"
#include "shared/platform.h"

namespace velmora {
namespace {

constexpr std::string_view FORMAT = "velmora-codedata-cache";
// Raise this whenever the stored layout changes, including the numbers behind Value::Kind and
// ColumnKind, which are written as they are. read_cache throws for a different version,
// _load_cache_file then deletes the file and gives nothing, so an old cache is dropped instead of
// being misread.
constexpr long long FORMAT_VERSION = 1;

// Raised by the helpers here for SQLite failures and damaged content alike. _save_cache_file
// rewraps it with the target path, _load_cache_file swallows it, and _read_cache_table lets it
// through as the std::runtime_error it derives from.
struct CacheError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  Database(const std::string& path, int flags) {
    // SQLite usually hands back a handle even when opening fails, and the destructor does not run
    // for a constructor that throws. The handle is therefore closed here, after its error message
    // has been copied.
    if (sqlite3_open_v2(openable_path_utf8(path_from_utf8(path)).c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw CacheError("cannot open " + path + ": " + reason);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string reason = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw CacheError(reason);
    }
  }
  sqlite3* get() const { return db_; }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized on scope exit. It keeps a reference to its Database and must be
// declared after it: sqlite3_close refuses to close a connection that still has unfinalized
// statements.
class Statement {
 public:
  Statement(Database& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) throw CacheError(db.error());
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw CacheError(db_.error());
  }
  // Makes the statement ready for the next row. sqlite3_reset alone keeps the old bindings, so
  // they are cleared as well, and a parameter left unbound becomes NULL rather than the previous
  // row's value.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  sqlite3_stmt* get() const { return stmt_; }
  void check(int rc) {
    if (rc != SQLITE_OK) throw CacheError(db_.error());
  }

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// FNV-1a over 8-byte words: catches a damaged page that SQLite itself would read without
// complaint, at memory speed.
std::uint64_t checksum(const unsigned char* data, std::size_t size) {
  // The size goes into the starting value, so inputs of different lengths start from different
  // states. With 11 bytes the first loop takes one word and the last three bytes are mixed in
  // singly. memcpy is used because the data need not be aligned for a 64-bit read. Changing the
  // arithmetic makes existing caches fail their checksum.
  std::uint64_t h = 1469598103934665603ULL ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 1099511628211ULL;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  return h;
}

std::uint64_t checksum(const std::string& bytes) {
  return checksum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes AC 02: its low seven bits 2C plus 80, then 300 >> 7 = 2. Values under 128 take one byte.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void put_u64(std::string& out, std::uint64_t v) {
  // Low byte first whatever the machine's own order: 258 is stored as 02 01 and six zero bytes.
  // Decoder::u64 reverses this.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes the cells back to back, with no separators and no count: a kind byte, then nothing for
// Absent and Missing, one byte for Boolean, eight for Integer and Real, or a length and the bytes
// for Text. The text "abc" takes five bytes: kind, 03 and three characters. decode_cells must
// mirror any change.
std::string encode_cells(const std::vector<Value>& cells) {
  std::string out;
  out.reserve(cells.size() * 10);
  for (const auto& v : cells) {
    out += static_cast<char>(v.kind());
    switch (v.kind()) {
      case Value::Kind::Absent:
      case Value::Kind::Missing: break;
      case Value::Kind::Integer: put_u64(out, static_cast<std::uint64_t>(v.as_integer())); break;
      case Value::Kind::Real: {
        std::uint64_t bits;
        double d = v.as_real();
        std::memcpy(&bits, &d, sizeof bits);
        put_u64(out, bits);
        break;
      }
      case Value::Kind::Boolean: out += static_cast<char>(v.as_bool() ? 1 : 0); break;
      case Value::Kind::Text:
        put_varint(out, v.text().size());
        out += v.text();
        break;
    }
  }
  return out;
}

class Decoder {
 public:
  Decoder(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ == size_; }
  unsigned char byte() {
    need(1);
    return data_[pos_++];
  }
  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    // Shifts from 0 to 63 in steps of 7 allow ten bytes, enough for 64 bits. If the tenth byte
    // still has its high bit set, the loop ends in the throw, so damaged data cannot stretch a
    // length further.
    for (int shift = 0; shift < 64; shift += 7) {
      unsigned char b = byte();
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    throw CacheError("bad length");
  }
  std::string text(std::uint64_t length) {
    need(length);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return s;
  }

 private:
  void need(std::uint64_t n) const {
    // pos_ never passes size_, so the subtraction cannot wrap. Comparing with the remaining bytes
    // also rejects huge lengths for which pos_ + n would overflow: with 10 bytes and pos_ at 4,
    // anything over 6 throws before a read.
    if (n > size_ - pos_) throw CacheError("cell data cut short");
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::vector<Value> decode_cells(const unsigned char* data, std::size_t size, std::uint64_t rows) {
  // Every cell takes at least its kind byte: a larger stored count is damage, found before
  // any memory is reserved for it.
  if (rows > size) throw CacheError("row count larger than the stored cells");
  Decoder in(data, size);
  std::vector<Value> cells;
  cells.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t r = 0; r < rows; ++r) {
    switch (static_cast<Value::Kind>(in.byte())) {
      case Value::Kind::Absent: cells.emplace_back(); break;
      case Value::Kind::Missing: cells.push_back(Value::missing()); break;
      case Value::Kind::Integer: cells.emplace_back(static_cast<long long>(in.u64())); break;
      case Value::Kind::Real: {
        std::uint64_t bits = in.u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (d != d) throw CacheError("a real cell holds not-a-number");
        cells.emplace_back(d);
        break;
      }
      case Value::Kind::Boolean: {
        unsigned char b = in.byte();
        if (b > 1) throw CacheError("bad boolean cell");
        cells.push_back(Value::boolean(b == 1));
        break;
      }
      case Value::Kind::Text: cells.emplace_back(in.text(in.varint())); break;
      default: throw CacheError("unknown cell kind");
    }
  }
  if (!in.done()) throw CacheError("cell data longer than its rows");
  return cells;
}

void bind_name(Statement& st, int index, const Value& name) {
  switch (name.kind()) {
    case Value::Kind::Integer: st.check(sqlite3_bind_int64(st.get(), index, name.as_integer())); break;
    case Value::Kind::Real: st.check(sqlite3_bind_double(st.get(), index, name.as_real())); break;
    case Value::Kind::Text:
      st.check(sqlite3_bind_text(st.get(), index, name.text().data(), static_cast<int>(name.text().size()),
                                 SQLITE_TRANSIENT));
      break;
    case Value::Kind::Boolean: st.check(sqlite3_bind_int64(st.get(), index, name.as_bool() ? 1 : 0)); break;
    default: st.check(sqlite3_bind_null(st.get(), index)); break;
  }
}

// Rebuilds a column name only when the SQLite storage class agrees with the recorded kind. On a
// mismatch the case breaks out to the final throw, where an unknown kind number lands too. Integer
// and Boolean share SQLITE_INTEGER and are told apart by the kind alone.
Value column_name(Statement& st, int index, int kind) {
  sqlite3_stmt* s = st.get();
  int type = sqlite3_column_type(s, index);
  switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::Absent:
    case Value::Kind::Missing:
      if (type != SQLITE_NULL) break;
      return kind == static_cast<int>(Value::Kind::Absent) ? Value() : Value::missing();
    case Value::Kind::Integer:
      if (type != SQLITE_INTEGER) break;
      return Value(static_cast<long long>(sqlite3_column_int64(s, index)));
    case Value::Kind::Real:
      if (type != SQLITE_FLOAT) break;
      return Value(sqlite3_column_double(s, index));
    case Value::Kind::Boolean:
      if (type != SQLITE_INTEGER) break;
      return Value::boolean(sqlite3_column_int64(s, index) != 0);
    case Value::Kind::Text: {
      if (type != SQLITE_TEXT) break;
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, index))));
    }
  }
  throw CacheError("bad column name record");
}

Table read_cache(const std::string& path) {
  Database db(path, SQLITE_OPEN_READONLY);
  {
    Statement meta(db, "SELECT value FROM velmora_meta WHERE key = 'format'");
    if (!meta.step() || sqlite3_column_type(meta.get(), 0) != SQLITE_TEXT ||
        std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(meta.get(), 0))) != FORMAT)
      throw CacheError("not a code data cache");
    Statement version(db, "SELECT value FROM velmora_meta WHERE key = 'version'");
    if (!version.step() || sqlite3_column_int64(version.get(), 0) != FORMAT_VERSION)
      throw CacheError("other cache version");
  }
  Statement rows_st(db, "SELECT value FROM velmora_meta WHERE key = 'rows'");
  if (!rows_st.step() || sqlite3_column_type(rows_st.get(), 0) != SQLITE_INTEGER) throw CacheError("no row count");
  long long rows = sqlite3_column_int64(rows_st.get(), 0);
  if (rows < 0) throw CacheError("bad row count");

  Table table;
  Statement st(db, "SELECT position, name_kind, name, column_kind, cells, checksum FROM velmora_columns ORDER BY position");
  while (st.step()) {
    sqlite3_stmt* s = st.get();
    // Positions must run 0, 1, 2 without a hole: if position 1 is lost, the row at position 2
    // meets a table of one column and throws. A loss at the end does not show here;
    // _check_column_names finds it in _load_cache_file.
    if (sqlite3_column_int64(s, 0) != static_cast<long long>(table.column_count())) throw CacheError("column gap");
    Value name = column_name(st, 2, sqlite3_column_int(s, 1));
    int kind = sqlite3_column_int(s, 3);
    if (kind < 0 || kind > static_cast<int>(ColumnKind::Mixed)) throw CacheError("bad column kind");
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s, 4));
    std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s, 4));
    static const unsigned char nothing = 0;
    // SQLite returns a null pointer for a zero-length blob, which is what a column without rows
    // stores. The substitute keeps the pointer valid, and with size 0 nothing is read from it.
    if (!blob) blob = &nothing;
    if (static_cast<std::uint64_t>(sqlite3_column_int64(s, 5)) != checksum(blob, size)) throw CacheError("checksum mismatch");
    std::vector<Value> cells = decode_cells(blob, size, static_cast<std::uint64_t>(rows));
    table.columns.push_back(Column{std::move(name), static_cast<ColumnKind>(kind), std::move(cells)});
  }
  return table;
}

}  // namespace

void _save_cache_file(const Table& table, const std::string& cache_path) {
  try {
    std::string bytes;
    {
      // Built in memory and written as one file through the atomic writer.
      Database db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
      db.exec("PRAGMA page_size = 65536");  // column blobs span fewer overflow pages
      db.exec("PRAGMA journal_mode = OFF");
      db.exec("BEGIN");
      db.exec("CREATE TABLE velmora_meta (key TEXT PRIMARY KEY, value)");
      // The name column has no declared type, so SQLite stores each value without converting it.
      // column_name relies on that when it compares storage classes.
      db.exec("CREATE TABLE velmora_columns (position INTEGER PRIMARY KEY, name_kind INTEGER NOT NULL, name, "
              "column_kind INTEGER NOT NULL, cells BLOB NOT NULL, checksum INTEGER NOT NULL)");
      {
        Statement meta(db, "INSERT INTO velmora_meta (key, value) VALUES (?, ?)");
        auto put = [&](const char* key, auto bind) {
          meta.check(sqlite3_bind_text(meta.get(), 1, key, -1, SQLITE_STATIC));
          bind();
          meta.step();
          meta.reset();
        };
        put("format", [&] { meta.check(sqlite3_bind_text(meta.get(), 2, FORMAT.data(), static_cast<int>(FORMAT.size()), SQLITE_STATIC)); });
        put("version", [&] { meta.check(sqlite3_bind_int64(meta.get(), 2, FORMAT_VERSION)); });
        put("rows", [&] { meta.check(sqlite3_bind_int64(meta.get(), 2, static_cast<long long>(table.row_count()))); });
      }
      Statement insert(db, "INSERT INTO velmora_columns VALUES (?, ?, ?, ?, ?, ?)");
      for (std::size_t c = 0; c < table.column_count(); ++c) {
        const Column& column = table.columns[c];
        // Only one row count is stored for the whole table, and decode_cells applies it to each
        // column, so a column of another length could not be read back.
        if (column.cells.size() != table.row_count()) throw CacheError("columns of different lengths");
        std::string bytes = encode_cells(column.cells);
        insert.check(sqlite3_bind_int64(insert.get(), 1, static_cast<long long>(c)));
        insert.check(sqlite3_bind_int(insert.get(), 2, static_cast<int>(column.name.kind())));
        bind_name(insert, 3, column.name);
        insert.check(sqlite3_bind_int(insert.get(), 4, static_cast<int>(column.kind)));
        insert.check(sqlite3_bind_blob64(insert.get(), 5, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
        // SQLite integers are signed, so the checksum is stored through a cast; the cast back in
        // read_cache restores the same 64 bits.
        insert.check(sqlite3_bind_int64(insert.get(), 6, static_cast<long long>(checksum(bytes))));
        insert.step();
        insert.reset();
      }
      db.exec("COMMIT");
      sqlite3_int64 size = 0;
      unsigned char* image = sqlite3_serialize(db.get(), "main", &size, 0);
      if (!image) throw CacheError("cannot serialize: out of memory");
      bytes.assign(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
      sqlite3_free(image);
    }
    write_file_atomically(path_from_utf8(cache_path), bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write the code data cache " + cache_path + ": " + e.what());
  }
}

Table _read_cache_table(const std::string& cache_path) { return read_cache(cache_path); }

std::optional<Table> _load_cache_file(const std::string& cache_path) {
  try {
    // read_cache has closed its database by the time it returns or throws, so this function no
    // longer holds the file open when it is removed below.
    Table table = read_cache(cache_path);
    _check_df_empty(table);
    _check_column_names(table);
    return table;
  } catch (...) {
    // Whatever went wrong (damage, a failed check, memory), the workbook is read instead.
  }
  std::error_code ec;
  // Removing a file that is not there sets no error, so a first run without a cache gives nothing
  // rather than throwing.
  std::filesystem::remove(path_from_utf8(cache_path), ec);
  if (ec) throw std::runtime_error("cannot delete the code data cache " + cache_path + ": " + ec.message());
  return std::nullopt;
}

}  // namespace velmora
