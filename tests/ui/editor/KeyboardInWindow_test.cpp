// The keyboard on the real window and every dialog it opens, generated from
// their widgets: Tab and Shift+Tab go round every control and change no
// text, and every underlined letter (of the menu bar, each menu and each
// dialog) is unique and reaches what it names, in the texts of the built-in
// translation and in the source texts without it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>

#include "app/LumoraOptions.h"
#include "app/MessageBoxes.h"
#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "tests/ui/editor/support/KeyboardChecks.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/NavigatorSidePanel.h"
#include "ui/editor/ProfilePage.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/preferences/BaseOptionsDialog.h"
#include "ui/viewer/FileNameEditWithPopup.h"
#include "ui/viewer/LinkLabel.h"

namespace lumora {
namespace {

using testing::expectAltLetterReaches;
using testing::expectLetterActivatesEntry;
using testing::expectTabCyclesThroughEveryControl;
using testing::letterClashes;
using testing::menuMnemonics;
using testing::Mnemonic;
using testing::windowMnemonics;

// Answers every text with its source: installed last, it is asked before the
// built-in translation.
class SourceTexts : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* sourceText, const char*, int) const override {
        return QString::fromUtf8(sourceText);
    }
};

// The languages the window's texts come in.
enum class Texts { builtInTranslation, sourceTexts };

const char* nameOf(Texts texts) {
    return texts == Texts::builtInTranslation ? "built-in translation" : "source texts";
}

class KeyboardInWindowTest : public ::testing::Test {
protected:
    KeyboardInWindowTest() : environment_("KeyboardInWindow") {
        testing::giveTaskFrame(task, 320, 240);
        testing::markProfileBuilt(task);
        qstrcpy(task.profile->deviceModeText, "ISO 800\nfine");
    }
    ~KeyboardInWindowTest() override {
        form.reset();
        if (sourceTexts_) QCoreApplication::removeTranslator(sourceTexts_.get());
    }

    void open(Texts texts = Texts::builtInTranslation) {
        if (texts == Texts::sourceTexts) {
            sourceTexts_ = std::make_unique<SourceTexts>();
            QCoreApplication::installTranslator(sourceTexts_.get());
        }
        lumoraOptions->fitWindowToFrame = 0;
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->resize(1100, 760);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QApplication::processEvents();  // the menu is pruned once the pages connected
    }

    // The focused widget, where a user's key goes.
    QWidget& focused() {
        QWidget* widget = QApplication::focusWidget();
        return widget != nullptr ? *widget : *form;
    }

    void clickTab(int tab) {
        QTabBar* bar = form->modeTabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
        QApplication::processEvents();
    }

    // Presses keys (or clicks) and runs inspect on the dialog or menu they
    // open (any new modal window, the splash-like About box too), which
    // is closed with Escape afterwards unless inspect closed it. The dialog
    // is taken up only once its own event loop runs: one closed while it is
    // still being shown would leave that loop waiting for ever.
    void inDialogOpenedBy(const std::function<void()>& keys,
                          const std::function<void(QWidget&)>& inspect) {
        QWidget* window = QApplication::activeWindow();
        const QWidgetList before = QApplication::topLevelWidgets();
        const int loopLevel = QThread::currentThread()->loopLevel();
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QThread::currentThread()->loopLevel() <= loopLevel) return;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                const bool onTop = top->isModal() || top == QApplication::activePopupWidget();
                if (!top->isVisible() || before.contains(top) || !onTop) continue;
                poll.stop();
                seen = true;
                testing::activateAgain(*top);
                inspect(*top);
                if (top->isVisible()) QTest::keyClick(top, Qt::Key_Escape);
                return;
            }
        });
        poll.start();
        keys();
        EXPECT_TRUE(QTest::qWaitFor([&seen] { return seen; }, 5000));
        poll.stop();
        testing::activateAgain(window != nullptr ? *window : *form);
    }

    testing::EditorEnvironment environment_;
    PXTask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;

private:
    std::unique_ptr<SourceTexts> sourceTexts_;
};

// A dialog's keys: Tab round every control, its letters unique and each
// reaching what it names.
void expectDialogKeys(QWidget& dialog, const std::string& where) {
    QApplication::processEvents();
    EXPECT_GT(expectTabCyclesThroughEveryControl(dialog, where), 0) << where;
    const std::vector<Mnemonic> letters = windowMnemonics(dialog);
    EXPECT_EQ(letterClashes(letters), QStringList()) << where;
    for (const Mnemonic& letter : letters) expectAltLetterReaches(dialog, letter, where);
}

TEST_F(KeyboardInWindowTest, TabAndShiftTabGoRoundEveryControlOfBothTabsAndEditNothing) {
    open();
    auto* navigator = static_cast<NavigatorSidePanel*>(form->navigator);
    for (const int mode : {0, 1}) {
        form->setEditorMode(mode);
        for (const bool navigatorShown : {false, true}) {
            if (navigator->unfolded != navigatorShown) QTest::keyClick(&focused(), Qt::Key_F8);
            ASSERT_EQ(navigator->unfolded, navigatorShown);
            for (const int tab : {0, 1}) {
                clickTab(tab);
                const std::string where = (mode == 0 ? "Standard" : "Advanced") +
                                          std::string(navigatorShown ? ", navigator, " : ", ") +
                                          form->modeTabs->tabText(tab).toStdString();
                EXPECT_GT(expectTabCyclesThroughEveryControl(*form, where), 10) << where;
                EXPECT_EQ(task.isProfileModified(), 0) << where;
            }
        }
    }
    // Apply takes the profile as it was.
    QTest::mouseClick(form->applyButton, Qt::LeftButton);
    EXPECT_EQ(task.applied, 1);
    EXPECT_STREQ(task.profile->deviceModeText, "ISO 800\nfine");
}

TEST_F(KeyboardInWindowTest, TheDeviceModeBoxTakesTextButPassesTabOn) {
    open();
    ProfilePageSimpleSidePanel& panel =
        *static_cast<ProfilePage*>(form->pages[FiltrationTaskEditorForm::profilePageIndex])
             ->simplePanel;
    panel.deviceModeEdit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel.deviceModeEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(panel.deviceModeEdit, " low light");
    QTest::keyClick(panel.deviceModeEdit, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), panel.deviceModeEdit);
    EXPECT_STREQ(task.profile->deviceModeText, "ISO 800\nfine low light");
    QTest::keyClick(&focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), panel.deviceModeEdit);
    EXPECT_STREQ(task.profile->deviceModeText, "ISO 800\nfine low light");
}

TEST_F(KeyboardInWindowTest, EveryDialogOfTheWindowGoesRoundWithTabAndHasUniqueLetters) {
    open();
    inDialogOpenedBy([this] { QTest::keyClick(&focused(), Qt::Key_I, Qt::ControlModifier); },
                     [](QWidget& dialog) { expectDialogKeys(dialog, "Profile Viewer"); });
    inDialogOpenedBy([this] { QTest::keyClick(&focused(), Qt::Key_F1, Qt::AltModifier); },
                     [](QWidget& dialog) { expectDialogKeys(dialog, "About"); });
    int pages = 0;
    inDialogOpenedBy(
        [this] { QTest::keyClick(&focused(), Qt::Key_F10); },
        [&](QWidget& dialog) {
            auto* preferences = qobject_cast<BaseOptionsDialog*>(&dialog);
            ASSERT_NE(preferences, nullptr);
            auto* tabs = dialog.findChild<QTabWidget*>("optionsPageControl");
            ASSERT_NE(tabs, nullptr);
            for (int tab = 0; tab < tabs->count(); ++tab) {
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier,
                                  tabs->tabBar()->tabRect(tab).center());
                expectDialogKeys(dialog, "Preferences, " + tabs->tabText(tab).toStdString());
                ++pages;
            }
            // The dialogs the performance page opens.
            tabs->setCurrentWidget(dialog.findChild<QWidget*>("performanceTab"));
            QApplication::processEvents();
            if (preferences->optimizeButton->isVisible()) {
                inDialogOpenedBy(
                    [&] { QTest::mouseClick(preferences->optimizeButton, Qt::LeftButton); },
                    [](QWidget& best) { expectDialogKeys(best, "best parameters"); });
            }
            if (preferences->gpuLogLink->isVisible()) {
                inDialogOpenedBy(
                    [&] { QTest::mouseClick(preferences->gpuLogLink, Qt::LeftButton); },
                    [](QWidget& log) { expectDialogKeys(log, "GPU detection log"); });
            }
        });
    EXPECT_EQ(pages, 4);
}

// Every kind of message box the window shows (each set of buttons, and the
// Standard-mode question with buttons of its own): Tab goes round, the
// letters are unique, and each answers the box with the button it names.
TEST_F(KeyboardInWindowTest, MessageBoxLettersAnswerWithTheButtonTheyName) {
    open();
    const std::function<QMessageBox::StandardButton()> boxes[] = {
        [] { return showError(QStringLiteral("An error.")); },
        [] { return askYesNo(QStringLiteral("A question?")); },
        [] {
            return askConfirmation(QStringLiteral("Retry?"),
                                   QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
        },
    };
    int letters = 0;
    for (const auto& show : boxes) {
        QStringList named;
        inDialogOpenedBy([&] { show(); },
                         [&](QWidget& box) {
                             expectDialogKeys(box, "message box");
                             for (const Mnemonic& letter : windowMnemonics(box)) {
                                 named << letter.text;
                             }
                         });
        for (const QString& text : named) {
            // A fresh box for each letter, which answers with its button.
            QMessageBox::StandardButton expected = QMessageBox::NoButton;
            QMessageBox::StandardButton answer = QMessageBox::NoButton;
            inDialogOpenedBy(
                [&] { answer = show(); },
                [&](QWidget& box) {
                    for (const Mnemonic& letter : windowMnemonics(box)) {
                        if (letter.text != text) continue;
                        auto* button = qobject_cast<QAbstractButton*>(letter.owner.data());
                        expected = static_cast<QMessageBox&>(box).standardButton(button);
                        QTest::keyClick(&box, Qt::Key(letter.letter.unicode()), Qt::AltModifier);
                    }
                    EXPECT_TRUE(QTest::qWaitFor([&box] { return !box.isVisible(); }, 1000));
                });
            EXPECT_NE(expected, QMessageBox::NoButton) << text.toStdString();
            EXPECT_EQ(answer, expected) << text.toStdString();
            ++letters;
        }
    }
    EXPECT_GE(letters, 2);  // Yes and No at least

    // The Standard-mode question: in Advanced mode a setting Standard mode
    // cannot show, raised with the keyboard, then Tools > Standard Mode.
    form->setEditorMode(1);
    clickTab(1);
    QSlider* level = nullptr;
    for (auto* slider : form->findChildren<QSlider*>("highNLSlider")) {
        if (slider->isVisible()) level = slider;
    }
    ASSERT_NE(level, nullptr);
    QTest::keyClick(level, Qt::Key_End);
    inDialogOpenedBy(
        [this] {
            QTest::keyClick(&focused(), Qt::Key_O, Qt::AltModifier);
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);
        },
        [](QWidget& box) { expectDialogKeys(box, "Standard-mode question"); });
}

class KeyboardInEachLanguageTest : public KeyboardInWindowTest,
                                   public ::testing::WithParamInterface<Texts> {};

// The menu bar's letters: unique, and Alt with each opens its menu. A menu
// that shows nothing takes no letter from one that does.
TEST_P(KeyboardInEachLanguageTest, MenuBarLettersAreUniqueAndOpenTheirMenus) {
    open(GetParam());
    const std::vector<Mnemonic> letters = windowMnemonics(*form);
    EXPECT_EQ(letterClashes(letters), QStringList()) << nameOf(GetParam());
    QStringList reached;
    for (const Mnemonic& letter : letters) {
        expectAltLetterReaches(*form, letter, nameOf(GetParam()));
        reached << testing::readText(letter.text);
    }
    EXPECT_EQ(reached, QStringList({"File", "Profile", "Filter", "Tools", "Help"}));
}

// Each shown menu in both editor modes: its entries' letters are unique, and
// with the menu opened by its own letter, each letter activates its entry.
TEST_P(KeyboardInEachLanguageTest, EveryMenuEntryLetterIsUniqueAndActivatesItsEntry) {
    open(GetParam());
    int entries = 0;
    for (const int mode : {0, 1}) {
        form->setEditorMode(mode);
        const std::string where =
            std::string(nameOf(GetParam())) + (mode == 0 ? ", Standard" : ", Advanced");
        // The path of letters that opens a menu: its bar entry's, then its
        // entry's in the menu above it.
        std::function<void(QMenu&, QString)> checkMenu = [&](QMenu& menu, const QString& path) {
            const auto openMenu = [&] {
                QTest::keyClick(&focused(), Qt::Key(path[0].unicode()), Qt::AltModifier);
                for (int i = 1; i < path.size(); ++i) {
                    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key(path[i].unicode()));
                }
                return QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; },
                                       1000);
            };
            const std::vector<Mnemonic> letters = menuMnemonics(menu);
            EXPECT_EQ(letterClashes(letters), QStringList()) << where;
            for (const Mnemonic& letter : letters) {
                ASSERT_TRUE(openMenu()) << where << ": " << path.toStdString();
                expectLetterActivatesEntry(menu, letter, where);
                ++entries;
                if (QMenu* submenu = static_cast<QAction*>(letter.owner.data())->menu()) {
                    checkMenu(*submenu, path + letter.letter);
                }
            }
        };
        for (const Mnemonic& bar : windowMnemonics(*form)) {
            checkMenu(*static_cast<QAction*>(bar.owner.data())->menu(), QString(bar.letter));
        }
    }
    EXPECT_GT(entries, 40);

    // One entry end to end, its signals left alone: Tools > Navigator >
    // Show Navigator folds the navigator out.
    auto* navigator = static_cast<NavigatorSidePanel*>(form->navigator);
    const bool unfolded = navigator->unfolded;
    QTest::keyClick(&focused(), Qt::Key_O, Qt::AltModifier);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_N);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);
    EXPECT_NE(navigator->unfolded, unfolded);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeyboardInEachLanguageTest,
                         ::testing::Values(Texts::builtInTranslation, Texts::sourceTexts),
                         [](const ::testing::TestParamInfo<Texts>& info) {
                             return info.param == Texts::builtInTranslation
                                        ? std::string("BuiltInTranslation")
                                        : std::string("SourceTexts");
                         });

// The selection's own menu on the profile page, in both modes.
TEST_F(KeyboardInWindowTest, TheSelectionMenuLettersAreUniqueAndActivateTheirEntries) {
    open();
    auto* page = static_cast<ProfilePage*>(form->pages[FiltrationTaskEditorForm::profilePageIndex]);
    for (const int mode : {0, 1}) {
        form->setEditorMode(mode);
        std::unique_ptr<QMenu> menu(page->createSelectionMenu(form.get()));
        const std::vector<Mnemonic> letters = menuMnemonics(*menu);
        EXPECT_EQ(letterClashes(letters), QStringList()) << mode;
        EXPECT_EQ(int(letters.size()), mode == 0 ? 1 : 2);
        for (const Mnemonic& letter : letters) {
            menu->popup(form->mapToGlobal(QPoint(200, 200)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 1000));
            expectLetterActivatesEntry(*menu, letter, "selection menu");
        }
    }
}

// The file menus of the profile and preset fields list names as they are:
// an ampersand in a file or folder name is shown, and underlines nothing.
TEST_F(KeyboardInWindowTest, FileMenusShowAmpersandsInNamesAndUnderlineNothing) {
    struct Field {
        const char* extension;
        QString* folderOption;
        int tab;
    };
    const QString root = environment_.root();
    const Field fields[] = {{"dnp", &lumoraOptions->profileDir, 0},
                            {"lfp", &lumoraOptions->presetDir, 1}};
    for (const Field& field : fields) {
        const QString folder = root + "/" + field.extension;
        QDir().mkpath(folder + "/R&D");
        for (const char* name : {"Salt&Pepper", "Tom && Jerry", "R&D/Night&Day"}) {
            QFile file(folder + "/" + name + "." + field.extension);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        *field.folderOption = folder;
    }
    open();
    for (const Field& field : fields) {
        clickTab(field.tab);
        FileNameEditWithPopup* edit = nullptr;
        for (auto* candidate : form->findChildren<FileNameEditWithPopup*>()) {
            if (candidate->isVisible()) edit = candidate;
        }
        ASSERT_NE(edit, nullptr);
        QStringList shown;
        QStringList inFolder;
        int letters = -1;
        inDialogOpenedBy([&] { QTest::mouseClick(edit->navigateButton(), Qt::LeftButton); },
                         [&](QWidget& popup) {
                             auto& menu = static_cast<QMenu&>(popup);
                             for (QAction* entry : menu.actions())
                                 shown << testing::readText(entry->text());
                             letters = int(menuMnemonics(menu).size());
                             // The folder's own menu, opened with the keyboard.
                             QTest::keyClick(&menu, Qt::Key_Down);
                             QTest::keyClick(&menu, Qt::Key_Right);
                             auto* submenu =
                                 qobject_cast<QMenu*>(QApplication::activePopupWidget());
                             ASSERT_NE(submenu, nullptr);
                             ASSERT_NE(submenu, &menu);
                             for (QAction* entry : submenu->actions()) {
                                 inFolder << testing::readText(entry->text());
                             }
                             letters += int(menuMnemonics(*submenu).size());
                             QTest::keyClick(submenu, Qt::Key_Escape);
                         });
        EXPECT_EQ(shown, QStringList({"R&D", "Salt&Pepper", "Tom && Jerry"})) << field.extension;
        EXPECT_EQ(inFolder, QStringList({"Night&Day"})) << field.extension;
        EXPECT_EQ(letters, 0) << field.extension;
    }
}

}  // namespace
}  // namespace lumora
