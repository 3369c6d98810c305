#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/DirEdit.h"
#include "ui/viewer/FileNameEditWithPopup.h"

namespace lumora {
namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

QStringList texts(const QMenu* menu) {
    QStringList result;
    for (const QAction* action : menu->actions()) result << action->text();
    return result;
}

TEST(DirEdit, PlaceholderShowsWhileEmptyAndUnused) {
    QWidget window;
    auto* other = new QPushButton("other", &window);
    auto* edit = new DirEdit(&window);
    edit->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    LineEditEx* line = edit->lineEdit();
    EXPECT_EQ(line->text(), "Please specify a valid folder");
    EXPECT_EQ(line->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(edit->dir(), "");

    line->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(line->text(), "");
    EXPECT_NE(line->palette().color(QPalette::Text), QColor(Qt::red));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(line->text(), "Please specify a valid folder");
    EXPECT_EQ(edit->dir(), "");
}

TEST(DirEdit, TypedAndSetFolders) {
    DirEdit edit;
    int changes = 0;
    QObject::connect(&edit, &DirEdit::dirChanged, [&changes] { ++changes; });
    edit.lineEdit()->setFocus();
    edit.lineEdit()->clear();
    QTest::keyClicks(edit.lineEdit(), "/data/clips/");
    EXPECT_EQ(changes, 12);  // one per key
    EXPECT_EQ(edit.dir(), "/data/clips");
    EXPECT_EQ(edit.lineEdit()->text(), "/data/clips/");

    // '\' is a name character here: it stays.
    edit.lineEdit()->clear();
    QTest::keyClicks(edit.lineEdit(), "a\\b");
    EXPECT_EQ(edit.dir(), "a\\b");

    changes = 0;
    for (const char* folder : {"  ", " /data/presets/ ", ""}) edit.setDir(folder);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(edit.dir(), "");
    edit.setDir("/data/presets/");
    EXPECT_EQ(edit.dir(), "/data/presets");
    EXPECT_EQ(edit.lineEdit()->text(), "/data/presets");
}

TEST(DirEdit, BrowsingUsesTheFolderChooser) {
    DirEdit edit;
    edit.setDir("/data/start");
    FileDialogRequest seen;
    QString answer = "/data/chosen/";
    DialogHooks hooks;
    hooks.fileDialog = [&](const FileDialogRequest& request) {
        seen = request;
        return answer;
    };
    const DialogHooks previous = setDialogHooks(hooks);
    edit.browseButton()->click();
    EXPECT_EQ(seen.kind, FileDialogRequest::Kind::existingFolder);
    EXPECT_EQ(seen.dir, "/data/start");
    EXPECT_TRUE(seen.options.testFlag(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(seen.options.testFlag(QFileDialog::Option(8)));
    EXPECT_EQ(edit.dir(), "/data/chosen");
    answer.clear();  // cancelled: nothing changes
    edit.browseButton()->click();
    EXPECT_EQ(edit.dir(), "/data/chosen");
    setDialogHooks(previous);
}

TEST(FileNameEditWithPopup, ShowsTheNameWithoutExtensionAndTheMarker) {
    FileNameEditWithPopup field;
    field.extension = "dnp";
    field.setEmptyText("profile not ready");
    EXPECT_EQ(field.label()->text(), "profile not ready");
    struct Case {
        const char* path;
        bool modified;
        const char* text;
        const char* tip;
    };
    const Case cases[] = {
        {"/data/Cam.DNP", false, "Cam", "/data/Cam"},
        {"/data/Cam.txt", false, "Cam.txt", "/data/Cam.txt"},
        {"/data/night.second.dnp", true, "night.second *", "/data/night.second *"},
        {"/data/plain", false, "plain", "/data/plain"},
    };
    for (const Case& c : cases) {
        field.setFileName(c.path, false, c.modified);
        EXPECT_EQ(field.label()->text(), c.text) << c.path;
        EXPECT_EQ(field.label()->toolTip(), c.tip) << c.path;
    }
    field.setFileName("/data/ignored.dnp", true, false);
    EXPECT_EQ(field.label()->text(), "profile not ready");
    field.setFileName(QString(), false, false);
    EXPECT_EQ(field.label()->text(), "");
}

class FolderMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        touch(root.filePath("b.lfp"));
        touch(root.filePath("A.lfp"));
        touch(root.filePath("notes.txt"));
        touch(root.filePath("only-text/readme.txt"));
        QDir().mkpath(root.filePath("only-folders/empty"));
        touch(root.filePath("Indoor/night.second.lfp"));
    }
    QTemporaryDir root;
};

TEST_F(FolderMenuTest, FoldersFirstAndSubMenusOnlyWhereEntriesAre) {
    FolderMenuManager manager("lfp", root.path());
    QMenu menu;
    manager.buildMenu(&menu);
    EXPECT_EQ(texts(&menu), QStringList({"Indoor", "only-folders", "only-text", "A", "b"}));
    const QList<QAction*> actions = menu.actions();
    EXPECT_NE(actions[0]->menu(), nullptr);
    EXPECT_NE(actions[1]->menu(), nullptr);  // a folder holding folders
    EXPECT_EQ(actions[2]->menu(), nullptr);  // nothing that matches
    QMenu* indoor = actions[0]->menu();
    EXPECT_TRUE(indoor->actions().isEmpty());  // filled when it opens
    QMetaObject::invokeMethod(indoor, "aboutToShow");
    EXPECT_EQ(texts(indoor), QStringList({"night.second"}));

    QStringList chosen;
    QObject::connect(&manager, &FolderMenuManager::fileSelected,
                     [&chosen](const QString& path) { chosen << path; });
    indoor->actions()[0]->trigger();
    actions[3]->trigger();
    EXPECT_EQ(chosen,
              QStringList({root.filePath("Indoor/night.second.lfp"), root.filePath("A.lfp")}));
    manager.fillMenu(root.path(), &menu);  // filled once
    EXPECT_EQ(menu.actions().size(), 5);

    QMenu missing;
    FolderMenuManager nowhere("", root.filePath("missing"));
    nowhere.buildMenu(&missing);
    EXPECT_TRUE(missing.actions().isEmpty());
}

TEST_F(FolderMenuTest, TheNavigateButtonPopsUpTheFolderAndReportsTheChoice) {
    FileNameEditWithPopup field;
    field.extension = "lfp";
    field.setEmptyText("default");
    field.resize(200, 22);
    field.show();
    const QString folder = root.path();
    QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu,
                     [folder](QString& f) { f = folder; });
    QStringList chosen;
    QObject::connect(&field, &FileNameEditWithPopup::fileSelected,
                     [&chosen](const QString& path) { chosen << path; });
    QTimer::singleShot(50, [] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->grab().save(testing::artefactFile("file-name-popup.png")));
        popup->actions().last()->trigger();
        popup->close();
    });
    field.navigateButton()->click();
    EXPECT_EQ(chosen, QStringList({root.filePath("b.lfp")}));
}

TEST_F(FolderMenuTest, AnEmptyFolderShowsTheMessageAtOnce) {
    FileNameEditWithPopup field;
    field.extension = "dnp";
    field.emptyFolderMessage = "No device noise profiles found in:\n%1";
    field.resize(200, 22);
    field.show();
    const QString folder = root.filePath("only-folders/empty");
    QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu,
                     [folder](QString& f) { f = folder; });
    field.navigateButton()->click();
    EXPECT_EQ(QToolTip::text(), "No device noise profiles found in:\n" + folder);
    EXPECT_EQ(field.navigateButton()->toolTip(), "");
    QToolTip::hideText();
}

}  // namespace
}  // namespace lumora
