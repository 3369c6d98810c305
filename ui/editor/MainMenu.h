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

// The editor window's menu bar. It makes every menu and action of the
// window and handles those that concern the window as a whole (closing,
// editor mode, help and links); the window and its pages connect the rest.
// An action that nothing is connected to is hidden and gives up its shortcut
// until it is shown again, so that one menu definition serves every
// configuration of the window; a menu with no shown entry leaves the bar,
// and with it the underlined letter it would take from a shown one.
class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);

    void createActions();
    void buildMenus();
    // Run once after every page has connected its actions.
    void updateActionVisibility();
    // Shows an action only when something handles it.
    void setActionShown(QAction* action, bool show);
    // The entries of the installed documents (help, Read Me, What's New)
    // follow the documents found at start-up.
    void updateHelpActions();

    QMenu* fileMenu = nullptr;
    QMenu* taskMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* profileMenu = nullptr;
    QMenu* filterMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* navigatorMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QActionGroup* navigatorGroup = nullptr;

    // "&File"
    ActionEx* applyAction = nullptr;
    ActionEx* cancelAction = nullptr;
    // "&Edit"
    ActionEx* copyAction = nullptr;
    ActionEx* pasteAction = nullptr;
    // "&Profile"
    ActionEx* newProfileAction = nullptr;
    ActionEx* loadProfileAction = nullptr;
    ActionEx* autoMatchAction = nullptr;
    ActionEx* saveProfileAction = nullptr;
    ActionEx* autoProfileAction = nullptr;
    ActionEx* autoProfileTargetAction = nullptr;
    ActionEx* smartProfileAction = nullptr;
    ActionEx* autoFineTuneAction = nullptr;
    ActionEx* fineTuneAction = nullptr;
    ActionEx* undoFineTuningAction = nullptr;
    ActionEx* autoCompleteAction = nullptr;
    ActionEx* resetFineTuningAction = nullptr;
    ActionEx* profileViewerAction = nullptr;
    // "Fil&ter"
    ActionEx* resetNoiseFilterAction = nullptr;
    ActionEx* resetSharpeningAction = nullptr;
    ActionEx* resetFilterAction = nullptr;
    ActionEx* loadPresetAction = nullptr;
    ActionEx* savePresetAction = nullptr;
    // "T&ools"
    ActionEx* calibrationTargetAction = nullptr;
    ActionEx* batchProfilerAction = nullptr;
    ActionEx* standardModeAction = nullptr;
    ActionEx* advancedModeAction = nullptr;
    ActionEx* singleImageModeAction = nullptr;
    ActionEx* multiImageModeAction = nullptr;
    ActionEx* taskThumbsAction = nullptr;
    ActionEx* topLeftCornerAction = nullptr;
    ActionEx* bottomLeftCornerAction = nullptr;
    ActionEx* showNavigatorAction = nullptr;
    ActionEx* preferencesAction = nullptr;
    // "&Help"
    ActionEx* helpAction = nullptr;
    ActionEx* contentsAction = nullptr;
    ActionEx* readmeAction = nullptr;
    ActionEx* whatsNewAction = nullptr;
    ActionEx* howtoAction = nullptr;
    ActionEx* webPageAction = nullptr;
    ActionEx* forumAction = nullptr;
    ActionEx* reportBugAction = nullptr;
    ActionEx* emailSupportAction = nullptr;
    ActionEx* aboutAction = nullptr;
    // In no menu.
    ActionEx* openInputImageAction = nullptr;
    ActionEx* closeInputImageAction = nullptr;
    ActionEx* selectAllAction = nullptr;
    ActionEx* saveOutputImageAction = nullptr;

public slots:
    void exitProgramActionTriggered();
    void calibrationTargetActionTriggered();
    void batchProfilerActionTriggered();
    void onChangeModeActionTriggered();
    // Runs the preferences; accepted ones reach every page of the window.
    void optionsActionTriggered();
    void helpActionTriggered();
    void contentsActionTriggered();
    void readmeActionTriggered();
    void whatsNewActionTriggered();
    void howtoActionTriggered();
    void webPageActionTriggered();
    void forumActionTriggered();
    void reportBugActionTriggered();
    void emailSupportActionTriggered();
    void aboutActionTriggered();

private:
    ActionEx* createAction(const char* text, const QKeySequence& shortcut = QKeySequence(),
                           const char* icon = nullptr,
                           QAction::MenuRole role = QAction::TextHeuristicRole);
    ActionEx* createCheckableAction(const char* text, bool checked,
                                    const QKeySequence& shortcut = QKeySequence());
    QAction* createSeparator();
    void addSeparator(QMenu* menu);
    void stashShortcut(QAction* action);
    void restoreShortcut(QAction* action);

    QHash<QAction*, QKeySequence> stashedShortcuts_;
};

}  // namespace lumora
