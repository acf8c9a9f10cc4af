// Writes sheets as one workbook in memory: the sheet XML is made straight from the cells and
// deflated on worker threads as it is made (fast deflate: the parts are regular XML, and a
// smaller file is not worth the time). The finished bytes go through the writing layer, which
// replaces the target only when they are all written.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/platform.h"
#include "shared/utf8.h"
#include "shared/xml_writer.h"
#include "table/xlsx.h"
#include "table/zip_writer.h"

namespace velmora {

TableSheet::TableSheet(const Table& table) : table_(table) {}
std::size_t TableSheet::column_count() const { return table_.column_count(); }
std::size_t TableSheet::row_count() const { return table_.row_count(); }
const Value& TableSheet::header(std::size_t column) const { return table_.columns[column].name; }
void TableSheet::row(std::size_t index, std::vector<const Value*>& cells) const {
  for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = &table_.columns[c].cells[index];
}

namespace {

constexpr std::size_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;
// A cell holds at most this many UTF-16 units.
constexpr std::size_t MAX_TEXT_UNITS = 32767;
constexpr std::size_t CHUNK = 1 << 20;

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Cell styles of styles.xml.
constexpr std::string_view HEADER_STYLE = " s=\"1\"";
constexpr std::string_view FLAGGED_STYLE = " s=\"2\"";

std::string column_letters(std::size_t column) {
  std::string s;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cell's text under the workbook's policy of the one XML writer: a character XML cannot
// carry (and a carriage return, which a parser would turn into a line feed) as _xHHHH_, as
// workbook readers expect; a broken byte sequence as U+FFFD.
void append_escaped(std::string& out, std::string_view s) {
  append_xml_text(out, s, XmlPlace::Text, XmlPolicy::CellEscape);
}

// The text as its cell holds it: without NUL, which no workbook can store, and cut at the
// cell's limit (counted in UTF-16 units, as spreadsheet programs count it) before the
// character that would pass it, so a surrogate pair is never split. The cells are a view for
// people; the values themselves go on elsewhere unchanged. `scratch` holds a changed text.
std::string_view cell_text(std::string_view s, std::string& scratch) {
  // Every UTF-16 unit takes at least one byte (a broken byte becomes one unit), so a text of
  // no more bytes than the limit fits.
  if (s.size() <= MAX_TEXT_UNITS && std::memchr(s.data(), '\0', s.size()) == nullptr) return s;
  scratch.clear();
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\0') {
      ++i;
      continue;
    }
    const Utf8Unit u = decode_utf8_at(s, i);
    units += u.valid && u.code_point >= 0x10000 ? 2 : 1;
    if (units > MAX_TEXT_UNITS) break;
    scratch.append(s.data() + i, u.length);
    i += u.length;
  }
  return scratch;
}

// A text element's opening, keeping the spaces at either end of the text.
std::string_view text_open(std::string_view s) {
  if (!s.empty() && (is_space(s.front()) || is_space(s.back()))) return "<t xml:space=\"preserve\">";
  return "<t>";
}
void append_text_open(std::string& out, std::string_view s) { out += text_open(s); }

// Texts that repeat down a column are written once, in the workbook's shared strings, and
// their cells refer to them by number; a text met only once stays in its cell, where it costs
// less. Each column remembers the texts it has met (up to a bound); a column whose texts
// hardly repeat (names, ids) is soon left alone.
class SharedStrings {
 public:
  void begin_sheet(std::size_t columns) { columns_.assign(columns, Column{}); }
  // The text's number when its cell refers to the shared strings; nothing when the cell holds it.
  // A cell's place, where the sheet's cells stay put, finds a text that has its number without
  // hashing it again.
  std::optional<std::size_t> find(std::size_t column, std::string_view text, const Value* place = nullptr) {
    Column& c = columns_[column];
    if (c.off) return std::nullopt;
    ++c.looked;
    Column::Known* known = nullptr;
    if (place) {
      known = &c.known[(reinterpret_cast<std::uintptr_t>(place) >> 3) % Column::KNOWN];
      if (known->place == place) {
        ++c.found;
        return known->number;
      }
    }
    // Neighbouring rows often repeat a column's text: no hashing for the same text again.
    if (c.last_number != NONE && text == c.last_text) {
      ++c.found;
      if (known) *known = {place, c.last_number};
      return c.last_number;
    }
    if (auto it = c.met.find(text); it != c.met.end()) {
      ++c.found;
      if (it->second == NONE) {
        auto [number, fresh] = numbers_.try_emplace(it->first, strings_.size());
        if (fresh) strings_.push_back(it->first);
        it->second = number->second;
      }
      if (known) *known = {place, it->second};
      c.last_text = it->first;  // a node's key stays in place while the map lives
      c.last_number = it->second;
      return it->second;
    }
    if (c.looked >= SAMPLE && c.found < c.looked / 10) {
      c.off = true;
      c.met = {};
      return std::nullopt;
    }
    if (c.met.size() < MAX_MET) c.met.emplace(text, NONE);
    return std::nullopt;
  }
  std::string part() const {
    std::string xml(XML_DECLARATION);
    xml += "<sst xmlns=\"" + std::string(MAIN_NS) + "\" uniqueCount=\"" + std::to_string(strings_.size()) + "\">";
    for (const std::string& text : strings_) {
      xml += "<si>";
      append_text_open(xml, text);
      append_escaped(xml, text);
      xml += "</t></si>";
    }
    xml += "</sst>";
    return xml;
  }

 private:
  static constexpr std::size_t SAMPLE = 1024, MAX_MET = 1 << 16, NONE = static_cast<std::size_t>(-1);
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using TextMap = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;
  struct Column {
    TextMap met;  // text -> its number once met twice
    std::size_t looked = 0, found = 0;
    std::string_view last_text;  // the text last found in met, and its number
    std::size_t last_number = NONE;
    bool off = false;
    // Cells whose text has its number, by their place; a place is kept once it has one.
    struct Known {
      const Value* place = nullptr;
      std::size_t number = 0;
    };
    static constexpr std::size_t KNOWN = 251;
    std::vector<Known> known = std::vector<Known>(KNOWN);
  };
  std::vector<Column> columns_;
  std::vector<std::string> strings_;
  TextMap numbers_;
};

class SheetXml {
 public:
  SheetXml(ZipWriter& zip, SharedStrings& shared, bool cells_stay_put)
      : zip_(zip), shared_(shared), cells_stay_put_(cells_stay_put) {
    buffer_.reserve(CHUNK + 4096);
  }
  void append(std::string_view s) {
    buffer_ += s;
    if (buffer_.size() >= CHUNK) flush();
  }
  void flush() {
    zip_.write(std::move(buffer_));
    buffer_ = zip_.spare();
    buffer_.clear();
    buffer_.reserve(CHUNK + 4096);
  }

  // One cell; an empty value (or an empty text) gives nothing, or a blank cell when it carries
  // a style: a cell holding an empty text would not count as blank.
  void cell(const std::string& letters, std::string_view row_text, const Value& value, std::string_view style,
            std::size_t row, std::size_t column) {
    switch (value.kind()) {
      case Value::Kind::Absent:
      case Value::Kind::Missing: blank(letters, row_text, style); return;
      case Value::Kind::Integer: integer(letters, row_text, style, value.as_integer()); return;
      case Value::Kind::Real:
        // A workbook cannot hold an infinity as a number; it is written as its text.
        if (std::isinf(value.as_real())) text(letters, row_text, style, value.as_real() > 0 ? "inf" : "-inf", row, column);
        else number(letters, row_text, style, value.as_real());
        return;
      case Value::Kind::Boolean:
        open(letters, row_text, style, value.as_bool() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>");
        return;
      case Value::Kind::Text:
        text(letters, row_text, style, value.text(), row, column, cells_stay_put_ ? &value : nullptr);
        return;
    }
  }

 private:
  // A cell's markup around its text, put together before it goes to the buffer in one piece:
  // a sheet has millions of cells, and each append to the buffer costs more than the bytes.
  // Its parts are short by construction (column letters, a row number, a style, a number).
  struct Piece {
    char bytes[256];
    std::size_t size = 0;
    void put(std::string_view s) {
      if (s.empty()) return;  // an empty view may point nowhere
      std::memcpy(bytes + size, s.data(), s.size());
      size += s.size();
    }
    void put(char c) { bytes[size++] = c; }
    template <typename Number>
    void put_number(Number v) {
      size = static_cast<std::size_t>(std::to_chars(bytes + size, bytes + sizeof bytes, v).ptr - bytes);
    }
  };
  static void open(Piece& piece, const std::string& letters, std::string_view row_text, std::string_view style,
                   std::string_view rest) {
    piece.put("<c r=\"");
    piece.put(letters);
    piece.put(row_text);
    piece.put('"');
    piece.put(style);
    piece.put(rest);
  }
  void put(const Piece& piece) { buffer_.append(piece.bytes, piece.size); }
  void open(const std::string& letters, std::string_view row_text, std::string_view style, std::string_view rest) {
    Piece piece;
    open(piece, letters, row_text, style, rest);
    put(piece);
  }
  void blank(const std::string& letters, std::string_view row_text, std::string_view style) {
    if (!style.empty()) open(letters, row_text, style, "/>");
  }
  void integer(const std::string& letters, std::string_view row_text, std::string_view style, long long v) {
    Piece piece;
    open(piece, letters, row_text, style, "><v>");
    piece.put_number(v);
    piece.put("</v></c>");
    put(piece);
  }
  void number(const std::string& letters, std::string_view row_text, std::string_view style, double v) {
    // The shortest text that reads back as the same double ("1e+20", "0.1"); negative zero
    // as zero, which is all a workbook holds.
    if (v == 0) v = 0.0;
    Piece piece;
    open(piece, letters, row_text, style, "><v>");
    piece.put_number(v);
    piece.put("</v></c>");
    put(piece);
  }
  void text(const std::string& letters, std::string_view row_text, std::string_view style, std::string_view s,
            std::size_t row, std::size_t column, const Value* place = nullptr) {
    s = cell_text(s, scratch_);
    if (s.empty()) return blank(letters, row_text, style);
    Piece piece;
    // The header row keeps its own texts.
    if (const auto number = row == 0 ? std::nullopt : shared_.find(column, s, place)) {
      open(piece, letters, row_text, style, " t=\"s\"><v>");
      piece.put_number(*number);
      piece.put("</v></c>");
      put(piece);
      return;
    }
    open(piece, letters, row_text, style, " t=\"inlineStr\"><is>");
    piece.put(text_open(s));
    put(piece);
    append_escaped(buffer_, s);
    buffer_ += "</t></is></c>";
  }
  ZipWriter& zip_;
  SharedStrings& shared_;
  const bool cells_stay_put_;
  std::string buffer_;
  std::string scratch_;  // a text changed to fit its cell
};

// Columns a text takes in a spreadsheet grid: East Asian characters (three- and four-byte
// sequences) count two, others one.
std::size_t text_columns(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    width += c >= 0xE0 ? 2 : 1;
  }
  return width;
}

std::size_t value_columns(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Missing: return 0;
    case Value::Kind::Integer: {
      long long v = value.as_integer();
      std::size_t digits = v < 0 ? 2 : 1;
      while (v <= -10 || v >= 10) {
        v /= 10;
        ++digits;
      }
      return digits;
    }
    case Value::Kind::Real: return 11;  // the General format shows at most about this many
    case Value::Kind::Boolean: return 5;
    case Value::Kind::Text: return text_columns(value.text());
  }
  return 0;
}

// Fitted to the widest cell, with room for the filter button beside the header, capped; then
// rounded to whole pixels of the default font as spreadsheet programs store it.
std::vector<double> fitted_widths(const SheetSource& sheet) {
  const std::size_t columns = sheet.column_count();
  std::vector<std::size_t> widest(columns);
  for (std::size_t c = 0; c < columns; ++c) widest[c] = value_columns(sheet.header(c)) + 3;
  std::vector<const Value*> cells(columns);
  for (std::size_t r = 0; r < sheet.row_count(); ++r) {
    sheet.row(r, cells);
    for (std::size_t c = 0; c < columns; ++c)
      if (cells[c]) widest[c] = std::max(widest[c], value_columns(*cells[c]));
  }
  constexpr double DIGIT_PIXELS = 7.0, PADDING_PIXELS = 5.0;
  std::vector<double> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const double width = std::min(MAX_FITTED_WIDTH, static_cast<double>(widest[c]) + 1.0);
    const auto pixels = static_cast<unsigned>(width * DIGIT_PIXELS + 0.5) + PADDING_PIXELS;
    widths[c] = static_cast<unsigned>(pixels / DIGIT_PIXELS * 256.0) / 256.0;
  }
  return widths;
}

constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string sheet_name(const SheetSource& sheet, std::size_t index) {
  std::string title = sheet.title();
  return title.empty() ? "Sheet" + std::to_string(index + 1) : title;
}

// The name as a formula writes it: a title of its own is quoted, which any name allows.
std::string sheet_reference(const SheetSource& sheet, std::size_t index) {
  std::string title = sheet.title();
  if (title.empty()) return sheet_name(sheet, index);
  std::string quoted = "'";
  for (char c : title) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The autofilter's range: the header and every row ("A1" alone for a one-cell range); the
// header stands under the notes.
std::string filter_range(const SheetSource& sheet, bool absolute, std::size_t notes) {
  const std::string dollar = absolute ? "$" : "";
  const std::string first = dollar + "A" + dollar + std::to_string(notes + 1);
  const std::size_t last_row = sheet.row_count() + 1 + notes;
  if (sheet.column_count() == 1 && last_row == notes + 1) return first;
  return first + ":" + dollar + column_letters(sheet.column_count() - 1) + dollar + std::to_string(last_row);
}

struct RowCounter {
  RunProgress& progress;
  std::uint64_t done = 0;
};

void write_sheet(ZipWriter& zip, SharedStrings& shared, const SheetSource& sheet, std::size_t index,
                 const std::vector<std::string>& flagged_columns, RowCounter& counter) {
  const std::size_t columns = sheet.column_count(), rows = sheet.row_count();
  const std::vector<std::string> notes = columns > 0 ? sheet.notes() : std::vector<std::string>{};
  const std::size_t top = notes.size();  // rows above the header
  std::vector<std::string> letters(columns);
  std::vector<bool> flagged(columns, false);
  for (std::size_t c = 0; c < columns; ++c) {
    letters[c] = column_letters(c);
    const Value& header = sheet.header(c);
    flagged[c] = header.is_text() &&
                 std::find(flagged_columns.begin(), flagged_columns.end(), header.text()) != flagged_columns.end();
  }

  std::string head(XML_DECLARATION);
  head += "<worksheet xmlns=\"" + std::string(MAIN_NS) + "\" xmlns:r=\"" + std::string(REL_NS) + "\"><dimension ref=\"A1";
  if (columns > 0 && (columns > 1 || rows + top > 0)) head += ":" + letters.back() + std::to_string(rows + 1 + top);
  head += "\"/><sheetViews><sheetView ";
  if (index == 0) head += "tabSelected=\"1\" ";
  head += "workbookViewId=\"0\"";
  if (columns > 0) {
    // The header stays in view while scrolling.
    head += "><pane ySplit=\"" + std::to_string(top + 1) + "\" topLeftCell=\"A" + std::to_string(top + 2) +
            "\" activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView>";
  } else {
    head += "/>";
  }
  head += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (columns > 0) {
    head += "<cols>";
    const std::vector<double> widths = fitted_widths(sheet);
    for (std::size_t c = 0; c < columns; ++c) {
      char width[40];
      auto end = std::to_chars(width, width + sizeof width, widths[c]).ptr;
      const std::string n = std::to_string(c + 1);
      head += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + std::string(width, end) + "\" customWidth=\"1\"/>";
    }
    head += "</cols>";
  }
  head += "<sheetData>";

  zip.begin("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
  SheetXml xml(zip, shared, sheet.cells_stay_put());
  shared.begin_sheet(columns);
  xml.append(head);
  for (std::size_t n = 0; n < top; ++n) {
    const std::string row_text = std::to_string(n + 1);
    xml.append("<row r=\"" + row_text + "\">");
    xml.cell("A", row_text, Value(notes[n]), "", 0, 0);
    xml.append("</row>");
  }
  if (columns > 0) {
    std::vector<const Value*> cells(columns);
    std::string row_tag;
    for (std::size_t r = 0; r <= rows; ++r) {
      char number[24];
      const auto end = std::to_chars(number, number + sizeof number, r + 1 + top).ptr;
      const std::string_view row_text(number, static_cast<std::size_t>(end - number));
      if (r == 0) {
        for (std::size_t c = 0; c < columns; ++c) cells[c] = &sheet.header(c);
      } else {
        counter.progress.advance(counter.done++);
        sheet.row(r - 1, cells);
      }
      // A row without any cell is left out, as an empty row is.
      bool any = r == 0;
      for (std::size_t c = 0; c < columns && !any; ++c)
        any = cells[c] && !cells[c]->is_missing() && !(cells[c]->is_text() && cells[c]->text().empty());
      if (!any) continue;
      row_tag = "<row r=\"";
      row_tag += row_text;
      row_tag += "\">";
      xml.append(row_tag);
      for (std::size_t c = 0; c < columns; ++c) {
        if (!cells[c]) continue;
        std::string_view style;
        if (r == 0) style = HEADER_STYLE;
        else if (flagged[c] && cells[c]->is_text() && !cells[c]->text().empty()) style = FLAGGED_STYLE;
        xml.cell(letters[c], row_text, *cells[c], style, r, c);
      }
      xml.append("</row>");
    }
  }
  std::string tail = "</sheetData>";
  if (columns > 0) tail += "<autoFilter ref=\"" + filter_range(sheet, false, top) + "\"/>";
  tail += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
  xml.append(tail);
  xml.flush();
  zip.end();
}

void write_package_parts(ZipWriter& zip, const std::vector<const SheetSource*>& sheets) {
  const std::size_t count = sheets.size();
  std::string types(XML_DECLARATION);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  for (std::size_t i = 1; i <= count; ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types += "</Types>";
  zip.part("[Content_Types].xml", types);

  zip.part("_rels/.rels",
           std::string(XML_DECLARATION) +
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"" + std::string(REL_NS) + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
               "core-properties\" Target=\"docProps/core.xml\"/>"
               "<Relationship Id=\"rId3\" Type=\"" + std::string(REL_NS) + "/extended-properties\" Target=\"docProps/app.xml\"/>"
               "</Relationships>");

  std::string app(XML_DECLARATION);
  app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Application>Velmora</Application>"
         "<DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
         "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" + std::to_string(count) +
         "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" + std::to_string(count) +
         "\" baseType=\"lpstr\">";
  for (std::size_t i = 0; i < count; ++i) {
    app += "<vt:lpstr>";
    append_escaped(app, sheet_name(*sheets[i], i));
    app += "</vt:lpstr>";
  }
  app += "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
         "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";
  zip.part("docProps/app.xml", app);
  zip.part("docProps/core.xml",
           std::string(XML_DECLARATION) +
               "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
               "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
               "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy></cp:coreProperties>");

  std::string workbook(XML_DECLARATION);
  workbook += "<workbook xmlns=\"" + std::string(MAIN_NS) + "\" xmlns:r=\"" + std::string(REL_NS) +
              "\"><workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
              "windowHeight=\"9660\"/></bookViews><sheets>";
  std::string rels(XML_DECLARATION);
  rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string filters;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"";
    append_xml_text(workbook, sheet_name(*sheets[i], i), XmlPlace::Attribute, XmlPolicy::CellEscape);
    workbook += "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(REL_NS) + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    // Spreadsheet programs keep each sheet's filter range under this hidden name.
    if (sheets[i]->column_count() > 0) {
      filters += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) + "\" hidden=\"1\">";
      append_escaped(filters, sheet_reference(*sheets[i], i));
      filters += "!" + filter_range(*sheets[i], true, sheets[i]->notes().size()) + "</definedName>";
    }
  }
  workbook += "</sheets>";
  if (!filters.empty()) workbook += "<definedNames>" + filters + "</definedNames>";
  workbook += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
  rels += "<Relationship Id=\"rId" + std::to_string(count + 1) + "\" Type=\"" + std::string(REL_NS) +
          "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId" + std::to_string(count + 2) + "\" Type=\"" +
          std::string(REL_NS) + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  zip.part("xl/workbook.xml", workbook);
  zip.part("xl/_rels/workbook.xml.rels", rels);

  // Style 1: the header cells, bold with a thin border on all sides, centred and top-aligned.
  // Style 2: a light red fill for the cells that hold an error code.
  zip.part("xl/styles.xml",
           std::string(XML_DECLARATION) + "<styleSheet xmlns=\"" + std::string(MAIN_NS) +
               "\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
               "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
               "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
               "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFC7CE\"/>"
               "<bgColor indexed=\"64\"/></patternFill></fill></fills><borders count=\"2\"><border><left/><right/>"
               "<top/><bottom/><diagonal/></border><border><left style=\"thin\"><color auto=\"1\"/></left>"
               "<right style=\"thin\"><color auto=\"1\"/></right><top style=\"thin\"><color auto=\"1\"/></top>"
               "<bottom style=\"thin\"><color auto=\"1\"/></bottom><diagonal/></border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
               "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
               "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
               "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"top\"/></xf>"
               "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/></cellXfs>"
               "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
               "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
               "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>");
}

// The workbook's bytes, in pieces to be written one after the other.
std::vector<std::string> xlsx_pieces(const std::vector<const SheetSource*>& sheets, RunProgress* progress,
                                     const std::vector<std::string>& flagged_columns) {
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i]->column_count() > MAX_COLUMNS || sheets[i]->row_count() + 1 + sheets[i]->notes().size() > MAX_ROWS)
      throw XlsxError("table " + std::to_string(i + 1) + " (" + std::to_string(sheets[i]->row_count()) + " rows, " +
                      std::to_string(sheets[i]->column_count()) + " columns) does not fit in a sheet");
  RunProgress silent;
  RowCounter counter{progress ? *progress : silent};
  std::uint64_t total_rows = 0;
  for (const SheetSource* sheet : sheets) total_rows += sheet->row_count();
  counter.progress.begin(WORKBOOK_STAGE, total_rows);
  ZipWriter zip;
  write_package_parts(zip, sheets);
  SharedStrings shared;
  for (std::size_t i = 0; i < sheets.size(); ++i) write_sheet(zip, shared, *sheets[i], i, flagged_columns, counter);
  zip.part("xl/sharedStrings.xml", shared.part());
  return zip.finish();
}

}  // namespace

void write_xlsx(const std::vector<const SheetSource*>& sheets, const std::filesystem::path& path,
                RunProgress* progress, const std::vector<std::string>& flagged_columns) {
  const std::string target = path_to_utf8(path);
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(openable_path(folder)))
    throw XlsxError("cannot write workbook " + target + ": the folder does not exist");
  std::vector<std::string> pieces;
  try {
    pieces = xlsx_pieces(sheets, progress, flagged_columns);
  } catch (const XlsxError& e) {
    throw XlsxError("cannot write workbook " + target + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw XlsxError("cannot write workbook " + target + ": out of memory");
  }
  write_file_atomically(path, std::vector<std::string_view>(pieces.begin(), pieces.end()));
}

void write_xlsx(const std::vector<Table>& tables, const std::filesystem::path& path, RunProgress* progress,
                const std::vector<std::string>& flagged_columns) {
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (const auto& column : tables[i].columns)
      if (column.cells.size() != tables[i].row_count())
        throw XlsxError("table " + std::to_string(i + 1) + " has columns of different lengths");
  const std::vector<TableSheet> adapters(tables.begin(), tables.end());
  std::vector<const SheetSource*> sheets;
  for (const TableSheet& s : adapters) sheets.push_back(&s);
  write_xlsx(sheets, path, progress, flagged_columns);
}

}  // namespace velmora
