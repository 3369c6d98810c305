#pragma once

#include "ui/editor/CommonToolbar.h"
#include "ui_previewPageToolbar.h"

namespace lumora {

// The preview page's strip: the checkable "Preview" button that switches
// the live preview on and off.
class PreviewPageToolbar : public CommonToolbar, public Ui::previewPageToolbar {
    Q_OBJECT
public:
    explicit PreviewPageToolbar(QWidget* parent = nullptr);

    QWidget* buttonsWidget() override { return Ui::previewPageToolbar::buttonsWidget; }
    void connectToEditor() override;
};

}  // namespace lumora
