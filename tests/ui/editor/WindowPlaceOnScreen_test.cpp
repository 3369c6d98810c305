// The configuration window and the Profile Viewer under a real window
// manager (Xvfb and openbox): each opens where it was closed, to the pixel,
// frame and client area, and whole on the screen, title bar and buttons
// included, at scale factors 1, 1.5 and 2 on a 1920x1200 screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/BinarySettings.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "profiles/ProfileBuilding.h"
#include "tests/app/task/TaskTestSupport.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FramedDisplay.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/viewer/ApplicationStylist.h"

namespace lumora {
namespace {

using testing::XPlace;

// Runs of each row after the one that sets the place: more at scale 1,
// where the pixel is the window's own unit.
int runsAtThisScale() {
    return testing::displayScale() == 1.0 ? 5 : 2;
}

// ---- The program's run on its own display, once per scale ----

TEST(WindowPlaceOnAFramedDisplay, RunsAtScales1And1Point5And2) {
    if (testing::onFramedDisplay()) GTEST_SKIP() << "this is the run on the display";
    testing::FramedDisplay display(QSize(1920, 1200));
    if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
    ASSERT_FALSE(display.name().isEmpty()) << display.why().toStdString();
    for (const char* scale : {"1", "1.5", "2"}) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale);
        EXPECT_EQ(
            display.runSelf("WindowPlaceOnScreen.*", {QStringLiteral("QT_SCALE_FACTOR=") + scale}),
            0);
    }
}

// ---- What runs on the display ----

// The windows that keep a place, each opened and closed as the user does.
struct KeptWindow {
    const char* name;
    const char* recordName;
    // Opens the window (shown, not yet settled).
    std::function<std::unique_ptr<QWidget>()> open;
    // Closes it with its own button and lets it go, which writes its record.
    std::function<void(std::unique_ptr<QWidget>&)> close;
    // The buttons that must stay reachable.
    std::function<QList<QWidget*>(QWidget&)> buttons;
};

class WindowPlaceOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::onFramedDisplay()) GTEST_SKIP() << "runs on its framed display";
        environment_.emplace("WindowPlaceOnScreen");
        scale_ = testing::displayScale();
        screen_ = QRect(QPoint(0, 0), testing::xScreenSize());
        testing::giveTaskFrame(task_, 640, 360);
        testing::markProfileBuilt(task_);
        buildProfile();
    }

    void buildProfile() {
        Image area;
        testing::fillNoisyFrame(area, 200, 150, 110.0f, 6.0f, 7);
        ASSERT_TRUE(buildNoiseProfile(*task_.engine, area, true));
    }

    KeptWindow mainWindow() {
        return {"main window", "JobWin",
                [this] {
                    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task_);
                    form->setWindowModality(Qt::ApplicationModal);
                    form->show();
                    return std::unique_ptr<QWidget>(std::move(form));
                },
                [](std::unique_ptr<QWidget>& window) {
                    auto* form = static_cast<FiltrationTaskEditorForm*>(window.get());
                    QTest::mouseClick(form->cancelButton, Qt::LeftButton);
                    EXPECT_FALSE(form->isVisible());
                    window.reset();
                },
                [](QWidget& window) {
                    auto& form = static_cast<FiltrationTaskEditorForm&>(window);
                    return QList<QWidget*>{form.applyButton, form.cancelButton};
                }};
    }

    KeptWindow profileViewer() {
        return {"Profile Viewer", "ProfileViewWin",
                [this] {
                    auto dialog = std::make_unique<ProfileViewerDialog>(nullptr, &task_);
                    dialog->show();
                    return std::unique_ptr<QWidget>(std::move(dialog));
                },
                [](std::unique_ptr<QWidget>& window) {
                    auto* dialog = static_cast<ProfileViewerDialog*>(window.get());
                    QTest::mouseClick(dialog->okButton, Qt::LeftButton);
                    EXPECT_FALSE(dialog->isVisible());
                    window.reset();
                },
                [](QWidget& window) {
                    return QList<QWidget*>{static_cast<ProfileViewerDialog&>(window).okButton};
                }};
    }

    std::unique_ptr<QWidget> openSettled(const KeptWindow& kept) {
        std::unique_ptr<QWidget> window = kept.open();
        EXPECT_TRUE(testing::waitForSettledPlace(*window)) << kept.name << " never settled";
        return window;
    }

    // The user, through the window manager, makes a resizable window as
    // small as it goes and puts its frame at the corner, or as near to it
    // as lets the frame lie whole on the screen; the place it then has.
    XPlace placeAsTheUserDoes(QWidget& window, QPoint corner) {
        if (window.minimumSize() != window.maximumSize()) {
            const XPlace before = testing::xPlaceOf(window);
            testing::resizeThroughWindowManager(window, window.minimumSize() * scale_);
            EXPECT_TRUE(testing::waitForPlaceAfterRequest(window, before));
        }
        const QSize frame = testing::xPlaceOf(window).frame.size();
        // A corner a whole number of pixels at each scale tried.
        const auto fitted = [](int wanted, int room) {
            return std::max(0, std::min(wanted, room) / 6 * 6);
        };
        corner = QPoint(fitted(corner.x(), screen_.width() - frame.width()),
                        fitted(corner.y(), screen_.height() - frame.height()));
        const XPlace before = testing::xPlaceOf(window);
        testing::moveFrameThroughWindowManager(window, corner);
        EXPECT_TRUE(testing::waitForPlaceAfterRequest(window, before));
        const XPlace placed = testing::xPlaceOf(window);
        EXPECT_EQ(placed.frame.topLeft(), corner);
        EXPECT_TRUE(screen_.contains(placed.frame)) << testing::describe(placed.frame);
        return placed;
    }

    // The user drags the window's frame by the shift (device pixels) from
    // where it opened, and leaves its size; the place it then has.
    XPlace moveAsTheUserDoes(QWidget& window, QPoint shift) {
        const XPlace before = testing::xPlaceOf(window);
        testing::moveFrameThroughWindowManager(window, before.frame.topLeft() + shift);
        EXPECT_TRUE(testing::waitForPlaceAfterRequest(window, before));
        const XPlace moved = testing::xPlaceOf(window);
        EXPECT_EQ(moved.frame.topLeft(), before.frame.topLeft() + shift);
        EXPECT_EQ(moved.client.size(), before.client.size());
        EXPECT_TRUE(screen_.contains(moved.frame)) << testing::describe(moved.frame);
        return moved;
    }

    void expectWholeOnScreen(const KeptWindow& kept, QWidget& window, const std::string& row) {
        testing::expectWholeOnScreen(window, kept.buttons(window), row);
    }

    void storeRecord(const char* name, std::initializer_list<int16_t> fields) {
        std::vector<uint8_t> bytes;
        for (int16_t f : fields) {
            bytes.push_back(uint8_t(f & 0xFF));
            bytes.push_back(uint8_t(uint16_t(f) >> 8));
        }
        ASSERT_TRUE(writeBinarySetting(*userSettings, name, bytes.data(), int(bytes.size())));
    }

    std::optional<testing::EditorEnvironment> environment_;
    PXTask task_;
    double scale_ = 1;
    QRect screen_;
};

// Opened and closed again and again, a window comes back to the pixel where
// the user last put it, whether it was closed in its normal state or
// maximised (then restored), and whether it was moved along one axis only.
// A scale factor other than 1 may round the kept place, which is in the
// window's own units, to the next device pixel, but never moves it further
// on the next run.
TEST_F(WindowPlaceOnScreen, OpenAndCloseKeepsThePlaceExactly) {
    lumoraOptions->fitWindowToFrame = 0;
    {
        // A place kept by an earlier session, for the first window this
        // process frames: nothing yet tells how large the frame will be.
        storeRecord("JobWin", {0, 30, 24, 880, 500});
        const KeptWindow kept = mainWindow();
        std::unique_ptr<QWidget> window = openSettled(kept);
        const XPlace place = testing::xPlaceOf(*window);
        testing::expectSamePlace(QRect(place.frame.topLeft(), place.client.size()),
                                 QRect(QPoint(30, 24) * scale_, QSize(880, 500) * scale_),
                                 "the first window, frame corner and client size");
        kept.close(window);
    }
    struct Row {
        KeptWindow window;
        bool maximised;
        // The window sizes itself to the clip's frame (the preferences'
        // default): it keeps the kept place's centre, not its corner.
        bool fittedToTheFrame;
        QPoint userCorner;  // where the user drags the frame, device pixels
        // Instead, how far the user drags the frame from a kept place (no
        // resizing): sideways only, or up or down only.
        QPoint userShift;
    };
    const Row rows[] = {
        {mainWindow(), false, false, QPoint(138, 96)},
        {mainWindow(), true, false, QPoint(60, 42)},
        {mainWindow(), false, true, QPoint(90, 66)},
        {profileViewer(), false, false, QPoint(312, 156)},
        {mainWindow(), false, false, QPoint(), QPoint(36, 0)},
        {mainWindow(), false, false, QPoint(), QPoint(0, 36)},
        {profileViewer(), false, false, QPoint(), QPoint(36, 0)},
        {profileViewer(), false, false, QPoint(), QPoint(0, 36)},
    };
    for (const Row& row : rows) {
        // The fitting itself is the same at every scale.
        if (row.fittedToTheFrame && scale_ != 1.0) continue;
        const bool shifted = !row.userShift.isNull();
        const std::string name =
            std::string(row.window.name) + (row.maximised ? " maximised" : "") +
            (row.fittedToTheFrame ? " fitted to the frame" : "") +
            (shifted ? (row.userShift.y() == 0 ? " moved sideways" : " moved up or down") : "");
        SCOPED_TRACE(name);
        lumoraOptions->fitWindowToFrame = row.fittedToTheFrame ? 1 : 0;
        if (shifted && std::string(row.window.recordName) == "JobWin") {
            storeRecord(row.window.recordName, {0, 30, 24, 880, 500});
        } else if (shifted) {
            storeRecord(row.window.recordName, {150, 48});
        }
        XPlace kept;
        {
            std::unique_ptr<QWidget> window = openSettled(row.window);
            kept = shifted ? moveAsTheUserDoes(*window, row.userShift)
                           : placeAsTheUserDoes(*window, row.userCorner);
            if (row.maximised) {
                testing::maximiseThroughWindowManager(*window, true);
                ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
                ASSERT_TRUE(testing::waitForSettledPlace(*window));
            }
            row.window.close(window);
        }
        std::optional<XPlace> firstRun;
        // One run shows a move along one axis kept; the rows before show
        // that runs after it keep the place.
        const int runs = shifted ? 1 : runsAtThisScale();
        for (int run = 1; run <= runs; ++run) {
            const std::string where = name + ", run " + std::to_string(run);
            std::unique_ptr<QWidget> window = openSettled(row.window);
            if (row.maximised) {
                EXPECT_TRUE(window->isMaximized()) << where;
                EXPECT_GE(testing::xPlaceOf(*window).frame.width(), screen_.width() - 2) << where;
                testing::maximiseThroughWindowManager(*window, false);
                EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); })) << where;
                // Longer than the window waits for the window manager.
                EXPECT_TRUE(testing::waitForSettledPlace(*window, 15000, 300)) << where;
            }
            const XPlace now = testing::xPlaceOf(*window);
            if (!row.fittedToTheFrame) {
                testing::expectSamePlace(now.frame, kept.frame, where + ": frame");
                testing::expectSamePlace(now.client, kept.client, where + ": client");
            }
            if (firstRun) {
                EXPECT_EQ(now, *firstRun)
                    << where << ": moved since run 1 to " << testing::describe(now.frame);
            }
            firstRun = now;
            expectWholeOnScreen(row.window, *window, where);
            if (row.maximised) {
                testing::maximiseThroughWindowManager(*window, true);
                EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); })) << where;
                EXPECT_TRUE(testing::waitForSettledPlace(*window)) << where;
            }
            row.window.close(window);
        }
    }
}

// A window only opened and closed writes no place, though the window
// manager gives it its frame only once it shows: none where there was none,
// and a kept one left as it was, fitted to the frame or not.
TEST_F(WindowPlaceOnScreen, AWindowOnlyOpenedAndClosedWritesNoPlace) {
    struct Row {
        KeptWindow window;
        bool kept;
        bool fittedToTheFrame;
    };
    const Row rows[] = {
        {mainWindow(), false, false},    {mainWindow(), true, false},
        {mainWindow(), false, true},     {mainWindow(), true, true},
        {profileViewer(), false, false}, {profileViewer(), true, false},
    };
    for (const Row& row : rows) {
        const std::string where = std::string(row.window.name) +
                                  (row.kept ? ", a place kept" : ", no place kept") +
                                  (row.fittedToTheFrame ? ", fitted to the frame" : "");
        SCOPED_TRACE(where);
        lumoraOptions->fitWindowToFrame = row.fittedToTheFrame ? 1 : 0;
        testing::forgetRecord(row.window.recordName);
        if (row.kept && std::string(row.window.recordName) == "JobWin") {
            storeRecord(row.window.recordName, {0, 102, 84, 900, 560});
        } else if (row.kept) {
            storeRecord(row.window.recordName, {240, 180});
        }
        const QByteArray before = testing::keptRecord(row.window.recordName);
        EXPECT_EQ(before.isEmpty(), !row.kept);
        std::unique_ptr<QWidget> window = openSettled(row.window);
        row.window.close(window);
        EXPECT_EQ(testing::keptRecord(row.window.recordName).toHex().toStdString(),
                  before.toHex().toStdString());
    }
}

// Without a kept place the window fits the screen with its buttons, on each
// tab and in each mode; so does the Profile Viewer. Screenshots for review.
TEST_F(WindowPlaceOnScreen, FitsTheScreenWithItsButtons) {
    {
        const KeptWindow kept = mainWindow();
        std::unique_ptr<QWidget> window = openSettled(kept);
        auto& form = static_cast<FiltrationTaskEditorForm&>(*window);
        for (const int mode : {0, 1}) {
            form.setEditorMode(mode);
            for (const int tab : {0, 1}) {
                form.modeTabs->setCurrentIndex(tab);
                const std::string what = std::string(mode == 0 ? "standard" : "advanced") +
                                         (tab == 0 ? "-profile" : "-filter");
                SCOPED_TRACE(what);
                EXPECT_TRUE(testing::waitForSettledPlace(form));
                expectWholeOnScreen(kept, form, what);
                if (scale_ == 1.0) {
                    // Where the screen has room, the side panel shows whole.
                    for (const QScrollArea* area : form.findChildren<QScrollArea*>()) {
                        EXPECT_FALSE(area->isVisible() && area->verticalScrollBar()->isVisible())
                            << area->objectName().toStdString();
                    }
                }
                // Where it scrolls, the bar covers none of it.
                int scrolled = 0;
                EXPECT_EQ(testing::underTheSidePanelBar(form, &scrolled), "");
                testing::keepScreenshot(what);
            }
        }
        // The scrolled side panel in the reduced-brightness theme too.
        ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        EXPECT_TRUE(testing::waitForSettledPlace(form));
        expectWholeOnScreen(kept, form, "reduced brightness");
        int scrolled = 0;
        EXPECT_EQ(testing::underTheSidePanelBar(form, &scrolled), "") << "reduced brightness";
        testing::keepScreenshot("advanced-filter-reduced");
        ApplicationStylist::instance()->applyNormalTheme();
        kept.close(window);
    }
    const KeptWindow viewer = profileViewer();
    std::unique_ptr<QWidget> window = openSettled(viewer);
    expectWholeOnScreen(viewer, *window, "Profile Viewer");
    testing::keepScreenshot("profile-viewer");
    viewer.close(window);
}

// A kept place off the screen, wholly or partly, opens the window whole on
// the screen.
TEST_F(WindowPlaceOnScreen, KeptPlaceOffTheScreenComesBackOntoIt) {
    struct Place {
        const char* what;
        int16_t x, y;
    };
    const Place places[] = {
        {"above and left of the screen", -400, -300},
        {"beyond the right and bottom edges", 1500, 1000},
        {"on a screen that is gone", 4000, 3000},
    };
    for (const KeptWindow& kept : {mainWindow(), profileViewer()}) {
        for (const Place& p : places) {
            const std::string where = std::string(kept.name) + ", " + p.what;
            SCOPED_TRACE(where);
            if (std::string(kept.recordName) == "JobWin") {
                storeRecord(kept.recordName, {0, p.x, p.y, 1000, 700});
            } else {
                storeRecord(kept.recordName, {p.x, p.y});
            }
            std::unique_ptr<QWidget> window = openSettled(kept);
            expectWholeOnScreen(kept, *window, where);
            kept.close(window);
        }
    }
}

}  // namespace
}  // namespace lumora
