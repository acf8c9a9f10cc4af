// Writing the object sheet of a large IFC run into result.xlsx: prints the time.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "output/save_file.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROWS = 100000;

// The columns are added empty, then rows are appended by position, so the 13 values in the loop
// must keep the order and number of IfcObjectColumn::ALL.
Table object_table() {
  Table t;
  for (Name name : IfcObjectColumn::ALL) t.add_column(Value(name), {});
  for (int r = 0; r < ROWS; ++r) {
    // One row in twenty carries an error code, 5,000 of the 100,000; the others hold a missing
    // value there.
    bool error = r % 20 == 0;
    // The id text has 21 characters, so the single digit r % 10 brings it to 22, the length of an
    // IFC GlobalId. Quantities are exact eighths: row 1003 gives 3 / 8.0 = 0.375.
    t.append_row({error ? Value("ED3300-1") : Value::missing(), Value("model_" + std::to_string(r % 3) + ".ifc"),
                  Value("構造物" + std::to_string(r % 12)), Value("IfcBuildingElementProxy"),
                  Value("3vB2YO$MX4xv5uCqZZG05" + std::to_string(r % 10)), Value("オブジェクト" + std::to_string(r)),
                  Value("分類" + std::to_string(r % 40)), Value("工事工種体系_202501_01"),
                  Value("1_2_3_4_" + std::to_string(r % 8 + 1)), Value("土工_掘削_機械_普通_土砂"),
                  Value(static_cast<double>(r % 1000) / 8.0), Value("m3"), Value("1_2_3_4_" + std::to_string(r % 8 + 1))});
  }
  return t;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path folder = bench::make_temp_folder("velmora_bench_output_");
  std::vector<Table> tables{object_table()};

  std::string path = path_to_utf8(folder / "result.xlsx");
  // The table and the path are built before the clocks are read, so the times cover the save
  // alone.
  auto t0 = Clock::now();
  std::clock_t c0 = std::clock();
  _save_xlsx_file(tables, path);
  auto t1 = Clock::now();
  std::clock_t c1 = std::clock();

  // Processor time beside wall time: the machine may be shared.
  std::printf("object sheet %d rows x %zu columns: wall %.1f ms, cpu %.1f ms, file %ju bytes, peak memory %ld KiB\n",
              ROWS, tables[0].column_count(), std::chrono::duration<double, std::milli>(t1 - t0).count(),
              1000.0 * static_cast<double>(c1 - c0) / CLOCKS_PER_SEC,
              static_cast<std::uintmax_t>(fs::file_size(folder / "result.xlsx")), bench::peak_kib());
  // With an error code passed in, a failed removal does not throw after the result is printed.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
