#pragma once

#include <QString>

class QWidget;

namespace lumora {

// Asks for the file to save through the save dialog and returns the path
// written to: the dialog's answer, a path typed into it included, with
// ".ext" added unless it already ends so (any letter case), then
// suffixAfterExt. A name the save-name rule refuses (SaveNameRule.h) is
// told why, in a box over parent's window, and nothing is written; the
// blanks and invisible characters around a good name are left out. The
// dialog confirmed replacing only the name it returned, so when the final
// path is another one that exists the user is asked before it is replaced.
// Empty when the dialog was cancelled, the name refused or the user
// declined.
QString askSaveFileNameWithSuffix(QWidget* parent, const QString& caption, const QString& proposal,
                                  const QString& filter, const QString& ext,
                                  const QString& suffixAfterExt = QString());

}  // namespace lumora
