// Code data load figures: a generated workbook of N rows under the 21 workbook columns,
// timed as workbook -> table, cache write and cache load; peak memory at the end.
// Usage: bench_codedata [rows]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "codedata/codedata.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

using namespace velmora;

namespace {

using bench::cpu_seconds;
using bench::peak_kib;
using bench::seconds_since;

// Work-type tree rows: a few level-0 businesses, many level-3/4 items, question and answer
// columns as real code data workbooks hold them.
Table generate(std::size_t rows) {
  const std::vector<std::string> l0 = {"道路改良", "河川改修", "砂防", "下水道", "港湾"};
  const std::vector<std::string> l1 = {"道路土工", "舗装工", "排水構造物工", "法面工", "擁壁工", "橋梁下部工"};
  const std::vector<std::string> l2 = {"掘削工", "路体盛土工", "路床盛土工", "残土処理工", "下層路盤工", "上層路盤工",
                                       "表層工", "側溝工", "集水桝工", "植生工"};
  const std::vector<std::string> l3 = {"掘削", "土砂運搬", "敷均し", "締固め", "不陸整正", "アスファルト舗装",
                                       "コンクリート打設", "型枠", "鉄筋", "基礎砕石", "据付", "養生"};
  const std::vector<std::string> l4 = {"土砂", "軟岩", "硬岩", "レキ質土", "粘性土", "再生砕石", "粒度調整砕石",
                                       "密粒度アスコン", "普通コンクリート", "合板型枠", "異形棒鋼", "プレキャスト"};
  const std::vector<std::string> units = {"m3", "m2", "m", "t", "本", "箇所", "式"};
  const std::vector<std::string> questions = {"施工方法", "土質", "運搬距離", "規格", "作業区分"};
  const std::vector<std::string> answers = {"機械施工", "人力施工", "1.0km以下", "1.0km超え", "18-8-40", "D13", "その他"};

  // The cells are built column by column and handed to the table at the end. The position in this
  // list is the position in EXPECTED_COLUMNS, so the order of the blocks below matters.
  std::vector<std::vector<Value>> columns(21);
  for (auto& c : columns) c.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    // Each level steps at its own pace, so the names combine in many ways. Row 37 gives a = 2, b =
    // 1, c = 1, d = 5 and e = 12 % 12 = 0, hence the level numbers 12, 101, 1001, 10005 and
    // 100037.
    std::size_t a = r % l0.size(), b = (r / 5) % l1.size(), c = (r / 30) % l2.size(), d = (r / 7) % l3.size(),
                e = (r / 3) % l4.size();
    columns[0].emplace_back(static_cast<long long>(10 + a));
    columns[1].emplace_back(l0[a]);
    columns[2].emplace_back(static_cast<long long>(100 + b));
    columns[3].emplace_back(l1[b]);
    columns[4].emplace_back(static_cast<long long>(1000 + c));
    columns[5].emplace_back(l2[c]);
    columns[6].emplace_back(static_cast<long long>(10000 + d));
    columns[7].emplace_back(l3[d]);
    // The level-4 number and the answer number in column 18 come from r itself and are unique to
    // the row, while the names repeat. The load thus meets both repeated and distinct text.
    columns[8].emplace_back(static_cast<long long>(100000 + r));
    columns[9].emplace_back(l4[e]);
    columns[10].emplace_back(units[r % units.size()]);
    columns[11].emplace_back(units[(r / 2) % units.size()]);
    columns[12].emplace_back(static_cast<long long>(r % 4 + 1));
    columns[13].emplace_back(r % 3 == 0 ? Value("条件") : Value("規格"));
    columns[14].emplace_back(static_cast<long long>(r % 9 + 1));
    columns[15].emplace_back("Q" + std::to_string(r % 50 + 1));
    columns[16].emplace_back(questions[r % questions.size()]);
    columns[17].emplace_back(static_cast<long long>(r % 12 + 1));
    columns[18].emplace_back("A" + std::to_string(r));
    columns[19].emplace_back(answers[r % answers.size()]);
    // Every fifth row, from row 0 on, has no answer unit, so missing values also go through the
    // workbook and the cache.
    columns[20].emplace_back(r % 5 == 0 ? Value::missing() : Value(units[(r + 3) % units.size()]));
  }
  Table t;
  for (std::size_t i = 0; i < 21; ++i) t.add_column(Value(EXPECTED_COLUMNS[i]), std::move(columns[i]));
  return t;
}

}  // namespace

// The steps build on each other: the workbook is written, read back into a table, that table is
// saved as the cache, and the cache is loaded and compared with it. Each step restarts the wall
// and processor readings.
int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 20000;
  std::filesystem::path folder = bench::make_temp_folder("velmora-bench-codedata-");
  const std::string book = path_to_utf8(folder / "codedata_202501_01.xlsx");
  const std::string cache = codedata_cache_path(book);

  auto start = std::chrono::steady_clock::now();
  double cpu = cpu_seconds();
  // The figure covers building the table in generate as well as writing it.
  write_xlsx({generate(rows)}, path_from_utf8(book));
  double generate_s = seconds_since(start), generate_cpu = cpu_seconds() - cpu;
  // A peak never falls again, so the share of the generation has to be read here, before the loads
  // can raise it.
  long after_generate = peak_kib();

  start = std::chrono::steady_clock::now();
  cpu = cpu_seconds();
  auto [table, code] = _load_excel_file(book);
  double workbook_s = seconds_since(start), workbook_cpu = cpu_seconds() - cpu;
  // Without a table there is nothing to cache or compare; the code returned beside it is printed,
  // or "?" if there is none.
  if (!table) {
    std::fprintf(stderr, "workbook load failed: %s\n", code.value_or("?").c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  cpu = cpu_seconds();
  _save_cache_file(*table, cache);
  double cache_write_s = seconds_since(start), cache_write_cpu = cpu_seconds() - cpu;

  const int loads = 5;
  // Starting far above any real load time lets the first load set both minima. Wall and processor
  // time are minimised separately, so the two best figures may come from different loads.
  double cache_load_s = 1e9, cache_load_cpu = 1e9;
  for (int i = 0; i < loads; ++i) {
    start = std::chrono::steady_clock::now();
    cpu = cpu_seconds();
    std::optional<Table> cached = _load_cache_file(cache);
    // The readings are taken before the comparison below, which is therefore not part of the load
    // time.
    cache_load_s = std::min(cache_load_s, seconds_since(start));
    cache_load_cpu = std::min(cache_load_cpu, cpu_seconds() - cpu);
    // A fast load counts only if it gives back the same table, so any difference ends the
    // benchmark with status 1.
    if (!cached || !(*cached == *table)) {
      std::fprintf(stderr, "cache load differs\n");
      return 1;
    }
  }

  std::printf("rows                      %zu x %zu columns\n", table->row_count(), table->column_count());
  std::printf("workbook size             %.2f MB\n", static_cast<double>(std::filesystem::file_size(path_from_utf8(book))) / 1e6);
  std::printf("cache size                %.2f MB\n", static_cast<double>(std::filesystem::file_size(path_from_utf8(cache))) / 1e6);
  std::printf("                          wall      processor\n");
  std::printf("workbook write (writer)   %.3f s   %.3f s\n", generate_s, generate_cpu);
  std::printf("workbook -> table         %.3f s   %.3f s\n", workbook_s, workbook_cpu);
  std::printf("cache write               %.3f s   %.3f s\n", cache_write_s, cache_write_cpu);
  std::printf("cache load (best of %d)    %.3f s   %.3f s\n", loads, cache_load_s, cache_load_cpu);
  // The single workbook load is divided by the best cache load: 2 s against 0.1 s prints 20.0x.
  std::printf("cache speed-up            %.1fx     %.1fx\n", workbook_s / cache_load_s, workbook_cpu / cache_load_cpu);
  std::printf("peak memory after writing %.1f MB\n", static_cast<double>(after_generate) / 1024.0);
  std::printf("peak memory               %.1f MB\n", static_cast<double>(peak_kib()) / 1024.0);

  // Only the presence of the variable counts, whatever its value.
  if (std::getenv("BENCH_KEEP")) {
    std::printf("kept in %s\n", path_to_utf8(folder).c_str());
    return 0;
  }
  // With an error code the removal does not throw, so a leftover folder doesn't turn a finished
  // benchmark into a failure.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
