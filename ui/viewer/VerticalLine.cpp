#include "ui/viewer/VerticalLine.h"

#include <QPainter>

#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

namespace {

QColor themedDark(const QWidget* widget) {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    return stylist != nullptr ? stylist->darkColor(widget->palette())
                              : widget->palette().color(QPalette::Dark);
}

QColor themedLight(const QWidget* widget) {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    return stylist != nullptr ? stylist->lightColor(widget->palette())
                              : widget->palette().color(QPalette::Light);
}

}  // namespace

VerticalLine::VerticalLine(QWidget* parent) : QFrame(parent) {
    onStylistStyleChanged();
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &VerticalLine::onStylistStyleChanged);
    }
}

void VerticalLine::onStylistStyleChanged() {
    lightLineColor = themedLight(this);
    darkLineColor = themedDark(this);
    update();
}

void VerticalLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int height = lineHeight == -1 ? this->height() : lineHeight;
    const bool raised = frameShadow() == QFrame::Raised;
    painter.setPen(raised ? lightLineColor : darkLineColor);
    painter.drawLine(0, 0, 0, height - 1);
    painter.setPen(raised ? darkLineColor : lightLineColor);
    painter.drawLine(1, 0, 1, height - 1);
}

}  // namespace lumora
