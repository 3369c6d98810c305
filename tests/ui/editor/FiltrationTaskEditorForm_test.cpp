/*
 * Exercises the editor window from opening to closing: which tabs and buttons it offers for a
 * task, how buttons, keys and the menu end it, and what it keeps in the user settings. The fixture
 * supplies an environment and a task; the form holds a pointer to that task and reports the
 * outcome through its applied flag. Modal tests run the window's event loop with a script acting
 * inside it, then check the flag once the loop has ended. The geometry and mode tests destroy one
 * form and build another, so that the second has to read what the first stored.
 */
#include "ui/editor/FiltrationTaskEditorForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/BinarySettings.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {
namespace {

using testing::EditorEnvironment;

// Reaches the window's own key handler: keys typed into the window meet the
// menu's shortcuts first.
struct KeyTestForm : FiltrationTaskEditorForm {
    using FiltrationTaskEditorForm::FiltrationTaskEditorForm;
    void press(int key, Qt::KeyboardModifiers modifiers) {
        // The event can live on the stack because it goes straight to the handler; a posted event
        // would be deleted by Qt.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        keyPressEvent(&event);
    }
};

// The members are destroyed in reverse order, the task before the environment. Forms are made
// inside the test bodies and go before both, so no form outlives the task it points to.
class EditorFormTest : public ::testing::Test {
protected:
    EditorFormTest() : environment_("EditorForm") {}

    // A task with a frame and a built profile: everything enabled.
    std::unique_ptr<FiltrationTaskEditorForm> makeReadyForm() {
        // The task is filled before the form takes it, so the controls are right from the start;
        // changes made later need a call to updateControlsState, as the test of the controls does.
        testing::giveTaskFrame(task, 320, 240);
        testing::markProfileBuilt(task);
        return std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    }

    EditorEnvironment environment_;
    PXTask task;
};

TEST_F(EditorFormTest, ShowsTheProfileAndFilterTabsOnly) {
    auto form = makeReadyForm();
    ASSERT_EQ(form->modeTabs->count(), 2);
    EXPECT_EQ(form->modeTabs->tabText(0), "Device Noise Profile");
    EXPECT_EQ(form->modeTabs->tabText(1), "Noise Filter Settings");
    EXPECT_EQ(form->inputTab, nullptr);
    EXPECT_EQ(form->outputTab, nullptr);
    EXPECT_EQ(form->findChild<QWidget*>("inputPage"), nullptr);
    EXPECT_EQ(form->findChild<QWidget*>("outputPage"), nullptr);
    EXPECT_TRUE(form->actionSetupButton->isHidden());
    EXPECT_EQ(form->currentPageIndex(), FiltrationTaskEditorForm::profilePageIndex);

    // Page numbers and tab positions are separate numberings. Numbers without a tab, including a
    // negative one, leave the first tab selected.
    for (int page : {0, 3, 7, -1}) {
        form->setCurrentPage(page);
        EXPECT_EQ(form->modeTabs->currentIndex(), 0) << "page " << page;
    }
    form->setCurrentPage(FiltrationTaskEditorForm::previewPageIndex);
    EXPECT_EQ(form->modeTabs->currentIndex(), 1);
    EXPECT_EQ(form->currentPageIndex(), FiltrationTaskEditorForm::previewPageIndex);
    EXPECT_TRUE(form->isCurrentPage(form->previewPage));
    EXPECT_EQ(currentEditorForm, form.get());
    // Destroying the form has to clear the global pointer, or its users would reach a dead window.
    form.reset();
    EXPECT_EQ(currentEditorForm, nullptr);
}

TEST_F(EditorFormTest, TitleNamesThreadsAndGpusInPluralForms) {
    struct Case {
        int threads;
        int gpus;
        bool gpuOnly;
        const char* expected;
    };
    // The GPU-only flag hides the CPU cores only when at least one GPU is enabled: with 0 GPUs the
    // title names the 4 cores despite the flag. Counts of 1 check the singular forms.
    const Case cases[] = {
        {8, 1, false, "Lumora plug-in (64-bit; using 8 CPU cores and 1 GPU)"},
        {1, 0, false, "Lumora plug-in (64-bit; using 1 CPU core)"},
        {4, 2, false, "Lumora plug-in (64-bit; using 4 CPU cores and 2 GPUs)"},
        {4, 1, true, "Lumora plug-in (64-bit; using 1 GPU)"},
        {4, 0, true, "Lumora plug-in (64-bit; using 4 CPU cores)"},
    };
    auto form = makeReadyForm();
    for (const Case& c : cases) {
        lumoraOptions->numThreads = c.threads;
        lumoraOptions->performance.enabledDeviceCount = uint8_t(c.gpus);
        lumoraOptions->performance.gpuOnly = c.gpuOnly;
        // The options are written directly, so the signal is what makes the form build its title
        // again.
        form->emitOptionsChanged();
        EXPECT_EQ(form->windowTitle().toStdString(), c.expected);
    }
}

TEST_F(EditorFormTest, TitleSuffixShowsOnlyWhileItsValueIsNegative) {
    lumoraOptions->numThreads = 2;
    lumoraOptions->performance.enabledDeviceCount = 0;
    auto form = makeReadyForm();
    const std::string plain = "Lumora plug-in (64-bit; using 2 CPU cores)";
    EXPECT_EQ(form->windowTitle().toStdString(), plain);
    form->setTaskTitle("Preparing profile: 40%", -1);
    EXPECT_EQ(form->windowTitle().toStdString(), plain + " - Preparing profile: 40%");
    // A positive value does not just leave out the new text, it also removes the suffix set
    // before.
    form->setTaskTitle("BP", 1);
    EXPECT_EQ(form->windowTitle().toStdString(), plain);
}

// Walks through the stages of a task: a frame opens the profile tab, a built profile opens the
// filter tab and Apply, and a ready output closes Apply again. The task is changed directly at
// each stage, so the form is told to look at it again.
TEST_F(EditorFormTest, ControlsFollowTheFrameTheProfileAndTheOutput) {
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    // No frame: no tab, no Apply; Cancel and the menu stay usable.
    EXPECT_FALSE(form->modeTabs->isTabEnabled(0));
    EXPECT_FALSE(form->modeTabs->isTabEnabled(1));
    EXPECT_FALSE(form->applyButton->isEnabled());
    EXPECT_FALSE(form->mainMenu->applyAction->isEnabled());
    EXPECT_TRUE(form->cancelButton->isEnabled());
    EXPECT_TRUE(form->mainMenu->isEnabled());

    testing::giveTaskFrame(task, 64, 48);
    form->updateControlsState();
    EXPECT_TRUE(form->modeTabs->isTabEnabled(0));
    EXPECT_FALSE(form->modeTabs->isTabEnabled(1));
    EXPECT_FALSE(form->applyButton->isEnabled());

    testing::markProfileBuilt(task);
    form->updateControlsState();
    EXPECT_TRUE(form->modeTabs->isTabEnabled(1));
    EXPECT_TRUE(form->applyButton->isEnabled());
    EXPECT_TRUE(form->mainMenu->applyAction->isEnabled());

    // A filter tab that loses its profile hands the selection back.
    form->setCurrentPage(FiltrationTaskEditorForm::previewPageIndex);
    ASSERT_EQ(form->modeTabs->currentIndex(), 1);
    task.profile->analysis.built = 0;
    form->updateControlsState();
    EXPECT_EQ(form->modeTabs->currentIndex(), 0);
    EXPECT_FALSE(form->modeTabs->isTabEnabled(1));

    // The profile is restored first, so that the ready output is the only cause left for Apply to
    // be disabled.
    testing::markProfileBuilt(task);
    task.outputImage.ready = 1;
    form->updateControlsState();
    EXPECT_FALSE(form->applyButton->isEnabled());
}

// A flag left at 1 from an earlier run would make a cancelled window look applied.
TEST_F(EditorFormTest, TakingTheTaskClearsItsAppliedFlag) {
    task.applied = 1;
    FiltrationTaskEditorForm form(nullptr, &task);
    EXPECT_EQ(task.applied, 0);
    EXPECT_EQ(form.task, &task);
}

TEST_F(EditorFormTest, ApplyButtonSetsTheFlagAndEndsTheLoop) {
    auto form = makeReadyForm();
    // The script runs while the modal loop is active, so the modal state is checked inside it; the
    // checks after the call see what the ended loop left behind.
    testing::runModalWithScript(*form, [](FiltrationTaskEditorForm& f) {
        EXPECT_TRUE(f.modal);
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.windowModality(), Qt::ApplicationModal);
        QTest::mouseClick(f.applyButton, Qt::LeftButton);
    });
    EXPECT_EQ(task.applied, 1);
    EXPECT_FALSE(form->modal);
    EXPECT_EQ(form->eventLoop, nullptr);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(EditorFormTest, CancelAndClosingLeaveTheFlagClear) {
    // Neither way writes the flag, so a 0 after the loop means that the user did not apply.
    const std::function<void(FiltrationTaskEditorForm&)> ways[] = {
        [](FiltrationTaskEditorForm& f) { QTest::mouseClick(f.cancelButton, Qt::LeftButton); },
        [](FiltrationTaskEditorForm& f) { f.close(); },
    };
    for (const auto& way : ways) {
        auto form = makeReadyForm();
        testing::runModalWithScript(*form, way);
        EXPECT_EQ(task.applied, 0);
        EXPECT_FALSE(form->isVisible());
    }
}

TEST_F(EditorFormTest, EscapeCancelsAndEnterAppliesOnlyWithoutModifiers) {
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    KeyTestForm form(nullptr, &task);
    form.show();
    form.press(Qt::Key_Escape, Qt::ControlModifier);
    form.press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(task.applied, 0);

    form.press(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(task.applied, 0);

    // Closing only hid the form, so the same object is shown again, with the flag still 0.
    form.show();
    // Qt marks Enter on the numeric keypad with KeypadModifier, so this one modifier must not
    // count as held, or the keypad key would never apply.
    form.press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(task.applied, 1);
}

TEST_F(EditorFormTest, EnterDoesNothingWhileApplyIsDisabled) {
    // The frame alone opens the profile tab but not Apply; the key has to obey the button's state
    // instead of setting the flag on its own.
    testing::giveTaskFrame(task, 64, 48);  // no profile: Apply stays disabled
    KeyTestForm form(nullptr, &task);
    form.show();
    ASSERT_FALSE(form.applyButton->isEnabled());
    form.press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(task.applied, 0);
}

TEST_F(EditorFormTest, KeysTypedIntoTheWindowApplyAndCancel) {
    const std::pair<int, int> cases[] = {{Qt::Key_Return, 1}, {Qt::Key_Escape, 0}};
    for (const auto& [key, applied] : cases) {
        auto form = makeReadyForm();
        // Unlike press(), keyClick lets the menu's shortcuts see the key first. The capture is
        // spelled key = key because C++17 lambdas cannot capture a structured binding by its name.
        testing::runModalWithScript(
            *form, [key = key](FiltrationTaskEditorForm& f) { QTest::keyClick(&f, Qt::Key(key)); });
        // Return runs first and leaves the flag at 1; building the next form clears it, so the 0
        // after Escape is a fresh result.
        EXPECT_EQ(task.applied, applied) << "key " << key;
    }
}

TEST_F(EditorFormTest, MenuApplyClosesTheWindowAfterTheMenu) {
    auto form = makeReadyForm();
    bool openShortlyAfter = false;
    QElapsedTimer clock;
    testing::runModalWithScript(*form, [&](FiltrationTaskEditorForm& f) {
        clock.start();
        f.mainMenu->applyAction->trigger();
        // The script returns before this timer fires, and the modal loop then delivers it. The
        // captured flag lives outside the call, so the reference is still valid at that time.
        QTimer::singleShot(100, &f, [&] { openShortlyAfter = f.isVisible(); });
    });
    EXPECT_TRUE(openShortlyAfter);
    // The clock is read after the loop has ended, so it covers the time from the trigger to the
    // closing: still open at about 100 ms, closed no sooner than 200 ms.
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(task.applied, 1);
}

TEST_F(EditorFormTest, ClosingCanBeVetoed) {
    auto form = makeReadyForm();
    int requests = 0;
    QObject::connect(form.get(), &BaseFiltrationTaskEditorForm::formClosing, [&](Bool& allow) {
        // The answer goes back through the reference, so the slot has to run before the signal
        // returns. Only the first request is refused, which lets the second close end the loop.
        if (++requests == 1) allow = 0;
    });
    int closed = 0;
    QObject::connect(form.get(), &BaseFiltrationTaskEditorForm::formClosed, [&] { ++closed; });
    testing::runModalWithScript(*form, [&](FiltrationTaskEditorForm& f) {
        f.close();
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(closed, 0);
        f.close();
    });
    EXPECT_EQ(requests, 2);
    // Two requests but one closing: formClosed is emitted only for a close that was allowed.
    EXPECT_EQ(closed, 1);
}

TEST_F(EditorFormTest, GeometryIsSavedAndRestored) {
    lumoraOptions->fitWindowToFrame = 0;  // the stored geometry as it is
    QRect placed;
    QPoint framePosition;
    {
        auto form = makeReadyForm();
        form->show();
        form->setGeometry(37, 41, 1030, 700);
        placed = form->geometry();
        framePosition = form->frameGeometry().topLeft();
    }
    // Maximised flag, frame position, client size.
    int16_t stored[5] = {};
    // Five 16-bit values make the 10 bytes expected as the return value.
    ASSERT_EQ(readBinarySetting(*userSettings, "JobWin", stored, sizeof stored), 10);
    EXPECT_EQ(stored[0], 0);
    // The position includes the window frame but the size does not, so the two parts come from
    // frameGeometry and geometry.
    EXPECT_EQ(QRect(stored[1], stored[2], stored[3], stored[4]),
              QRect(framePosition, placed.size()));

    // The offscreen screen (800 x 600) is smaller than that place: the
    // window comes back with its corner on the screen, as small as it goes
    // where the screen is too small for it. (That a place the window fits
    // comes back exactly is tried on a framed display.)
    auto form = makeReadyForm();
    form->show();
    QApplication::processEvents();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored 1030 x 700 exceeds 800 x 600 both ways, so even the corner (37, 41) gives way.
    // The height is compared with the frame included, since the title bar has to fit as well.
    EXPECT_EQ(form->frameGeometry().topLeft(), available.topLeft());
    EXPECT_EQ(form->frameGeometry().height(), available.height());
    EXPECT_EQ(form->width(), form->minimumWidth());
}

TEST_F(EditorFormTest, HoldingCtrlAtFirstShowIgnoresTheStoredGeometry) {
    lumoraOptions->fitWindowToFrame = 0;
    {
        auto form = makeReadyForm();
        form->show();
        form->setGeometry(37, 41, 1030, 700);
    }
    // Stands in for a held Ctrl key. The probe is shared by the whole program, so the former one
    // is put back right after the show that asks it.
    const CtrlKeyProbe before = setCtrlKeyProbe([] { return true; });
    auto form = makeReadyForm();
    form->show();
    setCtrlKeyProbe(before);
    EXPECT_NE(form->pos(), QPoint(37, 41));
    EXPECT_NE(form->size(), QSize(1030, 700));
}

TEST_F(EditorFormTest, FirstShowKeepsTheWindowInsideTheScreen) {
    lumoraOptions->fitWindowToFrame = 1;
    auto form = makeReadyForm();
    // Placed off the screen before the first show, as the correction takes place during that show.
    form->move(-500, -400);
    form->show();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(form->frameGeometry().left(), available.left());
    EXPECT_GE(form->frameGeometry().top(), available.top());
    EXPECT_GE(form->width(), form->minimumWidth());
}

TEST_F(EditorFormTest, EditorModeIsStoredAndAVetoKeepsTheCheckMarks) {
    {
        auto form = makeReadyForm();
        EXPECT_EQ(form->editorMode, 0);  // nothing stored yet
        EXPECT_TRUE(form->mainMenu->standardModeAction->isChecked());
        form->setEditorMode(1);
        EXPECT_TRUE(form->mainMenu->advancedModeAction->isChecked());
    }
    // The fallback of -1 is not a mode used here, so a missing entry cannot pass for a stored one.
    EXPECT_EQ(readIntSetting(*userSettings, "AdvancedControlsMode", -1), 1);

    auto form = makeReadyForm();
    EXPECT_EQ(form->editorMode, 1);
    QObject::connect(form.get(), &BaseFiltrationTaskEditorForm::beforeChangeEditorMode,
                     [](int, Bool& allow) { allow = 0; });
    // Qt moves the check mark of a checkable action before it emits triggered, so after a veto the
    // form has to set the marks back to the mode that is still in force.
    form->mainMenu->standardModeAction->trigger();
    EXPECT_EQ(form->editorMode, 1);
    EXPECT_FALSE(form->mainMenu->standardModeAction->isChecked());
    EXPECT_TRUE(form->mainMenu->advancedModeAction->isChecked());
}

// The filter returns true to swallow an event. With hints off an ordinary tip is stopped, while a
// forced one at the same place still gets through.
TEST_F(EditorFormTest, ToolTipsAreSwallowedWhileHintsAreOffUnlessForced) {
    auto form = makeReadyForm();
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    QForceToolTipEvent forced(QPoint(1, 1), QPoint(1, 1));
    lumoraOptions->showToolHints = 1;
    EXPECT_FALSE(form->eventFilter(form->applyButton, &tip));
    lumoraOptions->showToolHints = 0;
    EXPECT_TRUE(form->eventFilter(form->applyButton, &tip));
    EXPECT_FALSE(form->eventFilter(form->applyButton, &forced));
}

TEST_F(EditorFormTest, MenuShowsOnlyActionsSomethingHandles) {
    auto form = makeReadyForm();
    QCoreApplication::processEvents();  // the posted menu visibility event
    MainMenu* menu = form->mainMenu;
    EXPECT_TRUE(menu->applyAction->isVisible());
    EXPECT_TRUE(menu->cancelAction->isVisible());
    EXPECT_TRUE(menu->showNavigatorAction->isVisible());

    // Nothing is connected to this action, so the menu has to hide it.
    auto* orphan = new ActionEx("Orphan", menu);
    orphan->setShortcut(QKeySequence("Ctrl+M"));
    menu->fileMenu->addAction(orphan);
    menu->updateActionVisibility();
    EXPECT_FALSE(orphan->isVisible());
    // The shortcut goes as well, so that a hidden action does not take Ctrl+M from the window.
    EXPECT_TRUE(orphan->shortcut().isEmpty());
    menu->setActionShown(orphan, true);
    // Asking for the action to be shown does not override the rule: without a handler it stays
    // hidden.
    EXPECT_FALSE(orphan->isVisible());
}

TEST_F(EditorFormTest, ScreenshotOfTheWindowOnAFrame) {
    testing::giveTaskFrame(task, 640, 360);
    testing::markProfileBuilt(task);
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    testing::runModalWithScript(*form, [](FiltrationTaskEditorForm& f) {
        const QPixmap shot = f.grab();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(testing::artefactPath("editor-window.png")));
        // The script has to close the window itself, or the modal loop would go on waiting.
        f.close();
    });
}

}  // namespace
}  // namespace lumora
