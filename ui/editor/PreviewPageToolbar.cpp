#include "ui/editor/PreviewPageToolbar.h"

#include "ui/editor/PreviewPage.h"

namespace lumora {

PreviewPageToolbar::PreviewPageToolbar(QWidget* parent) : CommonToolbar(parent) {
    setupUi(this);
}

void PreviewPageToolbar::connectToEditor() {
    CommonToolbar::connectToEditor();
    auto* previewPage = qobject_cast<PreviewPage*>(page);
    if (previewPage == nullptr) return;
    connect(previewButton, &QPushButton::clicked, previewPage, &PreviewPage::setAutoPreviewEnabled);
    connect(previewPage, &PreviewPage::autoPreviewEnabledToggled, previewButton,
            &QPushButton::setChecked);
}

}  // namespace lumora
