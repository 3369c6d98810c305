#include "ui/editor/MainMenu.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QTimer>

#include "ui/editor/BaseFiltrationTaskEditorForm.h"

namespace lumora {

namespace {

// The menu closes its window after the menu itself has closed.
constexpr int kCloseDelayMs = 200;

QString menuText(const char* text) {
    return QCoreApplication::translate("MainMenu", text);
}

// Shortcut texts are translated with the action's text as comment.
QKeySequence shortcutText(const char* keys, const char* actionText) {
    return QKeySequence(QCoreApplication::translate("MainMenu", keys, actionText));
}

bool holdsVisibleAction(const QMenu* menu) {
    for (const QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator()) return true;
    }
    return false;
}

}  // namespace

bool ActionEx::hasTriggeredReceiver() const {
    return isSignalConnected(QMetaMethod::fromSignal(&QAction::triggered));
}

MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent) {}

void MainMenu::createActions() {
    applyAction = createAction("&Apply", QKeySequence(Qt::Key_Return));
    cancelAction = createAction("Cancel", QKeySequence(Qt::Key_Escape), QAction::QuitRole);
    standardModeAction = createCheckableAction("&Standard Mode", QKeySequence(), true);
    advancedModeAction = createCheckableAction("&Advanced Mode", QKeySequence(), false);
    topLeftCornerAction = createCheckableAction("Top Left Corner", QKeySequence(), false);
    bottomLeftCornerAction = createCheckableAction("Bottom Left Corner", QKeySequence(), false);
    showNavigatorAction =
        createCheckableAction("&Show Navigator", shortcutText("F8", "&Show Navigator"), true);

    navigatorGroup = new QActionGroup(this);
    navigatorGroup->setExclusive(true);
    navigatorGroup->addAction(topLeftCornerAction);
    navigatorGroup->addAction(bottomLeftCornerAction);

    connect(cancelAction, &QAction::triggered, this, &MainMenu::exitProgramActionTriggered);
    connect(standardModeAction, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
    connect(advancedModeAction, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
}

void MainMenu::buildMenus() {
    fileMenu = addMenu(menuText("&File"));
    fileMenu->addAction(applyAction);
    fileMenu->addAction(cancelAction);

    toolsMenu = addMenu(menuText("T&ools"));
    toolsMenu->addAction(standardModeAction);
    toolsMenu->addAction(advancedModeAction);
    toolsMenu->addAction(createSeparator());
    navigatorMenu = toolsMenu->addMenu(menuText("&Navigator"));
    navigatorMenu->addAction(topLeftCornerAction);
    navigatorMenu->addAction(bottomLeftCornerAction);
    navigatorMenu->addAction(createSeparator());
    navigatorMenu->addAction(showNavigatorAction);
}

void MainMenu::updateActionVisibility() {
    for (ActionEx* action : findChildren<ActionEx*>()) {
        if (action->hasTriggeredReceiver()) continue;
        action->setVisible(false);
        stashShortcut(action);
    }
    for (QMenu* menu : findChildren<QMenu*>()) {
        menu->menuAction()->setVisible(holdsVisibleAction(menu));
    }
}

void MainMenu::setActionShown(QAction* action, bool show) {
    const auto* own = qobject_cast<ActionEx*>(action);
    const bool visible = show && own != nullptr && own->hasTriggeredReceiver();
    action->setVisible(visible);
    if (visible) {
        restoreShortcut(action);
    } else {
        stashShortcut(action);
    }
}

void MainMenu::exitProgramActionTriggered() {
    QWidget* window = parentWidget();
    if (window == nullptr) return;
    QTimer::singleShot(kCloseDelayMs, window, &QWidget::close);
}

void MainMenu::onChangeModeActionTriggered() {
    if (currentEditorForm == nullptr) return;
    if (sender() == standardModeAction) {
        currentEditorForm->setEditorMode(0);
    } else if (sender() == advancedModeAction) {
        currentEditorForm->setEditorMode(1);
    }
}

ActionEx* MainMenu::createAction(const char* text, const QKeySequence& shortcut,
                                 QAction::MenuRole role) {
    auto* action = new ActionEx(menuText(text), this);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    action->setMenuRole(role);
    return action;
}

ActionEx* MainMenu::createCheckableAction(const char* text, const QKeySequence& shortcut,
                                          bool checked) {
    ActionEx* action = createAction(text, shortcut);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

QAction* MainMenu::createSeparator() {
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    return separator;
}

void MainMenu::stashShortcut(QAction* action) {
    if (action->shortcut().isEmpty()) return;
    stashedShortcuts_.insert(action, action->shortcut());
    action->setShortcut(QKeySequence());
}

void MainMenu::restoreShortcut(QAction* action) {
    auto found = stashedShortcuts_.find(action);
    if (found == stashedShortcuts_.end()) return;
    action->setShortcut(found.value());
    stashedShortcuts_.erase(found);
}

}  // namespace lumora
