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
// A record keeps the window's place out of the maximised state (what it
// returns to), with the flag telling whether it was maximised.

bool saveWidgetPosition(QSettings& store, const QString& name, QWidget* window);
bool saveWindowSize(QSettings& store, const QString& name, QWidget* window);
bool saveWindowGeometry(QSettings& store, const QString& name, QWidget* window);

// Apply a stored record unless told to ignore it; a missing, short or
// damaged record, or one that would put the window on no screen, centres the
// window on the primary screen at its size of before. A maximised record
// maximises the window over its kept place. Whatever the record, the window
// is then kept whole on the screens (`WindowPlaceKeeper`): exactly at the
// kept frame corner when the window fits there.
void restoreWidgetPosition(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored);
void restoreWindowGeometry(QSettings& store, const QString& name, QWidget* window,
                           bool ignoreStored);
// A size record only: maximises or resizes; where the window opens stays
// its own choice, on the screen.
void restoreWindowSize(QSettings& store, const QString& name, QWidget* window);

// A window that keeps no record opens whole on the screen all the same.
void keepOnScreen(QWidget* window);

}  // namespace lumora
