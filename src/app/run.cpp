#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "app/codedata_loading.h"
#include "app/messages.h"
#include "app/run_comparison.h"
#include "app/unwritable_text.h"
#include "bcf/bcf_package.h"
#include "civil/aggregate/civil_tables.h"
#include "civil/civil_processor.h"
#include "codedata/codedata.h"
#include "compare/record_builder.h"
#include "ifc/aggregate/create_data.h"
#include "ifc/aggregate/estimation_xml.h"
#include "ifc/ifc_file_processor.h"
#include "ifc/rows.h"
#include "output/save_file.h"
#include "shared/console.h"
#include "shared/errors.h"
#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"
#include "workspace/settings.h"
#include "workspace/startup.h"

namespace velmora {

namespace {

std::string model_type_extension(const std::string& model_type) {
  if (model_type == BimCimModelType::IFC) return "ifc";
  if (model_type == BimCimModelType::XML) return "xml";
  if (model_type == BimCimModelType::EXCEL) return "xlsx";
  return "";
}

// The name that two selected files must not share: stem as written, extension lower-cased.
std::string same_name_key(const std::string& path_text) {
  std::string name = path_text_file_name(path_text);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot) + ascii_lower(name.substr(dot));
}

// Keeps data reachable, never destroyed, until the process ends: freeing the rows of a large
// model one by one takes a noticeable part of a run that is about to end anyway.
template <class T>
void leave_until_exit(T& data) {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::make_shared<T>(std::move(data)));
}

Table empty_object_table() {
  Table t;
  for (Name column : IfcObjectColumn::ALL) t.add_column(Value(std::string(column)), {});
  return t;
}

void show(const RunResult& result, void* parent) {
  current_dialogue_func(result.message, result.level, parent);
}

long long count_for_file(const ErrorDict& dict, const std::string& file_name) {
  long long total = 0;
  if (const FileErrors* entries = dict.find(file_name))
    for (const auto& [code, entry] : *entries) total += entry.count;
  return total;
}

}  // namespace

std::string codedata_workbook_path(const RunRequest& request) {
  return request.codedata_directory + "/" + request.codedata_name;
}

RunStart start_run(const std::string& output_dir) {
  RunStart start;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // One thread runs the program, so the shared buffer of localtime is safe here.
  start.run_time = *std::localtime(&now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, DATETIME_FORMAT, &start.run_time);
  start.run_folder = output_dir + "/" + stamp;
  return start;
}

std::optional<std::string> check_model_paths(const std::vector<std::string>& paths,
                                             const std::string& model_type) {
  if (std::ranges::all_of(paths, [](const std::string& p) { return is_empty_or_whitespace(p); })) return "EB1100-1";
  if (has_invalid_extensions(paths, model_type_extension(model_type))) return "EB1100-2";
  std::error_code ec;
  for (const auto& p : paths)
    if (!std::filesystem::exists(path_from_utf8(p), ec)) return "EB2100-1";
  std::set<std::string> names;
  for (const auto& p : paths) {
    if (!std::filesystem::is_regular_file(path_from_utf8(p), ec)) continue;
    if (!names.insert(same_name_key(p)).second) return "EB2100-2";
  }
  return std::nullopt;
}

std::optional<std::string> check_codedata_workbook(const std::string& workbook_path) {
  std::error_code ec;
  if (std::filesystem::exists(path_from_utf8(workbook_path), ec)) return std::nullopt;
  // A cache that cannot be removed must not hide the message: the program ends either way.
  std::filesystem::remove(path_from_utf8(codedata_cache_path(workbook_path)), ec);
  return "EB2002-1";
}

IfcRunResult convert_ifc(const std::vector<std::string>& paths, const Table& df_cwts,
                         const std::string& code_version, RunProgress* progress) {
  IfcRunResult result;
  std::vector<ifc::ObjectRow>& object_rows = result.object_rows;
  std::vector<ifc::QuantityRow> quantity_rows;
  std::optional<std::string> project_name;
  std::string applicable_date;

  console_gap("IFC処理開始");
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    ifc::IfcFileProcessor ifc_processor(code_version, paths[i], df_cwts, &result.findings);
    ifc_processor.set_progress(progress);
    if (progress) progress->set_file(i + 1, n, path_text_file_name(paths[i]));
    console_line(reading_stage(BimCimModelType::IFC));
    std::string counter = "(" + std::to_string(i + 1) + "/" + std::to_string(n) + "ファイル)";
    console_print({"ファイル名：", path_text_file_name(paths[i]), counter, "\n"});
    std::unique_ptr<ifc::Model> model;
    try {
      model = ifc_processor.open_file();
      console_gap("IFC読み込み完了");
      console_gap(converting_stage(BimCimModelType::IFC));
      auto [name, date] = ifc_processor.convert(*model, object_rows, quantity_rows, code_version);
      project_name = name;
      applicable_date = date;
      console_gap("IFC変換完了");
    } catch (const IfcReadError&) {
      result.write_check_workbook = false;
    } catch (const InvalidIfcError&) {
    } catch (const IfcPropertySetError&) {
    }
    const auto& unreadable = ifc_processor.unreadable_objects();
    result.unreadable_objects.insert(result.unreadable_objects.end(), unreadable.begin(), unreadable.end());
    result.project_guids.push_back(model ? compare::project_guid_of(*model) : "");
    // What the BCF package needs of this file is read while its model is open; its objects are
    // gathered from the findings when the package is made, beside the run's other files.
    if (auto file = bcf::converted_file(ifc_processor.file_name(), paths[i], model.get(), result.findings))
      result.bcf_files.push_back(std::move(*file));
  }
  result.findings.error_dict();  // made here, so that the threads writing the files only read it

  if (progress) progress->set_file(0, 0, "");
  result.quantity_set_read =
      std::any_of(quantity_rows.begin(), quantity_rows.end(), [](const ifc::QuantityRow& r) { return r.spec.has_value(); });
  if (result.findings.empty()) {
    const std::string unit_column(PreprocessedCodedataColumn::UNIT_FOR_ESTIMATION);
    ifc::AggregateData aggregate = ifc::create_aggregate_data(df_cwts, quantity_rows, unit_column);
    ifc::NestedDict nested = ifc::create_dict_from_table(aggregate.xml_table);
    result.check_table = std::move(aggregate.check_table);
    result.estimation_xml = ifc::create_xml_from_dict(nested, project_name, applicable_date);
    result.totals = std::move(aggregate.xml_table);
  } else {
    result.totals = compare::totals_of_read_rows(df_cwts, std::move(quantity_rows));
  }
  return result;
}

const std::vector<bcf::ModelProblems>& IfcRunResult::model_problems() const {
  std::call_once(gathered_->once, [this] {
    std::vector<bcf::ModelProblems> files;
    files.reserve(bcf_files.size());
    for (const bcf::ConvertedFile& file : bcf_files) files.push_back(bcf::problems_of(file, findings));
    gathered_->files = std::move(files);
  });
  return gathered_->files;
}

std::optional<std::string> make_run_bcf_package(const IfcRunResult& ifc, const std::tm& run_time) {
  return bcf::make_bcf_package(ifc.error_dict(), ifc.model_problems(), run_time);
}

namespace {

// Creates the run's own folder and keeps it in the result; gives its text for the messages.
std::string take_run_folder(const RunStart& start, RunResult& result) {
  result.run_folder = create_run_folder(start.run_folder);
  return native_path_text(path_from_utf8(result.run_folder));
}

// save_file into the run's own folder; a run cancelled while writing leaves no folder.
void save_run_files(RunOutputs outputs, const RunResult& result, const std::string& code_version, const RunStart& start,
                    const std::vector<std::string>& model_paths, const ErrorDict& error_dict, RunProgress& progress) {
  outputs.run_folder = result.run_folder;
  outputs.code_version = code_version;
  outputs.run_time = start.run_time;
  outputs.model_paths = model_paths;
  outputs.error_dict = &error_dict;
  try {
    save_file_sheets(outputs, &progress);
  } catch (const RunCancelled&) {
    std::error_code ec;
    std::filesystem::remove(path_from_utf8(result.run_folder), ec);  // emptied by save_file
    throw;
  }
}

// When the estimation XML would hold a text XML cannot carry, the run fails clearly naming
// the value's file and place; the XML is dropped and the other files are written as usual.
// The code data's values come first: the XML's names are its values, which the model's match.
// The fault is the document's first text XML cannot carry (found by the caller's lookup).
template <class Document, class Lookup>
void withhold_unwritable_xml(std::optional<Document>& xml, std::vector<FlaggedValue> codedata_values,
                             const Findings& findings, const std::string& model_type,
                             const std::string& run_folder_text, RunResult& result, Lookup&& fault_of) {
  if (!xml) return;
  const std::optional<XmlTextFault> fault = fault_of(*xml);
  if (!fault) return;
  std::vector<FlaggedValue> flagged = std::move(codedata_values);
  for (FlaggedValue& value : flagged_model_values(findings)) flagged.push_back(std::move(value));
  const UnwritableText found = find_unwritable_text(*fault, flagged);
  xml.reset();
  result.message = make_unwritable_text_message(model_type, found.character, sanitize_utf8(found.file_name),
                                                sanitize_utf8(found.place), run_folder_text);
  result.level = ErrorLevel::ERROR;
  result.outcome = RunOutcome::ModelProblems;
  console_gap(model_type + "の変換結果に、XMLファイルに書き込めない文字が含まれています。");
}

// Instances a quantity set is related to that could not be read as objects are named in the
// message and on the console; without them the estimate would lack their quantities, so a run
// without other problems writes its files but result.xml, as for a text XML cannot carry.
void report_unreadable_objects(const IfcRunResult& ifc, std::optional<Element>& xml, const std::string& model_type,
                               const std::string& run_folder_text, RunResult& result) {
  if (ifc.unreadable_objects.empty()) return;
  std::vector<std::pair<std::string, std::string>> instances;
  for (const ifc::UnreadableObject& object : ifc.unreadable_objects)
    instances.emplace_back(sanitize_utf8(object.file_name), sanitize_utf8(ifc::instance_text(object)));
  const std::string lines = make_unreadable_objects_lines(model_type, instances);
  const std::vector<std::string> console_lines = split(lines.substr(0, lines.size() - 1), "\n");
  for (std::size_t i = 0; i < console_lines.size(); ++i)
    i + 1 < console_lines.size() ? console_line(console_lines[i]) : console_gap(console_lines[i]);
  if (result.outcome == RunOutcome::ModelProblems) {
    result.message += lines;
    return;
  }
  xml.reset();
  result.message = make_unreadable_objects_message(model_type, instances, run_folder_text);
  result.level = ErrorLevel::ERROR;
  result.outcome = RunOutcome::ModelProblems;
}

// The code data preamble of every run: the stage shown, the workbook loaded.
LoadedCodedata load_run_codedata(const RunRequest& request, RunProgress& progress) {
  progress.begin(CODEDATA_STAGE);
  return load_codedata(codedata_workbook_path(request));
}

RunResult run_ifc(const RunRequest& request, const RunStart& start, void* parent, RunProgress& progress) {
  const std::string workbook = codedata_workbook_path(request);
  const LoadedCodedata codedata = load_run_codedata(request, progress);
  const Table& df_cwts = codedata.table;
  const std::string& code_version = codedata.code_version;
  RunComparison comparison(request);
  // The code data's values the estimation XML cannot carry, flagged as the table enters the run.
  std::vector<FlaggedValue> codedata_values = flagged_codedata_values(df_cwts, path_text_file_name(workbook));

  IfcRunResult ifc = convert_ifc(request.model_paths, df_cwts, code_version, &progress);
  comparison.wait();
  RunResult result;
  const std::string run_folder_text = take_run_folder(start, result);
  // The object sheet is read straight from the rows; without rows it is the bare header.
  const ifc::ObjectRowsSheet object_sheet(ifc.object_rows);
  const Table header_only = empty_object_table();
  const TableSheet header_sheet(header_only);
  std::optional<TableSheet> check_sheet;
  std::optional<std::vector<const SheetSource*>> sheets;
  bool with_bcf = false;
  if (!ifc.error_dict().empty()) {
    console_gap(request.model_type + "の読み込みでエラーが発生しました。");
    long long total = total_error_count(ifc.error_dict());
    if (ifc.write_check_workbook) {
      sheets.emplace();
      sheets->push_back(ifc.object_rows.empty() ? static_cast<const SheetSource*>(&header_sheet) : &object_sheet);
    }
    // The problems handed back to the model's author; none when only paths were wrong.
    with_bcf = bcf::has_topics(ifc.error_dict());
    result.message = make_error_message(request.model_type, total, run_folder_text, ifc.write_check_workbook,
                                        with_bcf);
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::ModelProblems;
  } else {
    check_sheet.emplace(*ifc.check_table);
    sheets.emplace();
    sheets->push_back(ifc.object_rows.empty() ? static_cast<const SheetSource*>(&header_sheet) : &object_sheet);
    sheets->push_back(&*check_sheet);
    result.message = make_success_message(run_folder_text, !ifc.quantity_set_read);
    result.level = ErrorLevel::INFO;
    result.outcome = RunOutcome::Success;
  }
  report_unreadable_objects(ifc, ifc.estimation_xml, request.model_type, run_folder_text, result);
  withhold_unwritable_xml(ifc.estimation_xml, std::move(codedata_values), ifc.findings, request.model_type,
                          run_folder_text, result, find_text_xml_cannot_hold);
  RunOutputs outputs;
  if (sheets) outputs.sheets = &*sheets;
  if (ifc.estimation_xml) outputs.document = &*ifc.estimation_xml;
  if (with_bcf)
    outputs.bcf_package = [&ifc, &start] { return make_run_bcf_package(ifc, start.run_time).value(); };
  comparison.attach(
      outputs, {[&] { return RunComparison::ifc_record(ifc, request, code_version, start.run_time); }, &ifc.object_rows},
      result, &ifc,
      &start.run_time);
  save_run_files(outputs, result, code_version, start, request.model_paths, ifc.error_dict(), progress);
  show(result, parent);
  console_gap(request.model_type + "処理完了");
  if (request.process_ends_after_run) leave_until_exit(ifc);
  return result;
}

RunResult run_civil(const RunRequest& request, const RunStart& start, void* parent, RunProgress& progress) {
  const std::string workbook = codedata_workbook_path(request);
  LoadedCodedata codedata = load_run_codedata(request, progress);
  Table df_cwts = codedata_for_civil(std::move(codedata.table));
  const std::string& code_version = codedata.code_version;
  const std::string& type = request.model_type;
  RunComparison comparison(request);
  std::vector<FlaggedValue> codedata_values = flagged_codedata_values(df_cwts, path_text_file_name(workbook));

  console_gap(type + "処理開始");
  std::unique_ptr<CivilProcessor> processor = make_civil_processor(type, code_version, request.model_paths, df_cwts);
  CivilProcessor& civil = *processor;
  civil.set_progress(&progress);
  const std::string file_name = path_text_file_name(civil.input_path);
  progress.set_file(1, 1, file_name);
  console_line(reading_stage(type));
  console_print({"ファイル名：", file_name, "\n"});

  RunResult result;
  try {
    progress.begin(reading_stage(type));
    civil.open_file();
  } catch (const CodedError& e) {
    if (!dynamic_cast<const JLandXMLError*>(&e) && !dynamic_cast<const CivilXlsxReadError*>(&e)) throw;
    console_gap(type + "の読み込みでエラーが発生しました。");
    result.message = make_coded_message(e.code(), true);
    // A reason recorded with the code (why the file cannot be read) is shown with it.
    if (const FileErrors* entries = civil.error_dict().find(file_name))
      if (const ErrorEntry* entry = entries->find(e.code()))
        for (const std::string& location : entry->occurrence_location) result.message += location + "\n";
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::ModelProblems;
    comparison.wait();
    take_run_folder(start, result);
    RunOutputs outputs;
    comparison.attach(
        outputs,
        {[&] { return RunComparison::civil_record({}, civil.findings(), df_cwts, request, code_version, start.run_time); }},
        result);
    save_run_files(outputs, result, code_version, start, request.model_paths, civil.error_dict(), progress);
    console_gap(type + "処理完了");
    show(result, parent);
    return result;
  }
  console_gap(type + "読み込み完了");
  console_gap(converting_stage(type));
  auto [rows, xml] = civil.convert();
  civil.error_dict();  // made here, so that the threads writing the files only read it
  progress.set_file(0, 0, "");
  const CivilRowsSheet civil_sheet(rows);
  comparison.wait();
  const std::string run_folder_text = take_run_folder(start, result);
  if (!xml) {
    console_gap(type + "の読み込みでエラーが発生しました。");
    long long total = count_for_file(civil.error_dict(), file_name);
    result.message = make_error_message(type, total, run_folder_text, true);
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::ModelProblems;
  } else {
    console_gap(type + "変換完了");
    result.message = make_success_message(run_folder_text);
    result.level = ErrorLevel::INFO;
    result.outcome = RunOutcome::Success;
  }
  withhold_unwritable_xml(xml, std::move(codedata_values), civil.findings(), type, run_folder_text, result,
                          [](const PreparedXml& prepared) { return prepared.fault; });
  const std::vector<const SheetSource*> civil_sheets{&civil_sheet};
  RunOutputs outputs;
  outputs.sheets = &civil_sheets;
  if (xml) outputs.document_bytes = &xml->bytes;
  comparison.attach(
      outputs,
      {[&] { return RunComparison::civil_record(rows, civil.findings(), df_cwts, request, code_version, start.run_time); }},
      result);
  save_run_files(outputs, result, code_version, start, request.model_paths, civil.error_dict(), progress);
  console_gap(type + "処理完了");
  show(result, parent);
  if (request.process_ends_after_run) {
    leave_until_exit(rows);
    leave_until_exit(xml);
    leave_until_exit(processor);
  }
  return result;
}

}  // namespace

RunResult run_conversion(const RunRequest& request, const RunStart& start, void* parent, RunProgress* progress) {
  RunProgress silent;
  RunProgress& run_progress = progress ? *progress : silent;
  RunResult result;
  try {
    if (request.model_type == BimCimModelType::IFC) return run_ifc(request, start, parent, run_progress);
    if (request.model_type == BimCimModelType::XML || request.model_type == BimCimModelType::EXCEL)
      return run_civil(request, start, parent, run_progress);
    // Neither branch: nothing to convert, as the window never offers another type.
    throw InvalidValueError(request.model_type + " は未定義のクラスタイプです。");
  } catch (const RunCancelled&) {
    // save_file has taken back whatever it had written of this run.
    result.message = std::string(CANCELLED_MESSAGE);
    result.level = ErrorLevel::INFO;
    result.outcome = RunOutcome::Cancelled;
    show(result, parent);
  } catch (const compare::EarlierRunError& e) {
    result.message = e.what();
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::EarlierRunRefused;
    show(result, parent);
  } catch (const CodedataReadError& e) {
    result.message = make_coded_message(e.code());
    result.level = ErrorLevel::ERROR;
    result.close_window = true;
    result.outcome = RunOutcome::CodedataFailure;
    show(result, parent);
  } catch (const std::exception& e) {
    result.message = std::string(UNEXPECTED_FAILURE_MESSAGE);
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::UnexpectedFailure;
    show(result, parent);
    std::cerr << "Unexpected failure during the run: " << e.what() << std::endl;
  } catch (...) {
    result.message = std::string(UNEXPECTED_FAILURE_MESSAGE);
    result.level = ErrorLevel::ERROR;
    result.outcome = RunOutcome::UnexpectedFailure;
    show(result, parent);
    std::cerr << "Unexpected failure during the run (not a standard exception)" << std::endl;
  }
  return result;
}

}  // namespace velmora
