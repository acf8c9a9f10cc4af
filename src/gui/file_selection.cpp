/*
 * Builds the main window, checks what the user selected and runs the conversion on a worker
 * thread. A press of the run button goes through execute, which checks the input, saves the
 * settings and hands a request to start_worker; on_worker_finished then takes the result and gives
 * the controls back. A non-null worker_ marks a run in progress: drops, a second run and the IDS
 * export are refused by it, and closing is put off until the run has stopped. Progress and message
 * boxes cross from the worker to the window's thread, which alone touches the widgets.
 */
#include "gui/file_selection.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QPointer>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ids_export.h"
#include "app/messages.h"
#include "app/run_comparison.h"
#include "gui/compare_choice.h"
#include "gui/strategy.h"
#include "ids/ids_document.h"
#include "shared/error_catalogue.h"
#include "shared/platform.h"
#include "shared/vocabulary.h"
#include "workspace/dialogue.h"
#include "workspace/settings.h"
#include "workspace/startup.h"

namespace velmora {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The bar's resolution: a fraction of 0.25 is shown as step 250 of 1000.
constexpr int PROGRESS_STEPS = 1000;

// The local file paths of a drag in the native form the path field shows, as the file dialogs
// give them; empty when anything dragged is not a local file.
QStringList local_paths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(QDir::toNativeSeparators(url.toLocalFile()));
  }
  return paths;
}

}  // namespace

// Returns a reference to the stored function, so a caller can put another one in its place.
// start_worker copies it when it creates the thread, so a replacement takes effect from the next
// run on.
FileSelection::Conversion& FileSelection::conversion() {
  static Conversion run = [](const RunRequest& request, const RunStart& start, void* parent,
                             RunProgress* progress) { return run_conversion(request, start, parent, progress); };
  return run;
}

std::function<bool(QWidget*)>& FileSelection::close_during_run_question() {
  static std::function<bool(QWidget*)> question = [](QWidget* owner) {
    // No is the default button, so pressing Enter by habit lets the run go on.
    return QMessageBox::question(owner, QStringLiteral("確認"), QStringLiteral("処理を中止して終了しますか？"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  return question;
}

QFont window_font() {
  QStringList families;
  for (const std::string& family : ui_font_families()) families.push_back(QString::fromStdString(family));
  QFont font;
  font.setFamilies(families);
  font.setPointSize(11);
  return font;
}

FileSelection::FileSelection(ConfigRecord config, const std::vector<std::filesystem::path>& codedata_paths,
                             QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  for (const auto& p : codedata_paths) codedata_names_.push_back(path_to_utf8(p.filename()));
  // The workbooks are always listed from the data folder, which runs address relatively.
  codedata_directory_ = std::string(DATA_DIR.substr(2));
  // Fixed from the current directory at construction; a later change of directory does not move
  // the output folder.
  output_dir_ = generic_path_text(std::filesystem::current_path() / path_from_utf8("output"));
  // Closing deletes the window, so it has to be created with new and must not be used after a
  // close that was accepted.
  setAttribute(Qt::WA_DeleteOnClose);
  setAcceptDrops(true);
  setWindowTitle(qt(std::string(TOOL_NAME) + "\u3000" + std::string(APPLICATION_VERSION)));
  create_widgets();
}

FileSelection::~FileSelection() {
  if (!worker_) return;
  // Destroyed during a run (the program is ending): stop it without further boxes.
  destroying_ = true;
  progress_->request_cancel();
  // Disconnected before events are served below: a delivered finished signal would otherwise run
  // on_worker_finished, which deletes the very worker the loop waits for.
  disconnect(worker_, nullptr, this, nullptr);
  // The run may be waiting for its message box on this thread, so events are still served.
  while (!worker_->wait(10)) QCoreApplication::processEvents();
  delete worker_;
  // The runner captured this window, so it is taken away, but only after the thread has ended, as
  // the run may call it until then.
  set_dialogue_runner({});
}

// Puts the widget into a holder of its own and the holder into the grid. The widget's
// parentWidget() is that holder from then on; clear_warnings and hide_progress_row rely on this to
// remove or hide a whole cell with its padding. An empty alignment lets the widget fill the cell.
void FileSelection::place(QWidget* widget, int row, int column, int pad_left, int pad_right, int pad_y,
                          Qt::Alignment alignment) {
  // Grid padding lives in a cell holder, since the layout has no per-item margins.
  auto* cell = new QWidget(widget->parentWidget());
  auto* box = new QHBoxLayout(cell);
  box->setContentsMargins(pad_left, pad_y, pad_right, pad_y);
  box->setSpacing(0);
  box->addWidget(widget, 0, alignment);
  grid_->addWidget(cell, row, column);
}

// Runs once, at the end of the constructor, because it reads the workbook names, the settings and
// the output folder set there.
void FileSelection::create_widgets() {
  const QFont font = window_font();
  setFont(font);
  const QFontMetrics metrics(font);
  // A width in characters counts the digit zero, as character-cell widths usually do.
  const int text_width = WIDTH * metrics.horizontalAdvance(QLatin1Char('0'));

  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetFixedSize);  // the user cannot resize; contents may grow
  auto* frame = new QFrame(this);
  outer->addWidget(frame, 0, 0);
  grid_ = new QGridLayout(frame);
  grid_->setContentsMargins(PADX, PADY, PADX, PADY);
  grid_->setHorizontalSpacing(0);
  grid_->setVerticalSpacing(0);

  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  const Qt::Alignment fill = Qt::Alignment();

  auto* title_codedata = new QLabel(QStringLiteral("■ 工事工種体系ツリーコードデータファイルの選択"), frame);
  place(title_codedata, 0, 0, 0, 0, PADY, left);

  codedata_combo_ = new QComboBox(frame);
  for (const auto& name : codedata_names_) codedata_combo_->addItem(qt(name));
  // The remembered workbook is looked up by file name. The first entry stays selected when the
  // setting is absent, is not a string or names a workbook that is no longer listed.
  int initial = 0;
  if (auto it = config_.find(std::string(ConfigKeys::CODEDATA)); it != config_.end() && it->is_string()) {
    for (std::size_t i = 0; i < codedata_names_.size(); ++i)
      if (codedata_names_[i] == it->get<std::string>()) initial = static_cast<int>(i);
  }
  codedata_combo_->setCurrentIndex(initial);
  codedata_combo_->setEditable(false);
  codedata_combo_->setMinimumWidth(text_width);
  codedata_combo_->view()->setFont(font);
  place(codedata_combo_, 1, 0, PADX, PADX, PADY, fill);

  ids_button_ = new QPushButton(QStringLiteral("IDS出力"), frame);
  connect(ids_button_, &QPushButton::clicked, this, [this] { export_ids(); });
  place(ids_button_, 1, 1, 0, 0, PADY, fill);

  auto* title_model = new QLabel(QStringLiteral("■ BIM/CIMモデルファイルの選択"), frame);
  place(title_model, 2, 0, 0, 0, PADY, left);

  auto* type_label = new QLabel(QStringLiteral("BIM/CIMモデルファイルタイプ"), frame);
  place(type_label, 3, 0, PADX, PADX, PADY, left);

  model_type_combo_ = new QComboBox(frame);
  model_type_combo_->addItem(qt(BimCimModelType::IFC));
  model_type_combo_->setCurrentIndex(0);
  model_type_combo_->setEditable(false);
  model_type_combo_->setMinimumWidth(text_width);
  model_type_combo_->view()->setFont(font);
  // activated reports choices by the user only, not setCurrentIndex. It also comes when the same
  // type is picked again, which puts the path back to its initial value.
  connect(model_type_combo_, &QComboBox::activated, this, [this](int) { on_choice_bim_cim_model_type(); });
  place(model_type_combo_, 4, 0, PADX, PADX, PADY, fill);

  // Label and path are set here for the type selected above, as the handler for a change of type
  // does not run while the window is built.
  auto ifc = get_strategy(std::string(BimCimModelType::IFC));
  path_label_ = new QLabel(qt(ifc->get_display_label().second), frame);
  place(path_label_, 5, 0, PADX, PADX, PADY, left);

  browse_button_ = new QPushButton(QStringLiteral("参照"), frame);
  browse_button_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  connect(browse_button_, &QPushButton::clicked, this, [this] { browse_file(); });
  place(browse_button_, 6, 1, 0, 0, PADY, fill);

  path_field_ = new QLineEdit(frame);
  path_field_->setMinimumWidth(text_width);
  set_model_paths(ifc->get_initial_bim_cim_path(config_));
  place(path_field_, 6, 0, PADX, 0, PADY, fill);

  // Row 7 is skipped because _set_warning_area places its labels there, directly below the path
  // field.
  auto* title_output = new QLabel(QStringLiteral("■ ファイルの出力先フォルダ"), frame);
  place(title_output, 8, 0, 0, 0, 0, left);

  output_box_ = new QPlainTextEdit(frame);
  output_box_->setWordWrapMode(QTextOption::WordWrap);
  output_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  output_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  output_box_->setPlainText(qt(native_path_text(path_from_utf8(output_dir_))));
  const int frame_width = 2 * output_box_->frameWidth();
  const int margin = 2 * static_cast<int>(output_box_->document()->documentMargin());
  output_box_->setMinimumWidth(text_width + frame_width + margin);
  // Five lines of text plus the frame and the document margin on both sides: with a line spacing
  // of 20, a frame of 1 and a margin of 4 that is 100 + 2 + 8 = 110 pixels.
  output_box_->setFixedHeight(5 * metrics.lineSpacing() + frame_width + margin);
  output_box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QPalette palette = output_box_->palette();
  // The box is disabled below, so the colours of the Disabled group are the ones seen; the other
  // groups get the same ones so that the look does not depend on the state.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, QColor(READONLY_BG_COLOR));
    // Not editable, but the folder stays as readable as the other texts.
    palette.setColor(group, QPalette::Text, QColor(DEFAULT_COLOR));
  }
  output_box_->setPalette(palette);
  // A disabled box takes no mouse or key input, so a long folder path is scrolled with the
  // separate bar beside it.
  output_box_->setEnabled(false);
  place(output_box_, 11, 0, PADX, 0, PADY, fill);

  // The text box's own bar is hidden; this one stands beside it and mirrors it.
  output_scroll_ = new QScrollBar(Qt::Vertical, frame);
  QScrollBar* inner = output_box_->verticalScrollBar();
  // Copied once by hand, since rangeChanged only tells of later changes.
  output_scroll_->setRange(inner->minimum(), inner->maximum());
  connect(inner, &QScrollBar::rangeChanged, output_scroll_, &QScrollBar::setRange);
  connect(inner, &QScrollBar::valueChanged, output_scroll_, &QScrollBar::setValue);
  // The two bars drive each other without an endless loop, because valueChanged is emitted only
  // when the value really differs.
  connect(output_scroll_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
  output_scroll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  place(output_scroll_, 11, 1, 0, 0, PADY, fill);

  auto* title_compare = new QLabel(QStringLiteral("■ 比較する前回の結果"), frame);
  place(title_compare, 12, 0, 0, 0, PADY, left);
  compare_combo_ = new QComboBox(frame);
  compare_combo_->setEditable(false);
  compare_combo_->view()->setFont(font);
  fill_compare_choices(*compare_combo_, output_dir_, remembered_compare_folder(config_));
  place(compare_combo_, 13, 0, PADX, PADX, PADY, fill);

  execute_button_ = new QPushButton(QStringLiteral("実行"), frame);
  connect(execute_button_, &QPushButton::clicked, this, [this] { execute(); });
  place(execute_button_, 15, 0, 0, 0, 20, left);

  // The progress row: bar and Cancel, and below them the stage and file; shown during a run.
  progress_row_ = new QWidget(frame);
  auto* rows = new QVBoxLayout(progress_row_);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* bar_line = new QHBoxLayout();
  progress_bar_ = new QProgressBar(progress_row_);
  progress_bar_->setRange(0, PROGRESS_STEPS);
  cancel_button_ = new QPushButton(QStringLiteral("中止"), progress_row_);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_run(); });
  bar_line->addWidget(progress_bar_, 1);
  bar_line->addWidget(cancel_button_);
  rows->addLayout(bar_line);
  progress_label_ = new QLabel(progress_row_);
  rows->addWidget(progress_label_);
  progress_row_->setMinimumWidth(text_width);
  place(progress_row_, 16, 0, 0, 0, PADY, fill);
  progress_row_->parentWidget()->hide();  // its cell holder

  // Spare height goes to row 6, the path field with its button; the other rows keep the height
  // they need.
  for (int row = 0; row <= 16; ++row) grid_->setRowStretch(row, row == 6 ? 1 : 0);
}

// The field shows only the text; the paths behind it are kept in model_paths_, so a choice of
// several files need not be parsed back out of one line.
void FileSelection::set_model_paths(ModelPathSelection selection) {
  path_field_->setReadOnly(false);
  path_field_->setText(qt(selection.text));
  path_field_->setReadOnly(true);
  // Moved last, as the text shown above is still read from it.
  model_paths_ = std::move(selection);
}

// The kept selection is returned while the field still shows its text. If the text differs, the
// field wins and its content is treated as a typed path.
ModelPathSelection FileSelection::model_paths() const {
  std::string text = path_field_->text().toStdString();
  if (text == model_paths_.text) return model_paths_;
  return ModelPathSelection::typed(std::move(text));
}

void FileSelection::set_highlight(bool on) {
  highlighted_ = on;
  path_field_->setStyleSheet(on ? QStringLiteral("QLineEdit { border: 2px solid %1; }").arg(ERROR_COLOR)
                                : QString());
  // Changing the style sheet resets the field's font to the application's.
  path_field_->setFont(window_font());
}

// The list is emptied along with the labels: its pointers would outlive them, and
// _check_for_errors_on_execution takes any entry as an error that stops the run.
void FileSelection::clear_warnings() {
  for (QLabel* label : error_labels_) {
    // The label sits in its own cell holder; hidden now, as deletion waits for the event loop.
    QWidget* cell = label->parentWidget();
    grid_->removeWidget(cell);
    cell->hide();
    cell->deleteLater();
  }
  error_labels_.clear();
}

// Switching the type drops the current path in favour of the new type's initial one from the
// settings. Warnings and the red border referred to the old path, so they go too.
void FileSelection::on_choice_bim_cim_model_type() {
  auto strategy = get_strategy(model_type_combo_->currentText().toStdString());
  auto [key, label] = strategy->get_display_label();
  path_label_->setText(qt(label));
  set_model_paths(strategy->get_initial_bim_cim_path(config_));
  clear_warnings();
  set_highlight(false);
}

// Asked both when a drag enters and when it is dropped, so that both follow one rule. During a run
// nothing is accepted.
bool FileSelection::drop_allowed(const QStringList& paths) const {
  if (worker_ || paths.isEmpty()) return false;
  // As with Browse: several files for IFC only.
  return paths.size() == 1 || model_type_combo_->currentText().toStdString() == BimCimModelType::IFC;
}

bool FileSelection::drop_paths(const QStringList& paths) {
  if (!drop_allowed(paths)) return false;
  std::vector<std::string> dropped;
  for (const QString& path : paths) dropped.push_back(path.toStdString());
  // Only this code turns a drop down at once, and the earlier selection then stays. Paths with
  // another problem are taken and reported when the run is started, where the same check is made
  // again.
  if (check_model_paths(dropped, model_type_combo_->currentText().toStdString()) == "EB1100-2") {
    // Old labels go first; otherwise repeated drops would stack their warnings in the same grid
    // cell.
    clear_warnings();
    _set_warning_area(error_code_data("EB1100-2").message);
    return false;
  }
  set_model_paths(ModelPathSelection::chosen(std::move(dropped)));
  return true;
}

void FileSelection::dragEnterEvent(QDragEnterEvent* event) {
  if (drop_allowed(local_paths(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void FileSelection::dropEvent(QDropEvent* event) {
  const QStringList paths = local_paths(event->mimeData());
  if (!drop_allowed(paths)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  drop_paths(paths);
}

void FileSelection::browse_file() {
  auto strategy = get_strategy(model_type_combo_->currentText().toStdString());
  std::vector<std::string> chosen = strategy->browse_filename(this);
  // An empty list leaves the selection as it was.
  if (!chosen.empty()) set_model_paths(ModelPathSelection::chosen(std::move(chosen)));
}

// Adds a label and never replaces one, so callers clear the earlier warnings first. The label
// counts as an error until clear_warnings removes it.
void FileSelection::_set_warning_area(const std::string& text) {
  set_highlight(true);
  auto* label = new QLabel(qt(text), grid_->parentWidget());
  label->setFont(window_font());
  label->setStyleSheet(QStringLiteral("color: %1;").arg(ERROR_COLOR));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  place(label, 7, 0, PADX, PADX, PADY, Qt::AlignLeft | Qt::AlignVCenter);
  error_labels_.push_back(label);
}

// True only when no warning is shown. A bad model path does not end the check: the workbook is
// looked at as well, so one press reports both. A model path problem leaves the window open for
// correction, while an unusable workbook closes it.
bool FileSelection::_check_for_errors_on_execution() {
  const std::string model_type = model_type_combo_->currentText().toStdString();
  if (auto code = check_model_paths(model_paths().paths, model_type))
    _set_warning_area(error_code_data(*code).message);

  RunRequest request;
  request.codedata_directory = codedata_directory_;
  request.codedata_name = codedata_combo_->currentText().toStdString();
  if (auto code = check_codedata_workbook(codedata_workbook_path(request))) {
    current_dialogue_func(coded_message(*code), ErrorLevel::ERROR, this);
    // The deletion waits for the event loop, so the object still exists when the caller receives
    // false.
    destroy_window();
    return false;
  }
  return error_labels_.empty();
}

// Goes through closeEvent like a close by the user, so worker_ must already be null; during a run
// this would ask the question instead of closing.
void FileSelection::destroy_window() {
  // Deleted on close; the event loop ends with the last window.
  close();
}

// Checks, saves and starts, in that order; any failure on the way returns before a worker exists,
// so the controls stay enabled.
void FileSelection::execute() {
  if (worker_) return;
  clear_warnings();
  set_highlight(false);
  if (!_check_for_errors_on_execution()) return;

  const std::string model_type = model_type_combo_->currentText().toStdString();
  RunStart start = start_run(output_dir_);

  // One copy serves both the settings and the request, so what is remembered is what the run gets.
  const ModelPathSelection selection = model_paths();
  update_config(config_, codedata_combo_->currentText().toStdString(), model_type, selection);
  const std::string compare_folder = chosen_compare_folder(*compare_combo_);
  remember_compare_folder(config_, compare_folder);
  try {
    write_config(config_);
  } catch (const std::exception& e) {
    // A settings file that cannot be written (read-only folder, file held open) stops this
    // press only; the window stays for another try.
    current_dialogue_func(std::string(UNEXPECTED_FAILURE_MESSAGE), ErrorLevel::ERROR, this);
    std::cerr << "The settings file could not be written: " << e.what() << std::endl;
    return;
  }

  RunRequest request;
  request.codedata_directory = codedata_directory_;
  request.codedata_name = codedata_combo_->currentText().toStdString();
  request.model_type = model_type;
  request.model_paths = selection.paths;
  request.output_dir = output_dir_;
  if (!compare_folder.empty()) request.compare_with = output_dir_ + "/" + compare_folder;
  // Checked before the worker starts, so an earlier run that cannot be compared is reported at
  // once and not after a long conversion. The settings are already written by then and keep the
  // choice.
  if (auto message = check_earlier_run(request)) {
    current_dialogue_func(*message, ErrorLevel::ERROR, this);
    return;
  }
  start_worker(request, start);
}

// Everything the worker uses has to be in place before it starts: the progress object, the
// dialogue runner, and the request and start data, which the thread's function copies because the
// caller's own end when execute returns.
void FileSelection::start_worker(const RunRequest& request, const RunStart& start) {
  progress_ = std::make_unique<RunProgress>([this](const ProgressState& state) {
    // The state is captured by copy and queued, so the worker does not wait for the window to draw
    // it. show_progress may therefore run later than the state it shows.
    QMetaObject::invokeMethod(this, [this, state] { show_progress(state); }, Qt::QueuedConnection);
  });
  // The run's message box belongs to this thread; the worker waits until it is closed, as
  // the console lines after it must wait.
  set_dialogue_runner([this](const std::function<void()>& show) {
    // show is held by reference, which works because both ways below return only after the
    // function has run. When the window is being destroyed the box is left out, but the worker is
    // still released from its wait.
    auto on_window_thread = [this, &show] {
      hide_progress_row();
      if (!destroying_) show();
    };
    // A blocking call queued to the thread it is made from would wait for itself for ever, so on
    // the window's own thread the function is called directly.
    if (QThread::currentThread() == thread())
      on_window_thread();
    else
      QMetaObject::invokeMethod(this, on_window_thread, Qt::BlockingQueuedConnection);
  });

  set_controls_enabled(false);
  progress_bar_->setRange(0, 0);  // busy until the first stage tells its size
  progress_label_->clear();
  cancel_button_->setEnabled(true);
  progress_row_->parentWidget()->show();

  worker_ = QThread::create([this, request, start, progress = progress_.get(), run = conversion()] {
    try {
      // The result is written on the worker and read in on_worker_finished only after wait(), so
      // it needs no lock. If the call throws, it stays empty and the run counts as one that does
      // not ask to close the window.
      worker_result_ = run(request, start, this, progress);
    } catch (...) {
      // run_conversion handles every failure; nothing may leave the thread.
    }
  });
  // With this window as the context the handler runs on the window's thread, where widgets may be
  // touched.
  connect(worker_, &QThread::finished, this, [this] { on_worker_finished(); });
  worker_->start();
}

// finished is emitted while the thread is still winding up, so wait() comes before delete. worker_
// is cleared early because the later steps depend on it: a close at the end would otherwise be
// treated as a close during a run.
void FileSelection::on_worker_finished() {
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
  set_dialogue_runner({});
  progress_.reset();
  hide_progress_row();
  set_controls_enabled(true);
  // The new run folder becomes a choice for the next run; the choice made stays.
  fill_compare_choices(*compare_combo_, output_dir_, chosen_compare_folder(*compare_combo_));
  last_result_ = std::move(worker_result_);
  // Emptied so that a later run that throws does not appear to have this run's result.
  worker_result_.reset();
  // Closes when the result asks for it or when the user asked to close during the run. Decided
  // before run_ended is emitted, with the close itself as the last step.
  const bool close_now = (last_result_ && last_result_->close_window) || close_after_run_;
  close_after_run_ = false;
  emit run_ended();
  if (close_now) destroy_window();
}

// The output box is not listed as it stays disabled throughout, nor is the cancel button, which
// start_worker and cancel_run switch themselves.
void FileSelection::set_controls_enabled(bool on) {
  for (QWidget* control : std::initializer_list<QWidget*>{codedata_combo_, ids_button_, model_type_combo_, path_field_,
                                                          browse_button_, execute_button_, output_scroll_,
                                                          compare_combo_})
    control->setEnabled(on);
}

void FileSelection::show_progress(const ProgressState& state) {
  // States are queued, so one can arrive after the run has ended or after its message box has
  // hidden the row; it is dropped.
  if (!worker_ || !progress_row_->parentWidget()->isVisible()) return;
  // A negative fraction means the size is not known; a range of 0 to 0 makes the bar show a busy
  // state.
  if (state.fraction < 0) {
    progress_bar_->setRange(0, 0);
  } else {
    progress_bar_->setRange(0, PROGRESS_STEPS);
    // The cast cuts off: 0.9996 gives step 999, so the bar is full only at a fraction of 1.
    progress_bar_->setValue(static_cast<int>(state.fraction * PROGRESS_STEPS));
  }
  progress_label_->setText(qt(progress_line_text(state)));
}

// Reached twice when a run shows a message box, before the box and again at the run's end; the
// second call changes nothing.
void FileSelection::hide_progress_row() { progress_row_->parentWidget()->hide(); }

// Works on the window's thread with the workbook selected now, and needs no model file.
void FileSelection::export_ids() {
  if (worker_) return;
  RunRequest request;
  request.codedata_directory = codedata_directory_;
  request.codedata_name = codedata_combo_->currentText().toStdString();
  IdsExport ids(codedata_workbook_path(request), this);
  // Made before the dialog, so that a workbook that cannot be used says so at once.
  if (!ids.check_workbook() || !ids.make()) {
    if (ids.ends_program()) destroy_window();
    return;
  }
  const std::filesystem::path output = path_from_utf8(output_dir_);
  std::error_code ec;
  // The error code keeps a failure from throwing; the dialog is opened either way.
  std::filesystem::create_directories(output, ec);  // so that the dialog opens there
  const std::string proposed = native_path_text(output / path_from_utf8(ids::ids_file_name(ids.code_version())));
  const QString chosen = file_dialogs().save_file_name(this, QStringLiteral("IDSファイルの保存先を選択してください"),
                                                       qt(proposed), QStringLiteral("IDS Files (*.ids)"));
  // The user gave up the dialog, so the IDS made above is not written.
  if (chosen.isEmpty()) return;
  ids.write(path_from_utf8(chosen.toStdString()));
}

// Only asks the run to stop; the window returns to normal in on_worker_finished once the thread
// has ended. The button is disabled so that the request is made once, and start_worker enables it
// again.
void FileSelection::cancel_run() {
  if (!worker_) return;
  progress_->request_cancel();
  cancel_button_->setEnabled(false);
}

// Returns when on_worker_finished has cleared worker_, or when the window is deleted while events
// are served, which the guarded pointer shows as null. It has to be called on the window's thread,
// since that handler is delivered by the events served here.
void FileSelection::wait_for_run() {
  // Not a nested event loop: that would return at once once the application is quitting.
  // The timer wakes the wait now and then: under Wine the wake-up for the run's end was seen
  // to go missing, leaving the wait asleep after the run had ended.
  QPointer<FileSelection> self(this);
  QTimer tick;
  // The loop sleeps until an event arrives; a tick every 20 ms makes it look at worker_ again.
  tick.start(20);
  while (self && self->worker_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Without a run the window closes at once. During one the close is refused, the user is asked, and
// a yes stops the run; on_worker_finished then closes the window.
void FileSelection::closeEvent(QCloseEvent* event) {
  if (!worker_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  if (close_after_run_) return;  // already stopping
  if (!close_during_run_question()(this)) return;
  // The question serves events while it is open, so on_worker_finished may have run in the
  // meantime. This close event is already refused, so a new close is needed.
  if (!worker_) {
    // The run ended while the question was open.
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  // Set before the cancel request, so that the end of the run finds it and closes the window.
  close_after_run_ = true;
  cancel_run();
}

}  // namespace velmora
