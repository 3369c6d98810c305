#pragma once

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

// The "Device Noise Profile" page, where the device noise profile is built,
// fine-tuned, loaded and saved.
class ProfilePage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit ProfilePage(QWidget* parent = nullptr);
};

}  // namespace lumora
