#pragma once

#include "ui/editor/CommonToolbar.h"
#include "ui_profilePageToolbar.h"

namespace lumora {

class ProfilePage;

// The profile page's strip: Auto Profile, Load Profile, Auto Match (kept
// hidden) and Auto Fine-Tune, with the profile worker's status picture.
class ProfilePageToolbar : public CommonToolbar, public Ui::profilePageToolbar {
    Q_OBJECT
public:
    explicit ProfilePageToolbar(QWidget* parent = nullptr);

    QWidget* buttonsWidget() override { return Ui::profilePageToolbar::buttonsWidget; }
    void connectToEditor() override;

    ProfilePage* profilePage = nullptr;

public slots:
    void updateControlsState() override;
};

}  // namespace lumora
