// The main road of the profile tab, driven as a user would: select a flat
// area, build, save, load, let the page find an area, tune a level.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QSignalSpy>
#include <cmath>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/EqualizerWidget.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageAdvancedSidePanel.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/editor/ProfilePageToolbar.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora {
namespace {

using testing::kFlatLeft;
using testing::kFlatSide;
using testing::kFlatTop;

class ProfileMainRoadTest : public testing::ProfilePageFixture {
protected:
    ProfileMainRoadTest() : ProfilePageFixture("ProfileMainRoad") {}

    // Waits for the build the last command started; its success.
    bool waitForBuild(QSignalSpy& finished) {
        if (finished.isEmpty() && !finished.wait(120000)) return false;
        const bool success = finished.takeFirst().at(1).value<Bool>() != 0;
        waitForProfileWork();
        QApplication::processEvents();
        return success;
    }

    void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
};

bool insideFlatRegion(const QRect& r) {
    return r.left() >= kFlatLeft && r.top() >= kFlatTop && r.right() < kFlatLeft + kFlatSide &&
           r.bottom() < kFlatTop + kFlatSide;
}

TEST_F(ProfileMainRoadTest, SelectBuildSaveLoadFindAndTune) {
    open();
    QSignalSpy built(&task, &PXTask::finishedBuildProfile);
    ASSERT_FALSE(form->modeTabs->isTabEnabled(1));

    // A 160 x 160 selection dragged over the flat patch builds the profile.
    const QPointF from(kFlatLeft + 40, kFlatTop + 40);
    drag(from, from + QPointF(160, 160));
    ASSERT_TRUE(view().hasSelection);
    EXPECT_EQ(view().selection.size(), QSize(160, 160));
    page->toolbar->autoProfileButton->click();
    EXPECT_TRUE(messages.empty()) << "no question for a large area";
    ASSERT_TRUE(waitForBuild(built));
    EXPECT_NE(task.profile->analysis.built, 0);
    EXPECT_TRUE(form->modeTabs->isTabEnabled(1));
    EXPECT_TRUE(page->toolbar->autoFineTuneButton->isEnabled());

    // Saved as "Cam": Cam.dnp, which loads back.
    const QString cam = environment_.root() + "/Cam";
    chosenFiles = {cam};
    page->simplePanel->profileSaveButton->click();
    ASSERT_TRUE(QFileInfo::exists(cam + ".dnp"));
    const float level = task.profile->levelTables.tables[0][4].level;
    page->newProfile();
    EXPECT_EQ(task.profile->analysis.built, 0);
    chosenFiles = {cam + ".dnp"};
    page->simplePanel->profileOpenButton->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(task.profile->analysis.built, 0);
    EXPECT_EQ(task.profileName(), cam + ".dnp");
    EXPECT_FLOAT_EQ(task.profile->levelTables.tables[0][4].level, level);

    // A click away from the selection clears it; Auto Profile finds the patch.
    drag(QPointF(30, 30), QPointF(30, 30));
    ASSERT_FALSE(view().hasSelection);
    page->autoBuildProfile();
    ASSERT_TRUE(view().hasSelection);
    EXPECT_TRUE(view().autoFound);
    EXPECT_TRUE(insideFlatRegion(view().selection))
        << view().selection.x() << "," << view().selection.y();
    ASSERT_TRUE(waitForBuild(built));

    // In Advanced mode, one point of the equalizer dragged to 200 % sets
    // the level to 3 with one profile change.
    form->setEditorMode(1);
    QApplication::processEvents();
    EqualizerWidget* eq = page->advancedProfilePanel->equalizer();
    ASSERT_TRUE(eq->isVisible());
    const int point = 4;
    const QPoint start(int(std::lround(eq->pointX(point))),
                       int(std::lround(eq->valueToRow(eq->value(0, point)))));
    const QPoint end(start.x(), int(std::lround(eq->valueToRow(200.0))));
    QSignalSpy changes(&task, &PXTask::profileChanged);
    mouse(eq, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    // The channel whose point lies under the pointer.
    const int series = eq->hoverSeries();
    mouse(eq, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    mouse(eq, QEvent::MouseMove, (start + end) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(eq, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    mouse(eq, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(changes.count(), 1);
    ASSERT_GE(series, 0);
    EXPECT_FLOAT_EQ(task.profile->levelTables.tables[series][point].level, 3.0f);
}

}  // namespace
}  // namespace lumora
