#pragma once

#include <QChar>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace lumora::testing {

// Checks of the keyboard on a real window or dialog, generated from its
// widgets: where Tab stops, and which letters Alt (or a letter alone in an
// open menu) reaches. Keys are real key events sent to the focused widget.

// The controls Tab stops at in window: shown, enabled widgets of that
// window that take the focus by Tab and stand in for no other. Of a group
// of radio buttons with one chosen, only that one: Tab enters the group
// there and the arrow keys choose within it.
std::vector<QWidget*> tabStops(QWidget& window);

// Every text and value the window's widgets show (line and text boxes,
// spin and combo boxes, sliders, buttons with their check, labels) and its
// title, one line per widget, in a fixed order.
QStringList shownTextsAndValues(QWidget& window);

// Every shown text box of window (QPlainTextEdit, QTextEdit) passes
// Tab on to the next control instead of typing it.
void expectTextBoxesPassTabOn(QWidget& window, const std::string& where);

// The text boxes pass Tab on (above), and every shown control (button,
// slider, spin or combo box, line or text box, tab bar) is a stop; then
// Tab, then Shift+Tab, each pressed round the whole cycle from the focused
// widget: each round stops at every stop of tabStops once and at nothing
// else, never at a bare container, the Shift+Tab round goes the Tab round's way backwards, and both
// end where they began; nothing the window shows changes. Returns the
// number of stops.
int expectTabCyclesThroughEveryControl(QWidget& window, const std::string& where);

// An underlined letter and what it names.
struct Mnemonic {
    QChar letter;  // upper case
    QString text;
    QPointer<QObject> owner;  // the action, button, label, group box or tab bar
    int tab = -1;             // the tab, for a tab bar
};

// The letters Alt reaches in window: those of its menu bar's shown entries,
// and of its shown buttons, labels with a buddy, group boxes and tabs.
std::vector<Mnemonic> windowMnemonics(QWidget& window);
// The letters of a menu's shown entries, which reach them while it is open.
std::vector<Mnemonic> menuMnemonics(const QMenu& menu);
// One line per letter with more than one owner: "T: &Task | Fil&ter".
QStringList letterClashes(const std::vector<Mnemonic>& mnemonics);

// Presses Alt with the letter on the widget with the focus in window and
// checks that it reaches what the letter names: a menu of the bar opens (and
// is closed again), a button is pressed (its signals held back, so that its
// click does nothing), a label's buddy or a group box takes the focus, a tab
// is chosen.
void expectAltLetterReaches(QWidget& window, const Mnemonic& mnemonic, const std::string& where);

// With menu open, presses the letter alone and checks that it activates the
// entry it names and no other: the menu closes to trigger that entry (the
// entries' signals held back, so that nothing they would do happens), or
// the entry's submenu opens. A disabled entry leaves the menu open. Every
// menu is closed afterwards.
void expectLetterActivatesEntry(QMenu& menu, const Mnemonic& mnemonic, const std::string& where);

// The offscreen platform makes a menu or dialog the active window and
// leaves no window active when it closes, where a window manager gives the
// activation back to the window it came from: this gives it back, so that
// the window's shortcuts take keys again.
void activateAgain(QWidget& window);

// The text without the ampersands that mark a letter, as the user reads it.
QString readText(const QString& text);

}  // namespace lumora::testing
