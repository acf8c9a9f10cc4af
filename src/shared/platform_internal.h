#pragma once
// The system's part of the platform layer: platform_windows.cpp or platform_posix.cpp defines
// these, and platform.cpp builds the part that is the same everywhere on them. Only those
// files include this header.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace velmora::platform_detail {

long current_process_id();

// Renames the temporary file over the target, replacing an existing one; the system's error.
std::error_code rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target);

std::size_t page_size();

// A whole file mapped for reading; data is null where the system would not map it or the file
// is no longer `size` bytes long. handle is the system's mapping object where it has one.
struct FileView {
  const char* data = nullptr;
  void* handle = nullptr;
};
FileView map_file(const std::filesystem::path& path, std::uintmax_t size);
void unmap_file(const FileView& view, std::size_t length);
void release_file_pages(const FileView& view, std::size_t length);

// The cores this process may run on, `machine` (at least 1) where the system does not say.
std::size_t usable_cpu_count(std::size_t machine);

}  // namespace velmora::platform_detail
