#include "ui/viewer/SaveNameRule.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

namespace lumora {
namespace {

const QString kFolder = QStringLiteral("/data/presets/");

QString emptyRefusal() {
    return "Nothing was saved: the file name is empty once its extension and the blanks around "
           "it are left out.\n\nPlease type a name.";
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
        {"..lfp", "..lfp"},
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

}  // namespace
}  // namespace lumora
