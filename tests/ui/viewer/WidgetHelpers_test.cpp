/*
 * Checks the free helper functions the viewer's widgets and dialogs share, from icon paths and
 * button layout to file choosers and the Ctrl key. Most tests call a helper with plain values or
 * small off-screen widgets and compare the exact result. The file chooser and Ctrl key tests work
 * through process-wide hooks: each setter returns the previous hook, and the test must put it back
 * at its end so that later tests see the usual behaviour. The button row helpers belong together,
 * as the width measured by one is passed on to the next.
 */
#include "ui/viewer/WidgetHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

// The option value the file choosers of the windows pass (no sheet).
const QFileDialog::Options kDontUseSheet(8);

// The expected numbers are 15 x (1 - progress) with the fraction dropped: 0.3 gives 10.5 and so
// b10, 0.5 gives 7.5 and so b07, 0.99 gives 0.15 and so b00. Exactly -1 and -2 select the two hole
// pictures, and -3 gives a null string instead of a path.
TEST(WidgetHelpers, ProgressIconPathsCountDownFromFifteen) {
    struct Case {
        float progress;
        const char* path;
    };
    const Case cases[] = {
        {0.0f, ":/new/prefix1/b15.png"},           {0.5f, ":/new/prefix1/b07.png"},
        {0.99f, ":/new/prefix1/b00.png"},          {1.0f, ":/new/prefix1/b00.png"},
        {0.3f, ":/new/prefix1/b10.png"},           {-1.0f, ":/new/prefix1/b_hole.png"},
        {-2.0f, ":/new/prefix1/b_hole_start.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressIconPath(c.progress, "b"), c.path) << c.progress;
    EXPECT_TRUE(progressIconPath(-3.0f, "b").isNull());
    EXPECT_EQ(progressIconPath(0.0f, "y"), ":/new/prefix1/y15.png");
}

// The variable itself remembers the registration: 0 means none yet, and any later call must leave
// the number as it is, since events may already carry it.
TEST(WidgetHelpers, CustomEventTypesAreRegisteredOnce) {
    int type = 0;
    registerCustomEventType(type);
    const int first = type;
    EXPECT_GE(first, int(QEvent::User));
    registerCustomEventType(type);
    EXPECT_EQ(type, first);
}

TEST(WidgetHelpers, DialogParentPrefersTheGivenParent) {
    QWidget window;
    window.show();
    // The last check falls back to the active window, so one is set explicitly. It also gives the
    // middle check its meaning: with the flag set, the result is null although a window is active.
    QApplication::setActiveWindow(&window);
    QWidget given;
    EXPECT_EQ(dialogParent(&given, false), &given);
    EXPECT_EQ(dialogParent(nullptr, true), nullptr);
    EXPECT_EQ(dialogParent(nullptr, false), &window);
}

// The four pixels add up to 765, 31 and 3. Divided by 4 and rounded to nearest, not cut off, that
// is 191, 8 and 1. A brush without a texture gives its own colour.
TEST(WidgetHelpers, AverageColourOfATextureBrush) {
    QImage texture(2, 2, QImage::Format_RGB32);
    texture.setPixel(0, 0, qRgb(0, 0, 0));
    texture.setPixel(1, 0, qRgb(255, 10, 1));
    texture.setPixel(0, 1, qRgb(255, 10, 1));
    texture.setPixel(1, 1, qRgb(255, 11, 1));
    EXPECT_EQ(averageBrushColor(QBrush(texture)), QColor(191, 8, 1));  // 191.25, 7.75, 0.75
    EXPECT_EQ(averageBrushColor(QBrush(QColor(1, 2, 3))), QColor(1, 2, 3));
}

TEST(WidgetHelpers, ButtonRowsShareTheWidestTextWidth) {
    QWidget row;
    // The right button is created first, so the row must be ordered by x position and not by the
    // order of the children.
    auto* right = new QPushButton("Cancel", &row);
    auto* left = new QPushButton("Apply filtration", &row);
    auto* hidden = new QPushButton("A much longer hidden text", &row);
    right->setGeometry(200, 3, 40, 20);
    left->setGeometry(10, 3, 40, 20);
    // The row is never shown, so isVisible() is false for all three buttons; only this explicit
    // hide() sets one apart. Its text is the longest, so counting it would make the width check
    // fail.
    hidden->hide();

    int width = 0;
    maxButtonWidth(&row, width);
    const QFontMetrics metrics(left->font());
    EXPECT_EQ(width, metrics.horizontalAdvance("Apply filtration") + 12);
    EXPECT_EQ(buttonContentWidth(left), width);

    arrangeButtonsInRow(&row, width);
    EXPECT_EQ(left->geometry(), QRect(0, 3, width, 20));
    EXPECT_EQ(right->geometry(), QRect(width + 4, 3, width, 20));
    // Each button takes its width plus a gap of 4, and the gap after the last one counts too.
    EXPECT_EQ(row.width(), 2 * (width + 4));
    // The narrower text is centred with spaces, the odd one after it.
    EXPECT_TRUE(right->text().startsWith(' '));
    EXPECT_EQ(right->text().trimmed(), "Cancel");
    // "Cancel" has 6 letters, the rest are padding. With 7 spaces, for example, 3 stand before the
    // text and 4 after it.
    const int spaces = right->text().size() - 6;
    const int leading = right->text().indexOf('C');
    EXPECT_EQ(leading, spaces / 2);

    QWidget empty;
    // With no buttons to place, the row shrinks to width 0 whatever button width is passed.
    arrangeButtonsInRow(&empty, 50);
    EXPECT_EQ(empty.width(), 0);
}

TEST(WidgetHelpers, PaddingLeavesATooNarrowButtonAlone) {
    QToolButton button;
    button.setText("A text wider than the button");
    button.resize(20, 20);
    padButtonText(&button);
    EXPECT_EQ(button.text(), "A text wider than the button");
}

TEST(WidgetHelpers, TheOpenChooserTrimsTheChosenNameAndTheSaveChooserLeavesItWhole) {
    DialogHooks hooks;
    FileDialogRequest seen;
    // The hook answers in place of a real dialog, which would block the test. It copies the
    // request so that the caption, kind and options can be checked after the call.
    hooks.fileDialog = [&seen](const FileDialogRequest& r) {
        seen = r;
        return QString("  /presets/Night.lfp \t");
    };
    const DialogHooks previous = setDialogHooks(hooks);
    EXPECT_EQ(askOpenFileName(nullptr, "Load Filter Preset", "/presets", "Filter Preset (*.lfp)",
                              nullptr, kDontUseSheet),
              "/presets/Night.lfp");
    EXPECT_EQ(seen.kind, FileDialogRequest::Kind::openFile);
    EXPECT_EQ(seen.caption, "Load Filter Preset");
    EXPECT_EQ(seen.options, kDontUseSheet);
    // The save-name rule judges the name as typed: a tab at its end is refused there.
    EXPECT_EQ(askSaveFileName(nullptr, "Save", "/", "", nullptr, {}), "  /presets/Night.lfp \t");
    EXPECT_EQ(seen.kind, FileDialogRequest::Kind::saveFile);
    setDialogHooks(previous);
}

TEST(WidgetHelpers, CentreOnDesktopUsesTheWorkAreaSize) {
    // The odd width shows the rounding: an area 800 wide gives (800 - 201) / 2 = 299. Only the
    // size of the work area enters the expected position, not its origin.
    QWidget widget;
    widget.resize(201, 100);
    centerOnDesktop(&widget);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(widget.pos(), QPoint((area.width() - 201) / 2, (area.height() - 100) / 2));
    EXPECT_FALSE(isCtrlKeyDown());
}

TEST(WidgetHelpers, CtrlKeyStateComesFromTheProbeWhileOneIsSet) {
    // The earlier probe is kept and put back below, because the probe is shared by the whole
    // process.
    const CtrlKeyProbe before = setCtrlKeyProbe([] { return true; });
    EXPECT_TRUE(isCtrlKeyDown());
    setCtrlKeyProbe([] { return false; });
    EXPECT_FALSE(isCtrlKeyDown());
    setCtrlKeyProbe(before);
    EXPECT_FALSE(isCtrlKeyDown());  // offscreen reports no keys
}

}  // namespace
}  // namespace lumora
