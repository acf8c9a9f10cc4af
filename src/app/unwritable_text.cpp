#include "app/unwritable_text.h"

#include <string_view>

#include "shared/vocabulary.h"

namespace velmora {

namespace {

const Value* cell_named(const SheetSource& sheet, const std::vector<const Value*>& cells, std::string_view name) {
  for (std::size_t c = 0; c < sheet.column_count(); ++c)
    if (sheet.header(c).is_text() && sheet.header(c).text() == name) return cells[c];
  return nullptr;
}

std::string text_of(const Value* cell) { return cell && cell->is_text() ? cell->text() : std::string(); }

// The sheet row's number as the workbook shows it: the header is row 1.
std::string row_number(std::size_t index) { return std::to_string(index + 2) + "行目"; }

std::optional<UnwritableText> find_in(const TextSource& source, const std::string& text) {
  const SheetSource& sheet = *source.sheet;
  std::vector<const Value*> cells(sheet.column_count());
  for (std::size_t r = 0; r < sheet.row_count(); ++r) {
    sheet.row(r, cells);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (!cells[c] || !cells[c]->is_text() || cells[c]->text().find(text) == std::string::npos) continue;
      const std::string column = sheet.header(c).is_text() ? sheet.header(c).text() : std::string();
      UnwritableText found;
      found.file_name = source.file_name;
      switch (source.kind) {
        case TextSource::Kind::IfcObjects: {
          const std::string file = text_of(cell_named(sheet, cells, IfcObjectColumn::FILE_NAME));
          if (!file.empty()) found.file_name = file;
          found.place = text_of(cell_named(sheet, cells, IfcObjectColumn::CLASS_NAME)) + " [" +
                        text_of(cell_named(sheet, cells, IfcObjectColumn::GUID)) + "]、" + column +
                        "（データ確認用ファイルの" + row_number(r) + "）";
          break;
        }
        case TextSource::Kind::CheckSheetRows:
          found.place = "データ確認用ファイルの" + row_number(r) + "、" + column + "列";
          break;
        case TextSource::Kind::CodedataRows:
          // Rows are named by their answer code: the loader may have left rows out.
          found.place = std::string(PreprocessedCodedataColumn::ANSWER_CODE) + " " +
                        text_of(cell_named(sheet, cells, PreprocessedCodedataColumn::ANSWER_CODE)) + " の行、" +
                        column + "列";
          break;
      }
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<UnwritableText> find_unwritable_text(const Element& document, const std::vector<TextSource>& sources,
                                                   const std::string& project_file_name) {
  std::optional<XmlTextFault> fault = find_text_xml_cannot_hold(document);
  if (!fault) return std::nullopt;
  // The project's long name is no object's value.
  if (!project_file_name.empty() && fault->element_path.ends_with("/工事名"))
    return UnwritableText{fault->character, project_file_name, "IfcProject（工事名）"};
  for (const TextSource& source : sources) {
    if (auto found = find_in(source, fault->text)) {
      found->character = fault->character;
      return found;
    }
  }
  return UnwritableText{fault->character, "", fault->element_path};
}

}  // namespace velmora
