/*
 * Holds the fast scanner for sheet XML to the answers of the full parser. The first test writes
 * each variant as a workbook and reads it twice, with the scanner allowed and with it forbidden,
 * so the parser's cells or error are the yardstick and no expected table is written out. The next
 * two call scan_xml_part directly with a byte source they control, to move the ends of reads and
 * to make reads fail. The last one covers the cell-by-cell reader, where a late change from
 * scanner to parser is not possible because cells have already reached the sink.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/xlsx_builder.h"
#include "table/sheet_xml_scan.h"
#include "table/value_print.h"
#include "table/xlsx.h"

namespace velmora {
namespace {

using fixtures::TempFolder;

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The prefixes bound here decide several cases: x14ac is declared, so names that carry it are
// legal, while the q used by one case is bound nowhere.
const std::string ROOT =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">";
const std::string HEADER =
    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>";

// The header takes row 1, so callers pass rows from 2 on, and sheet row 2 becomes data row 0. The
// document is complete when returned, which lets a case append to it or cut bytes off its end.
std::string sheet(const std::string& rows) { return DECLARATION + ROOT + "<sheetData>" + HEADER + rows + "</sheetData></worksheet>"; }

// The sheet read by the parser alone, or its error.
struct Outcome {
  // Stays empty when the read throws. Two failed reads therefore have equal tables, and only the
  // error text can tell them apart.
  std::optional<Table> table;
  std::string error;
};

// Catches XlsxError alone, so an exception of another type escapes and fails the test. The flag
// pointer goes straight through to the reader and is null for the parser-only reading.
Outcome read(const std::filesystem::path& book, bool allow_scanner, bool* scanned) {
  Outcome out;
  try {
    out.table = read_xlsx_first_sheet(book, allow_scanner, scanned);
  } catch (const XlsxError& e) {
    out.error = e.what();
  }
  return out;
}

// Every variant reads as the parser reads it, cells or error, and the scanner reads those it
// understands itself.
TEST(SheetXmlScan, ReadsEveryVariantAsTheParser) {
  struct Case {
    const char* what;
    std::string xml;
    // Whether the scanner gets through the XML unaided. It is true even for well-formed XML with
    // bad cell content, such as the reference 2A; the check in the loop then expects the reported
    // flag to be false because of the error.
    bool scanned;
    // Bodies of the shared string items in index order: in the second case a cell holding 1 gets
    // the item with y and a cell holding 0 the one with x.
    std::vector<std::string> shared = {};
  };
  // The character 壁 does not occur in the text before this row, so a search for it finds the cell
  // text. Cutting one byte after that position leaves only the first of its three UTF-8 bytes.
  const std::string text_rows =
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>壁</t></is></c><c r=\"B2\"><v>2.5</v></c></row>";
  // Some neighbours differ in one detail: the capital X in &#X41; is not XML, whereas &#49;&#x32;
  // is and gives the number 12. In the case with references in attributes, they spell row 2, cell
  // A2 and type inlineStr. A false flag covers both broken XML and legal XML that the scanner
  // leaves to the parser, such as comments, CDATA, carriage returns and prefixed elements.
  const std::vector<Case> cases = {
      {"inline strings and numbers", sheet(text_rows), true},
      {"shared strings", sheet("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>0</v></c></row>"),
       true, {"<t>x</t>", "<t xml:space=\"preserve\"> y </t>"}},
      {"the five entities",
       sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a&amp;b&lt;c&gt;d&quot;e&apos;</t></is></c></row>"), true},
      {"character references",
       sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&#x65E5;&#26412;&#X41;</t></is></c></row>"), false},
      {"character references, small x",
       sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&#x65E5;&#26412;&#x1F600;&#9;</t></is></c>"
             "<c r=\"B2\"><v>&#49;&#x32;</v></c></row>"),
       true},
      {"references in attributes",
       sheet("<row r=\"&#50;\"><c r=\"A&#x32;\" t=\"inline&#83;tr\"><is><t>q</t></is></c><c r='B2' t=\"&quot;\"><v>1</v></c></row>"),
       true},
      {"empty cells and values",
       sheet("<row r=\"2\"><c r=\"A2\"/><c r=\"B2\" t=\"s\"></c></row><row r=\"3\"><c r=\"A3\"><v></v></c><c r=\"B3\"><v/></c></row>"
             "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is/></c><c r=\"B4\"><v>7</v></c></row>"),
       true},
      {"rows and cells without references",
       sheet("<row><c t=\"inlineStr\"><is><t>p</t></is></c><c><v>3</v></c></row><row><c/><c><v>4</v></c></row>"), true},
      {"blanks between elements, attributes spread",
       sheet("\n  <row  r = \"2\"\n spans=\"1:2\" x14ac:dyDescent='0.25' >\n    <c r=\"A2\"\tt=\"str\">\n <f>1+1</f>"
             "<v>2</v></c>\n <c r=\"B2\" t=\"b\"><v>1</v></c >\n  </row>\n"),
       true},
      {"phonetic runs and rich text",
       sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>漢</t></r><r><t>字</t></r>"
             "<rPh sb=\"0\" eb=\"1\"><t>かん</t></rPh></is></c><c r=\"B2\" t=\"e\"><v>#DIV/0!</v></c></row>"),
       true},
      {"no declaration, byte-order mark", "\xEF\xBB\xBF" + ROOT + "<sheetData>" + HEADER + text_rows + "</sheetData></worksheet>\n",
       true},
      {"escaped characters of the workbook",
       sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a_x000D_b_x005F_x</t></is></c><c r=\"B2\" t=\"inlineStr\"><is><t>NA</t></is></c></row>"),
       true},
      {"prefixed elements",
       DECLARATION + "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
           "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c></x:row>"
           "<x:row r=\"2\"><x:c r=\"A2\"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       false},
      {"a later prefixed element", sheet("<row r=\"2\"><c r=\"A2\"><v>1</v></c><x14ac:c r=\"B2\"><v>2</v></x14ac:c></row>"), false},
      {"a prefixed attribute on a cell", sheet("<row r=\"2\"><c x14ac:r=\"B2\"><v>1</v></c></row>"), true},
      {"an undeclared prefix", sheet("<row r=\"2\"><c r=\"A2\" q:t=\"s\"><v>1</v></c></row>"), false},
      {"a namespace name that is no URI",
       DECLARATION + "<worksheet xmlns=\"urn:m\" xmlns:r=\"urn :r\"><sheetData>" + HEADER + "</sheetData></worksheet>", false},
      {"a default namespace that is no URI",
       DECLARATION + "<worksheet xmlns=\"urn]:m\"><sheetData>" + HEADER + "</sheetData></worksheet>", false},
      {"the namespace of XML as the default",
       DECLARATION + "<worksheet xmlns=\"http://www.w3.org/XML/1998/namespace\"><sheetData>" + HEADER +
           "</sheetData></worksheet>",
       false},
      {"document type", DECLARATION + "<!DOCTYPE worksheet>" + ROOT + "<sheetData>" + HEADER + "</sheetData></worksheet>", false},
      {"CDATA", sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t><![CDATA[a<b]]></t></is></c><c r=\"B2\"><v>1</v></c></row>"),
       false},
      {"a comment", sheet("<row r=\"2\"><!-- note --><c r=\"A2\"><v>1</v></c></row>"), false},
      {"a processing instruction", sheet("<row r=\"2\"><?pi x?><c r=\"A2\"><v>1</v></c></row>"), false},
      {"carriage returns", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a\r\nb\rc</v></c></row>"), false},
      {"a blank other than space in an attribute", sheet("<row r=\"2\"><c r=\"A2\" t=\"inline\nStr\"><is><t>x</t></is></c></row>"),
       false},
      {"another encoding declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + ROOT + "<sheetData>" + HEADER + "</sheetData></worksheet>", false},
      {"truncated in a tag", sheet(text_rows).substr(0, sheet(text_rows).size() - 40), false},
      {"truncated in a text", sheet(text_rows).substr(0, sheet(text_rows).find("壁") + 1), false},
      {"nothing", "", false},
      {"mismatched end tag", sheet("<row r=\"2\"><c r=\"A2\"><v>1</c></v></row>"), false},
      {"an undefined entity", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a&nbsp;b</v></c></row>"), false},
      {"an ampersand alone", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a & b</v></c></row>"), false},
      {"a reference to no character", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>&#0;&#xD800;</v></c></row>"), false},
      {"a control character", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a\x01" "b</v></c></row>"), false},
      {"bytes that are not UTF-8", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a\xC3(b\xE5\xA3</v></c></row>"), false},
      {"an encoded surrogate", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>\xED\xA0\x80</v></c></row>"), false},
      {"the end of a CDATA section in text", sheet("<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a]]>b</v></c></row>"), false},
      {"a '<' in an attribute", sheet("<row r=\"2\"><c r=\"A<2\"><v>1</v></c></row>"), false},
      {"an attribute twice", sheet("<row r=\"2\"><c r=\"A2\" r=\"B2\"><v>1</v></c></row>"), false},
      {"attributes run together", sheet("<row r=\"2\"><c r=\"A2\"t=\"s\"><v>0</v></c></row>"), false, {"<t>x</t>"}},
      {"an attribute without quotes", sheet("<row r=2><c r=\"A2\"><v>1</v></c></row>"), false},
      {"a second root", sheet(text_rows) + "<worksheet/>", false},
      {"text after the root", sheet(text_rows) + "x", false},
      {"an unclosed root", DECLARATION + ROOT + "<sheetData>" + HEADER + "</sheetData>", false},
      {"a bad cell reference", sheet("<row r=\"2\"><c r=\"2A\"><v>1</v></c></row>"), true},
      {"a bad cell reference, malformed later", sheet("<row r=\"2\"><c r=\"2A\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>1</v></row>"),
       false},
      {"an ampersand in a cell type", sheet("<row r=\"2\"><c r=\"A2\" t=\"s&amp;&#38;&#x26;\"><v>1</v></c></row>"), true},
      {"an ampersand in a cell reference", sheet("<row r=\"2\"><c r=\"A2&amp;\"><v>1</v></c></row>"), true},
      {"a bad shared string index", sheet("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>9</v></c></row>"), true},
  };
  TempFolder folder;
  // One path serves all cases; each write replaces the workbook of the case before.
  const auto book = folder / "book.xlsx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::write_raw_workbook(book, c.xml, c.shared);
    // Starts as false so that a read which throws early still leaves a defined value to compare.
    bool scanned = false;
    const Outcome fast = read(book, true, &scanned);
    // With the scanner forbidden, this is the reference reading.
    const Outcome parsed = read(book, false, nullptr);
    // The texts are compared whole, so a message may not show which of the two readers met the
    // error.
    EXPECT_EQ(fast.error, parsed.error);
    EXPECT_EQ(fast.table, parsed.table);
    // An error is only what the sheet reader itself finds while the scanner reads.
    EXPECT_EQ(scanned, c.scanned && fast.error.empty());
    // The XML of these cases is well formed, so their error must be about the content of a cell,
    // not about the XML.
    if (c.scanned && !fast.error.empty()) {
      EXPECT_EQ(fast.error.find("malformed"), std::string::npos) << fast.error;
    }
  }
}

// Each event as text, so that two readings compare as strings.
class EventLog : public XmlSink {
 public:
  // One string collects all three kinds of event, so their order is compared along with their
  // content.
  std::string log;
  // Puts the namespace in braces before the name of the element and of each attribute, and writes
  // values without quotes around them. An attribute without a prefix shows empty braces. Inside
  // the lambda, ns is the namespace of the attribute and hides that of the element.
  void start(std::string_view name, std::string_view ns, const XmlAttributes& attributes) override {
    log += "<{" + std::string(ns) + "}" + std::string(name);
    attributes.for_each([&](std::string_view n, std::string_view ns, std::string_view v) {
      log += " {" + std::string(ns) + "}" + std::string(n) + "=" + std::string(v);
    });
    log += ">";
  }
  void end(std::string_view name) override { log += "</" + std::string(name) + ">"; }
  // Pieces of one text join: where the reads end must not show.
  void text(std::string_view text) override { log += text; }
};

// Wherever the reads of the part end, the scanner hands on the same events; a text longer
// than the first buffer comes whole.
TEST(SheetXmlScan, EventsDoNotDependOnWhereReadsEnd) {
  // Each repeat takes 14 bytes in the document (3 for the character, 5 and 6 for the references)
  // and decodes to 5. So 20 repeats make a text of 280 bytes, and 100000 make one of 1,400,000,
  // more than the largest piece of 1 MiB used below.
  const auto document = [](int repeats) {
    std::string text;
    for (int i = 0; i < repeats; ++i) text += "壁&amp;&#x58;";
    return sheet("<row r=\"2\" x14ac:dyDescent=\"0.25\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + text +
                 "</t></is></c><c r=\"B2\" t=\"&quot;s\"><v>12</v></c></row>");
  };
  struct Case {
    std::string xml;
    // The most bytes one read may return.
    std::vector<std::size_t> pieces;
  };
  // Pieces of 1, 2, 3 and 7 bytes cut the short document inside characters, references and tags.
  const std::vector<Case> cases = {{document(20), {1, 2, 3, 7, 64}}, {document(100000), {4096, std::size_t{1} << 20}}};
  for (const auto& c : cases) {
    const std::string& xml = c.xml;
    // The log of the first piece size, which the later ones must reproduce.
    std::optional<std::string> whole;
    std::vector<std::size_t> pieces = c.pieces;
    // Adds a reading in which only the scanner's own buffer limits how much comes at once.
    pieces.push_back(xml.size());
    for (std::size_t piece : pieces) {
      SCOPED_TRACE(piece);
      std::size_t at = 0;
      // Hands out the document from position at, which starts again at 0 for each scan, and
      // returns 0 once nothing is left. With a piece of 7 and 3 bytes remaining it gives 3, then
      // 0.
      const PartBytes read = [&](char* buffer, std::size_t size) -> long {
        const std::size_t n = std::min({size, piece, xml.size() - at});
        std::copy_n(xml.data() + at, n, buffer);
        at += n;
        return static_cast<long>(n);
      };
      EventLog events;
      // Has to stop the test on failure, because the checks after the loop dereference the log
      // stored here.
      ASSERT_TRUE(scan_xml_part(read, events));
      if (!whole) whole = events.log;
      EXPECT_EQ(events.log, *whole);
    }
    // The prefix x14ac must come out as the namespace name it is bound to.
    EXPECT_NE(whole->find("{http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac}dyDescent=0.25"), std::string::npos);
    const std::string ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
    // A default namespace applies to elements but not to attributes, hence the empty braces. The
    // type was written as &quot;s and arrives as a quote followed by s.
    EXPECT_NE(whole->find("<" + ns + "c {}r=B2 {}t=\"s><" + ns + "v>12</v></c>"), std::string::npos);
    EXPECT_NE(whole->find("<" + ns + "t>壁&X壁&X"), std::string::npos);
  }
}

// A failed read of the part is left to the parser, which reports it.
TEST(SheetXmlScan, AFailedReadIsNotUnderstood) {
  const std::string xml = sheet("");
  // Fails on the first read, after 10 bytes inside the declaration, and after the complete
  // document. In the last case the XML is whole, yet an error in place of the end must still make
  // the scan fail.
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{10}, xml.size()}) {
    SCOPED_TRACE(fail_at);
    std::size_t at = 0;
    const PartBytes read = [&](char* buffer, std::size_t size) -> long {
      // A negative count means failure, where 0 would mean the end of the part.
      if (at >= fail_at) return -1;
      // The check above leaves fail_at greater than at, so this unsigned difference cannot wrap.
      const std::size_t n = std::min(size, fail_at - at);
      std::copy_n(xml.data() + at, n, buffer);
      at += n;
      return static_cast<long>(n);
    };
    EventLog events;
    // Events may have reached the sink before the failure, so only the return value tells whether
    // they can be used.
    EXPECT_FALSE(scan_xml_part(read, events));
  }
}

// The cells handed on one by one, gathered back.
class GatheredCells : public SheetCellSink {
 public:
  // Keyed by data row and column, both from 0, so sheet cell A2 is found at 0, 0. Assigning
  // through the key lets a later value replace an earlier one.
  std::map<std::pair<std::size_t, std::size_t>, Value> cells;
  std::map<std::size_t, Value> header_cells;
  void header(std::size_t column, const Value& name) override { header_cells[column] = name; }
  void cell(std::size_t row, std::size_t column, const Value& value) override { cells[{row, column}] = value; }
};

// Cell by cell: a sheet the scanner leaves before any cell is read by the parser straight on;
// one it leaves after handing on cells is to be read whole, as for cells out of order.
TEST(SheetXmlScan, CellByCellFallsBackToTheParser) {
  TempFolder folder;
  const auto book = folder / "book.xlsx";
  // The root element itself is prefixed, so the scanner gives up before there is any cell to hand
  // on.
  fixtures::write_raw_workbook(
      book, DECLARATION + "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
                "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c></x:row>"
                "<x:row r=\"2\"><x:c r=\"A2\"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>");
  GatheredCells early;
  // The count is of data rows; the header row is not in it.
  EXPECT_EQ(read_xlsx_first_sheet_cells(book, early), std::optional<std::size_t>(1));
  EXPECT_EQ(early.header_cells.at(0), Value("a"));
  EXPECT_EQ(early.cells.at({0, 0}), Value(5));

  // The comment stands between two cells of a row. By then the sink already has something from
  // this sheet, and starting again with the parser would repeat it.
  fixtures::write_raw_workbook(book, sheet("<row r=\"2\"><c r=\"A2\"><v>1</v></c><!-- x --><c r=\"B2\"><v>2</v></c></row>"));
  GatheredCells late;
  // No count means that what the sink holds is partial and must be dropped. The same workbook read
  // as a table below still gives B2.
  EXPECT_EQ(read_xlsx_first_sheet_cells(book, late), std::nullopt);
  const Table whole = read_xlsx_first_sheet(book);
  ASSERT_EQ(whole.row_count(), 1u);
  EXPECT_EQ(whole.columns[1].cells[0], Value(2));
}

}  // namespace
}  // namespace velmora
