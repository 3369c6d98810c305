// Names a user cannot have meant, typed into the save dialog of each file
// the window saves (a filter preset, a profile, a profile's camera data),
// through the window's own buttons and caption: refused, naming why, and
// nothing written; an ordinary name, also with blanks around it, saves as
// before.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <string>
#include <vector>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/FileNameEditWithPopup.h"

namespace lumora {
namespace {

enum class Target { preset, profile, cameraData };

struct TargetInfo {
    Target target;
    const char* name;
    const char* extension;  // the one the dialog adds
    const char* ending;     // of the file written
};

const TargetInfo kTargets[] = {{Target::preset, "preset", "lfp", ".lfp"},
                               {Target::profile, "profile", "dnp", ".dnp"},
                               {Target::cameraData, "camera data", "dnp", ".dnp.tif"}};

// A name the rule refuses, and the words that must name why.
struct RefusedName {
    QString typed;
    std::string why;
};

std::vector<RefusedName> refusedNames(const QString& extension) {
    const std::string empty = "is empty once its extension and the blanks around it are left out";
    std::vector<RefusedName> names = {
        {"", empty},
        {"." + extension, empty},
        {" ." + extension.toUpper() + " ", empty},
        {" ", empty},
        {"   ", empty},
        {QString(QChar(0x00a0)) + " " + QChar(0x3000), empty},
        {"\t", "holds a tab"},
        {"Night\tfine", "holds a tab"},
        {"two\nlines", "holds a line break"},
        {"two lines\r\n", "holds a line break"},
        {" Night\n", "holds a line break"},
        {QString("two") + QChar(0x2028) + "lines", "holds a line break"},
    };
    // Every other control character, in the middle of a name.
    for (ushort code = 0x01; code <= 0x7f; code = code == 0x1f ? 0x7f : code + 1) {
        if (code == 0x09 || (code >= 0x0a && code <= 0x0d)) continue;
        const std::string hex =
            QString::number(code, 16).toUpper().rightJustified(4, '0').toStdString();
        names.push_back({QString("a") + QChar(code) + "b", "holds the control character U+" + hex});
    }
    return names;
}

class SaveNamesTest : public testing::ProfilePageFixture {
protected:
    SaveNamesTest() : ProfilePageFixture("SaveNames") {}

    void SetUp() override {
        open(320, 240);
        testing::markProfileBuilt(task);
        // Camera data to export, as a profile built from a camera's frame has.
        const char exif[] = "II*\0camera";
        task.profile->exif.allocate(sizeof exif);
        std::memcpy(task.profile->exif.data, exif, sizeof exif);
        form->updateControlsState();
        QApplication::processEvents();
        folder = environment_.root() + "/saves";
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // Saves target as a user does, the save dialog answering folder/typed:
    // the save button of the preset or profile panel, or for camera data a
    // double click with Shift and Alt on the "Device Name and Mode" caption.
    void save(Target target, const QString& typed) {
        const QString path = folder + "/" + typed;
        switch (target) {
            case Target::preset:
                clickFileButton(FileButton::savePreset, path);
                break;
            case Target::profile:
                clickFileButton(FileButton::saveProfile, path);
                break;
            case Target::cameraData:
                QTest::mouseClick(form->modeTabs->tabBar(), Qt::LeftButton, Qt::NoModifier,
                                  form->modeTabs->tabBar()->tabRect(0).center());
                chosenFiles = {path};
                QTest::mouseDClick(page->simplePanel->deviceNameAndModeCaptionLabel, Qt::LeftButton,
                                   Qt::ShiftModifier | Qt::AltModifier);
                QApplication::processEvents();
                break;
        }
    }

    QStringList filesInFolder() const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    }

    // The names the profile and preset fields of both modes show, in order.
    std::string shownNames() const {
        QStringList shown;
        for (const auto* field : form->findChildren<FileNameEditWithPopup*>()) {
            shown << field->label()->text();
        }
        shown.sort();
        return shown.join(" | ").toStdString();
    }

    QString folder;
};

TEST_F(SaveNamesTest, NamesAUserCannotHaveMeantAreRefusedNamingWhyAndNothingIsWritten) {
    const std::string shownBefore = shownNames();
    for (const TargetInfo& target : kTargets) {
        const std::vector<RefusedName> names = refusedNames(target.extension);
        ASSERT_EQ(names.size(), 12u + 31u - 5u + 1u);
        for (const RefusedName& name : names) {
            const std::string where = std::string(target.name) + ", \"" + name.typed.toStdString() +
                                      "\" (" + name.why + ")";
            messages.clear();
            save(target.target, name.typed);
            ASSERT_EQ(messages.size(), 1u) << where;
            const std::string text = messages[0].text.toStdString();
            EXPECT_EQ(text.rfind("Nothing was saved: the file name ", 0), 0u) << where << text;
            EXPECT_NE(text.find(name.why), std::string::npos) << where << text;
            EXPECT_EQ(text.find('\t'), std::string::npos) << where;
            EXPECT_EQ(QString::fromStdString(text).count('\n'), 2) << where << ": one line each";
            EXPECT_EQ(filesInFolder().join(" | ").toStdString(), "") << where;
            EXPECT_EQ(shownNames(), shownBefore) << where;
        }
    }
}

// The refusal in the system's own box, as the user sees it: its whole text
// inside the box, the name on one line.
TEST_F(SaveNamesTest, TheRefusalShowsWholeInItsBox) {
    DialogHooks hooks = setDialogHooks(DialogHooks());
    hooks.messageBox = nullptr;
    setDialogHooks(hooks);
    QString shownText;
    QTimer poll;
    poll.setInterval(10);
    const int loopLevel = QThread::currentThread()->loopLevel();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || QThread::currentThread()->loopLevel() <= loopLevel) return;
        poll.stop();
        QApplication::processEvents();  // the box laid out as shown
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text() != box->text()) continue;
            shownText = label->text();
            const QRect area(label->mapTo(box, QPoint(0, 0)), label->size());
            EXPECT_TRUE(box->rect().contains(area));
            const QRect room = label->contentsRect();
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, label->text());
            EXPECT_GE(room.height(), needed.height());
        }
        EXPECT_TRUE(box->grab().save(testing::artefactPath("save-name-refused.png")));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start();
    save(Target::preset, "two\nlines");
    EXPECT_EQ(shownText,
              "Nothing was saved: the file name \"two" + QString(QChar::ReplacementCharacter) +
                  "lines\" holds a line break, which has no place in a file name.\n\nPlease "
                  "type the name without it.");
    EXPECT_EQ(filesInFolder().join(" | ").toStdString(), "");
}

TEST_F(SaveNamesTest, AnOrdinaryNameSavesAsBeforeAndBlanksAroundItAreLeftOut) {
    const struct {
        QString typed;
        QString saved;  // without the ending
    } names[] = {
        {"Night", "Night"}, {"  Night at 8 ", "Night at 8"}, {"Salt&Pepper", "Salt&Pepper"}};
    for (const TargetInfo& target : kTargets) {
        for (const auto& name : names) {
            const std::string where = std::string(target.name) + ", " + name.typed.toStdString();
            messages.clear();
            save(target.target, name.typed);
            EXPECT_TRUE(messages.empty()) << where << messages[0].text.toStdString();
            EXPECT_EQ(filesInFolder().join(" | "), name.saved + target.ending) << where;
            if (target.target != Target::cameraData) {
                EXPECT_NE(shownNames().find(name.saved.toStdString()), std::string::npos) << where;
            }
            QFile::remove(folder + "/" + name.saved + target.ending);
        }
    }
}

}  // namespace
}  // namespace lumora
