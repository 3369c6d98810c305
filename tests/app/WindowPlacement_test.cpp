#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QRegion>
#include <algorithm>
#include <string>
#include <vector>

namespace lumora {
namespace {

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

bool within(const QRect& frame, const QVector<QRect>& areas) {
    QRegion rest(frame);
    for (const QRect& area : areas) rest -= area;
    return rest.isEmpty();
}

// How far a frame lies from an area: 0 when they meet.
int gap(const QRect& frame, const QRect& area) {
    const int dx = std::max({0, area.left() - frame.right() - 1, frame.left() - area.right() - 1});
    const int dy = std::max({0, area.top() - frame.bottom() - 1, frame.top() - area.bottom() - 1});
    return dx * dx + dy * dy;
}

// Whether area a is the one a frame goes to: it overlaps no other area and,
// when it overlaps none, lies nearer a than any other.
bool belongsTo(const QRect& frame, int a, const QVector<QRect>& areas) {
    for (int b = 0; b < areas.size(); ++b) {
        if (b == a) continue;
        if (frame.intersects(areas[b])) return false;
        if (!frame.intersects(areas[a]) && gap(frame, areas[b]) <= gap(frame, areas[a])) {
            return false;
        }
    }
    return true;
}

// Screen layouts: one screen, one under a top panel, two of unequal height
// side by side (a void under the smaller), one left of the primary at
// negative coordinates.
const std::vector<std::pair<const char*, QVector<QRect>>>& layouts() {
    static const std::vector<std::pair<const char*, QVector<QRect>>> all = {
        {"one screen", {QRect(0, 0, 1920, 1200)}},
        {"under a panel", {QRect(0, 30, 1920, 1170)}},
        {"two, unequal", {QRect(0, 0, 1920, 1200), QRect(1920, 0, 1280, 1024)}},
        {"one left of the primary", {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)}},
    };
    return all;
}

// Where a frame of the given size goes when it lies across each edge and
// corner of each area, and when it lies beyond each: inside the area it
// came from, as near as can be, shrunk only where larger than that area;
// its top-left corner (the title bar's end) on the area always.
TEST(WindowPlacementTest, FramesOffAnAreaComeBackWholeOntoIt) {
    const QSize sizes[] = {QSize(800, 500), QSize(2500, 500), QSize(800, 1500), QSize(3000, 2000)};
    // Steps of a corner relative to the area: across an edge, or beyond it.
    const int overhang = 120;
    const int beyond = 60;
    int cases = 0;
    for (const auto& [layout, areas] : layouts()) {
        for (int a = 0; a < areas.size(); ++a) {
            const QRect area = areas[a];
            for (const QSize size : sizes) {
                const QSize fitted = size.boundedTo(area.size());
                const int lefts[] = {area.left() - overhang, area.left() + 40,
                                     area.right() + 1 - fitted.width() + overhang,
                                     area.left() - size.width() - beyond,
                                     area.right() + 1 + beyond};
                const int tops[] = {area.top() - overhang, area.top() + 40,
                                    area.bottom() + 1 - fitted.height() + overhang,
                                    area.top() - size.height() - beyond,
                                    area.bottom() + 1 + beyond};
                for (const int left : lefts) {
                    for (const int top : tops) {
                        const QRect frame(QPoint(left, top), size);
                        if (!belongsTo(frame, a, areas)) continue;
                        ++cases;
                        const QRect placed = frameOnScreens(frame, areas);
                        const std::string row = std::string(layout) + ", area " +
                                                std::to_string(a) + ": " + text(frame) + " -> " +
                                                text(placed);
                        if (within(frame, areas)) {
                            EXPECT_EQ(placed, frame) << row;
                            continue;
                        }
                        EXPECT_EQ(placed.size(), fitted) << row;
                        EXPECT_TRUE(area.contains(placed)) << row;
                        // As near as can be: an edge the frame crossed is
                        // the edge it now touches; one it did not cross
                        // stays where it was.
                        if (frame.left() >= area.left() && frame.right() <= area.right()) {
                            EXPECT_EQ(placed.left(), frame.left()) << row;
                        } else if (frame.left() < area.left() || fitted.width() < size.width()) {
                            EXPECT_EQ(placed.left(), area.left()) << row;
                        } else {
                            EXPECT_EQ(placed.right(), area.right()) << row;
                        }
                        if (frame.top() >= area.top() && frame.bottom() <= area.bottom()) {
                            EXPECT_EQ(placed.top(), frame.top()) << row;
                        } else if (frame.top() < area.top() || fitted.height() < size.height()) {
                            EXPECT_EQ(placed.top(), area.top()) << row;
                        } else {
                            EXPECT_EQ(placed.bottom(), area.bottom()) << row;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(cases, 200);
}

// A frame already on the screens stays exactly where it is, also across
// two screens, and also when it touches every edge of its area.
TEST(WindowPlacementTest, FramesOnTheScreensStayExactlyWhereTheyAre) {
    for (const auto& [layout, areas] : layouts()) {
        for (const QRect& area : areas) {
            for (const QRect& frame :
                 {area, QRect(area.topLeft() + QPoint(13, 7), QSize(640, 480)),
                  QRect(area.bottomRight() - QPoint(639, 479), QSize(640, 480))}) {
                EXPECT_EQ(frameOnScreens(frame, areas), frame) << layout << " " << text(frame);
            }
        }
    }
    const QVector<QRect> sideBySide = layouts()[2].second;
    const QRect across(1500, 100, 900, 600);
    EXPECT_EQ(frameOnScreens(across, sideBySide), across);
    // Into the void under the smaller screen: onto the larger one, whose
    // share is the greater.
    EXPECT_EQ(frameOnScreens(QRect(1500, 900, 900, 250), sideBySide), QRect(1020, 900, 900, 250));
}

TEST(WindowPlacementTest, NoScreensLeaveTheFrameAsItIs) {
    EXPECT_EQ(frameOnScreens(QRect(-50, -50, 10, 10), {}), QRect(-50, -50, 10, 10));
}

}  // namespace
}  // namespace lumora
