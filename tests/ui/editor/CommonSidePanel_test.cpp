#include "ui/editor/CommonSidePanel.h"

#include <gtest/gtest.h>

#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

namespace lumora {
namespace {

struct CountingPanel : CommonSidePanel {
    void onTaskChanged(PXTask* oldTask, PXTask* newTask) override {
        ++taskChanges;
        lastOld = oldTask;
        lastNew = newTask;
        taskSeenDuringChange = task();
    }
    void onAfterTaskChanged() override { ++afterTaskChanges; }
    void updateControlsState() override { ++stateUpdates; }

    int taskChanges = 0;
    int afterTaskChanges = 0;
    int stateUpdates = 0;
    PXTask* lastOld = nullptr;
    PXTask* lastNew = nullptr;
    PXTask* taskSeenDuringChange = nullptr;
};

class CommonSidePanelTest : public ::testing::Test {
protected:
    CommonSidePanelTest() : environment_("CommonSidePanel") {
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &first);
        page.form = form.get();
    }

    testing::EditorEnvironment environment_;
    PXTask first;
    PXTask second;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    CommonEditorPage page;
};

TEST_F(CommonSidePanelTest, ReachesWindowAndCurrentTaskOnlyThroughItsPage) {
    CommonSidePanel panel;
    EXPECT_EQ(panel.page, nullptr);
    EXPECT_EQ(panel.editorForm(), nullptr);
    EXPECT_EQ(panel.task(), nullptr);
    panel.connectToEditor();  // without a page: nothing to connect to

    panel.page = &page;
    EXPECT_EQ(panel.editorForm(), form.get());
    EXPECT_EQ(panel.task(), &first);
    form->setTask(&second);
    EXPECT_EQ(panel.task(), &second);  // read anew, never cached
}

TEST_F(CommonSidePanelTest, FollowsTheWindowsSignalsOnceConnected) {
    CountingPanel panel;
    panel.page = &page;
    emit form->controlsStateChanged();
    EXPECT_EQ(panel.stateUpdates, 0);

    panel.connectToEditor();
    form->setTask(&second);
    EXPECT_EQ(panel.taskChanges, 1);
    EXPECT_EQ(panel.lastOld, &first);
    EXPECT_EQ(panel.lastNew, &second);
    EXPECT_EQ(panel.afterTaskChanges, 1);
    const int updatesAfterSwitch = panel.stateUpdates;
    emit form->controlsStateChanged();
    EXPECT_EQ(panel.stateUpdates, updatesAfterSwitch + 1);
}

TEST_F(CommonSidePanelTest, BasePanelIgnoresTheSignals) {
    CommonSidePanel panel;
    panel.page = &page;
    panel.connectToEditor();
    form->setTask(&second);
    emit form->controlsStateChanged();
    emit form->afterTaskChanged();
    EXPECT_EQ(panel.task(), &second);
}

}  // namespace
}  // namespace lumora
