#include "ui/editor/CommonEditorPage.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "tests/ui/editor/support/EditorTestSupport.h"

namespace lumora {
namespace {

TEST(CommonEditorPageTest, ViewerModesMapToFrequencyChannels) {
    const int expected[] = {0, 0, 0, 1, 2, 3, 0};
    for (int mode = 0; mode < 7; ++mode) EXPECT_EQ(viewerModeToFreqChannel(mode), expected[mode]);
}

TEST(CommonEditorPageTest, RestoresStoredAndOlderOneNumberViewerModes) {
    testing::EditorEnvironment environment("CommonEditorPage");
    struct Case {
        int storedMode;
        int storedLayout;  // -1: not stored
        int mode;
        int layout;
    };
    const Case cases[] = {
        {2, 1, 2, 1}, {6, -1, 3, 1}, {1, -1, 1, 0}, {10, 7, 5, 1}, {11, -1, 0, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        writeIntSetting(*userSettings, "ViewerMode", c.storedMode);
        if (c.storedLayout >= 0) {
            writeIntSetting(*userSettings, "ViewerLayout", c.storedLayout);
        } else {
            userSettings->remove("ViewerLayout");
        }
        CommonEditorPage page;
        page.restoreViewerSettings();
        EXPECT_EQ(page.viewerMode, c.mode) << c.storedMode << "/" << c.storedLayout;
        EXPECT_EQ(page.viewerLayout, c.layout) << c.storedMode << "/" << c.storedLayout;
    }
}

TEST(CommonEditorPageTest, LevelAdjustmentReportsOnlyChanges) {
    testing::EditorEnvironment environment("CommonEditorPage");
    CommonEditorPage page;
    QSignalSpy spy(&page, &CommonEditorPage::levelAdjustmentChanged);
    page.setLevelAdjustment(50);
    EXPECT_EQ(spy.count(), 0);
    page.setLevelAdjustment(70);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 70);
}

}  // namespace
}  // namespace lumora
