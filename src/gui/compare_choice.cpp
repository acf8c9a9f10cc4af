/*
 * Fills the combo box of earlier run folders and carries the choice between the box and the
 * settings. Entry 0 stands for no comparison and is passed on as an empty folder name in both
 * directions.
 */
#include "gui/compare_choice.h"

#include <QComboBox>

#include "compare/earlier_run.h"
#include "shared/platform.h"

namespace velmora {

void fill_compare_choices(QComboBox& combo, const std::string& output_dir, const std::string& remembered) {
  combo.clear();
  combo.addItem(QString::fromUtf8(NO_COMPARISON.data(), static_cast<int>(NO_COMPARISON.size())));
  int selected = 0;
  for (const std::string& name : compare::earlier_run_folders(path_from_utf8(output_dir))) {
    // count() is read before the item is added, so it is the index this name is about to get: 1
    // for the first folder.
    if (name == remembered) selected = combo.count();
    combo.addItem(QString::fromStdString(name));
  }
  combo.setCurrentIndex(selected);
}

std::string chosen_compare_folder(const QComboBox& combo) {
  return combo.currentIndex() <= 0 ? std::string() : combo.currentText().toStdString();
}

std::string remembered_compare_folder(const ConfigRecord& config) {
  auto it = config.find(std::string(COMPARE_CONFIG_KEY));
  // A stored value that is not a string counts as no choice.
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void remember_compare_folder(ConfigRecord& config, const std::string& folder_name) {
  if (folder_name.empty()) config.erase(std::string(COMPARE_CONFIG_KEY));
  else config[std::string(COMPARE_CONFIG_KEY)] = folder_name;
}

}  // namespace velmora
