#include "app/MessageBoxes.h"

#include <QCoreApplication>

#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

const char kContext[] = "MessageBoxes";

QMessageBox::StandardButton runBox(QMessageBox::Icon icon, const char* caption, const QString& text,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    MessageBoxRequest request;
    request.parent = dialogParent(nullptr, false);
    request.icon = icon;
    request.caption = QCoreApplication::translate(kContext, caption);
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return runMessageBox(request);
}

}  // namespace

QMessageBox::StandardButton showInformation(const QString& text) {
    return runBox(QMessageBox::Information, QT_TRANSLATE_NOOP("MessageBoxes", "Information"), text,
                  QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton showInformation(const char* text) {
    return showInformation(QString::fromLocal8Bit(text));
}

QMessageBox::StandardButton showInformation(const std::string& text) {
    return showInformation(QString::fromLocal8Bit(text.data(), int(text.size())));
}

QMessageBox::StandardButton showError(const QString& text) {
    return runBox(QMessageBox::Critical, QT_TRANSLATE_NOOP("MessageBoxes", "Error"), text,
                  QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton showError(const char* text) {
    return showError(QString::fromLocal8Bit(text));
}

QMessageBox::StandardButton showError(const std::string& text) {
    return showError(QString::fromLocal8Bit(text.data(), int(text.size())));
}

QMessageBox::StandardButton askConfirmation(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    return runBox(QMessageBox::Question, QT_TRANSLATE_NOOP("MessageBoxes", "Confirm"), text,
                  buttons, defaultButton);
}

QMessageBox::StandardButton askYesNo(const QString& text) {
    return askConfirmation(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
}

QString areaTooSmallText(int width, int height) {
    return QStringLiteral(
               "Too small area to build a noise profile.\n\nThe selected area should be at least "
               "%1x%2 pixels large.")
        .arg(width)
        .arg(height);
}

void showAreaTooSmallError(int width, int height) {
    showError(areaTooSmallText(width, height));
}

}  // namespace lumora
