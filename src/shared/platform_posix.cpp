// The platform layer on Linux and other POSIX systems (built instead of platform_windows.cpp).
#include "shared/platform.h"
#include "shared/platform_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#ifdef __linux__
#include <sched.h>
#endif
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace platform_detail {

long current_process_id() { return static_cast<long>(getpid()); }

std::error_code rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  return ec;
}

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

FileView map_file(const std::filesystem::path& path, std::uintmax_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info{};
  void* view = MAP_FAILED;
  if (fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) == size)
    view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);  // the mapping keeps the file open
  if (view == MAP_FAILED) return {};
  return {static_cast<const char*>(view), nullptr};
}

void unmap_file(const FileView& view, std::size_t length) { munmap(const_cast<char*>(view.data), length); }

void release_file_pages(const FileView& view, std::size_t length) {
  // The mapping is never written, so dropped pages come back unchanged from the file.
  madvise(const_cast<char*>(view.data), length, MADV_DONTNEED);
}

std::size_t usable_cpu_count(std::size_t machine) {
#ifdef __linux__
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
#endif
  return machine;
}

}  // namespace platform_detail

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

void grow_heap_in_large_steps() {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below two huge pages the hint can back little of the buffer.
  constexpr std::size_t LARGE = std::size_t{4} << 20;
  if (!data || bytes < LARGE) return;
  // The whole pages inside the buffer; the kernel backs their 2 MiB-aligned runs with huge pages.
  const std::uintptr_t page = platform_detail::page_size();
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::filesystem::path openable_path(const std::filesystem::path& path) { return path; }

std::string narrow_path_text(const std::filesystem::path& path) { return path_to_utf8(path); }

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void use_utf8_console() {}

std::vector<std::string> ui_font_families() { return {"BIZ UDゴシック", "Noto Sans CJK JP", "IPAexGothic"}; }

}  // namespace velmora
