#pragma once

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

// The editor window's input image page. The window deletes it right after
// its form made it, so it stays a plain page.
class InputPage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit InputPage(QWidget* parent = nullptr);
};

}  // namespace lumora
