// The file-selection window offscreen: its initial state, the type change, browsing, the
// pre-run warnings and the vanished code data workbook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <thread>

#include "codedata/codedata.h"
#include "fixtures/app_run.h"
#include "gui/file_selection.h"
#include "gui/strategy.h"
#include "shared/error_catalogue.h"
#include "shared/errors.h"

namespace velmora::app_test {
namespace {

// Drives the file-selection window on Qt's offscreen platform, and the strategies behind its type
// chooser. A window test opens the window from a settings record, presses its widgets, then checks
// the widgets, the message boxes collected in shown_ and the files under the test folder. The
// dialogs, the conversion and the question on closing are shared hooks, which tests replace and
// TearDown puts back. A run goes on after execute() returns, so its outcome is read only after
// wait_for_run(). A window that closes itself is deleted late, and window_ turns null once the
// posted DeferredDelete events are sent.
QApplication& application() {
  // QApplication keeps a reference to argc and the argv pointer for its whole life, so these are
  // static like the application itself.
  static int argc = 1;
  static char name[] = "test_gui_file_selection";
  static char* argv[] = {name, nullptr};
  // Qt reads the platform name while QApplication is constructed, so it is set before that. A
  // value already in the environment wins, which lets the tests run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit its input devices would outlive the toolkit's registry of them.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Holds one window at a time for a test, with the shared hooks as they were before it. A test that
// needs a second window deletes the first itself, since window_ follows only the latest one.
class Window : public RunFixture {
 protected:
  void SetUp() override {
    // Widgets cannot be made without a QApplication, so it comes before everything else. Later
    // tests in the same process get the same one.
    application();
    RunFixture::SetUp();
    folder_.write("data/codedata_202501_01.xlsx", "");
    // A second workbook beside the one at workbook_path(), so that the code data chooser has two
    // names to choose between.
    fixtures::write_workbook(folder_.path() / "data" / "codedata_202501_01.xlsx", small_codedata());
    saved_dialogs_ = file_dialogs();
  }
  void TearDown() override {
    // Null when the window has already deleted itself, and deleting null does nothing. The window
    // goes before the hooks are put back.
    delete window_.data();
    file_dialogs() = saved_dialogs_;
    FileSelection::conversion() = saved_conversion_;
    FileSelection::close_during_run_question() = saved_question_;
    RunFixture::TearDown();
  }

  FileSelection& open(ConfigRecord config) {
    // The order matters to the tests: codedata_202501_01.xlsx is entry 0 and the workbook at
    // workbook_path(), codedata_202504_01.xlsx, is entry 1. Choosing the second therefore shows
    // that a setting was followed and not the fallback to the first.
    std::vector<std::filesystem::path> paths = {folder_.path() / "data" / "codedata_202501_01.xlsx",
                                                workbook_path()};
    window_ = new FileSelection(std::move(config), paths);
    return *window_;
  }
  // The default record with one key replaced. The value is any JSON value, not just text, so a
  // test can also store one of the wrong type, such as the number 5.
  static ConfigRecord config_with(const std::string& key, ConfigRecord::value_type value) {
    ConfigRecord c = default_config("codedata_202501_01.xlsx");
    c[key] = std::move(value);
    return c;
  }
  // Tells whether a press got as far as saving the settings. It only asks whether the path exists,
  // so a folder of that name would count too.
  bool config_written() const { return std::filesystem::exists(folder_.path() / "data" / "config.json"); }
  // The widget placed at a grid cell (inside its padding holder).
  template <class W>
  W* at(int row, int column) {
    // An empty cell gives a null item, and the result is then null, so a wrong position fails the
    // comparison in the test instead of crashing it. findChild searches the holder's whole subtree
    // and returns the first match of the type.
    QLayoutItem* item = window_->grid()->itemAtPosition(row, column);
    return item && item->widget() ? item->widget()->findChild<W*>() : nullptr;
  }

  // Serves the window's events until the condition holds (or a generous time has passed).
  template <class F>
  static bool serve_until(F condition) {
    // The steady clock does not jump with the system time. The limit turns a condition that never
    // comes true into a failed check instead of a hanging test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The test runs on the window's own thread, so progress and paint events reach the widgets
      // only when they are served here.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Sends a drag of the paths over the window and drops it; returns whether the drag was accepted.
  bool drop(const QStringList& paths) {
    // The data lives on the stack. That is enough because sendEvent delivers both events before it
    // returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.push_back(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.data(), &enter);
    // The drop is sent even when the drag was refused. The result speaks of the drag alone, so a
    // caller checks the path field to learn what the drop did.
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.data(), &dropped);
    return enter.isAccepted();
  }
  // The controls a run switches off and on again. The cancel button is left out because it has to
  // work during a run, and the output box because it is disabled from the start.
  std::vector<QWidget*> controls() const {
    return {window_->codedata_combo(), window_->ids_button(), window_->model_type_combo(), window_->path_field(),
            window_->browse_button(), window_->execute_button(), window_->output_scroll_bar()};
  }
  // A warning is known by the red in its style sheet. isVisible() also needs the window itself to
  // be shown, so call show() first or the answer is false whatever warnings there are.
  bool visible_warning() const {
    for (QLabel* label : window_->findChildren<QLabel*>())
      if (label->isVisible() && label->styleSheet().contains(QStringLiteral("red"))) return true;
    return false;
  }

  // Becomes null when the window is deleted, by the test or by itself, which is how tests see that
  // it closed.
  QPointer<FileSelection> window_;
  FileDialogs saved_dialogs_;
  // Member initialisers run when the fixture object is built, before SetUp and the test body.
  // googletest builds a new one for each test, so this holds the hook as it was before the test
  // changed it.
  FileSelection::Conversion saved_conversion_ = FileSelection::conversion();
  std::function<bool(QWidget*)> saved_question_ = FileSelection::close_during_run_question();
};

TEST_F(Window, StartsFromTheSettingsWithTheFixedLayout) {
  // The second of the two workbooks is chosen here, so the check on the chooser's text would fail
  // if the window simply took the first.
  ConfigRecord config = config_with("codedata", "codedata_202504_01.xlsx");
  config["input_ifc"] = "C:/m/a.ifc;C:/m/b.ifc";
  config["input_type"] = "Excel";  // never chooses the initial type
  FileSelection& w = open(config);

  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora\u3000VX.1.1"));
  EXPECT_EQ(w.codedata_combo()->count(), 2);
  EXPECT_EQ(w.codedata_combo()->currentText(), QStringLiteral("codedata_202504_01.xlsx"));
  EXPECT_FALSE(w.codedata_combo()->isEditable());
  ASSERT_EQ(w.model_type_combo()->count(), 1);
  EXPECT_EQ(w.model_type_combo()->currentText(), QStringLiteral("IFC"));
  EXPECT_EQ(w.path_label()->text(), QStringLiteral("BIM/CIMモデルファイル (.ifc複数選択)"));
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/m/a.ifc;C:/m/b.ifc"));
  EXPECT_TRUE(w.path_field()->isReadOnly());
  EXPECT_EQ(w.output_box()->toPlainText().toStdString(), native_path_text(folder_.path() / "output"));
  EXPECT_FALSE(w.output_box()->isEnabled());
  EXPECT_EQ(w.codedata_directory(), "data");
  EXPECT_EQ(w.font().family(), QStringLiteral("BIZ UDゴシック"));
  EXPECT_EQ(w.font().pointSize(), 11);

  // Rows and columns of the grid, and the one stretching row.
  EXPECT_EQ(at<QComboBox>(1, 0), w.codedata_combo());
  EXPECT_EQ(at<QComboBox>(4, 0), w.model_type_combo());
  EXPECT_EQ(at<QLabel>(5, 0), w.path_label());
  EXPECT_EQ(at<QLineEdit>(6, 0), w.path_field());
  EXPECT_EQ(at<QPushButton>(6, 1), w.browse_button());
  EXPECT_EQ(at<QPlainTextEdit>(11, 0), w.output_box());
  EXPECT_EQ(at<QScrollBar>(11, 1), w.output_scroll_bar());
  EXPECT_EQ(at<QPushButton>(15, 0), w.execute_button());
  EXPECT_EQ(w.browse_button()->text(), QStringLiteral("参照"));
  EXPECT_EQ(w.execute_button()->text(), QStringLiteral("実行"));
  EXPECT_EQ(w.grid()->rowStretch(6), 1);
  EXPECT_EQ(w.grid()->rowStretch(11), 0);
  w.adjustSize();
  EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
  const QFontMetrics metrics(window_font());
  // The chooser is at least as wide as 80 zeros in the window's font, so the limit follows the
  // font in use and not a fixed number of pixels.
  EXPECT_GE(w.codedata_combo()->width(), 80 * metrics.horizontalAdvance(QLatin1Char('0')));
}

TEST_F(Window, ACodedataChoiceNotAmongTheNamesSelectsTheFirst) {
  // One value is a well-formed name that is not in the list, the other is not text at all. Both
  // end at entry 0 without a failure.
  for (ConfigRecord::value_type value : {ConfigRecord("codedata_209901_01.xlsx"), ConfigRecord(5)}) {
    FileSelection& w = open(config_with("codedata", value));
    EXPECT_EQ(w.codedata_combo()->currentIndex(), 0) << value.dump();
    // The next turn opens another window, and window_ would then lose track of this one.
    delete window_.data();
  }
}

TEST_F(Window, PickingATypeShowsItsLabelAndSavedPathAndClearsWarnings) {
  ConfigRecord config = config_with("input_xml", "C:/m/a.xml");
  config["input_ifc"] = "C:/m/saved.ifc";
  FileSelection& w = open(config);
  w._set_warning_area("warning");
  // The chooser offers IFC only; the other strategies are reached the same way.
  w.model_type_combo()->addItem(QStringLiteral("J-LandXML"));
  w.model_type_combo()->setCurrentIndex(1);
  // The handler is called directly after the index is set, so the test does not depend on which of
  // the chooser's signals the window listens to.
  w.on_choice_bim_cim_model_type();
  EXPECT_EQ(w.path_label()->text(), QStringLiteral("BIM/CIMモデルファイル (.xml単数選択)"));
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/m/a.xml"));
  EXPECT_TRUE(w.error_labels().empty());
  EXPECT_FALSE(w.path_field_highlighted());
  EXPECT_TRUE(w.path_field()->isReadOnly());

  // Picking IFC again brings back the saved list, dropping a browsed one.
  w.model_type_combo()->setCurrentIndex(0);
  file_dialogs().open_file_names = [](QWidget*, const QString&, const QString&) {
    return QStringList{QStringLiteral("C:/x/new.ifc")};
  };
  w.browse_file();
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/x/new.ifc"));
  // The index has not changed, yet the handler reads the saved path again. A browsed path lives in
  // the field and does not replace the saved one that this handler reads.
  w.on_choice_bim_cim_model_type();
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/m/saved.ifc"));
}

TEST_F(Window, BrowseJoinsTheChosenFilesAndCancelKeepsTheText) {
  FileSelection& w = open(config_with("input_ifc", "C:/old.ifc"));
  QString title, filter;
  QWidget* owner = nullptr;
  file_dialogs().open_file_names = [&](QWidget* o, const QString& t, const QString& f) {
    owner = o;
    title = t;
    filter = f;
    // The names come back with b before a, and the field must keep that order: the choice is
    // joined with semicolons, not sorted.
    return QStringList{QStringLiteral("C:/m/b.ifc"), QStringLiteral("C:/m/a.ifc")};
  };
  w._set_warning_area("stays");
  w.browse_file();
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/m/b.ifc;C:/m/a.ifc"));
  EXPECT_EQ(title, QStringLiteral("IFCファイルを選択してください"));
  EXPECT_EQ(filter, QStringLiteral("IFC Files (*.ifc)"));
  EXPECT_EQ(owner, &w);
  // Browsing leaves an earlier warning in place. Picking a type or pressing Execute is what
  // removes it.
  EXPECT_EQ(w.error_labels().size(), 1u);

  // An empty list is what the window gets when the dialog is cancelled. The field then keeps the
  // two paths of the earlier choice.
  file_dialogs().open_file_names = [](QWidget*, const QString&, const QString&) { return QStringList{}; };
  w.browse_file();
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/m/b.ifc;C:/m/a.ifc"));
}

TEST_F(Window, ModelPathProblemsShowARedWarningAndWriteNothing) {
  folder_.write("m1/a.ifc", "x");
  folder_.write("m2/a.IFC", "x");
  const std::string a = generic_path_text(folder_.path() / "m1/a.ifc");
  const std::string a2 = generic_path_text(folder_.path() / "m2/a.IFC");
  // Blank text counts as no path. The extension is checked before existence: neither m1/b.xml nor
  // abc exists, yet both give EB1100-2, while missing.ifc has the right extension and gives
  // EB2100-1. The last case holds two existing files in different folders whose names differ only
  // in case, a.ifc and a.IFC, and gives EB2100-2.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EB1100-1"},
      {"   ", "EB1100-1"},
      {a + ";" + generic_path_text(folder_.path() / "m1/b.xml"), "EB1100-2"},
      {"abc", "EB1100-2"},
      {generic_path_text(folder_.path() / "missing.ifc"), "EB2100-1"},
      {a + ";" + a2, "EB2100-2"},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(code + " " + text);
    FileSelection& w = open(config_with("input_ifc", text));
    w.execute();
    ASSERT_EQ(w.error_labels().size(), 1u);
    QLabel* label = w.error_labels().front();
    EXPECT_EQ(label->text().toStdString(), error_code_data(code).message);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("red")));
    EXPECT_EQ(at<QLabel>(7, 0), label);
    EXPECT_TRUE(w.path_field_highlighted());
    EXPECT_TRUE(w.path_field()->styleSheet().contains(QStringLiteral("2px solid red")));
    // The path checks stop the press before anything is saved. They speak through the label in the
    // window, so no message box appears and no output folder is made.
    EXPECT_FALSE(config_written());
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "output"));
    // The next press starts from a clean slate: still one warning, not two.
    w.execute();
    EXPECT_EQ(w.error_labels().size(), 1u);
    delete window_.data();
  }
}

TEST_F(Window, TheIdsButtonSavesTheChosenWorkbooksRequirementsWhereTheDialogSays) {
  FileSelection& w = open(config_with("codedata", "codedata_202504_01.xlsx"));
  EXPECT_EQ(at<QPushButton>(1, 1), w.ids_button());
  EXPECT_EQ(w.ids_button()->text(), QStringLiteral("IDS出力"));

  QString title, proposed, filter;
  QWidget* owner = nullptr;
  // Empty at first, which is the reply of a cancelled dialog. The hook below holds it by
  // reference, so each later assignment changes what the next click is told.
  std::filesystem::path answer;
  file_dialogs().save_file_name = [&](QWidget* o, const QString& t, const QString& p, const QString& f) {
    owner = o;
    title = t;
    proposed = p;
    filter = f;
    return QString::fromStdString(path_to_utf8(answer));
  };

  // Cancelled: nothing written or shown.
  w.ids_button()->click();
  EXPECT_EQ(owner, &w);
  EXPECT_EQ(title, QStringLiteral("IDSファイルの保存先を選択してください"));
  EXPECT_EQ(filter, QStringLiteral("IDS Files (*.ids)"));
  // The proposed name carries the 202504_01 of the workbook chosen in the window, and the folder
  // is the output folder.
  EXPECT_EQ(proposed.toStdString(), native_path_text(folder_.path() / "output" / "requirements_202504_01.ids"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path() / "output"));  // the dialog opens there
  EXPECT_TRUE(shown_.empty());
  // Loaded as for a run, cache included.
  EXPECT_TRUE(std::filesystem::exists(codedata_cache_path(path_to_utf8(workbook_path()))));

  // Chosen: the file is written and named.
  answer = folder_.path() / path_from_utf8("ids ファイル/要件.ids");
  // The test makes the folder itself, because the export does not: the last part of this test
  // names a folder that does not exist and gets an error. The space and the Japanese letters check
  // that the path survives its conversions to and from UTF-8.
  std::filesystem::create_directories(answer.parent_path());
  w.ids_button()->click();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].level, "info");
  EXPECT_EQ(shown_[0].message, "IDSファイルを出力しました。\n\n出力ファイル: " + native_path_text(answer));
  const std::string written = fixtures::TempFolder::read(answer);
  EXPECT_NE(written.find("<title>工事工種体系ツリーコード 202504_01 の属性要件</title>"), std::string::npos);
  EXPECT_NE(written.find("identifier=\"" + std::string(CODE) + "\""), std::string::npos);

  // A folder that does not exist: the message names the file, the window stays.
  shown_.clear();
  answer = folder_.path() / "missing" / "x.ids";
  w.ids_button()->click();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].level, "error");
  EXPECT_NE(shown_[0].message.find(native_path_text(answer)), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(answer));
  EXPECT_TRUE(window_);
}

TEST_F(Window, TheIdsButtonEndsTheProgramOnAWorkbookThatCannotBeUsed) {
  // The header alone: the loader's code, as a run would show it.
  std::vector<Value> header;
  for (const auto& h : codedata_header()) header.emplace_back(h);
  // Replaces the workbook with one that has the right header and no rows, which the loader answers
  // with EC3001-1. This happens before the window opens.
  fixtures::write_workbook(workbook_path(), fixtures::SheetRows{header});
  FileSelection& w = open(config_with("codedata", "codedata_202504_01.xlsx"));
  w.show();
  bool asked = false;
  file_dialogs().save_file_name = [&](QWidget*, const QString&, const QString&, const QString&) {
    asked = true;
    // A usable path, so that if the dialog were opened after all, the export could go ahead and
    // the checks below would notice.
    return QString::fromStdString(path_to_utf8(folder_.path() / "x.ids"));
  };
  w.ids_button()->click();
  EXPECT_FALSE(asked);  // said at once, before any dialog
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "[EC3001-1]\n" + error_code_data("EC3001-1").message);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "x.ids"));
  // The window deletes itself through a posted event. The test runs no event loop that would carry
  // it out, so the event is sent here before window_ is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
}

TEST_F(Window, AVanishedWorkbookDeletesItsCacheShowsTheCodeAndClosesTheWindow) {
  FileSelection& w = open(config_with("codedata", "codedata_202504_01.xlsx"));
  w.show();
  // Removed only after the window has opened, so its name is still in the chooser when Execute is
  // pressed.
  std::filesystem::remove(workbook_path());
  const std::filesystem::path cache = codedata_cache_path(path_to_utf8(workbook_path()));
  folder_.write(cache.filename(), "cache");

  w.execute();  // the empty path field also gives its warning first
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "[EB2002-1]\n" + error_code_data("EB2002-1").message);
  EXPECT_EQ(shown_[0].level, "error");
  EXPECT_FALSE(std::filesystem::exists(cache));
  // A workbook that is gone stops the press before the settings are saved. One that exists but
  // cannot be read stops it only afterwards, as
  // ACodedataReadFailureClosesTheWindowAfterTheSettingsAreWritten shows.
  EXPECT_FALSE(config_written());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
}

TEST_F(Window, ExecuteWritesTheSettingsAndRuns) {
  wall_model().write(folder_.path() / "a.ifc");
  ConfigRecord config = config_with("codedata", "codedata_202504_01.xlsx");
  // A key the window knows nothing about. It must come through the save unchanged, as the last
  // checks confirm.
  config["extra"] = "kept";
  config["input_ifc"] = generic_path_text(folder_.path() / "a.ifc");
  FileSelection& w = open(config);
  ::testing::internal::CaptureStdout();
  w.execute();
  // execute() only starts the run. last_result() and the message box are there to be checked once
  // this returns.
  w.wait_for_run();
  ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(w.last_result().has_value());
  EXPECT_EQ(w.last_result()->outcome, RunOutcome::Success) << w.last_result()->message;
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].level, "info");
  ConfigRecord saved = ConfigRecord::parse(fixtures::TempFolder::read(folder_.path() / "data" / "config.json"));
  EXPECT_EQ(saved["codedata"], "codedata_202504_01.xlsx");
  EXPECT_EQ(saved["input_type"], "IFC");
  EXPECT_EQ(saved["input_ifc"], generic_path_text(folder_.path() / "a.ifc"));
  EXPECT_EQ(saved["extra"], "kept");
  EXPECT_FALSE(window_.isNull());
}

// A file chosen in the dialog is one path whatever its name holds, in this run and, through the
// settings, in the next window's.
TEST_F(Window, AChosenFileNamedWithASemicolonRunsNowAndAfterARestart) {
  // The semicolon is also what joins several paths in the field. Splitting this name at it would
  // give v1.2 and final.ifc, neither of which exists.
  const std::filesystem::path model = folder_.path() / "v1.2;final.ifc";
  wall_model().write(model);
  const QString chosen = QString::fromStdString(native_path_text(model));
  file_dialogs().open_file_names = [&](QWidget*, const QString&, const QString&) { return QStringList{chosen}; };
  // The first window gets the file from the dialog. The second gets no dialog and starts from the
  // settings file the first one wrote, as after a restart.
  for (int window = 0; window < 2; ++window) {
    SCOPED_TRACE(window);
    shown_.clear();
    const std::filesystem::path saved_settings = folder_.path() / "data" / "config.json";
    ConfigRecord config = window == 0 ? config_with("codedata", "codedata_202504_01.xlsx")
                                      : config_from_text("codedata_202501_01.xlsx", fixtures::TempFolder::read(saved_settings));
    FileSelection& w = open(config);
    if (window == 0) w.browse_file();
    EXPECT_EQ(w.path_field()->text(), chosen);
    RunRequest seen;
    // Wraps the real conversion and only notes the request on its way through. It must be in place
    // before execute(), and seen is read only after wait_for_run(), when the run has finished
    // writing it.
    FileSelection::conversion() = [&](const RunRequest& request, const RunStart& start, void* parent,
                                      RunProgress* progress) {
      seen = request;
      return run_conversion(request, start, parent, progress);
    };
    ::testing::internal::CaptureStdout();
    w.execute();
    w.wait_for_run();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(w.error_labels().empty());
    EXPECT_EQ(seen.model_paths, std::vector<std::string>{chosen.toStdString()});
    ASSERT_TRUE(w.last_result().has_value());
    EXPECT_EQ(w.last_result()->outcome, RunOutcome::Success) << w.last_result()->message;
    ConfigRecord saved = ConfigRecord::parse(fixtures::TempFolder::read(folder_.path() / "data" / "config.json"));
    EXPECT_EQ(saved["input_ifc"], chosen.toStdString());
    // The text in input_ifc alone cannot tell one path with a semicolon from two paths. The list
    // beside it holds the paths one by one, which is what lets the next window take this as a
    // single file.
    EXPECT_EQ(saved["input_ifc_paths"], ConfigRecord::array({chosen.toStdString()}));
    delete window_.data();
  }
}

TEST_F(Window, TheEarlierRunChoiceIsListedNewestFirstRememberedAndUsed) {
  wall_model().write(folder_.path() / "a.ifc");
  ConfigRecord config = config_with("codedata", "codedata_202504_01.xlsx");
  config["input_ifc"] = generic_path_text(folder_.path() / "a.ifc");
  // A remembered folder that does not exist is not offered, so the chooser falls back to its first
  // entry, which compares with nothing.
  config["compare_with"] = "20250101_000000";  // no longer there
  FileSelection& w = open(config);
  EXPECT_EQ(at<QComboBox>(13, 0), w.compare_combo());
  ASSERT_EQ(w.compare_combo()->count(), 1);
  EXPECT_EQ(w.compare_combo()->currentText(), QStringLiteral("比較しない"));

  ::testing::internal::CaptureStdout();
  w.execute();
  w.wait_for_run();
  ASSERT_EQ(w.last_result()->outcome, RunOutcome::Success) << w.last_result()->message;
  const std::string first = path_to_utf8(path_from_utf8(w.last_result()->run_folder).filename());
  // Running without a comparison removes the key, so the stale name from the starting record does
  // not come back in the next window.
  EXPECT_FALSE(ConfigRecord::parse(fixtures::TempFolder::read(folder_.path() / "data" / "config.json"))
                   .contains("compare_with"));
  // The run's own folder is now a choice, newest first under 「比較しない」.
  folder_.write("output/20000101_000000/run_record.json", "{}");
  w.execute();
  w.wait_for_run();
  // Entry 0 is the choice not to compare, entries 1 and 2 are the two runs made so far, and entry
  // 3 is the folder dated 2000. The list was read again after the run, since that folder was added
  // while the window was open.
  ASSERT_EQ(w.compare_combo()->count(), 4);
  EXPECT_EQ(w.compare_combo()->itemText(3).toStdString(), "20000101_000000");
  // Picks the older of the two real runs, so the check on the message below shows that the chosen
  // run was used and not simply the newest.
  w.compare_combo()->setCurrentText(QString::fromStdString(first));
  w.execute();
  w.wait_for_run();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(w.last_result()->outcome, RunOutcome::Success) << w.last_result()->message;
  EXPECT_NE(w.last_result()->message.find("比較用ファイル：changes.xlsx（前回の結果: " + first + "）"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path_from_utf8(w.last_result()->run_folder) / "changes.xlsx"));
  EXPECT_EQ(w.compare_combo()->currentText().toStdString(), first);  // still chosen after the run
  const ConfigRecord saved = ConfigRecord::parse(fixtures::TempFolder::read(folder_.path() / "data" / "config.json"));
  EXPECT_EQ(saved["compare_with"], first);

  // A new window starts from the remembered choice.
  delete window_.data();
  // Only the saved record is handed on, so the choice shown here can have come from nowhere else.
  FileSelection& again = open(saved);
  EXPECT_EQ(again.compare_combo()->currentText().toStdString(), first);

  // A folder it cannot compare with stops the press with the reason; no run folder is made.
  folder_.write("output/30000101_000000/run_record.json", "{}");
  delete window_.data();
  FileSelection& third = open(saved);
  third.compare_combo()->setCurrentText(QStringLiteral("30000101_000000"));
  // shown_ still holds the boxes of the three runs, so the new one is counted from here.
  const std::size_t boxes = shown_.size();
  third.execute();
  ASSERT_EQ(shown_.size(), boxes + 1);
  EXPECT_EQ(shown_.back().level, "error");
  EXPECT_NE(shown_.back().message.find("壊れている"), std::string::npos) << shown_.back().message;
  std::size_t folders = 0;
  // is_directory() adds 1 for a folder and 0 for a file, so loose files in the output folder do
  // not count.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "output")) folders += entry.is_directory();
  EXPECT_EQ(folders, 5u);  // three runs and the two folders written here
}

TEST_F(Window, ACodedataReadFailureClosesTheWindowAfterTheSettingsAreWritten) {
  fixtures::SheetRows rows = small_codedata();
  rows[0].pop_back();  // 20 columns: EC3000-1
  fixtures::write_workbook(workbook_path(), rows);
  wall_model().write(folder_.path() / "a.ifc");
  ConfigRecord config = config_with("codedata", "codedata_202504_01.xlsx");
  config["input_ifc"] = generic_path_text(folder_.path() / "a.ifc");
  FileSelection& w = open(config);
  w.show();
  ::testing::internal::CaptureStdout();
  w.execute();
  w.wait_for_run();
  ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "[EC3000-1]\n" + error_code_data("EC3000-1").message);
  // The settings are saved before the workbook is read, so they are kept although the run then
  // fails and closes the window.
  EXPECT_TRUE(config_written());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
}

TEST_F(Window, ASettingsFileThatCannotBeWrittenStopsThePressOnly) {
  wall_model().write(folder_.path() / "a.ifc");
  ConfigRecord config = config_with("input_ifc", generic_path_text(folder_.path() / "a.ifc"));
  // A file cannot be opened for writing where a folder stands, so saving the settings fails.
  std::filesystem::create_directories(folder_.path() / "data" / "config.json");  // a folder in its place
  FileSelection& w = open(config);
  ::testing::internal::CaptureStderr();
  w.execute();
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "処理中に予期せぬエラーが発生しました。");
  // The press ends at the failed save: no run has started, so there is no result and no output
  // folder, and the window stays open.
  EXPECT_FALSE(w.last_result().has_value());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "output"));
  EXPECT_FALSE(window_.isNull());
}

TEST_F(Window, ThePathFieldKeepsTheWindowFontAfterItsFrameIsCleared) {
  FileSelection& w = open(config_with("input_ifc", ""));
  w.show();
  // The trace names the stage, because the same two checks run after each change of the frame.
  auto check = [&w](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(w.path_field()->font().family(), QStringLiteral("BIZ UDゴシック"));
    EXPECT_EQ(w.path_field()->font().pointSize(), 11);
  };
  w.execute();  // EB1100-1: the frame is set
  EXPECT_TRUE(w.path_field_highlighted());
  check("framed");
  w.on_choice_bim_cim_model_type();  // cleared by picking a type
  EXPECT_FALSE(w.path_field_highlighted());
  check("cleared by the type");
  w.execute();
  // The second press takes the old frame away and sets a new one, so the font has to survive both
  // steps within one press.
  w.execute();  // cleared by Execute, then set again
  check("cleared by Execute");
}

TEST_F(Window, WarningsRemovedByExecuteAreGoneBeforeTheRunsBox) {
  wall_model().write(folder_.path() / "a.ifc");
  FileSelection& w = open(config_with("input_ifc", generic_path_text(folder_.path() / "a.ifc")));
  w.show();
  w._set_warning_area("an earlier warning");
  QCoreApplication::processEvents();  // a widget added to a shown window shows on the next turn
  ASSERT_TRUE(visible_warning());
  // Starts as true, so the test also fails if the box never appears and the presenter never gets
  // to set it.
  bool warning_at_box = true;
  set_message_box_presenter([&](const std::string& message, std::string_view level, void*) {
    // Looks at the window at the moment the box opens. A check after the run could not tell a
    // warning removed in time from one removed too late.
    warning_at_box = visible_warning();
    shown_.push_back({message, std::string(level)});
  });
  ::testing::internal::CaptureStdout();
  w.execute();
  w.wait_for_run();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_FALSE(warning_at_box);
}

// A run that reports half its work, then waits for the test before it finishes.
struct GatedRun {
  // Atomic because the conversion runs off the window's thread while the test sets and reads these
  // flags.
  std::atomic<bool> release{false};
  std::atomic<bool> cancel_seen{false};
  // The returned function keeps a pointer to this object, so the object must outlive the run. The
  // tests make sure of that by calling wait_for_run() before it goes out of scope.
  FileSelection::Conversion conversion() {
    return [this](const RunRequest&, const RunStart&, void* parent, RunProgress* progress) {
      progress->set_file(2, 3, "bridge.ifc");
      progress->begin("IFC変換中", 100);
      // 50 of 100 steps is half the work. The bar runs to 1000, so the tests wait for it to show
      // 500 to know that the run has reached the wait below.
      progress->advance(50);
      while (!release && !progress->cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Set once the wait has ended, so it stays false for as long as the run is held.
      cancel_seen = progress->cancel_requested();
      RunResult result;
      result.message = cancel_seen ? "処理を中止しました。" : "done";
      result.level = "info";
      result.outcome = cancel_seen ? RunOutcome::Cancelled : RunOutcome::Success;
      // The conversion shows its own closing box, as the run does, so the tests find exactly one
      // entry in shown_ when it ends.
      current_dialogue_func(result.message, result.level, parent);
      return result;
    };
  }
};

TEST_F(Window, DuringARunTheControlsAreOffAndTheProgressRowFollowsIt) {
  wall_model().write(folder_.path() / "a.ifc");
  FileSelection& w = open(config_with("input_ifc", generic_path_text(folder_.path() / "a.ifc")));
  w.show();
  GatedRun gate;
  FileSelection::conversion() = gate.conversion();
  // Both flags start at the opposite of what is expected, so a presenter that is never called
  // fails the test.
  bool row_visible_at_box = true;
  bool controls_off_at_box = false;
  set_message_box_presenter([&](const std::string& message, std::string_view level, void*) {
    // Fixes the order at the end of a run: the progress row is already hidden when the box opens,
    // while the controls come back only after it.
    row_visible_at_box = w.progress_row()->isVisible();
    controls_off_at_box = !w.execute_button()->isEnabled();
    shown_.push_back({message, std::string(level)});
  });
  EXPECT_FALSE(w.progress_row()->isVisible());

  w.execute();
  ASSERT_TRUE(w.run_in_progress());
  ASSERT_TRUE(serve_until([&] { return w.progress_bar()->value() == 500; }));
  EXPECT_TRUE(w.progress_row()->isVisible());
  EXPECT_EQ(w.progress_bar()->maximum(), 1000);
  // The label joins the stage, the file's place in the list and its name, here the second of three
  // files.
  EXPECT_EQ(w.progress_label()->text(), QStringLiteral("IFC変換中 2/3 bridge.ifc"));
  EXPECT_TRUE(w.cancel_button()->isEnabled());
  EXPECT_EQ(w.cancel_button()->text(), QStringLiteral("中止"));
  for (QWidget* control : controls()) EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  // The window still paints while the run waits.
  int paints = 0;
  struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    // Returning false lets each event go on to the bar, so counting does not change what is
    // painted.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  w.progress_bar()->installEventFilter(&counter);
  // update() only asks for a paint. It arrives through the event loop, so a count above zero shows
  // that the window's thread is not held up by the waiting run.
  w.progress_bar()->update();
  EXPECT_TRUE(serve_until([&] { return paints > 0; }));
  w.progress_bar()->removeEventFilter(&counter);
  w.execute();  // a second press does nothing while the run lasts
  EXPECT_TRUE(shown_.empty());

  // Must come before wait_for_run(): the conversion waits for this flag or a cancel, and nothing
  // else would end it.
  gate.release = true;
  w.wait_for_run();
  EXPECT_FALSE(w.run_in_progress());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "done");
  EXPECT_FALSE(row_visible_at_box);
  EXPECT_TRUE(controls_off_at_box);
  EXPECT_FALSE(w.progress_row()->isVisible());
  for (QWidget* control : controls()) EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  EXPECT_EQ(w.last_result()->outcome, RunOutcome::Success);
}

TEST_F(Window, CancelStopsTheRunWritesNoRunFolderAndKeepsTheSettings) {
  wall_model().write(folder_.path() / "a.ifc");
  FileSelection& w = open(config_with("input_ifc", generic_path_text(folder_.path() / "a.ifc")));
  w.show();
  ::testing::internal::CaptureStdout();
  w.execute();
  w.cancel_button()->click();  // the real run sees it at its first stage
  // The button goes off with the first click, while the run may still be on its way to noticing
  // the request.
  EXPECT_FALSE(w.cancel_button()->isEnabled());
  w.wait_for_run();
  ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, "処理を中止しました。");
  EXPECT_EQ(w.last_result()->outcome, RunOutcome::Cancelled);
  // Either state will do, no output folder or an empty one, as long as no run folder is left
  // behind.
  EXPECT_TRUE(!std::filesystem::exists(folder_.path() / "output") ||
              std::filesystem::is_empty(folder_.path() / "output"));
  EXPECT_TRUE(config_written());
  EXPECT_FALSE(window_.isNull());
  EXPECT_TRUE(w.execute_button()->isEnabled());
}

TEST_F(Window, ClosingDuringARunAsksFirst) {
  // With false the user chooses to stay and the run finishes normally. With true the run is
  // cancelled, and the window closes once it has ended.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    shown_.clear();
    FileSelection& w = open(config_with("input_ifc", ""));
    w.show();
    GatedRun gate;
    FileSelection::conversion() = gate.conversion();
    int asked = 0;
    FileSelection::close_during_run_question() = [&](QWidget* owner) {
      ++asked;
      EXPECT_EQ(owner, &w);
      return answer;
    };
    // The path checks before a run need only an existing file with the right extension. The held
    // conversion never reads it, so its content does not matter.
    folder_.write("a.ifc", "x");
    w.path_field()->setText(QString::fromStdString(native_path_text(folder_.path() / "a.ifc")));
    w.execute();
    ASSERT_TRUE(w.run_in_progress());
    ASSERT_TRUE(serve_until([&] { return w.progress_bar()->value() == 500; }));  // the run is under way
    // The close is refused for both answers. Agreeing only asks the run to stop, and the window
    // goes later, so that it is not deleted under a run still using it.
    EXPECT_FALSE(w.close());  // the window stays while the run lasts
    EXPECT_EQ(asked, 1);
    if (!answer) {
      EXPECT_FALSE(gate.cancel_seen);
      gate.release = true;
    }
    w.wait_for_run();
    // The run sees a cancel request exactly when the answer was yes. Either way it ends with one
    // box.
    EXPECT_EQ(gate.cancel_seen.load(), answer);
    ASSERT_EQ(shown_.size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window_.isNull(), answer);
    // Deletes the window that stayed open. After the answer yes the pointer is already null and
    // this does nothing.
    delete window_.data();
  }
}

TEST_F(Window, DroppedFilesFollowTheBrowseRules) {
  ConfigRecord config = config_with("input_ifc", "C:/old.ifc");
  config["input_xml"] = "C:/old.xml";
  FileSelection& w = open(config);
  w.show();
  const QString a = QString::fromStdString(native_path_text(folder_.path() / "a.ifc"));
  const QString b = QString::fromStdString(native_path_text(folder_.path() / "b.ifc"));
  const QString x = QString::fromStdString(native_path_text(folder_.path() / "road.xml"));
  const QString y = QString::fromStdString(native_path_text(folder_.path() / "other.xml"));

  // IFC files replace the field, several at once.
  EXPECT_TRUE(drop({a, b}));
  EXPECT_EQ(w.path_field()->text(), a + ";" + b);
  EXPECT_TRUE(w.error_labels().empty());

  // A J-LandXML file while IFC is chosen: the pre-run warning, the field unchanged.
  drop({x});
  EXPECT_EQ(w.path_field()->text(), a + ";" + b);
  ASSERT_EQ(w.error_labels().size(), 1u);
  EXPECT_EQ(w.error_labels().front()->text().toStdString(), error_code_data("EB1100-2").message);
  EXPECT_TRUE(w.path_field_highlighted());
  // A drop that mixes a fitting file with a wrong one is warned about too, and the earlier warning
  // is replaced, not added to.
  drop({a, x});  // still one warning
  EXPECT_EQ(w.error_labels().size(), 1u);

  // A one-file type takes one file, never two.
  w.model_type_combo()->addItem(QStringLiteral("J-LandXML"));
  w.model_type_combo()->setCurrentIndex(1);
  w.on_choice_bim_cim_model_type();
  // Too many files are refused while still being dragged, so the field keeps the saved path and no
  // warning appears. Files of the wrong type do get one, as above.
  EXPECT_FALSE(drop({x, y}));
  EXPECT_EQ(w.path_field()->text(), QStringLiteral("C:/old.xml"));
  EXPECT_TRUE(w.error_labels().empty());
  EXPECT_TRUE(drop({x}));
  EXPECT_EQ(w.path_field()->text(), x);

  // Nothing but local files is taken.
  QMimeData web;
  // A web address with a fitting extension, so it can only be refused for not being a local file.
  web.setUrls({QUrl(QStringLiteral("https://example.com/a.xml"))});
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST(Strategies, KeysLabelsAndDialogs) {
  struct Case {
    const char* type;
    const char* key;
    const char* label;
    const char* title;
    const char* filter;
  };
  const Case cases[] = {
      {"J-LandXML", "input_xml", "BIM/CIMモデルファイル (.xml単数選択)", "XMLファイルを選択してください", "XML File (*.xml)"},
      {"Excel", "input_xlsx", "BIM/CIMモデルファイル (.xlsx単数選択)", "Excelファイルを選択してください",
       "Excel File (*.xlsx)"},
  };
  // This test does not use the fixture, so it saves the dialogs and puts them back itself. The
  // hooks below refer to variables of the loop and must not stay behind.
  FileDialogs saved = file_dialogs();
  for (const Case& c : cases) {
    auto strategy = get_strategy(c.type);
    EXPECT_EQ(strategy->get_display_label(), std::make_pair(std::string(c.key), std::string(c.label)));
    ConfigRecord config = default_config("x.xlsx");
    config[c.key] = "C:/saved";
    // One saved text gives both the text for the field and a list with that single path.
    EXPECT_EQ(strategy->get_initial_bim_cim_path(config),
              (ModelPathSelection{"C:/saved", std::vector<std::string>{"C:/saved"}}));
    QString title, filter;
    // These types ask through the dialog for one file, not through open_file_names as IFC does,
    // and the single answer comes back as a list of one.
    file_dialogs().open_file_name = [&](QWidget*, const QString& t, const QString& f) {
      title = t;
      filter = f;
      return QStringLiteral("C:/m/one");
    };
    EXPECT_EQ(strategy->browse_filename(nullptr), std::vector<std::string>{"C:/m/one"});
    EXPECT_EQ(title.toStdString(), c.title);
    EXPECT_EQ(filter.toStdString(), c.filter);
  }
  file_dialogs() = saved;
  // The type name must match in full: LandXML without its prefix is refused, although J-LandXML is
  // known.
  EXPECT_THROW(get_strategy("LandXML"), NotImplementedError);
}

}  // namespace
}  // namespace velmora::app_test
