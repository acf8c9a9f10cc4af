#pragma once
// Shared by the fuzz targets: a scratch folder of the process for inputs the readers take by
// path, the console silenced (progress lines only slow a run down) and the rule for what may
// escape a reader: a std::runtime_error or std::invalid_argument is a clear failure the run
// reports as unexpected; any other logic error (out of range, length) or an allocation failure
// means a check is missing and stops the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace velmora::fuzz {

inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("velmora-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return p;
  }();
  return folder;
}

inline std::filesystem::path write_input(const std::filesystem::path& relative, std::string_view bytes) {
  std::filesystem::path p = scratch_folder() / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
  return p;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void silence_console() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// Runs the body; a clear failure is an accepted answer, anything else is reported and stops.
template <typename Body>
void expect_clear_failure_only(Body&& body) {
  try {
    body();
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected failure: %s\n", e.what());
    std::abort();
  }
}

}  // namespace velmora::fuzz
