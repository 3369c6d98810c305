#include "ui/editor/BaseFiltrationTaskEditorForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <utility>

#include "app/PXTask.h"
#include "gpu/GpuDeviceManager.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/EditorInputFrame.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

BaseFiltrationTaskEditorForm* currentEditorForm = nullptr;

namespace {

BaseFiltrationTaskEditorForm::ModalLoopHook& modalLoopHook() {
    static BaseFiltrationTaskEditorForm::ModalLoopHook hook;
    return hook;
}

const Image* openEditorInputImage() {
    if (currentEditorForm == nullptr || currentEditorForm->task == nullptr) return nullptr;
    return currentEditorForm->task->inputImage;
}

}  // namespace

BaseFiltrationTaskEditorForm::BaseFiltrationTaskEditorForm(QWidget* parent)
    : QMainWindow(dialogParent(parent, false)) {
    setEditorInputImageSource(&openEditorInputImage);
    // The first preferences dialog of this window takes its frame for the
    // benchmark.
    benchmarkFrameDefaultsTaken = false;
}

BaseFiltrationTaskEditorForm::~BaseFiltrationTaskEditorForm() {
    if (currentEditorForm == this) currentEditorForm = nullptr;
}

BaseFiltrationTaskEditorForm::ModalLoopHook BaseFiltrationTaskEditorForm::setModalLoopHook(
    ModalLoopHook hook) {
    return std::exchange(modalLoopHook(), std::move(hook));
}

void BaseFiltrationTaskEditorForm::setTask(PXTask* newTask) {
    settingTask = true;
    PXTask* oldTask = std::exchange(task, newTask);
    emit taskChanged(oldTask, newTask);
    task->applied = 0;
    pendingPageSwitch = task->startPage != -1;
    emitSrcImageChanged();
    setTaskTitle(QString(), -1);
    updateControlsState();
    if (pendingPageSwitch) {
        setCurrentPage(task->startPage);
        pendingPageSwitch = false;
    }
    emit afterTaskChanged();
    settingTask = false;
}

void BaseFiltrationTaskEditorForm::setEditorMode(int mode) {
    if (mode == editorMode) return;
    Bool allow = 1;
    emit beforeChangeEditorMode(mode, allow);
    if (!allow) return;
    editorMode = mode;
    emit editorModeChanged();
}

void BaseFiltrationTaskEditorForm::runModal() {
    modal = true;
    // The loop exists before the window shows, so that a close at any time
    // ends it.
    QEventLoop loop;
    eventLoop = &loop;
    show();
    if (modalLoopHook()) {
        QTimer::singleShot(0, this, [this] {
            if (ModalLoopHook hook = modalLoopHook()) hook(*this);
        });
    }
    loop.exec();
    eventLoop = nullptr;
    modal = false;
    if (gpuDeviceManager != nullptr) gpuDeviceManager->releaseAllContexts(true);
}

void BaseFiltrationTaskEditorForm::updateControlsState() {
    emit controlsStateChanged();
    if (mainMenu != nullptr) mainMenu->updateHelpActions();
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanging(Bool& allow) {
    emit srcImageChanging(allow);
}

void BaseFiltrationTaskEditorForm::emitBeforeSrcImageChanged() {
    emit beforeSrcImageChanged();
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanged() {
    emit srcImageChanged();
}

void BaseFiltrationTaskEditorForm::emitApplyFilterStarted() {
    emit applyFilterStarted();
}

void BaseFiltrationTaskEditorForm::emitApplyFilterFinished(PXTask* finishedTask, Bool success) {
    emit applyFilterFinished(finishedTask, success);
}

void BaseFiltrationTaskEditorForm::emitOptionsChanged() {
    // The title shows the thread and GPU counts of the new options.
    setTaskTitle(QString(), -1);
    emit optionsChanged();
}

void BaseFiltrationTaskEditorForm::emitTaskChangedEmittedByQueue() {
    emit taskChangedEmittedByQueue();
}

void BaseFiltrationTaskEditorForm::closeEvent(QCloseEvent* event) {
    Bool allow = 1;
    emit formClosing(allow);
    event->ignore();
    if (!allow) return;
    if (modal) {
        if (eventLoop != nullptr) eventLoop->exit(0);
    } else {
        QCoreApplication::exit(0);
    }
    event->accept();
    emit formClosed();
}

}  // namespace lumora
