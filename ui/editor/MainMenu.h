#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QMenuBar>

class QActionGroup;
class QMenu;

namespace lumora {

// The menu's own actions, told apart from other actions by their class.
class ActionEx : public QAction {
    Q_OBJECT
public:
    using QAction::QAction;
    // Whether anything listens to triggered(bool): actions nobody handles
    // are hidden.
    bool hasTriggeredReceiver() const;
};

// The editor window's menu bar. It makes the actions the window itself
// handles; an action that nothing is connected to is hidden and gives up its
// shortcut until it is shown again, so that one menu definition serves every
// configuration of the window.
class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);

    void createActions();
    void buildMenus();
    // Run once after every page has connected its actions.
    void updateActionVisibility();
    void setActionShown(QAction* action, bool show);
    // The help actions follow the help document found at start-up.
    void updateHelpActions() {}

    QMenu* fileMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* navigatorMenu = nullptr;
    QActionGroup* navigatorGroup = nullptr;
    ActionEx* applyAction = nullptr;
    ActionEx* cancelAction = nullptr;
    ActionEx* standardModeAction = nullptr;
    ActionEx* advancedModeAction = nullptr;
    ActionEx* topLeftCornerAction = nullptr;
    ActionEx* bottomLeftCornerAction = nullptr;
    ActionEx* showNavigatorAction = nullptr;

public slots:
    void exitProgramActionTriggered();
    void onChangeModeActionTriggered();

private:
    ActionEx* createAction(const char* text, const QKeySequence& shortcut,
                           QAction::MenuRole role = QAction::TextHeuristicRole);
    ActionEx* createCheckableAction(const char* text, const QKeySequence& shortcut, bool checked);
    QAction* createSeparator();
    void stashShortcut(QAction* action);
    void restoreShortcut(QAction* action);

    QHash<QAction*, QKeySequence> stashedShortcuts_;
};

}  // namespace lumora
