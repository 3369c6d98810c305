/*
 * Lays out and paints the text of a message box with a QTextDocument in place of QLabel's own
 * drawing. Size hints, height for width and painting all go through laidOut, which first brings
 * the one shared document up to date with the label's text and font and then sets the width asked
 * for. Since each call overwrites that width, no caller may rely on a layout left by an earlier
 * one.
 */
#include "ui/viewer/MessageBoxText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <cmath>

namespace lumora {

namespace {

// A readable line: this many average characters, and at most this part of
// the screen, so that the box keeps clear of the screen's edges.
constexpr int kLineCharacters = 60;
constexpr int kScreenWidthDivisor = 2;

}  // namespace

MessageBoxText::MessageBoxText(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("messageBoxText"));
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag in the policy a layout would not ask heightForWidth, and wrapped lines
    // would not get their height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document_.setDocumentMargin(0);
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
}

// The document is refreshed here on demand, so a setText needs no hook of its own. The comparisons
// spare a new layout when nothing changed.
QTextDocument& MessageBoxText::laidOut(qreal textWidth) const {
    if (document_.toPlainText() != text()) document_.setPlainText(text());
    if (document_.defaultFont() != font()) document_.setDefaultFont(font());
    document_.setTextWidth(textWidth);
    return document_;
}

int MessageBoxText::horizontalMargins() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right();
}

int MessageBoxText::verticalMargins() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom();
}

int MessageBoxText::preferredTextWidth() const {
    // With an average character of 7 pixels the limit is 420; on a screen 800 wide it falls to
    // 400. A text of 200 pixels keeps its 200.
    int limit = fontMetrics().averageCharWidth() * kLineCharacters;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        limit = qMin(limit, screen->availableGeometry().width() / kScreenWidthDivisor);
    }
    const int natural = int(std::ceil(laidOut(-1).size().width()));
    return qMin(natural, limit);
}

int MessageBoxText::heightForWidth(int width) const {
    // Kept at 1 or more, because a negative text width would mean no wrapping at all.
    const qreal textWidth = qMax(1, width - horizontalMargins());
    return int(std::ceil(laidOut(textWidth).size().height())) + verticalMargins();
}

QSize MessageBoxText::sizeHint() const {
    const int width = preferredTextWidth() + horizontalMargins();
    return QSize(width, heightForWidth(width));
}

QSize MessageBoxText::minimumSizeHint() const {
    return sizeHint();
}

void MessageBoxText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.translate(area.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout draws plain text in the palette's Text colour, while a label uses its
    // foreground role, so the one is put in place of the other.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    context.clip = QRectF(0, 0, area.width(), area.height());
    laidOut(area.width()).documentLayout()->draw(&painter, context);
}

void MessageBoxText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) updateGeometry();
}

}  // namespace lumora
