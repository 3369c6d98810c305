#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

class QWidget;

namespace lumora {

// Message boxes of the configuration window. Each is parented to the window
// of `caller`, the widget that asks, so that it opens framed over that
// window; without a caller, to the application's active window (which is
// null for a moment after a dialog closed under some window managers).
// Standard strings and C strings hold local 8-bit text. Each returns the
// button pressed.

QMessageBox::StandardButton showInformation(const QString& text, QWidget* caller = nullptr);
QMessageBox::StandardButton showInformation(const char* text, QWidget* caller = nullptr);
QMessageBox::StandardButton showInformation(const std::string& text, QWidget* caller = nullptr);

QMessageBox::StandardButton showError(const QString& text, QWidget* caller = nullptr);
QMessageBox::StandardButton showError(const char* text, QWidget* caller = nullptr);
QMessageBox::StandardButton showError(const std::string& text, QWidget* caller = nullptr);

QMessageBox::StandardButton askConfirmation(const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton,
                                            QWidget* caller = nullptr);
// Yes and No, neither of them the default.
QMessageBox::StandardButton askYesNo(const QString& text, QWidget* caller = nullptr);
// Every question before something the user has is replaced or removed: Yes
// and No, where No, which keeps it, is the default and the answer of
// Escape, as in the file dialog's own question. True when Yes was chosen.
bool askBeforeReplacing(const QString& text, QWidget* caller = nullptr);

// The error shown when a selection is too small to build a noise profile.
QString areaTooSmallText(int width, int height);
void showAreaTooSmallError(int width, int height, QWidget* caller = nullptr);

}  // namespace lumora
