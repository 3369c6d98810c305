#include "app/MessageBoxes.h"

#include <QCoreApplication>
#include <QWidget>

#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

const char kContext[] = "MessageBoxes";

MessageBoxRequest boxRequest(QMessageBox::Icon icon, const char* caption, const QString& text,
                             QMessageBox::StandardButtons buttons,
                             QMessageBox::StandardButton defaultButton, QWidget* caller) {
    MessageBoxRequest request;
    request.parent = caller != nullptr ? caller->window() : dialogParent(nullptr, false);
    request.icon = icon;
    request.caption = QCoreApplication::translate(kContext, caption);
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return request;
}

QMessageBox::StandardButton runBox(QMessageBox::Icon icon, const char* caption, const QString& text,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton, QWidget* caller) {
    return runMessageBox(boxRequest(icon, caption, text, buttons, defaultButton, caller));
}

}  // namespace

QMessageBox::StandardButton showInformation(const QString& text, QWidget* caller) {
    return runBox(QMessageBox::Information, QT_TRANSLATE_NOOP("MessageBoxes", "Information"), text,
                  QMessageBox::Ok, QMessageBox::NoButton, caller);
}

QMessageBox::StandardButton showInformation(const char* text, QWidget* caller) {
    return showInformation(QString::fromLocal8Bit(text), caller);
}

QMessageBox::StandardButton showInformation(const std::string& text, QWidget* caller) {
    return showInformation(QString::fromLocal8Bit(text.data(), int(text.size())), caller);
}

QMessageBox::StandardButton showError(const QString& text, QWidget* caller) {
    return runBox(QMessageBox::Critical, QT_TRANSLATE_NOOP("MessageBoxes", "Error"), text,
                  QMessageBox::Ok, QMessageBox::NoButton, caller);
}

QMessageBox::StandardButton showError(const char* text, QWidget* caller) {
    return showError(QString::fromLocal8Bit(text), caller);
}

QMessageBox::StandardButton showError(const std::string& text, QWidget* caller) {
    return showError(QString::fromLocal8Bit(text.data(), int(text.size())), caller);
}

QMessageBox::StandardButton askConfirmation(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton,
                                            QWidget* caller) {
    return runBox(QMessageBox::Question, QT_TRANSLATE_NOOP("MessageBoxes", "Confirm"), text,
                  buttons, defaultButton, caller);
}

QMessageBox::StandardButton askYesNo(const QString& text, QWidget* caller) {
    return askConfirmation(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, caller);
}

bool askBeforeReplacing(const QString& text, QWidget* caller) {
    MessageBoxRequest request =
        boxRequest(QMessageBox::Question, QT_TRANSLATE_NOOP("MessageBoxes", "Confirm"), text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No, caller);
    request.escapeButton = QMessageBox::No;
    return runMessageBox(request) == QMessageBox::Yes;
}

QString areaTooSmallText(int width, int height) {
    return QStringLiteral(
               "Too small area to build a noise profile.\n\nThe selected area should be at least "
               "%1x%2 pixels large.")
        .arg(width)
        .arg(height);
}

void showAreaTooSmallError(int width, int height, QWidget* caller) {
    showError(areaTooSmallText(width, height), caller);
}

}  // namespace lumora
