/*
 * Checks how the viewer's clickable labels answer synthetic mouse, wheel and key events. The
 * helpers send each event straight to the widget, so its handlers have run by the time the helper
 * returns. PercentLabel gathers the values reported by valueEdited, and the tests compare that
 * list, the label's text and the editor's text. An edit runs from a left release that opens the
 * editor, through the typed text, to Return, which takes the value, or Escape, which drops it. The
 * last test covers plain clicks on the link label and the double-clickable one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "ui/viewer/EditableLabel.h"
#include "ui/viewer/LinkLabel.h"

namespace lumora {
namespace {

// The point is not checked against the widget's bounds, so one outside is delivered too, as after
// a press dragged off the label. The held buttons are none because the button has already gone up.
void release(QWidget& widget, QPoint at, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// dy is an angle in eighths of a degree: 120 is one notch of a common wheel, and the sign gives
// the direction.
void wheel(QWidget& widget, int dy) {
    const QPointF pos(2, 2);
    QWheelEvent event(pos, widget.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The list of reports is never cleared, so a test that reuses one label must expect all reports so
// far.
struct PercentLabel : EditableLabel {
    explicit PercentLabel(int minimum) {
        setRange(minimum, 100, 5, QLatin1Char('%'));
        resize(60, 24);
        connect(this, &EditableLabel::valueEdited, [this](int v) { edited.push_back(v); });
    }
    // Opens the editor, types the text and presses Return.
    void type(const QString& text) {
        release(*this, QPoint(5, 5), Qt::LeftButton);
        // Selecting everything makes the first key replace the old text instead of adding to it.
        editor()->selectAll();
        QTest::keyClicks(editor(), text);
        QTest::keyClick(editor(), Qt::Key_Return);
    }
    std::vector<int> edited;
};

TEST(EditableLabel, EditsSnapToTheStepAndReportChangesOnly) {
    PercentLabel label(-100);
    label.setText("+10%");
    release(label, QPoint(5, 5), Qt::LeftButton);
    ASSERT_TRUE(label.isEditing());
    EXPECT_EQ(label.editor()->text(), "10");
    // The label itself is never shown here, so isVisible() would be false for the editor even when
    // it is open.
    EXPECT_TRUE(label.editor()->isVisibleTo(&label));
    QTest::keyClick(label.editor(), Qt::Key_Escape);
    EXPECT_FALSE(label.isEditing());

    struct Case {
        const char* typed;
        const char* shown;
        std::vector<int> edited;
    };
    // The rows run in order on one label that starts at +10%. 12 snaps to 10, which is already
    // shown, so nothing is reported; 13 snaps to 15; -3 lies nearer to -5 than to 0, and the list
    // becomes {15, -5}.
    const Case cases[] = {
        {"12", "+10%", {}},
        {"13", "+15%", {15}},
        {"-3", "-5%", {15, -5}},
    };
    for (const Case& c : cases) {
        label.type(c.typed);
        EXPECT_EQ(label.text(), c.shown) << c.typed;
        EXPECT_EQ(label.edited, c.edited) << c.typed;
        EXPECT_FALSE(label.isEditing());
    }
}

TEST(EditableLabel, ValidatorTable) {
    PercentLabel positive(0);
    PercentLabel signedRange(-100);
    struct Case {
        EditableLabel* label;
        const char* text;
        QValidator::State state;
    };
    const Case cases[] = {
        // Text that is no value of the range stays as typed (Intermediate),
        // to be refused whole: nothing is Invalid, dropped a key at a time.
        {&positive, "", QValidator::Intermediate},
        {&positive, "-", QValidator::Intermediate},
        {&signedRange, "-", QValidator::Intermediate},
        {&positive, "+", QValidator::Intermediate},
        {&positive, "x1", QValidator::Intermediate},
        {&positive, "-5", QValidator::Intermediate},
        {&positive, "7.", QValidator::Intermediate},
        {&positive, "55%", QValidator::Acceptable},
        {&positive, "150", QValidator::Intermediate},
        {&signedRange, "-150", QValidator::Intermediate},
        {&signedRange, "+100", QValidator::Acceptable},
        {&signedRange, "-100%", QValidator::Acceptable},
    };
    for (const Case& c : cases) {
        // validate() takes text and position by non-const reference, so it needs variables it may
        // change.
        QString text = c.text;
        int position = 0;
        EXPECT_EQ(c.label->editor()->validator()->validate(text, position), c.state) << c.text;
    }
    // Below the minimum while still typing: a narrow range shows it.
    PercentLabel narrow(0);
    // 3 lies below 20 but can still grow into 30; in the negative range further down, -3 lies
    // above -20 but can still become -30.
    narrow.setRange(20, 100, 5, QChar());
    QString text = "3";
    int position = 0;
    EXPECT_EQ(narrow.editor()->validator()->validate(text, position), QValidator::Intermediate);
    narrow.setRange(-100, -20, 5, QChar());
    text = "-3";
    EXPECT_EQ(narrow.editor()->validator()->validate(text, position), QValidator::Intermediate);
}

TEST(EditableLabel, AHalfTypedValueIsLeftWithEscape) {
    PercentLabel label(0);
    label.setText("40%");
    release(label, QPoint(5, 5), Qt::LeftButton);
    label.editor()->selectAll();
    // A lone sign is no value yet, so this leaves the editor open on unfinished text when Escape
    // comes.
    QTest::keyClicks(label.editor(), "+");
    EXPECT_TRUE(label.isEditing());
    QTest::keyClick(label.editor(), Qt::Key_Escape);
    EXPECT_FALSE(label.isEditing());
    EXPECT_FALSE(label.editor()->isVisibleTo(&label));
    EXPECT_EQ(label.text(), "40%");
    EXPECT_TRUE(label.edited.empty());
}

TEST(EditableLabel, WheelInTheEditorStepsInsideTheRange) {
    PercentLabel label(0);
    // A notch moves by a step and lands on a multiple of 5: 37 gives 40 or 30, not the nearer 35.
    // At 100 a notch up changes nothing, and a lone plus counts as 0. The sign and the unit appear
    // in the result just where the start text had them.
    const struct {
        const char* start;
        int delta;
        const char* result;
    } cases[] = {{"100%", 120, "100%"},
                 {"100%", -120, "95%"},
                 {"37", 120, "40"},
                 {"37", -120, "30"},
                 {"+", 120, "+5"}};
    for (const auto& c : cases) {
        label.editor()->setText(c.start);
        wheel(*label.editor(), c.delta);
        EXPECT_EQ(label.editor()->text(), c.result) << c.start << " " << c.delta;
    }
    PercentLabel signedLabel(-100);
    signedLabel.editor()->setText("+0%");
    wheel(*signedLabel.editor(), 120);
    EXPECT_EQ(signedLabel.editor()->text(), "+5%");
}

// The two conditions fail one at a time: the wrong button at a good point, then the left button at
// x = 500, far beyond the widths of 60 and 80.
TEST(Labels, ClicksOtherThanALeftReleaseInsideDoNothing) {
    PercentLabel label(0);
    label.setText("40%");
    release(label, QPoint(5, 5), Qt::RightButton);
    release(label, QPoint(500, 5), Qt::LeftButton);
    EXPECT_FALSE(label.isEditing());

    LinkLabel link;
    link.resize(80, 20);
    QStringList links;
    QObject::connect(&link, &QLabel::linkActivated, [&links](const QString& l) { links << l; });
    release(link, QPoint(5, 5), Qt::RightButton);
    release(link, QPoint(500, 5), Qt::LeftButton);
    EXPECT_TRUE(links.isEmpty());
    release(link, QPoint(5, 5), Qt::LeftButton);
    // The tool tip's text is what the label reports as its link, read at the click, so the same
    // release now gives a different entry.
    link.setToolTip("https://example.org/");
    release(link, QPoint(5, 5), Qt::LeftButton);
    EXPECT_EQ(links, QStringList({"", "https://example.org/"}));

    setFontUnderline(&link, true);
    EXPECT_TRUE(link.font().underline());
    DoubleClickableLabel twice;
    int doubles = 0;
    QObject::connect(&twice, &DoubleClickableLabel::doubleClicked, [&doubles] { ++doubles; });
    // mouseDClick also sends the presses and releases around the double click; the whole gesture
    // must count once.
    QTest::mouseDClick(&twice, Qt::LeftButton);
    EXPECT_EQ(doubles, 1);
}

}  // namespace
}  // namespace lumora
