/*
 * Gives each model type its settings key, label and file dialog behind one interface. get_strategy
 * turns the model type text into a strategy object, whose browse_filename asks through the shared
 * file_dialogs() table and returns the paths as UTF-8 strings. The starting paths come from the
 * settings, under the key that get_display_label supplies.
 */
#include "gui/strategy.h"

#include <QDir>
#include <QFileDialog>

#include "shared/errors.h"
#include "shared/vocabulary.h"

namespace velmora {

FileDialogs& file_dialogs() {
  // Built on the first call and shared afterwards; callers get a mutable reference, so replacing a
  // member changes the dialog for later browsing too.
  static FileDialogs dialogs{
      // The dialog answers with "/" on every system; the user reads the native form.
      [](QWidget* owner, const QString& title, const QString& filter) {
        QStringList files = QFileDialog::getOpenFileNames(owner, title, QString(), filter);
        for (QString& file : files) file = QDir::toNativeSeparators(file);
        return files;
      },
      [](QWidget* owner, const QString& title, const QString& filter) {
        // A cancelled dialog gives an empty string, which stays empty here, so one_file can still
        // recognise it.
        return QDir::toNativeSeparators(QFileDialog::getOpenFileName(owner, title, QString(), filter));
      },
      [](QWidget* owner, const QString& title, const QString& proposed, const QString& filter) {
        return QDir::toNativeSeparators(QFileDialog::getSaveFileName(owner, title, proposed, filter));
      }};
  return dialogs;
}

namespace {

// One chosen file, or none when the dialog was cancelled.
std::vector<std::string> one_file(const QString& chosen) {
  // Without this test, cancelling would return a vector with one empty path instead of no paths.
  if (chosen.isEmpty()) return {};
  return {chosen.toStdString()};
}

}  // namespace

ModelPathSelection ModelTypeStrategy::get_initial_bim_cim_path(const ConfigRecord& config) const {
  // The virtual call picks the key, so an ExcelStrategy reads the paths stored under INPUT_XLSX.
  return stored_model_paths(config, get_display_label().first);
}

std::pair<std::string, std::string> IFCStrategy::get_display_label() const {
  return {std::string(ConfigKeys::INPUT_IFC), "BIM/CIMモデルファイル (.ifc複数選択)"};
}

std::vector<std::string> IFCStrategy::browse_filename(QWidget* owner) const {
  const QStringList chosen = file_dialogs().open_file_names(
      owner, QStringLiteral("IFCファイルを選択してください"), QStringLiteral("IFC Files (*.ifc)"));
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(path.toStdString());
  return paths;
}

std::pair<std::string, std::string> JLandXMLStrategy::get_display_label() const {
  return {std::string(ConfigKeys::INPUT_XML), "BIM/CIMモデルファイル (.xml単数選択)"};
}

std::vector<std::string> JLandXMLStrategy::browse_filename(QWidget* owner) const {
  return one_file(file_dialogs().open_file_name(owner, QStringLiteral("XMLファイルを選択してください"),
                                                QStringLiteral("XML File (*.xml)")));
}

std::pair<std::string, std::string> ExcelStrategy::get_display_label() const {
  return {std::string(ConfigKeys::INPUT_XLSX), "BIM/CIMモデルファイル (.xlsx単数選択)"};
}

std::vector<std::string> ExcelStrategy::browse_filename(QWidget* owner) const {
  return one_file(file_dialogs().open_file_name(owner, QStringLiteral("Excelファイルを選択してください"),
                                                QStringLiteral("Excel File (*.xlsx)")));
}

// The text must match exactly: "ifc" in lower case reaches the throw. The caller owns the returned
// object, which holds no state of its own.
std::unique_ptr<ModelTypeStrategy> get_strategy(const std::string& model_type) {
  if (model_type == BimCimModelType::IFC) return std::make_unique<IFCStrategy>();
  if (model_type == BimCimModelType::XML) return std::make_unique<JLandXMLStrategy>();
  if (model_type == BimCimModelType::EXCEL) return std::make_unique<ExcelStrategy>();
  throw NotImplementedError(model_type + " のモデルタイプには対応していません。");
}

}  // namespace velmora
