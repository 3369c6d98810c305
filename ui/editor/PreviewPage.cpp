#include "ui/editor/PreviewPage.h"

namespace lumora {

PreviewPage::PreviewPage(QWidget* parent) : CommonEditorPage(parent) {}

}  // namespace lumora
