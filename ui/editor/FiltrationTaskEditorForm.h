#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>
#include <cstdint>

#include "app/SettingsValues.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui_filtrationTaskEditorForm.h"

class QSizeGrip;

namespace lumora {

class CommonEditorPage;
class NavigatorSidePanel;

// The configuration window: the "Device Noise Profile" and "Noise Filter
// Settings" tabs, Apply and Cancel, the size grip and the menu bar, on the
// task the configuration component prepared. Apply only sets the task's
// applied flag and closes; the caller writes the result back. The window
// reads the settings store afresh when it opens and, when it closes, writes
// back only what the user changed in it (its place, mode, viewer, navigator
// and last-used folders), whether closed with Apply or Cancel.
class FiltrationTaskEditorForm : public BaseFiltrationTaskEditorForm,
                                 public Ui_filtrationTaskEditorForm {
    Q_OBJECT
public:
    // Page indices; the window keeps tabs for the profile and preview pages.
    enum Page {
        inputPageIndex = 0,
        profilePageIndex = 1,
        previewPageIndex = 2,
        outputPageIndex = 3,
        pageCount = 4
    };

    FiltrationTaskEditorForm(QWidget* parent, PXTask* task);

    // The hub's menu pointer and the generated form's menu bar are the same
    // object; the hub's is the one meant.
    using BaseFiltrationTaskEditorForm::mainMenu;
    ~FiltrationTaskEditorForm() override;

    void setTask(PXTask* newTask) override;
    QString buildWindowTitle() override;
    void setTaskTitle(const QString& title, int64_t value) override;
    int currentPageIndex() override;
    void setCurrentPage(int page) override;
    bool isCurrentPage(QWidget* page) override;
    QGraphicsView* currentView() override;
    void setEditorMode(int mode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The window's own stored settings: mode, viewer, navigator shown.
    SettingsValues viewSettings() const;

    // Custom event types, registered once per process.
    static int MenuVisibilityEventType;
    static int EnablePageUpdatesEventType;
    static int ZoomFitEnlargeEventType;
    static int ZoomFitShrinkEventType;

    bool firstShow = true;
    int previousTab = 0;
    int currentTab = 0;
    QVector<int> pageByTab;
    int tabByPage[pageCount] = {-1, -1, -1, -1};
    QString taskTitle;
    int64_t taskTitleValue = -1;
    CommonEditorPage* pages[pageCount] = {};
    QSizeGrip* sizeGrip = nullptr;

public slots:
    void onModeTabsCurrentChanged(int index);
    void onZoomIndexChanged();
    void onViewerModeChanged();
    void onStylistStyleChanged();
    void applyPlugin();
    void applyPluginDelayed();
    void cancelPlugin();
    void onFreqImageAllocateFailed();
    void updateControlsState() override;
    void emitSrcImageChanged() override;
    void onNavigatorUnfoldStateChanged();
    void toggleNavigator() override;
    void onNavigatorPositionChangedFromMenu() override;
    void onNavigatorPositionChangedFromNavigator() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void addSizeGrip();
    void removeUnusedTabs();
    void connectControls();
    void setUpPages();
    CommonEditorPage* firstPage() const;
    CommonEditorPage* currentPage();
    CommonEditorPage* pageOfTab(int tab) const;
    bool inputHasPixels() const;
    bool profileIsBuilt() const;
    bool workerLeavesControlsUsable() const;
    void enableTabsForTask();
    void enableApplyAndCancel(bool usable);
    void postEvent(int type);
    void fitWindowToFrame();
    // The least size that shows every side panel whole.
    QSize wholePanelsSize() const;
    void forwardToCurrentView(QKeyEvent* event);
    void checkNavigatorPositionAction();
    void storeNavigatorCorner();
    NavigatorSidePanel* navigatorPanel() const;
    bool placeChanged() const;
    void writeChangedSettings();
    // A page's single view hides its scroll bars while the navigator is
    // unfolded over it.
    void applyNavigatorToSingleView(CommonEditorPage* page);

    // What the window showed of its settings once it had opened.
    SettingsValues viewSettingsAtOpen_;
    struct Place {
        bool shown = false;
        bool maximised = false;
        QPoint position;
        QSize size;
    };
    static Place placeOf(const QWidget* window);
    Place placeAtOpen_;
};

}  // namespace lumora
