#include "ui/editor/CommonEditorPage.h"

#include <QGraphicsView>

#include "app/PXTask.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "engine/Image.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"

namespace lumora {

namespace {

// "ViewerMode" as one number, from before the layout was stored apart.
CommonEditorPage::ModeLayout olderViewerMode(int mode) {
    if (mode < 1 || mode > 10) return {0, 0};
    return {(mode + 1) / 2, (mode + 1) % 2};
}

}  // namespace

int viewerModeToFreqChannel(int mode) {
    return mode >= 3 && mode <= 5 ? mode - 2 : 0;
}

CommonEditorPage::CommonEditorPage(QWidget* parent) : QWidget(parent) {}

void CommonEditorPage::setupViewerArea(BaseFiltrationTaskEditorForm* window) {
    if (form != nullptr || window == nullptr) return;
    form = window;
    connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonEditorPage::updateMenuItemsState);
    connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &CommonEditorPage::onSrcImageChanged);
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &CommonEditorPage::onEditorModeChanged);
    connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this,
            &CommonEditorPage::onTaskChanged);
    connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &CommonEditorPage::onAfterTaskChanged);
    setViewerMode(viewerMode, viewerLayout, true);
}

void CommonEditorPage::setControlsEnabled(int flags, bool enabled) {
    if ((flags & 2) != 0 && mainView != nullptr) mainView->setEnabled(enabled);
}

void CommonEditorPage::retryViewerMode() {
    setViewerMode(requestedModeLayout.mode, requestedModeLayout.layout, false);
}

void CommonEditorPage::restoreViewerSettings() {
    if (userSettings == nullptr) return;
    const int mode = readIntSetting(*userSettings, QStringLiteral("ViewerMode"), 0);
    const int layout = readIntSetting(*userSettings, QStringLiteral("ViewerLayout"), -1);
    const ModeLayout pair =
        layout == 0 || layout == 1 ? ModeLayout{mode, layout} : olderViewerMode(mode);
    setViewerMode(pair.mode, pair.layout, false);
}

void CommonEditorPage::saveViewerSettings() {
    if (userSettings == nullptr) return;
    writeIntSetting(*userSettings, QStringLiteral("ViewerMode"), viewerMode);
    writeIntSetting(*userSettings, QStringLiteral("ViewerLayout"), viewerLayout);
}

void CommonEditorPage::onEditorModeChanged() {
    if (form != nullptr && form->editorMode == 0 && viewerMode > 2) {
        setViewerMode(0, viewerLayout, false);
    }
}

void CommonEditorPage::setViewerMode(int mode, int layout, Bool force) {
    const int allowed = allowedViewerMode(mode);
    if (allowed == viewerMode && layout == viewerLayout && !force) return;
    previousModeLayout = {viewerMode, viewerLayout};
    viewerMode = allowed;
    viewerLayout = layout;
    requestedModeLayout = {allowed, layout};
    if (isWindowsCurrentPage() && form->task != nullptr) {
        form->task->setFreqImageChannel(viewerModeToFreqChannel(allowed));
    }
    emit viewerModeChanged(allowed, layout);
}

void CommonEditorPage::setLevelAdjustment(int level) {
    if (level == levelAdjustment) return;
    levelAdjustment = level;
    emit levelAdjustmentChanged(level);
}

int CommonEditorPage::allowedViewerMode(int mode) const {
    const int editorMode = form != nullptr ? form->editorMode : 1;
    if (editorMode == 0 && mode >= 3) mode = 0;
    const Image* input =
        form != nullptr && form->task != nullptr ? form->task->inputImage : nullptr;
    // A grey image keeps only "Y Freq", and that only in Advanced mode.
    if (input != nullptr && input->allocated && input->singleBuffer &&
        !(editorMode == 1 && mode == 3)) {
        mode = 0;
    }
    return mode;
}

bool CommonEditorPage::isWindowsCurrentPage() const {
    return form != nullptr && form->isCurrentPage(const_cast<CommonEditorPage*>(this));
}

}  // namespace lumora
