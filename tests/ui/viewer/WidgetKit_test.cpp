// The precise slider, the menu button, the flat group box and the vertical
// line.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QWheelEvent>
#include <vector>

#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/FlatGroupBox.h"
#include "ui/viewer/MenuButton.h"
#include "ui/viewer/PreciseSlider.h"
#include "ui/viewer/SquareButton.h"
#include "ui/viewer/VerticalLine.h"

namespace lumora {
namespace {

// Sends one wheel event straight to the widget and returns when it has been handled. Deltas are
// angle deltas, where 120 is one notch of an ordinary wheel; a positive dy turns away from the
// user.
void wheel(QWidget& widget, int dy, int dx = 0) {
    const QPointF pos(2, 2);
    QWheelEvent event(pos, widget.mapToGlobal(pos.toPoint()), QPoint(), QPoint(dx, dy),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// A slider on 0..100 in steps of 5.
struct StepSlider : PreciseSlider {
    StepSlider() {
        // The maximum is set while the step is still the initial one, so the later step change has
        // to convert an existing range. The first test depends on this order.
        setPreciseMaximum(100);
        setPreciseStep(5);
        connect(this, &PreciseSlider::preciseValueChanged,
                [this](int v) { reported.push_back(v); });
    }
    std::vector<int> reported;
};

// The underlying QSlider counts steps, not values: 100 / 5 gives positions 0 to 20. So 12 becomes
// position 2 and reads back as 10, and 99 becomes position 19 and reads back as 95. Values outside
// the range go to its nearer end.
TEST(PreciseSlider, ValuesGoToTheLowerStepInsideTheRange) {
    StepSlider slider;
    ASSERT_EQ(slider.maximum(), 20);  // the range set before the step reaches its positions
    const std::pair<int, int> cases[] = {{12, 10}, {120, 100}, {-7, 0}, {35, 35}, {99, 95}};
    for (const auto& [value, shown] : cases) {
        slider.setPreciseValue(value);
        EXPECT_EQ(slider.preciseValue(), shown) << value;
        EXPECT_EQ(slider.value(), shown / 5) << value;
    }
}

// A step must be positive and divide the range, and a limit must fit the step: 3 does not divide
// 100, and 102 and 101 are no multiples of 5. A refused call leaves all the other properties as
// they were.
TEST(PreciseSlider, SettersThatBreakTheStepAreIgnored) {
    StepSlider slider;
    slider.setPreciseValue(50);
    slider.setPreciseStep(3);
    slider.setPreciseStep(0);
    slider.setPreciseMaximum(102);
    slider.setPreciseMinimum(101);
    EXPECT_EQ(slider.preciseStep(), 5);
    EXPECT_EQ(slider.preciseMaximum(), 100);
    EXPECT_EQ(slider.preciseMinimum(), 0);
    EXPECT_EQ(slider.preciseValue(), 50);
    slider.setPreciseMaximum(105);
    EXPECT_EQ(slider.minimum(), 0);
    EXPECT_EQ(slider.maximum(), 21);
    // Positions count from the minimum: (105 + 20) / 5 = 25. The value 50 is kept, so its position
    // has to move from 10 to 14.
    slider.setPreciseMinimum(-20);
    EXPECT_EQ(slider.maximum(), 25);
    EXPECT_EQ(slider.preciseValue(), 50);
}

// With step 1, the value 37 is position 37. Step 5 cuts the range to 0..20, so the position is
// first clamped to 20 and reported as 100; then 37 is set again, goes down to position 7 and is
// reported as 35. Listeners must expect that passing value.
TEST(PreciseSlider, AStepChangePassesThroughTheClampedPosition) {
    PreciseSlider slider;
    slider.setPreciseMaximum(100);
    slider.setPreciseValue(37);
    std::vector<int> reported;
    QObject::connect(&slider, &PreciseSlider::preciseValueChanged,
                     [&reported](int v) { reported.push_back(v); });
    slider.setPreciseStep(5);
    EXPECT_EQ(reported, std::vector<int>({100, 35}));
    EXPECT_EQ(slider.preciseValue(), 35);
    reported.clear();
    slider.setPreciseValue(36);  // same position: nothing
    EXPECT_TRUE(reported.empty());
}

// Only the sign of the vertical delta counts, not its size: 15 moves as far as 120, and -480 moves
// one step back, not four.
TEST(PreciseSlider, OneWheelNotchIsOneStep) {
    StepSlider slider;
    slider.setPreciseValue(50);
    wheel(slider, 120);
    EXPECT_EQ(slider.preciseValue(), 55);
    wheel(slider, 15);  // a high-resolution wheel: still one step
    EXPECT_EQ(slider.preciseValue(), 60);
    wheel(slider, -480);
    EXPECT_EQ(slider.preciseValue(), 55);
    wheel(slider, 0, 120);  // horizontal: no step
    EXPECT_EQ(slider.preciseValue(), 55);
    slider.setPreciseValue(100);
    wheel(slider, 120);
    EXPECT_EQ(slider.preciseValue(), 100);
}

// Items 0..3 in the default group, two in group 1.
struct FourItems : MenuButton {
    // Ids are unique only within a group: 0 and 1 exist in both, so an item is named by id and
    // group. The signal is connected last, so that nothing emitted while the items are added ends
    // up in changes.
    FourItems() {
        for (int id = 0; id < 4; ++id) addItem(nullptr, id, QString("Item %1").arg(id));
        addItem(nullptr, 0, "Layout A", true, false, QString(), 1);
        addItem(nullptr, 1, "Layout B", false, false, QString(), 1);
        connect(this, &MenuButton::currentChanged, [this](int id, int group) {
            changes.push_back({id, group});
        });
    }
    std::vector<std::pair<int, int>> changes;
};

TEST(MenuButton, CurrentItemsPerGroupAndTheButtonFace) {
    FourItems button;
    EXPECT_EQ(button.currentId(), -1);
    EXPECT_EQ(button.text(), "");
    button.setCurrentAction(2);
    EXPECT_EQ(button.text(), "Item 2");
    EXPECT_TRUE(button.actionOf(2)->isChecked());
    button.setCurrentAction(1, 1);
    EXPECT_EQ(button.text(), "Item 2");  // the face follows the default group only
    EXPECT_EQ(button.currentId(1), 1);
    // An unknown id leaves the current item alone and emits nothing, so changes holds just the two
    // valid calls.
    button.setCurrentAction(9);  // no such item
    EXPECT_EQ(button.changes, (std::vector<std::pair<int, int>>{{2, 0}, {1, 1}}));

    // Choosing the current item again from the menu emits nothing.
    button.actionOf(2)->trigger();
    // This is the third entry in changes; the trigger of item 2 before it added none. Checking
    // item 3 also unchecks item 2, as only one item of a group is current.
    button.actionOf(3)->trigger();
    EXPECT_EQ(button.changes.back(), std::make_pair(3, 0));
    EXPECT_EQ(button.changes.size(), 3u);
    EXPECT_FALSE(button.actionOf(2)->isChecked());
}

// A positive delta goes to the next item and a negative one to the previous: from 3, +120 has
// nowhere to go and emits nothing, while -120 leads to 2.
TEST(MenuButton, WheelStepsThroughTheDefaultGroupAndStopsAtItsEnds) {
    FourItems button;
    wheel(button, 120);  // nothing current yet: nothing
    EXPECT_TRUE(button.changes.empty());
    button.setCurrentAction(3);
    button.changes.clear();
    wheel(button, 120);
    EXPECT_TRUE(button.changes.empty());
    wheel(button, -120);
    EXPECT_EQ(button.changes, (std::vector<std::pair<int, int>>{{2, 0}}));
    // Reversing swaps the two directions, so the same -120 now leads from 2 back to 3.
    button.wheelReversed = true;
    wheel(button, -120);
    EXPECT_EQ(button.currentId(), 3);
    // Hidden items are still reached by the wheel.
    button.setActionsVisible({2}, false);
    EXPECT_FALSE(button.actionOf(2)->isVisible());
    wheel(button, 120);
    EXPECT_EQ(button.currentId(), 2);
    button.setActionsEnabled({0, 1}, false);
    EXPECT_FALSE(button.actionOf(1)->isEnabled());
    // Without a group argument only the default group is changed; the item with the same id in
    // group 1 stays enabled.
    EXPECT_TRUE(button.actionOf(1, 1)->isEnabled());
    button.wheelEnabled = false;
    wheel(button, 120);
    EXPECT_EQ(button.currentId(), 2);
}

// Colours of the rendered column x, rows 0..rows-1.
QImage render(QWidget& widget) {
    return widget.grab().toImage();
}

// Without a title the top margin is 2, one row for the dark line and one for the light line below
// it. With a title it is the height of the font, and it has to follow a later font change as well.
TEST(FlatGroupBox, MarginsAndLinesFollowTitleFontAndTheme) {
    auto* stylist = new ApplicationStylist(qApp);
    FlatGroupBox box;
    box.resize(120, 30);
    EXPECT_EQ(box.contentsMargins().top(), 2);
    QImage image = render(box);
    EXPECT_EQ(image.pixel(60, 0), box.darkLineColor.rgb());
    EXPECT_EQ(image.pixel(119, 1), box.lightLineColor.rgb());

    box.setTitle("Filter");
    EXPECT_EQ(box.contentsMargins().top(), QFontMetrics(box.font()).height());
    QFont larger = box.font();
    larger.setPointSize(larger.pointSize() + 6);
    box.setFont(larger);
    EXPECT_EQ(box.contentsMargins().top(), QFontMetrics(larger).height());

    // Kept so that the end of the test can show that the theme really changed the colour, and that
    // the box did not just keep its old one.
    const QColor normalDark = box.darkLineColor;
    stylist->applyReducedBrightnessTheme(0.2f);
    EXPECT_EQ(box.darkLineColor, stylist->darkColor(box.palette()));
    // Without the title the line runs through the middle of row 0 again, where the pixel is read.
    box.setTitle(QString());
    image = render(box);
    EXPECT_EQ(image.pixel(60, 0), box.darkLineColor.rgb());
    EXPECT_NE(box.darkLineColor, normalDark);
    // The normal theme comes back before the stylist is deleted, because the application and its
    // theme are shared with the tests that follow.
    stylist->applyNormalTheme();
    delete stylist;
}

// Each line is one column wide and starts at the top: height 22 fills rows 0 to 21, so row 22 must
// already be free. By default the dark line is on the left; a raised frame swaps the two.
TEST(VerticalLine, LinesOfTheGivenHeightInShadowOrder) {
    VerticalLine line;
    line.resize(2, 30);
    line.lineHeight = 22;
    line.darkLineColor = QColor(10, 20, 30);
    line.lightLineColor = QColor(240, 230, 220);
    QImage image = render(line);
    EXPECT_EQ(image.pixelColor(0, 0), line.darkLineColor);
    EXPECT_EQ(image.pixelColor(0, 21), line.darkLineColor);
    EXPECT_EQ(image.pixelColor(1, 21), line.lightLineColor);
    EXPECT_NE(image.pixelColor(0, 22), line.darkLineColor);
    line.setFrameShadow(QFrame::Raised);
    image = render(line);
    EXPECT_EQ(image.pixelColor(0, 5), line.lightLineColor);
    EXPECT_EQ(image.pixelColor(1, 5), line.darkLineColor);
}

// Type selectors in a style sheet go by the meta-object's class name. If the class had no
// meta-object of its own, it would report QPushButton here and could not be styled separately. As
// it still inherits QPushButton, the rules for that class apply to it too.
TEST(SquareButton, IsAClassOfItsOwnForStyleSheets) {
    SquareButton button;
    EXPECT_STREQ(button.metaObject()->className(), "lumora::SquareButton");
    EXPECT_TRUE(button.inherits("QPushButton"));
}

}  // namespace
}  // namespace lumora
