// The program velmora: start-up checks, settings, the file-selection window and its loop.
#include <QApplication>
#include <QWidget>

#include "gui/file_selection.h"
#include "gui/message_box.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"
#include "workspace/settings.h"
#include "workspace/startup.h"

int main(int argc, char** argv) {
  using namespace velmora;
  grow_heap_in_large_steps();
  QApplication app(argc, argv);
  install_message_box_presenter();

  const std::filesystem::path working_folder = current_working_folder();
  std::vector<std::filesystem::path> codedata_paths;
  if (auto message = run_startup_checks(working_folder, codedata_paths)) {
    // A hidden root window owns the box, so no empty window shows.
    QWidget root;
    root.hide();
    current_dialogue_func(*message, ErrorLevel::ERROR, &root);
    return 0;
  }

  ConfigRecord config = set_default_config(path_to_utf8(codedata_paths.front().filename()));
  auto* window = new FileSelection(std::move(config), codedata_paths);
  window->show();
  app.exec();
  return 0;
}
