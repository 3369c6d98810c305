#pragma once

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

// The editor window's output image page. The window deletes it right after
// its form made it, so it stays a plain page.
class OutputPage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit OutputPage(QWidget* parent = nullptr);
};

}  // namespace lumora
