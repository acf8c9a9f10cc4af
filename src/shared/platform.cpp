#include "shared/platform.h"

#include "shared/utf8.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef _WIN32
#ifdef __linux__
#include <sched.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX  // keeps std::min and std::max usable
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <streambuf>
#endif

namespace velmora {

void restart_with_huge_page_heap(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  static constexpr std::string_view SETTING = "glibc.malloc.hugetlb";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string_view current = tunables ? tunables : "";
  if (current.find(SETTING) != std::string_view::npos) return;  // set already, by us or the user
  // Only a kernel that gives huge pages on request makes the setting worth a restart.
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(thp, modes) || modes.find("[madvise]") == std::string::npos) return;
  std::string value(current);
  if (!value.empty()) value += ':';
  value += SETTING;
  value += "=1";
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the program carries on with the heap it has.
#else
  (void)argv;
#endif
}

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

namespace {
long current_process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}
}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string suffix = "." + std::to_string(current_process_id()) + "." +
                       std::to_string(stamp) + "." + std::to_string(counter++) + ".tmp";
  std::filesystem::path tmp = target;
  tmp += path_from_utf8(suffix);
  return tmp;
}

namespace {

WriteFault active_fault;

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

void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  std::error_code ec;
#ifdef _WIN32
  // A plain rename refuses an existing target on Windows; this replaces it in one step.
  if (fault_applies(WriteFault::Kind::RenameRefused, target))
    ec = std::make_error_code(std::errc::permission_denied);
  else if (!MoveFileExW(openable_path(temporary).c_str(), openable_path(target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
#else
  if (fault_applies(WriteFault::Kind::RenameRefused, target))
    ec = std::make_error_code(std::errc::permission_denied);
  else
    std::filesystem::rename(temporary, target, ec);
#endif
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(openable_path(temporary), ignored);
    throw std::runtime_error("cannot replace " + path_to_utf8(target) + ": " + ec.message());
  }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  write_file_atomically(target, std::vector<std::string_view>{bytes});
}

void write_file_atomically(const std::filesystem::path& target, const std::vector<std::string_view>& pieces) {
  if (fault_applies(WriteFault::Kind::PermissionDenied, target)) fail_writing(target, std::errc::permission_denied);
  const std::filesystem::path tmp = temporary_sibling(target);
  const bool no_space = fault_applies(WriteFault::Kind::NoSpace, target);
  std::size_t room = no_space ? active_fault.bytes_that_fit : SIZE_MAX;
  std::errc reason{};
  {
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
    out.flush();
    if (!out)
      reason = last_reason();
    else if (filled_up)
      reason = std::errc::no_space_on_device;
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
    data.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Whatever the size did not announce (a growing file, a device) is read in chunks.
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw std::runtime_error("cannot read " + path_to_utf8(shown_path));
  return data;
}

namespace {

std::size_t page_size() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
#endif
}

}  // namespace

// The bytes after the end of a file up to the end of its last page read as zeros, which gives
// the NUL mark; a file that fills its last page has no such byte and is copied instead.
MappedFile::MappedFile(const std::filesystem::path& shown_path) {
  const std::filesystem::path path = openable_path(shown_path);
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
  if (regular && !ec && size > 0 && size % page_size() != 0) {
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER actual{};
      HANDLE mapping = nullptr;
      if (GetFileSizeEx(file, &actual) && static_cast<std::uintmax_t>(actual.QuadPart) == size)
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      CloseHandle(file);  // the mapping keeps the file open
      if (mapping) {
        if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
          data_ = static_cast<const char*>(view);
          size_ = static_cast<std::size_t>(size);
          mapped_ = size_;
          mapping_ = mapping;
          return;
        }
        CloseHandle(mapping);
      }
    }
#else
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info{};
      void* view = MAP_FAILED;
      if (fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) == size)
        view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);  // the mapping keeps the file open
      if (view != MAP_FAILED) {
        data_ = static_cast<const char*>(view);
        size_ = static_cast<std::size_t>(size);
        mapped_ = size_;
        return;
      }
    }
#endif
  }
  copy_ = read_file_bytes(shown_path);
  data_ = copy_.c_str();
  size_ = copy_.size();
}

MappedFile::~MappedFile() {
  if (!mapped_) return;
#ifdef _WIN32
  UnmapViewOfFile(data_);
  CloseHandle(static_cast<HANDLE>(mapping_));
#else
  munmap(const_cast<char*>(data_), mapped_);
#endif
}

void MappedFile::release_pages() const {
  if (!mapped_) return;
#ifdef _WIN32
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(const_cast<char*>(data_), mapped_);
#else
  // The mapping is never written, so dropped pages come back unchanged from the file.
  madvise(const_cast<char*>(data_), mapped_, MADV_DONTNEED);
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
  if (!_isatty(_fileno(stderr))) return false;
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

#ifdef _WIN32
namespace {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

// The text in the ANSI code page, or nothing when a character has no exact counterpart there.
std::optional<std::string> ansi_from_wide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, &lossy);
  return text;
}

std::wstring short_form(const std::wstring& path) {
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetShortPathNameW(path.c_str(), out.data(), n);
  out.resize(n);
  return n == 0 ? path : out;
}

// UTF-8 console output: whole characters are converted to UTF-16 and written with
// WriteConsoleW; an incomplete sequence at the end waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE handle) : handle_(handle) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_.push_back(static_cast<char>(c));
    if (pending_.size() >= 4096) write_complete();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.size() >= 4096) write_complete();
    return n;
  }
  int sync() override {
    write_complete();
    return 0;
  }

 private:
  void write_complete() {
    const std::size_t end = utf8_complete_prefix(pending_);
    std::wstring wide = wide_from_utf8(std::string_view(pending_).substr(0, end));
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(handle_, p, static_cast<DWORD>(std::min<std::size_t>(left, 8192)), &written, nullptr) ||
          written == 0)
        break;
      p += written;
      left -= written;
    }
    pending_.erase(0, end);
  }

  HANDLE handle_;
  std::string pending_;
};

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace
#endif

std::filesystem::path openable_path(const std::filesystem::path& path) {
#ifdef _WIN32
  // 248 rather than 260: creating a folder leaves room for an 8.3 file name.
  const std::wstring& text = path.native();
  if (text.size() < 248 || text.rfind(L"\\\\?\\", 0) == 0) return path;
  // A network path: the library's absolute() does not know "\\server\share" as a root.
  if (text.rfind(L"\\\\", 0) == 0 || text.rfind(L"//", 0) == 0) {
    std::filesystem::path rest(text.substr(2));
    return std::filesystem::path(L"\\\\?\\UNC\\" + rest.lexically_normal().make_preferred().native());
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // The prefix turns off the system's own clean-up of "." and "..", so do it here.
  std::wstring normal = full.lexically_normal().make_preferred().native();
  return std::filesystem::path(L"\\\\?\\" + normal);
#else
  return path;
#endif
}

std::string openable_path_utf8(const std::filesystem::path& path) { return path_to_utf8(openable_path(path)); }

std::string narrow_path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  if (GetACP() == CP_UTF8) return path_to_utf8(path);
  std::filesystem::path p = path;
  p.make_preferred();
  if (auto ansi = ansi_from_wide(p.native())) return *ansi;
  // The file may not exist yet (an output); its folder does, and the folder's short form is ASCII.
  std::wstring whole = short_form(p.native());
  if (auto ansi = ansi_from_wide(whole)) return *ansi;
  std::filesystem::path folder = p.parent_path();
  std::wstring name = p.filename().native();
  if (auto ansi = ansi_from_wide(short_form(folder.native()) + L"\\" + name)) return *ansi;
  return path_to_utf8(path);  // nothing better: the library reports the open failure
#else
  return path_to_utf8(path);
#endif
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void use_utf8_console() {
#ifdef _WIN32
  // Text mode would turn every "\n" into "\r\n" in a pipe or file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Never freed: the streams flush through them until the very end of the program.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(out)) std::cout.rdbuf(new ConsoleBuffer(out));
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (is_console(err)) std::cerr.rdbuf(new ConsoleBuffer(err));
#endif
}

std::size_t usable_cpu_count() {
  const std::size_t machine = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
  // The set must be as large as the kernel's; a larger one is tried while it refuses.
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool known = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = known ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (known) return count > 0 ? static_cast<std::size_t>(count) : machine;
    if (error != EINVAL) break;
  }
  return machine;
#elif defined(_WIN32)
  std::size_t count = machine;
  DWORD_PTR process = 0, system = 0;
  // A process spread over several processor groups gets a zero mask: the machine's count then.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t bits = 0;
    for (DWORD_PTR m = process; m != 0; m &= m - 1) ++bits;
    count = bits;
  }
  // A job with a hard cap on its CPU rate (in hundredths of a percent of the whole machine).
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) && rate.CpuRate > 0) {
    const std::size_t all = std::max<std::size_t>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    const std::size_t capped = (static_cast<std::size_t>(rate.CpuRate) * all + 9999) / 10000;
    count = std::min(count, std::max<std::size_t>(1, capped));
  }
  return std::max<std::size_t>(1, count);
#else
  return machine;
#endif
}

std::vector<std::string> ui_font_families() {
#ifdef _WIN32
  // BIZ UDGothic ships with Windows 10 1809 and later; the others with every Japanese Windows.
  return {"BIZ UDゴシック", "Yu Gothic UI", "Meiryo UI", "MS UI Gothic"};
#else
  return {"BIZ UDゴシック", "Noto Sans CJK JP", "IPAexGothic"};
#endif
}

}  // namespace velmora
