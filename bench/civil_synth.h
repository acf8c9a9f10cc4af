/*
 * Three generators share one set of codes: the fixed levels 1, 2, 3, 4 and the LEVEL4 entries go
 * into the code table, the XML and the workbook alike, which is what makes the inputs match. A
 * change to a code or an answer in one generator has to be made in the others too. The generators
 * do not call each other and may run in any order. Their content depends on the arguments alone,
 * so repeated runs measure the same input.
 */
#pragma once
// Generated civil inputs for benchmarks: a J-LandXML file of N cross sections with eight
// quantity surfaces each (UTF-8 or Shift_JIS), a civil quantity workbook of N rows, and code
// data that matches both (four level-4 codes with two answers each, plus filler rows a real
// table holds).
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unicode/ucnv.h>
#include <xlsxwriter.h>

#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora::bench {

// Both inputs write this as their code criterion; the table from make_codedata has no cell for it.
inline constexpr const char* CODE_VERSION = "202501_01";
// The loops below pick entries with % 4, so a change in length must be carried into them.
inline const char* const LEVEL4[] = {"11", "12", "13", "14"};

// Four level-4 codes with two answers each, and filler rows a real table holds.
inline Table make_codedata(int filler_rows) {
  Table t;
  for (Name n : PreprocessedCodedataColumn::ALL) t.add_column(Value(n), {});
  // Values go in by position, 23 to a row, in the order of PreprocessedCodedataColumn::ALL. The
  // last two join the five levels: l4 "11" gives the code 1_2_3_4_11.
  auto add = [&](const std::string& l4, const std::string& answer_code, const std::string& answer_name) {
    t.append_row({Value("1"), Value("道路"), Value("2"), Value("道路改良"), Value("3"), Value("土工"), Value("4"),
                  Value("掘削"), Value(l4), Value("掘削" + l4), Value("m3"), Value("m3"), Value("1"), Value("2"),
                  Value("1"), Value::missing(), Value("土質"), Value("1"), Value(answer_code), Value(answer_name),
                  Value::missing(), Value("1_2_3_4_" + l4), Value("道路_道路改良_土工_掘削_掘削" + l4)});
  };
  for (const char* l4 : LEVEL4) {
    add(l4, "A_1_1", "砂");
    add(l4, "A_2_4", "礫");
  }
  // Filler codes start at 100 to stay clear of 11 to 14, and their A_9_ answers occur in neither
  // input. The table has 8 + filler_rows rows.
  for (int i = 0; i < filler_rows; ++i) add(std::to_string(100 + i), "A_9_" + std::to_string(i), "x");
  return t;
}

// A UTF-8 text in another encoding (ICU's converter name).
inline std::string encoded(const std::string& utf8, const char* encoding) {
  // Windows-31j needs at most two bytes for a character, so twice the UTF-8 length is room enough;
  // a target that overflows the buffer ends in the exception below.
  std::string out(utf8.size() * 2 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot encode: ") + u_errorName(status));
  // Drops the unused zero bytes: n is the number of bytes converted.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Streams the document to the file so that generating it costs no memory of note. The
// declared encoding is UTF-8 or Shift_JIS; the Japanese texts are written in it.
inline void write_landxml(const std::filesystem::path& path, int sections, const std::string& encoding = "UTF-8") {
  // The test is for the exact text "UTF-8"; with another name the texts become windows-31j,
  // Microsoft's form of Shift_JIS, while the XML declaration repeats the name as given.
  auto text = [&](const char* utf8) { return encoding == "UTF-8" ? std::string(utf8) : encoded(utf8, "windows-31j"); };
  // Converted once, ahead of the loop, so the number of sections adds no conversions.
  const std::string project = text("ベンチ工事"), alignment = text("本線"), quantity = text("数量"), shown = text("表示");
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"" << encoding << "\"?>\n"
      << "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\" version=\"1.2\">\n"
      << " <Project name=\"" << project << "\"><Feature code=\"MlitLandXml\">"
      << "<Property label=\"applicationCriterion\" value=\"MlitLandXmlVer.1.8\"/></Feature></Project>\n"
      << " <Alignments><Alignment name=\"" << alignment << "\"><CrossSects>\n";
  const char* const names[] = {"areaFill", "areaCut", "SlopeFill", "SlopeCut"};
  const char* const sides[] = {"left", "right"};
  for (int i = 0; i < sections; ++i) {
    out << "  <CrossSect name=\"No." << i << "\" sta=\"" << i * 20 << ".5\">\n";
    // The surface number s sets everything: s % 4 the name and level-4 code, s / 4 the side. For s
    // = 6 that is SlopeFill, right, code 13, length 8.25 and one answer.
    for (int s = 0; s < 8; ++s) {
      const bool area = s % 4 < 2;
      out << "   <DesignCrossSectSurf name=\"" << names[s % 4] << "\" desc=\"" << quantity << "\" side=\"" << sides[s / 4]
          << "\"";
      // Fill and cut surfaces carry their quantity as an attribute, slopes as a length property
      // further down. Surface 5 of section 7 has area 6.7.
      if (area) out << " area=\"" << (s + 1) << "." << (i % 100) << "\"";
      // The first, named feature holds a colour only; the quantity properties follow in a second
      // feature without a name.
      out << ">\n    <CrossSectPnt code=\"p\">0.000 0.000 3.500 -0.070</CrossSectPnt>\n"
          << "    <Feature name=\"" << shown << "\"><Property label=\"color\" value=\"red\"/></Feature>\n    <Feature>\n";
      if (!area) out << "     <Property label=\"length\" value=\"" << (s + 2) << ".25\"/>\n";
      out << "     <Property label=\"accountingLength\" value=\"20\"/>\n"
             "     <Property label=\"codeCriterion\" value=\""
          << CODE_VERSION
          << "\"/>\n"
             "     <Property label=\"codeL0\" value=\"1\"/>\n     <Property label=\"codeL1\" value=\"2\"/>\n"
             "     <Property label=\"codeL2\" value=\"3\"/>\n     <Property label=\"codeL3\" value=\"4\"/>\n"
             "     <Property label=\"codeL4\" value=\""
          << LEVEL4[s % 4] << "\"/>\n     <Property label=\"itemAnswer\" value=\"A_1_1\"/>\n";
      // Odd surfaces get a second answer as a repeated property with the same label.
      if (s % 2) out << "     <Property label=\"itemAnswer\" value=\"A_2_4\"/>\n";
      out << "    </Feature>\n   </DesignCrossSectSurf>\n";
    }
    out << "  </CrossSect>\n";
  }
  out << " </CrossSects></Alignment></Alignments>\n</LandXML>\n";
}

inline void write_workbook(const std::filesystem::path& path, int rows) {
  lxw_workbook_options options = {};
  // In this mode libxlsxwriter keeps just the current row in memory, so rows must be written from
  // top to bottom.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(path.string().c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  const char* const header[] = {"ProjectName", "CrossSectName", "CrossSectSta", "Side", "LengthArea",
                                "AccountingLength", "CodeCriterion", "CodeL0", "CodeL1", "CodeL2", "CodeL3",
                                "CodeL4", "CodeAnswer", "Note"};
  for (lxw_col_t c = 0; c < 14; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
  // Rows take one answer, two in one cell, or none, in turn.
  const char* const answers[] = {"A_1_1", "A_2_4,A_1_1", ""};
  for (int i = 0; i < rows; ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    // Ten rows share a section: row i = 25 belongs to No.2 at 2 * 20 + 0.5 = 40.5, the station
    // No.2 has in the XML.
    const int section = i / 10;
    const std::string name = "No." + std::to_string(section);
    const std::string l4 = LEVEL4[i % 4];
    const char* answer = answers[i % 3];
    worksheet_write_string(sheet, r, 0, "ベンチ工事", nullptr);
    worksheet_write_string(sheet, r, 1, name.c_str(), nullptr);
    worksheet_write_number(sheet, r, 2, section * 20 + 0.5, nullptr);
    worksheet_write_string(sheet, r, 3, i % 2 ? "right" : "left", nullptr);
    worksheet_write_number(sheet, r, 4, 1.25 + i % 7, nullptr);
    worksheet_write_number(sheet, r, 5, 20, nullptr);
    worksheet_write_string(sheet, r, 6, CODE_VERSION, nullptr);
    worksheet_write_string(sheet, r, 7, "1", nullptr);
    worksheet_write_string(sheet, r, 8, "2", nullptr);
    worksheet_write_string(sheet, r, 9, "3", nullptr);
    worksheet_write_string(sheet, r, 10, "4", nullptr);
    worksheet_write_string(sheet, r, 11, l4.c_str(), nullptr);
    // For the empty answer the cell is left unwritten.
    if (*answer) worksheet_write_string(sheet, r, 12, answer, nullptr);
    worksheet_write_string(sheet, r, 13, "備考", nullptr);
  }
  // Closing puts the .xlsx file together and frees the workbook and its sheet.
  workbook_close(workbook);
}

}  // namespace velmora::bench
