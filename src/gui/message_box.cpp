/*
 * Shows the dialogue function's messages as modal Qt information boxes.
 */
#include "gui/message_box.h"

#include <QMessageBox>
#include <QWidget>

#include "workspace/dialogue.h"

namespace velmora {

void install_message_box_presenter() {
  set_message_box_presenter([](const std::string& message, std::string_view level, void* parent) {
    // The parent pointer must be a QWidget* or null; the level is passed with its size because a
    // string_view need not end in a null.
    QMessageBox::information(static_cast<QWidget*>(parent),
                             QString::fromUtf8(level.data(), static_cast<qsizetype>(level.size())),
                             QString::fromStdString(message), QMessageBox::Ok);
  });
}

}  // namespace velmora
