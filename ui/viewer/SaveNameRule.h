#pragma once

#include <QString>

namespace lumora {

// What a name typed for a file to save must be, checked in this one place
// for every file the window saves (presets, profiles, camera data) before
// anything is written: not empty once the blanks around it are left out
// (a name of blanks would make a hidden ".lfp" that no dialog lists), and
// free of tabs, line breaks and other control characters, which a name
// cannot show. The blanks around an otherwise good name are left out.
struct SaveNameCheck {
    // The path to write: the folder and the name without the blanks around
    // it; empty when the name is refused.
    QString path;
    // Why the name cannot be used, as the user is told; empty when it can.
    QString refusal;
};

// chosenPath is the save dialog's answer: a folder and the name typed;
// extension (without the dot) is the one the file gets, so that a name that
// is only ".lfp" counts as empty.
SaveNameCheck checkSaveName(const QString& chosenPath, const QString& extension);

// How the refusal names a character a name cannot hold: "a tab", "a line
// break" or "the control character U+0001".
QString refusedCharacterName(QChar character);
// Whether a name may not hold the character: a control character (C0, DEL,
// C1) or a line or paragraph separator.
bool isRefusedNameCharacter(QChar character);

}  // namespace lumora
