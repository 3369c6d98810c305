/*
 * Checks that a window can be worked by keyboard alone, by sending simulated key presses and
 * looking at where focus, popups and pressed buttons end up. One part walks the Tab chain forwards
 * and backwards and compares it with the widgets that should be on it. The other gathers the
 * marked letters of a window or menu into Mnemonic records, which can be compared for clashes or
 * passed one at a time to the checks that press the letter. Keys go to the application's focus
 * widget, so the window under test has to be active. Signals are blocked around button clicks and
 * menu entries, so that pressing them does not run the program's actions.
 */
#include "tests/ui/editor/support/KeyboardChecks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <algorithm>

namespace lumora::testing {

namespace {

// Names a widget for failure messages by class, object name and button text, for example
// QPushButton okButton "&OK". Null is allowed, since the focus or the active popup may be missing
// when a check fails.
QString describe(const QWidget* widget) {
    if (widget == nullptr) return QStringLiteral("nothing");
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += QLatin1Char(' ') + widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (!button->text().isEmpty()) name += QStringLiteral(" \"%1\"").arg(button->text());
    }
    return name;
}

std::string describeAll(const std::vector<QWidget*>& widgets) {
    QStringList names;
    for (const QWidget* widget : widgets) names << describe(widget);
    return names.join(QStringLiteral(", ")).toStdString();
}

// With nothing focused, the keys go to the window itself. A focused widget is taken as it is,
// without a test that it belongs to this window.
QWidget& focusedIn(QWidget& window) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? *focused : window;
}

// A widget that only holds others: focus on it shows the user nothing.
bool isBareContainer(const QWidget* widget) {
    // Compares the exact class, because a cast would also match labels and other useful widgets
    // derived from QFrame. A subclass declared without Q_OBJECT reports its base's meta-object and
    // so counts as bare too.
    const QMetaObject* type = widget->metaObject();
    return type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject;
}

void pressTab(QWidget& window, bool backwards) {
    QWidget& target = focusedIn(window);
    if (backwards) {
        // Qt reports Shift+Tab as its own key, Backtab, with Shift still held; a plain Tab with
        // Shift would not be the same event.
        QTest::keyClick(&target, Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        QTest::keyClick(&target, Qt::Key_Tab);
    }
}

// The widgets focused after each press, until the focus is back where it
// began or the presses run out.
std::vector<QWidget*> walkFocus(QWidget& window, bool backwards, int presses) {
    // The start is not recorded at first but comes last when the round closes: with stops A, B, C
    // and the focus on A, the result is B, C, A. The limit on presses ends a walk that gets stuck
    // or never comes back.
    QWidget* start = QApplication::focusWidget();
    std::vector<QWidget*> visited;
    for (int i = 0; i < presses; ++i) {
        pressTab(window, backwards);
        visited.push_back(QApplication::focusWidget());
        if (visited.back() == start) break;
    }
    return visited;
}

// Qt turns "&File" into the shortcut Alt+F; taking the modifier off leaves F. Text without a mark,
// or with only a doubled "&&", gives a null letter. Upper case makes letters comparable whatever
// their case in the text.
QChar letterOf(const QString& text) {
    const QKeySequence sequence = QKeySequence::mnemonic(text);
    if (sequence.isEmpty()) return QChar();
    return QChar(uint(sequence[0] & ~Qt::KeyboardModifierMask)).toUpper();
}

// Text without a marked letter adds nothing. The tab index stays -1 except for tab bars, where one
// owner stands for several letters.
void addIfMarked(std::vector<Mnemonic>& into, const QString& text, QObject* owner, int tab = -1) {
    const QChar letter = letterOf(text);
    if (!letter.isNull()) into.push_back({letter, text, owner, tab});
}

// findChildren also returns the contents of dialogs and menus that are children of the window, so
// the widget's own top-level window is compared. Visibility and enabling take the ancestors into
// account: a control on a hidden page does not count.
bool takesKeys(const QWidget* widget, const QWidget& window) {
    return widget->window() == &window && widget->isVisible() && widget->isEnabled();
}

// A widget the user works with the keyboard: buttons, sliders (not the
// scroll bars, which the arrow keys of their view move), spin and combo
// boxes, line and text boxes, tab bars.
bool isControl(const QWidget* widget) {
    // Has to come first, since a scroll bar is also a QAbstractSlider and would match below.
    if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTabBar*>(widget) != nullptr;
}

// Tab enters a group of radio buttons at the chosen one, and the arrow
// keys choose within the group: the others are no stops of their own.
bool isPassedRadioButton(const QWidget* widget) {
    // Of three exclusive buttons with the second chosen, the first and third are passed over. With
    // none chosen, no button is passed over and all of them count as stops. Only siblings are
    // looked at, because that is the range within which autoExclusive works.
    const auto* radio = qobject_cast<const QRadioButton*>(widget);
    if (radio == nullptr || !radio->autoExclusive() || radio->isChecked()) return false;
    const QWidget* group = radio->parentWidget();
    for (const QRadioButton* other :
         group->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other->autoExclusive() && other->isChecked()) return true;
    }
    return false;
}

// Qt's key codes for the letters A to Z equal the character codes of the capitals, so 'f' becomes
// 'F' and thereby Key_F.
Qt::Key keyOf(QChar letter) {
    return Qt::Key(letter.toUpper().unicode());
}

// The window a menu belongs to: that of the widget it pops up from.
QWidget& windowOfMenu(QMenu& menu) {
    // A menu is a top-level window itself, so asking it for window() would return the menu. The
    // loop climbs from submenu to menu to the first parent that is no menu, such as the menu bar,
    // and asks that one.
    QWidget* widget = &menu;
    while (qobject_cast<QMenu*>(widget) != nullptr && widget->parentWidget() != nullptr) {
        widget = widget->parentWidget();
    }
    return *widget->window();
}

// Closes every open menu with Escape, then takes the menu bar out of its
// keyboard mode the same way, so that the focus is back where it was.
void closeMenus(QWidget& window) {
    // One Escape closes the innermost popup, so nested menus take several. The limit of 5 keeps a
    // popup that ignores Escape from hanging the test; the check at the end then reports it.
    for (int i = 0; i < 5 && QApplication::activePopupWidget() != nullptr; ++i) {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    }
    QApplication::processEvents();
    // The window must be active again before the focus widget is read, or a menu bar still holding
    // the focus could be overlooked.
    activateAgain(window);
    if (auto* bar = qobject_cast<QMenuBar*>(QApplication::focusWidget())) {
        QTest::keyClick(bar, Qt::Key_Escape);
    }
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace

// Pending events are handled first, because an activation may already be on its way after a popup
// closed. Key presses sent while another window is active would go to that window's focus widget.
void activateAgain(QWidget& window) {
    QApplication::processEvents();
    if (QApplication::activeWindow() == &window) return;
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Lists the widgets in the order of the object tree, not in the order Tab visits them, so callers
// may compare the members but not the sequence.
std::vector<QWidget*> tabStops(QWidget& window) {
    std::vector<QWidget*> stops;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // A policy is a set of bits, so strong and wheel focus pass as well as plain Tab focus,
        // while click focus does not. A widget with a focus proxy is left out because its focus
        // lands on the proxy, which is looked at in its own right.
        if (takesKeys(widget, window) && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            widget->focusProxy() == nullptr && !isPassedRadioButton(widget)) {
            stops.push_back(widget);
        }
    }
    return stops;
}

// Makes a snapshot that two calls can compare line by line. Hidden widgets of the window are
// included, so a change on a page not in view shows up too; widgets of a kind without a text or
// value here are skipped.
QStringList shownTextsAndValues(QWidget& window) {
    QStringList shown = {QStringLiteral("title: ") + window.windowTitle()};
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->window() != &window) continue;
        QString value;
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            value = line->text();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
            value = plain->toPlainText();
        } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
            value = rich->toPlainText();
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
            value = spin->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            value = combo->currentText();
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
            value = QString::number(slider->value());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            value = button->text() + (button->isChecked() ? QStringLiteral(" [x]") : QString());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            value = label->text();
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            value = QString::number(tabs->currentIndex());
        } else {
            continue;
        }
        shown << describe(widget) + QStringLiteral(": ") + value;
    }
    return shown;
}

void expectTextBoxesPassTabOn(QWidget& window, const std::string& where) {
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        // Stays true for widgets that are not text boxes. Qt's multi-line boxes put a tab
        // character into their text unless tabChangesFocus is set, which would both trap the focus
        // and alter the content.
        bool passes = true;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
            passes = plain->tabChangesFocus();
        } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
            passes = rich->tabChangesFocus();
        }
        EXPECT_TRUE(passes) << where << ": " << describe(widget).toStdString()
                            << " would type a tab";
    }
}

// Returns the number of stops. The widgets that should be reachable, judged by class, are first
// held against those whose focus settings allow it; then real key presses show whether the chain
// agrees with those settings.
int expectTabCyclesThroughEveryControl(QWidget& window, const std::string& where) {
    expectTextBoxesPassTabOn(window, where);
    const std::vector<QWidget*> stops = tabStops(window);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!isControl(widget) || !takesKeys(widget, window) || isPassedRadioButton(widget)) {
            continue;
        }
        // Catches a control whose focus policy leaves out Tab, for example a button set to click
        // focus.
        EXPECT_NE(std::find(stops.begin(), stops.end(), widget), stops.end())
            << where << ": Tab never reaches " << describe(widget).toStdString();
    }
    for (const QWidget* stop : stops) {
        EXPECT_FALSE(isBareContainer(stop))
            << where << ": Tab stops at " << describe(stop).toStdString()
            << ", which shows no focus";
    }
    // From a control on the chain, so that both rounds are whole cycles.
    if (std::find(stops.begin(), stops.end(), QApplication::focusWidget()) == stops.end()) {
        pressTab(window, false);
    }
    // Taken only after the focus has been put on the chain, so that differences found later come
    // from the two rounds.
    const QStringList before = shownTextsAndValues(window);
    // A full cycle takes as many presses as there are stops. The two more let a wrong chain show
    // itself: with 4 stops, a walk that enters a loop without its start goes on to 6 entries and
    // so cannot equal the expected list.
    const int presses = int(stops.size()) + 2;
    const std::vector<QWidget*> forward = walkFocus(window, false, presses);
    const std::vector<QWidget*> backward = walkFocus(window, true, presses);

    // The two lists come in different orders, so both are sorted by address before comparing.
    // Duplicates are kept: a stop visited twice fails as surely as a missed one.
    std::vector<QWidget*> expected = stops;
    std::vector<QWidget*> reached = forward;
    std::sort(expected.begin(), expected.end());
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, expected) << where << ": Tab went " << describeAll(forward)
                                 << "\nthe controls are " << describeAll(stops);
    // Shift+Tab: the same stops, in the other order, back to the start.
    std::vector<QWidget*> reversed(forward.rbegin() + 1, forward.rend());
    // The last entry of the forward walk is the start, which the reversal leaves out and which is
    // put back at the end here. Forward B, C, A from A becomes C, B and then A, just what
    // Shift+Tab should visit from A.
    if (!forward.empty()) reversed.push_back(forward.back());
    EXPECT_EQ(backward, reversed) << where << ": Shift+Tab went " << describeAll(backward)
                                  << "\nTab went " << describeAll(forward);
    // Moving the focus must not edit anything: a value that changes merely because its box was
    // entered or left is reported here.
    EXPECT_EQ(shownTextsAndValues(window), before) << where;
    return int(stops.size());
}

// Collects the letters that Alt reaches in the window's present state. Hidden or disabled widgets
// are left out, so the result changes with the page shown and has to be gathered again after a
// switch.
std::vector<Mnemonic> windowMnemonics(QWidget& window) {
    std::vector<Mnemonic> found;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!takesKeys(widget, window)) continue;
        if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            // The bar takes Alt with the letter of every entry it holds,
            // shown or not.
            for (QAction* entry : bar->actions()) addIfMarked(found, entry->text(), entry);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            addIfMarked(found, button->text(), button);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // The letter of a label works by moving the focus to its buddy; without one there is
            // nothing to reach, and the mark is not counted.
            if (label->buddy() != nullptr) addIfMarked(found, label->text(), label);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            addIfMarked(found, group->title(), group);
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int tab = 0; tab < tabs->count(); ++tab) {
                if (tabs->isTabEnabled(tab)) addIfMarked(found, tabs->tabText(tab), tabs, tab);
            }
        }
    }
    return found;
}

// Disabled entries are kept, since expectLetterActivatesEntry has an outcome of its own for them:
// the menu stays open.
std::vector<Mnemonic> menuMnemonics(const QMenu& menu) {
    std::vector<Mnemonic> found;
    for (QAction* entry : menu.actions()) {
        if (entry->isVisible() && !entry->isSeparator()) addIfMarked(found, entry->text(), entry);
    }
    return found;
}

// Gives one line per letter used more than once, such as "S: &Save | &Search", sorted by letter;
// an empty list means no clash. It relies on the letters being upper case already, as letterOf
// makes them.
QStringList letterClashes(const std::vector<Mnemonic>& mnemonics) {
    QMap<QChar, QStringList> owners;
    for (const Mnemonic& mnemonic : mnemonics) owners[mnemonic.letter] << mnemonic.text;
    QStringList clashes;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (it.value().size() > 1) {
            clashes << QString(it.key()) + QStringLiteral(": ") + it.value().join(" | ");
        }
    }
    return clashes;
}

QString readText(const QString& text) {
    QString read;
    for (int i = 0; i < text.size(); ++i) {
        // Skips the mark and keeps the character after it, so "&File" reads "File" and "Save &&
        // close" reads "Save & close". An "&" at the very end marks nothing and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        read += text[i];
    }
    return read;
}

// Presses Alt with the letter and checks the effect proper to the owner's class. The branches
// match the kinds that windowMnemonics records; a kind added there needs a branch here, or it ends
// in the failure at the bottom. The focus, and for a tab bar the current tab, stay where the
// letter took them.
void expectAltLetterReaches(QWidget& window, const Mnemonic& mnemonic, const std::string& where) {
    const std::string what = where + ": Alt+" + QString(mnemonic.letter).toStdString() + " for \"" +
                             mnemonic.text.toStdString() + "\"";
    QObject* owner = mnemonic.owner;
    ASSERT_NE(owner, nullptr) << what;
    const Qt::Key key = keyOf(mnemonic.letter);
    // windowMnemonics records an action only for a menu bar entry, so the expected effect is that
    // its menu pops up.
    if (auto* entry = qobject_cast<QAction*>(owner)) {
        QTest::keyClick(&focusedIn(window), key, Qt::AltModifier);
        QMenu* menu = entry->menu();
        EXPECT_TRUE(
            QTest::qWaitFor([menu] { return QApplication::activePopupWidget() == menu; }, 1000))
            << what << " opened " << describe(QApplication::activePopupWidget()).toStdString();
        closeMenus(window);
    } else if (auto* button = qobject_cast<QAbstractButton*>(owner)) {
        // The letter presses the button down and clicks it a moment later;
        // its signals are held back so that the click does nothing.
        const bool blocked = button->blockSignals(true);
        QTest::keyClick(&focusedIn(window), key, Qt::AltModifier);
        EXPECT_TRUE(button->isDown()) << what;
        // Signals may be let through only once the button is up again: unblocked earlier, the
        // delayed click would reach the program's slots.
        QTest::qWaitFor([button] { return !button->isDown(); }, 1000);
        button->blockSignals(blocked);
    } else if (auto* label = qobject_cast<QLabel*>(owner)) {
        QTest::keyClick(&focusedIn(window), key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), label->buddy()) << what;
    } else if (auto* group = qobject_cast<QGroupBox*>(owner)) {
        QTest::keyClick(&focusedIn(window), key, Qt::AltModifier);
        // The letter of a group box moves the focus to a widget inside it; which one is left open
        // here.
        EXPECT_TRUE(group->isAncestorOf(QApplication::focusWidget())) << what;
    } else if (auto* tabs = qobject_cast<QTabBar*>(owner)) {
        QTest::keyClick(&focusedIn(window), key, Qt::AltModifier);
        EXPECT_EQ(tabs->currentIndex(), mnemonic.tab) << what;
    } else {
        ADD_FAILURE() << what << ": no check for a " << owner->metaObject()->className();
    }
}

// The menu must already be open, since the key is sent to it directly. Three outcomes are told
// apart: an entry with a submenu opens it, an enabled entry closes the menu with itself chosen,
// and a disabled one leaves the menu open.
void expectLetterActivatesEntry(QMenu& menu, const Mnemonic& mnemonic, const std::string& where) {
    const std::string what = where + ": " + QString(mnemonic.letter).toStdString() + " in \"" +
                             readText(menu.title()).toStdString() + "\" for \"" +
                             mnemonic.text.toStdString() + "\"";
    auto* entry = qobject_cast<QAction*>(mnemonic.owner);
    ASSERT_NE(entry, nullptr) << what;
    // Nothing the entries do happens: their signals are held back, and
    // their checks are put back afterwards. What shows the activation is
    // the menu: it closes on its way to trigger the entry, with the entry
    // chosen.
    std::vector<std::pair<QAction*, bool>> checks;
    // All the menu's actions are held back, not just the one under test, so that a letter landing
    // on the wrong entry triggers nothing either.
    for (QAction* action : menu.actions()) {
        checks.emplace_back(action, action->isChecked());
        action->blockSignals(true);
    }
    // Stays null if the menu never hides. The active action is read in aboutToHide, since by the
    // time keyClick returns the closed menu may no longer have one.
    QAction* chosenAtClose = nullptr;
    const QMetaObject::Connection closing =
        QObject::connect(&menu, &QMenu::aboutToHide,
                         [&menu, &chosenAtClose] { chosenAtClose = menu.activeAction(); });
    QTest::keyClick(&menu, keyOf(mnemonic.letter));
    if (QMenu* submenu = entry->menu()) {
        EXPECT_TRUE(QTest::qWaitFor(
            [submenu] { return QApplication::activePopupWidget() == submenu; }, 1000))
            << what;
    } else if (entry->isEnabled()) {
        EXPECT_FALSE(menu.isVisible()) << what;
        EXPECT_EQ(chosenAtClose, entry)
            << what << " chose \"" << (chosenAtClose ? chosenAtClose->text().toStdString() : "")
            << "\"";
    } else {
        EXPECT_TRUE(menu.isVisible()) << what;
    }
    // The connected lambda refers to a local variable, so the connection must not outlive this
    // call: the next time the menu closed, it would write to a variable that is gone.
    QObject::disconnect(closing);
    for (const auto& [action, checked] : checks) {
        // The check is put back while the signals are still blocked; in the other order, restoring
        // it would itself emit toggled.
        action->setChecked(checked);
        action->blockSignals(false);
    }
    // An opened submenu or a menu left open by a disabled entry is still up here, so each call
    // ends with all popups closed. A caller testing several letters has to open the menu again
    // each time.
    closeMenus(windowOfMenu(menu));
}

}  // namespace lumora::testing
