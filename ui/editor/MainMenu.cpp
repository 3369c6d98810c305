/*
 * Makes the menu bar's actions, sorts them into menus and hides those nothing is connected to.
 * createActions comes first, since buildMenus adds the action pointers it fills in.
 * updateActionVisibility follows once the other parts of the window have made their connections,
 * because it judges an action by them. Later changes go through setActionShown, which applies the
 * same test and shares the stash of shortcuts taken from hidden actions. The slots pass the work
 * on to the current editor form, to a dialog or to the functions that open documents and links.
 */
#include "ui/editor/MainMenu.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QMetaMethod>
#include <QTimer>
#include <utility>

#include "app/HelpAndLinks.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/OptionsDialog.h"

namespace lumora {

namespace {

// The menu closes its window after the menu itself has closed.
constexpr int kCloseDelayMs = 200;
// Topic numbers of the help document; the opener does not use them.
constexpr int kHelpTopic = 1400;
constexpr int kContentsTopic = 1000;

// Looks the text up in the context "MainMenu". tr() would use the class name with its namespace,
// "lumora::MainMenu", so a change here loses the entries filed under the short name. A text
// without a translation comes back as it is.
QString menuText(const char* text) {
    return QCoreApplication::translate("MainMenu", text);
}

// Shortcut texts are translated with the action's text as comment.
QKeySequence keys(const char* keyText, const char* actionText) {
    // The action text only tells equal key texts apart in the translation and never shows up in
    // the shortcut. It has to match the text stored with the entry, so rewording an action means
    // changing both strings in its createAction call.
    return QKeySequence(QCoreApplication::translate("MainMenu", keyText, actionText));
}

// A submenu counts through its own menu action, so a menu holding nothing but a visible submenu is
// kept. Separators don't count, and an empty menu yields false.
bool holdsVisibleAction(const QMenu* menu) {
    for (const QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator()) return true;
    }
    return false;
}

}  // namespace

// isSignalConnected is protected in QObject, which is why this test needs a subclass of QAction.
// It reports the connections of the moment, so the answer changes as receivers come and go.
bool ActionEx::hasTriggeredReceiver() const {
    return isSignalConnected(QMetaMethod::fromSignal(&QAction::triggered));
}

MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent) {}

// Fills in the action fields and connects the actions this class handles itself. Call it once: a
// second run would make another set of children and point the fields at those, while the menus
// kept the first set.
void MainMenu::createActions() {
    applyAction = createAction("&Apply", QKeySequence(Qt::Key_Return));
    // The explicit role tells macOS which entry of the application menu this is. Preferences and
    // About carry one as well; the others keep the default, where Qt guesses from the text.
    cancelAction = createAction("Cancel", QKeySequence(Qt::Key_Escape), nullptr, QAction::QuitRole);

    copyAction = createAction("&Copy");
    pasteAction = createAction("&Paste");

    newProfileAction = createAction("&New");
    loadProfileAction = createAction("&Load Profile...", QKeySequence(), "ProfileOpen.png");
    autoMatchAction = createAction("Auto &Match", keys("Ctrl+M", "Auto &Match"), "AutoMatch.png");
    saveProfileAction = createAction("&Save As...", QKeySequence(), "ProfileSave.png");
    autoProfileAction =
        createAction("Auto Profile with Regular &Image",
                     keys("F2", "Auto Profile with Regular &Image"), "AutoProfile.png");
    autoProfileTargetAction = createAction("Auto Profile with Calibration &Target",
                                           keys("F3", "Auto Profile with Calibration &Target"));
    smartProfileAction = createAction("Smart Profile", keys("F5", "Smart Profile"));
    autoFineTuneAction =
        createAction("&Auto Fine-Tune", keys("Ctrl+F", "&Auto Fine-Tune"), "AutoFineTune.png");
    fineTuneAction =
        createAction("&Fine-Tune Using Selected Area",
                     keys("Ctrl+T", "&Fine-Tune Using Selected Area"), "ManualFineTune.png");
    undoFineTuningAction = createAction("&Undo Last Fine-Tuning",
                                        keys("Ctrl+Z", "&Undo Last Fine-Tuning"), "Undo.png");
    autoCompleteAction = createAction("Auto Com&plete", QKeySequence(), "AutoComplete.png");
    resetFineTuningAction =
        createAction("&Reset Fine-Tuning Results", QKeySequence(), "TrashBlue.png");
    profileViewerAction =
        createAction("Profile &Viewer...", keys("Ctrl+I", "Profile &Viewer..."), "Info.png");

    resetNoiseFilterAction = createAction("Reset &Noise Filter Settings");
    resetSharpeningAction = createAction("Reset Sha&rpening Settings");
    resetFilterAction =
        createAction("Reset All &Filter Settings", QKeySequence(), "TrashViolet.png");
    loadPresetAction = createAction("&Load Filter Preset...", QKeySequence(), "PresetOpen.png");
    savePresetAction = createAction("&Save Filter Preset...", QKeySequence(), "PresetSave.png");

    calibrationTargetAction = createAction("Calibration &Target...");
    batchProfilerAction = createAction("&Batch Profiler...");
    standardModeAction = createCheckableAction("&Standard Mode", true);
    advancedModeAction = createCheckableAction("&Advanced Mode", false);
    singleImageModeAction = createCheckableAction("S&ingle-Image Mode", false);
    // Escape is cancelAction's shortcut too. updateActionVisibility takes it away from this action
    // when nothing is connected to it, which leaves the key to Cancel.
    multiImageModeAction =
        createCheckableAction("&Multi-Image Mode", true, QKeySequence(Qt::Key_Escape));
    taskThumbsAction = createCheckableAction("Tas&k Thumbs", true);
    topLeftCornerAction = createCheckableAction("Top Left Corner", false);
    bottomLeftCornerAction = createCheckableAction("Bottom Left Corner", false);
    showNavigatorAction =
        createCheckableAction("&Show Navigator", true, keys("F8", "&Show Navigator"));
    preferencesAction = createAction("&Preferences...", keys("F10", "&Preferences..."), nullptr,
                                     QAction::PreferencesRole);

    helpAction = createAction("&Help", keys("F1", "&Help"));
    contentsAction = createAction("&Contents");
    readmeAction = createAction("Read &Me");
    whatsNewAction = createAction("What's &New");
    howtoAction = createAction("H&ow to Use Pixalo");
    webPageAction = createAction("&Web Page");
    forumAction = createAction("Community &Forum");
    reportBugAction = createAction("Report a &Bug Online");
    emailSupportAction = createAction("&Support via E-mail");
    aboutAction =
        createAction("&About...", keys("Alt+F1", "&About..."), nullptr, QAction::AboutRole);

    // buildMenus puts none of these four into a menu. Qt serves an action's shortcut through the
    // widgets the action was added to, so theirs work only after something adds them to one.
    openInputImageAction = createAction("&Open Input Image...", QKeySequence(QKeySequence::Open),
                                        "OpenInputImage.png");
    closeInputImageAction = createAction("&Close Input Image");
    selectAllAction = createAction("Select All", QKeySequence(QKeySequence::SelectAll));
    saveOutputImageAction = createAction("Save Output Image &As...",
                                         QKeySequence(QKeySequence::Save), "SaveOutputImage.png");

    // The group is exclusive, so checking one corner unchecks the other. Both start unchecked; the
    // initial choice is not made here.
    navigatorGroup = new QActionGroup(this);
    navigatorGroup->setExclusive(true);
    navigatorGroup->addAction(topLeftCornerAction);
    navigatorGroup->addAction(bottomLeftCornerAction);

    // Each action here gets its receiver at once and so passes hasTriggeredReceiver. An action
    // left out of the table needs a connection from elsewhere before updateActionVisibility runs,
    // or it is hidden. Both mode actions share one slot, which tells them apart by sender().
    const std::pair<ActionEx*, void (MainMenu::*)()> own[] = {
        {cancelAction, &MainMenu::exitProgramActionTriggered},
        {standardModeAction, &MainMenu::onChangeModeActionTriggered},
        {advancedModeAction, &MainMenu::onChangeModeActionTriggered},
        {preferencesAction, &MainMenu::optionsActionTriggered},
        {helpAction, &MainMenu::helpActionTriggered},
        {contentsAction, &MainMenu::contentsActionTriggered},
        {readmeAction, &MainMenu::readmeActionTriggered},
        {whatsNewAction, &MainMenu::whatsNewActionTriggered},
        {howtoAction, &MainMenu::howtoActionTriggered},
        {webPageAction, &MainMenu::webPageActionTriggered},
        {forumAction, &MainMenu::forumActionTriggered},
        {reportBugAction, &MainMenu::reportBugActionTriggered},
        {emailSupportAction, &MainMenu::emailSupportActionTriggered},
        {aboutAction, &MainMenu::aboutActionTriggered},
    };
    for (const auto& [action, slot] : own) connect(action, &QAction::triggered, this, slot);
}

// Needs the actions from createActions, as the fields are null before it. Entries appear in the
// order they are added, and each menu is listed in full, since unhandled entries are hidden later
// rather than left out here.
void MainMenu::buildMenus() {
    fileMenu = addMenu(menuText("&File"));
    fileMenu->addAction(applyAction);
    fileMenu->addAction(cancelAction);

    // Gets no entries here. Unless something else adds a visible one before
    // updateActionVisibility, that method takes this menu off the bar.
    taskMenu = addMenu(menuText("&Task"));

    editMenu = addMenu(menuText("&Edit"));
    editMenu->addAction(copyAction);
    editMenu->addAction(pasteAction);

    profileMenu = addMenu(menuText("&Profile"));
    profileMenu->addAction(newProfileAction);
    profileMenu->addAction(loadProfileAction);
    profileMenu->addAction(autoMatchAction);
    profileMenu->addAction(saveProfileAction);
    addSeparator(profileMenu);
    profileMenu->addAction(autoProfileAction);
    profileMenu->addAction(autoProfileTargetAction);
    addSeparator(profileMenu);
    profileMenu->addAction(smartProfileAction);
    addSeparator(profileMenu);
    profileMenu->addAction(autoFineTuneAction);
    addSeparator(profileMenu);
    profileMenu->addAction(fineTuneAction);
    profileMenu->addAction(undoFineTuningAction);
    profileMenu->addAction(autoCompleteAction);
    addSeparator(profileMenu);
    profileMenu->addAction(resetFineTuningAction);
    addSeparator(profileMenu);
    profileMenu->addAction(profileViewerAction);

    filterMenu = addMenu(menuText("Fil&ter"));
    filterMenu->addAction(resetNoiseFilterAction);
    filterMenu->addAction(resetSharpeningAction);
    filterMenu->addAction(resetFilterAction);
    addSeparator(filterMenu);
    filterMenu->addAction(loadPresetAction);
    filterMenu->addAction(savePresetAction);

    toolsMenu = addMenu(menuText("T&ools"));
    toolsMenu->addAction(calibrationTargetAction);
    toolsMenu->addAction(batchProfilerAction);
    addSeparator(toolsMenu);
    toolsMenu->addAction(standardModeAction);
    toolsMenu->addAction(advancedModeAction);
    addSeparator(toolsMenu);
    toolsMenu->addAction(singleImageModeAction);
    toolsMenu->addAction(multiImageModeAction);
    addSeparator(toolsMenu);
    toolsMenu->addAction(taskThumbsAction);
    // A child of the Tools menu, not of the bar, so updateActionVisibility can hide its entry but
    // has nothing to remove from the bar for it.
    navigatorMenu = toolsMenu->addMenu(menuText("&Navigator"));
    navigatorMenu->addAction(topLeftCornerAction);
    navigatorMenu->addAction(bottomLeftCornerAction);
    addSeparator(navigatorMenu);
    navigatorMenu->addAction(showNavigatorAction);
    addSeparator(toolsMenu);
    toolsMenu->addAction(preferencesAction);

    helpMenu = addMenu(menuText("&Help"));
    helpMenu->addAction(helpAction);
    helpMenu->addAction(contentsAction);
    addSeparator(helpMenu);
    helpMenu->addAction(readmeAction);
    helpMenu->addAction(whatsNewAction);
    helpMenu->addAction(howtoAction);
    addSeparator(helpMenu);
    helpMenu->addAction(webPageAction);
    helpMenu->addAction(forumAction);
    helpMenu->addAction(reportBugAction);
    helpMenu->addAction(emailSupportAction);
    addSeparator(helpMenu);
    helpMenu->addAction(aboutAction);
}

// Handles actions before menus, because a menu's visibility depends on what is left visible inside
// it.
void MainMenu::updateActionVisibility() {
    // This action has a receiver from createActions, so the loop below would leave it visible; it
    // has to be hidden by name. It has no shortcut to stash.
    if (contentsAction != nullptr) contentsAction->setVisible(false);
    // Finds only ActionEx children, so separators and the menus' own actions, which are plain
    // QActions, are left alone. An action with a receiver keeps whatever visibility it had.
    for (ActionEx* action : findChildren<ActionEx*>()) {
        if (action->hasTriggeredReceiver()) continue;
        action->setVisible(false);
        stashShortcut(action);
    }
    for (QMenu* menu : findChildren<QMenu*>()) {
        const bool shown = holdsVisibleAction(menu);
        menu->menuAction()->setVisible(shown);
        // The bar takes Alt with the underlined letter of every entry it
        // holds, hidden or not: a hidden entry would take the letter of a
        // shown one ("&Task" that of "Fil&ter"), so it leaves the bar.
        if (!shown && actions().contains(menu->menuAction())) removeAction(menu->menuAction());
    }
}

// Asking to show an action is not enough: without a receiver, or when it is not an ActionEx, it
// ends up hidden and its shortcut is stashed. Connect the action before calling this. Only the
// action changes; the entry of its menu stays as updateActionVisibility left it.
void MainMenu::setActionShown(QAction* action, bool show) {
    if (action == nullptr) return;
    const auto* own = qobject_cast<ActionEx*>(action);
    const bool visible = show && own != nullptr && own->hasTriggeredReceiver();
    action->setVisible(visible);
    if (visible) {
        restoreShortcut(action);
    } else {
        stashShortcut(action);
    }
}

void MainMenu::updateHelpActions() {
    // An installed document's entries are offered when it was there at
    // start-up; its opener names it when it has gone since.
    const std::pair<QAction*, InstalledDocument> entries[] = {
        {helpAction, InstalledDocument::userGuide},
        {contentsAction, InstalledDocument::userGuide},
        {readmeAction, InstalledDocument::readMe},
        {whatsNewAction, InstalledDocument::whatsNew},
    };
    // Entries of absent documents are greyed out, not hidden, so this doesn't interfere with the
    // visibility rules. Help and Contents share one document and change together. The null test
    // allows a call before createActions.
    for (const auto& [action, document] : entries) {
        if (action != nullptr) action->setEnabled(installedDocumentPresent(document));
    }
}

// ---- Slots ----

void MainMenu::exitProgramActionTriggered() {
    QWidget* window = parentWidget();
    if (window == nullptr) return;
    // The window is the timer's context object, so if it is destroyed within the 200 ms the call
    // is dropped instead of reaching a dead pointer.
    QTimer::singleShot(kCloseDelayMs, window, &QWidget::close);
}

void MainMenu::calibrationTargetActionTriggered() {}

void MainMenu::batchProfilerActionTriggered() {}

// Relies on sender(), so it works only when run by a signal of one of the two mode actions; a
// plain call matches neither and changes nothing. Standard is mode 0 and advanced is mode 1.
void MainMenu::onChangeModeActionTriggered() {
    if (currentEditorForm == nullptr) return;
    if (sender() == standardModeAction) {
        currentEditorForm->setEditorMode(0);
    } else if (sender() == advancedModeAction) {
        currentEditorForm->setEditorMode(1);
    }
}

void MainMenu::optionsActionTriggered() {
    OptionsDialog dialog(parentWidget());
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Options another window chose are live now too, whatever the answer.
    if (!accepted && !dialog.readOtherChoices()) return;
    // Reached in two cases: the dialog was accepted, or it was not and readOtherChoices() returned
    // true. After an accepted dialog readOtherChoices() is not called at all.
    if (currentEditorForm != nullptr) currentEditorForm->emitOptionsChanged();
}

void MainMenu::helpActionTriggered() {
    openHelpFile(kHelpTopic);
}

void MainMenu::contentsActionTriggered() {
    openHelpFile(kContentsTopic);
}

void MainMenu::readmeActionTriggered() {
    openReadMe();
}

void MainMenu::whatsNewActionTriggered() {
    openWhatsNew();
}

void MainMenu::howtoActionTriggered() {
    openHowToPage();
}

void MainMenu::webPageActionTriggered() {
    openHomePage();
}

void MainMenu::forumActionTriggered() {
    openForumPage();
}

void MainMenu::reportBugActionTriggered() {
    openBugReportPage();
}

void MainMenu::emailSupportActionTriggered() {
    openSupportEmail();
}

void MainMenu::aboutActionTriggered() {
    AboutDialog dialog(nullptr);
    dialog.exec();
}

// ---- Helpers ----

ActionEx* MainMenu::createAction(const char* text, const QKeySequence& shortcut, const char* icon,
                                 QAction::MenuRole role) {
    // The menu bar has to be the parent: updateActionVisibility finds the actions through
    // findChildren, so one parented elsewhere would escape it.
    auto* action = new ActionEx(menuText(text), this);
    if (icon != nullptr)
        action->setIcon(QIcon(QStringLiteral(":/new/prefix1/") + QLatin1String(icon)));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    action->setMenuRole(role);
    return action;
}

ActionEx* MainMenu::createCheckableAction(const char* text, bool checked,
                                          const QKeySequence& shortcut) {
    ActionEx* action = createAction(text, shortcut);
    // Must come before setChecked, since only a checkable action can be checked. setChecked emits
    // toggled but not triggered, so giving an action its initial state runs none of the slots.
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// Deliberately a plain QAction: as an ActionEx without a receiver it would be hidden by
// updateActionVisibility. Where a whole group of entries is hidden, QMenu by default merges the
// neighbouring separators, so no double line remains.
QAction* MainMenu::createSeparator() {
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    return separator;
}

void MainMenu::addSeparator(QMenu* menu) {
    menu->addAction(createSeparator());
}

// Safe to repeat on a hidden action. For an action with F5, the first call stores F5 and clears
// it; a second finds the shortcut empty and returns, where storing it again would overwrite F5
// with nothing.
void MainMenu::stashShortcut(QAction* action) {
    if (action->shortcut().isEmpty()) return;
    stashedShortcuts_.insert(action, action->shortcut());
    action->setShortcut(QKeySequence());
}

// An action without a stash entry was never stripped and keeps the shortcut it has. The entry is
// erased once used, so a shortcut changed later is not overwritten with the old one by the next
// call.
void MainMenu::restoreShortcut(QAction* action) {
    auto found = stashedShortcuts_.find(action);
    if (found == stashedShortcuts_.end()) return;
    action->setShortcut(found.value());
    stashedShortcuts_.erase(found);
}

}  // namespace lumora
