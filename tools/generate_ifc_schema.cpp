// Writes the entity tables of src/ifc/schema from the EXPRESS schemas.
// Usage: generate_ifc_schema <folder with IFC2X3.exp, IFC4.exp, IFC4X3_ADD2.exp> <output folder>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ifc_schema_generator.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // Written beside the target and renamed, so an interrupted run leaves the old table intact.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generate_ifc_schema <schema folder> <output folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path in_dir = argv[1];
    const std::filesystem::path out_dir = argv[2];
    for (const auto& source : velmora::tools::schema_sources()) {
      const auto entities = velmora::tools::parse_express(read_text(in_dir / source.express_file));
      write_text(out_dir / source.output_file, velmora::tools::generate_table_source(source, entities));
      std::cout << source.output_file << ": " << entities.size() << " entities\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "generate_ifc_schema: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
