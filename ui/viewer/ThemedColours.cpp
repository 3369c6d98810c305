/*
 * Looks the stylist up on each call and keeps nothing, so a caller that stores a colour has to ask
 * again after a style change. The widget is read on both paths and must not be null.
 */
#include "ui/viewer/ThemedColours.h"

#include <QWidget>

#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

QColor themedDarkColor(const QWidget* widget) {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    return stylist != nullptr ? stylist->darkColor(widget->palette())
                              : widget->palette().color(QPalette::Dark);
}

QColor themedLightColor(const QWidget* widget) {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    return stylist != nullptr ? stylist->lightColor(widget->palette())
                              : widget->palette().color(QPalette::Light);
}

}  // namespace lumora
