#include "ui/viewer/SaveNameRule.h"

#include <QCoreApplication>

namespace lumora {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("SaveNameRule", text);
}

bool isBlank(uint codePoint) {
    return QChar::category(codePoint) == QChar::Separator_Space;
}

// The tag characters that end an emoji flag (a black flag, the letters of
// its region, the cancel tag): at the end of a name they are part of it.
bool isTagCharacter(uint codePoint) {
    return codePoint >= 0xE0020 && codePoint <= 0xE007F;
}

// What is left out at either end of a name, the user not seeing it.
bool isLeftOutAtTheEnds(uint codePoint) {
    return isBlank(codePoint) ||
           (isInvisibleFormatCharacter(codePoint) && !isTagCharacter(codePoint));
}

uint codePointAt(const QString& text, int index) {
    if (text[index].isHighSurrogate() && index + 1 < text.size() &&
        text[index + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(text[index], text[index + 1]);
    }
    return text[index].unicode();
}

uint codePointBefore(const QString& text, int end) {
    if (text[end - 1].isLowSurrogate() && end >= 2 && text[end - 2].isHighSurrogate()) {
        return QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
    }
    return text[end - 1].unicode();
}

int lengthOf(uint codePoint) {
    return QChar::requiresSurrogates(codePoint) ? 2 : 1;
}

QString withoutWhatIsLeftOutAtTheEnds(const QString& text) {
    int start = 0;
    int end = text.size();
    while (start < end && isLeftOutAtTheEnds(codePointAt(text, start))) {
        start += lengthOf(codePointAt(text, start));
    }
    while (end > start && isLeftOutAtTheEnds(codePointBefore(text, end))) {
        end -= lengthOf(codePointBefore(text, end));
    }
    return text.mid(start, end - start);
}

bool showsSomething(const QString& text) {
    for (const uint codePoint : text.toUcs4()) {
        if (!isBlank(codePoint) && !isInvisibleFormatCharacter(codePoint)) return true;
    }
    return false;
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

QString characterRefusal(const QString& typed) {
    for (const QChar character : typed) {
        if (!isRefusedNameCharacter(character)) continue;
        return translated(
                   "Nothing was saved: the file name \"%1\" holds %2, which has no place "
                   "in a file name.\n\nPlease type the name without it.")
            .arg(shownName(typed), refusedCharacterName(character));
    }
    return QString();
}

QString nameRefusal(const QString& name, const QString& extension) {
    if (!showsSomething(stemOf(name, extension))) {
        return translated(
            "Nothing was saved: the file name is empty once its extension, its "
            "blanks and its invisible characters are left out.\n\nPlease type a "
            "name.");
    }
    if (name.startsWith(QLatin1Char('.'))) {
        return translated(
                   "Nothing was saved: the file name \"%1\" begins with a dot, which would "
                   "hide the file: the Load dialogs and the preset and profile menus do not "
                   "list hidden files.\n\nPlease type a name that does not begin with a "
                   "dot.")
            .arg(name);
    }
    return QString();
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

bool isInvisibleFormatCharacter(uint codePoint) {
    if (QChar::category(codePoint) != QChar::Other_Format) return false;
    // The marks that stand before digits (number signs, the end of an ayah)
    // draw a sign over them.
    const bool prependedMark = (codePoint >= 0x0600 && codePoint <= 0x0605) ||
                               codePoint == 0x06DD || codePoint == 0x070F || codePoint == 0x0890 ||
                               codePoint == 0x0891 || codePoint == 0x08E2 || codePoint == 0x110BD ||
                               codePoint == 0x110CD;
    return !prependedMark;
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
    const QString badCharacter = characterRefusal(typed);
    if (!badCharacter.isEmpty()) return refused(badCharacter);
    const QString name = withoutWhatIsLeftOutAtTheEnds(typed);
    const QString badName = nameRefusal(name, extension);
    if (!badName.isEmpty()) return refused(badName);
    return {chosenPath.left(nameStart) + name, QString()};
}

}  // namespace lumora
