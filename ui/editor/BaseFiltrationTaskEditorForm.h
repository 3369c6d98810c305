#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/TaskTypes.h"

class QEventLoop;
class QGraphicsView;

namespace lumora {

class MainMenu;
class PXTask;

// The editor window's signal hub. Pages, side panels, toolbars and the menu
// hold no task of their own: they read the window's current task and follow
// it through these signals. It also runs the window's modal loop and decides
// whether a close request ends it.
class BaseFiltrationTaskEditorForm : public QMainWindow {
    Q_OBJECT
public:
    // The window's parent is dialogParent(parent, false): without one, the
    // active window.
    explicit BaseFiltrationTaskEditorForm(QWidget* parent);
    ~BaseFiltrationTaskEditorForm() override;

    // The window always works on a task: newTask is never null.
    virtual void setTask(PXTask* newTask);
    virtual QString buildWindowTitle() = 0;
    // The title becomes the window title's suffix only while value is
    // negative.
    virtual void setTaskTitle(const QString& title, int64_t value) = 0;
    virtual int currentPageIndex() = 0;
    virtual void setCurrentPage(int page) = 0;
    virtual bool isCurrentPage(QWidget* page) = 0;
    // The current page's main view; null while the page has none.
    virtual QGraphicsView* currentView() = 0;
    // 0 Standard, 1 Advanced; receivers of beforeChangeEditorMode may veto.
    virtual void setEditorMode(int mode);

    // Shows the window and runs a local event loop until it closes; then
    // releases the GPU contexts parked in the device manager's slots. The
    // caller makes the window modal before and deletes it after.
    void runModal();

    // Runs once the modal loop of every later runModal runs, with the
    // window; tests answer the window through it. Returns the hook before.
    using ModalLoopHook = std::function<void(BaseFiltrationTaskEditorForm&)>;
    static ModalLoopHook setModalLoopHook(ModalLoopHook hook);

    int editorMode = 1;
    bool modal = false;
    QEventLoop* eventLoop = nullptr;  // while runModal runs
    bool pendingPageSwitch = false;   // between a task change and its page switch
    QWidget* navigator = nullptr;     // owned; null while the window has none
    PXTask* task = nullptr;           // not owned
    QGraphicsView* previousView = nullptr;
    MainMenu* mainMenu = nullptr;
    bool settingTask = false;

signals:
    void taskChanged(PXTask* oldTask, PXTask* newTask);
    void afterTaskChanged();
    void controlsStateChanged();
    void srcImageChanging(Bool& allow);
    void beforeSrcImageChanged();
    void srcImageChanged();
    void applyFilterStarted();
    void applyFilterFinished(PXTask* task, Bool success);
    void optionsChanged();
    void taskChangedEmittedByQueue();
    void beforeChangeEditorMode(int mode, Bool& allow);
    void editorModeChanged();
    void currentViewIndexChanged();
    void formClosing(Bool& allow);
    void formClosed();

public slots:
    virtual void updateControlsState();
    virtual void emitSrcImageChanging(Bool& allow);
    virtual void emitBeforeSrcImageChanged();
    virtual void emitSrcImageChanged();
    virtual void emitApplyFilterStarted();
    virtual void emitApplyFilterFinished(PXTask* task, Bool success);
    virtual void emitOptionsChanged();
    virtual void emitTaskChangedEmittedByQueue();
    virtual void toggleNavigator() = 0;
    virtual void onNavigatorPositionChangedFromMenu() = 0;
    virtual void onNavigatorPositionChangedFromNavigator() = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The most recently constructed editor window while it exists.
extern BaseFiltrationTaskEditorForm* currentEditorForm;

}  // namespace lumora
