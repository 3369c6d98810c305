// What a user types into an editable percent label, key by key: a whole
// number of the range is taken, anything else is refused whole and the
// label keeps its value.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QTest>
#include <vector>

#include "ui/viewer/EditableLabel.h"

namespace lumora {
namespace {

// A noise-level label: -100..150 % in steps of 1, showing "+20%".
struct NoiseLevelLabel : EditableLabel {
    NoiseLevelLabel() {
        setRange(-100, 150, 1, QLatin1Char('%'));
        resize(60, 24);
        setText(formatValue(20));
        connect(this, &EditableLabel::valueEdited, [this](int v) { edited.push_back(v); });
    }
    void open() {
        QMouseEvent click(QEvent::MouseButtonRelease, QPoint(5, 5), mapToGlobal(QPoint(5, 5)),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(this, &click);
        editor()->selectAll();
    }
    std::vector<int> edited;
};

enum class Finish { returnKey, enterKey, focusLeaves };

void finish(EditableLabel& label, Finish how) {
    if (how == Finish::returnKey) QTest::keyClick(label.editor(), Qt::Key_Return);
    if (how == Finish::enterKey) QTest::keyClick(label.editor(), Qt::Key_Enter);
    if (how == Finish::focusLeaves) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(label.editor(), &out);
    }
}

TEST(PercentTyping, TextThatIsNoValueOfTheRangeIsRefusedWhole) {
    struct Case {
        const char* typed;
        const char* shown;  // the label afterwards
        std::vector<int> edited;
    };
    const Case cases[] = {
        // Numbers the field does not take: not whole, not plain, out of range.
        {"7.5", "+20%", {}},
        {"1e2", "+20%", {}},
        {"0x10", "+20%", {}},
        {"12a", "+20%", {}},
        {"1,5", "+20%", {}},
        {"--5", "+20%", {}},
        {"151", "+20%", {}},
        {"-101", "+20%", {}},
        {"99999999999", "+20%", {}},
        {"", "+20%", {}},
        {"+", "+20%", {}},
        {"-", "+20%", {}},
        {"%", "+20%", {}},
        // Whole numbers of the range, with or without sign and unit.
        {"75", "+75%", {75}},
        {"-5%", "-5%", {-5}},
        {"+150", "+150%", {150}},
        {"-100", "-100%", {-100}},
        {"20", "+20%", {}},
    };
    for (const Finish how : {Finish::returnKey, Finish::enterKey, Finish::focusLeaves}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "\"" << c.typed << "\" finished by " << int(how));
            NoiseLevelLabel label;
            label.open();
            ASSERT_TRUE(label.isEditing());
            QTest::keyClick(label.editor(), Qt::Key_Delete);  // the shown value, selected
            QTest::keyClicks(label.editor(), QString::fromLatin1(c.typed));
            EXPECT_EQ(label.editor()->text(), QString::fromLatin1(c.typed)) << "keys dropped";
            finish(label, how);
            EXPECT_FALSE(label.isEditing());
            EXPECT_FALSE(label.editor()->isVisibleTo(&label));
            EXPECT_EQ(label.text(), QString::fromLatin1(c.shown));
            EXPECT_EQ(label.edited, c.edited);
        }
    }
}

}  // namespace
}  // namespace lumora
