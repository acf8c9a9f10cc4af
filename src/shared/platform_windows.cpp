// The platform layer on Windows (built instead of platform_posix.cpp).
#include "shared/platform.h"
#include "shared/platform_internal.h"

#include "shared/utf8.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <streambuf>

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

namespace velmora {

namespace platform_detail {

long current_process_id() { return _getpid(); }

// A plain rename refuses an existing target on Windows; this replaces it in one step.
std::error_code rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  std::error_code ec;
  if (!MoveFileExW(openable_path(temporary).c_str(), openable_path(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
  return ec;
}

std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

FileView map_file(const std::filesystem::path& path, std::uintmax_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER actual{};
  HANDLE mapping = nullptr;
  if (GetFileSizeEx(file, &actual) && static_cast<std::uintmax_t>(actual.QuadPart) == size)
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);  // the mapping keeps the file open
  if (!mapping) return {};
  if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) return {static_cast<const char*>(view), mapping};
  CloseHandle(mapping);
  return {};
}

void unmap_file(const FileView& view, std::size_t) {
  UnmapViewOfFile(view.data);
  CloseHandle(static_cast<HANDLE>(view.handle));
}

void release_file_pages(const FileView& view, std::size_t length) {
  // Unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(const_cast<char*>(view.data), length);
}

std::size_t usable_cpu_count(std::size_t machine) {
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
}

}  // namespace platform_detail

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

// Nothing to do: the heap setting is glibc's.
void restart_with_huge_page_heap(char**) {}

void grow_heap_in_large_steps() {}

// Large pages need a privilege few accounts hold; a buffer takes the pages it is given.
void prefer_huge_pages(void*, std::size_t) {}

bool stderr_is_terminal() {
  if (!_isatty(_fileno(stderr))) return false;
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::filesystem::path openable_path(const std::filesystem::path& path) {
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
}

std::string narrow_path_text(const std::filesystem::path& path) {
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
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
  }
  return {argv, argv + argc};
}

void use_utf8_console() {
  // Text mode would turn every "\n" into "\r\n" in a pipe or file.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Never freed: the streams flush through them until the very end of the program.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(out)) std::cout.rdbuf(new ConsoleBuffer(out));
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (is_console(err)) std::cerr.rdbuf(new ConsoleBuffer(err));
}

std::vector<std::string> ui_font_families() {
  // BIZ UDGothic ships with Windows 10 1809 and later; the others with every Japanese Windows.
  return {"BIZ UDゴシック", "Yu Gothic UI", "Meiryo UI", "MS UI Gothic"};
}

}  // namespace velmora
