/*
 * Checks which part of an image the preview view asks to have filtered, and what it shows before
 * and after the result comes. The view picks a rectangle from the visible area or a selection,
 * announces it with previewRectChanged and stays pending until setPreviewResult brings an image
 * for that same rectangle. The tests play the part of the filter: they read previewRect, build a
 * flat image of its size and hand it back. They then look directly at the view's drawer, outline
 * items and label. Events are processed after changes of zoom, scroll position or selection,
 * before the outcome is checked.
 */
#include "ui/viewer/PreviewPageView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <cstring>

#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {
namespace {

using testing::makePicture;

// A flat grey image of the rectangle's size, standing in for a result.
std::unique_ptr<Image> filteredFor(const QRect& r, uint8_t level) {
    // Each plane gets its own level, 20 apart: level 90 fills them with 90, 110 and 130. The fill
    // counts one byte per sample and no padding between rows, which suits stUInt8. The hash is
    // computed last, so that it covers the filled planes.
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->create(r.width(), r.height(), stUInt8, false, false, false));
    for (int plane = 0; plane < 3; ++plane) {
        std::memset(image->planes[plane], level + plane * 20, size_t(r.width()) * r.height());
    }
    image->computeContentHash();
    return image;
}

// The point is given in scene coordinates, so a test can name an image position whatever the zoom.
// The event goes to the viewport, because that is the widget through which a graphics view
// receives its mouse input. held is the button state after the event: left for a press, none for a
// release.
void press(PreviewPageView& view, QEvent::Type type, QPointF scene, Qt::MouseButtons held) {
    const QPoint at = view.mapFromScene(scene);
    QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

TEST(LimitPreviewRect, ReducesLargeAreasCentredAndKeepsSmallOnes) {
    // A QRect built from two points includes both corners, so this one is 6000 by 4000.
    const QRect visible(QPoint(0, 0), QPoint(5999, 3999));
    const QRect r = limitPreviewRect(visible, visible, PreviewPageView::kMaxPreviewPixels);
    // The area shrinks in proportion: 3739 rows times 6000 / 4000 is 5608.5, cut to 5608 columns.
    // What is left over is halved and cut: (6000 - 5608) / 2 = 196 on the left and (4000 - 3739) /
    // 2 = 130 at the top, so the last row is 130 + 3739 - 1 = 3868.
    EXPECT_EQ(r.width(), 5608);
    EXPECT_EQ(r.height(), 3739);
    EXPECT_EQ(r.left() - visible.left(), visible.right() - r.right());
    EXPECT_EQ(r.top(), 130);
    EXPECT_EQ(r.bottom(), 3868);
    const QRect small(QPoint(10, 20), QPoint(409, 319));
    // 400 by 300 pixels is far below the limit, so the first rectangle comes back whole, although
    // the second is 8 pixels smaller on each side.
    EXPECT_EQ(limitPreviewRect(small, small.adjusted(8, 8, -8, -8), 20971520), small);
    // A very wide area keeps its proportions: int(sqrt(300 / 100000 * max)) rows.
    const QRect wide(QPoint(0, 0), QPoint(99999, 299));
    const QRect w = limitPreviewRect(wide, wide, PreviewPageView::kMaxPreviewPixels);
    // The width follows from the rows after they are cut to 250: 250 * 100000 / 300 = 83333. The
    // margins are (100000 - 83333) / 2 = 8333 and (300 - 250) / 2 = 25.
    EXPECT_EQ(w.width(), 83333);
    EXPECT_EQ(w.height(), 250);
    EXPECT_EQ(w.left(), 8333);
    EXPECT_EQ(w.top(), 25);
}

TEST(PreviewPageView, LargeVisibleAreaGetsACentredPreviewWithOutlineAndLabel) {
    // The view gets a bare pointer; the picture is declared first, so it outlives the view.
    auto picture = makePicture(6000, 4000);
    PreviewPageView view;
    // At 10 % the frame takes 600 by 400 pixels, which fits into this size without scrolling.
    view.resize(640, 440);
    view.show();
    QSignalSpy starts(&view, &PreviewPageView::previewRectChanged);
    view.setSrcImage(picture.get(), nullptr, QRect());
    view.changeZoom(1);  // 10 %: the whole frame is visible
    QApplication::processEvents();
    ASSERT_EQ(view.toImagePixelRect(view.visibleImageRect(0)),
              QRect(QPoint(0, 0), QPoint(5999, 3999)));
    view.updatePreviewRect();
    EXPECT_EQ(view.previewRect, QRect(QPoint(196, 130), QPoint(5803, 3868)));
    EXPECT_EQ(view.previewRect.width(), 5608);
    EXPECT_EQ(view.previewRect.height(), 3739);
    // Showing, loading and zooming may each have announced a rectangle already, so only a lower
    // bound is checked.
    EXPECT_GE(starts.count(), 1);
    EXPECT_TRUE(view.previewPending);

    const auto filtered = filteredFor(view.previewRect, 90);
    // The rectangle passed along tells the view which request the image answers; it equals the
    // current one, so the result is taken and the wait ends.
    view.setPreviewResult(view.previewRect, filtered.get(), nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(view.previewPending);
    EXPECT_TRUE(view.drawer->showsOverlay());
    // The preview covers less than the visible area here, so its border has to be marked.
    EXPECT_TRUE(view.outlineItem->isVisible());
    EXPECT_TRUE(view.dashedOutlineItem->isVisible());
    EXPECT_EQ(view.dashedOutlineItem->pen().style(), Qt::CustomDashLine);
    EXPECT_TRUE(view.previewLabel->isVisible());
    EXPECT_EQ(view.previewLabel->text, "Filtered");
    // The picture is written for people to look at; the test only checks that saving works.
    EXPECT_TRUE(view.grab().save(testing::artefactFile("preview-filtered-outline.png")));

    // Holding the left button shows the source.
    press(view, QEvent::MouseMove, {3000, 2000}, Qt::NoButton);
    press(view, QEvent::MouseButtonPress, {3000, 2000}, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(view.drawer->showsOverlay());
    EXPECT_EQ(view.previewLabel->text, "Original");
    EXPECT_TRUE(view.grab().save(testing::artefactFile("preview-original-held.png")));
    press(view, QEvent::MouseButtonRelease, {3000, 2000}, Qt::NoButton);
    EXPECT_TRUE(view.drawer->showsOverlay());
    EXPECT_EQ(view.previewLabel->text, "Filtered");

    view.setPreviewProgress(40);
    // Progress takes over the label's text even though a finished result is already in place.
    EXPECT_EQ(view.previewLabel->text, "40%");
    EXPECT_TRUE(view.grab().save(testing::artefactFile("preview-progress.png")));
}

TEST(PreviewPageView, ScrollingInsideKeepsThePreviewAndOutsideRenewsIt) {
    auto picture = makePicture(2000, 1500);
    PreviewPageView view;
    view.resize(400, 300);
    view.show();
    view.setSrcImage(picture.get(), nullptr, QRect());
    QApplication::processEvents();
    view.updatePreviewRect();
    const QRect first = view.previewRect;
    const auto filtered = filteredFor(first, 60);
    view.setPreviewResult(first, filtered.get(), nullptr);
    ASSERT_TRUE(view.drawer->showsOverlay());
    EXPECT_FALSE(view.outlineItem->isVisible());  // the preview covers the visible area

    // The spy is created after the first preview is complete, so the announcements made while
    // loading are not counted.
    QSignalSpy starts(&view, &PreviewPageView::previewRectChanged);
    view.changeZoom(9);  // a smaller area inside the preview
    QApplication::processEvents();
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 6);
    QApplication::processEvents();
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(view.previewRect, first);
    EXPECT_TRUE(view.drawer->showsOverlay());

    // The far right of the image lies outside the first rectangle, so one new request starts and
    // the old overlay goes at once, before any new result exists.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_NE(view.previewRect, first);
    EXPECT_EQ(view.drawer->overlay, nullptr);

    // A result for the old rectangle arrives late: dropped.
    view.setPreviewResult(first, filtered.get(), nullptr);
    EXPECT_EQ(view.drawer->overlay, nullptr);
    // Dropping the late result must not end the wait either, as the answer for the new rectangle
    // is still due.
    EXPECT_TRUE(view.previewPending);
}

TEST(PreviewPageView, ASelectionBecomesThePreviewAndRestartsTheProgress) {
    auto picture = makePicture(800, 600);
    PreviewPageView view;
    view.resize(400, 300);
    view.show();
    view.addSizeBand({39, 39, Qt::DashLine, 1, QColor(255, 15, 15), false, QColor(64, 64, 64)});
    view.addSizeBand({768, 768, Qt::SolidLine, 2, QColor(15, 15, 255), false, QColor(64, 64, 64)});
    view.setSrcImage(picture.get(), nullptr, QRect());
    QApplication::processEvents();
    // The first band ends at 39, so the smallest selection is one pixel wider. The 120 by 90
    // selection below lies past that band and within the one up to 768, and so takes the second
    // band's blue.
    EXPECT_EQ(view.minimumSelectionWidth(), 40);
    view.setPreviewProgress(70);
    QSignalSpy starts(&view, &PreviewPageView::previewRectChanged);
    view.setSelection(QRect(50, 40, 120, 90), false);
    QApplication::processEvents();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(view.previewRect, QRect(50, 40, 120, 90));
    // The 70 set before belonged to the former rectangle; a new request counts from the start.
    EXPECT_EQ(view.progress, 0);
    EXPECT_EQ(view.selectionColor(), QColor(15, 15, 255));
    EXPECT_FALSE(view.outlineItem->isVisible());

    view.hidePreview();
    view.setSelection(QRect(60, 40, 120, 90), false);
    EXPECT_EQ(starts.count(), 1);  // hidden: nothing starts
    view.showPreview();
    // The selection was moved while the preview was hidden, and showing it again makes up for that
    // with a single request.
    EXPECT_EQ(starts.count(), 2);
}

}  // namespace
}  // namespace lumora
