#pragma once

#include <QColor>

class QWidget;

namespace lumora {

// The dark and light line colours of the current theme for a widget's
// palette; the palette's own Dark and Light roles when no stylist exists.
QColor themedDarkColor(const QWidget* widget);
QColor themedLightColor(const QWidget* widget);

}  // namespace lumora
