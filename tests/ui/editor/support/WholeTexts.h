#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace lumora::testing {

// One text a widget shows: the room it needs to show it whole, by the
// widget's own size hint with the style's margins (or, where a widget draws
// its text into a part of itself, by that part), and the room it has.
struct TextRoom {
    const QWidget* widget = nullptr;
    QString kind;
    QString text;
    QSize needed;
    QSize given;

    bool whole() const {
        return needed.width() <= given.width() && needed.height() <= given.height();
    }
};

// Every text the widgets under top (top included) that are shown with it
// show: labels (one line or wrapped), check boxes, radio, push and tool
// buttons, the titles of group boxes (Qt's and the flat ones), the tabs of
// each tab bar, every entry of each combo box (each may be the one shown),
// read-only fields and spin boxes.
std::vector<TextRoom> shownTextRooms(QWidget& top);

// Expects each of shownTextRooms(top) whole, naming where, the widget, the
// text and both sizes; returns how many texts were checked.
int expectTextsWhole(QWidget& top, const std::string& where);

// Runs run once with each theme on (reduced: the reduced-brightness one),
// for windows made in that theme; run may call switchTheme to turn the
// other theme on while its windows are open, and again to turn it off.
// Leaves the normal theme on.
void inEveryThemeMadeAndSwitched(
    const std::function<void(bool reduced, const std::function<void()>& switchTheme)>& run);

}  // namespace lumora::testing
