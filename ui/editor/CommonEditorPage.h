#pragma once

#include <QWidget>

#include "app/TaskTypes.h"

class QGraphicsView;
class QGridLayout;

namespace lumora {

class BaseFiltrationTaskEditorForm;
class PXTask;

// The task's frequency-view channel of a viewer mode: "Y Freq", "Cr Freq"
// and "Cb Freq" (3, 4, 5) give 1, 2, 3, every other mode 0.
int viewerModeToFreqChannel(int mode);

// The frame of every page of the editor window. It keeps the page's viewer
// mode, layout and brightness level adjustment and follows the window's
// task; the views, toolbars and side panels are added to it by the pages'
// own work, so until then the page is an empty area.
class CommonEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit CommonEditorPage(QWidget* parent = nullptr);

    struct ModeLayout {
        int mode = 0;
        int layout = 0;
    };

    // Joins the page to the window once; later calls and a null window do
    // nothing.
    virtual void setupViewerArea(BaseFiltrationTaskEditorForm* window);
    virtual int maxViewerMode() { return 5; }
    // Flags: 1 page toolbar, 2 main view, 4 viewer toolbar, 8 side panels;
    // parts the page does not have are skipped.
    void setControlsEnabled(int flags, bool enabled);
    // Asks again for the mode and layout of the last request.
    void retryViewerMode();
    void restoreViewerSettings();
    void saveViewerSettings();

    BaseFiltrationTaskEditorForm* form = nullptr;
    // The main view of the page and the grid of its views; null while the
    // page has no views.
    QGraphicsView* mainView = nullptr;
    QGridLayout* viewGrid = nullptr;
    int viewerMode = 0;
    int viewerLayout = 0;
    ModeLayout previousModeLayout;
    ModeLayout requestedModeLayout;
    int levelAdjustment = 50;

signals:
    void viewerModeChanged(int mode, int layout);
    void levelAdjustmentChanged(int level);

public slots:
    virtual void onTaskChanged(PXTask* oldTask, PXTask* newTask) {}
    virtual void onAfterTaskChanged() {}
    virtual void onEditorModeChanged();
    virtual void updateMenuItemsState() {}
    virtual void onSrcImageChanged() {}
    virtual void setViewerMode(int mode, int layout, Bool force);
    void setViewerMode(int mode, int layout) { setViewerMode(mode, layout, false); }
    void setLevelAdjustment(int level);

private:
    // The mode the window's editor mode allows: Standard mode shows no
    // frequency modes.
    int allowedViewerMode(int mode) const;
    bool isWindowsCurrentPage() const;
};

}  // namespace lumora
