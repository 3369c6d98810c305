#include "ui/editor/ProfilePage.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "app/CurrentDirs.h"
#include "app/LumoraOptions.h"
#include "app/MessageBoxes.h"
#include "app/PXTask.h"
#include "app/SelectionAnalysis.h"
#include "app/TextHelpers.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/CameraInfo.h"
#include "imagefiles/ImageIO.h"
#include "profiles/FileErrorMessages.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/ProfileRatings.h"
#include "profiles/UniformAreaSearch.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/ProfilePageAdvancedSidePanel.h"
#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui/editor/ProfilePageToolbar.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/editor/ProfileWorkState.h"
#include "ui/editor/SaveFileNames.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/viewer/ShownFileName.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

int ProfilePage::profilePageEventType = 0;

namespace {

constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseSheet;

bool warningsShown() {
    return lumoraOptions == nullptr || lumoraOptions->showProfilingWarnings != 0;
}

// The selection pen bands, smallest first: the main view warns in colour,
// the small views of the multi-view modes in grey.
void addSelectionBands(ProfilePageView& view, bool isMainView) {
    struct Band {
        int side;
        Qt::PenStyle style;
        int width;
        QColor pen;
        QColor inner;
    };
    const Band bands[] = {
        {15, Qt::DashLine, 1, {255, 15, 15}, {128, 0, 0}},
        {31, Qt::SolidLine, 1, {255, 208, 15}, {100, 97, 2}},
        {63, Qt::SolidLine, 2, {255, 208, 15}, {100, 97, 2}},
        {127, Qt::SolidLine, 4, {15, 192, 15}, {0, 94, 0}},
        {256, Qt::SolidLine, 6, {15, 192, 15}, {0, 94, 0}},
    };
    for (const Band& b : bands) {
        SelectionSizeBand band;
        band.maxWidth = b.side;
        band.maxHeight = b.side;
        band.penStyle = b.style;
        band.penWidth = b.width;
        band.penColor = isMainView ? b.pen : QColor(192, 192, 192);
        band.innerLine = true;
        band.innerLineColor = isMainView ? b.inner : QColor(64, 64, 64);
        view.addSizeBand(band);
    }
    view.setAutoSelectionColor(isMainView ? QColor(15, 15, 255) : QColor(192, 192, 192));
    view.setAutoSelectionInnerColor(isMainView ? QColor(15, 15, 128) : QColor(64, 64, 64));
}

// " clipping in \n R, G channels " and its kin.
QString channelListHint(const char* what, const QString& channels, int count) {
    return QStringLiteral(" ") + what + QStringLiteral(" \n ") + channels +
           QStringLiteral(" channel") + (count > 1 ? QStringLiteral("s ") : QStringLiteral(" "));
}

}  // namespace

ProfilePage::ProfilePage(QWidget* parent)
    : CommonEditorPage(parent), selectionAnalysis(new SelectionAnalysis) {
    operationStartStamp.start();
    registerCustomEventType(profilePageEventType);
}

ProfilePage::~ProfilePage() {
    delete selectionAnalysis;
}

PXTask* ProfilePage::currentTask() const {
    return form != nullptr ? form->task : nullptr;
}

bool ProfilePage::inputHasPixels() const {
    const PXTask* task = currentTask();
    return task != nullptr && task->inputImage->allocated != 0;
}

QRect ProfilePage::selectionArea() const {
    if (view == nullptr || !view->hasSelection) return QRect();
    return view->selection;
}

bool ProfilePage::profileWorkRunning() const {
    return profileWorkerRunning(currentTask());
}

ZoomView* ProfilePage::createView(bool isMainView) {
    auto* created = new ProfilePageView(this);
    addSelectionBands(*created, isMainView);
    if (!isMainView && viewerMode != 0 && viewerLayout == 1) created->setSelectionEnabled(false);
    return created;
}

void ProfilePage::setupViewerArea(BaseFiltrationTaskEditorForm* window) {
    if (form != nullptr || window == nullptr) return;
    toolbar = new ProfilePageToolbar(this);
    pageToolbar = toolbar;
    simplePanel = new ProfilePageSimpleSidePanel(sidePanelContainerWidget);
    advancedProfilePanel = new ProfilePageAdvancedSidePanel(sidePanelContainerWidget);
    advancedProfilePanel->selectionBrightnessBins = selectionBrightnessBins;
    standardPanel = simplePanel;
    advancedPanel = advancedProfilePanel;
    CommonEditorPage::setupViewerArea(window);
    view = static_cast<ProfilePageView*>(mainView);
    connect(view, &ZoomView::selectionChanged, this, &ProfilePage::onSelectionChanged);
    connect(view, &ZoomSelectView::selectionRightClicked, this,
            &ProfilePage::onSelectionRightClicked);
    connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &ProfilePage::loadDefaultProfileOnSetSrcImage);
    connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this,
            &ProfilePage::onOptionsChanged);
    connect(form, &BaseFiltrationTaskEditorForm::taskChangedEmittedByQueue, this,
            &ProfilePage::updateProgressIcon);
    // afterTaskChanged reaches onAfterTaskChanged through the base's
    // connection.

    if (MainMenu* menu = form->mainMenu) {
        const std::pair<QAction*, void (ProfilePage::*)()> actions[] = {
            {menu->newProfileAction, &ProfilePage::newProfile},
            {menu->loadProfileAction, qOverload<>(&ProfilePage::loadProfile)},
            {menu->saveProfileAction, &ProfilePage::saveProfile},
            {menu->autoProfileAction, &ProfilePage::autoBuildProfile},
            {menu->autoFineTuneAction, &ProfilePage::autoFineTune},
            {menu->fineTuneAction, &ProfilePage::fineTune},
            {menu->undoFineTuningAction, &ProfilePage::undoLastMeasurement},
            {menu->autoCompleteAction, &ProfilePage::autoComplete},
            {menu->resetFineTuningAction, &ProfilePage::resetEqualizer},
            {menu->profileViewerAction, &ProfilePage::showProfileViewer},
        };
        for (const auto& [action, slot] : actions) {
            if (action != nullptr) connect(action, &QAction::triggered, this, slot);
        }
    }
}

// ---- Selection ----

void ProfilePage::onSelectionChanged(Bool operationInProgress) {
    if (view == nullptr) return;
    if (operationInProgress) {
        view->hideSelectionHint();
    } else if (view->hasSelection) {
        selectionAnalysis->analyze(view->selection, currentTask());
        for (int64_t& bin : selectionBrightnessBins) bin = -1;
        if (selectionAnalysis->valid != 0) {
            float means[3] = {0.0f, 0.0f, 0.0f};
            selectionAnalysis->areaImage->computePlaneMeans(&means[0], &means[1], &means[2]);
            for (int c = 0; c < 3; ++c) selectionBrightnessBins[c] = brightnessBin(means[c]);
        }
        emit eqMeasurementsChanged();
        updateSelectionHint();
    } else {
        selectionAnalysis->clear();
        for (int64_t& bin : selectionBrightnessBins) bin = -1;
        emit eqMeasurementsChanged();
    }
    if (form != nullptr) form->updateControlsState();
}

void ProfilePage::updateSelectionHint() {
    if (view == nullptr) return;
    const QRect area = selectionArea();
    if (!view->hasSelection || !warningsShown() || selectionAnalysis->valid == 0 ||
        areaSizeClass(area.width(), area.height()) < 1) {
        view->hideSelectionHint();
        return;
    }
    const bool advanced = form != nullptr && form->editorMode == 1;
    const int clipped = selectionAnalysis->clippedChannelCount();
    const int nonUniform = selectionAnalysis->nonUniformChannelCount();
    QString text;
    if (clipped > 0) {
        text = advanced ? channelListHint("clipping in", selectionAnalysis->clippedText, clipped)
               : clipped == 1 ? QStringLiteral("clipping in one image channel")
                              : QStringLiteral("clipping in image channels");
    } else if (nonUniform > 0) {
        text = advanced ? channelListHint("area not uniform in", selectionAnalysis->nonUniformText,
                                          nonUniform)
                        : QStringLiteral("area not uniform");
    } else {
        view->hideSelectionHint();
        return;
    }
    view->showSelectionHint(QColor(255, 255, 0), QColor(255, 0, 0), text);
}

QMenu* ProfilePage::createSelectionMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const QRect area = selectionArea();
    const bool hasSelection = view != nullptr && view->hasSelection;
    const PXTask* task = currentTask();
    const bool built = task != nullptr && task->profile->analysis.built != 0;
    // The worker's result replaces the profile: nothing starts meanwhile.
    const bool idle = !profileWorkRunning();
    if (form != nullptr && form->editorMode == 1) {
        QAction* fine = menu->addAction(tr("&Fine-Tune Using Selected Area"));
        connect(fine, &QAction::triggered, this, &ProfilePage::fineTune);
        fine->setEnabled(idle && built && hasSelection && area.width() >= 16 &&
                         area.height() >= 16);
    }
    QAction* autoProfile = menu->addAction(tr("&Auto Profile Using Selected Area"));
    connect(autoProfile, &QAction::triggered, this, &ProfilePage::autoBuildProfile);
    autoProfile->setEnabled(idle && (!hasSelection || (area.width() >= 32 && area.height() >= 32)));
    return menu;
}

void ProfilePage::onSelectionRightClicked() {
    QMenu* menu = createSelectionMenu(this);
    menu->exec(QCursor::pos());
    delete menu;
}

// ---- Building and fine-tuning ----

void ProfilePage::buildProfileFromSelection(bool withFrame) {
    PXTask* task = currentTask();
    if (task == nullptr || profileWorkRunning()) return;
    const QRect area = selectionArea();
    const int64_t sizeClass = areaSizeClass(area.width(), area.height());
    if (sizeClass < 2) {
        showAreaTooSmallError(int(areaSizes[1]), int(areaSizes[1]), this);
        return;
    }
    if (sizeClass < 4 && warningsShown()) {
        const QString largest = QString::number(areaSizes[3]);
        const QString question =
            QStringLiteral(
                "The selected area is small.\n\nUsing a larger area may produce a more "
                "accurate noise profile.\nThe recommended size is ") +
            largest + QStringLiteral("x") + largest +
            QStringLiteral(
                " (or more) pixels.\n\nYou can stop and manually select a larger area or "
                "just continue building profile using the currently-selected area.\n\n"
                "Continue building profile?");
        if (askYesNo(question, this) != QMessageBox::Yes) return;
    }
    operationStartStamp.restart();
    task->buildProfile(task->inputImage, area.x(), area.y(), area.width(), area.height(),
                       withFrame);
    if (form != nullptr) form->updateControlsState();
}

void ProfilePage::autoBuildProfile() {
    startAutoProfile(false);
}

void ProfilePage::startAutoProfile(bool scaledArea) {
    PXTask* task = currentTask();
    if (task == nullptr || view == nullptr || profileWorkRunning()) return;
    if (!view->hasSelection) {
        const ImageIO* input = task->inputImage;
        if (input->width < 128 || input->height < 128) {
            showInformation(
                "Frame size is too small to find a uniform area automatically.\n"
                "Please select a uniform area manually.",
                this);
            return;
        }
        int64_t x = 0, y = 0, width = 0, height = 0;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const int result =
            findUniformArea(task->engine, input, scaledArea ? 1 : 0, &x, &y, &width, &height);
        QApplication::restoreOverrideCursor();
        if (result == uaNotFound) {
            showInformation(
                "Lumora cannot automatically find a uniform area.\nPlease select a "
                "uniform area manually and re-apply Auto Profile.",
                this);
            return;
        }
        view->setSelection(
            QRect(QPoint(int(x), int(y)), QPoint(int(x + width - 1), int(y + height - 1))), true);
        if (!view->isSelectionCenterVisible()) view->zoomFit(true);
        if (result == uaNotUniform &&
            askYesNo("Lumora cannot automatically find a large uniform area.\n\nYou can continue "
                     "building profile using the selected area,\nbut resulting profile quality may "
                     "be low.\n\nContinue building profile?",
                     this) != QMessageBox::Yes) {
            return;
        }
    }
    buildProfileFromSelection(true);
}

void ProfilePage::fineTune() {
    operationStartStamp.restart();
    PXTask* task = currentTask();
    if (task == nullptr || profileWorkRunning()) return;
    const QRect area = selectionArea();
    if (areaSizeClass(area.width(), area.height()) >= 1) {
        task->fineTune(task->inputImage, area.x(), area.y(), area.width(), area.height());
        if (form != nullptr) form->updateControlsState();
        return;
    }
    const QString smallest = QString::number(areaSizes[0]);
    showError(QStringLiteral("Too small area for fine-tuning.\n\nThe selected area should be at "
                             "least ") +
                  smallest + QStringLiteral("x") + smallest + QStringLiteral(" pixels large."),
              this);
}

void ProfilePage::autoFineTune() {
    operationStartStamp.restart();
    PXTask* task = currentTask();
    if (task == nullptr || profileWorkRunning()) return;
    task->autoFineTune(task->inputImage);
    if (form != nullptr) form->updateControlsState();
}

void ProfilePage::autoComplete() {
    if (PXTask* task = currentTask(); task != nullptr && !profileWorkRunning()) {
        task->autoCompleteFineTuning();
    }
}

void ProfilePage::undoLastMeasurement() {
    if (PXTask* task = currentTask(); task != nullptr && !profileWorkRunning()) {
        task->undoLastFineTuning();
    }
}

void ProfilePage::resetEqualizer() {
    if (PXTask* task = currentTask(); task != nullptr && !profileWorkRunning()) {
        task->resetFineTuning();
    }
}

void ProfilePage::newProfile() {
    if (PXTask* task = currentTask(); task != nullptr && !profileWorkRunning()) task->newProfile();
}

void ProfilePage::showProfileViewer() {
    PXTask* task = currentTask();
    if (task == nullptr || form == nullptr) return;
    ProfileViewerDialog dialog(form, task);
    dialog.exec();
}

// ---- Completion and progress ----

void ProfilePage::finishOperation(const char* title) {
    if (form != nullptr)
        form->setTaskTitle(QString::fromLatin1(title), operationStartStamp.elapsed());
}

void ProfilePage::onFinishedBuildProfile(PXTask*, Bool) {
    finishOperation("AP");
}

void ProfilePage::onFinishedAutoFineTune(PXTask*, Bool) {
    finishOperation("AFT");
}

void ProfilePage::onFinishedFineTune(PXTask*, Bool) {
    finishOperation("FT");
}

void ProfilePage::onFinishedPrepareProfileInBG(PXTask* task) {
    if (task == currentTask()) onAfterTaskChanged();
}

void ProfilePage::onProfileChanged() {
    if (form != nullptr) form->updateControlsState();
    updateProgressIcon();
}

void ProfilePage::updateProgressIcon() {
    const PXTask* task = currentTask();
    if (task == nullptr || toolbar == nullptr) return;
    float profileProgress = -3.0f;
    float filterProgress = -3.0f;
    QString profileText;
    QString filterText;
    task->getProgressStatus(profileProgress, filterProgress, profileText, filterText);
    toolbar->setItem(progressIconPath(profileProgress, QStringLiteral("b")), profileText, 0);
}

void ProfilePage::onTaskProgressUpdated() {
    updateProgressIcon();
    const PXTask* task = currentTask();
    if (task == nullptr || form == nullptr || task->worker == nullptr ||
        task->worker->isFinished()) {
        return;
    }
    const LEThread::Funcs function = task->currentFunction();
    if (function == LEThread::FilterAll || function == LEThread::Filter) return;
    const QString title =
        task->worker->isCancelled()
            ? QStringLiteral("Terminating")
            : QStringLiteral("Profiling: %1%").arg(int(task->progress() * 100.0f));
    form->setTaskTitle(title, -1);
}

void ProfilePage::onOptionsChanged() {
    updateSelectionHint();
}

void ProfilePage::onEditorModeChanged() {
    updateSelectionHint();
    CommonEditorPage::onEditorModeChanged();
}

// ---- Menu, controls and tasks ----

void ProfilePage::updateMenuItemsState() {
    const PXTask* task = currentTask();
    // The worker's result replaces the profile when it finishes: the profile
    // panels and Load Profile wait until then.
    setControlsEnabled(1 | 8, !profileWorkRunning());
    if (form == nullptr || form->mainMenu == nullptr || task == nullptr) return;
    MainMenu* menu = form->mainMenu;
    const bool img = inputHasPixels();
    const bool built = task->profile->analysis.built != 0;
    const QRect area = selectionArea();
    const bool hasSelection = view != nullptr && view->hasSelection;
    const bool sel32 = hasSelection && area.width() >= 32 && area.height() >= 32;
    const bool sel16 = hasSelection && area.width() >= 16 && area.height() >= 16;
    const bool advanced = form->editorMode == 1;
    menu->newProfileAction->setEnabled(img);
    menu->loadProfileAction->setEnabled(img);
    menu->saveProfileAction->setEnabled(img && built);
    menu->autoProfileAction->setEnabled(img && (!hasSelection || sel32));
    menu->autoFineTuneAction->setEnabled(img && built);
    menu->profileViewerAction->setEnabled(img && built);
    menu->setActionShown(menu->fineTuneAction, advanced);
    menu->fineTuneAction->setEnabled(img && built && sel16);
    menu->setActionShown(menu->undoFineTuningAction, advanced);
    menu->undoFineTuningAction->setEnabled(img && built &&
                                           task->profile->levelTables.undoAvailable != 0);
    menu->setActionShown(menu->autoCompleteAction, advanced);
    menu->autoCompleteAction->setEnabled(img && built);
    menu->setActionShown(menu->resetFineTuningAction, advanced);
    menu->resetFineTuningAction->setEnabled(img && built);
}

void ProfilePage::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    CommonEditorPage::onTaskChanged(oldTask, newTask);
    if (oldTask != nullptr) {
        disconnect(oldTask, &PXTask::finishedBuildProfile, this,
                   &ProfilePage::onFinishedBuildProfile);
        disconnect(oldTask, &PXTask::finishedAutoFineTune, this,
                   &ProfilePage::onFinishedAutoFineTune);
        disconnect(oldTask, &PXTask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
        disconnect(oldTask, &PXTask::finishedPrepareProfileInBG, this,
                   &ProfilePage::onFinishedPrepareProfileInBG);
        disconnect(oldTask, &PXTask::taskProgressUpdated, this,
                   &ProfilePage::onTaskProgressUpdated);
        disconnect(oldTask, &PXTask::profileChanged, this, &ProfilePage::onProfileChanged);
        if (oldTask->inputImage->allocated != 0 && view != nullptr && view->hasSelection) {
            oldTask->storeSelection(view->selection, view->autoFound);
        }
    }
    if (newTask != nullptr) {
        connect(newTask, &PXTask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
        connect(newTask, &PXTask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
        connect(newTask, &PXTask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
        connect(newTask, &PXTask::finishedPrepareProfileInBG, this,
                &ProfilePage::onFinishedPrepareProfileInBG);
        connect(newTask, &PXTask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
        connect(newTask, &PXTask::profileChanged, this, &ProfilePage::onProfileChanged);
    }
}

void ProfilePage::onAfterTaskChanged() {
    PXTask* task = currentTask();
    if (task == nullptr || view == nullptr) return;
    QRect stored;
    Bool autoFound = false;
    if (task->takeStoredSelection(stored, autoFound)) view->setSelection(stored, autoFound);
}

bool ProfilePage::event(QEvent* e) {
    if (e->type() != profilePageEventType) return CommonEditorPage::event(e);
    PXTask* task = currentTask();
    if (task != nullptr && form != nullptr) {
        if (task->autoProfilePending != 0 && inputHasPixels()) {
            form->setCurrentPage(1);
            startAutoProfile(false);
        } else if (task->autoFineTunePending != 0 && inputHasPixels() &&
                   task->profile->analysis.built != 0) {
            autoFineTune();
        }
    }
    return true;
}

// ---- Profile files ----

QString ProfilePage::profileSaveFolder() const {
    const QString saveDir = currentDirs != nullptr ? currentDirs->profileSaveDir(true) : QString();
    if (!saveDir.isEmpty()) return saveDir;
    return currentDirs != nullptr ? currentDirs->profileOpenDir(true) : QString();
}

QString ProfilePage::askProfileFileName(const QString& caption, const QString& proposedName,
                                        const QString& filter, const QString& suffixAfterDnp) {
    const QString folder = profileSaveFolder();
    const QString proposal =
        proposedName.isEmpty() ? folder : QFileInfo(QDir(folder), proposedName).filePath();
    return askSaveFileNameWithSuffix(this, caption, proposal, filter, QStringLiteral("dnp"),
                                     suffixAfterDnp);
}

void ProfilePage::loadProfile() {
    if (profileWorkRunning()) return;
    const QString folder = currentDirs != nullptr ? currentDirs->profileOpenDir(true) : QString();
    const QString file =
        askOpenFileName(this, tr("Load Device Noise Profile"), folder,
                        tr("Device Noise Profile (*.dnp)"), nullptr, kDialogOptions);
    if (file.isEmpty()) return;
    if (currentDirs != nullptr) currentDirs->setProfileOpenDir(QFileInfo(file).absolutePath());
    loadProfileFromFile(file);
}

void ProfilePage::loadProfile(const QString& fileName) {
    if (profileWorkRunning()) return;
    loadProfileFromFile(fileName);
}

void ProfilePage::loadProfileFromFile(const QString& path) {
    PXTask* task = currentTask();
    if (task == nullptr) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int code = task->loadProfile(path, false, false);
    QApplication::restoreOverrideCursor();
    if (code != 0) {
        showInformation(fileFailureMessage(FileRole::loadProfile, toNativeStdString(path), code,
                                           task->lastLoadError(), task->lastLoadRefusal()),
                        this);
    }
}

void ProfilePage::saveProfile() {
    PXTask* task = currentTask();
    if (task == nullptr) return;
    const QString path =
        askProfileFileName(tr("Save Device Noise Profile As"),
                           shownFileName(task->profileName(), QStringLiteral("dnp")),
                           tr("Device Noise Profile (*.dnp)"), QString());
    if (path.isEmpty()) return;
    if (currentDirs != nullptr) currentDirs->setProfileSaveDir(QFileInfo(path).absolutePath());
    const int code = task->saveProfile(path);
    if (code != 0) {
        showInformation(fileFailureMessage(FileRole::saveProfile, toNativeStdString(path), code,
                                           task->lastSaveError()),
                        this);
    }
}

void ProfilePage::updateEXIFByProfile() {
    PXTask* task = currentTask();
    if (task == nullptr || profileWorkRunning()) return;
    CameraInfo info;
    task->readProfileCameraInfo(info);
    if (info.valid != 0) task->setDeviceFromCameraInfo(info);
}

void ProfilePage::saveProfileEXIFToFile(Bool generateSpecialName) {
    PXTask* task = currentTask();
    if (task == nullptr) return;
    if (!task->profileHasExif()) {
        showInformation(tr("The device noise profile holds no camera data: there is nothing to "
                           "save."),
                        this);
        return;
    }
    const QString proposed = generateSpecialName
                                 ? QStringLiteral("112070284")
                                 : shownFileName(task->profileName(), QStringLiteral("dnp"));
    // The files this save makes are listed first, as it may replace one;
    // the profiles next, whose names a camera data file takes.
    const QString path = askProfileFileName(tr("Save EXIF From Device Noise Profile As"), proposed,
                                            tr("Camera Data (*.tif);;Device Noise Profile (*.dnp)"),
                                            QStringLiteral(".tif"));
    if (path.isEmpty()) return;
    if (currentDirs != nullptr) currentDirs->setProfileSaveDir(QFileInfo(path).absolutePath());
    const int code = task->saveProfileExif(QFile::encodeName(path).constData());
    if (code != 0) {
        showInformation(fileFailureMessage(FileRole::saveCameraData, toNativeStdString(path), code,
                                           task->lastSaveError()),
                        this);
    }
}

}  // namespace lumora
