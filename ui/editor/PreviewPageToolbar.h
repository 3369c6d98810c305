#pragma once

#include "ui/editor/CommonToolbar.h"
#include "ui_previewPageToolbar.h"

namespace lumora {

// The preview page's strip: the checkable "Preview" button that switches
// the automatic preview on and off, with the page's status pictures.
class PreviewPageToolbar : public CommonToolbar, public Ui::previewPageToolbar {
    Q_OBJECT
public:
    explicit PreviewPageToolbar(QWidget* parent = nullptr);

    QWidget* buttonsWidget() override { return Ui::previewPageToolbar::buttonsWidget; }
    // Joins the button to the page's automatic preview, both ways.
    void connectToEditor() override;
};

}  // namespace lumora
