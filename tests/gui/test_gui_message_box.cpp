// The message box that the window installs as the dialogue function's presenter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "gui/message_box.h"
#include "workspace/dialogue.h"

namespace velmora {
namespace {

TEST(MessageBoxPresenter, ShowsAModalInformationBoxTitledByTheLevel) {
  // QApplication keeps references to argc and argv, so static storage keeps them valid for as long
  // as app lives.
  static int argc = 1;
  static char name[] = "test_gui_message_box";
  static char* argv[] = {name, nullptr};
  // Must run before app is constructed, since the platform plugin is chosen then; a value already
  // set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  install_message_box_presenter();

  QWidget owner;
  // Each starting value differs from the one expected below, so the checks fail if the timer
  // callback never fills them in.
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  QWidget* parent = nullptr;
  bool modal = false;
  // Answers the box once it is up, as the user would.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    parent = box->parentWidget();
    modal = box->isModal();
    box->button(QMessageBox::Ok)->click();
  });
  // Blocks in the modal box's own event loop, which fires the zero timer; the Ok click there lets
  // this call return.
  current_dialogue_func("[EB2002-1]\n見つかりません。", ErrorLevel::ERROR, &owner);

  EXPECT_EQ(title, QStringLiteral("error"));
  EXPECT_EQ(text, QStringLiteral("[EB2002-1]\n見つかりません。"));
  // ERROR shows only in the title; the icon stays Information.
  EXPECT_EQ(icon, QMessageBox::Information);
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(parent, &owner);
  EXPECT_TRUE(modal);
  set_message_box_presenter(nullptr);
}

}  // namespace
}  // namespace velmora
