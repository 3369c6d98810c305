#pragma once

#include <QString>

class QSettings;
class QWidget;

namespace lumora {

// Window placement records stored as raw binary values beside a settings
// store, made of 16-bit signed little-endian integers:
//   position (4 bytes): x, y of the window frame's top-left corner;
//   size (6 bytes): maximised flag, client width, client height;
//   geometry (10 bytes): maximised flag, x, y, client width, client height.

bool saveWidgetPosition(QSettings& store, const QString& name, QWidget* window);
bool saveWindowSize(QSettings& store, const QString& name, QWidget* window);
bool saveWindowGeometry(QSettings& store, const QString& name, QWidget* window);

// Apply a stored record unless told to ignore it; a missing or short record,
// or one that would put the window on no screen, centres the window on the
// primary screen at its size of before.
void restoreWidgetPosition(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored);
void restoreWindowGeometry(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored);
// A size record only: maximises or resizes; a window that then lies on no
// screen is centred and given back its size of before.
void restoreWindowSize(QSettings& store, const QString& name, QWidget* window);

}  // namespace lumora
