#pragma once
// The program's only window: choose a code data workbook and model files, press Execute.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "app/run.h"
#include "workspace/settings.h"

class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QFont;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QThread;

namespace velmora {

class FileSelection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 80;  // characters
  static constexpr int PADX = 20;
  static constexpr int PADY = 5;
  static constexpr const char* DEFAULT_COLOR = "black";
  static constexpr const char* ERROR_COLOR = "red";
  static constexpr const char* READONLY_BG_COLOR = "#f0f0f0";

  // codedata_paths: the workbooks found at start-up (not empty), in listing order.
  FileSelection(ConfigRecord config, const std::vector<std::filesystem::path>& codedata_paths,
                QWidget* parent = nullptr);
  ~FileSelection() override;

  // Asked when the window is closed during a run: true to cancel the run and close.
  // Replaceable, so that tests can answer it.
  static std::function<bool(QWidget* owner)>& close_during_run_question();
  // The run the worker thread carries out: run_conversion, replaceable for tests.
  using Conversion = std::function<RunResult(const RunRequest&, const RunStart&, void* parent, RunProgress*)>;
  static Conversion& conversion();

  // Handlers.
  void on_choice_bim_cim_model_type();
  void browse_file();
  void _set_warning_area(const std::string& text);
  // True when the run may go on; after EB2002-1 the window is being destroyed.
  bool _check_for_errors_on_execution();
  // Checks, writes the settings and starts the run on a worker thread; returns at once.
  void execute();
  // The IDS button: loads the chosen workbook as a run does, asks where to save its IDS file
  // (proposing requirements_<code version>.ids in the output folder) and writes the file. A
  // workbook that is gone or cannot be used ends the program as in a run.
  void export_ids();
  // The Cancel button: the run stops at its next object or row.
  void cancel_run();
  // Dropped model files (local paths), taken by the Browse button's rules: a path list of
  // another type shows the EB1100-2 warning and leaves the field; several files are taken
  // for IFC only. Returns whether the paths were taken.
  bool drop_paths(const QStringList& paths);

  bool run_in_progress() const { return worker_ != nullptr; }
  // Serves events until the current run has ended and its message box was closed.
  void wait_for_run();

  // The state of the window, for the front end and tests.
  const ConfigRecord& config() const { return config_; }
  const std::string& output_dir() const { return output_dir_; }
  const std::string& codedata_directory() const { return codedata_directory_; }
  const std::vector<std::string>& codedata_names() const { return codedata_names_; }
  const std::vector<QLabel*>& error_labels() const { return error_labels_; }
  // The outcome of the last run (none before the first).
  const std::optional<RunResult>& last_result() const { return last_result_; }

  QComboBox* codedata_combo() const { return codedata_combo_; }
  QComboBox* model_type_combo() const { return model_type_combo_; }
  QLabel* path_label() const { return path_label_; }
  QLineEdit* path_field() const { return path_field_; }
  QPlainTextEdit* output_box() const { return output_box_; }
  QScrollBar* output_scroll_bar() const { return output_scroll_; }
  QComboBox* compare_combo() const { return compare_combo_; }
  QPushButton* browse_button() const { return browse_button_; }
  QPushButton* ids_button() const { return ids_button_; }
  QPushButton* execute_button() const { return execute_button_; }
  QGridLayout* grid() const { return grid_; }
  // Whether the path field shows the red warning frame.
  bool path_field_highlighted() const { return highlighted_; }
  // The progress row below Execute, shown while a run lasts.
  QWidget* progress_row() const { return progress_row_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  QLabel* progress_label() const { return progress_label_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 signals:
  // A run has ended (its message box closed, the controls enabled again).
  void run_ended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void create_widgets();
  void place(QWidget* widget, int row, int column, int pad_left, int pad_right, int pad_y,
             Qt::Alignment alignment);
  // Shows the selection in the path field and keeps its paths for the run.
  void set_model_paths(ModelPathSelection selection);
  // The paths the field stands for: those set with its text, or its text as typed when it was
  // changed by hand since.
  ModelPathSelection model_paths() const;
  void clear_warnings();
  void set_highlight(bool on);
  void destroy_window();
  void start_worker(const RunRequest& request, const RunStart& start);
  void on_worker_finished();
  void set_controls_enabled(bool on);
  void show_progress(const ProgressState& state);
  void hide_progress_row();
  bool drop_allowed(const QStringList& paths) const;

  ConfigRecord config_;
  std::vector<std::string> codedata_names_;
  std::string codedata_directory_;
  std::string output_dir_;
  std::vector<QLabel*> error_labels_;
  std::optional<RunResult> last_result_;
  bool highlighted_ = false;
  ModelPathSelection model_paths_;

  QThread* worker_ = nullptr;
  std::unique_ptr<RunProgress> progress_;
  std::optional<RunResult> worker_result_;  // written by the worker, read once it has finished
  bool close_after_run_ = false;
  bool destroying_ = false;

  QGridLayout* grid_ = nullptr;
  QComboBox* codedata_combo_ = nullptr;
  QComboBox* model_type_combo_ = nullptr;
  QLabel* path_label_ = nullptr;
  QLineEdit* path_field_ = nullptr;
  QPlainTextEdit* output_box_ = nullptr;
  QScrollBar* output_scroll_ = nullptr;
  QComboBox* compare_combo_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QPushButton* ids_button_ = nullptr;
  QPushButton* execute_button_ = nullptr;
  QWidget* progress_row_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* progress_label_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// The window font: "BIZ UDゴシック" 11 (the toolkit substitutes where it is not installed).
QFont window_font();

}  // namespace velmora
