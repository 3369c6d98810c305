#include "ui/editor/ProfilePage.h"

namespace lumora {

ProfilePage::ProfilePage(QWidget* parent) : CommonEditorPage(parent) {}

}  // namespace lumora
