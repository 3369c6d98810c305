// Every place the window names a preset or profile file, for names with no,
// one and two dots, spaces and letters beyond ASCII, typed with and without
// the extension in the save dialog: the name is shown whole, only the file's
// own extension left out (also a name that looks like markup), and the
// extension the save adds stays.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>

#include "app/LumoraOptions.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/KeyboardChecks.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/viewer/FileNameEditWithPopup.h"

namespace lumora {
namespace {

class ShownFileNamesTest : public testing::ProfilePageFixture {
protected:
    ShownFileNamesTest() : ProfilePageFixture("ShownFileNames") {}

    FileNameEditWithPopup& field(bool preset) {
        if (!preset) return *page->simplePanel->profileNameEdit;
        const CommonEditorPage* preview = form->pages[FiltrationTaskEditorForm::previewPageIndex];
        return *preview->standardPanel->findChild<FileNameEditWithPopup*>("presetNameEdit");
    }

    // The entry the field's folder list shows for path, the list opened with
    // the mouse; with choose, the entry is clicked.
    QString listEntry(bool preset, const QString& path, bool choose, const QString& shot) {
        QString text = "(not listed)";
        testing::NextWindowOnTop list([&](QWidget& popup) {
            auto* menu = qobject_cast<QMenu*>(&popup);
            ASSERT_NE(menu, nullptr);
            if (!shot.isEmpty()) menu->grab().save(testing::artefactPath(shot));
            for (QAction* action : menu->actions()) {
                if (action->data().toString() != path) continue;
                text = testing::readText(action->text());  // as the menu shows it
                if (choose) {
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                                      menu->actionGeometry(action).center());
                }
            }
        });
        QTest::mouseClick(field(preset).navigateButton(), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(list.seen()) << "the list opened";
        return text;
    }

    // The name the next save dialog proposes, the dialog cancelled.
    QString saveProposal(bool preset) {
        fileDialogs.clear();
        clickFileButton(preset ? FileButton::savePreset : FileButton::saveProfile, QString());
        return fileDialogs.empty() ? "(no dialog)" : QFileInfo(fileDialogs.back().dir).fileName();
    }

    // The name proposed for the profile's camera data (Shift+Alt and a
    // double click on the device caption), the dialog cancelled.
    QString cameraDataProposal() {
        clickFileButton(FileButton::loadProfile, QString());  // to the profile tab; cancelled
        giveCameraData();
        fileDialogs.clear();
        QWidget* caption = page->simplePanel->deviceNameAndModeCaptionLabel;
        QTest::mouseDClick(caption, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier);
        QApplication::processEvents();
        return fileDialogs.empty() ? "(no dialog)" : QFileInfo(fileDialogs.back().dir).fileName();
    }
};

TEST_F(ShownFileNamesTest, EveryPlaceShowsTheNameWholeWithoutOnlyItsOwnExtension) {
    openWithProfile();
    const QString root = environment_.root();
    lumoraOptions->presetDir = root + "/presets";
    lumoraOptions->profileDir = root + "/profiles";
    QDir().mkpath(lumoraOptions->presetDir);
    QDir().mkpath(lumoraOptions->profileDir);
    const QString names[] = {
        "strong",
        "strong.iso800",
        "cam.iso800.v2",
        "my strong preset",
        "NIGHT.LFP.DNP.x",
        QString::fromUtf8("Grüße.übung"),
        QString::fromUtf8("夜 景.ä.b"),
        "<b>bold & <i>x.v1",
    };
    int shot = 0;
    for (const bool preset : {true, false}) {
        const QString ext = preset ? "lfp" : "dnp";
        const QString folder = preset ? lumoraOptions->presetDir : lumoraOptions->profileDir;
        for (const QString& name : names) {
            for (const bool typedWithExtension : {true, false}) {
                SCOPED_TRACE((preset ? "preset " : "profile ") + name.toStdString() +
                             (typedWithExtension ? ", typed with the extension" : ""));
                const QString file = folder + '/' + name + '.' + ext;
                QFile::remove(file);
                messages.clear();
                clickFileButton(preset ? FileButton::savePreset : FileButton::saveProfile,
                                typedWithExtension ? file : folder + '/' + name);
                ASSERT_TRUE(QFileInfo::exists(file)) << "saved with the extension added";
                EXPECT_TRUE(messages.empty()) << "nothing to replace";
                // Saved again, typed without the extension: the question names
                // the file whole.
                clickFileButton(preset ? FileButton::savePreset : FileButton::saveProfile,
                                folder + '/' + name);
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].text,
                          name + '.' + ext + " already exists.\nDo you want to replace it?");
                EXPECT_EQ(field(preset).label()->text(), name);
                EXPECT_EQ(field(preset).label()->textFormat(), Qt::PlainText);
                EXPECT_EQ(field(preset).label()->toolTip(),
                          QDir::toNativeSeparators(folder + '/' + name));
                EXPECT_EQ(saveProposal(preset), name);
                if (!preset) EXPECT_EQ(cameraDataProposal(), name);
                const QString shotName =
                    typedWithExtension ? QString("shown-names-list-%1.png").arg(shot++) : QString();
                EXPECT_EQ(listEntry(preset, file, false, shotName), name);
                // Chosen from the list once another file is loaded.
                EXPECT_EQ(listEntry(preset, folder + "/strong." + ext, true, QString()), "strong");
                EXPECT_EQ(listEntry(preset, file, true, QString()), name);
                EXPECT_EQ(field(preset).label()->text(), name);
            }
        }
    }
}

}  // namespace
}  // namespace lumora
