#pragma once

#include <QPushButton>

namespace lumora {

// A push button class of its own, so that style sheets can select it.
class SquareButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

}  // namespace lumora
