// Two configuration windows open at once on one settings store, as two host
// processes have them. For every setting the window writes (the keys come
// from the window's own lists of what it stores), one window changes it
// through its menus, pages, dialogs and panels (each way it offers) and
// confirms it, closing with Cancel or Apply, the other is cancelled, in
// both orders: the choice stays in the store, nothing else in
// the store changes, and the next window opens with it. A window opened
// before another window's choice shows the choice on the preferences page
// and keeps it when OK is pressed there. A window that opens and closes,
// whatever it looks at, writes no value it only read.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/CurrentDirs.h"
#include "app/LumoraOptions.h"
#include "tests/support/TestFolder.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "tests/ui/preferences/support/StoreWindow.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/NavigatorSidePanel.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/editor/ViewerToolbar.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/viewer/DirEdit.h"
#include "ui/viewer/MenuButton.h"
#include "ui_detectBestParametersDialog.h"
#include "ui_optionsDialog.h"

namespace lumora {
namespace {

using testing::click;
using testing::OtherProcessWindow;
using testing::StoreWindow;
using testing::whenModal;

const QString kStoreFile = "/user/Korvane/Lumora AVX 64.conf";
const QString kBesideFile = "/user/Korvane/Lumora AVX 64.binary.conf";
// The records of window places and sizes kept beside the store.
const QStringList kBesideRecords = {"JobWin", "NavigatorSidePanel", "ProfileViewWin",
                                    "DetectBestParametersDialog"};
// Written by every start-up whatever the window does: the count of starts,
// the installation seen, the OpenCL guard.
const QStringList kStartUpKeys = {"StartCount", "InstallID", "LastOpenCLInitSuccess"};

// ---- Driving the window as a user does ----

void clickSubmenuEntry(FiltrationTaskEditorForm& form, QMenu& menu, QMenu& submenu,
                       QAction& entry) {
    QMenuBar* bar = form.mainMenu;
    for (int attempt = 0; attempt < 5 && !menu.isVisible(); ++attempt) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(menu.menuAction()).center());
        (void)QTest::qWaitFor([&menu] { return menu.isVisible(); }, 1000);
    }
    ASSERT_TRUE(menu.isVisible());
    const QPoint at = menu.actionGeometry(submenu.menuAction()).center();
    QTest::mouseMove(&menu, at);
    QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(QTest::qWaitFor([&submenu] { return submenu.isVisible(); }, 5000));
    QTest::mouseClick(&submenu, Qt::LeftButton, Qt::NoModifier,
                      submenu.actionGeometry(&entry).center());
    QApplication::processEvents();
}

// Opens the button's menu with the mouse and clicks the entry in it.
void pickFromMenuButton(MenuButton& button, QAction& entry) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* menu = button.popupMenu();
        if (!menu->isVisible()) return;
        poll.stop();
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                          menu->actionGeometry(&entry).center());
    });
    poll.start();
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button.height() / 2));
    QApplication::processEvents();
}

// Opens Preferences from the Tools menu, lets `pick` change the pages and
// presses the button.
void inPreferences(StoreWindow& window, const std::function<void(OptionsDialog&)>& pick,
                   QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok) {
    whenModal<OptionsDialog>([pick, button](OptionsDialog& dialog) {
        if (pick) pick(dialog);
        click(dialog.form()->buttonBox->button(button));
        if (!dialog.isVisible()) return;
        ADD_FAILURE() << "the preferences refused the button";
        click(dialog.form()->buttonBox->button(QDialogButtonBox::Cancel));
    });
    MainMenu& menu = *window.form().mainMenu;
    testing::clickMenuEntry(window.form(), *menu.toolsMenu, *menu.preferencesAction);
}

void onPage(OptionsDialog& dialog, QWidget* page) {
    testing::clickTab(dialog.form()->optionsPageControl, page);
}

// Clicks `button`, or `otherwise` when `button` is already on.
void clickTheOtherOf(QAbstractButton* button, QAbstractButton* otherwise) {
    click(button->isChecked() ? otherwise : button);
}

void typeFolder(DirEdit* edit, const QString& path) {
    edit->lineEdit()->selectAll();
    QTest::keyClicks(edit->lineEdit(), path);
}

// The window's whole zoom choice becomes "Don't change", so that the window
// opens at the place kept rather than fitted to the frame.
void keepTheWindowsPlace(StoreWindow& window) {
    if (lumoraOptions->fitWindowToFrame == 0) return;
    inPreferences(window, [](OptionsDialog& d) { click(d.form()->dontChangeZoomSizeRB); });
}

void useAdvancedMode(StoreWindow& window) {
    MainMenu& menu = *window.form().mainMenu;
    if (window.form().editorMode == 0)
        testing::clickMenuEntry(window.form(), *menu.toolsMenu, *menu.advancedModeAction);
}

CommonEditorPage& profilePage(StoreWindow& window) {
    return *window.form().pages[FiltrationTaskEditorForm::profilePageIndex];
}

// A viewer mode or layout offered in the button's menu other than `current`.
QAction* otherEntry(MenuButton& button, int group, int current) {
    for (int id = 0; id < 16; ++id) {
        QAction* action = button.actionOf(id, group);
        if (action != nullptr && id != current && action->isVisible() && action->isEnabled())
            return action;
    }
    return nullptr;
}

void pickViewer(StoreWindow& window, int group) {
    CommonEditorPage& page = profilePage(window);
    MenuButton& button = *page.viewerToolbar->viewerModeButton;
    QAction* entry = otherEntry(button, group, group == 0 ? page.viewerMode : page.viewerLayout);
    ASSERT_NE(entry, nullptr) << "no other viewer " << (group == 0 ? "mode" : "layout");
    pickFromMenuButton(button, *entry);
}

NavigatorSidePanel& navigator(StoreWindow& window) {
    return *static_cast<NavigatorSidePanel*>(window.form().navigator);
}

void showNavigator(StoreWindow& window) {
    MainMenu& menu = *window.form().mainMenu;
    if (!navigator(window).unfolded) {
        clickSubmenuEntry(window.form(), *menu.toolsMenu, *menu.navigatorMenu,
                          *menu.showNavigatorAction);
    }
}

// Drags the navigator's right edge by 30 pixels with the left button held:
// wider, unless that is past its largest size.
void dragNavigatorEdge(NavigatorSidePanel& panel) {
    const int dx = panel.width() + 30 <= panel.maximumWidth() ? 30 : -30;
    QApplication::processEvents();
    const QPoint from(panel.width() - 1, panel.height() / 2);
    const auto send = [&panel](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, panel.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&panel, &event);
    };
    send(QEvent::MouseMove, from, Qt::NoButton);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, from + QPoint(dx * step / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
}

// Clicks the icon in the navigator's free corner, which sends the navigator
// to the other corner: the way the navigator itself offers to move it. The
// click goes to the widget under the icon, as a user's does.
void clickNavigatorCornerIcon(StoreWindow& window) {
    NavigatorSidePanel& panel = navigator(window);
    const bool atBottom = window.form().mainMenu->bottomLeftCornerAction->isChecked();
    const QPixmap& icon = atBottom ? panel.moveToTopIcon : panel.moveToBottomIcon;
    const int y = atBottom ? 1 + icon.height() / 2 : panel.height() - 1 - icon.height() / 2;
    const QPoint at(1 + icon.width() / 2, y);
    QWidget* under = panel.childAt(at);
    QWidget* target = under != nullptr ? under : &panel;
    const QPoint local = target->mapFrom(&panel, at);
    QTest::mouseMove(target, local);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);
    QApplication::processEvents();
    EXPECT_NE(window.form().mainMenu->bottomLeftCornerAction->isChecked(), atBottom)
        << "the navigator's icon did not move it";
}

// The navigator sent to the other corner by its own icon; the window then
// closes with the button given.
void moveNavigatorByItsIcon(StoreWindow& window, int, const QString&) {
    showNavigator(window);
    clickNavigatorCornerIcon(window);
}

void openProfileViewer(StoreWindow& window, const std::function<void(ProfileViewerDialog&)>& act) {
    whenModal<ProfileViewerDialog>([act](ProfileViewerDialog& viewer) {
        act(viewer);
        QTest::keyClick(&viewer, Qt::Key_Escape);
    });
    MainMenu& menu = *window.form().mainMenu;
    testing::clickMenuEntry(window.form(), *menu.profileMenu, *menu.profileViewerAction);
}

void openBestParameters(StoreWindow& window,
                        const std::function<void(DetectBestParametersDialog&)>& act) {
    inPreferences(
        window,
        [act](OptionsDialog& dialog) {
            onPage(dialog, dialog.form()->performanceTab);
            whenModal<DetectBestParametersDialog>([act](DetectBestParametersDialog& best) {
                act(best);
                click(best.form()->cancelButton);
            });
            click(dialog.optimizeButton);
        },
        QDialogButtonBox::Cancel);
}

// Answers the next file dialog with a file in a folder of its own.
void chooseFileIn(StoreWindow& window, const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    window.nextFile = folder + "/" + name;
}

// ---- Every setting the window writes ----

struct WindowSetting {
    QString key;
    // Changes the setting through the window and confirms it; `folder` is
    // the row's own folder. Empty when the window offers no way to change it.
    std::function<void(StoreWindow&, int row, const QString& folder)> change;
    // What the window holds of the setting: what it shows or uses.
    std::function<QString(StoreWindow&)> shown;
    // Whether the preferences page shows it.
    bool onPreferencesPage = false;
    // Names the way, without spaces, where the window offers more than one.
    QString way;
    // The button the window that changes it closes with.
    QPushButton* Ui_filtrationTaskEditorForm::*closes = &Ui_filtrationTaskEditorForm::cancelButton;
};

// The way's name in the rows and the other window's commands.
QString idOf(const WindowSetting& setting) {
    return setting.way.isEmpty() ? setting.key : setting.key + "/" + setting.way;
}

std::function<QString(StoreWindow&)> optionShown(const QString& key) {
    return [key](StoreWindow&) { return lumoraOptions->storedValues().value(key).toString(); };
}

std::function<QString(StoreWindow&)> folderShown(const QString& key) {
    return [key](StoreWindow&) { return currentDirs->storedValues().value(key).toString(); };
}

std::function<QString(StoreWindow&)> viewShown(const QString& key) {
    return [key](StoreWindow& w) { return w.form().viewSettings().value(key).toString(); };
}

QString placeText(QPoint position, QSize size) {
    return QString("%1,%2 %3x%4")
        .arg(position.x())
        .arg(position.y())
        .arg(size.width())
        .arg(size.height());
}

// A preferences page choice, confirmed with OK.
WindowSetting preference(const QString& key,
                         std::function<void(OptionsDialog&, const QString&)> pick) {
    return {key,
            [pick](StoreWindow& w, int, const QString& folder) {
                inPreferences(w, [&](OptionsDialog& d) { pick(d, folder); });
            },
            optionShown(key), true};
}

std::vector<WindowSetting> settingWays() {
    std::vector<WindowSetting> ways = {
        preference("AutoZoomToFit",
                   [](OptionsDialog& d, const QString&) {
                       clickTheOtherOf(d.form()->autoZoomToFitRB, d.form()->dontChangeZoomSizeRB);
                   }),
        preference("FitWindowToFrame",
                   [](OptionsDialog& d, const QString&) {
                       clickTheOtherOf(d.form()->fitWindowToFrameRB,
                                       d.form()->dontChangeZoomSizeRB);
                   }),
        preference("ShowToolHints",
                   [](OptionsDialog& d, const QString&) { click(d.form()->showHintsChBx); }),
        preference("ColorTheme",
                   [](OptionsDialog& d, const QString&) {
                       clickTheOtherOf(d.form()->reducedBrightnessRB, d.form()->normalBrightnessRB);
                   }),
        preference("StoreNModelImage",
                   [](OptionsDialog& d, const QString&) {
                       onPage(d, d.form()->profilingTab);
                       click(d.form()->putImage2ProfileChBx);
                   }),
        preference("ShowProfilingWarnings",
                   [](OptionsDialog& d, const QString&) {
                       onPage(d, d.form()->profilingTab);
                       click(d.form()->showWarningsChBx);
                   }),
        preference("NumThreads",
                   [](OptionsDialog& d, const QString&) {
                       onPage(d, d.form()->performanceTab);
                       // GPUs alone leave the cores to the devices.
                       if (!d.coresCombo->isEnabled()) click(d.cpuAndGpuRadio);
                       d.coresCombo->setFocus();
                       QTest::keyClick(d.coresCombo, d.coresCombo->currentIndex() == 0
                                                         ? Qt::Key_Down
                                                         : Qt::Key_Up);
                   }),
        preference("GPUDevices",
                   [](OptionsDialog& d, const QString&) {
                       onPage(d, d.form()->performanceTab);
                       clickTheOtherOf(d.cpuOnlyRadio, d.cpuAndGpuRadio);
                   }),
        preference("UseOnlyGPU",
                   [](OptionsDialog& d, const QString&) {
                       onPage(d, d.form()->performanceTab);
                       clickTheOtherOf(d.gpuOnlyRadio, d.cpuAndGpuRadio);
                   }),
        preference("ProfileDir",
                   [](OptionsDialog& d, const QString& folder) {
                       onPage(d, d.form()->foldersTab);
                       typeFolder(d.form()->profileEdit, folder + "/profiles");
                   }),
        preference("PresetDir",
                   [](OptionsDialog& d, const QString& folder) {
                       onPage(d, d.form()->foldersTab);
                       typeFolder(d.form()->presetEdit, folder + "/presets");
                   }),
        {"NavigatorPosition",
         [](StoreWindow& w, int, const QString&) {
             MainMenu& menu = *w.form().mainMenu;
             QAction* corner = menu.topLeftCornerAction->isChecked() ? menu.bottomLeftCornerAction
                                                                     : menu.topLeftCornerAction;
             clickSubmenuEntry(w.form(), *menu.toolsMenu, *menu.navigatorMenu, *corner);
         },
         optionShown("NavigatorPosition")},
        // Chosen on the navigator, the corner is kept whichever button
        // closes the window, with no visit to the preferences.
        {"NavigatorPosition", moveNavigatorByItsIcon, optionShown("NavigatorPosition"), false,
         "icon-then-cancel"},
        {"NavigatorPosition", moveNavigatorByItsIcon, optionShown("NavigatorPosition"), false,
         "icon-then-apply", &Ui_filtrationTaskEditorForm::applyButton},
        {"AdvancedControlsMode",
         [](StoreWindow& w, int, const QString&) {
             MainMenu& menu = *w.form().mainMenu;
             QAction* mode =
                 w.form().editorMode == 0 ? menu.advancedModeAction : menu.standardModeAction;
             testing::clickMenuEntry(w.form(), *menu.toolsMenu, *mode);
         },
         viewShown("AdvancedControlsMode")},
        {"ViewerMode",
         [](StoreWindow& w, int, const QString&) {
             useAdvancedMode(w);
             pickViewer(w, 0);
         },
         viewShown("ViewerMode")},
        {"ViewerLayout",
         [](StoreWindow& w, int, const QString&) {
             useAdvancedMode(w);
             // The normal view has no layouts.
             if (profilePage(w).viewerMode == 0) pickViewer(w, 0);
             pickViewer(w, 1);
         },
         viewShown("ViewerLayout")},
        {"NavigatorVisible",
         [](StoreWindow& w, int, const QString&) {
             MainMenu& menu = *w.form().mainMenu;
             clickSubmenuEntry(w.form(), *menu.toolsMenu, *menu.navigatorMenu,
                               *menu.showNavigatorAction);
         },
         viewShown("NavigatorVisible")},
        {"CurImageOpenDir", nullptr, folderShown("CurImageOpenDir")},
        {"CurProfileOpenDir",
         [](StoreWindow& w, int, const QString& folder) {
             chooseFileIn(w, folder + "/opened profiles", "missing.dnp");
             MainMenu& menu = *w.form().mainMenu;
             testing::clickMenuEntry(w.form(), *menu.profileMenu, *menu.loadProfileAction);
         },
         folderShown("CurProfileOpenDir")},
        {"CurProfileSaveDir",
         [](StoreWindow& w, int, const QString& folder) {
             chooseFileIn(w, folder + "/saved profiles", "kept.dnp");
             MainMenu& menu = *w.form().mainMenu;
             testing::clickMenuEntry(w.form(), *menu.profileMenu, *menu.saveProfileAction);
         },
         folderShown("CurProfileSaveDir")},
        {"CurPresetOpenDir",
         [](StoreWindow& w, int, const QString& folder) {
             chooseFileIn(w, folder + "/opened presets", "missing.lfp");
             MainMenu& menu = *w.form().mainMenu;
             testing::clickMenuEntry(w.form(), *menu.filterMenu, *menu.loadPresetAction);
         },
         folderShown("CurPresetOpenDir")},
        {"CurPresetSaveDir",
         [](StoreWindow& w, int, const QString& folder) {
             chooseFileIn(w, folder + "/saved presets", "kept.lfp");
             MainMenu& menu = *w.form().mainMenu;
             testing::clickMenuEntry(w.form(), *menu.filterMenu, *menu.savePresetAction);
         },
         folderShown("CurPresetSaveDir")},
        // Moved and resized as the window manager does it for the user: down
        // and shorter from the screen's top edge, back up and taller from
        // there: the frame stays within the screen's height, where the place
        // is kept as given (see SetUp).
        {"JobWin",
         [](StoreWindow& w, int, const QString&) {
             keepTheWindowsPlace(w);
             FiltrationTaskEditorForm& form = w.form();
             const int step = form.pos().y() < 17 ? 1 : -1;
             form.move(form.pos() + QPoint(0, 17) * step);
             form.resize(form.size() - QSize(0, 19) * step);
             const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
             EXPECT_TRUE(form.frameGeometry().top() >= screen.top() &&
                         form.frameGeometry().bottom() <= screen.bottom())
                 << "the place given lies off the screen, where the next window would not "
                    "keep it";
         },
         [](StoreWindow& w) { return placeText(w.form().pos(), w.form().size()); }},
        {"NavigatorSidePanel",
         [](StoreWindow& w, int, const QString&) {
             showNavigator(w);
             dragNavigatorEdge(navigator(w));
         },
         [](StoreWindow& w) { return placeText(QPoint(), navigator(w).size()); }},
        {"ProfileViewWin",
         [](StoreWindow& w, int row, const QString&) {
             openProfileViewer(w, [row](ProfileViewerDialog& viewer) {
                 viewer.move(viewer.pos() + QPoint(25, 15) * (row % 2 == 0 ? 1 : -1));
             });
         },
         [](StoreWindow& w) {
             QString place;
             openProfileViewer(
                 w, [&place](ProfileViewerDialog& v) { place = placeText(v.pos(), {}); });
             return place;
         }},
        {"DetectBestParametersDialog",
         [](StoreWindow& w, int row, const QString&) {
             openBestParameters(w, [row](DetectBestParametersDialog& best) {
                 best.resize(best.size() + QSize(40, 30) * (row % 2 == 0 ? 1 : -1));
             });
         },
         [](StoreWindow& w) {
             QString size;
             openBestParameters(w, [&size](DetectBestParametersDialog& best) {
                 size = placeText({}, best.size());
             });
             return size;
         }},
    };
    return ways;
}

// Every key the window writes, from its own lists: the options, the
// last-used folders, the window's own settings; and the records kept beside
// the store.
QStringList writtenKeys(StoreWindow& window) {
    QStringList keys = lumoraOptions->storedValues().keys();
    keys += currentDirs->storedValues().keys();
    keys += window.form().viewSettings().keys();
    keys += kBesideRecords;
    return keys;
}

// ---- The store as the files hold it ----

using StoreState = std::map<QString, QString>;

QString textOf(const QVariant& value) {
    if (value.type() == QVariant::ByteArray) return value.toByteArray().toHex();
    if (value.type() == QVariant::StringList) return value.toStringList().join(", ");
    return value.toString();
}

StoreState storeState(const QString& root) {
    StoreState state;
    for (const auto& [prefix, file] :
         {std::pair{QString(), kStoreFile}, {"beside ", kBesideFile}}) {
        QSettings store(root + file, QSettings::IniFormat);
        for (const QString& key : store.allKeys()) {
            if (!kStartUpKeys.contains(key)) state[prefix + key] = textOf(store.value(key));
        }
    }
    return state;
}

// The keys whose values differ, one line each: "key: before -> after".
std::string differences(const StoreState& before, const StoreState& after) {
    QStringList lines;
    std::map<QString, std::pair<QString, QString>> all;
    for (const auto& [key, value] : before) all[key].first = value;
    for (const auto& [key, value] : after) all[key].second = value;
    for (const auto& [key, values] : all) {
        const bool inBefore = before.count(key) != 0;
        const bool inAfter = after.count(key) != 0;
        if (inBefore != inAfter || values.first != values.second)
            lines << key + ": " + (inBefore ? values.first : "(none)") + " -> " +
                         (inAfter ? values.second : "(none)");
    }
    return lines.join("\n").toStdString();
}

bool differsAt(const StoreState& before, const StoreState& after, const QString& key) {
    for (const QString& name : {key, "beside " + key}) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        if ((b == before.end()) != (a == after.end())) return true;
        if (a != after.end() && b->second != a->second) return true;
    }
    return false;
}

// ---- The table ----

// How the row's two windows act, A opened first, B second, A acting first.
// The window that changes the setting closes with the way's button
// (Cancel unless it says Apply).
enum class Roles {
    firstConfirms,     // A changes and confirms, then closes; then B: Cancel
    secondConfirms,    // A: Cancel; then B changes and confirms, then closes
    pageAfterChoice,   // A changes and confirms, then closes; then B: Preferences, OK, Cancel
    pagesTogether,     // B opens Preferences; A changes and confirms, then closes; then B
                       // presses OK on its page as it was, then Cancel
    windowAfterChoice  // B's process runs; A changes and confirms, then closes; then B
                       // opens its window, then Cancel
};

const char* nameOf(Roles roles) {
    switch (roles) {
        case Roles::firstConfirms:
            return "A confirms, then B cancels";
        case Roles::secondConfirms:
            return "A cancels, then B confirms";
        case Roles::pageAfterChoice:
            return "A confirms, then B presses OK on the preferences";
        case Roles::pagesTogether:
            return "B's preferences open, A confirms, then B presses OK";
        default:
            return "A confirms, then B's running process opens its window";
    }
}

const WindowSetting* settingOf(const std::vector<WindowSetting>& ways, const QString& id) {
    for (const WindowSetting& way : ways) {
        if (idOf(way) == id) return &way;
    }
    return nullptr;
}

// Every way the table has to change the key.
std::vector<const WindowSetting*> waysOf(const std::vector<WindowSetting>& ways,
                                         const QString& key) {
    std::vector<const WindowSetting*> found;
    for (const WindowSetting& way : ways) {
        if (way.key == key) found.push_back(&way);
    }
    return found;
}

constexpr int kParts = 4;

class TwoWindowsTest : public ::testing::TestWithParam<int> {
protected:
    // The window's least width is more than the offscreen screen's (800x600):
    // wherever it is put, the window opens at the screen's left edge at that
    // width. Its height and its place along the screen's height are kept as
    // the user gives them when its frame lies within the screen's. The
    // window starts in the screen's corner, as tall as the screen.
    void SetUp() override {
        QDir().mkpath(root_ + "/user/Korvane");
        QFile seed(root_ + kStoreFile);
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write("[General]\nFitWindowToFrame=0\n");
        seed.close();
        const int16_t corner[5] = {0, 0, 0, 800, 600};
        QSettings beside(root_ + kBesideFile, QSettings::IniFormat);
        beside.setValue("JobWin", QByteArray(reinterpret_cast<const char*>(corner), sizeof corner));
    }

    QString suite(const char* role) const {
        return QString("TwoWindows%1-%2").arg(role).arg(GetParam());
    }

    // One folder a part, made afresh.
    const QString root_ =
        QString::fromStdString(testing_support::freshTestFolder("TwoWindows").string());
};

// One row: both windows open, act in turn and close; the store holds the
// choice and nothing else changed. `confirmed` receives what the confirming
// window showed of the setting.
class Row {
public:
    Row(const QString& root, OtherProcessWindow& other, const WindowSetting& setting, Roles roles,
        int index)
        : root_(root), other_(other), setting_(setting), roles_(roles), index_(index) {}

    // Runs the row with window A, already open.
    void run(std::unique_ptr<StoreWindow>& a, QString* confirmed) {
        const StoreState before = storeState(root_);
        other_.ask(roles_ == Roles::windowAfterChoice ? "start" : "open");
        const QString folder = root_ + "/row " + QString::number(index_);
        StoreState afterFirst;
        if (roles_ == Roles::secondConfirms) {
            a->cancel();
            afterFirst = storeState(root_);
            EXPECT_EQ(differences(before, afterFirst), "") << "a window only cancelled";
            *confirmed =
                other_.ask(QString("confirm %1 %2 %3").arg(index_).arg(idOf(setting_), folder));
        } else {
            if (roles_ == Roles::pagesTogether) other_.ask("preferences-hold");
            setting_.change(*a, index_, folder);
            *confirmed = setting_.shown(*a);
            a->close(setting_.closes);
            afterFirst = storeState(root_);
        }
        if (roles_ == Roles::pageAfterChoice) {
            // B's page shows A's choice; OK there keeps it.
            EXPECT_EQ(other_.ask("preferences-ok " + idOf(setting_)).toStdString(),
                      confirmed->toStdString());
        }
        if (roles_ == Roles::pagesTogether) {
            // B's page, opened before the choice, shows what was before;
            // OK there on it as it was changes nothing.
            other_.ask("press-ok");
        }
        if (roles_ == Roles::windowAfterChoice) {
            // B's process read the store before the choice; its window
            // opens with it all the same.
            EXPECT_EQ(other_.ask("open-window " + idOf(setting_)).toStdString(),
                      confirmed->toStdString());
        }
        if (roles_ != Roles::secondConfirms) other_.ask("cancel");
        const StoreState after = storeState(root_);
        EXPECT_TRUE(differsAt(before, after, setting_.key))
            << "the choice did not reach the store: " << differences(before, after);
        if (roles_ != Roles::secondConfirms) {
            EXPECT_EQ(differences(afterFirst, after), "") << "undone by the other window";
        }
    }

private:
    QString root_;
    OtherProcessWindow& other_;
    const WindowSetting& setting_;
    Roles roles_;
    int index_;
};

TEST_P(TwoWindowsTest, AChoiceConfirmedInOneWindowIsNeverUndoneByTheOther) {
    const std::vector<WindowSetting> ways = settingWays();
    OtherProcessWindow other(root_, suite("B"));
    auto a = std::make_unique<StoreWindow>(root_, suite("A").toLocal8Bit().constData());
    const QStringList keys = writtenKeys(*a);
    // The previous row's choice, which the next window must open with.
    const WindowSetting* previous = nullptr;
    QString previousShown;
    int index = 0;
    for (int k = 0; k < keys.size(); ++k) {
        const std::vector<const WindowSetting*> found = waysOf(ways, keys[k]);
        if (GetParam() == 0) {
            ASSERT_FALSE(found.empty())
                << "no way to change " << keys[k].toStdString() << " in the table";
        }
        if (k % kParts != GetParam()) continue;
        for (const WindowSetting* setting : found) {
            if (!setting->change) continue;
            for (const Roles roles :
                 {Roles::firstConfirms, Roles::secondConfirms, Roles::pageAfterChoice,
                  Roles::pagesTogether, Roles::windowAfterChoice}) {
                const bool onPage =
                    roles == Roles::pageAfterChoice || roles == Roles::pagesTogether;
                if (onPage && !setting->onPreferencesPage) continue;
                SCOPED_TRACE(idOf(*setting).toStdString() + ": " + nameOf(roles));
                if (!a)
                    a = std::make_unique<StoreWindow>(root_, suite("A").toLocal8Bit().constData());
                if (previous != nullptr) {
                    EXPECT_EQ(previous->shown(*a).toStdString(), previousShown.toStdString())
                        << "the next window does not open with " << previous->key.toStdString();
                }
                QString confirmed;
                Row(root_, other, *setting, roles, index++).run(a, &confirmed);
                a.reset();
                previous = setting;
                previousShown = confirmed;
            }
        }
    }
    if (previous != nullptr) {
        StoreWindow next(root_, suite("A").toLocal8Bit().constData());
        EXPECT_EQ(previous->shown(next).toStdString(), previousShown.toStdString())
            << "the next window does not open with " << previous->key.toStdString();
    }
    // Every value in the store is one the window writes.
    for (const auto& [key, value] : storeState(root_)) {
        const QString name = QString(key).remove("beside ");
        EXPECT_TRUE(keys.contains(name)) << key.toStdString() << " is written but not listed";
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, TwoWindowsTest, ::testing::Range(0, kParts));

// ---- A window that only looks ----

// Every page and dialog that shows settings, opened and left as it was:
// Preferences (each page) cancelled and confirmed, the Profile Viewer, the
// best-parameters dialog, the viewer-mode menu and the navigator's menu.
void lookAtEverything(StoreWindow& w) {
    inPreferences(
        w,
        [](OptionsDialog& d) {
            for (QWidget* page : {d.form()->profilingTab, d.form()->performanceTab,
                                  d.form()->foldersTab, d.form()->generalTab})
                onPage(d, page);
        },
        QDialogButtonBox::Cancel);
    inPreferences(w, [](OptionsDialog& d) { onPage(d, d.form()->foldersTab); });
    openProfileViewer(w, [](ProfileViewerDialog&) {});
    openBestParameters(w, [](DetectBestParametersDialog&) {});
    testing::NextWindowOnTop menu([](QWidget&) {});
    MenuButton& button = *profilePage(w).viewerToolbar->viewerModeButton;
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button.height() / 2));
}

struct Visit {
    const char* name;
    std::function<void(StoreWindow&)> look;
    QPushButton* Ui_filtrationTaskEditorForm::*close;
};

const Visit kVisits[] = {
    {"opened and cancelled", nullptr, &Ui_filtrationTaskEditorForm::cancelButton},
    {"opened and applied", nullptr, &Ui_filtrationTaskEditorForm::applyButton},
    {"everything looked at, cancelled", lookAtEverything,
     &Ui_filtrationTaskEditorForm::cancelButton},
    {"everything looked at, applied", lookAtEverything, &Ui_filtrationTaskEditorForm::applyButton},
};

// While the window is open, another process writes every key the window
// writes; when it has closed, every one of them still holds what the other
// process wrote.
TEST(WindowThatOnlyLooks, WritesNoValueItOnlyRead) {
    for (const Visit& visit : kVisits) {
        SCOPED_TRACE(visit.name);
        const QString root =
            QString::fromStdString(testing_support::freshTestFolder("OnlyLooksStore").string());
        QDir().mkpath(root + "/user/Korvane");
        StoreWindow window(root, "OnlyLooks");
        const QStringList keys = writtenKeys(window);
        StoreState written;
        {
            QSettings store(root + kStoreFile, QSettings::IniFormat);
            QSettings beside(root + kBesideFile, QSettings::IniFormat);
            for (const QString& key : keys) {
                // A full path of a folder that can be made, so that the
                // folders page takes it; no number.
                const QString text = root + "/other " + key;
                if (kBesideRecords.contains(key)) {
                    beside.setValue(key, text.toLatin1());
                    written["beside " + key] = text.toLatin1().toHex();
                } else {
                    store.setValue(key, text);
                    written[key] = text;
                }
            }
        }
        if (visit.look) visit.look(window);
        window.close(visit.close);
        StoreState after = storeState(root);
        for (auto it = after.begin(); it != after.end();) {
            it = written.count(it->first) != 0 ? std::next(it) : after.erase(it);
        }
        EXPECT_EQ(differences(written, after), "");
    }
}

// The other window's process: the commands of the rows above.
TEST(OtherWindow, DISABLED_Serve) {
    const QString root = qEnvironmentVariable("LUMORA_OTHER_WINDOW_ROOT");
    const QByteArray suite = qEnvironmentVariable("LUMORA_OTHER_WINDOW_SUITE").toLocal8Bit();
    const std::vector<WindowSetting> ways = settingWays();
    testing::serveCommands([&](std::unique_ptr<StoreWindow>& window, const QString& command) {
        const QStringList words = command.split(' ');
        if (words[0] == "open" || words[0] == "start") {
            window = std::make_unique<StoreWindow>(root, suite.constData(), words[0] == "open");
            return QString();
        }
        if (window == nullptr) {
            ADD_FAILURE() << "no window for " << command.toStdString();
            return QString();
        }
        if (words[0] == "cancel") {
            window->cancel();
            window.reset();
            return QString();
        }
        if (words[0] == "preferences-hold") {
            // Opens Preferences and holds it open until "press-ok".
            inPreferences(*window, [](OptionsDialog&) {
                testing::answerEarly(QString());
                EXPECT_EQ(testing::nextCommand().toStdString(), "press-ok");
            });
            return QString();
        }
        const WindowSetting* setting = settingOf(ways, words.value(words[0] == "confirm" ? 2 : 1));
        if (setting == nullptr) {
            ADD_FAILURE() << "unknown setting in " << command.toStdString();
            return QString();
        }
        if (words[0] == "open-window") {
            // open-window KEY: what the window opened now shows of it.
            window->openWindow();
            return setting->shown(*window);
        }
        if (words[0] == "confirm") {
            // confirm ROW KEY FOLDER
            setting->change(*window, words[1].toInt(), words.mid(3).join(' '));
            const QString shown = setting->shown(*window);
            window->close(setting->closes);
            window.reset();
            return shown;
        }
        // preferences-ok KEY: the page as shown, confirmed unchanged.
        inPreferences(*window, nullptr);
        return setting->shown(*window);
    });
}

}  // namespace
}  // namespace lumora
