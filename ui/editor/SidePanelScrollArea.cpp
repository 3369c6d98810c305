/*
 * Puts a vertical scroll area into a column and keeps that column as wide as its panel plus the
 * scroll bar in sight. The constructor takes the base width from the column, setPanels supplies
 * the widgets that sizeHint measures, and the scroll bar's Show and Hide events, seen by the event
 * filter, lead to fitColumnToBar.
 */
#include "ui/editor/SidePanelScrollArea.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace lumora {

namespace {

// Room the area keeps however short the window: a few rows of the panel.
constexpr int kMinimumHeight = 120;

}  // namespace

// The column's maximum width is read once, here, so it must be set before the area is made.
SidePanelScrollArea::SidePanelScrollArea(QWidget* column)
    : QScrollArea(column), column_(column), columnWidth_(column->maximumWidth()) {
    setObjectName(QStringLiteral("sidePanelScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("sidePanelScrollContents"));
    setWidget(inner);
    // The column's own background (the theme's) shows through.
    viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    // No stop of its own for Tab; a control of the panel that gets the
    // focus, from wherever, is scrolled into sight.
    setFocusPolicy(Qt::NoFocus);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && widget()->isAncestorOf(now)) ensureWidgetVisible(now);
    });
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
    verticalScrollBar()->installEventFilter(this);
}

void SidePanelScrollArea::setPanels(const QList<QWidget*>& panels) {
    panels_.clear();
    for (QWidget* panel : panels) {
        if (panel != nullptr) panels_.push_back(panel);
    }
}

QSize SidePanelScrollArea::sizeHint() const {
    int height = widget() != nullptr ? widget()->minimumSizeHint().height() : 0;
    for (const QPointer<QWidget>& panel : panels_) {
        // A panel deleted meanwhile leaves a null QPointer and is skipped; of the others the
        // tallest counts, so 400 and 650 give 650.
        if (panel == nullptr) continue;
        const QSize least = panel->minimumSizeHint().expandedTo(panel->minimumSize());
        height = std::max(height, least.height());
    }
    return QSize(columnWidth_, height + 2 * frameWidth());
}

QSize SidePanelScrollArea::minimumSizeHint() const {
    return QSize(columnWidth_, kMinimumHeight);
}

bool SidePanelScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        fitColumnToBar();
    }
    return QScrollArea::eventFilter(watched, event);
}

void SidePanelScrollArea::fitColumnToBar() {
    const QScrollBar* bar = verticalScrollBar();
    // Reckoned from the stored base, not the present width, so repeated Show events do not add up:
    // 250 with a bar of 15 gives 265, and 250 again without it.
    const int width = columnWidth_ + (bar->isVisibleTo(this) ? bar->sizeHint().width() : 0);
    column_->setMinimumWidth(width);
    column_->setMaximumWidth(width);
}

}  // namespace lumora
