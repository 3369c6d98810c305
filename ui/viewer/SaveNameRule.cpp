#include "ui/viewer/SaveNameRule.h"

#include <QCoreApplication>

namespace lumora {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("SaveNameRule", text);
}

bool isBlank(QChar character) {
    return character.category() == QChar::Separator_Space;
}

QString withoutSurroundingBlanks(const QString& text) {
    int start = 0;
    int end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

bool isLineBreak(QChar character) {
    switch (character.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// The name on one line, each refused character shown as the replacement
// character.
QString shownName(QString name) {
    for (QChar& character : name) {
        if (isRefusedNameCharacter(character)) character = QChar::ReplacementCharacter;
    }
    return name;
}

// The name without "." + extension (in any case) at its end.
QString stemOf(const QString& name, const QString& extension) {
    const QString ending = QLatin1Char('.') + extension;
    if (extension.isEmpty() || !name.endsWith(ending, Qt::CaseInsensitive)) return name;
    return name.left(name.size() - ending.size());
}

SaveNameCheck refused(const QString& why) {
    return {QString(), why};
}

}  // namespace

bool isRefusedNameCharacter(QChar character) {
    switch (character.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

QString refusedCharacterName(QChar character) {
    if (character == QLatin1Char('\t')) return translated("a tab");
    if (isLineBreak(character)) return translated("a line break");
    const QString code =
        QString::number(character.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return translated("the control character U+%1").arg(code);
}

SaveNameCheck checkSaveName(const QString& chosenPath, const QString& extension) {
    const int nameStart = chosenPath.lastIndexOf(QLatin1Char('/')) + 1;
    const QString typed = chosenPath.mid(nameStart);
    for (const QChar character : typed) {
        if (!isRefusedNameCharacter(character)) continue;
        return refused(translated("Nothing was saved: the file name \"%1\" holds %2, which has no "
                                  "place in a file name.\n\nPlease type the name without it.")
                           .arg(shownName(typed), refusedCharacterName(character)));
    }
    const QString name = withoutSurroundingBlanks(typed);
    if (withoutSurroundingBlanks(stemOf(name, extension)).isEmpty()) {
        return refused(
            translated("Nothing was saved: the file name is empty once its extension and the "
                       "blanks around it are left out.\n\nPlease type a name."));
    }
    return {chosenPath.left(nameStart) + name, QString()};
}

}  // namespace lumora
