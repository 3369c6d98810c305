#include "tests/ui/editor/support/WholeTexts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>
#include <algorithm>

#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/FlatGroupBox.h"

namespace lumora::testing {

namespace {

// The height of the text's lines: what the widget's own height must hold
// for no line to be cut (the margins a hint adds above and below are empty,
// and so is a font's negative leading).
int linesHeight(const QFontMetrics& metrics, const QString& text) {
    const int lines = int(text.count(QLatin1Char('\n'))) + 1;
    return lines * std::min(metrics.height(), metrics.lineSpacing());
}

// The width of a label's text: its size hint, which holds its margins,
// indent and frame; a wrapped label needs the height its text takes at its
// width.
TextRoom labelRoom(const QLabel& label) {
    const QSize needed =
        label.wordWrap()
            ? QSize(label.width(), label.heightForWidth(label.width()))
            : QSize(label.sizeHint().width(), linesHeight(label.fontMetrics(), label.text()));
    return {&label, "label", label.text(), needed, label.size()};
}

// Check boxes, radio buttons and tool buttons: the size hint's width, the
// style's margins included. A tool button showing its icon alone shows no
// text.
bool showsText(const QAbstractButton& button) {
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    return !button.text().isEmpty() &&
           (tool == nullptr || tool->toolButtonStyle() != Qt::ToolButtonIconOnly ||
            tool->icon().isNull());
}

TextRoom buttonRoom(const QAbstractButton& button) {
    const QSize needed(button.sizeHint().width(), linesHeight(button.fontMetrics(), button.text()));
    return {&button, "button", button.text(), needed, button.size()};
}

// A push button draws its text and icon centred in the style's contents
// part; its size hint would add the style's smallest button width as well.
TextRoom pushButtonRoom(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
    if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    const QRect contents =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    int width = button.fontMetrics().size(Qt::TextShowMnemonic, button.text()).width();
    if (!button.icon().isNull()) width += button.iconSize().width() + 4;
    const QSize needed(width + button.width() - contents.width(),
                       linesHeight(button.fontMetrics(), button.text()));
    return {&button, "push button", button.text(), needed, button.size()};
}

// Qt's group box draws its title into the label part the style gives it;
// a part reaching out of the box is cut.
TextRoom groupBoxRoom(const QGroupBox& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.textAlignment = box.alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box.isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box.isFlat()) option.features |= QStyleOptionFrame::Flat;
    const QRect label =
        box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const QRect needed = box.rect().united(label);
    return {&box, "group title", box.title(), needed.size(), box.size()};
}

TextRoom flatGroupRoom(const FlatGroupBox& box) {
    const QFontMetrics metrics(box.font());
    return {&box, "flat group title", box.title(),
            QSize(metrics.horizontalAdvance(box.title()), linesHeight(metrics, box.title())),
            QSize(box.width(), box.height())};
}

// A combo box draws the entry shown into its edit field, one pixel in from
// each side, after the entry's icon and a gap of 4.
std::vector<TextRoom> comboRooms(const QComboBox& combo) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    option.frame = combo.hasFrame();
    option.iconSize = combo.iconSize();
    option.subControls = QStyle::SC_All;
    const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, &combo);
    std::vector<TextRoom> rooms;
    for (int i = 0; i < combo.count(); ++i) {
        const QString text = combo.itemText(i);
        int width = combo.fontMetrics().horizontalAdvance(text) + 2;
        if (!combo.itemIcon(i).isNull()) width += combo.iconSize().width() + 4;
        rooms.push_back({&combo, "combo entry", text,
                         QSize(width, linesHeight(combo.fontMetrics(), text)),
                         QSize(field.width(), combo.height())});
    }
    return rooms;
}

// A field scrolls a text wider than itself: whole when both its first and
// its last character are in view.
TextRoom readOnlyFieldRoom(QLineEdit& field) {
    const int middle = field.height() / 2;
    const bool first = field.cursorPositionAt(QPoint(3, middle)) == 0;
    const bool last =
        field.cursorPositionAt(QPoint(field.width() - 3, middle)) == field.text().size();
    const int advance = field.fontMetrics().horizontalAdvance(field.text());
    // Sizes that say what was seen: the text's width against the field's,
    // the latter cut below it when a character is out of view.
    const int given = first && last ? std::max(advance, field.width()) : advance - 1;
    return {&field, "read-only field", field.text(), QSize(advance, 0), QSize(given, 0)};
}

void addRooms(QWidget& widget, std::vector<TextRoom>& rooms) {
    if (const auto* flat = qobject_cast<const FlatGroupBox*>(&widget)) {
        if (!flat->title().isEmpty()) rooms.push_back(flatGroupRoom(*flat));
    } else if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) {
        if (!box->title().isEmpty()) rooms.push_back(groupBoxRoom(*box));
    } else if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->text().isEmpty()) rooms.push_back(labelRoom(*label));
    } else if (const auto* push = qobject_cast<const QPushButton*>(&widget)) {
        if (!push->text().isEmpty()) rooms.push_back(pushButtonRoom(*push));
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (showsText(*button)) rooms.push_back(buttonRoom(*button));
    } else if (const auto* bar = qobject_cast<const QTabBar*>(&widget)) {
        QStringList tabs;
        for (int i = 0; i < bar->count(); ++i) tabs << bar->tabText(i);
        const QSize needed(bar->sizeHint().width(), linesHeight(bar->fontMetrics(), QString()));
        rooms.push_back({bar, "tab bar", tabs.join(" | "), needed, bar->size()});
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        for (const TextRoom& room : comboRooms(*combo)) rooms.push_back(room);
    } else if (auto* field = qobject_cast<QLineEdit*>(&widget)) {
        // A spin box's own field is measured with its spin box.
        const bool ownField =
            qobject_cast<const QAbstractSpinBox*>(field->parentWidget()) == nullptr;
        if (field->isReadOnly() && ownField && !field->text().isEmpty()) {
            rooms.push_back(readOnlyFieldRoom(*field));
        }
    } else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget)) {
        const QSize needed(spin->sizeHint().width(), linesHeight(spin->fontMetrics(), QString()));
        rooms.push_back({spin, "spin box", spin->text(), needed, spin->size()});
    }
}

}  // namespace

std::vector<TextRoom> shownTextRooms(QWidget& top) {
    std::vector<TextRoom> rooms;
    if (top.isVisible()) addRooms(top, rooms);
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        // Pop-ups and dialogs of their own are other windows.
        if (widget->isVisibleTo(&top) && widget->window() == top.window() && top.isVisible()) {
            addRooms(*widget, rooms);
        }
    }
    return rooms;
}

int expectTextsWhole(QWidget& top, const std::string& where) {
    const std::vector<TextRoom> rooms = shownTextRooms(top);
    for (const TextRoom& r : rooms) {
        EXPECT_TRUE(r.whole()) << where << ": " << r.kind.toStdString() << " "
                               << r.widget->objectName().toStdString() << " \""
                               << r.text.toStdString() << "\" needs " << r.needed.width() << "x"
                               << r.needed.height() << ", has " << r.given.width() << "x"
                               << r.given.height();
    }
    return int(rooms.size());
}

void inEveryThemeMadeAndSwitched(
    const std::function<void(bool reduced, const std::function<void()>& switchTheme)>& run) {
    ApplicationStylist* stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    const auto turnOn = [stylist](bool reduced) {
        if (reduced) {
            stylist->applyReducedBrightnessTheme(0.2f);
        } else {
            stylist->applyNormalTheme();
        }
    };
    for (const bool reduced : {false, true}) {
        turnOn(reduced);
        bool on = reduced;
        run(reduced, [&turnOn, &on] {
            on = !on;
            turnOn(on);
        });
    }
    stylist->applyNormalTheme();
}

}  // namespace lumora::testing
