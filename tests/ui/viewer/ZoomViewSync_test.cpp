// Linked views follow the view that changed, one level deep.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStyle>

#include "tests/ui/viewer/support/ScrollAxis.h"
#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomFactors.h"
#include "ui/viewer/ZoomView.h"

namespace lumora {
namespace {

using testing::makePicture;
using testing::ScrollAxes;
using testing::scrollAxes;
using testing::ScrollAxis;

struct CountingView : ZoomView {
    int syncs = 0;
    void syncWith(ZoomView* source, const ZoomViewLink& link) override {
        ++syncs;
        ZoomView::syncWith(source, link);
    }
};

void linkBothWays(ZoomView& a, ZoomView& b, bool images, bool copyValues = false) {
    a.links.push_back({&b, images, copyValues, false});
    b.links.push_back({&a, images, copyValues, false});
}

void showAt(ZoomView& view, QSize size) {
    view.resize(size);
    view.show();
}

class ZoomViewSyncTest : public ::testing::Test {
protected:
    ZoomViewSyncTest() : picture(makePicture(1000, 800)) {}
    std::unique_ptr<Image> picture;
    CountingView a;
    CountingView b;
};

TEST_F(ZoomViewSyncTest, TwoViewsLinkedToEachOtherFollowWithoutRecursion) {
    linkBothWays(a, b, true);
    showAt(a, {300, 200});
    showAt(b, {300, 200});
    a.setSrcImage(picture.get(), nullptr, QRect());
    ASSERT_NE(b.drawer, nullptr);
    EXPECT_EQ(b.drawer->image, picture.get());
    a.syncs = b.syncs = 0;

    a.changeZoom(10);
    EXPECT_EQ(b.zoomIndex, 10);
    EXPECT_EQ(a.syncs, 0);  // b does not push the change back
    EXPECT_GE(b.syncs, 1);
    EXPECT_LE(b.syncs, 2);  // the zoom, and the visible area it moved

    b.syncs = 0;
    a.setLevelAdjustment(70);
    EXPECT_EQ(b.levelAdjustment, 70);
    EXPECT_EQ(b.syncs, 1);
    EXPECT_EQ(a.syncs, 0);
}

TEST_F(ZoomViewSyncTest, ASourceWithoutImageEmptiesViewsThatTakeImages) {
    linkBothWays(a, b, true);
    a.setSrcImage(picture.get(), nullptr, QRect());
    ASSERT_NE(b.drawer, nullptr);
    a.setSrcImage(nullptr, nullptr, QRect());
    EXPECT_EQ(b.drawer, nullptr);
    EXPECT_FALSE(b.hasImage());
}

TEST_F(ZoomViewSyncTest, ANewContentHashRebuildsTheLinkedDrawer) {
    linkBothWays(a, b, true);
    a.setSrcImage(picture.get(), nullptr, QRect());
    int rebuilds = 0;
    QObject::connect(&b, &ZoomView::srcImageChanged, [&rebuilds] { ++rebuilds; });
    a.syncLinkedViews();
    EXPECT_EQ(rebuilds, 0);  // same image, same content: kept
    picture->contentHash += 1;
    a.syncLinkedViews();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(b.shownImageHash, picture->contentHash);
}

TEST_F(ZoomViewSyncTest, OverlayAndItsShownFlagFollow) {
    linkBothWays(a, b, true);
    a.setSrcImage(picture.get(), nullptr, QRect());
    auto filtered = makePicture(100, 50);
    a.drawer->overlay = filtered.get();
    a.drawer->overlayRect = QRect(10, 20, 100, 50);
    a.drawer->overlayShown = false;
    a.syncLinkedViews();
    EXPECT_EQ(b.drawer->overlay, filtered.get());
    EXPECT_EQ(b.drawer->overlayRect, QRect(10, 20, 100, 50));
    EXPECT_EQ(b.drawer->overlayHash, filtered->contentHash);
    EXPECT_FALSE(b.drawer->overlayShown);
    a.drawer->overlay = nullptr;
    a.syncLinkedViews();
    EXPECT_EQ(b.drawer->overlay, nullptr);
    EXPECT_EQ(b.drawer->overlayRect, QRect());
}

TEST_F(ZoomViewSyncTest, DifferentImageSizesOrZoomsKeepTheirOwnScrollPositions) {
    auto other = makePicture(900, 800);
    showAt(a, {300, 200});
    showAt(b, {300, 200});
    a.setSrcImage(picture.get(), nullptr, QRect());
    b.setSrcImage(other.get(), nullptr, QRect());
    linkBothWays(a, b, false);
    b.horizontalScrollBar()->setValue(50);
    b.verticalScrollBar()->setValue(60);
    a.horizontalScrollBar()->setValue(300);
    a.verticalScrollBar()->setValue(300);
    EXPECT_EQ(b.horizontalScrollBar()->value(), 50);
    EXPECT_EQ(b.verticalScrollBar()->value(), 60);

    a.links.clear();
    b.links.clear();
    b.setSrcImage(picture.get(), nullptr, QRect());
    b.changeZoom(9);
    b.horizontalScrollBar()->setValue(50);
    b.syncScrollFrom(&a, false);
    b.syncScrollFrom(&a, true);
    EXPECT_EQ(b.horizontalScrollBar()->value(), 50);
}

TEST_F(ZoomViewSyncTest, CopiedValuesStopAtTheSmallerRange) {
    showAt(a, {300, 200});
    showAt(b, {500, 400});
    a.setSrcImage(picture.get(), nullptr, QRect());
    b.setSrcImage(picture.get(), nullptr, QRect());
    a.horizontalScrollBar()->setValue(a.horizontalScrollBar()->maximum());
    a.verticalScrollBar()->setValue(150);
    b.syncScrollFrom(&a, true);
    EXPECT_EQ(b.horizontalScrollBar()->value(), b.horizontalScrollBar()->maximum());
    EXPECT_LT(b.horizontalScrollBar()->maximum(), a.horizontalScrollBar()->maximum());
    EXPECT_EQ(b.verticalScrollBar()->value(), 150);
}

TEST_F(ZoomViewSyncTest, WidgetsOnePixelApartAlignAsEqualTwoPixelsApartDoNot) {
    struct Case {
        QSize target;
        int shift;   // the target's value minus the source's
        bool atEnd;  // the source is scrolled to the far end of both ranges
    };
    // At the far end the image edges line up: the target stops one short of
    // its own end, where its one pixel wider neighbour stops.
    const Case cases[] = {{{300, 200}, 0, false},
                          {{299, 199}, 1, false},
                          {{300, 200}, 0, true},
                          {{299, 199}, 1, true}};
    for (const Case& c : cases) {
        // As on a page, each view's list holds every view, itself included.
        CountingView source;
        CountingView target;
        linkBothWays(source, target, false);
        source.links.push_back({&source, false, false, false});
        target.links.push_back({&target, false, false, false});
        showAt(source, {301, 201});
        showAt(target, c.target);
        source.setSrcImage(picture.get(), nullptr, QRect());
        target.setSrcImage(picture.get(), nullptr, QRect());
        QScrollBar* h = source.horizontalScrollBar();
        QScrollBar* v = source.verticalScrollBar();
        const QPoint from = c.atEnd ? QPoint(h->maximum(), v->maximum()) : QPoint(300, 250);
        h->setValue(from.x());
        v->setValue(from.y());
        target.syncScrollFrom(&source, false);
        EXPECT_EQ(target.horizontalScrollBar()->value(), from.x() + c.shift) << c.target.width();
        EXPECT_EQ(target.verticalScrollBar()->value(), from.y() + c.shift) << c.target.height();
    }
}

// Centre alignment between widgets two or more pixels apart: the source's
// visible centre (less the margin round an image shorter than its viewport)
// becomes the target's.
int centredValue(const ScrollAxis& source, int sourceValue, const ScrollAxis& target) {
    const int centre = (source.viewport - 1) / 2 + sourceValue - source.margin();
    return std::clamp(centre - (target.viewport - 1) / 2, 0, target.maximum());
}

// Wide and tall images in views of other shapes, so that the free width and
// the free height differ between the axes and between the views.
TEST_F(ZoomViewSyncTest, AMovedViewCentresALinkedViewOfAnotherSizeOnBothAxes) {
    struct Bars {
        bool h;
        bool v;
    };
    struct Case {
        QSize image;
        int index;
        QSize source;
        Bars sourceBars;  // by the policy table
        QSize target;
        Bars targetBars;
        QPoint show;  // the navigator moves the source to show this image point
    };
    const Case cases[] = {
        {{1000, 300}, 8, {300, 400}, {true, false}, {300, 200}, {true, true}, {400, 100}},
        {{300, 1000}, 8, {400, 300}, {false, true}, {200, 300}, {true, true}, {100, 400}},
        {{500, 300}, 9, {400, 300}, {true, true}, {250, 350}, {true, true}, {200, 120}},
        {{300, 500}, 9, {300, 400}, {true, true}, {350, 250}, {true, true}, {120, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.image.width() << "x" << c.image.height());
        auto image = makePicture(c.image.width(), c.image.height());
        CountingView source;
        CountingView target;
        showAt(source, c.source);
        showAt(target, c.target);
        source.setSrcImage(image.get(), nullptr, QRect());
        target.setSrcImage(image.get(), nullptr, QRect());
        linkBothWays(source, target, false);
        source.changeZoom(c.index);
        ASSERT_EQ(target.zoomIndex, c.index);
        const int e = source.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &source);
        const double f = zoomFactorByIndex(c.index);
        const ScrollAxes from = scrollAxes(c.image, f, c.source, c.sourceBars.h, c.sourceBars.v, e);
        const ScrollAxes to = scrollAxes(c.image, f, c.target, c.targetBars.h, c.targetBars.v, e);
        const QPoint start(source.horizontalScrollBar()->value(),
                           source.verticalScrollBar()->value());

        source.scrollVisibleAreaTo(c.show);
        const int h = from.x.valueShowing(c.show.x(), start.x());
        const int v = from.y.valueShowing(c.show.y(), start.y());
        EXPECT_EQ(source.horizontalScrollBar()->value(), h);
        EXPECT_EQ(source.verticalScrollBar()->value(), v);
        EXPECT_EQ(target.horizontalScrollBar()->maximum(), to.x.maximum());
        EXPECT_EQ(target.verticalScrollBar()->maximum(), to.y.maximum());
        EXPECT_EQ(target.horizontalScrollBar()->value(), centredValue(from.x, h, to.x));
        EXPECT_EQ(target.verticalScrollBar()->value(), centredValue(from.y, v, to.y));
    }
}

// A resize that brings in the source's vertical range moves its centre on
// both axes; only a link that follows resizing carries that over.
TEST_F(ZoomViewSyncTest, AResizedSourceRecentresOnlyLinksThatFollowResizing) {
    const QSize size(1000, 300);
    auto image = makePicture(size.width(), size.height());
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "following" : "not following");
        CountingView source;
        CountingView target;
        showAt(source, {300, 400});
        showAt(target, {300, 200});
        source.setSrcImage(image.get(), nullptr, QRect());
        target.setSrcImage(image.get(), nullptr, QRect());
        source.links.push_back({&target, false, false, follow});
        source.horizontalScrollBar()->setValue(400);
        const QPoint before(target.horizontalScrollBar()->value(),
                            target.verticalScrollBar()->value());

        source.resize(500, 250);
        QApplication::processEvents();
        const int e = source.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &source);
        const ScrollAxes from = scrollAxes(size, 1.0, {500, 250}, true, true, e);
        const ScrollAxes to = scrollAxes(size, 1.0, {300, 200}, true, true, e);
        ASSERT_EQ(source.horizontalScrollBar()->value(), 400);
        ASSERT_EQ(source.verticalScrollBar()->value(), 0);
        const QPoint centred(centredValue(from.x, 400, to.x), centredValue(from.y, 0, to.y));
        ASSERT_NE(centred.x(), before.x());
        ASSERT_NE(centred.y(), before.y());
        const QPoint expected = follow ? centred : before;
        EXPECT_EQ(target.horizontalScrollBar()->value(), expected.x());
        EXPECT_EQ(target.verticalScrollBar()->value(), expected.y());
    }
}

TEST_F(ZoomViewSyncTest, PostedSyncRunsFromTheEventQueue) {
    linkBothWays(a, b, true);
    a.setSrcImage(picture.get(), nullptr, QRect());
    a.levelAdjustment = 20;  // changed without pushing
    ZoomView::postSyncLinkedViews(&a);
    EXPECT_EQ(b.levelAdjustment, 50);
    QApplication::processEvents();
    EXPECT_EQ(b.levelAdjustment, 20);
}

}  // namespace
}  // namespace lumora
