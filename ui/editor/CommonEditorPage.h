#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "app/SettingsValues.h"
#include "app/TaskTypes.h"
#include "ui_commonEditorPage.h"

class QGridLayout;
class QMouseEvent;
class QVBoxLayout;

namespace lumora {

class BaseFiltrationTaskEditorForm;
class CommonSidePanel;
class CommonToolbar;
class PXTask;
class ViewerToolbar;
class ZoomView;

// The task's frequency-view channel of a viewer mode: "Y Freq", "Cr Freq"
// and "Cb Freq" (3, 4, 5) give 1, 2, 3, every other mode 0.
int viewerModeToFreqChannel(int mode);
// The display mode of view 1..3 in a viewer mode and layout; 0 for the main
// view and for any other combination.
int viewerModeToDisplayMode(int mode, int layout, int view);

// The frame of every page of the editor window: one or four linked views in
// a viewer frame with the viewer toolbar below, an optional page toolbar
// above and the Standard or Advanced side panel on the right. It keeps the
// page's viewer mode, layout and brightness level and paints the
// "show navigator" button on the left edge of the viewer frame.
class CommonEditorPage : public QWidget, public Ui_commonEditorPage {
    Q_OBJECT
public:
    explicit CommonEditorPage(QWidget* parent = nullptr);

    struct ModeLayout {
        int mode = 0;
        int layout = 0;
    };

    virtual ZoomView* createView(bool isMainView);
    virtual int maxViewerMode() { return 5; }
    // The task's frequency image has a running worker.
    virtual bool isCalculating();
    // Joins the page to the window once; later calls and a null window do
    // nothing.
    virtual void setupViewerArea(BaseFiltrationTaskEditorForm* window);
    // Flags: 1 page toolbar, 2 main view, 4 viewer toolbar, 8 side panels;
    // parts the page does not have are skipped.
    void setControlsEnabled(int flags, bool enabled);
    // Asks again for the mode and layout of the last request.
    void retryViewerMode();
    void restoreViewerSettings();
    // The viewer's mode and layout as stored.
    SettingsValues viewerSettings() const;
    // The show-navigator button in viewer-frame coordinates, and its picture.
    QRect sideButtonGeometry(QPixmap* picture = nullptr) const;

    QVBoxLayout* sidePanelLayout = nullptr;
    QVBoxLayout* viewerFrameLayout = nullptr;
    QGridLayout* viewGrid = nullptr;
    int viewerMode = 0;
    int viewerLayout = 0;
    ModeLayout previousModeLayout;
    ModeLayout requestedModeLayout;
    int levelAdjustment = 50;
    QPixmap sideButtonMiddle;
    QPixmap sideButtonFiller;
    QPixmap sideButtonTop;
    QPixmap sideButtonBottom;
    ZoomView* mainView = nullptr;
    QList<ZoomView*> views;
    ViewerToolbar* viewerToolbar = nullptr;
    CommonSidePanel* standardPanel = nullptr;
    CommonSidePanel* advancedPanel = nullptr;
    CommonToolbar* pageToolbar = nullptr;
    BaseFiltrationTaskEditorForm* form = nullptr;

signals:
    void viewerModeChanged(int mode, int layout);
    void levelAdjustmentChanged(int level);

public slots:
    void embedSidePanelAccordingToEditorMode();
    void drawSideButtons(QWidget* widget);
    void onSideButtonPressed(QWidget* widget, QMouseEvent* event, bool& handled);
    void onSrcFreqImageChanged();
    void onFreqImageAllocateFailed();
    virtual void onTaskChanged(PXTask* oldTask, PXTask* newTask);
    virtual void onAfterTaskChanged() {}
    virtual void onEditorModeChanged();
    virtual void updateMenuItemsState() {}
    virtual void onSrcImageChanged();
    void onBGCalculationStatusChanged() {}
    virtual void setViewerMode(int mode, int layout, Bool force);
    void setViewerMode(int mode, int layout) { setViewerMode(mode, layout, false); }
    void setLevelAdjustment(int level);
    virtual void copy() {}
    virtual void paste() {}

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool isWindowsCurrentPage() const;
    // Every view of the page lets go of the component image, at once: the
    // frequency image's worker is about to write it.
    void releaseFreqImage();

private:
    // The mode the window's editor mode and the image allow.
    int allowedViewerMode(int mode) const;
    void updateViewerModeEntries();
    void rebuildViews(int mode, int layout);
    void linkViews(int layout);
    void connectSideButtons(ZoomView* view);
    void buildSideButtonPixmaps();
    int navigatorHeight() const;
};

}  // namespace lumora
