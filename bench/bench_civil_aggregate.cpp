// Civil aggregation and civil estimation XML on a generated civil table.
// Usage: bench_civil_aggregate [cross_sections]   (default 2000, giving 50,000 rows)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "civil/aggregate/civil_aggregate.h"
#include "civil/aggregate/civil_tables.h"
#include "civil/aggregate/civil_xml_builder.h"
#include "output/save_file.h"

using namespace velmora;

namespace {

namespace C = PreprocessedCodedataColumn;
using bench::cpu_ms;
using bench::Lap;
using bench::peak_rss_mb;
using bench::Stopwatch;

// Both generators draw on these codes: make_codedata gives each one its rows, and make_civil
// indexes the list with c from 0 to 4, so every civil row has a code that the code data holds.
const char* const LEVEL4[] = {"11", "12", "13", "14", "15"};

// The five level-4 codes with two answer codes each, plus unrelated rows a real table holds.
Table make_codedata(int filler_rows) {
  // The columns start empty and append_row then supplies one value per column by position, 23 in
  // all. A column added to C::ALL needs its value at the same place in the list below.
  Table t;
  for (Name n : C::ALL) t.add_column(Value(n), {});
  auto add = [&](const std::string& l4, const std::string& answer_code, const std::string& answer_name) {
    std::string code = "1_2_3_4_" + l4;
    t.append_row({Value("1"), Value("道路"), Value("2"), Value("道路改良"), Value("3"), Value("土工"), Value("4"),
                  Value("掘削"), Value(l4), Value("掘削" + l4), Value("m3"), Value("m3"), Value("1"), Value("2"),
                  Value("1"), Value::missing(), Value("土質"), Value("1"), Value(answer_code), Value(answer_name),
                  Value::missing(), Value(code), Value("道路_道路改良_土工_掘削_掘削" + l4)});
  };
  for (const char* l4 : LEVEL4) {
    add(l4, "A_1_1", "砂");
    add(l4, "A_2_4", "礫");
  }
  // Filler codes start at 100, so they can't collide with 11 to 15: i = 0 adds 1_2_3_4_100 with
  // the answer A_9_0.
  for (int i = 0; i < filler_rows; ++i) add(std::to_string(100 + i), "A_9_" + std::to_string(i), "x");
  return t;
}

// A section gets five codes on two sides with two or three rows each. An even section has 2 *
// (2+3+2+3+2) = 24 rows, an odd one 2 * (3+2+3+2+3) = 26, so 2000 sections give the 50,000 rows of
// the default.
std::vector<DfCivil> make_civil(int sections) {
  const char* const answer_sets[] = {"", "A_1_1", "A_1_1,A_2_4"};
  const char* const sides[] = {"L", "R"};
  std::vector<DfCivil> rows;
  for (int i = 0; i < sections; ++i) {
    std::string name = "No." + std::to_string(i);
    std::string sta = std::to_string(i * 20) + ".5";
    for (int c = 0; c < 5; ++c) {
      for (const char* side : sides) {
        int count = (i + c) % 2 ? 3 : 2;
        // For c below 4, k = 0, 1, 2 picks answer sets 0, 1, 0; for c = 4 it picks sets 1, 2, 1.
        // The index therefore stays within the three sets.
        for (int k = 0; k < count; ++k) {
          DfCivil r;
          r.ProjectName = "ベンチ工事";
          r.CrossSectName = name;
          r.CrossSectSta = sta;
          r.Side = side;
          // The decimals vary with section and code: i = 3, c = 2, k = 0 gives "1.23".
          r.LengthArea = std::to_string(k + 1) + "." + std::to_string((i * 7 + c) % 100);
          r.AccountingLength = "20.05";
          r.CodeCriterion = "202501_01";
          r.CodeL0 = "1";
          r.CodeL1 = "2";
          r.CodeL2 = "3";
          r.CodeL3 = "4";
          r.CodeL4 = LEVEL4[c];
          // The third row repeats the first one's answers, so groups get summed.
          r.CodeAnswer = answer_sets[(k % 2) + (c == 4 ? 1 : 0)];
          rows.push_back(std::move(r));
        }
      }
    }
  }
  // The rows were built in section order, so the shuffle gives the sort stage real work. The fixed
  // seed keeps the input the same from run to run.
  std::mt19937 rng(12345);
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

const bench::LapPrinter print_lap{14};

// Processor time to write 64 MB of fresh memory: on a machine where first touches are slow,
// most of the figures below are that cost.
double first_touch_ms_per_64mb() {
  constexpr std::size_t size = 64u << 20;
  double before = cpu_ms();
  // Filling with 1 writes every byte, so each page of the block is really touched.
  std::vector<char> block(size, 1);
  double after = cpu_ms();
  // The volatile read makes the contents of the block count as used, so that the fill is not
  // optimised away.
  volatile char sink = block[size / 2];
  (void)sink;
  return after - before;
}

}  // namespace

int main(int argc, char** argv) {
  int sections = argc > 1 ? std::atoi(argv[1]) : 2000;
  // atoi returns 0 for text that is no number, so such an argument ends here too.
  if (sections <= 0) {
    std::fprintf(stderr, "cross section count must be positive\n");
    return 2;
  }
  Table codedata = codedata_for_civil(make_codedata(10000));
  std::vector<DfCivil> input = make_civil(sections);
  std::printf("civil rows: %zu, cross sections: %d, code data rows: %zu, rss after input: %ld MB\n", input.size(),
              sections, codedata.row_count(), peak_rss_mb());

  // One watch is read only at the end and the other after each stage. Input generation and
  // codedata_for_civil come before both and are in none of the figures.
  Stopwatch total;
  Stopwatch sw;
  std::vector<DfCivil> sorted = _sort_df_civil(input);
  Lap t_sort = sw.lap();
  CodeDict dict_code = _set_system_name_and_create_dict_code(sorted, codedata);
  Lap t_names = sw.lap();
  const std::vector<CivilGroup> groups = _aggregate_groups(sorted);
  Lap t_aggregate = sw.lap();
  CivilDict dict_civil = _create_dict_civil(sorted, groups, dict_code);
  CrossSectDict dict_cross_sect = _create_dict_cross_sect(sorted, groups);
  Lap t_dict = sw.lap();
  std::set<std::string> l1 = {"2"};
  // The dictionary is moved into the builder and must not be used afterwards. The "2" in l1 is the
  // CodeL1 that make_civil gives to every row.
  const std::string bytes = XmlBuilder(std::move(dict_civil), "202501", l1)._write_estimation_xml(dict_cross_sect);
  Lap t_xml = sw.lap();
  Lap t_total = total.lap();

  print_lap("sort", t_sort);
  print_lap("names", t_names);
  print_lap("aggregation", t_aggregate, "  (" + std::to_string(groups.size()) + " groups)");
  print_lap("dictionaries", t_dict);
  print_lap("xml", t_xml, "  (" + std::to_string(bytes.size()) + " bytes)");
  print_lap("total", t_total);
  // Printed before the first-touch probe, whose own 64 MB would otherwise count towards the peak.
  std::printf("peak memory    %8ld MB\n", peak_rss_mb());
  std::printf("first touch of 64 MB fresh memory: %.1f ms cpu\n", first_touch_ms_per_64mb());
  return 0;
}
