/*
 * Draws a title followed by a two-tone horizontal line at half the title's height, or without a
 * title the line alone along the top edge. The top contents margin keeps a layout's children below
 * the title, so it is computed again when the title or the font changes. The line colours are
 * cached in public fields and read from the theme at construction and on each styleApplied.
 */
#include "ui/viewer/FlatGroupBox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ThemedColours.h"

namespace lumora {

namespace {

constexpr int kUntitledTopMargin = 2;
constexpr int kTitleGap = 2;

}  // namespace

FlatGroupBox::FlatGroupBox(QWidget* parent) : QWidget(parent) {
    updateTitleMargin();
    onStylistStyleChanged();
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &FlatGroupBox::onStylistStyleChanged);
    }
}

void FlatGroupBox::setTitle(const QString& title) {
    title_ = title;
    updateTitleMargin();
    updateGeometry();
    update();
}

void FlatGroupBox::updateTitleMargin() {
    const int top = title_.isEmpty() ? kUntitledTopMargin : QFontMetrics(font()).height();
    setContentsMargins(0, top, 0, 0);
}

void FlatGroupBox::onStylistStyleChanged() {
    darkLineColor = themedDarkColor(this);
    lightLineColor = themedLightColor(this);
    update();
}

bool FlatGroupBox::event(QEvent* event) {
    const bool result = QWidget::event(event);
    // Without this the margin would keep the height of the old font and children could overlap the
    // title.
    if (event->type() == QEvent::FontChange) updateTitleMargin();
    return result;
}

void FlatGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    int x0 = 0;
    int y = 0;
    if (!title_.isEmpty()) {
        const QFontMetrics metrics(font());
        const int w = metrics.horizontalAdvance(title_);
        const int h = metrics.height();
        painter.setFont(font());
        // Etched look: a light copy one pixel right and down goes first, so that the normal text
        // covers it.
        if (!isEnabled() && style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, this) != 0) {
            painter.setPen(palette().color(QPalette::Light));
            painter.drawText(1, metrics.ascent() + 1, title_);
        }
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(0, metrics.ascent(), title_);
        // A title 40 wide and 16 high starts the line at x 42, in rows 8 and 9.
        x0 = w + kTitleGap;
        y = h / 2;
    }
    painter.setPen(darkLineColor);
    painter.drawLine(x0, y, width(), y);
    painter.setPen(lightLineColor);
    painter.drawLine(x0, y + 1, width(), y + 1);
}

}  // namespace lumora
