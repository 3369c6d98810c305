// Names a user cannot have meant, typed into the save dialog of each file
// the window saves (a filter preset, a profile, a profile's camera data),
// through the window's own buttons and caption: refused, naming why, and
// nothing written; an ordinary name, also with blanks or invisible
// characters around it or dots at its end, saves as before. A path typed
// into the system's own save dialog saves where it points, or is told
// naming the folder on the way and the system's reason.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "tests/app/support/ModalLoopWatch.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/FramedDisplay.h"
#include "tests/ui/editor/support/ProfilePageFixture.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/FileNameEditWithPopup.h"
#include "ui/viewer/SaveNameRule.h"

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

// Every invisible format character of the Basic Multilingual Plane, from the
// character tables (the rule's own test holds them against every one).
std::vector<ushort> invisibleFormatCharacters() {
    std::vector<ushort> found;
    for (uint code = 0; code <= 0xffff; ++code) {
        if (isInvisibleFormatCharacter(code)) found.push_back(ushort(code));
    }
    return found;
}

std::string hexOf(ushort code) {
    return "U+" + QString::number(code, 16).toUpper().rightJustified(4, '0').toStdString();
}

const std::string kEmpty =
    "is empty once its extension, its blanks and its invisible characters are left out";

std::vector<RefusedName> refusedNames(const QString& extension) {
    const std::string empty = kEmpty;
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
    // A name of dots, or one beginning with them, would be a hidden file.
    for (const QString dots : {".", "..", "..."}) {
        for (const QString& rest : {QString(), QString("Night"), "." + extension}) {
            names.push_back(
                {" " + dots + rest, "\"" + (dots + rest).toStdString() +
                                        "\" begins with a dot, which would hide the file"});
        }
    }
    return names;
}

// A name of invisible characters alone, among blanks or with the extension:
// each character in each place, the targets taken in turn.
std::vector<RefusedName> invisibleNames(const QString& extension, int target) {
    std::vector<RefusedName> names;
    const std::vector<ushort> codes = invisibleFormatCharacters();
    for (size_t i = 0; i < codes.size(); ++i) {
        const QString c = QString(QChar(codes[i]));
        const QString places[] = {c, " " + c + c + " ", c + "." + extension};
        for (int place = 0; place < 3; ++place) {
            if ((int(i) + place) % 3 == target) names.push_back({places[place], kEmpty});
        }
    }
    return names;
}

// A good name and the name of the file saved, without its ending.
struct SavedName {
    QString typed;
    QString saved;
};

// The name with each character that does not show as its code.
std::string described(const QString& name) {
    QString shown;
    for (const QChar character : name) {
        const bool hidden =
            isInvisibleFormatCharacter(character.unicode()) || isRefusedNameCharacter(character);
        shown += hidden ? QString::fromStdString("<" + hexOf(character.unicode()) + ">")
                        : QString(character);
    }
    return "\"" + shown.toStdString() + "\"";
}

class SaveNamesTest : public testing::ProfilePageFixture {
protected:
    SaveNamesTest() : ProfilePageFixture("SaveNames") {}

    void SetUp() override {
        open(320, 240);
        testing::markProfileBuilt(task);
        giveCameraData();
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
                clickFileButton(FileButton::saveCameraData, path);
                break;
        }
    }

    // Every file below root but the settings stores (where the system's
    // file dialog keeps its state), with its path from there.
    static std::string filesBelow(const QString& root) {
        QStringList files;
        QDirIterator found(root, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (found.hasNext()) {
            const QString file = QDir(root).relativeFilePath(found.next());
            if (!file.startsWith("user/") && !file.startsWith("machine/")) files << file;
        }
        files.sort();
        return files.join(" | ").toStdString();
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
        std::vector<RefusedName> names = refusedNames(target.extension);
        ASSERT_EQ(names.size(), 12u + 31u - 5u + 1u + 3u * 3u);
        const std::vector<RefusedName> invisible =
            invisibleNames(target.extension, int(&target - kTargets));
        ASSERT_GE(invisible.size(), 30u);
        names.insert(names.end(), invisible.begin(), invisible.end());
        for (const RefusedName& name : names) {
            const std::string where =
                std::string(target.name) + ", " + described(name.typed) + " (" + name.why + ")";
            messages.clear();
            save(target.target, name.typed);
            ASSERT_EQ(messages.size(), 1u) << where;
            EXPECT_EQ(messages[0].parent, form.get()) << where << ": the box opens over the window";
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
    const testing::ModalLoopWatch watch;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!watch.ready(box)) return;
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

// A good name, each target in turn with every invisible character before
// it, after it and inside it; names ending with dots; names with blanks
// around them.
std::vector<SavedName> savedNames(int target) {
    std::vector<SavedName> names = {{"Night", "Night"},
                                    {"  Night at 8 ", "Night at 8"},
                                    {"Salt&Pepper", "Salt&Pepper"},
                                    {"Night.", "Night."},
                                    {" Night... ", "Night..."}};
    const std::vector<ushort> codes = invisibleFormatCharacters();
    for (size_t i = 0; i < codes.size(); ++i) {
        const QString c = QString(QChar(codes[i]));
        const SavedName places[] = {{c + "Night", "Night"},
                                    {"Night" + c + " ", "Night"},
                                    {"Ni" + c + "ght", "Ni" + c + "ght"}};
        for (int place = 0; place < 3; ++place) {
            if ((int(i) + place) % 3 == target) names.push_back(places[place]);
        }
    }
    return names;
}

TEST_F(SaveNamesTest, AGoodNameSavesWithoutWhatIsAroundItAndIsListed) {
    for (const TargetInfo& target : kTargets) {
        const std::vector<SavedName> names = savedNames(int(&target - kTargets));
        ASSERT_GE(names.size(), 5u + 30u);
        for (const SavedName& name : names) {
            const std::string where = std::string(target.name) + ", " + described(name.typed);
            messages.clear();
            save(target.target, name.typed);
            EXPECT_TRUE(messages.empty()) << where << messages[0].text.toStdString();
            const QString file = name.saved + target.ending;
            EXPECT_EQ(filesInFolder().join(" | "), file) << where;
            // The Load dialogs and the folder menus list no hidden file.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList(file)) << where;
            if (target.target != Target::cameraData) {
                EXPECT_NE(shownNames().find(name.saved.toStdString()), std::string::npos) << where;
            }
            QFile::remove(folder + "/" + file);
        }
    }
}

// A path pasted into the name field of the system's own save dialog,
// showing the folder, as a user types one: every way of naming a file
// elsewhere (a subfolder, the folder above, another folder by its whole
// path) for every target saves where the answer points and nowhere else;
// a path through a folder that does not exist or through a file is told,
// naming that folder and the system's reason, in a box over the window,
// and writes nothing; a bad last part is refused as a bad name is.
TEST_F(SaveNamesTest, APathTypedIntoTheSaveDialogSavesWhereItPoints) {
    DialogHooks hooks = setDialogHooks(DialogHooks());
    hooks.fileDialog = nullptr;
    setDialogHooks(hooks);
    const QString root = environment_.root();
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_TRUE(QDir().mkpath(root + "/other"));
    QFile file(folder + "/afile");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        QString typed;
        QString saved;  // the file written, without its ending; empty: told
        std::string told;
    } ways[] = {
        {"Night", folder + "/Night", ""},
        {"sub/Night", folder + "/sub/Night", ""},
        {"../Night", root + "/Night", ""},
        {root + "/other/Night", root + "/other/Night", ""},
        {"sub/ Night . ", folder + "/sub/Night .", ""},
        {"missing/Night", "",
         "The reason: the folder \"" + (folder + "/missing").toStdString() +
             "\" does not exist.\n\nThe system's reason: " + std::strerror(ENOENT) + "."},
        {"afile/Night", "",
         "The reason: \"" + (folder + "/afile").toStdString() +
             "\" is not a folder.\n\nThe system's reason: " + std::strerror(ENOTDIR) + "."},
        {"sub/.Night", "", "the file name \".Night\" begins with a dot"},
    };
    const std::string before = filesBelow(root);
    for (const TargetInfo& target : kTargets) {
        for (const auto& way : ways) {
            const std::string where = std::string(target.name) + ", " + way.typed.toStdString();
            messages.clear();
            bool typed = false;
            testing::NextWindowOnTop dialog([&](QWidget& shown) {
                auto* files = qobject_cast<QFileDialog*>(&shown);
                ASSERT_NE(files, nullptr) << where;
                files->setDirectory(folder);
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr) << where;
                name->selectAll();
                // Pasted in one go, as typing would let the list of the folder
                // pick up "sub" on the way.
                QApplication::clipboard()->setText(way.typed);
                QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
                QTest::keyClick(name, Qt::Key_Return);
                typed = !files->isVisible();
            });
            save(target.target, QString());
            EXPECT_TRUE(typed) << where;
            if (!way.saved.isEmpty()) {
                EXPECT_TRUE(messages.empty()) << where << messages[0].text.toStdString();
                const QString saved = way.saved + target.ending;
                EXPECT_TRUE(QFile::exists(saved)) << where << ": " << filesBelow(root);
                EXPECT_TRUE(QFile::remove(saved)) << where;
                EXPECT_EQ(filesBelow(root), before) << where << ": written elsewhere too";
                continue;
            }
            ASSERT_EQ(messages.size(), 1u) << where;
            const std::string text = messages[0].text.toStdString();
            EXPECT_NE(text.find(way.told), std::string::npos) << where << "\n" << text;
            EXPECT_EQ(messages[0].parent, form.get()) << where << ": the box opens over the window";
            EXPECT_EQ(filesBelow(root), before) << where;
        }
    }
}

TEST(SaveNamesOnAFramedDisplay, RunsAtScale1) {
    if (testing::onFramedDisplay()) GTEST_SKIP() << "this is the run on the display";
    testing::FramedDisplay display(QSize(1920, 1200));
    if (display.missingPrograms()) GTEST_SKIP() << display.why().toStdString();
    ASSERT_FALSE(display.name().isEmpty()) << display.why().toStdString();
    EXPECT_EQ(display.runSelf("SaveNamesTest.TheFileWrittenIsTheOneNamedAndAskedAbout",
                              {QStringLiteral("QT_SCALE_FACTOR=1")}),
              0);
}

// A save through the system's own dialog and boxes, as a user makes it: the
// name pasted into the dialog showing the save folder and Return; a
// question over the dialog answered as `answer` says.
enum class Answer { yesByMouse, noByReturn, noByEscape };

struct DialogRun {
    bool listed = false;  // the written file was listed, enabled, by the dialog
    QStringList questions;
    int overTheDialog = 0;    // questions opened over the save dialog
    bool stayedOpen = false;  // the dialog was on top again after a question
};

// Whether the dialog's list of its folder shows the file, as one to pick.
bool listsFile(QFileDialog& files, const QString& name) {
    auto* list = files.findChild<QListView*>("listView");
    if (list == nullptr) return false;
    for (int tries = 0; tries < 200; ++tries) {
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex index = list->model()->index(row, 0, root);
            if (index.data().toString() == name) {
                return (list->model()->flags(index) & Qt::ItemIsEnabled) != 0;
            }
        }
        QTest::qWait(10);
    }
    return false;
}

// The keys go where a user's would: to the box's focused button.
void answerQuestion(QMessageBox& box, Answer answer) {
    QWidget* focused = box.focusWidget() != nullptr ? box.focusWidget() : &box;
    switch (answer) {
        case Answer::yesByMouse:
            QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
            break;
        case Answer::noByReturn:
            QTest::keyClick(focused, Qt::Key_Return);
            break;
        case Answer::noByEscape:
            QTest::keyClick(focused, Qt::Key_Escape);
            break;
    }
}

// A typed name and the file the save writes for it, below the test's root.
struct WrittenName {
    Target target;
    QString typed;  // in the save folder, or a whole path
    QString written;
};

std::vector<WrittenName> writtenNames(const QString& root) {
    const QString other = root + "/other/";
    return {
        {Target::cameraData, "Cam", "saves/Cam.dnp.tif"},
        {Target::cameraData, "Cam.dnp", "saves/Cam.dnp.tif"},
        {Target::cameraData, "Cam.dnp.tif", "saves/Cam.dnp.tif"},
        {Target::cameraData, "Cam.tif", "saves/Cam.tif"},
        {Target::cameraData, "Cam.TIF", "saves/Cam.TIF"},
        {Target::cameraData, "sub/Cam", "saves/sub/Cam.dnp.tif"},
        {Target::cameraData, other + "c2.tif", "other/c2.tif"},
        {Target::profile, "Cam", "saves/Cam.dnp"},
        {Target::profile, "Cam.dnp", "saves/Cam.dnp"},
        {Target::profile, "Cam.DNP", "saves/Cam.DNP"},
        {Target::profile, "Cam.tif", "saves/Cam.tif.dnp"},
        {Target::profile, "sub/Cam.dnp.tif", "saves/sub/Cam.dnp.tif.dnp"},
        {Target::profile, other + "Cam", "other/Cam.dnp"},
        {Target::preset, "Cam", "saves/Cam.lfp"},
        {Target::preset, "Cam.lfp", "saves/Cam.lfp"},
        {Target::preset, "Cam.dnp.tif", "saves/Cam.dnp.tif.lfp"},
        {Target::preset, "sub/Cam", "saves/sub/Cam.lfp"},
        {Target::preset, other + "Cam.LFP", "other/Cam.LFP"},
    };
}

// What was there before the save: nothing at the written file, or a file
// the user then keeps or lets be replaced, by each answer a user gives.
struct Before {
    const char* name;
    bool exists;
    Answer answer;
};

const Before kBefore[] = {{"new", false, Answer::noByEscape},
                          {"existing, replaced with Yes", true, Answer::yesByMouse},
                          {"existing, kept with Return", true, Answer::noByReturn},
                          {"existing, kept with Escape", true, Answer::noByEscape}};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every file below root but the settings stores, with its bytes.
std::map<QString, QByteArray> contentsBelow(const QString& root) {
    std::map<QString, QByteArray> contents;
    QDirIterator found(root, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QString path = found.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (name.startsWith("user/") || name.startsWith("machine/")) continue;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        contents[name] = file.readAll();
    }
    return contents;
}

std::string described(const std::map<QString, QByteArray>& contents) {
    std::string text;
    for (const auto& [name, bytes] : contents) {
        text += name.toStdString() + " (" + std::to_string(bytes.size()) +
                " bytes: " + bytes.left(20).toHex().toStdString() + ")\n";
    }
    return text;
}

// Every save, every way of naming its file, over nothing or over a file the
// user keeps or replaces; a file at the very name typed, where the save
// writes another, stands by in each case. Exactly the file the save names
// in its question is written, once the user said Yes: a name typed with the
// ending of the file the save makes is taken as typed, one without it gets
// the ending; the question, asked over the dialog, keeps the file on Return
// (its default) and on Escape, and leaves the dialog open for another name.
// The camera data's dialog lists the files that save makes.
TEST_F(SaveNamesTest, TheFileWrittenIsTheOneNamedAndAskedAbout) {
    DialogHooks hooks = setDialogHooks(DialogHooks());
    hooks.fileDialog = nullptr;
    hooks.messageBox = nullptr;
    setDialogHooks(hooks);
    if (testing::onFramedDisplay()) ASSERT_TRUE(testing::waitForSettledPlace(*form));
    const QString root = environment_.root();
    std::set<Target> shot;
    for (const WrittenName& row : writtenNames(root)) {
        for (const Before& before : kBefore) {
            const TargetInfo& info = kTargets[int(row.target)];
            const std::string where =
                std::string(info.name) + ", \"" + row.typed.toStdString() + "\", " + before.name;
            SCOPED_TRACE(where);
            for (const char* dir : {"/saves", "/other"}) {
                ASSERT_TRUE(QDir(root + dir).removeRecursively());
                ASSERT_TRUE(QDir().mkpath(root + dir + "/sub"));
            }
            const QString written = root + "/" + row.written;
            const QString typedPath = QDir(folder).absoluteFilePath(row.typed);
            if (typedPath != written) writeFile(typedPath, "at the name typed");
            if (before.exists) writeFile(written, "the user's file");
            const std::map<QString, QByteArray> old = contentsBelow(root);

            DialogRun run;
            bool typed = false;
            const testing::ModalLoopWatch watch;
            QTimer poll;
            poll.setInterval(10);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QWidget* top = watch.windowOnTop();
                if (auto* box = qobject_cast<QMessageBox*>(top)) {
                    run.questions << box->text();
                    if (qobject_cast<QFileDialog*>(box->parentWidget())) ++run.overTheDialog;
                    if (shot.insert(row.target).second) {
                        // The box laid out as shown; the poll waits meanwhile.
                        poll.stop();
                        QTest::qWait(100);
                        const QString name = QString("replace-question-%1").arg(int(row.target));
                        EXPECT_TRUE(
                            box->window()->grab().save(testing::artefactPath(name + ".png")));
                        if (testing::onFramedDisplay()) {
                            EXPECT_TRUE(testing::waitForSettledPlace(*box));
                            testing::keepScreenshot(name.toStdString());
                        }
                        poll.start();
                    }
                    answerQuestion(*box, before.answer);
                    return;
                }
                auto* files = qobject_cast<QFileDialog*>(top);
                if (files == nullptr) return;
                if (typed) {
                    run.stayedOpen = true;
                    QTest::keyClick(files, Qt::Key_Escape);
                    return;
                }
                typed = true;
                // The listing waits for the folder's files: the poll meanwhile
                // must not take the dialog as shown again.
                poll.stop();
                files->setDirectory(QFileInfo(written).absolutePath());
                run.listed = !before.exists || listsFile(*files, QFileInfo(written).fileName());
                files->setDirectory(folder);
                poll.start();
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                name->selectAll();
                QApplication::clipboard()->setText(row.typed);
                QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
                QTest::keyClick(name, Qt::Key_Return);
            });
            poll.start();
            save(row.target, QString());
            poll.stop();
            ASSERT_TRUE(typed);

            EXPECT_TRUE(run.listed) << "the dialog lists the file the save would replace";
            const QStringList asked =
                before.exists ? QStringList(QFileInfo(written).fileName() +
                                            " already exists.\nDo you want to replace it?")
                              : QStringList();
            EXPECT_EQ(run.questions.join(" | ").toStdString(), asked.join(" | ").toStdString());
            EXPECT_EQ(run.overTheDialog, asked.size());
            const bool kept = before.exists && before.answer != Answer::yesByMouse;
            EXPECT_EQ(run.stayedOpen, kept) << "the dialog stays open for another name";
            std::map<QString, QByteArray> now = contentsBelow(root);
            std::map<QString, QByteArray> expected = old;
            if (!kept) {
                EXPECT_EQ(now.count(row.written), 1u)
                    << "nothing written at " << row.written.toStdString();
                EXPECT_NE(now[row.written], QByteArray("the user's file"));
                EXPECT_FALSE(now[row.written].isEmpty());
                expected[row.written] = now[row.written];
            }
            EXPECT_EQ(described(now), described(expected)) << "only the file named is written";
        }
    }
}

// Camera data is saved only from a profile that holds some: one without
// is told so before any dialog opens, over the window, and nothing is
// written.
TEST_F(SaveNamesTest, AProfileWithoutCameraDataIsToldSoBeforeAnyDialog) {
    task.profile->exif.release();
    save(Target::cameraData, "Night");
    EXPECT_TRUE(fileDialogs.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "The device noise profile holds no camera data: there is nothing to save.");
    EXPECT_EQ(messages[0].parent, form.get());
    EXPECT_EQ(filesInFolder().join(" | ").toStdString(), "");
}

}  // namespace
}  // namespace lumora
