// Every message box that names a file, opened through the window's buttons
// with the system's own box (no answering hook), for a 400-character path
// with no space to break at, one with spaces and accents and one that looks
// like markup: the whole text is laid out inside the box, as plain text,
// and a screenshot of each box is kept.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <functional>
#include <string>

#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

constexpr int kPathLength = 400;

// A path of exactly kPathLength characters under root, in folders named
// after word, which does not exist.
QString longMissingPath(const QString& root, const QString& word, const QString& ext) {
    QString path = root;
    while (path.size() + 1 + word.size() + 1 + ext.size() < kPathLength) path += '/' + word;
    path += '/';
    path += QString(kPathLength - path.size() - 1 - ext.size(), QLatin1Char('z'));
    return path + '.' + ext;
}

// The least height the text needs at width: every line filled to the
// edge, broken anywhere.
int leastHeightNeeded(const QString& text, const QFont& font, int width) {
    const QRect bounds =
        QFontMetrics(font).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWrapAnywhere, text);
    return bounds.height();
}

// The box shows the whole text naming `name`: one visible label holds it,
// lies inside the box, and is at least as tall as the text broken anywhere
// at its width (a label that keeps a long path on one line, cut at the
// edge, is not); the box fits on the screen.
void expectWholeText(QWidget& window, const QString& name, const QString& shot) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    ASSERT_NE(box, nullptr);
    QLabel* shown = nullptr;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(name)) {
            EXPECT_EQ(shown, nullptr) << "the text is shown once";
            shown = label;
        }
    }
    ASSERT_NE(shown, nullptr) << "a visible label shows the name";
    EXPECT_EQ(shown->text(), box->text());
    EXPECT_EQ(shown->textFormat(), Qt::PlainText) << "a name is never taken for markup";
    const QRect area(shown->mapTo(box, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(box->rect().contains(area)) << "the text lies inside the box";
    const QRect text = shown->contentsRect();
    EXPECT_GE(text.height(), leastHeightNeeded(shown->text(), shown->font(), text.width()))
        << "at " << text.width() << " pixels";
    EXPECT_LE(box->width(), QApplication::primaryScreen()->availableGeometry().width());
    EXPECT_TRUE(box->grab().save(testing::artefactPath(shot))) << shot.toStdString();
}

class LongNamesInMessagesTest : public testing::ProfilePageFixture {
protected:
    LongNamesInMessagesTest() : ProfilePageFixture("LongNamesInMessages") {
        // The system's boxes, the file dialogs still answered.
        DialogHooks hooks = setDialogHooks(DialogHooks());
        hooks.messageBox = nullptr;
        setDialogHooks(hooks);
    }
};

TEST_F(LongNamesInMessagesTest, EveryBoxNamingAFileShowsItsWholeText) {
    openWithProfile();
    const QString root = environment_.root();
    struct Box {
        const char* name;
        FileButton button;
        bool existingFile;  // the save question about a file that exists
    };
    const Box boxes[] = {
        {"load-preset-failure", FileButton::loadPreset, false},
        {"save-preset-failure", FileButton::savePreset, false},
        {"load-profile-failure", FileButton::loadProfile, false},
        {"save-profile-failure", FileButton::saveProfile, false},
        {"replace-preset-question", FileButton::savePreset, true},
        {"replace-profile-question", FileButton::saveProfile, true},
    };
    struct Word {
        const char* name;
        QString text;
    };
    const Word words[] = {
        {"one-word", QString(120, QLatin1Char('n'))},
        {"spaces-accents", QString::fromUtf8("Große Nächte über dem Fluss")},
        {"markup", "<b>bold & <i>x"},
    };
    for (const Box& b : boxes) {
        for (const Word& w : words) {
            SCOPED_TRACE(std::string(b.name) + ", " + w.name);
            const bool preset =
                b.button == FileButton::loadPreset || b.button == FileButton::savePreset;
            const QString ext = preset ? "lfp" : "dnp";
            QString typed = longMissingPath(root, w.text, ext);
            QString named = QDir::toNativeSeparators(typed);
            if (b.existingFile) {
                // A file's name has at most 255 bytes: the longest that fits.
                QString name = w.text;
                while (name.toUtf8().size() + w.text.toUtf8().size() + 5 < 250) name += w.text;
                QDir().mkpath(root + "/existing");
                typed = root + "/existing/" + name;
                named = name + '.' + ext;
                ASSERT_TRUE(QFile(typed + '.' + ext).open(QIODevice::WriteOnly));
            }
            const QString shot = QString("long-name-%1-%2.png").arg(b.name, w.name);
            testing::NextWindowOnTop box(
                [&](QWidget& window) { expectWholeText(window, named, shot); });
            clickFileButton(b.button, typed);
            EXPECT_TRUE(box.seen()) << "a message box opened";
        }
    }
}

}  // namespace
}  // namespace lumora
