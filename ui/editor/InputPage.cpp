/*
 * Passes its parent to the common editor page, adding nothing else.
 */
#include "ui/editor/InputPage.h"

namespace lumora {

InputPage::InputPage(QWidget* parent) : CommonEditorPage(parent) {}

}  // namespace lumora
