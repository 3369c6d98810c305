/*
 * Drives the editor window's menu bar and checks which entries show, their shortcuts, roles and
 * check marks, what triggering them does, and how the menus look. Most tests take their window
 * from the fixture's makeForm, which lets the posted pruning run first, so they see the menus as a
 * user would; the last test builds a bare menu bar without that step. Help entries work through
 * process-wide state (the installation folder, the help file flag, the dialog hooks), which two
 * scoped objects replace and put back. The screenshot tests compose separately grabbed windows
 * into one picture.
 */
#include "ui/editor/MainMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationPaths.h"
#include "app/HelpAndLinks.h"
#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

using testing::EditorEnvironment;

// Separators and hidden actions are skipped and the menu's order is kept, so comparing the result
// with a full list catches a missing, added or moved entry. A submenu counts as one entry under
// its own title, and the ampersands that mark mnemonics stay in the text.
QStringList visibleEntries(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    }
    return texts;
}

// A menu stands on the bar as its menuAction, whose visibility is separate from that of the
// entries inside; a menu that is hidden as a whole drops out here.
QStringList visibleMenus(const QMenuBar* bar) {
    QStringList texts;
    for (const QAction* action : bar->actions()) {
        if (action->isVisible()) texts << action->text();
    }
    return texts;
}

// The form keeps a pointer to task, so task has to outlive it: it is a member of the fixture,
// while each form is local to a test body and is destroyed first.
class MainMenuTest : public ::testing::Test {
protected:
    // The frame and the built profile are given to the task before any form exists, so each window
    // opens on a task that already has both.
    MainMenuTest() : environment_("MainMenu") {
        testing::giveTaskFrame(task, 320, 240);
        testing::markProfileBuilt(task);
    }

    // A window whose posted menu pruning has run.
    std::unique_ptr<FiltrationTaskEditorForm> makeForm() {
        auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        // The pruning waits in the event queue. Without this pass the tests would see entries and
        // shortcuts as they were before it.
        QCoreApplication::processEvents();
        return form;
    }

    EditorEnvironment environment_;
    PXTask task;
};

// The expected lists are complete and in order, so a new menu entry that becomes visible must be
// added here too.
TEST_F(MainMenuTest, OnlyHandledActionsAreVisible) {
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    EXPECT_EQ(visibleMenus(menu), QStringList({"&File", "&Profile", "Fil&ter", "T&ools", "&Help"}));
    // The profile page answers these; the fine-tuning entries show in
    // Advanced mode only.
    EXPECT_EQ(visibleEntries(menu->profileMenu),
              QStringList({"&New", "&Load Profile...", "&Save As...", "Auto Prof&ile",
                           "&Auto Fine-Tune", "Profile &Viewer..."}));
    // The preview page answers the whole filter menu.
    EXPECT_EQ(visibleEntries(menu->filterMenu),
              QStringList({"Reset &Noise Filter Settings", "Reset Sha&rpening Settings",
                           "Reset All &Filter Settings", "&Load Filter Preset...",
                           "&Save Filter Preset..."}));
    EXPECT_EQ(visibleEntries(menu->fileMenu), QStringList({"&Apply", "Cancel"}));
    // "&Navigator" is the submenu's own entry; its contents are compared separately through
    // navigatorMenu.
    EXPECT_EQ(visibleEntries(menu->toolsMenu),
              QStringList({"&Standard Mode", "&Advanced Mode", "&Navigator", "&Preferences..."}));
    EXPECT_EQ(visibleEntries(menu->navigatorMenu),
              QStringList({"Top Left Corner", "Bottom Left Corner", "&Show Navigator"}));
    EXPECT_EQ(visibleEntries(menu->helpMenu),
              QStringList({"&Help", "Read &Me", "What's &New", "H&ow to Use Lumora", "&Web Page",
                           "Community &Forum", "Report a &Bug Online", "&Support via E-mail",
                           "&About..."}));
    // Menus whose actions are all hidden disappear.
    for (QMenu* hidden : {menu->taskMenu, menu->editMenu}) {
        EXPECT_FALSE(hidden->menuAction()->isVisible()) << hidden->title().toStdString();
    }
    for (ActionEx* loose : {menu->openInputImageAction, menu->closeInputImageAction,
                            menu->selectAllAction, menu->saveOutputImageAction}) {
        EXPECT_FALSE(loose->isVisible()) << loose->text().toStdString();
        // Being hidden is not enough: the action must also give up its key.
        EXPECT_TRUE(loose->shortcut().isEmpty());
    }
    // "&Contents" has a receiver and stays hidden.
    EXPECT_TRUE(menu->contentsAction->hasTriggeredReceiver());
    // A receiver is therefore necessary for an action to show but not sufficient.
    EXPECT_FALSE(menu->contentsAction->isVisible());
}

TEST_F(MainMenuTest, TheTableSetsTextsShortcutsRolesAndChecks) {
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    EXPECT_EQ(menu->applyAction->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(menu->cancelAction->shortcut(), QKeySequence(Qt::Key_Escape));
    // On macOS Qt uses these roles to move the actions into the application menu, so a lost role
    // would misplace them there without any change on other systems.
    EXPECT_EQ(menu->cancelAction->menuRole(), QAction::QuitRole);
    EXPECT_EQ(menu->preferencesAction->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(menu->aboutAction->menuRole(), QAction::AboutRole);
    EXPECT_EQ(menu->showNavigatorAction->shortcut(), QKeySequence(Qt::Key_F8));
    EXPECT_EQ(menu->autoProfileAction->text(), "Auto Prof&ile");  // re-worded for video
    EXPECT_FALSE(menu->loadProfileAction->icon().isNull());
    EXPECT_TRUE(menu->taskThumbsAction->isChecked());
    EXPECT_TRUE(menu->multiImageModeAction->isChecked());
    EXPECT_FALSE(menu->singleImageModeAction->isChecked());
    // The navigator menu shows three entries but the group holds two, so at least one entry stays
    // outside the exclusive choice.
    EXPECT_EQ(menu->navigatorGroup->actions().size(), 2);
    EXPECT_TRUE(menu->navigatorGroup->isExclusive());

    // Hidden actions keep their shortcut aside until they are shown.
    EXPECT_TRUE(menu->autoMatchAction->shortcut().isEmpty());
    EXPECT_TRUE(menu->multiImageModeAction->shortcut().isEmpty());
    // setActionShown refuses an action nobody listens to, so the empty lambda serves as the
    // receiver. After that, showing brings Ctrl+M back and hiding puts it aside again.
    QObject::connect(menu->autoMatchAction, &QAction::triggered, [] {});
    menu->setActionShown(menu->autoMatchAction, true);
    EXPECT_TRUE(menu->autoMatchAction->isVisible());
    EXPECT_EQ(menu->autoMatchAction->shortcut(), QKeySequence("Ctrl+M"));
    menu->setActionShown(menu->autoMatchAction, false);
    EXPECT_TRUE(menu->autoMatchAction->shortcut().isEmpty());
    // Without a receiver, showing is refused.
    menu->setActionShown(menu->smartProfileAction, true);
    EXPECT_FALSE(menu->smartProfileAction->isVisible());
    EXPECT_TRUE(menu->smartProfileAction->shortcut().isEmpty());
}

TEST_F(MainMenuTest, EscapeStaysCancelsAndCtrlMDoesNothing) {
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    // The spies connect after makeForm has pruned the menus, so their own connections cannot
    // influence which actions were left visible.
    QSignalSpy cancels(menu->cancelAction, &QAction::triggered);
    QSignalSpy matches(menu->autoMatchAction, &QAction::triggered);
    QSignalSpy multi(menu->multiImageModeAction, &QAction::triggered);
    bool openAfterCtrlM = false;
    // The script plays its keys while the window is open. Visibility is sampled between the two
    // keys because Escape closes the window, and after the run the sample would say nothing about
    // Ctrl+M.
    testing::runModalWithScript(*form, [&](FiltrationTaskEditorForm& f) {
        QTest::keyClick(&f, Qt::Key_M, Qt::ControlModifier);
        openAfterCtrlM = f.isVisible();
        QTest::keyClick(&f, Qt::Key_Escape);
    });
    EXPECT_TRUE(openAfterCtrlM);
    EXPECT_EQ(matches.count(), 0);
    EXPECT_EQ(multi.count(), 0);
    // One trigger shows that Escape went through the menu's Cancel action, and went through it
    // once.
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(task.applied, 0);
}

// Closing is expected to be delayed: the window is still visible 100 ms after the trigger, and at
// least 200 ms have passed once the modal run returns. An immediate close would leave
// openShortlyAfter false, whether the timer fired late or not at all.
TEST_F(MainMenuTest, CancelFromTheMenuClosesAfterTheMenu) {
    auto form = makeForm();
    bool openShortlyAfter = false;
    QElapsedTimer clock;
    testing::runModalWithScript(*form, [&](FiltrationTaskEditorForm& f) {
        clock.start();
        f.mainMenu->cancelAction->trigger();
        QTimer::singleShot(100, &f, [&] { openShortlyAfter = f.isVisible(); });
    });
    EXPECT_TRUE(openShortlyAfter);
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(task.applied, 0);
    EXPECT_FALSE(form->isVisible());
}

// Puts each installed document into a folder of the test, or takes it
// away, as the installation would have it; gives the folder back when done.
class InstalledDocuments {
public:
    // savedInitDir_ is copied in the initialiser list, before the body overwrites the global
    // folder. Files from an earlier object on the same folder are still there, since mkpath does
    // not empty it.
    explicit InstalledDocuments(const QString& folder)
        : folder_(folder), savedInitDir_(applicationPaths->initDir) {
        QDir().mkpath(folder);
        applicationPaths->initDir = folder;
    }
    ~InstalledDocuments() {
        // The folder goes back first, so that checkHelpFile looks in the restored place; the other
        // way round, later tests would inherit the result for this test's folder.
        applicationPaths->initDir = savedInitDir_;
        checkHelpFile();
    }
    // Works on folder_ and not on applicationPaths->initDir, so it still reaches the files after a
    // test has cleared the global path. Removing a file that is not there is no error. The ASSERT
    // leaves only this method, not the calling test.
    void put(const char* file, bool there) const {
        const QString path = folder_ + "/" + file;
        if (!there) {
            QFile::remove(path);
            return;
        }
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
        out.write("x");
    }

private:
    QString folder_;
    QString savedInitDir_;
};

// Records what the window hands to the system and every message it shows.
struct HandedOver {
    // The hooks capture this, so the object must stay where it was built for as long as they are
    // installed. They start from a default DialogHooks, which means that hooks set earlier are out
    // of force meanwhile, not merged.
    HandedOver() {
        DialogHooks hooks;
        hooks.openUrl = [this](const QUrl& url) {
            opened << url;
            // Reports success to the caller, although nothing is opened.
            return true;
        };
        hooks.messageBox = [this](const MessageBoxRequest& request) {
            messages << request;
            return QMessageBox::Ok;
        };
        previous = setDialogHooks(hooks);
    }
    // Without this the installed hooks would go on writing into a destroyed object.
    ~HandedOver() { setDialogHooks(previous); }
    void clear() {
        opened.clear();
        messages.clear();
    }
    QList<QUrl> opened;
    QList<MessageBoxRequest> messages;
    DialogHooks previous;
};

TEST_F(MainMenuTest, HelpAndLinksGoToTheSystemThroughTheHooks) {
    auto form = makeForm();
    MainMenu* menu = form->mainMenu;
    HandedOver system;
    InstalledDocuments documents(environment_.root() + "/install");
    for (const char* file : {"Lumora.pdf", "ReadMe.txt", "WhatsNew.txt"}) documents.put(file, true);

    const uint8_t helpBefore = helpFilePresent;
    // The flag is cleared by hand while Lumora.pdf lies in the folder: the entries are expected to
    // be grey until checkHelpFile has looked again and updateControlsState has run after it.
    helpFilePresent = 0;
    form->updateControlsState();
    EXPECT_FALSE(menu->helpAction->isEnabled());
    EXPECT_FALSE(menu->contentsAction->isEnabled());
    menu->helpActionTriggered();  // the opener explains the missing file
    ASSERT_EQ(system.messages.size(), 1);
    EXPECT_EQ(system.messages[0].text,
              "Help file is missing:\n " + helpFilePath +
                  "\n\nRe-installing Lumora may help to resolve this issue.");
    checkHelpFile();
    form->updateControlsState();
    EXPECT_TRUE(menu->helpAction->isEnabled());
    menu->helpAction->trigger();
    menu->contentsAction->trigger();
    ASSERT_EQ(system.opened.size(), 2);
    EXPECT_TRUE(system.opened[0].isLocalFile());
    // Help and the hidden Contents entry lead to the same document.
    EXPECT_EQ(system.opened[0], system.opened[1]);
    helpFilePresent = helpBefore;

    system.clear();
    // The order of this list fixes the indexes checked below: opened[0] belongs to Read Me and
    // opened[6] to the support mail, which passes through the same openUrl hook as a mailto
    // address.
    for (ActionEx* action :
         {menu->readmeAction, menu->whatsNewAction, menu->howtoAction, menu->webPageAction,
          menu->forumAction, menu->reportBugAction, menu->emailSupportAction}) {
        action->trigger();
    }
    const QList<QUrl>& opened = system.opened;
    ASSERT_EQ(opened.size(), 7);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(environment_.root() + "/install/ReadMe.txt"));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(environment_.root() + "/install/WhatsNew.txt"));
    EXPECT_TRUE(opened[2].path().endsWith("/howtos.html"));
    EXPECT_TRUE(opened[3].path().endsWith("/index.html"));
    EXPECT_EQ(opened[6].scheme(), "mailto");
    EXPECT_TRUE(system.messages.isEmpty());
}

// Each entry of an installed document, clicked with the mouse, with its file
// there, missing at start-up, gone since start-up, and without an
// installation folder at all: the entry opens the file only when it is
// there; an entry whose file was missing at start-up is not offered (grey,
// a click does nothing) and its opener, reached another way, names the file;
// a file gone since is named, never handed over.
TEST_F(MainMenuTest, HelpEntriesOpenTheirFileOnlyWhenItIsThereAndSaySoOtherwise) {
    auto form = makeForm();
    // The entries are clicked with the mouse, so the window has to be on the screen.
    form->show();
    form->setGeometry(40, 40, 1100, 760);  // inside the screen: menus open in place
    QApplication::processEvents();
    MainMenu* menu = form->mainMenu;
    HandedOver system;
    const struct {
        QAction* entry;
        // Reaches the opener without the entry, for the states in which the entry is grey.
        void (MainMenu::*opener)();
        const char* file;
        const char* name;
    } entries[] = {
        {menu->helpAction, &MainMenu::helpActionTriggered, "Lumora.pdf", "Help file"},
        {menu->readmeAction, &MainMenu::readmeActionTriggered, "ReadMe.txt", "Read Me file"},
        {menu->whatsNewAction, &MainMenu::whatsNewActionTriggered, "WhatsNew.txt",
         "What's New file"},
    };
    enum class State { there, missing, goneSinceStart, noInstallationFolder };
    int shots = 0;
    for (const auto& e : entries) {
        for (const State state :
             {State::there, State::missing, State::goneSinceStart, State::noInstallationFolder}) {
            SCOPED_TRACE(std::string(e.file) + " state " + std::to_string(int(state)));
            const QString folder = environment_.root() + "/install";
            InstalledDocuments documents(folder);
            // With an empty folder the path expected in the message becomes "/Lumora.pdf" for the
            // first entry. The destructor of documents restores the folder at the end of each
            // pass, also after continue.
            if (state == State::noInstallationFolder) applicationPaths->initDir.clear();
            const QString path = applicationPaths->initDir + "/" + e.file;
            // All passes share one folder, so a file left by the state "there" must be removed
            // explicitly for the states that want it absent.
            documents.put(e.file, state == State::there || state == State::goneSinceStart);
            checkHelpFile();  // the start-up's look
            form->updateControlsState();
            // Removed after the start-up look and the control update, so the entry stays enabled
            // and the opener itself has to notice the loss.
            if (state == State::goneSinceStart) documents.put(e.file, false);

            const bool offered = state == State::there || state == State::goneSinceStart;
            EXPECT_EQ(e.entry->isEnabled(), offered);
            system.clear();
            testing::clickMenuEntry(*form, *menu->helpMenu, *e.entry);
            if (!offered) {
                EXPECT_TRUE(system.opened.isEmpty() && system.messages.isEmpty())
                    << "a grey entry does nothing";
                (menu->*e.opener)();
            }
            if (state == State::there) {
                EXPECT_EQ(system.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
                EXPECT_TRUE(system.messages.isEmpty());
                continue;
            }
            EXPECT_TRUE(system.opened.isEmpty()) << "nothing missing is handed over";
            ASSERT_EQ(system.messages.size(), 1);
            EXPECT_EQ(system.messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(system.messages[0].text,
                      QString(e.name) + " is missing:\n " + path +
                          "\n\nRe-installing Lumora may help to resolve this issue.");
            if (state == State::missing) {
                testing::saveMessageBoxShot(system.messages[0],
                                            QString("help-entry-missing-%1.png").arg(shots++));
            }
        }
    }
    // One shot for each of the three documents, taken only in the state "missing".
    EXPECT_EQ(shots, 3);
}

TEST_F(MainMenuTest, ModeActionsSwitchTheEditorMode) {
    auto form = makeForm();
    // Advanced comes first so that the later switch to Standard is a real change, from 1 back to
    // 0.
    form->mainMenu->advancedModeAction->trigger();
    EXPECT_EQ(form->editorMode, 1);
    EXPECT_TRUE(form->mainMenu->advancedModeAction->isChecked());
    EXPECT_FALSE(form->mainMenu->standardModeAction->isChecked());
    form->mainMenu->standardModeAction->trigger();
    EXPECT_EQ(form->editorMode, 0);
    EXPECT_TRUE(form->mainMenu->standardModeAction->isChecked());
}

// The window with one menu (and the submenu) opened over it, on a canvas
// large enough for the pop-ups.
QImage windowWithMenuOpen(FiltrationTaskEditorForm& form, QMenu* menu, QMenu* submenu) {
    // Pop-up menus are windows of their own and do not appear in the form's grab. Each is grabbed
    // separately and placed by its offset from the form's top left corner, later layers covering
    // earlier ones.
    const QRect entry = form.mainMenu->actionGeometry(menu->menuAction());
    menu->popup(form.mainMenu->mapToGlobal(entry.bottomLeft()));
    QApplication::processEvents();
    struct Layer {
        QPixmap pixmap;
        QPoint at;
    };
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    std::vector<Layer> layers = {{form.grab(), QPoint(0, 0)}, {menu->grab(), menu->pos() - origin}};
    if (submenu != nullptr) {
        menu->setActiveAction(submenu->menuAction());
        const QRect item = menu->actionGeometry(submenu->menuAction());
        submenu->popup(menu->mapToGlobal(item.topRight()));
        QApplication::processEvents();
        layers.push_back({submenu->grab(), submenu->pos() - origin});
        submenu->hide();
    }
    menu->hide();
    QRect bounds;
    // A pop-up may reach beyond the form on any side. If one starts at x = -30, bounds starts
    // there too, and subtracting its corner draws the form at x = 30 and the pop-up at 0.
    for (const Layer& layer : layers) bounds |= QRect(layer.at, layer.pixmap.size());
    QImage canvas(bounds.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    for (const Layer& layer : layers) painter.drawPixmap(layer.at - bounds.topLeft(), layer.pixmap);
    return canvas;
}

TEST_F(MainMenuTest, ScreenshotsOfEveryVisibleMenuInBothThemes) {
    for (const QString& theme : {QStringLiteral("normal"), QStringLiteral("reduced")}) {
        // The stylist is a single shared instance, so the theme outlasts this form; the normal one
        // is applied again after the loop.
        if (theme == "reduced") ApplicationStylist::instance()->applyReducedBrightnessTheme(0.2f);
        // Set before the form is made; the window's size is meant to come from setGeometry below.
        lumoraOptions->fitWindowToFrame = 0;
        auto form = makeForm();
        form->show();
        form->setGeometry(100, 100, 1000, 628);  // inside the screen: menus open in place
        QApplication::processEvents();
        MainMenu* menu = form->mainMenu;
        struct Shot {
            QMenu* menu;
            QMenu* submenu;
            const char* name;
        };
        const Shot shots[] = {{menu->fileMenu, nullptr, "file"},
                              {menu->toolsMenu, menu->navigatorMenu, "tools"},
                              {menu->helpMenu, nullptr, "help"}};
        for (const Shot& shot : shots) {
            const QImage image = windowWithMenuOpen(*form, shot.menu, shot.submenu);
            EXPECT_TRUE(
                image.save(testing::artefactPath(QString("menu-%1-%2.png").arg(shot.name, theme))));
        }
        form->close();
    }
    ApplicationStylist::instance()->applyNormalTheme();
}

// Every menu as defined, before pruning, side by side: texts, icons and
// shortcuts of the whole table for review.
TEST_F(MainMenuTest, ScreenshotOfTheWholeMenuDefinition) {
    // No editor form is involved, so the menus appear as createActions and buildMenus leave them.
    // The window owns the bar once it is set and deletes it with itself.
    QMainWindow window;
    auto* bar = new MainMenu(&window);
    window.setMenuBar(bar);
    bar->createActions();
    bar->buildMenus();
    window.setGeometry(50, 50, 400, 300);
    window.show();
    QApplication::processEvents();
    std::vector<QPixmap> shots;
    for (QMenu* menu : {bar->fileMenu, bar->editMenu, bar->profileMenu, bar->filterMenu,
                        bar->toolsMenu, bar->navigatorMenu, bar->helpMenu}) {
        menu->popup(QPoint(60, 80));
        QApplication::processEvents();
        shots.push_back(menu->grab());
        menu->hide();
    }
    int width = 0;
    int height = 0;
    for (const QPixmap& shot : shots) {
        // Each picture takes its width plus a gap of 8 pixels: widths of 100 and 120 give a canvas
        // of 236, with the second picture at x = 108. The tallest one sets the height.
        width += shot.width() + 8;
        height = std::max(height, shot.height());
    }
    QImage canvas(width, height, QImage::Format_RGB32);
    // A new QImage has undefined contents, so the gaps and the space below shorter menus need
    // filling.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    int x = 0;
    for (const QPixmap& shot : shots) {
        painter.drawPixmap(x, 0, shot);
        x += shot.width() + 8;
    }
    painter.end();
    EXPECT_TRUE(canvas.save(testing::artefactPath("menu-definition-all.png")));
}

}  // namespace
}  // namespace lumora
