#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

namespace lumora {

// Message boxes of the configuration window, parented to the application's
// active window. Standard strings and C strings hold local 8-bit text.
// Each returns the button pressed.

QMessageBox::StandardButton showInformation(const QString& text);
QMessageBox::StandardButton showInformation(const char* text);
QMessageBox::StandardButton showInformation(const std::string& text);

QMessageBox::StandardButton showError(const QString& text);
QMessageBox::StandardButton showError(const char* text);
QMessageBox::StandardButton showError(const std::string& text);

QMessageBox::StandardButton askConfirmation(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton);
// Yes and No, neither of them the default.
QMessageBox::StandardButton askYesNo(const QString& text);

// The error shown when a selection is too small to build a noise profile.
QString areaTooSmallText(int width, int height);
void showAreaTooSmallError(int width, int height);

}  // namespace lumora
