// The part of the platform layer that is the same on every system; each system's own part is
// in platform_windows.cpp or platform_posix.cpp, reached through platform_internal.h.
#include "shared/platform.h"

#include "shared/platform_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velmora {

// Going through char8_t makes the library read the bytes as UTF-8; built from plain char, a path
// on Windows would be read in the system's narrow code page.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::string native_path_text(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  p.make_preferred();
  return path_to_utf8(p);
}

std::string generic_path_text(const std::filesystem::path& path) {
  std::u8string s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

std::string openable_path_utf8(const std::filesystem::path& path) { return path_to_utf8(openable_path(path)); }

// The process id keeps names from different processes apart, and the time stamp and counter those
// from one process. With id 812, stamp 5000 and a first call, "a.json" gives
// "a.json.812.5000.0.tmp". Staying in the target's folder lets the later rename stay on one file
// system.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string suffix = "." + std::to_string(platform_detail::current_process_id()) + "." +
                       std::to_string(stamp) + "." + std::to_string(counter++) + ".tmp";
  std::filesystem::path tmp = target;
  tmp += path_from_utf8(suffix);
  return tmp;
}

namespace {

// Shared by the whole process without a lock, so set it while no other thread is writing files.
WriteFault active_fault;

// Only the last path component is compared, so targets of the same name in different folders all
// match.
bool fault_applies(WriteFault::Kind kind, const std::filesystem::path& target) {
  return active_fault.kind == kind &&
         (active_fault.file_name.empty() || path_from_utf8(active_fault.file_name) == target.filename());
}

[[noreturn]] void fail_writing(const std::filesystem::path& target, std::errc reason) {
  throw std::runtime_error("cannot write " + path_to_utf8(target) + ": " +
                           std::make_error_code(reason).message());
}

// The reason the last C library call gave, or a general one when it left none.
std::errc last_reason() {
  return errno != 0 ? static_cast<std::errc>(errno) : std::errc::io_error;
}

}  // namespace

void set_write_fault(WriteFault fault) { active_fault = std::move(fault); }

// The temporary file is used up either way: renamed on success, removed on failure before the
// throw.
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  std::error_code ec;
  if (fault_applies(WriteFault::Kind::RenameRefused, target))
    ec = std::make_error_code(std::errc::permission_denied);
  else
    ec = platform_detail::rename_over(temporary, target);
  if (ec) {
    // A separate code, so that the removal cannot overwrite the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(openable_path(temporary), ignored);
    throw std::runtime_error("cannot replace " + path_to_utf8(target) + ": " + ec.message());
  }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  write_file_atomically(target, std::vector<std::string_view>{bytes});
}

void write_file_atomically(const std::filesystem::path& target, const std::vector<std::string_view>& pieces) {
  // Checked before the temporary file exists, so there is nothing to clean up.
  if (fault_applies(WriteFault::Kind::PermissionDenied, target)) fail_writing(target, std::errc::permission_denied);
  const std::filesystem::path tmp = temporary_sibling(target);
  const bool no_space = fault_applies(WriteFault::Kind::NoSpace, target);
  // Counts down the bytes that still fit. With 10 to start and pieces of 6 and 8 bytes, the first
  // leaves 4, the second is cut to 4 and the loop stops as full.
  std::size_t room = no_space ? active_fault.bytes_that_fit : SIZE_MAX;
  std::errc reason{};
  {
    // Successful calls need not clear errno, so a value left from earlier work could otherwise be
    // reported as the reason.
    errno = 0;
    std::ofstream out(openable_path(tmp), std::ios::binary | std::ios::trunc);
    if (!out) fail_writing(target, last_reason());
    bool filled_up = false;
    for (std::string_view piece : pieces) {
      const std::string_view written = piece.substr(0, std::min(piece.size(), room));
      out.write(written.data(), static_cast<std::streamsize>(written.size()));
      room -= written.size();
      if (written.size() < piece.size()) {
        filled_up = true;
        break;
      }
      if (!out) break;
    }
    // Pushes out buffered bytes so that a late write error shows here; a real error takes
    // precedence over the simulated full device.
    out.flush();
    if (!out)
      reason = last_reason();
    else if (filled_up)
      reason = std::errc::no_space_on_device;
    // Closing can fail too, and must come before the rename or removal, which Windows can refuse
    // for an open file. An earlier reason is kept.
    out.close();
    if (reason == std::errc{} && !out) reason = last_reason();
  }
  if (reason != std::errc{}) {
    std::error_code ec;
    std::filesystem::remove(openable_path(tmp), ec);
    fail_writing(target, reason);
  }
  replace_file(tmp, target);
}

std::string read_file_bytes(const std::filesystem::path& shown_path) {
  const std::filesystem::path path = openable_path(shown_path);
  // A folder opens as a stream on some systems and reports an absurd size; refuse it here.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw std::runtime_error("cannot read " + path_to_utf8(shown_path) + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_to_utf8(shown_path));
  std::string data;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && std::filesystem::is_regular_file(path, ec)) {
    data.resize(static_cast<std::size_t>(size));
    in.read(data.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken yields fewer bytes; this cuts off the unused
    // zeros.
    data.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Whatever the size did not announce (a growing file, a device) is read in chunks.
  char chunk[65536];
  // A short last chunk fails the read but still has a count: 70000 unannounced bytes can arrive as
  // 65536, then 4464, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
  // The loop normally ends with the end and fail bits set, so only the bad bit means an error.
  if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(shown_path));
  return data;
}

// The bytes after the end of a file up to the end of its last page read as zeros, which gives
// the NUL mark; a file that fills its last page has no such byte and is copied instead.
MappedFile::MappedFile(const std::filesystem::path& shown_path) {
  const std::filesystem::path path = openable_path(shown_path);
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
  // With 4096-byte pages, 10000 bytes leave 1808 in the last page and can be mapped; 8192 leave
  // none and are copied.
  if (regular && !ec && size > 0 && size % platform_detail::page_size() != 0) {
    const platform_detail::FileView view = platform_detail::map_file(path, size);
    if (view.data) {
      data_ = view.data;
      size_ = static_cast<std::size_t>(size);
      mapped_ = size_;
      mapping_ = view.handle;
      return;
    }
  }
  copy_ = read_file_bytes(shown_path);
  // Points into this object's own string, which holds because the class cannot be copied or moved.
  data_ = copy_.c_str();
  size_ = copy_.size();
}

MappedFile::~MappedFile() {
  // A zero length means the bytes belong to copy_, which frees itself.
  if (mapped_) platform_detail::unmap_file({data_, mapping_}, mapped_);
}

void MappedFile::release_pages() const {
  if (mapped_) platform_detail::release_file_pages({data_, mapping_}, mapped_);
}

void MappedFile::release_pages(std::size_t offset, std::size_t length) const {
  // Also keeps the subtraction from mapped_ below from wrapping around.
  if (!mapped_ || offset >= mapped_) return;
  const std::size_t page = platform_detail::page_size();
  // Rounds inward so that pages only partly in the range stay. With 4096-byte pages in a
  // 20000-byte mapping, offset 5000 and length 10000 give 8192 to 12288, one page.
  const std::size_t begin = (offset + page - 1) / page * page;
  // Limiting length to what remains first keeps the sum from overflowing for a huge length.
  const std::size_t end = std::min(mapped_, offset + std::min(length, mapped_ - offset)) / page * page;
  if (begin < end) platform_detail::release_file_pages({data_ + begin, mapping_}, end - begin);
}

std::size_t usable_cpu_count() {
  // hardware_concurrency may return 0 when the count is unknown, while the system's part expects
  // at least 1.
  return platform_detail::usable_cpu_count(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velmora
