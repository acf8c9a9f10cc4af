#pragma once
// Every platform difference lives here: path text conversion, the native path form shown to
// the user, the log's text line ending and atomic replacement of a file.
#include <filesystem>
#include <string>
#include <string_view>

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
// std::runtime_error (with the path) on failure; the temporary file is removed then.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// A fresh temporary name in the target's folder, for writers that produce a file themselves.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);
// Renames the finished temporary file over the target (replacing it).
void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Reads a whole file; throws std::runtime_error on failure.
std::string read_file_bytes(const std::filesystem::path& path);

// Whether the standard error stream is a terminal that can redraw a line in place ("\r" and
// the erase-line sequence); on Windows this also turns the console's sequence handling on.
bool stderr_is_terminal();

}  // namespace velmora
