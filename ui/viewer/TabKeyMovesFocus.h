#pragma once

#include <QObject>

namespace lumora {

// Tab and Shift+Tab move the focus on out of every text box of the
// application, as they do out of every other control, and never type a tab
// into it: none of the window's boxes holds text of several lines that the
// user writes (a profile's device mode, camera data, logs), and a box that
// took the key would keep the focus and write tabs into the profile.
// Installed as an application event filter, it reaches each box as it is
// polished, whoever made it.
class TabKeyMovesFocus : public QObject {
    Q_OBJECT
public:
    explicit TabKeyMovesFocus(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace lumora
