// Reader figures on synthetic IFC4 models and on the real sample models: file size, open and
// index time against a scan of every byte of the mapped file (the page-cache floor), a full
// pass over every property set's values, the relationships and the inverse references of every object, and peak
// memory.
//
// Usage: bench_ifc_reader [sizes...]     (default 10000 100000 300000)
// Each size runs in a child process of its own so that its peak memory stands alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ifc/step/model.h"
#include "ifc_synth.h"
#include "shared/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::ifc::EntityId;
using velmora::ifc::Model;
using velmora::ifc::StepValue;
using velmora::bench::cpu_seconds;
using velmora::bench::peak_mb;
using velmora::bench::seconds_since;

// The floor: map the file (the page cache's own copy, as the reader does) and touch every
// byte once, counting line breaks with memchr. Copying the file into a fresh string costs
// about 20 times this on a large file, so it is no floor for a reader that maps.
double mapped_scan_seconds(const std::filesystem::path& path, std::size_t* lines) {
  const auto start = Clock::now();
  const velmora::MappedFile file(path);
  const std::string_view bytes = file.bytes();
  std::size_t count = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
    ++count;
    ++p;
  }
  *lines = count;
  return seconds_since(start);
}

// Reads every property set's properties: Name, description attribute, nominal value, unit.
std::size_t read_all_property_sets(const Model& model) {
  std::size_t values = 0;
  for (EntityId pset : model.instances_of("IfcPropertySet")) {
    const StepValue name = model.attribute(pset, 2);
    values += !name.is_null();
    for (const StepValue& p : model.attribute(pset, "HasProperties").items) {
      if (!model.is_a(p.ref, "IfcPropertySingleValue")) continue;
      for (std::size_t i = 0; i < 4; ++i) values += !model.attribute(p.ref, i).is_null();
    }
  }
  return values;
}

int run_one(const std::filesystem::path& path, const char* label) {
  const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  std::size_t lines = 0;
  mapped_scan_seconds(path, &lines);  // once to bring the file into the page cache
  double cpu = cpu_seconds();
  const double floor_s = mapped_scan_seconds(path, &lines);
  const double floor_cpu = cpu_seconds() - cpu;

  cpu = cpu_seconds();
  auto start = Clock::now();
  const auto model = Model::open(path);
  const double open_s = seconds_since(start);
  const double open_cpu = cpu_seconds() - cpu;

  start = Clock::now();
  const std::size_t values = model->has_entity_tables() ? read_all_property_sets(*model) : 0;
  const double pass_s = seconds_since(start);

  // The relationships the walk follows, made while indexing: this reads only the lists.
  start = Clock::now();
  std::size_t relationships = 0;
  if (model->has_entity_tables())
    for (EntityId obj : model->instances_of("IfcObject")) relationships += model->relation_view(obj).size();
  const double relationships_s = seconds_since(start);

  start = Clock::now();
  std::size_t relations = 0;
  if (model->has_entity_tables())
    for (EntityId obj : model->instances_of("IfcObject")) relations += model->inverse_references(obj).size();
  const double inverse_s = seconds_since(start);

  const double peak = peak_mb();
  const double floor_div = floor_s > 0 ? floor_s : 1e-9;
  std::printf(
      "%s: %.1f MB, %zu instances, %zu lines\n"
      "  floor (mapped file, every byte scanned by memchr) %.3f s wall, %.3f s cpu\n"
      "  open+index %.3f s wall (%.1f MB/s, %.1fx floor), %.3f s cpu\n"
      "  property sets pass %.3f s (%.1fx floor, %zu values read)\n"
      "  relationships of every object %.3f s (%.1fx floor, %zu)\n"
      "  inverse references of every object %.3f s (%.1fx floor, %zu)\n"
      "  peak memory %.1f MB = %.2fx file (target under %.1f MB)\n",
      label, file_mb, model->instance_count(), lines, floor_s, floor_cpu, open_s, file_mb / open_s,
      open_s / floor_div, open_cpu, pass_s, pass_s / floor_div, values, relationships_s,
      relationships_s / floor_div, relationships, inverse_s, inverse_s / floor_div,
      relations, peak, peak / file_mb, 1.5 * file_mb + 50.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return run_one(argv[2], argv[3]);

    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 300000};

    const auto dir = velmora::bench::make_temp_folder("velmora_bench_ifc_");
    for (std::size_t n : sizes) {
      const auto path = dir / ("synthetic_" + std::to_string(n) + ".ifc");
      {
        std::ofstream out(path, std::ios::binary);
        velmora::bench::SynthOptions options;
        options.objects = n;
        velmora::bench::write_synthetic_ifc(out, options);
      }
      const std::string command =
          std::string("\"") + argv[0] + "\" --one \"" + path.string() + "\" synthetic-IFC4-" + std::to_string(n);
      if (std::system(command.c_str()) != 0) std::cerr << "run for " << n << " failed\n";
      std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);

    const std::filesystem::path real = std::filesystem::path(VELMORA_SHARED_DIR) / "real-models";
    if (std::filesystem::is_directory(real)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(real))
        if (e.path().extension() == ".ifc") files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        const std::string command =
            std::string("\"") + argv[0] + "\" --one \"" + f.string() + "\" " + f.filename().string();
        if (std::system(command.c_str()) != 0) std::cerr << "run for " << f << " failed\n";
      }
    } else {
      std::cout << "no real models at " << real << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_ifc_reader: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
