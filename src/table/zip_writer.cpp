// The workbook's zip archive: parts deflated in pieces on worker threads and joined in order.
#include "table/zip_writer.h"

#include <zlib.h>
#ifdef VELMORA_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/platform.h"
#include "table/xlsx.h"

namespace velmora {

namespace {

std::atomic<bool> worker_start_refused{false};

// Bytes kept in blocks of a fixed size, so that a large archive never moves to a bigger buffer
// (which would briefly take three times its size).
class BlockBuffer {
 public:
  std::size_t size() const { return size_; }
  void append(const char* data, std::size_t n) {
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().size() == BLOCK) {
        blocks_.emplace_back();
        blocks_.back().reserve(BLOCK);
      }
      std::string& last = blocks_.back();
      const std::size_t take = std::min(n, BLOCK - last.size());
      last.append(data, take);
      data += take;
      n -= take;
      size_ += take;
    }
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  // Overwrites bytes already appended.
  void patch(std::size_t offset, std::string_view bytes) {
    for (char c : bytes) {
      blocks_[offset / BLOCK][offset % BLOCK] = c;
      ++offset;
    }
  }
  std::vector<std::string> take() {
    size_ = 0;
    return std::move(blocks_);
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{4} << 20;
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

// Zip archive (deflated entries, no zip64) made front to back in memory from deflated pieces.
class ZipArchive {
 public:
  void begin(std::string name) {
    Entry e;
    e.name = std::move(name);
    e.offset = out_.size();
    entries_.push_back(std::move(e));
    write_local_header(entries_.back());
  }
  // Deflated bytes of `size` bytes of the entry, whose checksum is `crc`.
  void append(std::string_view deflated, uLong crc, std::uint64_t size) {
    Entry& e = entries_.back();
    e.crc = crc32_combine(e.crc, crc, static_cast<z_off_t>(size));
    e.size += size;
    out_.append(deflated);
  }
  void end() {
    Entry& e = entries_.back();
    e.compressed = out_.size() - e.offset - 30 - e.name.size();
    if (e.size > 0xFFFFFFFFull || e.compressed > 0xFFFFFFFFull || e.offset > 0xFFFFFFFFull)
      throw XlsxError("the workbook is too large");
    std::string patch;
    put32(patch, static_cast<std::uint32_t>(e.crc));
    put32(patch, static_cast<std::uint32_t>(e.compressed));
    put32(patch, static_cast<std::uint32_t>(e.size));
    out_.patch(e.offset + 14, patch);
  }
  void finish() {
    const std::uint64_t directory = out_.size();
    std::string d;
    for (const Entry& e : entries_) {
      put32(d, 0x02014b50);
      put16(d, 20);  // made by
      put16(d, 20);  // needed
      put16(d, 0);
      put16(d, 8);
      put16(d, 0);       // time
      put16(d, 0x0021);  // 1980-01-01
      put32(d, static_cast<std::uint32_t>(e.crc));
      put32(d, static_cast<std::uint32_t>(e.compressed));
      put32(d, static_cast<std::uint32_t>(e.size));
      put16(d, static_cast<std::uint16_t>(e.name.size()));
      put16(d, 0);
      put16(d, 0);
      put16(d, 0);
      put16(d, 0);
      put32(d, 0);
      put32(d, static_cast<std::uint32_t>(e.offset));
      d += e.name;
    }
    const std::uint64_t size = d.size();
    if (directory + size > 0xFFFFFFFFull) throw XlsxError("the workbook is too large");
    put32(d, 0x06054b50);
    put16(d, 0);
    put16(d, 0);
    put16(d, static_cast<std::uint16_t>(entries_.size()));
    put16(d, static_cast<std::uint16_t>(entries_.size()));
    put32(d, static_cast<std::uint32_t>(size));
    put32(d, static_cast<std::uint32_t>(directory));
    put16(d, 0);
    out_.append(d);
  }
  std::vector<std::string> take() { return out_.take(); }

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0, size = 0, compressed = 0;
    uLong crc = 0;
  };

  static void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
  }
  void write_local_header(const Entry& e) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, 8);  // deflate
    put16(h, 0);
    put16(h, 0x0021);
    put32(h, 0);  // crc and sizes, patched by end()
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    put16(h, 0);
    h += e.name;
    out_.append(h);
  }

  BlockBuffer out_;
  std::vector<Entry> entries_;
};

// Raw deflate of one piece of an entry, as one worker thread does it. A piece is deflated on
// its own, primed with the end of the piece before it, and ends on a byte boundary (a sync
// flush), the entry's last piece with the final block: the pieces joined make one stream.
#ifdef VELMORA_HAVE_ISAL
// ISA-L's fastest level compresses about as well as zlib's and three times as fast.
class PieceDeflater {
 public:
  PieceDeflater() : level_buf_(ISAL_DEF_LVL1_DEFAULT) {}
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  void deflate_piece(std::string_view dictionary, std::string_view data, bool last, std::string& out) {
    isal_deflate_init(&stream_);
    stream_.level = 1;
    stream_.level_buf = level_buf_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
    stream_.gzip_flag = IGZIP_DEFLATE;
    stream_.flush = SYNC_FLUSH;
    stream_.end_of_stream = last ? 1 : 0;
    if (!dictionary.empty() &&
        isal_deflate_set_dict(&stream_, reinterpret_cast<std::uint8_t*>(const_cast<char*>(dictionary.data())),
                              static_cast<std::uint32_t>(dictionary.size())) != COMP_OK)
      throw XlsxError("compression failed");
    // Stored blocks bound what incompressible data grows to; the loop below copes with more.
    out.resize(data.size() + data.size() / 16 + 1024);
    stream_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<std::uint32_t>(data.size());
    std::size_t used = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
      stream_.avail_out = static_cast<std::uint32_t>(out.size() - used);
      if (isal_deflate(&stream_) != COMP_OK) throw XlsxError("compression failed");
      used = out.size() - stream_.avail_out;
      // Output room left over means every byte given has been flushed.
      const bool flushed = stream_.avail_in == 0 && stream_.avail_out != 0;
      if (flushed && (!last || stream_.internal_state.state == ZSTATE_END)) break;
      if (stream_.avail_out != 0) throw XlsxError("compression failed");
      out.resize(out.size() * 2);
    }
    out.resize(used);
  }

  static uLong checksum(std::string_view data) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }

 private:
  isal_zstream stream_{};
  std::vector<std::uint8_t> level_buf_;
};
#else
class PieceDeflater {
 public:
  PieceDeflater() {
    if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw XlsxError("cannot start compression");
  }
  ~PieceDeflater() { deflateEnd(&stream_); }
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  void deflate_piece(std::string_view dictionary, std::string_view data, bool last, std::string& out) {
    if (deflateReset(&stream_) != Z_OK) throw XlsxError("compression failed");
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK)
      throw XlsxError("compression failed");
    out.resize(deflateBound(&stream_, static_cast<uLong>(data.size())) + 16);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_STREAM_ERROR || stream_.avail_in != 0 || (last && status != Z_STREAM_END))
      throw XlsxError("compression failed");
    out.resize(out.size() - stream_.avail_out);
  }

  static uLong checksum(std::string_view data) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  }

 private:
  z_stream stream_{};
};
#endif

// Deflating runs on worker threads, so that making the XML and compressing it overlap and
// several pieces are compressed at once; the pieces join the archive in the order given. Each
// piece is handed over whole and not touched again by the caller. A failure on a worker comes
// back to the caller at its next call; leaving early (a failure or a cancelled run) drops
// whatever is still queued.
class DeflatingZip {
 public:
  DeflatingZip() {
    // On a single core a worker would only take turns with the calling thread.
    const std::size_t cores = usable_cpu_count();
    const std::size_t workers = cores <= 1 ? 0 : std::min<std::size_t>(cores, 8);
    max_pending_ = 2 * workers + 2;
    try {
      for (std::size_t t = 0; t < workers; ++t) {
        if (worker_start_refused)
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        workers_.emplace_back([this] { run(); });
      }
    } catch (const std::system_error&) {
      // Fewer workers do the same work; with none, the calling thread deflates each piece.
    }
  }
  ~DeflatingZip() { stop(); }
  DeflatingZip(const DeflatingZip&) = delete;
  DeflatingZip& operator=(const DeflatingZip&) = delete;

  void begin(std::string name) {
    tail_.clear();
    push(Piece(Op::Begin, std::move(name)));
  }
  void write(std::string chunk) {
    if (chunk.empty()) return;
    Piece piece(Op::Data, std::move(chunk));
    piece.dictionary = std::move(tail_);
    // The window of deflate: the next piece may refer back this far into this one.
    constexpr std::size_t WINDOW = 32768;
    const std::string_view data = piece.data;
    tail_.assign(data.substr(data.size() - std::min(data.size(), WINDOW)));
    push(std::move(piece));
  }
  void end() {
    Piece last(Op::Data);
    last.last = true;
    push(std::move(last));
    push(Piece(Op::End));
  }
  void part(std::string name, std::string data) {
    begin(std::move(name));
    write(std::move(data));
    end();
  }
  // The archive's bytes, once everything queued is done.
  std::vector<std::string> finish() {
    push(Piece(Op::Finish));
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return pieces_.empty() || error_; });
    if (error_) std::rethrow_exception(error_);
    return zip_.take();
  }
  std::size_t worker_count() const { return workers_.size(); }
  // An emptied chunk from a worker for reuse, or a new one.
  std::string spare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }

 private:
  enum class Op { Begin, Data, End, Finish };
  struct Piece {
    explicit Piece(Op op, std::string data = {}) : op(op), data(std::move(data)) {}
    Op op;
    std::string data;        // Begin: the entry's name; Data: the bytes
    std::string dictionary;  // Data: the end of the entry's piece before
    bool last = false;       // Data: the entry's final piece
    bool taken = false, done = false;
    std::string deflated;
    uLong crc = 0;
  };

  void push(Piece piece) {
    piece.done = piece.op != Op::Data;
    if (piece.op == Op::Data && workers_.empty()) {
      if (!own_deflater_) own_deflater_.emplace();
      deflate(*own_deflater_, piece);
      piece.done = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return pieces_.size() < max_pending_ || error_; });
    if (error_) std::rethrow_exception(error_);
    pieces_.push_back(std::move(piece));
    if (!pieces_.back().done) work_.notify_one();
    else drain();
  }
  static void deflate(PieceDeflater& deflater, Piece& piece) {
    deflater.deflate_piece(piece.dictionary, piece.data, piece.last, piece.deflated);
    piece.crc = PieceDeflater::checksum(piece.data);
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  // Moves finished pieces at the front into the archive; called with the lock held.
  void drain() {
    try {
      while (!error_ && !pieces_.empty() && pieces_.front().done) {
        Piece& p = pieces_.front();
        switch (p.op) {
          case Op::Begin: zip_.begin(std::move(p.data)); break;
          case Op::Data: zip_.append(p.deflated, p.crc, p.data.size()); break;
          case Op::End: zip_.end(); break;
          case Op::Finish: zip_.finish(); break;
        }
        if (p.op == Op::Data && spare_.size() < max_pending_) {
          p.data.clear();
          spare_.push_back(std::move(p.data));
        }
        pieces_.pop_front();
        room_.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }
  // The pieces stay until the end: a worker may still be deflating one.
  void fail(std::exception_ptr error) {
    if (!error_) error_ = error;
    room_.notify_all();
    work_.notify_all();
  }
  void run() {
    std::optional<PieceDeflater> deflater;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Piece* piece = nullptr;
      work_.wait(lock, [&] {
        if (stopping_ || error_) return true;
        for (Piece& p : pieces_)
          if (p.op == Op::Data && !p.taken) {
            piece = &p;
            return true;
          }
        return false;
      });
      if (!piece) return;
      piece->taken = true;
      // The deque keeps its elements in place while others are added at the back; the front
      // is removed only once this piece is done.
      lock.unlock();
      std::exception_ptr error;
      try {
        if (!deflater) deflater.emplace();
        deflate(*deflater, *piece);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        fail(error);
        continue;
      }
      piece->done = true;
      drain();
    }
  }

  ZipArchive zip_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Piece> pieces_;
  std::size_t max_pending_ = 4;
  std::vector<std::string> spare_;
  std::string tail_;  // the end of the current entry's last piece
  std::optional<PieceDeflater> own_deflater_;  // the calling thread's, when no worker runs
  std::exception_ptr error_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // last: they start once everything above is ready
};

}  // namespace

void set_zip_worker_start_refused(bool refused) { worker_start_refused = refused; }

struct ZipWriter::Impl : DeflatingZip {};

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {}
ZipWriter::~ZipWriter() = default;
void ZipWriter::begin(std::string name) { impl_->begin(std::move(name)); }
void ZipWriter::write(std::string chunk) { impl_->write(std::move(chunk)); }
void ZipWriter::end() { impl_->end(); }
void ZipWriter::part(std::string name, std::string data) { impl_->part(std::move(name), std::move(data)); }
std::vector<std::string> ZipWriter::finish() { return impl_->finish(); }
std::string ZipWriter::spare() { return impl_->spare(); }
std::size_t ZipWriter::worker_count() const { return impl_->worker_count(); }

}  // namespace velmora
