#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <memory>

#include "app/FreqImage.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "imagefiles/ImageIO.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/NavigatorSidePanel.h"
#include "ui/editor/ViewerToolbar.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/MenuButton.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {
namespace {

class PageViewsTest : public ::testing::Test {
protected:
    PageViewsTest() : environment_("PageViews") {}

    void open(int width = 640, int height = 480, bool grey = false) {
        if (grey) {
            ASSERT_TRUE(task.inputImage->create(width, height, stUInt8, true, false, false));
        } else {
            testing::giveTaskFrame(task, width, height);
        }
        testing::markProfileBuilt(task);
        lumoraOptions->fitWindowToFrame = 0;
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->resize(1000, 700);
        form->show();
        QApplication::processEvents();
        page = form->pages[FiltrationTaskEditorForm::profilePageIndex];
    }

    // The grid cell (row, column) of each view, and its display mode.
    struct Placement {
        int row, column, displayMode;
        bool operator==(const Placement& o) const {
            return row == o.row && column == o.column && displayMode == o.displayMode;
        }
    };
    std::vector<Placement> placements() const {
        std::vector<Placement> result;
        for (ZoomView* view : page->views) {
            int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
            page->viewGrid->getItemPosition(page->viewGrid->indexOf(view), &row, &column, &rowSpan,
                                            &columnSpan);
            result.push_back({row, column, view->displayMode});
        }
        return result;
    }

    testing::EditorEnvironment environment_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    CommonEditorPage* page = nullptr;
};

TEST_F(PageViewsTest, ModesAndLayoutsPlaceTheViews) {
    open();
    form->setEditorMode(1);
    EXPECT_EQ(page->views.size(), 1);
    struct Case {
        int mode, layout;
        std::vector<Placement> views;
    };
    const Case cases[] = {
        {1, 0, {{0, 0, 0}, {0, 1, 2}, {1, 0, 1}, {1, 1, 3}}},  // G top right, R bottom left
        {1, 1, {{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {1, 2, 3}}},  // R, G, B below
        {2, 1, {{0, 0, 0}, {1, 0, 4}, {1, 1, 5}, {1, 2, 6}}},
        {3, 1, {{0, 0, 0}, {1, 0, 7}, {1, 1, 8}, {1, 2, 9}}},
        {5, 0, {{0, 0, 0}, {0, 1, 13}, {1, 0, 14}, {1, 1, 15}}},
        {0, 0, {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        page->setViewerMode(c.mode, c.layout);
        EXPECT_EQ(placements(), c.views) << c.mode << "/" << c.layout;
        // The other page follows.
        EXPECT_EQ(form->pages[FiltrationTaskEditorForm::previewPageIndex]->viewerMode, c.mode);
    }
    // Between two multi-view modes of one layout the views stay.
    page->setViewerMode(1, 1);
    ZoomView* small = page->views[1];
    page->setViewerMode(2, 1);
    EXPECT_EQ(page->views[1], small);
    EXPECT_EQ(small->displayMode, 4);
    // Every view links every other; only the main view hands on images.
    for (ZoomView* view : page->views) {
        EXPECT_EQ(view->links.size(), 3u);
        for (const ZoomViewLink& link : view->links) {
            EXPECT_EQ(link.syncImages, view == page->mainView);
            const bool oneIsMain = (view == page->mainView) != (link.view == page->mainView);
            EXPECT_EQ(link.copyScrollValues, !oneIsMain);
        }
    }
}

TEST_F(PageViewsTest, ModeEntriesFollowTheImageAndTheEditorMode) {
    open(320, 240, true);
    MenuButton& button = *page->viewerToolbar->viewerModeButton;
    auto visibleModes = [&button] {
        QList<int> ids;
        for (int id = 0; id < 6; ++id) {
            if (button.actionOf(id, 0)->isVisible()) ids << id;
        }
        return ids;
    };
    form->setEditorMode(0);
    EXPECT_EQ(visibleModes(), QList<int>({0}));
    page->setViewerMode(1, 0);
    EXPECT_EQ(page->viewerMode, 0);
    EXPECT_FALSE(button.actionOf(0, 1)->isEnabled());  // no layouts in "Normal"
    form->setEditorMode(1);
    EXPECT_EQ(visibleModes(), QList<int>({0, 3}));
    page->setViewerMode(3, 1);
    EXPECT_EQ(page->viewerMode, 3);
    EXPECT_TRUE(button.actionOf(0, 1)->isEnabled());
}

// Leaving the frequency mode stops the component's worker before the image
// goes: the end of the stopped run must not start another one on it.
TEST_F(PageViewsTest, StandardModeLeavesFrequencyModesKeepingTheLayout) {
    open();
    form->setEditorMode(1);
    page->setViewerMode(5, 1);
    ASSERT_TRUE(task.freqImage->inProgress());
    form->setEditorMode(0);
    EXPECT_EQ(page->viewerMode, 0);
    EXPECT_EQ(page->viewerLayout, 1);
    EXPECT_FALSE(task.freqImage->inProgress());
    EXPECT_EQ(task.freqImage->allocatedSamples, 0);
}

TEST_F(PageViewsTest, ZoomAndScrollAreSharedBetweenPages) {
    open(1600, 1200);
    CommonEditorPage* preview = form->pages[FiltrationTaskEditorForm::previewPageIndex];
    page->mainView->changeZoom(10);
    EXPECT_EQ(preview->mainView->zoomIndex, 10);
    EXPECT_EQ(page->viewerToolbar->zoomButton->currentId(), 10);
    page->mainView->horizontalScrollBar()->setValue(300);
    form->setCurrentPage(FiltrationTaskEditorForm::previewPageIndex);
    QApplication::processEvents();
    EXPECT_EQ(preview->mainView->horizontalScrollBar()->value(), 300);
    EXPECT_EQ(static_cast<NavigatorSidePanel*>(form->navigator)->view, preview->mainView);
}

TEST_F(PageViewsTest, TheSideButtonUnfoldsTheNavigator) {
    open();
    auto* navigator = static_cast<NavigatorSidePanel*>(form->navigator);
    ASSERT_FALSE(navigator->unfolded);
    const QRect button = page->sideButtonGeometry();
    ASSERT_GT(button.height(), 40);
    const QPoint at = button.center();
    QWidget* target = page->mainView->viewport();
    const QPoint local = target->mapFrom(page->viewerFrame, at);
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    EXPECT_TRUE(navigator->unfolded);
    EXPECT_TRUE(form->mainMenu->showNavigatorAction->isChecked());
    EXPECT_TRUE(page->mainView->scrollBarsHidden);
    form->toggleNavigator();
    EXPECT_FALSE(navigator->unfolded);
    EXPECT_FALSE(page->mainView->scrollBarsHidden);
}

// While the frequency image's worker writes the component image no view
// holds it: a channel switch in the middle of a run takes it away at once,
// and the views get it back only once the run has ended.
TEST_F(PageViewsTest, NoViewHoldsTheComponentImageWhileItsWorkerWritesIt) {
    open(1600, 1200);
    form->setEditorMode(1);
    FreqImage& freq = *task.freqImage;
    auto heldByAnyView = [this, &freq] {
        for (ZoomView* view : page->views) {
            if (view->drawer != nullptr && view->drawer->componentImage == freq.image) return true;
        }
        return false;
    };
    auto waitForRun = [&freq] {
        for (int i = 0; i < 600 && (freq.inProgress() || freq.needsUpdate != 0); ++i) {
            QTest::qWait(50);
        }
    };
    page->setViewerMode(3, 1);
    EXPECT_TRUE(freq.inProgress() || freq.needsUpdate == 0);
    EXPECT_FALSE(freq.inProgress() && heldByAnyView());
    waitForRun();
    ASSERT_EQ(freq.needsUpdate, 0);
    EXPECT_EQ(page->mainView->drawer->componentImage, freq.image);
    EXPECT_TRUE(heldByAnyView());

    for (int mode : {4, 5, 3}) {
        page->setViewerMode(mode, 1);
        ASSERT_TRUE(freq.inProgress() || freq.needsUpdate == 0) << mode;
        // Painting the views meanwhile reads nothing of the image.
        EXPECT_FALSE(freq.inProgress() && heldByAnyView()) << mode;
        page->grab();
        // A second switch while this run is still going.
        if (mode == 4) {
            page->setViewerMode(5, 1);
            EXPECT_FALSE(freq.inProgress() && heldByAnyView());
        }
        waitForRun();
        EXPECT_EQ(page->mainView->drawer->componentImage, freq.image) << mode;
    }
}

TEST_F(PageViewsTest, ANarrowClipStillShowsBothTabsWhole) {
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    lumoraOptions->fitWindowToFrame = 1;
    lumoraOptions->autoZoomToFit = 0;
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    form->show();
    QApplication::processEvents();
    // Even asked to shrink further, the window keeps both tabs whole.
    form->resize(200, 300);
    QApplication::processEvents();
    QTabBar* tabs = form->modeTabs->tabBar();
    const int needed = tabs->tabRect(0).width() + tabs->tabRect(1).width();
    EXPECT_GE(tabs->width(), needed);
    EXPECT_EQ(tabs->tabRect(0).left(), 0);  // not scrolled
    EXPECT_TRUE(form->grab().save(testing::artefactPath("editor-window-320-clip.png")));
}

}  // namespace
}  // namespace lumora
