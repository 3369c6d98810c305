#pragma once

#include <QFont>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include "app/TaskTypes.h"
#include "ui_viewerToolbar.h"

class QAction;
class QLabel;

namespace lumora {

class BaseFiltrationTaskEditorForm;
class ImageIO;
class PXTask;

// The one-line bar under the views of an editor page: the zoom menu, the
// viewer-mode and layout menu, the brightness slider, the selection size,
// the channel values under the mouse pointer and a short description of the
// task's input image. It never touches a view: the page connects it.
class ViewerToolbar : public QWidget, public Ui::ViewerToolbar {
    Q_OBJECT
public:
    explicit ViewerToolbar(QWidget* parent = nullptr);

    void addZoomItem(int index, double factor, bool separators);
    void addViewerModeItem(int id, const QString& text, const QString& iconFile,
                           bool separatorBefore);
    void addViewerLayoutItem(int id, const QString& text, const QString& iconFile,
                             bool separatorBefore);
    void setViewerModesVisible(const QList<int>& ids, bool visible);
    void setViewerLayoutsEnabled(const QList<int>& ids, bool enabled);
    // The owning page sets editorForm first.
    void connectToEditor();

    // "Frame: 1920x1080, 8-bit RGB" and its kin, for the form's current
    // input image; withSize false leaves out the width and height.
    QString imageInfoText(int sampleType, bool withSize) const;

    QAction* zoomMenuSeparator = nullptr;
    QAction* zoomToFitAction = nullptr;
    QFont valueFont;
    BaseFiltrationTaskEditorForm* editorForm = nullptr;

signals:
    void zoomToFitTriggered();
    void zoomIndexChanged(int index);
    void viewerModeChanged(int mode, int layout);
    void levelAdjustmentChanged(int level);
    void needToSetFocusOnViewerArea();

public slots:
    void onImageInfoButtonClicked();
    void onImageChanged();
    void onResetLevelAdjustmentButtonClicked();
    void onTaskChanged(PXTask* oldTask, PXTask* newTask);
    void onAfterTaskChanged();
    void onViewerModeCurrentChanged();
    void onEditorModeChanged();
    void onStylistStyleChanged();
    void setZoomIndex(int index);
    void setViewerMode(int mode, int layout);
    void setLevelAdjustment(int level);
    void updateCoordsOrSize(Bool selectionDragging, QPoint pixel, QSize selectionSize, float value0,
                            float value1, float value2, float value3, QSize viewSize,
                            int sampleType);

private:
    void setControlGroupsVisible(bool main, bool viewerMode, bool info);
    void fixLabelWidth(const QString& caption, QLabel* label, int maxValue, int decimals, bool gap);
    void fixSizeLabelWidth(const QString& sizelessInfo, QLabel* label, int64_t width,
                           int64_t height);
    // The viewer-mode button is offered for colour images, and for grey
    // ones in Advanced mode.
    bool viewerModeOffered() const;
    const ImageIO* inputImage() const;

    bool settingZoomIndex_ = false;
    bool settingViewerMode_ = false;
};

}  // namespace lumora
