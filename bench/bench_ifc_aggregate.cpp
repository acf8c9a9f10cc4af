// Aggregation and estimation XML for a large synthetic IFC run: prints time per stage and
// peak memory.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ifc/aggregate/create_data.h"
#include "ifc/aggregate/estimation_xml.h"
#include "output/save_file.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

using bench::peak_kib;

// code_of splits an index into 2 top groups of 5 x 5 x 5 x 8 = 1000 codes, so 2000 codes fill both
// groups and no code repeats.
constexpr int CODES = 2000;
constexpr int ROWS = 100000;
constexpr int STRUCTURES = 12;

// Mixed-radix digits of i, with the last level counted from 1: i = 1234 gives 1, 6 % 5 = 1, 30 % 5
// = 0, 154 % 5 = 4 and 2 + 1 = 3, so "1_1_0_4_3".
std::string code_of(int i) {
  return std::to_string(i / 1000) + "_" + std::to_string((i / 200) % 5) + "_" + std::to_string((i / 40) % 5) + "_" +
         std::to_string((i / 8) % 5) + "_" + std::to_string(i % 8 + 1);
}
// Must divide i exactly as code_of does, so that each code keeps one name.
std::string name_of(int i) {
  return "事業" + std::to_string(i / 1000) + "_工種" + std::to_string((i / 200) % 5) + "_種別" +
         std::to_string((i / 40) % 5) + "_細別" + std::to_string((i / 8) % 5) + "_規格" + std::to_string(i % 8 + 1);
}

Table make_codedata() {
  Table t;
  t.add_column(Value("連続体系管理番号"), {});
  t.add_column(Value("連続体系名称"), {});
  t.add_column(Value("積算用単位"), {});
  const char* units[] = {"m3", "m2", "m", "t", "本"};
  // Indexes 0, 97, 194 and so on have no unit, which puts 21 codes on the missing-unit path.
  for (int i = 0; i < CODES; ++i)
    for (int q = 0; q < 3; ++q)  // one row per question, as in the code data
      t.append_row({Value(code_of(i)), Value(name_of(i)), i % 97 == 0 ? Value::missing() : Value(units[i % 5])});
  return t;
}

std::vector<ifc::QuantityRow> make_rows() {
  std::vector<ifc::QuantityRow> rows;
  rows.reserve(ROWS);
  unsigned seed = 12345;
  // Linear congruential step on a fixed seed, wrapping as unsigned arithmetic does, so each run
  // builds the same rows. The comma operator stores the new seed first, then yields 16 of its
  // middle bits.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  for (int r = 0; r < ROWS; ++r) {
    ifc::QuantityRow q;
    int code = static_cast<int>(next() % CODES);
    // Sixteenths are exact in a double, so the inputs carry no rounding: the largest is 9999 / 16
    // = 624.9375.
    q.quantity = Value(static_cast<double>(next() % 10000) / 16.0);
    // About one row in fifty keeps the default structure name. The second draw happens only when a
    // name is set, so adding or moving a draw changes all the rows after it.
    if (next() % 50 != 0) q.structure_name = "構造物" + std::to_string(next() % STRUCTURES);
    q.continuous_code = code_of(code);
    int set = static_cast<int>(next() % 4);  // condition sets of 0 to 3 items
    std::vector<std::string> spec, processed;
    // Answers depend on the code and k alone, so rows of one code differ at most in how many
    // conditions they have, and many share a grouping. Code 7 with two items gives 設問0_回答1 and
    // 設問1_回答2.
    for (int k = 0; k < set; ++k) {
      spec.push_back("設問" + std::to_string(k) + "_回答" + std::to_string((code + k) % 3));
      processed.push_back("1" + std::to_string(k) + "_2_" + std::to_string(k) + "_設問" + std::to_string(k) + "_" +
                          std::to_string((code + k) % 3) + "_回答" + std::to_string((code + k) % 3));
    }
    q.spec = spec;
    q.processed_spec = processed;
    rows.push_back(std::move(q));
  }
  return rows;
}

// Wall time and this process's processor time: the machine may be shared.
struct Stamp {
  Clock::time_point wall = Clock::now();
  std::clock_t cpu = std::clock();
};

void report(const char* stage, const Stamp& a, const Stamp& b) {
  std::printf("%-26s wall %8.1f ms   cpu %8.1f ms\n", stage,
              std::chrono::duration<double, std::milli>(b.wall - a.wall).count(),
              1000.0 * static_cast<double>(b.cpu - a.cpu) / CLOCKS_PER_SEC);
}

}  // namespace

int main() {
  Table codedata = make_codedata();
  std::vector<ifc::QuantityRow> rows = make_rows();
  long before = peak_kib();

  // Each stamp closes one stage and opens the next, so work placed between two of them is charged
  // to a stage. Every stage consumes the result of the one before.
  Stamp t0;
  ifc::AggregateData data = ifc::create_aggregate_data(codedata, rows, "積算用単位");
  Stamp t1;
  ifc::NestedDict dict = ifc::create_dict_from_table(data.xml_table);
  Stamp t2;
  Element xml = ifc::create_xml_from_dict(dict, std::string("工事"), std::string("202501_01"));
  Stamp t3;
  std::string bytes = serialize_estimation_xml(xml);
  Stamp t4;

  // Printed after the last stamp, so output is not timed.
  std::printf("quantity rows %d, codes %d, check rows %zu, xml rows %zu, xml bytes %zu\n", ROWS, CODES,
              data.check_table.row_count(), data.xml_table.rows.size(), bytes.size());
  report("create_aggregate_data", t0, t1);
  report("create_dict_from_table", t1, t2);
  report("create_xml_from_dict", t2, t3);
  report("serialize_estimation_xml", t3, t4);
  report("total", t0, t4);
  std::printf("peak memory %ld KiB (inputs built: %ld KiB)\n", peak_kib(), before);
  return 0;
}
