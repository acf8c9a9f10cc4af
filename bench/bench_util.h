#pragma once
// Measuring helpers shared by the benchmarks: peak memory and processor time of this process
// (getrusage), wall time, laps of both, and a fresh folder for generated inputs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

inline rusage self_usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// Peak resident memory of this process in KiB (getrusage gives kilobytes on Linux).
inline long peak_kib() { return self_usage().ru_maxrss; }
// The same in MB, with fractions.
inline double peak_mb() { return static_cast<double>(peak_kib()) / 1024.0; }
// The same in whole MB.
inline long peak_rss_mb() { return peak_kib() / 1024; }

// Processor time of this process (user + system): steadier than wall time on a busy machine.
inline double cpu_seconds() {
  const rusage usage = self_usage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
inline double cpu_ms() {
  const rusage usage = self_usage();
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall and processor time in milliseconds.
struct Lap {
  double wall = 0, cpu = 0;
};

// Wall time, and processor time, which other jobs on a shared machine inflate much less.
// Each lap is the time since the previous one (or since the stopwatch was made).
class Stopwatch {
 public:
  Lap lap() {
    const auto now = Clock::now();
    const double cpu = cpu_ms();
    Lap l{std::chrono::duration<double, std::milli>(now - last_).count(), cpu - last_cpu_};
    last_ = now;
    last_cpu_ = cpu;
    return l;
  }

 private:
  Clock::time_point last_ = Clock::now();
  double last_cpu_ = cpu_ms();
};

// Prints one lap per line, its label left-aligned in a column of the given width.
struct LapPrinter {
  int width = 12;
  void operator()(const char* what, Lap l, const std::string& note = "") const {
    std::printf("%-*s %8.1f ms wall %8.1f ms cpu%s\n", width, what, l.wall, l.cpu, note.c_str());
  }
};

// A new folder under the system's temporary folder, named by the prefix and the clock.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  const auto folder =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace velmora::bench
