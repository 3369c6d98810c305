// The settings file through the window's menus and buttons: a damaged value
// gives its default, which every place shows and the code uses; a write the
// file cannot keep is told with the system's reason and damages nothing
// stored; the folders page tells the true cause of a refused folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ApplicationPaths.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsStores.h"
#include "engine/foundation/ProcessorDetection.h"
#include "support/OtherUser.h"
#include "support/ScratchMount.h"
#include "support/StoreTargets.h"
#include "tests/support/TestRoot.h"
#include "tests/ui/editor/support/OtherUserChild.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/DirEdit.h"
#include "ui_detectBestParametersDialog.h"
#include "ui_optionsDialog.h"

namespace lumora {
namespace {

using testing::click;
using testing::whenModal;
using testing_support::kOtherUser;
using testing_support::ScratchMount;

const QString kStoreFolder = "/user/Korvane";
const QString kStoreName = "/Lumora AVX 64.conf";
// The store beside it, which keeps the places and sizes of windows.
const QString kBesideName = "/Lumora AVX 64.binary.conf";

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void seedStore(const QString& folder, const QByteArray& text) {
    QDir().mkpath(folder);
    writeFile(folder + kStoreName, "[General]\n" + text);
}

// Every message the window shows while the object lives.
class MessageLog {
public:
    MessageLog() {
        DialogHooks hooks;
        hooks.messageBox = [this](const MessageBoxRequest& request) {
            requests.push_back(request);
            return QMessageBox::Ok;
        };
        previous_ = setDialogHooks(hooks);
    }
    ~MessageLog() { setDialogHooks(previous_); }
    QStringList texts() const {
        QStringList all;
        for (const MessageBoxRequest& request : requests) all << request.text;
        return all;
    }
    std::vector<MessageBoxRequest> requests;

private:
    DialogHooks previous_;
};

// The window on a task with a frame and a built profile, shown.
struct OpenWindow {
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    OpenWindow() {
        testing::giveTaskFrame(task, 96, 64);
        testing::markProfileBuilt(task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->show();
        QCoreApplication::processEvents();
    }
};

// ---- Reading: every stored setting the window reads ----

// Whatever the window shows of the settings, and what the code uses.
using Shown = std::map<std::string, std::string>;

std::string checkedOf(std::initializer_list<std::pair<const char*, bool>> choices) {
    std::string text;
    for (const auto& [name, checked] : choices) {
        if (checked) text += std::string(text.empty() ? "" : "+") + name;
    }
    return text.empty() ? "none" : text;
}

std::string titleCores(const QString& title) {
    const auto match = QRegularExpression("using (\\S+) CPU core").match(title);
    return match.hasMatch() ? match.captured(1).toStdString() : title.toStdString();
}

std::string themeInUse() {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    if (stylist == nullptr) return "no stylist";
    return stylist->isNormalTheme() ? "normal" : "reduced";
}

Shown whatTheWindowShows(FiltrationTaskEditorForm& form) {
    testing::ScopedBenchmarkWorld world;
    MainMenu* menu = form.mainMenu;
    CommonEditorPage* page = form.pages[FiltrationTaskEditorForm::profilePageIndex];
    Shown shown = {
        {"title: CPU cores", titleCores(form.windowTitle())},
        {"in use: CPU threads", std::to_string(cpuThreadCount.load())},
        {"in use: theme", themeInUse()},
        {"menu: mode", checkedOf({{"standard", menu->standardModeAction->isChecked()},
                                  {"advanced", menu->advancedModeAction->isChecked()}})},
        {"in use: mode", std::to_string(form.editorMode)},
        {"menu: navigator corner",
         checkedOf({{"top", menu->topLeftCornerAction->isChecked()},
                    {"bottom", menu->bottomLeftCornerAction->isChecked()}})},
        {"menu: navigator shown", menu->showNavigatorAction->isChecked() ? "yes" : "no"},
        {"viewer: mode and layout",
         std::to_string(page->viewerMode) + "/" + std::to_string(page->viewerLayout)},
    };
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        Ui_OptionsDialog* ui = dialog.form();
        shown["preferences: CPU cores"] = std::to_string(dialog.coresCombo->currentIndex() + 1);
        shown["preferences: theme"] =
            checkedOf({{"normal", ui->normalBrightnessRB->isChecked()},
                       {"reduced", ui->reducedBrightnessRB->isChecked()}});
        shown["preferences: zoom"] = checkedOf({{"keep", ui->dontChangeZoomSizeRB->isChecked()},
                                                {"fit", ui->autoZoomToFitRB->isChecked()},
                                                {"window", ui->fitWindowToFrameRB->isChecked()}});
        shown["preferences: hints"] = ui->showHintsChBx->isChecked() ? "yes" : "no";
        shown["preferences: keep image"] = ui->putImage2ProfileChBx->isChecked() ? "yes" : "no";
        shown["preferences: warnings"] = ui->showWarningsChBx->isChecked() ? "yes" : "no";
        click(ui->buttonBox->button(QDialogButtonBox::Cancel));
    });
    menu->preferencesAction->trigger();
    return shown;
}

// Each stored setting with a valid value other than its default, a value out
// of its range, and the line stored beside it in every row.
struct StoredSetting {
    const char* key;
    const char* valid;
    const char* outOfRange;
    const char* beside = "";
};

const StoredSetting kReadSettings[] = {
    {"AutoZoomToFit", "1", "2"},
    {"FitWindowToFrame", "0", "2"},
    {"ShowToolHints", "0", "2"},
    {"ColorTheme", "1", "2"},
    {"NavigatorPosition", "1", "2"},
    {"StoreNModelImage", "0", "2"},
    {"ShowProfilingWarnings", "0", "2"},
    {"NumThreads", "1", "4096"},
    {"AdvancedControlsMode", "1", "2"},
    {"ViewerMode", "2", "9", "ViewerLayout=0\n"},
    {"ViewerLayout", "1", "2", "ViewerMode=2\n"},
    {"NavigatorVisible", "1", "2"},
};

// How a value is damaged: the stored text, or none for a missing key.
struct Damage {
    const char* name;
    std::function<std::optional<QByteArray>(const StoredSetting&)> stored;
};

const Damage kDamages[] = {
    {"missing", [](const StoredSetting&) { return std::nullopt; }},
    {"out of range", [](const StoredSetting& s) { return QByteArray(s.outOfRange); }},
    {"negative", [](const StoredSetting&) { return QByteArray("-5"); }},
    {"not a number", [](const StoredSetting&) { return QByteArray("x7"); }},
    {"wrong type", [](const StoredSetting&) { return QByteArray("1, 0"); }},
};

class StoredSettingsTest : public ::testing::Test {
protected:
    // What the window shows when it starts from a store holding the line.
    Shown startWith(const StoredSetting& setting, const std::optional<QByteArray>& value) {
        QByteArray text = setting.beside;
        if (value) text += QByteArray(setting.key) + "=" + *value + "\n";
        testing::EditorEnvironment environment(
            "StoredSettings", [&](const QString& root) { seedStore(root + kStoreFolder, text); });
        OpenWindow window;
        return whatTheWindowShows(*window.form);
    }
};

TEST_F(StoredSettingsTest, ADamagedValueGivesTheDefaultThatEveryPlaceShowsAndUses) {
    int processors = 1;
    {
        testing::EditorEnvironment environment("StoredSettings");
        processors = applicationPaths->processorCount;
    }
    for (const StoredSetting& setting : kReadSettings) {
        SCOPED_TRACE(setting.key);
        const Shown defaults = startWith(setting, std::nullopt);
        // Every place follows the setting: a valid value shows somewhere.
        EXPECT_NE(startWith(setting, QByteArray(setting.valid)), defaults);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(damage.name);
            Shown expected = defaults;
            // More threads than processors run, and show, as many as there are.
            if (std::string(setting.key) == "NumThreads" && damage.name == kDamages[1].name)
                expected = startWith(setting, QByteArray::number(processors));
            EXPECT_EQ(startWith(setting, damage.stored(setting)), expected);
        }
    }
}

TEST_F(StoredSettingsTest, TheThreadCountShownIsTheCountInUse) {
    const StoredSetting threads = kReadSettings[7];
    for (const char* stored : {"1", "2", "64", "0", "-5"}) {
        SCOPED_TRACE(stored);
        const Shown shown = startWith(threads, QByteArray(stored));
        EXPECT_EQ(shown.at("title: CPU cores"), shown.at("in use: CPU threads"));
        EXPECT_EQ(shown.at("preferences: CPU cores"), shown.at("in use: CPU threads"));
    }
}

// ---- Writing: every settings write the window makes ----

// A write of the window: what it does, and the words of what is not kept.
struct SettingsWriter {
    const char* name;
    const char* notKept;
    std::function<void(OpenWindow&)> act;
    // Whether it writes into the store beside the settings file.
    bool writesBeside = false;
    // Whether that is all it changes, and it commits only its changes: with
    // the store beside writable, the settings file alone read-only loses
    // nothing of it.
    bool onlyBeside = false;
};

const char kWindowNotKept[] =
    "The window's size and place, its mode and viewer, the navigator and the "
    "last-used folders will not be kept.";

const SettingsWriter kWriters[] = {
    {"preferences", "The preferences will not be kept.",
     [](OpenWindow& window) {
         whenModal<OptionsDialog>([](OptionsDialog& dialog) {
             click(dialog.form()->reducedBrightnessRB);
             click(dialog.form()->buttonBox->button(QDialogButtonBox::Ok));
         });
         window.form->mainMenu->preferencesAction->trigger();
     }},
    {"window", kWindowNotKept,
     [](OpenWindow& window) {
         window.form->mainMenu->advancedModeAction->trigger();
         window.form.reset();
     }},
    {"window moved", kWindowNotKept,
     [](OpenWindow& window) {
         // Only moved: its place is all it has to keep.
         window.form->move(window.form->pos() + QPoint(30, 20));
         window.form.reset();
     },
     true, true},
    {"navigator corner", "The corner of the navigator will not be kept.",
     [](OpenWindow& window) { window.form->mainMenu->bottomLeftCornerAction->trigger(); }},
    {"profile viewer", "The place of the Profile Viewer will not be kept.",
     [](OpenWindow& window) {
         // Moved, so that it has a place of its own to keep.
         whenModal<ProfileViewerDialog>([](ProfileViewerDialog& viewer) {
             viewer.move(viewer.pos() + QPoint(30, 20));
             QTest::keyClick(&viewer, Qt::Key_Escape);
         });
         window.form->mainMenu->profileViewerAction->trigger();
     },
     true},
    {"best parameters", "The size of this window will not be kept.",
     [](OpenWindow& window) {
         whenModal<OptionsDialog>([](OptionsDialog& dialog) {
             testing::clickTab(dialog.form()->optionsPageControl, dialog.form()->performanceTab);
             // Resized, so that it has a size of its own to keep.
             whenModal<DetectBestParametersDialog>([](DetectBestParametersDialog& best) {
                 best.resize(best.size() + QSize(40, 30));
                 click(best.form()->cancelButton);
             });
             click(dialog.optimizeButton);
             click(dialog.form()->buttonBox->button(QDialogButtonBox::Cancel));
         });
         window.form->mainMenu->preferencesAction->trigger();
     },
     true},
};

// Messages shown by the writer's act alone; the window's own close after it
// writes again and is left out. `beforeAct` runs once the window is open.
QStringList messagesOfWriter(const SettingsWriter& writer,
                             const std::function<void()>& beforeAct = {}) {
    testing::ScopedBenchmarkWorld world;
    QStringList texts;
    {
        OpenWindow window;
        if (beforeAct) beforeAct();
        MessageLog log;
        writer.act(window);
        texts = log.texts();
        MessageLog quiet;
        window.form.reset();
    }
    return texts;
}

// The store as a user left it: values that must survive a failed write.
const QByteArray kStoredBefore = "ColorTheme=0\nNumThreads=1\nAdvancedControlsMode=0\n";

// ---- The folders page ----

// Types the path into one folder field (0 profiles, 1 presets) of the
// Folders page and presses OK; the messages shown. The dialog is cancelled
// when it stays open, after a screenshot when a name for it is given.
QStringList typeFolder(int field, const QString& path, const QString& shot = QString(),
                       QString* optionAfter = nullptr) {
    OpenWindow window;
    MessageLog log;
    whenModal<OptionsDialog>([&](OptionsDialog& dialog) {
        Ui_OptionsDialog* ui = dialog.form();
        DirEdit* edit = field == 0 ? ui->profileEdit : ui->presetEdit;
        testing::clickTab(ui->optionsPageControl, ui->foldersTab);
        edit->lineEdit()->selectAll();
        QTest::keyClicks(edit->lineEdit(), path);
        click(ui->buttonBox->button(QDialogButtonBox::Ok));
        if (!dialog.isVisible()) return;
        EXPECT_EQ(ui->optionsPageControl->currentWidget(), ui->foldersTab);
        if (!shot.isEmpty()) {
            testing::saveShot(&dialog, shot);
            if (!log.requests.empty())
                testing::saveMessageBoxShot(log.requests.back(), "message-" + shot);
        }
        click(ui->buttonBox->button(QDialogButtonBox::Cancel));
    });
    window.form->mainMenu->preferencesAction->trigger();
    const QStringList texts = log.texts();
    if (optionAfter != nullptr)
        *optionAfter = field == 0 ? lumoraOptions->profileDir : lumoraOptions->presetDir;
    MessageLog quiet;
    window.form.reset();
    return texts;
}

// Child side: runs one writer on the store folder the parent prepared, or
// types one folder, and prints every message. Run only through the tests below.
TEST(SettingsWritesChild, DISABLED_Child) {
    const QString folder = qEnvironmentVariable("LUMORA_CHILD_STORE");
    const int writer = qEnvironmentVariableIntValue("LUMORA_CHILD_WRITER");
    const QString path = qEnvironmentVariable("LUMORA_CHILD_FOLDER");
    QStringList texts;
    {
        testing::EditorEnvironment environment("SettingsWritesChild", [&](const QString& root) {
            if (!folder.isEmpty())
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                                   QFileInfo(folder).absolutePath());
            (void)root;
        });
        texts = path.isEmpty() ? messagesOfWriter(kWriters[writer]) : typeFolder(writer, path);
    }
    testing::printChildMessages(texts);
}

// Whether the other user reaches both this program and the test's folder;
// the other user's rows are left out where a folder above either is closed.
bool otherUserCanRun(const QString& root) {
    return testing_support::otherUserCanReach(
               QFileInfo("/proc/self/exe").symLinkTarget().toStdString()) &&
           testing_support::otherUserCanReach(root.toStdString());
}

QStringList runChildAsOtherUser(const QString& childRoot, const QProcessEnvironment& extra) {
    return testing::runChildAsOtherUser("SettingsWritesChild.DISABLED_Child", childRoot, extra);
}

void chownTree(const QString& path) {
    ::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser);
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        ::chown(QFile::encodeName(entry.filePath()).constData(), kOtherUser, kOtherUser);
}

// Where the store cannot keep a write, and the system's reason it gives, or
// the words of the refusal.
struct StoreFault {
    const char* name;
    int reason;
    const char* refusal = nullptr;
    // A fault of the store beside the settings file, which the reason names.
    bool beside = false;

    QString reasonText(const QString& storeFile) const {
        const QString besideFile =
            QDir::toNativeSeparators(QFileInfo(storeFile).absolutePath() + kBesideName);
        return (beside ? besideFile + ": " : QString()) +
               (refusal != nullptr ? QString(refusal)
                                   : QString::fromLocal8Bit(std::strerror(reason)));
    }
};

const StoreFault kFaults[] = {
    {"read-only file", EACCES},
    {"read-only folder", EACCES},
    {"full disk", ENOSPC},
};

// The store beside refused, or one that cannot be written: told to every
// write into it.
const StoreFault kBesideFaults[] = {
    {"read-only store beside", EACCES, nullptr, true},
    {"folder as store beside", 0, testing_support::store_targets::kFolder, true},
};

// What the store beside holds before the write, where the row makes it.
const QByteArray kBesideBefore = "[General]\nOther=1\n";

class SettingsWritesTest : public ::testing::Test {
protected:
    QString root() const { return root_; }

    // Messages of the writer on a store with the fault; empty optional when
    // the fault cannot be made here (no right to mount, or a folder above the
    // test closed to the other user).
    std::optional<QStringList> run(const SettingsWriter& writer, const StoreFault& fault,
                                   int writerIndex, QByteArray* storeAfter, QString* storeFile) {
        const QString folder = root_ + "/" + fault.name + "/" + writer.name + kStoreFolder;
        const QString file = folder + kStoreName;
        if (fault.reason == ENOSPC) {
            std::optional<QStringList> texts;
            std::unique_ptr<ScratchMount> full;
            testing::EditorEnvironment environment("SettingsWritesFull", [&](const QString& r) {
                QDir().mkpath(r + kStoreFolder);
                full = std::make_unique<ScratchMount>(
                    r + kStoreFolder, ScratchMount::Kind::full,
                    ScratchMount::Files{{kStoreName.mid(1), "[General]\n" + kStoredBefore}});
            });
            if (full->mounted()) {
                texts = messagesOfWriter(writer);
                *storeFile = environment.root() + kStoreFolder + kStoreName;
                *storeAfter = readFile(*storeFile);
            }
            return texts;
        }
        if (!otherUserCanRun(root_)) return std::nullopt;
        seedStore(folder, kStoredBefore);
        const QString beside = folder + kBesideName;
        if (fault.beside && fault.refusal != nullptr) {
            QDir().mkpath(beside);
        } else if (fault.beside) {
            writeFile(beside, kBesideBefore);
        }
        chownTree(folder);
        const bool fileOnly = fault.name == kFaults[0].name;
        if (fault.beside) {
            if (fault.refusal == nullptr) ::chmod(QFile::encodeName(beside).constData(), 0444);
        } else {
            ::chmod(QFile::encodeName(fileOnly ? file : folder).constData(),
                    fileOnly ? 0444 : 0555);
        }
        QProcessEnvironment extra;
        extra.insert("LUMORA_CHILD_STORE", folder);
        extra.insert("LUMORA_CHILD_WRITER", QString::number(writerIndex));
        const QStringList texts = runChildAsOtherUser(root_ + "/child", extra);
        *storeFile = file;
        *storeAfter = readFile(file);
        return texts;
    }

    // The writer on a store with the fault: the one message naming the
    // store's file and the reason, and the store at fault keeps what it
    // held; but a write that reached the writable store beside is silent.
    void expectToldOnce(const StoreFault& fault, int w) {
        const SettingsWriter& writer = kWriters[w];
        SCOPED_TRACE(std::string(fault.name) + " x " + writer.name);
        QByteArray after;
        QString file;
        const std::optional<QStringList> texts = run(writer, fault, w, &after, &file);
        if (!texts) return;
        // Beside a writable settings file, the start-up writes that file.
        if (!fault.beside)
            EXPECT_EQ(after.toStdString(), ("[General]\n" + kStoredBefore).toStdString());
        const QString beside = QFileInfo(file).absolutePath() + kBesideName;
        if (writer.onlyBeside && fault.name == kFaults[0].name) {
            EXPECT_EQ(*texts, QStringList());
            EXPECT_TRUE(readFile(beside).contains("JobWin")) << "the place is not kept beside";
            return;
        }
        EXPECT_EQ(texts->size(), 1) << texts->join("\n---\n").toStdString();
        const QString text = texts->value(0);
        EXPECT_EQ(text.toStdString(),
                  ("Lumora cannot write its settings file:\n" + QDir::cleanPath(file) + "\n" +
                   fault.reasonText(QDir::cleanPath(file)) + "\n\n" + QString(writer.notKept))
                      .toStdString());
        if (fault.beside) {
            EXPECT_EQ(
                readFile(beside).toStdString(),
                (fault.refusal != nullptr ? QByteArray("(none)") : kBesideBefore).toStdString());
        }
        const testing::EditorEnvironment shots("SettingsWritesShots");
        testing::saveMessageBoxShot(
            MessageBoxRequest{nullptr, QMessageBox::Critical, "Lumora", text},
            QString("settings-not-kept-%1-%2.png").arg(fault.name, writer.name).replace(' ', '-'));
    }

    void SetUp() override {
        QDir(root_).removeRecursively();
        QDir().mkpath(root_);
    }

    // One folder a test, so that tests run side by side keep apart.
    QString root_ = QString::fromStdString(lumora::testing_support::testTempRoot().string()) +
                    "/SettingsWrites/" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(SettingsWritesTest, EveryWriteTheFileCannotKeepIsToldWithTheReasonAndDamagesNothing) {
    for (const StoreFault& fault : kFaults) {
        for (int w = 0; w < int(std::size(kWriters)); ++w) expectToldOnce(fault, w);
    }
}

// Every write into the store beside the settings file (the places and
// sizes of windows), the window's only move among them, is told when that
// store is refused or cannot be written.
TEST_F(SettingsWritesTest, EveryWriteTheStoreBesideCannotKeepIsToldWithTheReason) {
    for (const StoreFault& fault : kBesideFaults) {
        for (int w = 0; w < int(std::size(kWriters)); ++w) {
            if (kWriters[w].writesBeside) expectToldOnce(fault, w);
        }
    }
}

TEST_F(SettingsWritesTest, AWritableStoreKeepsEveryWriteSilently) {
    for (const SettingsWriter& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        testing::EditorEnvironment environment("SettingsWritesKept");
        EXPECT_EQ(messagesOfWriter(writer), QStringList());
    }
}

// ---- What stands at the store's name ----

// Child side: every row of what may stand at the store's name, put there
// while the window is open (the store was read from a regular file), x
// every writer of the window. Each write is refused with the one message
// that names the store's file and the row's reason, and nothing at the
// name, where its links lead or in either folder changes; a regular file,
// and a link the user made to one elsewhere, keep every write silently.
// Run only through the test below, which bounds its time.
TEST(SettingsStoreKindsChild, DISABLED_Child) {
    const testing_support::StoreTargets targets;
    for (const testing_support::StoreTarget& target : targets.rows()) {
        for (const SettingsWriter& writer : kWriters) {
            SCOPED_TRACE(std::string(target.what) + " x " + writer.name);
            std::printf("row: %s x %s\n", target.what, writer.name);
            std::fflush(stdout);
            testing::EditorEnvironment environment("SettingsStoreKinds", [](const QString& root) {
                seedStore(root + kStoreFolder, kStoredBefore);
            });
            const QString file = QDir::cleanPath(environment.root() + kStoreFolder + kStoreName);
            const std::filesystem::path name = file.toStdString();
            const std::filesystem::path elsewhere =
                (environment.root() + "/elsewhere").toStdString();
            std::filesystem::create_directories(elsewhere);
            std::optional<std::string> reason;
            std::vector<std::string> before;
            auto watched = [&] {
                std::vector<std::string> all = testing_support::treeOf(name.parent_path());
                for (const std::string& line : testing_support::treeOf(elsewhere))
                    all.push_back("elsewhere/" + line);
                all.push_back("name " + testing_support::standingOf(name));
                return all;
            };
            const QStringList texts = messagesOfWriter(writer, [&] {
                std::filesystem::remove(name);
                reason = target.make(name, elsewhere);
                before = watched();
            });
            if (!reason) continue;  // a device node, without the right to make one
            if (!target.refused) {
                EXPECT_EQ(texts, QStringList());
                EXPECT_TRUE(std::filesystem::is_regular_file(name));
                continue;
            }
            EXPECT_EQ(texts,
                      QStringList("Lumora cannot write its settings file:\n" + file + "\n" +
                                  QString::fromStdString(*reason) + "\n\n" + writer.notKept));
            EXPECT_EQ(watched(), before);
            if (&writer == &kWriters[0] && !texts.isEmpty()) {
                testing::saveMessageBoxShot(
                    MessageBoxRequest{nullptr, QMessageBox::Critical, "Lumora", texts.front()},
                    QString("settings-store-refused-%1.png")
                        .arg(target.what)
                        .replace(' ', '-')
                        .remove('\''));
            }
        }
    }
}

TEST(SettingsStoreKindsTest, EveryWriteOfTheWindowRefusesWhatIsNoRegularFileAndSaysWhy) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SettingsStoreKindsChild.*"});
    // A FIFO opened by a writer would hold the child for ever. The bound
    // leaves room for a sanitizer build on a loaded machine (seconds a row
    // there) and ends a hang with its row before the suite's own time-out.
    const bool ended = child.waitForFinished(540000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const std::string out = child.readAllStandardOutput().toStdString();
    EXPECT_TRUE(ended) << "the child did not end; its last row hung:\n" << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// Each kind of folder typed into a field: the path (below the test's root
// and home), the message expected (empty: none, and the folder is in use),
// and whether only an ordinary user meets it.
struct FolderKind {
    const char* name;
    std::function<QString(const QString& root)> typed;
    std::function<QString(const QString& folder)> message;
    std::function<QString(const QString& root)> inUse;
    bool otherUser = false;
};

QString openingOf(const QString& folder) {
    return "The folder: " + QDir::toNativeSeparators(folder);
}

const FolderKind kFolderKinds[] = {
    {"existing file", [](const QString& root) { return root + "/plain"; },
     [](const QString& f) {
         return openingOf(f) + "\nis a file, not a folder.\nPlease specify a valid folder.";
     },
     nullptr},
    {"home", [](const QString&) { return QString("~/myprofiles"); },
     [](const QString&) { return QString(); },
     [](const QString& root) { return root + "/home/myprofiles"; }},
    {"relative", [](const QString&) { return QString("myprofiles"); },
     [](const QString& f) {
         return openingOf(f) +
                "\nis not a full path.\nPlease specify the full path of a folder, starting "
                "with \"/\".";
     },
     nullptr},
    {"cannot be created", [](const QString& root) { return root + "/locked/profiles"; },
     [](const QString& f) {
         return openingOf(f) + " (" + std::strerror(EACCES) +
                ")\ndoes not exist and Lumora has failed to create it.\n\nPlease specify a "
                "valid folder.";
     },
     nullptr, true},
    {"existing folder", [](const QString& root) { return root + "/existing"; },
     [](const QString&) { return QString(); },
     [](const QString& root) { return root + "/existing"; }},
    {"new folder", [](const QString& root) { return root + "/new/deeper"; },
     [](const QString&) { return QString(); },
     [](const QString& root) { return root + "/new/deeper"; }},
};

class FoldersPageTest : public SettingsWritesTest {};

TEST_F(FoldersPageTest, EachFieldTellsTheTrueCauseOfARefusedFolder) {
    for (int field = 0; field < 2; ++field) {
        for (const FolderKind& kind : kFolderKinds) {
            SCOPED_TRACE(std::to_string(field) + " x " + kind.name);
            QString typed;
            QStringList texts;
            QString inUse;
            QString before;
            if (kind.otherUser) {
                if (!otherUserCanRun(root())) continue;
                QDir().mkpath(root() + "/locked");
                ::chmod(QFile::encodeName(root() + "/locked").constData(), 0555);
                typed = kind.typed(root());
                QProcessEnvironment extra;
                extra.insert("LUMORA_CHILD_FOLDER", typed);
                extra.insert("LUMORA_CHILD_WRITER", QString::number(field));
                texts = runChildAsOtherUser(root() + "/child", extra);
            } else {
                testing::EditorEnvironment environment("FoldersPage");
                const QString r = environment.root();
                writeFile(r + "/plain", "a file");
                QDir().mkpath(r + "/existing");
                typed = kind.typed(r);
                before = field == 0 ? lumoraOptions->profileDir : lumoraOptions->presetDir;
                texts = typeFolder(
                    field, typed,
                    QString("folders-page-%1-%2.png").arg(field).arg(kind.name).replace(' ', '-'),
                    &inUse);
                const QString expected = kind.message(typed);
                if (expected.isEmpty()) {
                    EXPECT_EQ(inUse, kind.inUse(r));
                    EXPECT_TRUE(QFileInfo(kind.inUse(r)).isDir());
                } else {
                    EXPECT_EQ(inUse, before);
                }
            }
            const QString expected = kind.message(typed);
            EXPECT_EQ(texts, expected.isEmpty() ? QStringList() : QStringList{expected});
            EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/myprofiles"));
        }
    }
}

}  // namespace
}  // namespace lumora
