// Writes the seed corpora of the fuzz targets from the test fixtures:
//   make_fuzz_seeds tests/fuzz/corpus
// One folder per target; each seed is a small valid input of that target.
#include <sqlite3.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "civil/xlsx_file_processor.h"
#include "codedata/codedata.h"
#include "fixtures/landxml_builder.h"
#include "fixtures/run_inputs.h"
#include "fixtures/temp_folder.h"
#include "fixtures/xlsx_builder.h"
#include "fuzz_civil.h"
#include "table/xlsx.h"
#include "workspace/settings.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

void put(const fs::path& root, const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::FILE* f = std::fopen((root / target / name).string().c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write seed " + target + "/" + name);
}

std::string to_shift_jis(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2 + 16, '\0');
  int32_t n = ucnv_convert("Shift_JIS", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                           static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("cannot convert to Shift_JIS");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<Value> civil_header() {
  std::vector<Value> h;
  for (Name n : CivilXlsxProcessor::REQUIRED_COLUMNS) h.emplace_back(n);
  return h;
}

// A row of the given length or area (its fifth column) and sixth column as written.
std::vector<Value> civil_row(const std::string& section, Value length_area, Value sixth = Value(20)) {
  return {Value("工事A"), Value(section), Value(0), Value("left"), std::move(length_area), std::move(sixth),
          Value("202501_01"), Value("1"), Value("2"), Value("3"), Value("4"), Value("5"), Value("Q_1_1")};
}

// A wall whose name holds U+FFFE (written \X2\FFFE\X0\), in a project whose long name holds it too.
fixtures::IfcText unwritable_text_model() {
  fixtures::IfcText ifc("IFC4", true, "工事\xEF\xBF\xBE");
  int storey = ifc.storey("A1橋台");
  int wall = ifc.element("IFCWALL", "A1\xEF\xBF\xBE");
  ifc.contain(storey, {wall});
  ifc.attach(wall, ifc.pset("工事工種体系_202504_01",
                            {ifc.single("体系コード", fixtures::CODE, fixtures::IfcText::label(fixtures::NAME)),
                             ifc.single("数量", fixtures::CODE, "IFCREAL(12.5)", ifc.si_unit("CUBIC_METRE")),
                             ifc.single("規格_1_コンクリート規格", "Q1_1_2", fixtures::IfcText::label("2_24-8-25"))}));
  return ifc;
}

fixtures::IfcText mvd02_model() {
  fixtures::IfcText ifc("IFC2X3");
  int storey = ifc.storey("A1橋台");
  int wall = ifc.element("IFCWALL", "Wall 1");
  ifc.contain(storey, {wall});
  ifc.attach(wall, ifc.pset("数量情報_202504_01",
                            {ifc.single("体系コード", "説明", fixtures::IfcText::label(fixtures::CODE)),
                             ifc.single("数量", "数量の説明", "IFCINTEGER(3)"),
                             ifc.single("コンクリート規格", "設問の説明", fixtures::IfcText::label("24-8-25"))}));
  return ifc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  fixtures::TempFolder scratch;

  // Workbooks: the code data workbook, a civil workbook, and odd cell layouts.
  const auto codedata_book = scratch / "codedata_202504_01.xlsx";
  fixtures::write_workbook(codedata_book, fixtures::small_codedata());
  const std::string codedata_bytes = fixtures::TempFolder::read(codedata_book);
  const auto civil_book = scratch / "civil.xlsx";
  fixtures::write_workbook(civil_book,
                           {civil_header(), civil_row("No.1", Value(12.5)), civil_row("No.2", Value(3.25))});
  const std::string civil_bytes = fixtures::TempFolder::read(civil_book);
  const auto odd_book = scratch / "odd.xlsx";
  fixtures::write_raw_workbook(odd_book,
                               fixtures::sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                                   "<c r=\"C1\" t=\"inlineStr\"><is><t>B</t></is></c></row>"
                                                   "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c>"
                                                   "<c r=\"B3\" t=\"e\"><v>#N/A</v></c><c r=\"C3\"><f>1+1</f><v>2</v></c></row>"),
                               {"<t>A</t>"});

  // The program's own check workbook form: escaped characters (controls, U+FFFE, literal
  // escapes), blank styled cells, shared strings, numbers in their shortest text.
  const auto own_book = scratch / "own.xlsx";
  {
    Table own;
    const Value m = Value::missing();
    own.add_column("", {"a\x01" "b\r", "", "No.0_xFFFE_", "A1\xEF\xBF\xBE", "A1\xEF\xBF\xBE", "\xEF\xBF\xBF"});
    own.add_column("エラーコード", {"ED3701-2", "", m, "ED3701-2", "", "ED3401-2"});
    own.add_column("数量", {0.1 + 0.2, 123456789012345678.0, m, -0.0, 1e-300, 12.0});
    write_xlsx({own}, own_book, nullptr, {"エラーコード"});
  }

  // Values that pass their checks at the edges: an exponent far below any quantity, an
  // exponent form with a point, a name holding U+FFFE in the cell's escaped form.
  const auto edge_book = scratch / "civil_edges.xlsx";
  fixtures::write_workbook(edge_book, {civil_header(), civil_row("No.0_xFFFE_", Value("1.0e-20000"), Value("1.5e3")),
                                       civil_row("No.1", Value("1.5e3"), Value("1.0e-20000"))});
  const std::string edge_bytes = fixtures::TempFolder::read(edge_book);
  // Lengths and areas of more than 28 digits, written and summed.
  const auto big_book = scratch / "civil_big.xlsx";
  const std::vector<Value> nines = civil_row("No.2", Value("999999999999999999999999999.9"));
  fixtures::write_workbook(big_book,
                           {civil_header(), civil_row("No.1", Value("1.5e30"), Value("1.5e30")), nines, nines});

  put(root, "xlsx_reader", "codedata.xlsx", codedata_bytes);
  put(root, "xlsx_reader", "own_writer.xlsx", fixtures::TempFolder::read(own_book));
  put(root, "civil_workbook", "civil_edges.xlsx", edge_bytes);
  put(root, "civil_workbook", "civil_big.xlsx", fixtures::TempFolder::read(big_book));
  put(root, "xlsx_reader", "civil.xlsx", civil_bytes);
  put(root, "xlsx_reader", "odd_cells.xlsx", fixtures::TempFolder::read(odd_book));
  put(root, "codedata_workbook", "codedata.xlsx", codedata_bytes);
  put(root, "civil_workbook", "civil.xlsx", civil_bytes);

  // The cache the loader writes for the code data workbook.
  CodedataResult loaded = open_codedata_file(codedata_book.string());
  if (loaded.status != "ok") throw std::runtime_error("the seed code data workbook does not load");
  // Small pages keep the seed small; the reader takes any page size.
  const std::string cache = codedata_cache_path(codedata_book.string());
  sqlite3* db = nullptr;
  if (sqlite3_open(cache.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM;", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot compact the seed cache");
  sqlite3_close(db);
  put(root, "codedata_cache", "codedata.sqlite", fixtures::TempFolder::read(cache));

  // J-LandXML: the first byte chooses the declaration (0 none, 1 UTF-8, 2 Shift_JIS, else as is).
  fixtures::LandXmlDocument document;
  fixtures::LandXmlCrossSect second;
  second.name = "No.2";
  second.sta = "20";
  fixtures::LandXmlSurface slope;
  slope.name = "SlopeFill";
  slope.area = "3.5";
  slope.features = {fixtures::quantity_properties({"Q_1_1"})};
  slope.features[0].push_back({"length", "4.25"});
  second.surfaces.push_back(slope);
  document.cross_sections.push_back(second);
  document.encoding.reset();
  const std::string body = document.text();
  put(root, "landxml", "plain.xml", std::string(1, '\0') + body);
  put(root, "landxml", "utf8.xml", std::string(1, '\1') + body);
  put(root, "landxml", "shift_jis.xml", std::string(1, '\2') + to_shift_jis(body));
  document.encoding = "UTF-8";
  put(root, "landxml", "own_declaration.xml", std::string(1, '\3') + document.text());
  // Exponent forms at the edges of the exact reading, and a document that declares an entity.
  fixtures::LandXmlDocument edges;
  edges.cross_sections.front().surfaces.front().area = "1.0e-20000";
  edges.cross_sections.push_back(second);
  edges.cross_sections.back().surfaces.front().area = "1.5e3";
  edges.encoding.reset();
  put(root, "landxml", "exponents.xml", std::string(1, '\0') + edges.text());
  fixtures::LandXmlDocument large;
  large.cross_sections.front().surfaces.front().area = "1.5e30";
  large.cross_sections.front().surfaces.front().features = {
      fixtures::quantity_properties({}, std::vector<std::string>{"1", "2", "3", "4", "5"}, "1.5e30")};
  large.encoding.reset();
  put(root, "landxml", "beyond_28_digits.xml", std::string(1, '\0') + large.text());
  const std::string declared = edges.text();
  const std::size_t root_element = declared.find("<LandXML");
  put(root, "landxml", "entity_declaration.xml",
      std::string(1, '\0') + declared.substr(0, root_element) + "<!DOCTYPE LandXML [<!ENTITY note \"x\">]>" +
          declared.substr(root_element));

  // Settings: the default record and one with every key set.
  put(root, "settings", "default.json", config_to_text(default_config("codedata_202504_01.xlsx")));
  ConfigRecord config = default_config("codedata_202504_01.xlsx");
  update_config(config, "codedata_202504_01.xlsx", "IFC", "C:/models/a.ifc;C:/models/b.ifc");
  update_config(config, "codedata_202504_01.xlsx", "J-LandXML", "C:/models/c.xml");
  put(root, "settings", "chosen.json", config_to_text(config));

  // IFC: the v1.3 layout in IFC4 and the v0.2 layout in IFC2X3.
  put(root, "ifc_run", "mvd13_ifc4.ifc", fixtures::wall_model().text());
  put(root, "ifc_run", "mvd02_ifc2x3.ifc", mvd02_model().text());
  // A real beyond a double's range as the quantity, and texts the estimation XML cannot carry.
  put(root, "ifc_run", "real_beyond_range.ifc", fixtures::wall_model("IFCREAL(1.E400)").text());
  put(root, "ifc_run", "unwritable_texts.ifc", unwritable_text_model().text());
  // Integers beyond 64 bits as the quantity, typed and as a measure.
  put(root, "ifc_run", "integer_beyond_64_bits.ifc", fixtures::wall_model("IFCINTEGER(99999999999999999999)").text());
  put(root, "ifc_run", "measure_integer_beyond_64_bits.ifc",
      fixtures::wall_model("IFCVOLUMEMEASURE(99999999999999999999)").text());
  return 0;
}
