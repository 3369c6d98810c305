#pragma once

#include <QHelpEvent>

namespace lumora {

// A tool-tip event that a widget sends to itself to show its tip on
// request; the editor window lets it through even while tool hints are
// switched off.
class QForceToolTipEvent : public QHelpEvent {
public:
    QForceToolTipEvent(const QPoint& pos, const QPoint& globalPos)
        : QHelpEvent(QEvent::ToolTip, pos, globalPos) {}
};

}  // namespace lumora
