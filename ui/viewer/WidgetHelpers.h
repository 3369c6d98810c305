#pragma once

#include <QBrush>
#include <QColor>
#include <QFileDialog>
#include <QFont>
#include <QString>

#include "ui/viewer/DialogHooks.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace lumora {

// Small helpers shared by the forms and widgets of the user interface.

// Width of the button's text in its font plus room for the icon: +12 without
// an icon, + icon width + 16 with one.
int buttonContentWidth(QAbstractButton* button);

// The width a one-line label needs to show text whole in its font: the width
// it lays the text out in (which may round a pixel above the sum of the
// characters' advances) with its frame, margins and indent.
int labelWidthFor(const QLabel* label, const QString& text);

// Raises width to the widest buttonContentWidth of the container's direct,
// not hidden button children.
void maxButtonWidth(QWidget* container, int& width);

// Lays the container's visible direct button children out left to right in
// their current x order, each buttonWidth wide with 4 pixels after it, pads
// their texts and fixes the container's width to the row's width.
void arrangeButtonsInRow(QWidget* container, int buttonWidth);

// Centres the button's text with spaces over the room left beside its icon
// (the odd space goes after the text); nothing is added when there is none.
void padButtonText(QAbstractButton* button);

// Moves the widget to the centre of the primary screen's work area size
// (the area's origin is not added).
void centerOnDesktop(QWidget* widget);

// True while a Ctrl key is held. Key events carry their own modifiers;
// this asks the keyboard, for code that runs outside a key event.
bool isCtrlKeyDown();
// Replaces the keyboard query of isCtrlKeyDown (null restores it) and returns
// the probe before; for platforms that report no keys, such as offscreen.
using CtrlKeyProbe = bool (*)();
CtrlKeyProbe setCtrlKeyProbe(CtrlKeyProbe probe);

// The font the forms are laid out for. An application that the plug-in
// creates itself uses it; a host's own application keeps its look.
QFont defaultApplicationFont();

// The brush's colour; for a texture brush the rounded mean colour of its
// image, opaque.
QColor averageBrushColor(const QBrush& brush);

// Registers a custom event type once: sets type to the next free user event
// type while it is 0, otherwise leaves it.
void registerCustomEventType(int& type);

// The parent for a dialog or message box: parent when given; null when
// keepNull is set; else the application's active window (which may be null).
QWidget* dialogParent(QWidget* parent, bool keepNull);

// Repaints the top-level window of the widget at once (after a native file
// dialog closed over it).
void refreshTopLevelWindow(QWidget* widget);

// File choosers, empty when cancelled. The file to open comes without the
// white space around it; the file to save as typed, for the save-name rule
// (SaveNameRule.h) to judge, having passed judge when one is given
// (SaveAnswerJudge, DialogHooks.h).
QString askOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options);
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter,
                        QFileDialog::Options options, const SaveAnswerJudge& judge = {});

// Resource path of a progress indicator frame for the fraction done:
// frames "15" (nothing done) down to "00" (done), "_hole" for -1,
// "_hole_start" for -2 and a null string for -3.
QString progressIconPath(float progress, const QString& baseName);

}  // namespace lumora
