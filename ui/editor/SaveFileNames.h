#pragma once

#include <QString>

class QWidget;

namespace lumora {

// Asks for the file to save through the save dialog and returns the path
// written to: the dialog's answer, a path typed into it included, taken as
// typed when it ends (in any letter case) with the ending of the file the
// save makes (the last one of ".ext" + suffixAfterExt); otherwise with
// ".ext" added unless it already ends so, then suffixAfterExt. A name the
// save-name rule refuses (SaveNameRule.h) is told why, in a box over
// parent's window, and nothing is written; the blanks and invisible
// characters around a good name are left out. Replacing a file is asked
// about once, naming the file written, before the dialog closes (the
// dialog stays open on No). Empty when the dialog was cancelled, the name
// refused or the user declined.
QString askSaveFileNameWithSuffix(QWidget* parent, const QString& caption, const QString& proposal,
                                  const QString& filter, const QString& ext,
                                  const QString& suffixAfterExt = QString());

// The file a save writes for a good name by the rule above.
QString savedFileName(const QString& name, const QString& ext, const QString& suffixAfterExt);

}  // namespace lumora
