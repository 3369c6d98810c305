#include "app/WindowPlaceKeeper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

// On the offscreen platform: one 800 x 600 screen; frames of 2 pixels a
// side, known as soon as a window exists.
class WindowPlaceKeeperTest : public ::testing::Test {
protected:
    QRect area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    void showAndSettle(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
    }

    testing::ScopedApplication app;
};

// Whatever the order of placing and showing, and whatever the window's size
// was, a kept place the window fits is where its frame and client area go.
TEST_F(WindowPlaceKeeperTest, AKeptPlaceThatFitsComesBackExactly) {
    for (const bool placeAfterCreation : {false, true}) {
        SCOPED_TRACE(placeAfterCreation ? "placed once the window exists" : "placed before");
        QWidget window;
        window.resize(100, 80);
        if (placeAfterCreation) window.winId();
        WindowPlaceKeeper::of(&window)->place(QPoint(37, 41), QSize(300, 200));
        showAndSettle(window);
        EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(37, 41));
        EXPECT_EQ(window.size(), QSize(300, 200));
        EXPECT_EQ(WindowPlaceKeeper::of(&window)->normalPlace().frameTopLeft, QPoint(37, 41));
    }
}

// Off the screen or larger than it, the window comes whole onto it; where
// it cannot shrink enough, its title bar's corner is what stays on it.
TEST_F(WindowPlaceKeeperTest, APlaceOffTheScreenComesOntoIt) {
    struct Case {
        const char* what;
        QPoint corner;
        QSize size;
        QSize minimum;
    };
    const Case cases[] = {
        {"above and left", QPoint(-300, -200), QSize(300, 200), QSize()},
        {"beyond the right and bottom", QPoint(700, 550), QSize(300, 200), QSize()},
        {"larger than the screen", QPoint(50, 50), QSize(1500, 1000), QSize()},
        {"unable to shrink enough", QPoint(50, 50), QSize(1500, 1000), QSize(900, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        if (c.minimum.isValid()) window.setMinimumSize(c.minimum);
        WindowPlaceKeeper::of(&window)->place(c.corner, c.size);
        showAndSettle(window);
        const QRect frame = window.frameGeometry();
        if (c.minimum.isValid()) {
            EXPECT_EQ(frame.topLeft(), area().topLeft());
            EXPECT_EQ(window.size(), c.minimum);
        } else {
            EXPECT_TRUE(area().contains(frame)) << frame.x() << "," << frame.y();
        }
    }
}

// A place the program gives the window after asking for a kept one, before
// the window shows, is the one it keeps.
TEST_F(WindowPlaceKeeperTest, TheProgramsOwnLaterPlaceWins) {
    QWidget window;
    WindowPlaceKeeper::of(&window)->place(QPoint(100, 100), QSize(300, 200));
    window.show();
    window.move(40, 30);
    window.resize(320, 240);
    QApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(40, 30));
    EXPECT_EQ(window.size(), QSize(320, 240));
}

// Maximised, the window still knows the place it returns to, also when the
// maximised geometry was told before the state (as window managers do), and
// it returns there.
TEST_F(WindowPlaceKeeperTest, AMaximisedWindowKnowsThePlaceUnderIt) {
    for (const bool geometryFirst : {false, true}) {
        SCOPED_TRACE(geometryFirst ? "geometry before the state" : "state alone");
        QWidget window;
        WindowPlaceKeeper* keeper = WindowPlaceKeeper::of(&window);
        keeper->place(QPoint(60, 50), QSize(300, 200));
        showAndSettle(window);
        QTest::qWait(80);  // the place has been kept for a while
        if (geometryFirst) window.setGeometry(area().marginsRemoved(QMargins(2, 2, 2, 2)));
        window.setWindowState(Qt::WindowMaximized);
        QApplication::processEvents();
        EXPECT_EQ(keeper->normalPlace().frameTopLeft, QPoint(60, 50));
        EXPECT_EQ(keeper->normalPlace().clientSize, QSize(300, 200));
        window.setWindowState(Qt::WindowNoState);
        // Once the window manager would be done with it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.frameGeometry().topLeft() == QPoint(60, 50); }, 2000));
        EXPECT_EQ(window.size(), QSize(300, 200));
    }
}

// A dialog that keeps no place opens where the toolkit puts it, fitted:
// the keeper does not move it unless it lies off the screen.
TEST_F(WindowPlaceKeeperTest, AWindowWithoutAKeptPlaceOpensWhereItWouldHave) {
    QWidget parent;
    parent.setGeometry(100, 100, 500, 400);
    showAndSettle(parent);
    QDialog plain(&parent);
    plain.resize(200, 100);
    showAndSettle(plain);
    QDialog kept(&parent);
    kept.resize(200, 100);
    WindowPlaceKeeper::of(&kept)->place(std::nullopt, std::nullopt);
    showAndSettle(kept);
    EXPECT_EQ(kept.frameGeometry(), plain.frameGeometry());

    QDialog large(&parent);
    large.resize(1200, 900);
    WindowPlaceKeeper::of(&large)->place(std::nullopt, std::nullopt);
    showAndSettle(large);
    EXPECT_TRUE(area().contains(large.frameGeometry()));
}

}  // namespace
}  // namespace lumora
