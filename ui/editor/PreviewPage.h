#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>

#include "ui/editor/CommonEditorPage.h"

namespace lumora {

class Image;
class PreviewPageView;
class PXPreview;

// The "Noise Filter Settings" page: the frame with a live preview of the
// noise filter on the view's preview rectangle, restarted whenever the
// settings, the profile, the frequency channel, the image or the rectangle
// change, the Standard and Advanced filter-settings panels, the "Preview"
// switch, and the preset commands (load, save, reset). Frames too small for
// the filter get a notice in place of a preview.
class PreviewPage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit PreviewPage(QWidget* parent = nullptr);
    ~PreviewPage() override;

    ZoomView* createView(bool isMainView) override;
    bool isCalculating() override;
    void setupViewerArea(BaseFiltrationTaskEditorForm* window) override;

    PreviewPageView* view = nullptr;
    PXPreview* preview = nullptr;
    // Deep copies of the last accepted result: the view points at these,
    // never at the preview's own images.
    Image* previewImage = nullptr;
    Image* previewComponentImage = nullptr;
    int64_t previewStopwatch = 0;
    QTimer progressTimer;
    // A preview was asked for and no result has been accepted since.
    bool previewWanted = false;
    bool destroying = false;

signals:
    void autoPreviewEnabledToggled(bool on);

public slots:
    void onPresetChanged(PXTask* task, Bool dataChanged, Bool nameChanged, Bool modifiedChanged);
    void onFinishFilterPreview(Bool ok);
    void onPreviewProgressTimerTimeout();
    void onPreviewRectChanged();
    void onReadyToStartPreview();
    void onCurrentViewIndexChanged();
    void onApplyFilterStarted();
    void onApplyFilterFinished(PXTask* task, Bool ok);
    void onProfileChanged(PXTask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                          Bool modifiedChanged, Bool other);
    void onFreqImageChannelChanged(PXTask* task);
    void onSrcImageChanged() override;
    void onTaskChanged(PXTask* oldTask, PXTask* newTask) override;
    void updateMenuItemsState() override;
    void setAutoPreviewEnabled(bool on);
    void resetFilter();
    void resetFilterSettings();
    void resetSharpeningSettings();
    void loadPreset();
    void loadPreset(const QString& fileName);
    void savePreset();
    void autoMatchPreset() {}

private:
    PXTask* currentTask() const;
    // The task's input has pixels and its profile is built.
    bool canFilter() const;
    // Whether the input's frames are too small for the filter, which then
    // passes them through; the view then shows a notice instead of a
    // preview.
    bool showsSmallFrameNotice();
    bool isPageShown();
    bool resultMatchesRequest() const;
    void acceptResult();
    void loadPresetFromFile(const QString& path);
};

}  // namespace lumora
