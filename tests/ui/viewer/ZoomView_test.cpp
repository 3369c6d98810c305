#include "ui/viewer/ZoomView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include "tests/ui/viewer/support/ScrollAxis.h"
#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomFactors.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {
namespace {

using testing::makePicture;
using testing::ScrollAxes;
using testing::scrollAxes;

void send(QWidget* target, QEvent* event) {
    QApplication::sendEvent(target, event);
}

void mouse(ZoomView& view, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::MouseButtons held) {
    QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
    send(view.viewport(), &event);
}

void key(ZoomView& view, QEvent::Type type, int code, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, code, modifiers);
    send(&view, &event);
}

// A key pressed with modifiers, then released and the modifier keys let go
// through the window system, as a keyboard does: the application keeps the
// modifiers of the last key it took as the keyboard's state, which later
// tests read (a pressed key sent to a widget counts, its release does not).
void stroke(ZoomView& view, int code, Qt::KeyboardModifiers modifiers) {
    key(view, QEvent::KeyPress, code, modifiers);
    QWindow* window = view.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The key up, then each modifier key up with what is still held.
    QTest::keyRelease(window, Qt::Key(code), modifiers);
    for (const auto& [modifier, modifierKey] :
         {std::pair{Qt::AltModifier, Qt::Key_Alt}, {Qt::ControlModifier, Qt::Key_Control}}) {
        if (!modifiers.testFlag(modifier)) continue;
        modifiers &= ~Qt::KeyboardModifiers(modifier);
        QTest::keyRelease(window, modifierKey, modifiers);
    }
}

void wheel(ZoomView& view, QPoint angle, QPointF pos = QPointF(50, 50)) {
    QWheelEvent event(pos, view.viewport()->mapToGlobal(pos.toPoint()), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    send(view.viewport(), &event);
}

void expectArea(const QRectF& actual, const QRectF& expected) {
    EXPECT_DOUBLE_EQ(actual.left(), expected.left());
    EXPECT_DOUBLE_EQ(actual.top(), expected.top());
    EXPECT_DOUBLE_EQ(actual.right(), expected.right());
    EXPECT_DOUBLE_EQ(actual.bottom(), expected.bottom());
}

// The last mouseCoordsChanged report.
struct CoordsRecord {
    QPoint pixel{-2, -2};
    float values[4] = {};
    QSize imageSize;
    int count = 0;
    void attach(ZoomView& view) {
        QObject::connect(
            &view, &ZoomView::mouseCoordsChanged,
            [this](Bool, QPoint p, QSize, float v0, float v1, float v2, float v3, QSize size, int) {
                pixel = p;
                values[0] = v0;
                values[1] = v1;
                values[2] = v2;
                values[3] = v3;
                imageSize = size;
                ++count;
            });
    }
};

class ZoomViewTest : public ::testing::Test {
protected:
    void showWith(int width, int height, QSize viewSize = QSize(300, 200)) {
        picture = makePicture(width, height);
        view.resize(viewSize);
        view.setSrcImage(picture.get(), nullptr, QRect());
        view.show();
        QApplication::processEvents();
    }

    // A new picture at a zoom step, scrolled to the given values.
    void showScrolled(QSize size, int index, QPoint scroll) {
        auto image = makePicture(size.width(), size.height());
        view.setSrcImage(image.get(), nullptr, QRect());
        picture = std::move(image);
        view.changeZoom(index);
        view.horizontalScrollBar()->setValue(scroll.x());
        view.verticalScrollBar()->setValue(scroll.y());
    }

    ZoomView view;
    std::unique_ptr<Image> picture;
};

TEST(ZoomFactors, TableAndNames) {
    EXPECT_EQ(zoomFactorByIndex(8), 1.0);
    EXPECT_EQ(zoomFactorByIndex(0), 0.05);
    EXPECT_EQ(zoomFactorByIndex(11), 4.0);
    EXPECT_DOUBLE_EQ(zoomFactorByIndex(3), 1.0 / 6.0);
    EXPECT_EQ(zoomFactorByIndex(12), -1.0);
    EXPECT_EQ(zoomFactorByIndex(-1), -1.0);
    EXPECT_EQ(displayModeName(0), "Normal");
    EXPECT_EQ(displayModeName(6), "Cb");
    EXPECT_EQ(displayModeName(10), "Cr High");
    EXPECT_EQ(displayModeName(15), "Cb Low");
}

TEST_F(ZoomViewTest, ZoomStopsAtBothEndsWithoutSignals) {
    showWith(100, 80);
    QSignalSpy changes(&view, &ZoomView::zoomIndexChanged);
    view.changeZoom(11);
    ASSERT_EQ(changes.count(), 1);
    view.zoomIn();
    view.changeZoom(11);
    view.changeZoom(0);
    ASSERT_EQ(changes.count(), 2);
    view.zoomOut();
    view.changeZoom(0);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(view.zoomIndex, 0);
    view.zoomIn();
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.last().at(0).toInt(), 1);
}

TEST_F(ZoomViewTest, ZoomFitWaitsForAHiddenViewAndPicksTheLargestFittingStep) {
    picture = makePicture(800, 600);
    view.resize(400, 300);
    view.setSrcImage(picture.get(), nullptr, QRect());
    view.zoomFit(true);
    EXPECT_EQ(view.zoomIndex, 8);
    EXPECT_TRUE(view.fitPending);
    view.show();
    EXPECT_EQ(view.zoomIndex, 7);  // 50 %: 400 x 300

    struct Case {
        QSize image;
        bool enlarge;
        int index;
    };
    const Case cases[] = {
        {{50, 40}, false, 8},    // never above 100 % without enlarging
        {{50, 40}, true, 11},    // 400 %: 200 x 160
        {{100, 80}, true, 10},   // 300 %: 300 x 240 fits, 400 x 320 does not
        {{20000, 50}, true, 0},  // nothing fits: the smallest step
    };
    for (const Case& c : cases) {
        auto image = makePicture(c.image.width(), c.image.height());
        view.setSrcImage(image.get(), nullptr, QRect());
        view.zoomFit(c.enlarge);
        EXPECT_EQ(view.zoomIndex, c.index) << c.image.width() << "x" << c.image.height();
        view.setSrcImage(nullptr, nullptr, QRect());
    }
}

TEST_F(ZoomViewTest, ScrollBarsFollowThePolicyTable) {
    showWith(10, 10);
    const int e = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    // The viewport without bars is the 300 x 200 widget (no frame).
    struct Case {
        QSize image;
        bool horizontal;
        bool vertical;
    };
    const Case cases[] = {
        {{300, 200}, false, false},       {{200, 400}, false, true},
        {{300 - e + 1, 400}, true, true}, {{300 - e, 400}, false, true},
        {{400, 200 - e}, true, false},    {{400, 200 - e + 1}, true, true},
    };
    for (const Case& c : cases) {
        auto image = makePicture(c.image.width(), c.image.height());
        view.setSrcImage(image.get(), nullptr, QRect());
        EXPECT_EQ(view.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.horizontal)
            << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(view.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.vertical)
            << c.image.width() << "x" << c.image.height();
        view.setSrcImage(nullptr, nullptr, QRect());
    }
    auto large = makePicture(900, 900);
    view.scrollBarsHidden = true;
    view.setSrcImage(large.get(), nullptr, QRect());
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    view.setSrcImage(nullptr, nullptr, QRect());
}

TEST_F(ZoomViewTest, ScrollBarsSettleWhenTheZoomedImageJustFills) {
    // 2000 x 1500 at 20 % is exactly the 400 x 300 view: leaving 100 % with
    // both bars on must end with both off, not flip them without end.
    showWith(2000, 1500, QSize(400, 300));
    ASSERT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    view.changeZoom(4);
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.viewport()->size(), QSize(400, 300));
}

TEST_F(ZoomViewTest, ReportsThePixelUnderTheMouseAndNoneAfterLeaving) {
    showWith(100, 80);
    CoordsRecord coords;
    coords.attach(view);
    QEvent enter(QEvent::Enter);
    send(&view, &enter);
    const QPoint origin = view.mapFromScene(QPointF(0, 0));
    mouse(view, QEvent::MouseMove, origin + QPoint(12, 7), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(coords.pixel, QPoint(12, 7));
    EXPECT_EQ(coords.imageSize, QSize(100, 80));
    float expected[4];
    picture->samplePixel(12, 7, &expected[0], &expected[1], &expected[2], &expected[3]);
    EXPECT_EQ(coords.values[0], expected[0]);
    EXPECT_EQ(coords.values[2], expected[2]);

    QEvent leave(QEvent::Leave);
    send(&view, &leave);
    EXPECT_EQ(coords.pixel, QPoint(-1, -1));
    // Outside the hover, moves report no pixel either.
    mouse(view, QEvent::MouseMove, origin + QPoint(12, 7), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(coords.pixel, QPoint(-1, -1));
}

TEST_F(ZoomViewTest, MiddleButtonPansWithoutSpaceAndOnlyItsReleaseEndsThePan) {
    showWith(1000, 800);
    QScrollBar* h = view.horizontalScrollBar();
    QScrollBar* v = view.verticalScrollBar();
    h->setValue(200);
    v->setValue(200);
    std::vector<bool> areas;
    QObject::connect(&view, &ZoomView::visibleAreaChanged,
                     [&areas](Bool inMotion) { areas.push_back(inMotion != 0); });
    mouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_TRUE(view.panning);
    mouse(view, QEvent::MouseMove, {80, 90}, Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(h->value(), 220);
    EXPECT_EQ(v->value(), 210);
    ASSERT_FALSE(areas.empty());
    EXPECT_TRUE(areas.back());  // still moving

    mouse(view, QEvent::MouseButtonRelease, {80, 90}, Qt::LeftButton, Qt::MiddleButton);
    EXPECT_TRUE(view.panning);
    mouse(view, QEvent::MouseButtonRelease, {80, 90}, Qt::MiddleButton, Qt::NoButton);
    EXPECT_FALSE(view.panning);
    EXPECT_FALSE(areas.back());

    // The left button pans only while space is held.
    mouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(view.panning);
    mouse(view, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
    key(view, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(view.spaceHeld);
    mouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view.panning);
    mouse(view, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
    key(view, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(view.spaceHeld);
    EXPECT_FALSE(view.panning);
}

TEST_F(ZoomViewTest, WheelZoomsOnVerticalStepsOnlyAndKeysZoomWithCtrl) {
    showWith(100, 80);
    wheel(view, {0, 120});
    EXPECT_EQ(view.zoomIndex, 9);
    wheel(view, {0, -120});
    wheel(view, {0, -120});
    EXPECT_EQ(view.zoomIndex, 7);
    wheel(view, {120, 0});  // a horizontal scroll does not zoom
    wheel(view, {-120, 0});
    EXPECT_EQ(view.zoomIndex, 7);

    stroke(view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view.zoomIndex, 8);
    stroke(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view.zoomIndex, 9);
    stroke(view, Qt::Key_Minus, Qt::ControlModifier);
    stroke(view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view.zoomIndex, 7);
    stroke(view, Qt::Key_Plus, Qt::NoModifier);  // needs Ctrl
    EXPECT_EQ(view.zoomIndex, 7);
    stroke(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view.zoomIndex, 9);  // fit with enlarging: 200 % is 200 x 160
    stroke(view, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view.zoomIndex, 8);
    EXPECT_EQ(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier) << "a key left held";
}

TEST_F(ZoomViewTest, ScrollingToAPositionSkipsAnAxisWithoutRange) {
    // 2000 wide, 100 high in a 300 x 200 view: only the horizontal bar.
    showWith(2000, 100);
    ASSERT_EQ(view.verticalScrollBar()->maximum(), 0);
    view.scrollVisibleAreaTo(QPoint(850, 40));
    const QScrollBar* h = view.horizontalScrollBar();
    const double free = 2000 - view.visibleImageRect(0).width();
    EXPECT_GT(h->value(), 0);
    EXPECT_NEAR(h->value(), int(h->maximum() * 850 / (free)), 1);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

// Wide and tall images, whose free width and free height differ, so that a
// value meant for one axis shows on the other.
TEST_F(ZoomViewTest, WheelZoomKeepsTheImagePointUnderTheMouseOnBothAxes) {
    showWith(10, 10);
    struct Case {
        QSize image;
        int from;  // zoom index before the wheel step
        int delta;
        QPoint scroll;
        QPoint mouse;  // viewport position
    };
    const Case cases[] = {
        {{1200, 150}, 8, 120, {300, 0}, {100, 40}},  // no vertical range until 200 %
        {{150, 1200}, 8, 120, {0, 300}, {40, 100}},  // no horizontal range until 200 %
        {{1200, 400}, 9, -120, {1000, 300}, {100, 50}},
        {{400, 1200}, 9, -120, {300, 1000}, {50, 100}},
        {{1200, 400}, 9, -120, {0, 10}, {100, 50}},  // the near edges stop it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.image.width() << "x" << c.image.height() << " from " << c.from);
        showScrolled(c.image, c.from, c.scroll);
        QScrollBar* h = view.horizontalScrollBar();
        QScrollBar* v = view.verticalScrollBar();
        ASSERT_EQ(QPoint(h->value(), v->value()), c.scroll);
        const QSize before = view.viewport()->size();
        const double f0 = zoomFactorByIndex(c.from);
        const ScrollAxes old{{c.image.width(), f0, before.width()},
                             {c.image.height(), f0, before.height()}};
        const QPointF under(old.x.sceneAt(c.mouse.x(), c.scroll.x()),
                            old.y.sceneAt(c.mouse.y(), c.scroll.y()));

        QCursor::setPos(view.viewport()->mapToGlobal(c.mouse));
        mouse(view, QEvent::MouseMove, c.mouse, Qt::NoButton, Qt::NoButton);
        wheel(view, {0, c.delta}, c.mouse);
        const int to = c.from + (c.delta > 0 ? 1 : -1);
        ASSERT_EQ(view.zoomIndex, to);
        const QSize after = view.viewport()->size();
        const double f1 = zoomFactorByIndex(to);
        const ScrollAxes now{{c.image.width(), f1, after.width()},
                             {c.image.height(), f1, after.height()}};
        EXPECT_EQ(h->maximum(), now.x.maximum());
        EXPECT_EQ(v->maximum(), now.y.maximum());
        EXPECT_EQ(h->value(), now.x.valueHolding(under.x(), c.mouse.x()));
        EXPECT_EQ(v->value(), now.y.valueHolding(under.y(), c.mouse.y()));
        view.setSrcImage(nullptr, nullptr, QRect());
    }
}

// Without the mouse over the view, a zoom keeps the image point at the centre
// of the viewport it ends with (the bars are settled before the transform),
// to the pixel.
TEST_F(ZoomViewTest, KeyboardZoomKeepsTheViewportCentreOnBothAxes) {
    showWith(10, 10);
    QCursor::setPos(view.mapToGlobal(QPoint(-50, -50)));
    struct Case {
        QSize image;
        int from;
        int key;
        QPoint scroll;
    };
    const Case cases[] = {
        {{1200, 150}, 8, Qt::Key_Plus, {300, 0}},
        {{150, 1200}, 8, Qt::Key_Plus, {0, 300}},
        {{1200, 400}, 9, Qt::Key_Minus, {1000, 300}},
        {{400, 1200}, 9, Qt::Key_Minus, {300, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.width() << "x" << c.image.height());
        showScrolled(c.image, c.from, c.scroll);
        QScrollBar* h = view.horizontalScrollBar();
        QScrollBar* v = view.verticalScrollBar();
        ASSERT_EQ(QPoint(h->value(), v->value()), c.scroll);
        stroke(view, c.key, Qt::ControlModifier);
        const QSize after = view.viewport()->size();
        const double f0 = zoomFactorByIndex(c.from);
        const double f1 = zoomFactorByIndex(view.zoomIndex);
        ASSERT_NE(f1, f0);
        const ScrollAxes old{{c.image.width(), f0, after.width()},
                             {c.image.height(), f0, after.height()}};
        const QPointF centre(old.x.sceneAt((after.width() - 1) / 2, c.scroll.x()),
                             old.y.sceneAt((after.height() - 1) / 2, c.scroll.y()));
        const ScrollAxes now{{c.image.width(), f1, after.width()},
                             {c.image.height(), f1, after.height()}};
        EXPECT_NEAR(h->value(), now.x.valueHolding(centre.x(), after.width() / 2), 1);
        EXPECT_NEAR(v->value(), now.y.valueHolding(centre.y(), after.height() / 2), 1);
        view.setSrcImage(nullptr, nullptr, QRect());
    }
}

// With the resize anchor off, a resize keeps the scroll values that still fit
// the new range; the visible area and the navigator's moves follow the new
// viewport on each axis.
TEST_F(ZoomViewTest, AResizeKeepsTheScrollOriginWithinTheNewRangeOnBothAxes) {
    showWith(10, 10);
    const int e = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    struct Case {
        QSize image;  // shown at 200 %
        QSize from;
        QPoint scroll;  // clamped to the range before the resize
        QSize to;
        bool hBar;  // the bars after the resize, by the policy table
        bool vBar;
        QPoint show;  // image point for the navigator's move afterwards
    };
    const Case cases[] = {
        {{1200, 150}, {300, 200}, {1500, 100}, {400, 350}, true, false, {700, 40}},
        {{150, 1200}, {200, 300}, {100, 1500}, {350, 400}, false, true, {40, 700}},
        {{1200, 400}, {300, 200}, {9999, 9999}, {500, 300}, true, true, {300, 250}},
        {{400, 1200}, {200, 300}, {9999, 9999}, {300, 500}, true, true, {250, 300}},
        {{1200, 400}, {500, 300}, {1200, 300}, {300, 200}, true, true, {900, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.width() << "x" << c.image.height() << " to "
                                          << c.to.width() << "x" << c.to.height());
        view.resize(c.from);
        QApplication::processEvents();
        showScrolled(c.image, 9, c.scroll);
        QScrollBar* h = view.horizontalScrollBar();
        QScrollBar* v = view.verticalScrollBar();
        const QPoint start(h->value(), v->value());

        view.resize(c.to);
        QApplication::processEvents();
        EXPECT_EQ(view.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.hBar);
        EXPECT_EQ(view.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.vBar);
        const ScrollAxes axes = scrollAxes(c.image, 2.0, c.to, c.hBar, c.vBar, e);
        EXPECT_EQ(h->maximum(), axes.x.maximum());
        EXPECT_EQ(v->maximum(), axes.y.maximum());
        const int hValue = std::min(start.x(), axes.x.maximum());
        const int vValue = std::min(start.y(), axes.y.maximum());
        EXPECT_EQ(h->value(), hValue);
        EXPECT_EQ(v->value(), vValue);
        const QRectF area(QPointF(axes.x.visibleStart(hValue), axes.y.visibleStart(vValue)),
                          QPointF(axes.x.visibleEnd(hValue), axes.y.visibleEnd(vValue)));
        expectArea(view.visibleImageRect(0), area);
        expectArea(view.lastVisibleArea, area);  // reported by the resize

        view.scrollVisibleAreaTo(c.show);
        EXPECT_EQ(h->value(), axes.x.valueShowing(c.show.x(), hValue));
        EXPECT_EQ(v->value(), axes.y.valueShowing(c.show.y(), vValue));
        view.setSrcImage(nullptr, nullptr, QRect());
    }
}

TEST_F(ZoomViewTest, LevelTransformByModeAndSampleType) {
    showWith(40, 30);
    BresenhamDrawer* drawer = view.drawer;
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->levelScale, 1.0f);
    EXPECT_EQ(drawer->levelOffset, 0.0f);
    view.setViewMode(5);
    view.setLevelAdjustment(0);
    EXPECT_EQ(drawer->levelScale, 0.0f);
    EXPECT_EQ(drawer->levelOffset, 128.0f);
    view.setViewMode(9);
    view.setLevelAdjustment(100);
    EXPECT_FLOAT_EQ(drawer->levelScale, 4.0f);
    EXPECT_FLOAT_EQ(drawer->levelOffset, -384.0f);

    // A 16-bit image spanning 0..65535 has the source range 0..257.
    Image wide;
    ASSERT_TRUE(wide.create(4, 1, stUInt16, false, false, true));
    for (int p = 0; p < 3; ++p) {
        auto* s = static_cast<uint16_t*>(wide.planes[p]);
        s[0] = 0;
        s[1] = s[2] = 1000;
        s[3] = 65535;
    }
    wide.computeContentHash();
    view.setViewMode(0);
    view.setSrcImage(&wide, nullptr, QRect());
    const double d = 257.0 * 0.33;
    EXPECT_FLOAT_EQ(view.drawer->levelScale, float(191.0 / d));
    EXPECT_FLOAT_EQ(view.drawer->levelOffset, 64.0f);
    view.setSrcImage(nullptr, nullptr, QRect());
}

TEST_F(ZoomViewTest, ChannelLabelNamesTheModeAndWaitsForTheComponent) {
    showWith(100, 80);
    ZoomViewLabelGraphicsItem* label = view.channelLabel;
    EXPECT_FALSE(label->isVisible());  // mode 0
    view.setViewMode(2);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text, "G");
    view.setViewMode(8);
    EXPECT_EQ(label->text, "Updating...");
    auto bands = makePicture(100, 80);
    view.setFreqImage(bands.get());
    EXPECT_EQ(label->text, "Y Mid");
    EXPECT_EQ(label->anchorCorner, ZoomViewLabelGraphicsItem::bottomRight);
    EXPECT_EQ(label->anchorPoint, QPointF(99, 79));
}

}  // namespace
}  // namespace lumora
