/*
 * Drives the profile page of the editor window through its own methods and checks when a profile
 * build, fine-tuning, save or load may go ahead. The tests queue replies in answers and
 * chosenFiles before a call, then read the recorded messages and fileDialogs after it. A build
 * runs on task.worker, so a test that starts one stops it or waits for it before going on. Other
 * tests overwrite the stored selection analysis or the built flag to reach a state without
 * computing it. The last fixture takes the same window through a build in both themes and editor
 * modes, and with a grey frame, and saves pictures.
 */
#include "ui/editor/ProfilePage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SelectionAnalysis.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePageToolbar.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora {
namespace {

using testing::kFlatLeft;
using testing::kFlatTop;
using testing::ProfilePageFixture;

class ProfilePageTest : public ProfilePageFixture {
protected:
    // The selection x, y, width, height on the main view.
    void select(int x, int y, int width, int height, bool autoFound = false) {
        view().setSelection(QRect(x, y, width, height), autoFound);
    }
    // Ends whatever build or tuning the last command started, so that the next case begins with no
    // worker. Events are processed afterwards so that anything still queued by the stop is
    // delivered here and not in the middle of the next case.
    void stopWorker() {
        if (task.worker != nullptr) task.stopThread(true);
        QApplication::processEvents();
    }
};

TEST_F(ProfilePageTest, SelectionSizeDecidesWhetherBuildingStartsOrAsks) {
    open();
    struct Case {
        int width, height;
        bool asks;
        const char* refusal;  // the error, or null when building may start
    };
    // The rows sit on the two limits, and the shorter side decides. 31x500 is refused despite its
    // height, 32x32 is just allowed but asks, 128x127 still asks because one side is a pixel
    // short, and 128x128 starts at once.
    const Case cases[] = {
        {31, 500, false,
         "Too small area to build a noise profile.\n\nThe selected area should be at least 32x32 "
         "pixels large."},
        {32, 32, true, nullptr},
        {128, 127, true, nullptr},
        {128, 128, false, nullptr},
    };
    for (const Case& c : cases) {
        messages.clear();
        // Answering No keeps a row that asks from starting a build, so a started worker there
        // would mean the question was ignored. Rows that ask nothing leave the answer unused.
        answers = {QMessageBox::No};
        select(kFlatLeft + 10, 210, c.width, c.height);
        page->autoBuildProfile();
        // Read before stopWorker(), because after the stop the pointer no longer tells whether
        // this row started a build.
        const bool started = task.worker != nullptr;
        stopWorker();
        if (c.refusal != nullptr) {
            ASSERT_EQ(messages.size(), 1u) << c.width << "x" << c.height;
            EXPECT_EQ(messages[0].text, c.refusal);
            EXPECT_FALSE(started);
        } else if (c.asks) {
            ASSERT_EQ(messages.size(), 1u) << c.width << "x" << c.height;
            EXPECT_EQ(messages[0].text,
                      "The selected area is small.\n\nUsing a larger area may produce a more "
                      "accurate noise profile.\nThe recommended size is 128x128 (or more) "
                      "pixels.\n\nYou can stop and manually select a larger area or just "
                      "continue building profile using the currently-selected area.\n\nContinue "
                      "building profile?");
            EXPECT_FALSE(started) << "answered No";
        } else {
            EXPECT_TRUE(messages.empty()) << c.width << "x" << c.height;
            EXPECT_TRUE(started);
        }
    }
    // With the warnings off a small area builds at once.
    lumoraOptions->showProfilingWarnings = 0;
    messages.clear();
    // 32x32 is a size that asked in the table above, so the option is the only difference.
    select(kFlatLeft + 10, 210, 32, 32);
    page->autoBuildProfile();
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(task.worker, nullptr);
    stopWorker();
}

// Fine-tuning has a lower limit than building: 16 pixels on the shorter side, against 32. The
// messages are not cleared between the steps, so the expected count goes 1, 2 and then stays at 2
// when 16x16 is accepted.
TEST_F(ProfilePageTest, FineTuningNeedsSixteenPixelsOnEachSide) {
    open();
    const QString error =
        "Too small area for fine-tuning.\n\nThe selected area should be at least 16x16 pixels "
        "large.";
    select(kFlatLeft + 10, 210, 15, 200);
    page->fineTune();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, error);
    EXPECT_EQ(messages[0].caption, "Error");
    // The flag is cleared by hand as well, so the no-selection state does not depend on what
    // setSelection() makes of an empty rectangle. Having no selection gives the same error as one
    // that is too small.
    view().setSelection(QRect(), false);
    view().hasSelection = false;
    page->fineTune();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, error);
    EXPECT_EQ(task.worker, nullptr);

    select(kFlatLeft + 10, 210, 16, 16);
    page->fineTune();
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_NE(task.worker, nullptr);
    stopWorker();
}

TEST_F(ProfilePageTest, AutoProfileOnANarrowFrameSaysSoUnlessAnAreaIsSelected) {
    // The width alone makes this frame too small for the search: 127 is one pixel short of 128,
    // however tall the frame is.
    open(127, 1000);
    page->autoBuildProfile();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Frame size is too small to find a uniform area automatically.\nPlease select a "
              "uniform area manually.");
    EXPECT_EQ(task.worker, nullptr);
    // A selection is built from without searching, even on a small frame.
    select(0, 100, 127, 400);
    // The selection is as wide as the frame, 127 pixels, so it falls under the 128 limit and the
    // question comes up. Without Yes here no worker would start.
    answers = {QMessageBox::Yes};
    page->autoBuildProfile();
    EXPECT_EQ(messages.size(), 2u);  // the small-area question only
    EXPECT_NE(task.worker, nullptr);
    stopWorker();
}

TEST_F(ProfilePageTest, CalloutNamesClippedOrNonUniformChannels) {
    open();
    // In clipped the flags stand for R, G, B and 1 means clipped; in uniform they stand for Y, Cr,
    // Cb and 0 means not uniform. The two texts are given separately and not derived from the
    // flags, so a new row must keep them in step.
    struct Case {
        int editorMode;
        uint8_t clipped[3];
        const char* clippedText;
        uint8_t uniform[3];
        const char* nonUniformText;
        const char* callout;  // null: hidden
    };
    // Clipping takes precedence: the first row has both faults and its callout speaks only of
    // clipping. Mode 0 uses general wording, singular for one clipped channel and plural for two,
    // while mode 1 names the channels. The last row has neither fault, so no callout is due.
    const Case cases[] = {
        {0, {1, 0, 0}, "R", {1, 0, 0}, "Cr, Cb", "clipping in one image channel"},
        {0, {1, 0, 1}, "R, B", {1, 1, 1}, "", "clipping in image channels"},
        {1, {1, 1, 0}, "R, G", {1, 1, 1}, "", " clipping in \n R, G channels "},
        {1, {0, 0, 1}, "B", {0, 1, 1}, "Y", " clipping in \n B channel "},
        {1, {0, 0, 0}, "", {1, 0, 1}, "Cr", " area not uniform in \n Cr channel "},
        {0, {0, 0, 0}, "", {0, 0, 1}, "Y, Cr", "area not uniform"},
        {1, {0, 0, 0}, "", {1, 1, 1}, "", nullptr},
    };
    for (const Case& c : cases) {
        form->setEditorMode(c.editorMode);
        select(kFlatLeft + 10, 210, 64, 64);
        // The selection has just been analysed, so the made-up results must be written after
        // select() or they would be overwritten. onOptionsChanged() then redraws the callout from
        // the stored values.
        SelectionAnalysis& analysis = *page->selectionAnalysis;
        ASSERT_TRUE(analysis.valid);
        std::copy(c.clipped, c.clipped + 3, analysis.clipped);
        std::copy(c.uniform, c.uniform + 3, analysis.uniform);
        analysis.clippedText = c.clippedText;
        analysis.nonUniformText = c.nonUniformText;
        page->onOptionsChanged();
        const HintGraphicsItem& item = *view().selectionItem;
        EXPECT_EQ(item.calloutShown, c.callout != nullptr) << c.clippedText << c.nonUniformText;
        if (c.callout != nullptr) {
            EXPECT_EQ(item.text, c.callout);
            EXPECT_EQ(item.textColor, QColor(255, 255, 0));
            EXPECT_EQ(item.calloutBrush.color(), QColor(255, 0, 0));
        }
    }
    // Dragging hides it; so does switching the warnings off.
    page->onOptionsChanged();
    emit view().selectionChanged(true);
    EXPECT_FALSE(view().selectionItem->calloutShown);
    // One flag set by hand makes a callout due again, so that switching the warnings off has
    // something to hide.
    page->selectionAnalysis->clipped[0] = 1;
    page->onOptionsChanged();
    EXPECT_TRUE(view().selectionItem->calloutShown);
    lumoraOptions->showProfilingWarnings = 0;
    // Here the change reaches the page through the form's signal, while the calls above go to the
    // page directly.
    emit form->optionsChanged();
    EXPECT_FALSE(view().selectionItem->calloutShown);
}

TEST_F(ProfilePageTest, ContextMenuFollowsModeSelectionAndProfile) {
    open();
    // Builds a fresh menu on each call, since entries are enabled or disabled for the state at the
    // time of creation. The menu has no parent, so the unique_ptr owns it.
    auto entries = [this] {
        std::unique_ptr<QMenu> menu(page->createSelectionMenu(nullptr));
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text() + (action->isEnabled() ? "" : " (off)");
        }
        return texts;
    };
    form->setEditorMode(0);
    // 20x20 is under the 32 pixels a build needs, so the entry is there but off. Mode 0 offers no
    // fine-tuning entry at all.
    select(kFlatLeft + 10, 210, 20, 20);
    EXPECT_EQ(entries(), QStringList({"&Auto Profile Using Selected Area (off)"}));
    form->setEditorMode(1);
    // 40x40 is large enough for both commands; fine-tuning is still off because there is no built
    // profile yet. Setting the built flag below is enough to turn it on.
    select(kFlatLeft + 10, 210, 40, 40);
    EXPECT_EQ(entries(), QStringList({"&Fine-Tune Using Selected Area (off)",
                                      "&Auto Profile Using Selected Area"}));
    task.profile->analysis.built = 1;
    EXPECT_EQ(entries(),
              QStringList({"&Fine-Tune Using Selected Area", "&Auto Profile Using Selected Area"}));
}

TEST_F(ProfilePageTest, ATaskSwitchKeepsEachTasksSelection) {
    open();
    PXTask other;
    testing::giveNoisyFrame(other, 640, 480, 9);
    select(kFlatLeft + 10, 210, 100, 90);
    form->setTask(&other);
    EXPECT_EQ(form->task, &other);
    select(20, 30, 140, 150, true);
    form->setTask(&task);
    EXPECT_EQ(view().selection, QRect(kFlatLeft + 10, 210, 100, 90));
    EXPECT_FALSE(view().autoFound);
    form->setTask(&other);
    EXPECT_EQ(view().selection, QRect(20, 30, 140, 150));
    EXPECT_TRUE(view().autoFound);
    EXPECT_EQ(view().selectionColor(), QColor(15, 15, 255));
    // The form holds a pointer to its current task, and other is destroyed at the end of this
    // test, before the fixture's window. Switching back keeps the window from pointing at a dead
    // task.
    form->setTask(&task);
}

TEST_F(ProfilePageTest, SavingAddsTheSuffixAndAsksBeforeReplacingAnotherFile) {
    open();
    const QString folder = environment_.root();
    struct Case {
        QString typed;
        QString saved;
    };
    // The suffix is recognised in any letter case and only at the end of the name: ".Dnp" is left
    // as typed, while "Cam B.dnp.old" still gets ".dnp" added.
    const Case cases[] = {
        {folder + "/Cam B.Dnp", folder + "/Cam B.Dnp"},
        {folder + "/Cam B.dnp.old", folder + "/Cam B.dnp.old.dnp"},
        {folder + "/Cam", folder + "/Cam.dnp"},
    };
    for (const Case& c : cases) {
        chosenFiles = {c.typed};
        page->saveProfile();
        EXPECT_TRUE(QFileInfo::exists(c.saved)) << c.saved.toStdString();
        EXPECT_EQ(task.profileName(), c.saved);
    }
    EXPECT_TRUE(messages.empty());
    ASSERT_FALSE(fileDialogs.empty());
    // The last recorded dialog is the third one, opened while "Cam B.dnp.old.dnp" from the second
    // row was the current name. Only the final suffix is taken off for the proposal.
    EXPECT_EQ(fileDialogs.back().caption, "Save Device Noise Profile As");
    EXPECT_EQ(fileDialogs.back().filter, "Device Noise Profile (*.dnp)");
    // The dialog proposes the profile's name without its suffix.
    EXPECT_EQ(QFileInfo(fileDialogs.back().dir).fileName(), "Cam B.dnp.old");

    // Typing "Cam" again: the dialog confirmed "Cam", not "Cam.dnp".
    QFile marker(folder + "/Cam.dnp");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // Four known bytes replace the saved profile, so the file size shows the outcome: still 4
    // after No, more than 4 once Yes has let the profile be written.
    marker.write("keep");
    marker.close();
    chosenFiles = {folder + "/Cam"};
    answers = {QMessageBox::No};
    page->saveProfile();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cam.dnp already exists.\nDo you want to replace it?");
    EXPECT_EQ(QFileInfo(folder + "/Cam.dnp").size(), 4);
    // The chosen file is queued again because the previous dialog used it up.
    chosenFiles = {folder + "/Cam"};
    answers = {QMessageBox::Yes};
    page->saveProfile();
    EXPECT_GT(QFileInfo(folder + "/Cam.dnp").size(), 4);

    // The EXIF export asks the same way before replacing Cam.dnp.tif.
    giveCameraData();
    QFile exif(folder + "/Cam.dnp.tif");
    ASSERT_TRUE(exif.open(QIODevice::WriteOnly));
    exif.write("keep");
    exif.close();
    messages.clear();
    chosenFiles = {folder + "/Cam"};
    answers = {QMessageBox::No};
    page->saveProfileEXIFToFile(false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cam.dnp.tif already exists.\nDo you want to replace it?");
    EXPECT_EQ(QFileInfo(folder + "/Cam.dnp.tif").size(), 4);
    EXPECT_EQ(fileDialogs.back().caption, "Save EXIF From Device Noise Profile As");
    // The confirmed save above made Cam.dnp the current name, and the export proposes it without
    // the suffix.
    EXPECT_EQ(QFileInfo(fileDialogs.back().dir).fileName(), "Cam");
}

TEST_F(ProfilePageTest, LoadingReportsErrorsAndCancellingChangesNothing) {
    open();
    const QString folder = environment_.root();
    chosenFiles = {folder + "/missing.dnp"};
    page->loadProfile();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].text, "Lumora tried to load device noise profile from file:\n " + folder +
                                    "/missing.dnp.\n\nSpecified file does not exist on the hard "
                                    "drive.");
    EXPECT_EQ(fileDialogs.back().caption, "Load Device Noise Profile");
    const size_t dialogs = fileDialogs.size();
    page->loadProfile(folder + "/missing.dnp");  // the panel's popup: no dialog
    EXPECT_EQ(fileDialogs.size(), dialogs);
    EXPECT_EQ(messages.size(), 2u);
    // The load already used up the only chosen file, so this dialog returns nothing. The message
    // count staying at 2 shows that cancelling is not reported as an error.
    page->saveProfile();  // cancelled
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ProfilePageTest, ProfileWorkDisablesEveryWayToChangeTheProfile) {
    open();
    select(kFlatLeft + 20, kFlatTop + 20, 160, 160);
    page->autoBuildProfile();
    // Both conditions must hold first, or the checks for disabled controls would say nothing about
    // running work.
    ASSERT_NE(task.worker, nullptr);
    ASSERT_TRUE(page->profileWorkRunning());
    EXPECT_FALSE(page->toolbar->isEnabled());
    EXPECT_FALSE(page->toolbar->loadProfileButton->isEnabled());
    for (CommonSidePanel* panel : {page->standardPanel, page->advancedPanel}) {
        if (panel != nullptr) EXPECT_FALSE(panel->isEnabled());
    }
    std::unique_ptr<QMenu> menu(page->createSelectionMenu(nullptr));
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled());
    // A load asked for meanwhile opens no dialog.
    page->loadProfile();
    // x.dnp does not exist, so a load that got as far as the file would report an error. The empty
    // message list shows that the call returned before that.
    page->loadProfile(environment_.root() + "/x.dnp");
    EXPECT_TRUE(fileDialogs.empty());
    EXPECT_TRUE(messages.empty());

    ASSERT_TRUE(waitForProfileWork());
    EXPECT_TRUE(page->toolbar->isEnabled());
    EXPECT_TRUE(page->toolbar->loadProfileButton->isEnabled());
    for (CommonSidePanel* panel : {page->standardPanel, page->advancedPanel}) {
        if (panel != nullptr) EXPECT_TRUE(panel->isEnabled());
    }
}

TEST_F(ProfilePageTest, ToolbarStatusItemsAlignRightAndButtonsFollowTheSelection) {
    open();
    ProfilePageToolbar& bar = *page->toolbar;
    EXPECT_FALSE(bar.autoMatchButton->isVisible());
    EXPECT_FALSE(bar.autoFineTuneButton->isEnabled());
    EXPECT_TRUE(bar.autoProfileButton->isEnabled());
    // The button uses the same 32 pixel limit as the build itself. With no selection it is
    // enabled, as above, because the page can then search for an area.
    select(kFlatLeft + 10, 210, 31, 40);
    EXPECT_FALSE(bar.autoProfileButton->isEnabled());
    select(kFlatLeft + 10, 210, 32, 40);
    EXPECT_TRUE(bar.autoProfileButton->isEnabled());

    bar.items.clear();
    bar.setItem(":/new/prefix1/b15.png", "one", 0);
    bar.setItem(":/new/prefix1/b00.png", "two", 1);
    ASSERT_EQ(bar.items.size(), 2);
    const int w0 = bar.items[0].pixmap.width();
    const int w1 = bar.items[1].pixmap.width();
    ASSERT_GT(w0, 0);
    // Items are laid out from the right edge, with an 8 pixel margin and 2 pixels between them.
    // With a bar 800 wide and pixmaps 16 wide, item 1 starts at 776 and item 0 at 758. Removing
    // item 1 with an empty picture name moves item 0 to 776.
    EXPECT_EQ(bar.itemPosition(1).x() + w1, bar.width() - 8);
    EXPECT_EQ(bar.itemPosition(0).x() + w0 + 2, bar.itemPosition(1).x());
    bar.setItem(QString(), "gone", 1);
    EXPECT_EQ(bar.items.size(), 1);
    EXPECT_EQ(bar.itemPosition(0).x() + w0, bar.width() - 8);
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Saves pictures of the window for a person to look at. The image checks only require that each
// file could be written; no pixels are compared.
class ProfilePageScreens : public testing::ProfilePageFixture {
protected:
    ProfilePageScreens() : ProfilePageFixture("ProfilePageScreens") {}

    void shoot(const QString& file) {
        // A mode switch re-lays out the side column in more than one pass.
        for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
        EXPECT_TRUE(form->grab().save(testing::artefactPath(file)));
    }
    // The window with a menu open over it.
    void shootWithMenu(QMenu& menu, QPoint at, const QString& file) {
        // The menu is a window of its own and does not appear in a grab of the form, so it is
        // grabbed separately and painted on top. Its global position less the form's global origin
        // gives the offset: a menu at (340, 210) over a form at (100, 50) is drawn at (240, 160).
        menu.popup(at);
        QApplication::processEvents();
        QImage shot = form->grab().toImage();
        QPainter painter(&shot);
        painter.drawPixmap(menu.pos() - form->mapToGlobal(QPoint(0, 0)), menu.grab());
        painter.end();
        menu.hide();
        EXPECT_TRUE(shot.save(testing::artefactPath(file)));
    }
    // The signal may have arrived before this call, so the wait of up to two minutes happens only
    // while the spy is empty. Clearing the spy makes a later call wait for its own build. The
    // result says that the build ended, not that it succeeded.
    bool build(QSignalSpy& built) {
        if (built.isEmpty() && !built.wait(120000)) return false;
        built.clear();
        waitForProfileWork();
        QApplication::processEvents();
        return true;
    }
};

// The grey frame: the noisy picture's first plane alone.
void makeGrey(PXTask& task) {
    Image& colour = *task.inputImage;
    // The size and the first plane are copied out before create() sets the image up anew, as the
    // old planes cannot be relied on after it. The copy takes width * height bytes, so it expects
    // 8-bit samples and rows without padding.
    const int64_t width = colour.width, height = colour.height;
    std::vector<uint8_t> plane(static_cast<uint8_t*>(colour.planes[0]),
                               static_cast<uint8_t*>(colour.planes[0]) + width * height);
    ASSERT_TRUE(colour.create(width, height, stUInt8, true, false, false));
    std::copy(plane.begin(), plane.end(), static_cast<uint8_t*>(colour.planes[0]));
    // The pixels were written directly, so the hash has to be computed again to match them.
    colour.computeContentHash();
}

TEST_F(ProfilePageScreens, TheRoadInBothThemesAndBothEditorModes) {
    for (const QString theme : {"light", "dark"}) {
        // Without this the second theme would start with the profile built during the first, and
        // its "no-profile" picture would show the wrong state.
        task.newProfile();
        open();
        if (theme == "dark") {
            ASSERT_NE(ApplicationStylist::instance(), nullptr);
            ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        }
        form->setEditorMode(0);
        QSignalSpy built(&task, &PXTask::finishedBuildProfile);
        shoot("profile-page-" + theme + "-no-profile.png");

        // A clipped selection's callout.
        form->setEditorMode(1);
        view().setSelection(QRect(kFlatLeft + 30, kFlatTop + 30, 128, 128), false);
        page->selectionAnalysis->clipped[0] = page->selectionAnalysis->clipped[1] = 1;
        page->selectionAnalysis->clippedText = "R, G";
        page->onOptionsChanged();
        ASSERT_TRUE(view().selectionItem->calloutShown);
        shoot("profile-page-" + theme + "-clipping-callout.png");

        // The context menu over the selection.
        std::unique_ptr<QMenu> menu(page->createSelectionMenu(nullptr));
        shootWithMenu(*menu, view().mapToGlobal(view().mapFromScene(kFlatLeft + 90, kFlatTop + 90)),
                      "profile-page-" + theme + "-context-menu.png");

        // Auto Profile finds the area and starts building.
        form->setEditorMode(0);
        // With a selection present the page would build from it instead of searching. Clearing the
        // flag and announcing the change forces the search, which the autoFound check confirms.
        view().hasSelection = false;
        emit view().selectionChanged(false);
        page->autoBuildProfile();
        ASSERT_TRUE(view().autoFound);
        // Taken before build() waits, so the picture shows the page with the work still under way.
        shoot("profile-page-" + theme + "-building.png");
        ASSERT_TRUE(build(built));
        shoot("profile-page-" + theme + "-built-standard.png");
        form->setEditorMode(1);
        shoot("profile-page-" + theme + "-built-advanced.png");
        // The stylist is a shared instance, so the dark theme would carry over into later tests.
        // The window is then destroyed so that the next pass opens a new one.
        if (theme == "dark") ApplicationStylist::instance()->applyNormalTheme();
        form.reset();
    }
}

TEST_F(ProfilePageScreens, AGreyFrameInBothEditorModes) {
    // The frame is made grey before the window opens, so the page never meets the colour version.
    // The 160x160 selection below is over the 128 limit, so the build starts without a question to
    // answer.
    testing::giveNoisyFrame(task, 800, 600);
    makeGrey(task);
    open(0, 0);
    QSignalSpy built(&task, &PXTask::finishedBuildProfile);
    view().setSelection(QRect(kFlatLeft + 40, kFlatTop + 40, 160, 160), false);
    page->autoBuildProfile();
    ASSERT_TRUE(build(built));
    form->setEditorMode(0);
    shoot("profile-page-grey-built-standard.png");
    form->setEditorMode(1);
    shoot("profile-page-grey-built-advanced.png");
}

}  // namespace
}  // namespace lumora
