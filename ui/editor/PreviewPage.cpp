#include "ui/editor/PreviewPage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/CurrentDirs.h"
#include "app/MessageBoxes.h"
#include "app/PXPreview.h"
#include "app/PXTask.h"
#include "app/TextHelpers.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/Timers.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/FileErrorMessages.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/editor/PreviewPageSimpleSidePanel.h"
#include "ui/editor/PreviewPageToolbar.h"
#include "ui/editor/SaveFileNames.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/viewer/ShownFileName.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

constexpr int kPreviewPageIndex = 2;
constexpr int kProgressIntervalMs = 100;

// The outline bands of the preview selection: small selections dashed red,
// larger ones blue; the small views of the multi-view modes draw grey.
void addSelectionBands(PreviewPageView& view, bool isMainView) {
    struct Band {
        int side;
        Qt::PenStyle style;
        int width;
        QColor pen;
    };
    const Band bands[] = {
        {39, Qt::DashLine, 1, {255, 15, 15}},
        {768, Qt::SolidLine, 2, {15, 15, 255}},
    };
    for (const Band& b : bands) {
        SelectionSizeBand band;
        band.maxWidth = b.side;
        band.maxHeight = b.side;
        band.penStyle = b.style;
        band.penWidth = b.width;
        band.penColor = isMainView ? b.pen : QColor(192, 192, 192);
        band.innerLine = !isMainView;
        band.innerLineColor = QColor(64, 64, 64);
        view.addSizeBand(band);
    }
}

QString presetFilter() {
    return PreviewPage::tr("Pixalo Filter Preset (*.lfp)");
}

QString smallFrameNotice(const Image& frame) {
    const FrameExtent smallest = smallestFilteredFrame(frame.frameStructure);
    return PreviewPage::tr(
               "Frames this small are not filtered: the filter needs at least %1 x %2 pixels")
        .arg(smallest.width)
        .arg(smallest.height);
}

}  // namespace

PreviewPage::PreviewPage(QWidget* parent) : CommonEditorPage(parent) {
    readTimer(previewStopwatch);
    preview = new PXPreview(this);
    previewImage = new Image;
}

PreviewPage::~PreviewPage() {
    destroying = true;
    delete previewComponentImage;
    previewComponentImage = nullptr;
    // Stops and waits for the worker.
    delete preview;
    preview = nullptr;
    delete previewImage;
    previewImage = nullptr;
}

PXTask* PreviewPage::currentTask() const {
    return form != nullptr ? form->task : nullptr;
}

bool PreviewPage::canFilter() const {
    const PXTask* task = currentTask();
    return task != nullptr && task->inputImage->allocated != 0 &&
           task->profile->analysis.built != 0;
}

bool PreviewPage::showsSmallFrameNotice() {
    const PXTask* task = currentTask();
    const bool tooSmall = task != nullptr && task->inputImage->allocated != 0 &&
                          !frameIsLargeEnoughToFilter(*task->inputImage);
    if (view != nullptr) {
        view->setPreviewNotice(tooSmall ? smallFrameNotice(*task->inputImage) : QString());
    }
    return tooSmall;
}

bool PreviewPage::isPageShown() {
    return form != nullptr && form->currentPageIndex() == kPreviewPageIndex;
}

ZoomView* PreviewPage::createView(bool isMainView) {
    auto* created = new PreviewPageView(this);
    addSelectionBands(*created, isMainView);
    if (!isMainView && viewerLayout == 1 && viewerMode != 0) created->setSelectionEnabled(false);
    return created;
}

bool PreviewPage::isCalculating() {
    return CommonEditorPage::isCalculating() || (preview != nullptr && preview->isRunning());
}

void PreviewPage::setupViewerArea(BaseFiltrationTaskEditorForm* window) {
    if (form != nullptr || window == nullptr) return;
    pageToolbar = new PreviewPageToolbar(this);
    standardPanel = new PreviewPageSimpleSidePanel(this);
    advancedPanel = new PreviewPageAdvancedSidePanel(this);
    CommonEditorPage::setupViewerArea(window);
    view = static_cast<PreviewPageView*>(mainView);

    connect(view, &PreviewPageView::previewRectChanged, this, &PreviewPage::onPreviewRectChanged);
    connect(preview, &PXPreview::readyToStartPreview, this, &PreviewPage::onReadyToStartPreview);
    connect(preview, &PXPreview::finishedFilterPreview, this, &PreviewPage::onFinishFilterPreview,
            Qt::DirectConnection);
    connect(&progressTimer, &QTimer::timeout, this, &PreviewPage::onPreviewProgressTimerTimeout);
    progressTimer.start(kProgressIntervalMs);
    connect(form, &BaseFiltrationTaskEditorForm::currentViewIndexChanged, this,
            &PreviewPage::onCurrentViewIndexChanged);
    connect(form, &BaseFiltrationTaskEditorForm::applyFilterStarted, this,
            &PreviewPage::onApplyFilterStarted);
    connect(form, &BaseFiltrationTaskEditorForm::applyFilterFinished, this,
            &PreviewPage::onApplyFilterFinished);

    if (MainMenu* menu = form->mainMenu) {
        const std::pair<QAction*, void (PreviewPage::*)()> actions[] = {
            {menu->resetNoiseFilterAction, &PreviewPage::resetFilterSettings},
            {menu->resetSharpeningAction, &PreviewPage::resetSharpeningSettings},
            {menu->resetFilterAction, &PreviewPage::resetFilter},
            {menu->loadPresetAction, qOverload<>(&PreviewPage::loadPreset)},
            {menu->savePresetAction, &PreviewPage::savePreset},
        };
        for (const auto& [action, slot] : actions) {
            if (action != nullptr) connect(action, &QAction::triggered, this, slot);
        }
    }
}

// ---- Task signals ----

void PreviewPage::onPresetChanged(PXTask*, Bool dataChanged, Bool, Bool) {
    if (dataChanged && view != nullptr) view->updatePreviewRect();
    if (form != nullptr) form->updateControlsState();
}

void PreviewPage::onProfileChanged(PXTask*, Bool dataChanged, Bool, Bool, Bool, Bool) {
    if (dataChanged && view != nullptr) view->updatePreviewRect();
}

void PreviewPage::onFreqImageChannelChanged(PXTask* task) {
    if (task == nullptr || task != currentTask() || view == nullptr) return;
    // The shown result belongs to the old channel.
    view->setPreviewResult(view->previewRect, nullptr, nullptr);
    view->updatePreviewRect();
}

void PreviewPage::onSrcImageChanged() {
    CommonEditorPage::onSrcImageChanged();
    if (view != nullptr) view->updatePreviewRect();
}

void PreviewPage::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    CommonEditorPage::onTaskChanged(oldTask, newTask);
    if (oldTask != nullptr) {
        preview->stop(true);
        disconnect(oldTask, &PXTask::profileChanged, this, &PreviewPage::onProfileChanged);
        disconnect(oldTask, &PXTask::presetChanged, this, &PreviewPage::onPresetChanged);
        disconnect(oldTask, &PXTask::freqImageChannelChanged, this,
                   &PreviewPage::onFreqImageChannelChanged);
    }
    if (newTask != nullptr) {
        connect(newTask, &PXTask::profileChanged, this, &PreviewPage::onProfileChanged);
        connect(newTask, &PXTask::presetChanged, this, &PreviewPage::onPresetChanged);
        connect(newTask, &PXTask::freqImageChannelChanged, this,
                &PreviewPage::onFreqImageChannelChanged);
    }
}

void PreviewPage::updateMenuItemsState() {
    if (form == nullptr || form->mainMenu == nullptr) return;
    const bool enabled = canFilter();
    MainMenu* menu = form->mainMenu;
    for (QAction* action : {static_cast<QAction*>(menu->resetNoiseFilterAction),
                            static_cast<QAction*>(menu->resetSharpeningAction),
                            static_cast<QAction*>(menu->resetFilterAction),
                            static_cast<QAction*>(menu->loadPresetAction),
                            static_cast<QAction*>(menu->savePresetAction)}) {
        if (action != nullptr) action->setEnabled(enabled);
    }
}

// ---- The preview cycle ----

void PreviewPage::onPreviewRectChanged() {
    preview->restart();
}

void PreviewPage::onReadyToStartPreview() {
    if (destroying) return;
    // Remembered first, so that a preview asked for while the page is
    // hidden or not ready starts later.
    previewWanted = true;
    // The filter passes such frames through as they are: there is nothing
    // to preview, and the view says why.
    if (showsSmallFrameNotice()) {
        previewWanted = false;
        return;
    }
    if (!isPageShown() || !canFilter() || view == nullptr) return;
    const QRect rect = view->previewRect;
    if (rect.right() < rect.left() || rect.bottom() < rect.top()) return;
    lumora::startTimer(previewStopwatch);  // not QObject::startTimer
    PXTask* task = currentTask();
    preview->startPreview(task, rect, task->freqChannel);
}

bool PreviewPage::resultMatchesRequest() const {
    const PXTask* task = currentTask();
    if (task == nullptr || task->inputImage->allocated == 0 || view == nullptr) return false;
    return preview->sourceHash == task->inputImage->contentHash &&
           preview->requestedRect == view->previewRect && preview->type == task->freqChannel;
}

void PreviewPage::onFinishFilterPreview(Bool ok) {
    if (destroying || !ok || !resultMatchesRequest() || preview->result == nullptr) return;
    acceptResult();
}

void PreviewPage::acceptResult() {
    previewWanted = false;
    Image::copyFrom(*previewImage, *preview->result);
    previewImage->computeContentHash();
    delete previewComponentImage;
    previewComponentImage = nullptr;
    if (preview->componentImage != nullptr) {
        previewComponentImage = new Image;
        Image::copyFrom(*previewComponentImage, *preview->componentImage);
    }
    view->setPreviewResult(preview->requestedRect, previewImage, previewComponentImage);
    form->setTaskTitle(tr("Preview"), elapsedMilliseconds(previewStopwatch));
}

void PreviewPage::onPreviewProgressTimerTimeout() {
    if (view == nullptr) return;
    view->setPreviewProgress(preview->isRunning() ? qRound(preview->progress() * 100) : -1);
}

void PreviewPage::onCurrentViewIndexChanged() {
    if (previewWanted && isPageShown()) {
        if (view != nullptr) view->updatePreviewRect();
    } else {
        preview->stop(false);
    }
}

void PreviewPage::onApplyFilterStarted() {
    preview->stop(false);
}

void PreviewPage::onApplyFilterFinished(PXTask* task, Bool ok) {
    if (!ok && task != nullptr && task == currentTask() && previewWanted && view != nullptr)
        view->updatePreviewRect();
}

void PreviewPage::setAutoPreviewEnabled(bool on) {
    if (view == nullptr || on == view->previewShown) return;
    if (on) {
        view->showPreview();
    } else {
        preview->stop(false);
        view->hidePreview();
    }
    emit autoPreviewEnabledToggled(on);
}

// ---- Presets ----

void PreviewPage::resetFilter() {
    if (PXTask* task = currentTask()) {
        task->resetNoiseReductionSettings();
        task->resetSharpeningSettings();
    }
}

void PreviewPage::resetFilterSettings() {
    if (PXTask* task = currentTask()) task->resetNoiseReductionSettings();
}

void PreviewPage::resetSharpeningSettings() {
    if (PXTask* task = currentTask()) task->resetSharpeningSettings();
}

void PreviewPage::loadPreset() {
    const QString folder = currentDirs != nullptr ? currentDirs->presetOpenDir(true) : QString();
    const QString file = askOpenFileName(this, tr("Load Filter Preset"), folder, presetFilter(),
                                         nullptr, QFileDialog::DontUseSheet);
    if (file.isEmpty()) return;
    if (currentDirs != nullptr) currentDirs->setPresetOpenDir(QFileInfo(file).absolutePath());
    loadPresetFromFile(file);
}

void PreviewPage::loadPreset(const QString& fileName) {
    loadPresetFromFile(fileName);
}

void PreviewPage::loadPresetFromFile(const QString& path) {
    PXTask* task = currentTask();
    if (task == nullptr) return;
    const int code = task->loadPreset(path);
    if (code != 0) {
        showInformation(fileFailureMessage(FileRole::loadPreset, toNativeStdString(path), code,
                                           task->lastLoadError(), task->lastLoadRefusal()),
                        this);
    }
}

void PreviewPage::savePreset() {
    PXTask* task = currentTask();
    if (task == nullptr) return;
    QString folder;
    if (currentDirs != nullptr) {
        folder = currentDirs->presetSaveDir(true);
        if (folder.isEmpty()) folder = currentDirs->presetOpenDir(true);
    }
    const QString name = shownFileName(task->presetName(), QStringLiteral("lfp"));
    const QString proposal = name.isEmpty() ? folder : QFileInfo(QDir(folder), name).filePath();
    const QString path = askSaveFileNameWithSuffix(this, tr("Save Filter Preset As"), proposal,
                                                   presetFilter(), QStringLiteral("lfp"));
    if (path.isEmpty()) return;
    if (currentDirs != nullptr) currentDirs->setPresetSaveDir(QFileInfo(path).absolutePath());
    const int code = task->savePreset(path);
    if (code != 0) {
        showInformation(fileFailureMessage(FileRole::savePreset, toNativeStdString(path), code,
                                           task->lastSaveError()),
                        this);
    }
}

}  // namespace lumora
