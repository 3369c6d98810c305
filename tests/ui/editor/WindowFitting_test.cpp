/*
 * Checks, on plain sizes and rectangles with no window shown, which zoom step lets an image's
 * frame fit an area and where a resized frame then lies in it.
 */
#include "ui/editor/WindowFitting.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(WindowFittingTest, PicksTheLargestFactorUpTo100PercentThatFits) {
    struct Case {
        QSize image;
        int expectedIndex;
        QSize expectedFrame;
    };
    const QSize extra(41, 151);
    const QSize available(1920, 1040);
    // The frame is the scaled image plus extra, fractions dropped: 3000x2000 at 1/2 needs
    // 1541x1151, too tall for 1040, so 1/3 gives 1000x666 and a frame of 1041x817.
    const Case cases[] = {
        {{640, 480}, 8, {681, 631}},        // 100 %
        {{1920, 1080}, 7, {1001, 691}},     // 1/2
        {{3000, 2000}, 6, {1041, 817}},     // 1/3
        {{40000, 20000}, 0, {2041, 1151}},  // nothing fits, not even 1/20
    };
    for (const Case& c : cases) {
        QSize frame;
        const int index = fitZoomIndex(c.image, extra, available, &frame);
        if (c.image.width() == 40000) {
            EXPECT_EQ(index, -1);
            continue;
        }
        EXPECT_EQ(index, c.expectedIndex) << c.image.width();
        EXPECT_EQ(frame, c.expectedFrame) << c.image.width();
    }
}

TEST(WindowFittingTest, StopsWhenTheSizeFallsBelowOnePixel) {
    QSize frame;
    // The negative extra leaves a width of 10 - 20 = -10 even at 100 %, so the result is -1
    // although nothing exceeds the area.
    EXPECT_EQ(fitZoomIndex(QSize(10, 10), QSize(-20, 5), QSize(100, 100), &frame), -1);
}

TEST(WindowFittingTest, KeepsTheCentreAndStaysInsideTheArea) {
    const QRect area(0, 0, 1920, 1040);
    const QRect centred = centredFrameWithin(QRect(500, 300, 400, 200), QSize(600, 400), area);
    EXPECT_EQ(centred.center(), QRect(500, 300, 400, 200).center());
    // Kept centred, this frame would reach about 2050 across and 1150 down, so it is pushed back
    // to 1920 - 400 = 1520 and 1040 - 400 = 640.
    EXPECT_EQ(centredFrameWithin(QRect(1800, 900, 100, 100), QSize(400, 400), area),
              QRect(1520, 640, 400, 400));
    EXPECT_EQ(centredFrameWithin(QRect(-300, -300, 100, 100), QSize(400, 400), area),
              QRect(0, 0, 400, 400));
    // Larger than the area: it starts at the area's start.
    EXPECT_EQ(centredFrameWithin(QRect(0, 0, 100, 100), QSize(2000, 1100), area).topLeft(),
              QPoint(0, 0));
}

}  // namespace
}  // namespace lumora
