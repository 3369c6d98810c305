/*
 * Checks that the toolbar's preview button and its page stay in step in both directions, using a
 * minimal page that has just the switch and its signal.
 */
#include "ui/editor/PreviewPageToolbar.h"

#include <gtest/gtest.h>

#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/CommonEditorPage.h"

namespace lumora {
namespace {

// A page with the automatic-preview switch the toolbar follows.
class SwitchPage : public CommonEditorPage {
    Q_OBJECT
public:
    bool autoPreview = true;

signals:
    void autoPreviewEnabledToggled(bool enabled);

public slots:
    // Stores the value before emitting, so a listener reading the page sees the new state; it
    // emits even when nothing changed.
    void setAutoPreviewEnabled(bool enabled) {
        autoPreview = enabled;
        emit autoPreviewEnabledToggled(enabled);
    }
};

TEST(PreviewPageToolbarTest, ThePreviewButtonAndThePageFollowEachOther) {
    testing::EditorEnvironment environment("PreviewPageToolbar");
    SwitchPage page;
    PreviewPageToolbar toolbar;
    // The page must be set before connecting, since the connection is made to it.
    toolbar.page = &page;
    toolbar.connectToEditor();
    EXPECT_EQ(toolbar.previewButton->text(), "Preview");
    ASSERT_TRUE(toolbar.previewButton->isChecked());
    toolbar.previewButton->click();
    EXPECT_FALSE(page.autoPreview);
    page.setAutoPreviewEnabled(true);
    EXPECT_TRUE(toolbar.previewButton->isChecked());
    EXPECT_EQ(toolbar.buttonsWidget()->objectName(), "buttonsWidget");
}

}  // namespace
}  // namespace lumora

#include "PreviewPageToolbar_test.moc"
