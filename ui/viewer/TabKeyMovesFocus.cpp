#include "ui/viewer/TabKeyMovesFocus.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace lumora {

TabKeyMovesFocus::TabKeyMovesFocus(QObject* parent) : QObject(parent) {}

bool TabKeyMovesFocus::eventFilter(QObject* watched, QEvent* event) {
    // Polish comes once, before a box is first shown and can take the focus.
    if (event->type() != QEvent::Polish) return false;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(watched)) {
        plain->setTabChangesFocus(true);
    } else if (auto* rich = qobject_cast<QTextEdit*>(watched)) {
        rich->setTabChangesFocus(true);
    }
    return false;
}

}  // namespace lumora
