/*
 * Keeps a row of icons with tooltips, drawn against the right edge and centred vertically.
 * Painting and tooltip hit-testing both take their positions from the same calculation, so they
 * agree. Both walk indexes from 0 to the item count, so the indexes must be contiguous from 0.
 */
#include "ui/editor/CommonToolbar.h"

#include <QCoreApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"

namespace lumora {

CommonToolbar::CommonToolbar(QWidget* parent) : QWidget(parent) {}

void CommonToolbar::setItem(const QString& iconPath, const QString& toolTip, int index) {
    const ToolbarItem current = items.value(index);
    // An unchanged item skips reloading the picture and repainting, so repeated state updates stay
    // cheap.
    if (current.iconPath == iconPath && current.toolTip == toolTip) return;
    if (iconPath.isEmpty()) {
        items.remove(index);
    } else {
        items.insert(index, ToolbarItem{QPixmap(iconPath), iconPath, toolTip});
    }
    update();
}

QPoint CommonToolbar::itemPosition(int index) const {
    int total = 0;
    int before = 0;
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        total += it.value().pixmap.width();
    }
    for (int k = 0; k < index; ++k) before += items.value(k).pixmap.width() + 2;
    const int n = items.size();
    // Leaves 8 pixels at the right and 2 between icons. With width 200 and two 16-pixel icons,
    // item 0 starts at 200 - 8 - 32 - 4 + 2 = 158 and item 1 at 176, ending at 192.
    const int x = width() - 8 - total - 2 * n + 2 + before;
    const int y = (height() - items.value(index).pixmap.height()) / 2;
    return QPoint(x, y);
}

void CommonToolbar::connectToEditor() {
    if (page == nullptr || page->form == nullptr) return;
    connect(page->form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonToolbar::updateControlsState);
}

void CommonToolbar::paintEvent(QPaintEvent*) {
    if (items.isEmpty()) return;
    QPainter painter(this);
    for (int i = 0; i < items.size(); ++i)
        painter.drawPixmap(itemPosition(i), items.value(i).pixmap);
}

bool CommonToolbar::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < items.size(); ++i) {
        const ToolbarItem item = items.value(i);
        if (!QRect(itemPosition(i), item.pixmap.size()).contains(mouse)) continue;
        QToolTip::showText(help->globalPos(), item.toolTip, this);
        lastToolTipPos = help->globalPos();
        // Rechecks after 100 ms, so a tooltip text changed by setItem shows while the mouse rests.
        QTimer::singleShot(100, this, &CommonToolbar::onRefreshToolTipTimeout);
        return true;
    }
    return QWidget::event(event);
}

void CommonToolbar::onRefreshToolTipTimeout() {
    if (QCursor::pos() != lastToolTipPos || !QToolTip::isVisible()) return;
    // The posted event re-enters event(), which rearms the timer until the cursor moves or the
    // tooltip hides. Qt's event queue owns and deletes it.
    QCoreApplication::postEvent(
        this, new QHelpEvent(QEvent::ToolTip, mapFromGlobal(lastToolTipPos), lastToolTipPos));
}

}  // namespace lumora
