#pragma once

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

// The "Noise Filter Settings" page, where the filter settings are tried on a
// preview of the frame.
class PreviewPage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit PreviewPage(QWidget* parent = nullptr);
};

}  // namespace lumora
