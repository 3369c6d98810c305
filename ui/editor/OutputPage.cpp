#include "ui/editor/OutputPage.h"

namespace lumora {

OutputPage::OutputPage(QWidget* parent) : CommonEditorPage(parent) {}

}  // namespace lumora
