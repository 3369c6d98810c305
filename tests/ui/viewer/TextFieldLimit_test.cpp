#include "ui/viewer/TextFieldLimit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <memory>
#include <string>

namespace lumora {
namespace {

const QString kU2 = QString::fromUtf8("\xC3\x9C");          // Ü, 2 bytes
const QString kU3 = QString::fromUtf8("\xE2\x82\xAC");      // €, 3 bytes
const QString kU4 = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes, 2 UTF-16 units

TEST(TextFieldLimit, FittingTextEndsBetweenWholeLetters) {
    for (const QString& letter : {QStringLiteral("a"), kU2, kU3, kU4}) {
        const int width = letter.toUtf8().size();
        const QString text = letter + letter + letter;
        for (int bytes = 0; bytes <= 3 * width + 1; ++bytes) {
            const int whole = std::min(bytes / width, 3);
            EXPECT_EQ(storedFittingText(text, bytes), text.left(whole * letter.size()))
                << width << "-byte letters in " << bytes << " bytes";
        }
    }
    EXPECT_EQ(storedByteCount(kU2 + kU3 + kU4 + "a"), 10);
}

// An insertion keeps the text around it and loses its own end; a text that
// does not fit without it loses its end.
TEST(TextFieldLimit, InsertionsLoseTheirOwnEnd) {
    const struct {
        const char* what;
        QString text;
        int from, to, maxBytes;
        QString fitted;
    } rows[] = {
        {"fits", "abcdef", 2, 4, 6, "abcdef"},
        {"at the end", "abcdef", 3, 6, 4, "abcd"},
        {"in the middle", "abXYZcd", 2, 5, 5, "abXcd"},
        {"in the middle of a field already full", "abXcd", 2, 3, 4, "abcd"},
        {"at the start", "XYZabc", 0, 3, 4, "Xabc"},
        {"2-byte letters", "ab" + kU2 + kU2 + "c", 2, 4, 5, "ab" + kU2 + "c"},
        {"a 4-byte letter is kept whole or not at all", "a" + kU4 + "b", 1, 3, 4, "ab"},
        {"the rest alone too long", "abcdef", 6, 6, 3, "abc"},
    };
    for (const auto& row : rows) {
        const FittedText fitted = fitInsertion(row.text, row.from, row.to, row.maxBytes);
        EXPECT_EQ(fitted.text, row.fitted) << row.what;
        EXPECT_EQ(fitted.cut(), row.fitted != row.text) << row.what;
        EXPECT_EQ(row.text.left(fitted.removeFrom) + row.text.mid(fitted.removeTo), fitted.text)
            << row.what;
    }
}

TEST(TextFieldLimit, ChangedRangeNeverSplitsALetter) {
    const struct {
        QString before, now;
        int from, to;
    } rows[] = {
        {"abc", "abXYc", 2, 4},
        {"", "abc", 0, 3},
        {"abc", "abc", 3, 3},
        // Both 4-byte letters share their first UTF-16 unit.
        {"a" + kU4, "a" + kU4.left(1) + QChar(0xDD1F) + kU4, 1, 3},
        {kU4 + "b", QString(kU4.left(1)) + QChar(0xDD1F) + kU4 + "b", 0, 2},
    };
    for (const auto& row : rows) {
        int from = -1, to = -1;
        changedRange(row.before, row.now, &from, &to);
        EXPECT_EQ(from, row.from) << row.now.toStdString();
        EXPECT_EQ(to, row.to) << row.now.toStdString();
    }
}

// The hint goes below its editor, above it where the screen ends below, and
// never across an edge of the screen.
TEST(TextFieldLimit, HintStaysWholeOnTheScreen) {
    const QRect screen(100, 50, 1000, 700);  // a second screen's place
    const QSize editor(200, 30), hint(380, 40);
    const struct {
        const char* what;
        QPoint editorAt;
        QPoint hintAt;
    } rows[] = {
        {"room below and to the right", {300, 200}, {300, 230}},
        {"at the right edge", {1000, 200}, {720, 230}},
        {"at the bottom edge", {300, 720}, {300, 680}},
        {"in the bottom right corner", {1000, 720}, {720, 680}},
        {"left of the screen", {40, 200}, {100, 230}},
        {"above the screen", {300, 0}, {300, 50}},
    };
    for (const auto& row : rows) {
        const QPoint at = hintPlace(row.editorAt, editor, hint, screen);
        EXPECT_EQ(at, row.hintAt) << row.what;
        EXPECT_TRUE(screen.contains(QRect(at, hint))) << row.what;
    }
    // Wider than the screen: from its left edge.
    EXPECT_EQ(hintPlace({300, 200}, editor, QSize(1200, 40), screen).x(), 100);
}

// The editors take no more than the field keeps, whatever sets their text,
// and the limit goes with an editor that is deleted.
TEST(TextFieldLimit, EditorsKeepTheirTextWithinTheField) {
    QWidget window;
    auto* line = new QLineEdit(&window);
    auto* box = new QPlainTextEdit(&window);
    TextFieldLimit* lineLimit = TextFieldLimit::attach(line, 5);
    TextFieldLimit* boxLimit = TextFieldLimit::attach(box, 5);
    window.show();
    QSignalSpy lineCuts(lineLimit, &TextFieldLimit::textCut);
    QSignalSpy boxCuts(boxLimit, &TextFieldLimit::textCut);

    line->insert("ab" + kU2 + kU2);
    box->insertPlainText("ab" + kU2 + kU2);
    EXPECT_EQ(line->text(), "ab" + kU2);
    EXPECT_EQ(box->toPlainText(), "ab" + kU2);
    EXPECT_EQ(lineCuts.count(), 1);
    EXPECT_EQ(boxCuts.count(), 1);
    ASSERT_NE(boxLimit->hint(), nullptr);
    EXPECT_TRUE(boxLimit->hint()->isVisible());

    // Typed in the middle: the letter after the cursor stays.
    line->setText("abcd");
    line->setCursorPosition(2);
    line->insert("XY");
    EXPECT_EQ(line->text(), "abXcd");
    EXPECT_EQ(line->cursorPosition(), 3);

    delete box;
    delete line;
    QApplication::processEvents();
}

}  // namespace
}  // namespace lumora
