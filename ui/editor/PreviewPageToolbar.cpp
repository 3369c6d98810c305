#include "ui/editor/PreviewPageToolbar.h"

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

PreviewPageToolbar::PreviewPageToolbar(QWidget* parent) : CommonToolbar(parent) {
    setupUi(this);
}

void PreviewPageToolbar::connectToEditor() {
    CommonToolbar::connectToEditor();
    if (page == nullptr) return;
    // By signature: the page that owns the toolbar offers the two.
    connect(previewButton, SIGNAL(clicked(bool)), page, SLOT(setAutoPreviewEnabled(bool)));
    connect(page, SIGNAL(autoPreviewEnabledToggled(bool)), previewButton, SLOT(setChecked(bool)));
}

}  // namespace lumora
