#pragma once
// Every platform difference lives behind this header: path text conversion, the native path
// form shown to the user, the forms in which libraries get paths, the log's text line ending,
// atomic replacement of a file, the program's arguments and console text, the window's fonts.
// platform.cpp holds what is the same everywhere; platform_windows.cpp and platform_posix.cpp
// (one of them built, chosen in CMakeLists.txt) each system's own part.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

#ifdef _WIN32
inline constexpr std::string_view TEXT_LINE_ENDING = "\r\n";
#else
inline constexpr std::string_view TEXT_LINE_ENDING = "\n";
#endif

// Paths travel through the program as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// The path as the platform writes it (backslashes on Windows).
std::string native_path_text(const std::filesystem::path& path);
// The path with "/" separators.
std::string generic_path_text(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target and renames it over the target,
// so that a failure never leaves a truncated file under the final name. Throws
// std::runtime_error (with the path and the system's reason) on failure; the temporary file
// is removed then. Every file the program writes (the run's files, the settings file, the
// code data cache) goes through here.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same for a file made of pieces, written one after the other (no joined copy).
void write_file_atomically(const std::filesystem::path& target, const std::vector<std::string_view>& pieces);

// A failure write_file_atomically pretends to meet, for tests of what the callers do then.
struct WriteFault {
  enum class Kind { None, NoSpace, PermissionDenied, RenameRefused };
  Kind kind = Kind::None;
  std::string file_name;           // the target's file name it applies to; empty: every file
  std::size_t bytes_that_fit = 0;  // NoSpace: the device fills up after this many bytes
};
// Replaces the active fault (Kind::None ends it). Not for use outside tests.
void set_write_fault(WriteFault fault);
// A fresh temporary name in the target's folder, for writers that produce a file themselves.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);
// Renames the finished temporary file over the target (replacing it).
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Reads a whole file; throws std::runtime_error on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// A whole file for reading, mapped rather than copied where the system allows, and always
// followed by a NUL byte that readers may use as an end mark. A file the mapping cannot serve
// that way (empty, a whole number of pages long, not a regular file) is read into memory.
// Throws std::runtime_error on failure.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  // Gives the pages read so far back to the system; they are read again from the file when
  // touched. Keeps a long pass over a large file from holding all of it at once.
  void release_pages() const;
  // The same for the whole pages within [offset, offset + length) only: a pass that goes
  // forward gives back what lies behind it.
  void release_pages(std::size_t offset, std::size_t length) const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // length of the mapping; 0 when the bytes are in copy_
  std::string copy_;
  void* mapping_ = nullptr;  // the system's mapping object, where it has one
};

// Whether the standard error stream is a terminal that can redraw a line in place ("\r" and
// the erase-line sequence); on Windows this also turns the console's sequence handling on.
bool stderr_is_terminal();

// The path in a form the system opens at any length: on Windows a path too long for the
// classic limit becomes absolute with the extended-length prefix; unchanged elsewhere.
std::filesystem::path openable_path(const std::filesystem::path& path);
// The same as UTF-8 text, for libraries that take UTF-8 file names (libzip, SQLite).
std::string openable_path_utf8(const std::filesystem::path& path);
// The path for a library that passes char text straight to the C runtime's fopen: on Windows
// in the process code page (UTF-8 under the program's manifest, else the ANSI code page, or
// the short 8.3 form of the folder when a character does not fit); UTF-8 elsewhere.
std::string narrow_path_text(const std::filesystem::path& path);

// The program's arguments as UTF-8 (on Windows read from the wide command line).
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Makes UTF-8 text on std::cout and std::cerr readable: to a Windows console it is written as
// UTF-16, to a pipe or file as the UTF-8 bytes (with "\n" line ends). Nothing to do elsewhere.
void use_utf8_console();

// Where glibc's allocator can back the heap with transparent huge pages but has not been told
// to, restarts the program (the same executable and arguments) with that setting: a large
// model's run otherwise spends a sixth of its processor time in page faults. Returns where
// there is nothing to do or the restart fails. Call before any output or thread.
void restart_with_huge_page_heap(char** argv);
// Has the allocator take memory from the system in large steps (glibc: 64 MiB of address space
// at a time) rather than as each allocation needs it: the rows of a large model otherwise grow
// each converting thread's heap thousands of times. Pages still count only once written.
// Call before any thread; elsewhere nothing.
void grow_heap_in_large_steps();
// Asks that the pages of a large buffer not yet written come as huge pages where the system
// gives them on request (Linux's transparent huge pages in their madvise mode): filling tens
// of MB of fresh memory a small page at a time costs more than the work done on it. Only a
// hint, for a buffer just reserved; buffers under a few MB and other systems are left alone.
void prefer_huge_pages(void* data, std::size_t bytes);

// The processor cores this process may run on (its CPU affinity; on Windows also a job's
// hard CPU rate cap), at least 1; the machine's count where the system does not say.
std::size_t usable_cpu_count();

// Font families for the window, most preferred first (a Japanese UI font follows).
std::vector<std::string> ui_font_families();

}  // namespace velmora
