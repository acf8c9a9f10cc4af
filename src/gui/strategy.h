#pragma once
// Model-type strategies of the file-selection window: the path label, the file dialog and
// the initial path text of each model type.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "workspace/settings.h"

class QWidget;

namespace velmora {

// The file dialogs, replaceable so that tests can answer them.
struct FileDialogs {
  // (owner, title, filter) -> chosen paths in the dialog's order; empty when cancelled.
  std::function<QStringList(QWidget*, const QString&, const QString&)> open_file_names;
  // (owner, title, filter) -> chosen path; empty when cancelled.
  std::function<QString(QWidget*, const QString&, const QString&)> open_file_name;
  // (owner, title, proposed path, filter) -> chosen path; empty when cancelled.
  std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file_name;
};
// The dialogs in force (the toolkit's own by default).
FileDialogs& file_dialogs();

class ModelTypeStrategy {
 public:
  virtual ~ModelTypeStrategy() = default;
  // (settings key of the type's path, label text above the path field)
  virtual std::pair<std::string, std::string> get_display_label() const = 0;
  // The chosen paths in the dialog's order, or none when the user cancels.
  virtual std::vector<std::string> browse_filename(QWidget* owner) const = 0;
  // The paths the field starts with: those saved under the type's key.
  ModelPathSelection get_initial_bim_cim_path(const ConfigRecord& config) const;
};

class IFCStrategy : public ModelTypeStrategy {
 public:
  std::pair<std::string, std::string> get_display_label() const override;
  std::vector<std::string> browse_filename(QWidget* owner) const override;
};

class JLandXMLStrategy : public ModelTypeStrategy {
 public:
  std::pair<std::string, std::string> get_display_label() const override;
  std::vector<std::string> browse_filename(QWidget* owner) const override;
};

class ExcelStrategy : public ModelTypeStrategy {
 public:
  std::pair<std::string, std::string> get_display_label() const override;
  std::vector<std::string> browse_filename(QWidget* owner) const override;
};

// "IFC", "J-LandXML" or "Excel"; any other text throws NotImplementedError.
std::unique_ptr<ModelTypeStrategy> get_strategy(const std::string& model_type);

}  // namespace velmora
