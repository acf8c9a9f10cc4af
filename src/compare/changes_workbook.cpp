/*
 * Turns a finished Comparison into worksheets and writes them as an xlsx file. changes_sheets
 * builds the sheets in order: quantities, then objects for an IFC run only, then problems, each
 * with its title, note lines and table. The table builders create the headers first and append
 * cells by position, so a change to one must be matched in the other. write_changes_workbook wraps
 * the sheets in NamedSheet views, which take title and notes from the caller's sheets, and hands
 * pointers to these views to write_xlsx.
 */
#include "compare/changes_workbook.h"

#include "shared/number_text.h"
#include "shared/util.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

namespace velmora::compare {

namespace {

// The order must match q.item.level_names, whose entries quantity_table writes under these headers
// one after another.
constexpr std::array<const char*, 5> LEVEL_HEADERS = {"事業区分", "工事区分", "工種", "種別", "細別"};

// A quantity text as a number cell; a text that does not read as one stays text.
Value quantity_cell(const std::optional<std::string>& text) {
  if (!text || text->empty()) return Value::missing();
  // The integer reading is tried first, so a whole number such as "12" becomes an integer cell and
  // not a real one.
  if (auto i = parse_integer(*text)) return Value(*i);
  if (auto r = parse_real(*text)) return Value(*r);
  return Value(*text);
}

Value number_or_missing(double x, bool any) { return any ? Value(x) : Value::missing(); }

std::string answers_text(const std::vector<std::string>& answers) { return join(answers, "、"); }

Table with_columns(const std::vector<std::string>& names) {
  Table t;
  for (const std::string& name : names) t.add_column(Value(name), {});
  return t;
}

// An empty folder stands for the current run and is written as この実行; a named folder is printed
// itself, with the run time in brackets either way.
std::string run_line(const char* side, const RunRecord& run, const std::string& folder) {
  std::string line = std::string(side) + "：";
  if (!folder.empty()) line += folder + "（" + run.run_time + "）";
  else line += "この実行（" + run.run_time + "）";
  line += "　工事工種体系ツリーコードデータ: " + run.code_version;
  return line;
}

std::vector<std::string> quantity_notes(const Comparison& c, const RunRecord& earlier, const RunRecord& now,
                                        const std::string& earlier_folder) {
  std::vector<std::string> notes;
  notes.push_back(run_line("当初", earlier, earlier_folder));
  notes.push_back(run_line("変更", now, ""));
  if (c.code_versions_differ)
    notes.push_back("当初と変更では工事工種体系ツリーコードデータの版が異なります。工種は連続体系管理番号で対応させています。");
  for (const auto& [side, run] : {std::pair{"当初", &earlier}, std::pair{"変更", &now}})
    if (run->had_problems)
      notes.push_back(std::string(side) +
                      "の実行ではモデルに問題がありました。その数量は読み込めた行だけの合計で、積算には使えません。");
  // The order of the tests matters: a file with one side empty is reported as unmatched before
  // by_project is looked at. Any other pair falls to the last branch, which prints this run's name
  // alone.
  for (const FilePairing& p : c.files) {
    if (p.earlier.empty()) notes.push_back("ファイル：" + p.now + "（当初になし）");
    else if (p.now.empty()) notes.push_back("ファイル：" + p.earlier + "（変更になし）");
    else if (p.by_project) notes.push_back("ファイル：" + p.earlier + " → " + p.now + "（IfcProjectのGlobalIdで対応）");
    else notes.push_back("ファイル：" + p.now);
  }
  return notes;
}

Table quantity_table(const Comparison& c) {
  std::vector<std::string> headers = {std::string(PreprocessedCodedataColumn::CONTINUOUS_CODE)};
  for (const char* h : LEVEL_HEADERS) headers.emplace_back(h);
  for (const char* h : {"規格", "単位", "当初", "変更", "増減"}) headers.emplace_back(h);
  Table t = with_columns(headers);
  for (const QuantityChange& q : c.quantities) {
    std::vector<Value> row = {Value(q.item.code)};
    for (const std::string& name : q.item.level_names) row.emplace_back(name);
    row.emplace_back(answers_text(q.item.answers));
    row.emplace_back(q.item.unit);
    row.push_back(quantity_cell(q.before));
    row.push_back(quantity_cell(q.after));
    row.emplace_back(q.difference);
    t.append_row(std::move(row));
  }
  return t;
}

const char* kind_text(ObjectChangeKind kind) {
  switch (kind) {
    case ObjectChangeKind::Added: return "追加";
    case ObjectChangeKind::Removed: return "削除";
    case ObjectChangeKind::Changed: return "変更";
  }
  return "";
}

Table object_table(const Comparison& c) {
  Table t = with_columns({"区分", "GUID", "IFCエンティティ", "オブジェクト名", "ファイル名", "工種_当初", "規格_当初",
                          "工種_変更", "規格_変更", "数量_当初", "数量_変更", "増減"});
  for (const ObjectChange& o : c.objects) {
    // A removed object has no after side, so its before side is shown. At least one side must be
    // set, because before is read here without a check.
    const RecordedObject& shown = o.after ? *o.after : *o.before;
    std::vector<Value> row = {Value(kind_text(o.kind)), Value(shown.guid), Value(shown.entity), Value(shown.name),
                              Value(o.file)};
    for (const auto* side : {&o.before, &o.after}) {
      row.emplace_back(*side ? (*side)->work_item : std::string());
      row.emplace_back(*side ? answers_text((*side)->answers) : std::string());
    }
    const std::optional<std::string> before = o.before ? std::optional(o.before->quantity) : std::nullopt;
    const std::optional<std::string> after = o.after ? std::optional(o.after->quantity) : std::nullopt;
    const Value b = quantity_cell(before), a = quantity_cell(after);
    row.push_back(b);
    row.push_back(a);
    // A missing side counts as 0, provided the other is a number: missing to 12.5 gives 12.5. If
    // both are missing, or either is a text, the difference cell stays missing rather than showing
    // 0.
    const bool numbers = (b.is_number() || b.is_missing()) && (a.is_number() || a.is_missing()) &&
                         (b.is_number() || a.is_number());
    double difference = 0;
    if (numbers) {
      difference = round_binary((a.is_number() ? a.as_double() : 0) - (b.is_number() ? b.as_double() : 0), 3);
      // Negative zero also compares equal to 0, so this turns it into plain zero and the cell
      // carries no minus sign.
      if (difference == 0) difference = 0.0;
    }
    row.push_back(number_or_missing(difference, numbers));
    t.append_row(std::move(row));
  }
  return t;
}

const char* status_text(ProblemStatus s) {
  switch (s) {
    case ProblemStatus::Fixed: return "解決";
    case ProblemStatus::New: return "新規";
    case ProblemStatus::Continuing: return "継続";
  }
  return "";
}

Table problem_table(const Comparison& c, bool ifc) {
  std::vector<std::string> headers = {"区分", "ファイル名", "エラーコード"};
  if (ifc) headers.insert(headers.end(), {"GUID", "IFCエンティティ"});
  else headers.emplace_back("行");
  headers.insert(headers.end(), {"当初", "変更", "状態"});
  Table t = with_columns(headers);
  for (const ProblemCount& p : c.problems) {
    // Rows per code belong to no single object or line, so those cells are missing: one for 行, or
    // two for GUID and IFCエンティティ. That makes 7 cells, or 8 for IFC, as many as there are headers.
    std::vector<Value> row = {Value("エラーコード別"), Value(p.file), Value(p.code), Value::missing()};
    if (ifc) row.push_back(Value::missing());
    row.insert(row.end(), {Value(p.before), Value(p.after), Value(status_text(p.status))});
    t.append_row(std::move(row));
  }
  for (const ObjectProblems& o : c.object_problems)
    for (const auto& [codes, status] : {std::pair{&o.fixed, ProblemStatus::Fixed}, std::pair{&o.added, ProblemStatus::New}})
      for (const std::string& code : *codes) {
        std::vector<Value> row = {Value(ifc ? "オブジェクト別" : "行別"), Value(o.file), Value(code)};
        if (ifc) row.insert(row.end(), {Value(o.guid), Value(o.entity)});
        else row.push_back(o.row > 0 ? Value(o.row) : Value::missing());
        const bool fixed = status == ProblemStatus::Fixed;
        // A fixed problem is written as 1 before and 0 now, a new one as 0 and 1. The loop covers
        // just the fixed and added codes, so 継続 can appear only in the rows per code above.
        row.insert(row.end(), {Value(fixed ? 1LL : 0LL), Value(fixed ? 0LL : 1LL), Value(status_text(status))});
        t.append_row(std::move(row));
      }
  return t;
}

class NamedSheet : public TableSheet {
 public:
  explicit NamedSheet(const ChangesSheet& sheet) : TableSheet(sheet.table), sheet_(sheet) {}
  std::string title() const override { return sheet_.title; }
  std::vector<std::string> notes() const override { return sheet_.notes; }

 private:
  // A reference, so the ChangesSheet must outlive this view. write_changes_workbook keeps to that,
  // because the caller's vector lives through the whole call.
  const ChangesSheet& sheet_;
};

}  // namespace

std::vector<ChangesSheet> changes_sheets(const Comparison& comparison, const RunRecord& earlier,
                                         const RunRecord& now, const std::string& earlier_folder) {
  const bool ifc = now.model_type == BimCimModelType::IFC;
  std::vector<ChangesSheet> sheets;
  sheets.push_back({"数量比較", quantity_notes(comparison, earlier, now, earlier_folder), quantity_table(comparison)});
  if (ifc)
    sheets.push_back({"オブジェクト比較",
                      {"変更のないオブジェクト：" + std::to_string(comparison.unchanged_objects) + "件"},
                      object_table(comparison)});
  sheets.push_back({"問題比較",
                    {"解決した問題：" + std::to_string(comparison.problems_fixed()) + "件　新規の問題：" +
                     std::to_string(comparison.problems_new()) + "件"},
                    problem_table(comparison, ifc)});
  return sheets;
}

void write_changes_workbook(const std::vector<ChangesSheet>& sheets, const std::filesystem::path& path,
                            RunProgress* progress) {
  std::vector<NamedSheet> named(sheets.begin(), sheets.end());
  std::vector<const SheetSource*> sources;
  // Pointers are taken once named is complete; adding to it afterwards could move its elements and
  // leave them dangling.
  for (const NamedSheet& s : named) sources.push_back(&s);
  write_xlsx(sources, path, progress);
}

}  // namespace velmora::compare
