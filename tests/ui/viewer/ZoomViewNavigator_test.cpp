#include "ui/viewer/ZoomViewNavigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/NavigatorSizeFit.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {
namespace {

using testing::makePicture;

TEST(NavigatorSizeFit, FitsClampsAndSurvivesDegenerateImages) {
    struct Case {
        double aspect;
        double diagonal;
        int maxW;
        int maxH;
        QSize expected;
    };
    const Case cases[] = {
        // 16:9 in a 1920 x 1080 viewer area: the smallest and largest panel.
        {16.0 / 9.0, 200, 960, 515, QSize(193, 110)},
        {16.0 / 9.0, 600, 960, 515, QSize(542, 306)},
        // 4:1: the minimum height of 99 governs.
        {4.0, 200, 960, 515, QSize(378, 99)},
        // Cut to the maximum height, then the maximum width, keeping the aspect.
        {1.0, 600, 960, 200, QSize(207, 200)},
        {4.0, 600, 300, 515, QSize(300, 82)},
        // A 1 x 500 image: the content width is 0; no division by zero.
        {1.0 / 500.0, 200, 960, 515, QSize(20, 515)},
        {1.0 / 500.0, 200, 960, 100, QSize(19, 100)},
        // A parent too small for any panel gives no negative side.
        {1.0, 200, 5, -25, QSize(0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitNavigatorSize(c.aspect, c.diagonal, 99, 99, 19, 12, c.maxW, c.maxH),
                  c.expected)
            << c.aspect << " " << c.diagonal << " " << c.maxW << "x" << c.maxH;
    }
}

class ZoomViewNavigatorTest : public ::testing::Test {
protected:
    void attach(int width, int height) {
        picture = makePicture(width, height);
        view.resize(300, 200);
        view.setSrcImage(picture.get(), nullptr, QRect());
        view.show();
        navigator.resize(202, 152);
        navigator.setZoomView(&view);
        navigator.show();
        QApplication::processEvents();
    }

    ZoomView view;
    ZoomViewNavigator navigator;
    std::unique_ptr<Image> picture;
};

TEST_F(ZoomViewNavigatorTest, OverviewFitsIn480By360) {
    struct Case {
        int width, height, overviewW, overviewH;
    };
    const Case cases[] = {{1080, 1920, 203, 360}, {1920, 1080, 480, 270}, {400, 100, 480, 120}};
    for (const Case& c : cases) {
        attach(c.width, c.height);
        EXPECT_EQ(navigator.overviewImage.width, c.overviewW) << c.width << "x" << c.height;
        EXPECT_EQ(navigator.overviewImage.height, c.overviewH) << c.width << "x" << c.height;
        ASSERT_NE(navigator.renderedImage, nullptr);
        EXPECT_EQ(navigator.imageRect, QRect(1, 1, 200, 150));
    }
    // An empty image keeps the last overview.
    Image empty;
    navigator.onZoomViewSrcImageChanged(&empty);
    EXPECT_EQ(navigator.overviewImage.width, 480);
}

TEST_F(ZoomViewNavigatorTest, WheelZoomsTheViewAndAClickCentresTheFrame) {
    attach(1600, 1200);
    QSignalSpy zoomIn(&navigator, &ZoomViewNavigator::zoomedIn);
    QSignalSpy zoomOut(&navigator, &ZoomViewNavigator::zoomedOut);
    const QPointF pos(100, 75);
    QWheelEvent up(pos, navigator.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&navigator, &up);
    QWheelEvent down(pos, navigator.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&navigator, &down);
    EXPECT_EQ(zoomIn.count(), 1);
    EXPECT_EQ(zoomOut.count(), 1);

    // The whole image is not visible at the view's zoom after zooming in:
    // a click outside the red frame centres the frame on the click.
    view.zoomIn();
    view.zoomIn();
    QApplication::processEvents();
    const QRect frame = navigator.visibleFrame.translated(navigator.imageRect.topLeft());
    ASSERT_LT(frame.width(), navigator.imageRect.width());
    const QPoint click(180, 130);
    QMouseEvent press(QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&navigator, &press);
    EXPECT_EQ(navigator.grabOffset, QPoint(frame.width() / 2, frame.height() / 2));
    QMouseEvent release(QEvent::MouseButtonRelease, click, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&navigator, &release);
    QApplication::processEvents();
    const QRect moved = navigator.visibleFrame.translated(navigator.imageRect.topLeft());
    EXPECT_NE(moved.topLeft(), frame.topLeft());
}

}  // namespace
}  // namespace lumora
