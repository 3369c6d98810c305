/*
 * Drives the selection view with synthetic mouse events and checks the selection rectangle, the
 * zone under the pointer and the signals that result. The fixture shows a view on a generated
 * picture, turns scene positions into viewport events and records the in-progress flag of each
 * selectionChanged. A test usually places or draws a selection, then hovers, presses, drags and
 * releases in that order, as the zone found by hovering decides what the press takes hold of. Size
 * bands, linked views and callouts are checked on top of this.
 */
#include "ui/viewer/ZoomSelectView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <vector>

#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/HintGraphicsItem.h"

namespace lumora {
namespace {

using testing::makePicture;

// The fixture owns the picture and the views are locals of the test bodies, so the picture
// outlives each view that points to it.
class SelectTest : public ::testing::Test {
protected:
    // Call this once per view, before sending it events. The events are processed so that the view
    // has its final layout when scene positions are mapped. The signal is connected last, so
    // reports starts without anything emitted during the setup.
    void show(ZoomSelectView& view, int width, int height) {
        picture = makePicture(width, height);
        view.resize(400, 300);
        view.setSrcImage(picture.get(), nullptr, QRect());
        view.show();
        QApplication::processEvents();
        QObject::connect(&view, &ZoomView::selectionChanged,
                         [this](Bool inProgress) { reports.push_back(inProgress != 0); });
    }
    void send(ZoomSelectView& view, QEvent::Type type, QPointF scene, Qt::MouseButton button,
              Qt::MouseButtons held) {
        // Tests give scene positions, which match image pixels at any zoom. Mapping rounds to
        // whole viewport pixels, so when zoomed out several image pixels share one event position.
        // The event goes to the viewport, because that is where a scroll area receives its mouse
        // input.
        const QPoint at = view.mapFromScene(scene);
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    // Moves to `from`, presses, drags to `to` and releases the button.
    void drag(ZoomSelectView& view, QPointF from, QPointF to,
              Qt::MouseButton button = Qt::LeftButton) {
        // A move without a button comes first, as with a real mouse: it updates hoverZone, on
        // which the press then acts.
        send(view, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        send(view, QEvent::MouseButtonPress, from, button, button);
        // Equal positions make a plain click: no move is sent between press and release.
        if (to != from) send(view, QEvent::MouseMove, to, Qt::NoButton, button);
        // The held buttons describe the state after the event, so on release the button is no
        // longer among them.
        send(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
    }

    std::unique_ptr<Image> picture;
    std::vector<bool> reports;
};

// The press reports true for "in progress". A final false follows only if there was a selection to
// clear, so the first click leaves a single entry and the second leaves two.
TEST_F(SelectTest, AClickOutsideClearsTheSelection) {
    ZoomSelectView view;
    show(view, 200, 150);
    drag(view, {150, 120}, {150, 120});  // nothing to clear
    EXPECT_EQ(reports, std::vector<bool>({true}));
    EXPECT_FALSE(view.hasSelection);

    view.setSelection(QRect(20, 20, 50, 40), false);
    // Drops whatever setSelection reported, so that only the click is counted.
    reports.clear();
    drag(view, {150, 120}, {150, 120});
    EXPECT_EQ(reports, std::vector<bool>({true, false}));
    EXPECT_FALSE(view.hasSelection);
    EXPECT_EQ(view.selection, QRect());
}

TEST_F(SelectTest, DrawingMakesASelectionAndTooSmallOnesAreDropped) {
    struct Wide : ZoomSelectView {
        int minimumSelectionWidth() override { return 5; }
    } view;
    show(view, 200, 150);
    // The end position is not included: from 30 to 90 the selection covers columns 30 to 89, which
    // is 60 wide.
    drag(view, {30, 20}, {90, 60});
    EXPECT_TRUE(view.hasSelection);
    EXPECT_EQ(view.selection, QRect(30, 20, 60, 40));
    EXPECT_EQ(view.selectionSize(), QSize(60, 40));
    EXPECT_EQ(reports.back(), false);
    // Two columns are fewer than the minimum of 5 set above. The new selection is dropped and the
    // earlier one does not come back: the view is left with an empty rectangle.
    drag(view, {150, 100}, {148, 140});  // drawn right to left, 2 wide
    EXPECT_FALSE(view.hasSelection);
    EXPECT_EQ(view.selection, QRect());
}

// QRect::right() is the last column inside, here 40 + 60 - 1 = 99. When the left edge is pulled to
// 130, column 99 stays fixed and becomes the new left side, and the pointer now holds the right
// edge. The zone has to change during the drag, or the next move would shift the wrong side.
TEST_F(SelectTest, DraggingAnEdgePastTheOppositeOneSwapsThem) {
    ZoomSelectView view;
    show(view, 200, 150);
    view.setSelection(QRect(40, 40, 60, 40), false);  // columns 40..99
    send(view, QEvent::MouseMove, {40, 60}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.hoverZone, ZoomSelectView::hzLeftEdge);
    send(view, QEvent::MouseButtonPress, {40, 60}, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, {130, 60}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.selection.left(), 99);
    EXPECT_EQ(view.selection.right(), 130);
    EXPECT_EQ(view.hoverZone, ZoomSelectView::hzRightEdge);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::SizeHorCursor);
    send(view, QEvent::MouseButtonRelease, {130, 60}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(view.hasSelection);
}

TEST_F(SelectTest, TheLastBandCapsDrawingAndResizing) {
    ZoomSelectView view;
    view.addSizeBand({64, 64, Qt::SolidLine, 1, Qt::red, false, QColor()});
    view.addSizeBand({768, 768, Qt::DashLine, 2, Qt::yellow, true, Qt::black});
    show(view, 2000, 1500);
    view.changeZoom(4);  // 20 %: the whole image in view
    // The drag covers 1490 x 1390 pixels, but the last band allows 768 x 768. The corner where the
    // drawing began stays in place.
    drag(view, {10, 10}, {1500, 1400});
    EXPECT_EQ(view.selection, QRect(10, 10, 768, 768));
    EXPECT_EQ(view.bandFor(768, 768)->penColor, QColor(Qt::yellow));
    // One side within a band is enough: the height of 700 is far beyond the first band, but the
    // width of 30 fits it. Only when both sides exceed the last band is there no band, and the
    // result is null.
    EXPECT_EQ(view.bandFor(30, 700)->penColor, QColor(Qt::red));
    EXPECT_EQ(view.bandFor(769, 769), nullptr);
    EXPECT_EQ(view.selectionColor(), QColor(Qt::red));
    // Resizing from the bottom-right corner stops at 768 too.
    const QPointF corner(view.selection.right() + 0.5, view.selection.bottom() + 0.5);
    // The half pixel aims at the middle of the last selected pixel rather than at its upper left
    // corner.
    send(view, QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    // Must hold before going on: from any other zone the drag below would do something other than
    // resize.
    ASSERT_EQ(view.hoverZone, ZoomSelectView::hzBottomRight);
    drag(view, corner, {1900, 1450});
    EXPECT_EQ(view.selection.width(), 768);
    EXPECT_EQ(view.selection.height(), 768);
}

TEST_F(SelectTest, OnSmallSelectionsEveryClickInsideMoves) {
    ZoomSelectView view;
    show(view, 200, 150);
    // The selection covers columns 50 to 61, so the points at 50.2 and 61.4 lie right at its
    // borders. On a larger selection these could take hold of an edge; here they have to move it,
    // or a small selection would have no place left to be moved by.
    view.setSelection(QRect(50, 50, 12, 12), false);  // 12 screen pixels at 100 %
    for (QPointF inside : {QPointF(50.2, 55), QPointF(61.4, 55), QPointF(55, 50.2)}) {
        send(view, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(view.hoverZone, ZoomSelectView::hzInsideSelection) << inside.x();
    }
    // The edges can still be grabbed from outside, here 5 pixels to the left of the selection.
    send(view, QEvent::MouseMove, {45, 55}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.hoverZone, ZoomSelectView::hzLeftEdge);
    // The drag goes 20 to the right and 10 down, so 50, 50 becomes 70, 60 and the size stays the
    // same.
    drag(view, {55, 55}, {75, 65});
    EXPECT_EQ(view.selection, QRect(70, 60, 12, 12));
}

TEST_F(SelectTest, RightClicksOverTheSelectionAreReported) {
    ZoomSelectView view;
    show(view, 200, 150);
    view.setSelection(QRect(40, 40, 60, 40), false);
    int rightClicks = 0;
    QObject::connect(&view, &ZoomSelectView::selectionRightClicked,
                     [&rightClicks] { ++rightClicks; });
    drag(view, {60, 60}, {60, 60}, Qt::RightButton);
    drag(view, {35, 60}, {35, 60}, Qt::RightButton);  // the grab band
    drag(view, {160, 130}, {160, 130}, Qt::RightButton);
    // The clicks inside and in the band around the selection count; the one far outside does not.
    EXPECT_EQ(rightClicks, 2);
}

// The picture is larger than the 400 x 300 view, so there is something to pan. A left drag must
// neither create a selection nor emit a signal, and the cursor stays an arrow, as there are no
// zones to point out.
TEST_F(SelectTest, WithEditingDisabledClicksOnlyPan) {
    ZoomSelectView view;
    show(view, 1000, 800);
    view.setSelectionEnabled(false);
    drag(view, {100, 100}, {160, 140});
    EXPECT_FALSE(view.hasSelection);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
    send(view, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_TRUE(view.panning);
    // Ends the panning begun above, so that the view is not left in the middle of a drag.
    send(view, QEvent::MouseButtonRelease, {100, 100}, Qt::MiddleButton, Qt::NoButton);
}

TEST_F(SelectTest, LinkedViewsTakeTheSelection) {
    ZoomSelectView view;
    ZoomSelectView other;
    view.links.push_back({&other, true, false, false});
    show(view, 200, 150);
    // The second argument marks the selection as found automatically, and the linked view has to
    // take over that mark together with the rectangle.
    view.setSelection(QRect(5, 6, 30, 20), true);
    EXPECT_EQ(other.selection, QRect(5, 6, 30, 20));
    EXPECT_TRUE(other.hasSelection);
    EXPECT_TRUE(other.autoFound);
    auto next = makePicture(100, 100);
    // A new picture makes the old selection meaningless, so it is cleared here and in the linked
    // view as well.
    view.setSrcImage(next.get(), nullptr, QRect());
    EXPECT_FALSE(view.hasSelection);
    EXPECT_FALSE(other.hasSelection);
}

// A selection in each band, outlined by a hint item with the band's pen and
// a callout, for review.
TEST_F(SelectTest, ScreenshotOfEachBandWithACallout) {
    const SelectionSizeBand bands[] = {
        {16, 16, Qt::SolidLine, 1, QColor(255, 60, 60), false, QColor()},
        {64, 64, Qt::DashLine, 1, QColor(255, 200, 0), true, Qt::black},
        {128, 128, Qt::SolidLine, 2, QColor(60, 220, 60), true, Qt::black},
    };
    const QRect selections[] = {QRect(20, 20, 12, 10), QRect(60, 30, 50, 40),
                                QRect(40, 20, 110, 100)};
    const char* texts[] = {"Too small area", "Area is not uniform\nin channels: Cr", ""};
    // Selection i belongs to band i: 12 x 10 fits in 16, 50 x 40 in 64 and 110 x 100 in 128. Each
    // round has its own view, which is gone before show() replaces the fixture's picture in the
    // next one.
    for (int i = 0; i < 3; ++i) {
        ZoomSelectView view;
        for (const SelectionSizeBand& band : bands) view.addSizeBand(band);
        show(view, 200, 150);
        view.changeZoom(9);
        view.setSelection(selections[i], false);
        const SelectionSizeBand* band =
            view.bandFor(view.selection.width(), view.selection.height());
        // The band is dereferenced below, so the test has to stop here if none was found.
        ASSERT_NE(band, nullptr);
        auto* hint = new HintGraphicsItem;
        QPen pen(band->penColor, band->penWidth, Qt::PenStyle(band->penStyle));
        hint->setPen(pen);
        hint->setInnerLineColor(band->innerLineColor);
        hint->setInnerLineVisible(band->innerLine);
        hint->setTargetRect(view.selection);
        hint->setText(texts[i]);
        hint->setTextColor(Qt::black);
        hint->setCalloutBrush(QColor(255, 255, 210));
        hint->setCalloutShown(true);
        hint->setScale(view.zoomFactor());
        hint->setZValue(3);
        // From here on the scene owns the hint and deletes it.
        view.ownScene->addItem(hint);
        QApplication::processEvents();
        // Only the saving is checked; how the outline and the callout look is for a person to
        // judge from the three pictures.
        EXPECT_TRUE(
            view.grab().save(testing::artefactFile(QString("selection-band-%1.png").arg(i))));
    }
}

}  // namespace
}  // namespace lumora
