/*
 * Paints two adjacent one-pixel columns from colours stored in the widget, which are read at
 * construction and again whenever the stylist reports an applied style, so painting does not look
 * them up.
 */
#include "ui/viewer/VerticalLine.h"

#include <QPainter>

#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ThemedColours.h"

namespace lumora {

VerticalLine::VerticalLine(QWidget* parent) : QFrame(parent) {
    onStylistStyleChanged();
    // Without a stylist at construction nothing is connected, and later changes need a direct call
    // of the slot.
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &VerticalLine::onStylistStyleChanged);
    }
}

void VerticalLine::onStylistStyleChanged() {
    lightLineColor = themedLightColor(this);
    darkLineColor = themedDarkColor(this);
    update();
}

void VerticalLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int height = lineHeight == -1 ? this->height() : lineHeight;
    const bool raised = frameShadow() == QFrame::Raised;
    painter.setPen(raised ? lightLineColor : darkLineColor);
    // Rows start at 0, so a height of 20 ends at row 19.
    painter.drawLine(0, 0, 0, height - 1);
    painter.setPen(raised ? darkLineColor : lightLineColor);
    painter.drawLine(1, 0, 1, height - 1);
}

}  // namespace lumora
