/*
 * Traces a text that XML cannot hold from the finished document back to the input value it came
 * from. Two collectors list suspect values with readable places, one from the code data table and
 * one from the readers' findings, and find_unwritable_text matches the document's first fault
 * against the list it is given. Matching goes by text, so the order of the list decides between
 * equal values and the caller must join the lists in the order of precedence it wants.
 */
#include "app/unwritable_text.h"

#include <algorithm>
#include <string_view>

#include "shared/vocabulary.h"

namespace velmora {

namespace {

// The sheet row's number as the workbook shows it: the header is row 1.
std::string row_number(std::size_t index) { return std::to_string(index + 2) + "行目"; }

}  // namespace

std::vector<FlaggedValue> flagged_codedata_values(const Table& df_cwts, const std::string& workbook_file_name) {
  std::vector<FlaggedValue> flagged;
  // A negative index means the column is absent; the places are then written with an empty answer
  // code.
  const int answer_code = df_cwts.find_column(PreprocessedCodedataColumn::ANSWER_CODE);
  for (std::size_t r = 0; r < df_cwts.row_count(); ++r)
    for (const Column& column : df_cwts.columns) {
      const Value& cell = column.cells[r];
      if (!cell.is_text() || xml_can_carry(cell.text())) continue;
      const Value* code = answer_code >= 0 ? &df_cwts.columns[static_cast<std::size_t>(answer_code)].cells[r] : nullptr;
      const std::string header = column.name.is_text() ? column.name.text() : std::string();
      flagged.push_back({workbook_file_name,
                         std::string(PreprocessedCodedataColumn::ANSWER_CODE) + " " +
                             (code && code->is_text() ? code->text() : std::string()) + " の行、" + header + "列",
                         cell.text(), false});
    }
  return flagged;
}

std::vector<FlaggedValue> flagged_model_values(const Findings& findings) {
  std::vector<const UnwritableValue*> values;
  for (const UnwritableValue& v : findings.unwritable()) values.push_back(&v);
  // Civil values are flagged as the rows are read; the sheet shows them sorted.
  auto sheet_row = [](const UnwritableValue* v) { return v->kind == UnwritableValue::Kind::CivilRow ? v->row : 0u; };
  // Every value that is not a civil row has the key 0, so the stable sort keeps those in the order
  // they were flagged. Civil rows 5, 2, 5 become 2, 5, 5, with the two values of row 5 still in
  // reading order.
  std::stable_sort(values.begin(), values.end(),
                   [&](const UnwritableValue* a, const UnwritableValue* b) { return sheet_row(a) < sheet_row(b); });
  std::vector<FlaggedValue> flagged;
  for (const UnwritableValue* v : values) {
    FlaggedValue f{findings.file_name(v->file), "", v->text, false};
    switch (v->kind) {
      case UnwritableValue::Kind::IfcObject:
        if (v->row == NO_INDEX) continue;  // an object without a row gives the XML nothing
        // Row index 0 is shown as 2行目, since the header takes the first row of the sheet.
        f.place = v->entity + " [" + v->guid + "]、" + std::string(v->property) + "（データ確認用ファイルの" +
                  row_number(v->row) + "）";
        break;
      case UnwritableValue::Kind::IfcProject:
        f.place = "IfcProject（工事名）";
        // The flag lets the lookup try this value first for 工事名 and pass over it in the exact
        // match for other elements.
        f.project_name = true;
        break;
      case UnwritableValue::Kind::CivilRow:
        f.place = "データ確認用ファイルの" + row_number(v->row) + "、" + std::string(v->property) + "列";
        break;
    }
    flagged.push_back(std::move(f));
  }
  return flagged;
}

std::optional<UnwritableText> find_unwritable_text(const Element& document, const std::vector<FlaggedValue>& flagged) {
  // The document decides: flagged values that never reached it cause no report.
  const std::optional<XmlTextFault> fault = find_text_xml_cannot_hold(document);
  if (!fault) return std::nullopt;
  return find_unwritable_text(*fault, flagged);
}

UnwritableText find_unwritable_text(const XmlTextFault& fault, const std::vector<FlaggedValue>& flagged) {
  auto found = [&](const FlaggedValue& f) { return UnwritableText{fault.character, f.file_name, f.place}; };
  // The XML's 工事名 is the project name of the last file converted.
  if (fault.element_path.ends_with("/工事名"))
    for (auto it = flagged.rbegin(); it != flagged.rend(); ++it)
      if (it->project_name && it->text == fault.text) return found(*it);
  // Exact matches are tried over the whole list before partial ones, so a short flagged value that
  // happens to lie inside the faulty text cannot win over a later value equal to it.
  for (const FlaggedValue& f : flagged)
    if (!f.project_name && f.text == fault.text) return found(f);
  // A text the XML makes of a value, or one of its pieces.
  for (const FlaggedValue& f : flagged)
    if (f.text.find(fault.text) != std::string::npos || fault.text.find(f.text) != std::string::npos)
      return found(f);
  // No value matched: the file name stays empty and the element path stands in for the place.
  return UnwritableText{fault.character, "", fault.element_path};
}

}  // namespace velmora
