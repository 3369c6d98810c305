#include "ui/viewer/SaveNameRule.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace lumora {
namespace {

const QString kFolder = QStringLiteral("/data/presets/");

QString emptyRefusal() {
    return "Nothing was saved: the file name is empty once its extension, its blanks and its "
           "invisible characters are left out.\n\nPlease type a name.";
}

QString dotRefusal(const QString& name) {
    return "Nothing was saved: the file name \"" + name +
           "\" begins with a dot, which would hide the file: the Load dialogs and the preset and "
           "profile menus do not list hidden files.\n\nPlease type a name that does not begin "
           "with a dot.";
}

QString text(uint codePoint) {
    return QString::fromUcs4(&codePoint, 1);
}

// Every code point of the format category (Cf), read from the character
// tables rather than listed.
std::vector<uint> formatCharacters() {
    std::vector<uint> found;
    for (uint codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (QChar::category(codePoint) == QChar::Other_Format) found.push_back(codePoint);
    }
    return found;
}

// The signs that stand before digits: format characters that draw.
bool isPrependedMark(uint codePoint) {
    const uint marks[] = {0x0600, 0x0601, 0x0602, 0x0603, 0x0604,  0x0605, 0x06DD,
                          0x070F, 0x0890, 0x0891, 0x08E2, 0x110BD, 0x110CD};
    return std::find(std::begin(marks), std::end(marks), codePoint) != std::end(marks);
}

bool isTag(uint codePoint) {
    return codePoint >= 0xE0020 && codePoint <= 0xE007F;
}

void expectRefused(const QString& typed, const QString& refusal, const std::string& where) {
    const SaveNameCheck check = checkSaveName(kFolder + typed, "lfp");
    EXPECT_EQ(check.path, QString()) << where;
    EXPECT_EQ(check.refusal, refusal) << where;
}

void expectSavedAs(const QString& typed, const QString& name, const std::string& where) {
    const SaveNameCheck check = checkSaveName(kFolder + typed, "lfp");
    EXPECT_EQ(check.refusal, QString()) << where;
    EXPECT_EQ(check.path, kFolder + name) << where;
}

std::string hex(uint codePoint) {
    return "U+" + QString::number(codePoint, 16).toUpper().rightJustified(4, '0').toStdString();
}

QString characterRefusal(const QString& shownName, const QString& character) {
    return "Nothing was saved: the file name \"" + shownName + "\" holds " + character +
           ", which has no place in a file name.\n\nPlease type the name without it.";
}

// Every control character (C0 but NUL, DEL, C1) and the Unicode line and
// paragraph separators, each at the start, in the middle and at the end of
// a name: refused, named, and shown on one line.
TEST(SaveNameRule, EveryControlCharacterAnywhereIsRefusedAndNamed) {
    std::vector<ushort> refused;
    for (ushort code = 0x01; code <= 0x1f; ++code) refused.push_back(code);
    for (ushort code = 0x7f; code <= 0x9f; ++code) refused.push_back(code);
    refused.push_back(0x2028);
    refused.push_back(0x2029);
    for (const ushort code : refused) {
        const QChar character(code);
        QString named = QStringLiteral("the control character U+%1")
                            .arg(QString::number(code, 16).toUpper().rightJustified(4, '0'));
        if (code == 0x09) named = "a tab";
        if ((code >= 0x0a && code <= 0x0d) || code == 0x85 || code == 0x2028 || code == 0x2029) {
            named = "a line break";
        }
        EXPECT_TRUE(isRefusedNameCharacter(character)) << code;
        EXPECT_EQ(refusedCharacterName(character), named) << code;
        const QString shown(QChar::ReplacementCharacter);
        const struct {
            QString typed;
            QString shown;
        } names[] = {{character + QString("Night"), shown + "Night"},
                     {"two" + QString(character) + "lines", "two" + shown + "lines"},
                     {"Night" + QString(character), "Night" + shown}};
        for (const auto& name : names) {
            const SaveNameCheck check = checkSaveName(kFolder + name.typed, "lfp");
            EXPECT_TRUE(check.path.isEmpty()) << code;
            EXPECT_EQ(check.refusal, characterRefusal(name.shown, named)) << code;
        }
    }
}

// Names with nothing in them once the blanks (of every width) and the
// extension are left out.
TEST(SaveNameRule, ANameOfBlanksOrOnlyTheExtensionIsRefusedAsEmpty) {
    const QString empties[] = {"",
                               " ",
                               "   ",
                               QString(QChar(0x00a0)),
                               QString(QChar(0x3000)) + " " + QChar(0x2003),
                               ".lfp",
                               ".LFP",
                               "  .lfp",
                               " .lfp ",
                               QString(QChar(0x00a0)) + ".lfp"};
    for (const QString& name : empties) {
        const SaveNameCheck check = checkSaveName(kFolder + name, "lfp");
        EXPECT_TRUE(check.path.isEmpty()) << name.toStdString();
        EXPECT_EQ(check.refusal, emptyRefusal()) << name.toStdString();
    }
}

// A good name keeps its folder and every character of its own; only the
// blanks around it go.
TEST(SaveNameRule, AGoodNameIsKeptWithoutTheBlanksAroundIt) {
    const struct {
        QString typed;
        QString name;
    } cases[] = {
        {"Night", "Night"},
        {"Night.lfp", "Night.lfp"},
        {"strong.iso800", "strong.iso800"},
        {"Salt&Pepper <1>", "Salt&Pepper <1>"},
        {"Nuit d'été", "Nuit d'été"},
        {" Night", "Night"},
        {"Night   ", "Night"},
        {"  Night at 8  ", "Night at 8"},
        {QString(QChar(0x00a0)) + "Night" + QChar(0x3000), "Night"},
        {"Night .lfp", "Night .lfp"},
    };
    for (const auto& c : cases) {
        const SaveNameCheck check = checkSaveName(kFolder + c.typed, "lfp");
        EXPECT_EQ(check.refusal, QString()) << c.typed.toStdString();
        EXPECT_EQ(check.path, kFolder + c.name) << c.typed.toStdString();
    }
    // The folder is the dialog's: only the name is judged.
    EXPECT_EQ(checkSaveName(" folder /Night", "dnp").path, " folder /Night");
    EXPECT_EQ(checkSaveName("Night", "dnp").path, "Night");
}

// Every format character: the invisible ones count for nothing, so that a
// name of them alone (with blanks, with the extension) is empty; around a
// name they go with the blanks, inside it they stay (joiners between
// letters). The tag characters stay at the ends too, as they end an emoji
// flag; the signs before digits draw and count as a name.
TEST(SaveNameRule, EveryFormatCharacterIsLeftOutAroundANameAndKeptInside) {
    const std::vector<uint> all = formatCharacters();
    ASSERT_GE(all.size(), 150u);  // the BMP's 40 or so and the tags
    int invisible = 0;
    for (const uint codePoint : all) {
        const QString c = text(codePoint);
        const std::string where = hex(codePoint);
        if (isPrependedMark(codePoint)) {
            EXPECT_FALSE(isInvisibleFormatCharacter(codePoint)) << where;
            expectSavedAs(c, c, where + " alone");
            expectSavedAs(c + "123", c + "123", where + " before digits");
            continue;
        }
        ++invisible;
        EXPECT_TRUE(isInvisibleFormatCharacter(codePoint)) << where;
        expectRefused(c, emptyRefusal(), where + " alone");
        expectRefused(c + c, emptyRefusal(), where + " twice");
        expectRefused(" " + c + " ", emptyRefusal(), where + " among blanks");
        expectRefused(c + ".lfp", emptyRefusal(), where + " and the extension");
        expectRefused(" " + c + " .LFP", emptyRefusal(), where + ", blanks and the extension");
        const bool kept = isTag(codePoint);
        expectSavedAs(c + "Night", kept ? c + "Night" : "Night", where + " before");
        expectSavedAs("Night" + c, kept ? "Night" + c : "Night", where + " after");
        expectSavedAs(" " + c + "Night" + c + " ", kept ? c + "Night" + c : "Night",
                      where + " around, within blanks");
        expectSavedAs("Ni" + c + "ght", "Ni" + c + "ght", where + " inside");
    }
    EXPECT_GE(invisible, 140);
    // What scripts and emoji need of them, whole.
    const QString needed[] = {
        QString::fromUtf8("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),  // ZWNJ
        QString::fromUtf8("\u0915\u094D\u200D\u0937"),                          // ZWJ
        QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"),        // family
        QString::fromUtf8("Scotland \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063"
                          "\U000E0074\U000E007F"),  // flag
    };
    for (const QString& name : needed) expectSavedAs(name, name, name.toStdString());
}

// Dots at the start of a name hide its file; a name of dots alone is the
// same fault. Every count of dots, with what may stand around them, before
// every kind of rest: refused, naming the dot. Dots at the end or inside
// make a visible file and stay.
TEST(SaveNameRule, ANameBeginningWithADotIsRefusedAndDotsElsewhereStay) {
    const QString around[] = {"", "  ", QString(QChar(0x200B)), QString(QChar(0xFEFF)) + " "};
    const QString rests[] = {"", "Night", " Night", ".lfp", "Night.lfp", "."};
    for (const QString& dots : {QString("."), QString(".."), QString("...")}) {
        for (const QString& edge : around) {
            for (const QString& rest : rests) {
                const QString typed = edge + dots + rest + edge;
                const std::string where = typed.toStdString();
                expectRefused(typed, dotRefusal(dots + rest), where);
                expectSavedAs(edge + "Night" + dots + edge, "Night" + dots, where + " at the end");
                expectSavedAs("Night" + dots + "at 8" + edge, "Night" + dots + "at 8",
                              where + " inside");
            }
        }
    }
    // Only the extension is still an empty name.
    expectRefused(".lfp", emptyRefusal(), ".lfp");
}

// A path typed into the dialog is taken as it points: every way of naming
// another folder (down, deeper, up, a whole path, blanks in a folder's
// name, the dialog's own folder) before every kind of last part. Only the
// last part is judged: a good one keeps every folder as typed, a bad one
// is refused as it is without folders; a trailing slash leaves no name.
TEST(SaveNameRule, APathIsTakenAndOnlyItsLastPartIsJudged) {
    const QString ways[] = {"sub/",        "sub/deeper/", "../", "../other/",
                            "/elsewhere/", " sub /",      "./",  "/data/presets/"};
    const struct {
        QString typed;
        QString name;     // what is saved; empty when refused
        QString refusal;  // the refusal of the last part
    } lastParts[] = {
        {"Night", "Night", QString()},
        {"strong.iso800", "strong.iso800", QString()},
        {" Night . ", "Night .", QString()},
        {QString(QChar(0x200B)) + "Night", "Night", QString()},
        {"", QString(), emptyRefusal()},
        {" .lfp", QString(), emptyRefusal()},
        {".Night", QString(), dotRefusal(".Night")},
        {"..", QString(), dotRefusal("..")},
        {"two\nlines", QString(),
         characterRefusal("two" + QString(QChar::ReplacementCharacter) + "lines", "a line break")},
    };
    for (const QString& way : ways) {
        const QString folders = (way.startsWith('/') ? QString() : kFolder) + way;
        for (const auto& part : lastParts) {
            const QString answer = folders + part.typed;
            const SaveNameCheck check = checkSaveName(answer, "lfp");
            const std::string where = answer.toStdString();
            EXPECT_EQ(check.refusal, part.refusal) << where;
            EXPECT_EQ(check.path, part.name.isEmpty() ? QString() : folders + part.name) << where;
        }
    }
    // A relative answer, and one without folders, keep what they are.
    EXPECT_EQ(checkSaveName("sub/Night", "lfp").path, "sub/Night");
    EXPECT_EQ(checkSaveName("Night", "lfp").path, "Night");
}

}  // namespace
}  // namespace lumora
