#pragma once

#include <QString>

namespace lumora {

// What a name typed for a file to save must be, checked in this one place
// for every file the window saves (presets, profiles, camera data) before
// anything is written. The save goes where the dialog's answer points: a
// path typed into the dialog (a subfolder and a name, a whole path) is taken
// as every file dialog takes it, and only its last part, the name, is
// judged; the folders on the way are the writer's to judge (a missing one
// is told when the save fails). The name:
// - is free of tabs, line breaks and other control characters, which a
//   name cannot show;
// - shows something once its extension, its blanks and its invisible
//   format characters (a zero-width space, a byte order mark, a soft hyphen)
//   are left out: a name of blanks would make a hidden ".lfp" that no
//   dialog lists;
// - does not begin with a dot, which hides the file from the Load
//   dialogs and from the preset and profile menus.
// The blanks and invisible format characters around an otherwise good name
// are left out, as the user cannot see them; those inside it are kept, as
// scripts need joiners between letters.
struct SaveNameCheck {
    // The path to write: the folder and the name without what is left out
    // around it; empty when the name is refused.
    QString path;
    // Why the name cannot be used, as the user is told; empty when it can.
    QString refusal;
};

// chosenPath is the save dialog's answer: the folders and the name typed;
// extension (without the dot) is the one the file gets, so that a name that
// is only ".lfp" counts as empty.
SaveNameCheck checkSaveName(const QString& chosenPath, const QString& extension);

// How the refusal names a character a name cannot hold: "a tab", "a line
// break" or "the control character U+0001".
QString refusedCharacterName(QChar character);
// Whether a name may not hold the character: a control character (C0, DEL,
// C1) or a line or paragraph separator.
bool isRefusedNameCharacter(QChar character);
// Whether the code point is an invisible format character (category Cf),
// less the marks that stand before digits and draw a sign of their own
// (U+0600 to U+0605 and their like).
bool isInvisibleFormatCharacter(uint codePoint);

}  // namespace lumora
