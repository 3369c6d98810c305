// The task's worker: starting, stopping and collecting it, the completion
// slots that take its results, and the progress texts.
#include <QCoreApplication>
#include <cmath>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"

namespace lumora {

namespace {

const char kContext[] = "PXTask";

QString translated(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// Whole percent, halves away from zero.
QString percentText(const char* text, float fraction) {
    return translated(text).arg(std::lround(double(fraction) * 100.0));
}

}  // namespace

// ---- Starting and collecting the worker ----

LEThread* PXTask::createThread(LEThread::Funcs f) {
    worker = new LEThread(f, profile, filterSettings);
    return worker;
}

void PXTask::startThread(LEThread::Funcs f) {
    if (worker != nullptr) {
        emit beforeThreadTerminated(worker->func);
        // The old worker's completion runs now and collects it.
        stopThreadAndFlush(worker, nullptr);
        if (worker != nullptr) destroyThread();
    }
    createThread(f);
    worker->priority = workerPriority;
    progressTimer_.start();
    stoppedByUser_ = 0;
    noWorker = 0;
    emit threadCreated(this);
    emit taskProgressUpdated(this);
}

void PXTask::destroyThread() {
    if (worker == nullptr) return;
    worker->wait();
    noWorker = 1;
    delete worker;
    worker = nullptr;
    progressTimer_.stop();
    emit threadDestroyed(this);
    emit taskProgressUpdated(this);
}

void PXTask::cutArea(Image* source, int x, int y, int w, int h) {
    deleteAreaImage();
    areaImage_ = new Image;
    source->cropTo(x, y, w, h, *areaImage_, source->sampleType);
}

void PXTask::postRefusal(void (PXTask::*signal)(PXTask*, Bool)) {
    // Listeners see a refused start complete as a failed run would: later,
    // from the event queue.
    QMetaObject::invokeMethod(
        this, [this, signal] { (this->*signal)(this, 0); }, Qt::QueuedConnection);
}

bool PXTask::areaInside(const Image* source, int x, int y, int w, int h) {
    // Areas come from the views; one reaching outside the image must not be
    // cut at all.
    return source != nullptr && source->allocated && w > 0 && h > 0 && x >= 0 && y >= 0 &&
           int64_t(x) + w <= source->width && int64_t(y) + h <= source->height;
}

Bool PXTask::buildProfile(Image* source, int x, int y, int w, int h, Bool withFrame) {
    if (!areaInside(source, x, y, w, h)) {
        postRefusal(&PXTask::finishedBuildProfile);
        return 0;
    }
    startThread(withFrame ? LEThread::BuildProfileAndPrepare : LEThread::BuildProfile);
    connect(worker, &QThread::finished, this, &PXTask::FinishBuildProfile);
    cutArea(source, x, y, w, h);
    operationSource_ = source;
    if (withFrame)
        worker->startBuildProfileAndPrepare(areaImage_, source);
    else
        worker->startBuildProfile(areaImage_);
    return 1;
}

Bool PXTask::fineTune(Image* source, int x, int y, int w, int h) {
    if (!areaInside(source, x, y, w, h)) {
        postRefusal(&PXTask::finishedFineTune);
        return 0;
    }
    startThread(LEThread::FineTune);
    connect(worker, &QThread::finished, this, &PXTask::FinishFineTune);
    cutArea(source, x, y, w, h);
    // Fine-tuning merges keeping the larger level. The worker measures with
    // its own copy, so the mode must be set there; the task's profile
    // carries it too, as it would after a successful run.
    worker->profile->levelTables.mergeMode = mmKeepLarger;
    profile->levelTables.mergeMode = mmKeepLarger;
    worker->startFineTune(areaImage_);
    return 1;
}

void PXTask::autoFineTune(Image* image) {
    startThread(LEThread::AutoFineTune);
    connect(worker, &QThread::finished, this, &PXTask::FinishAutoFineTune);
    worker->startBuildProfile(image);
}

void PXTask::startFilter(Bool all) {
    operationSource_ = inputImage;
    startThread(all ? LEThread::FilterAll : LEThread::Filter);
    if (all)
        connect(worker, &QThread::finished, this, &PXTask::FinishFilterAll);
    else
        connect(worker, &QThread::finished, this, &PXTask::FinishFilter);
    connect(worker, &LEThread::finishedPreparingProfileInBG, this,
            &PXTask::FinishPrepareProfileInBG);
    const bool scheduled = autoProfilePending || autoFineTunePending;
    worker->startFilterAll(inputImage, &outputImage, outputSampleType, autoProfilePending,
                           scheduled, scheduled || !outputImage.isReady());
}

void PXTask::startFilterAll() {
    startFilter(1);
}

void PXTask::stopThread(Bool wait) {
    if (worker == nullptr) return;
    stoppedByUser_ = 1;
    if (wait)
        stopThreadAndFlush(worker, nullptr);
    else
        worker->requestStop();
}

LEThread::Funcs PXTask::currentFunction() const {
    return worker != nullptr ? worker->func : LEThread::FilterAll;
}

float PXTask::progress() const {
    return noWorker || worker == nullptr ? 0.0f : worker->progress();
}

void PXTask::onProgressTimerTimeout() {
    emit taskProgressUpdated(this);
}

// ---- Completion slots ----

bool PXTask::workerSucceeded() const {
    return worker != nullptr && worker->success != 0 && !stoppedByUser_;
}

void PXTask::takeWorkerProfile() {
    *profile = *worker->profile;
}

void PXTask::deleteAreaImage() {
    delete areaImage_;
    areaImage_ = nullptr;
}

void PXTask::FinishBuildProfile() {
    const ProfileState before = profileState();
    const bool ok = workerSucceeded();
    if (ok) {
        takeWorkerProfile();
        profileModified_ = 1;
        nameProfileFromInput();
        if (operationSource_ != nullptr) profile->sourceImageHash = operationSource_->contentHash;
    }
    deleteAreaImage();
    destroyThread();
    notifyProfileChange(before, ok, false, ok);
    emit finishedBuildProfile(this, ok);
}

void PXTask::FinishFineTune() {
    const uint8_t modifiedBefore = profileModified_;
    const bool ok = workerSucceeded();
    if (ok) {
        takeWorkerProfile();
        profileModified_ = 1;
    }
    deleteAreaImage();
    destroyThread();
    notifyProfileChange({profileName_, modifiedBefore}, ok, false, false);
    emit finishedFineTune(this, ok);
}

void PXTask::FinishAutoFineTune() {
    const uint8_t modifiedBefore = profileModified_;
    const bool ok = workerSucceeded();
    if (ok) {
        takeWorkerProfile();
        profileModified_ = 1;
    }
    destroyThread();
    notifyProfileChange({profileName_, modifiedBefore}, ok, false, false);
    emit finishedAutoFineTune(this, ok);
}

void PXTask::filterFinishedHook(Bool success) {
    (void)success;
}

void PXTask::FinishFilterAll() {
    const bool ok = workerSucceeded();
    filterFinishedHook(ok);
    destroyThread();
    emit finishedFilterAll(this, ok);
}

void PXTask::FinishFilter() {
    const bool ok = workerSucceeded();
    filterFinishedHook(ok);
    destroyThread();
    emit finishedFilter(this, ok);
}

void PXTask::FinishPrepareProfileInBG() {
    if (worker == nullptr) return;
    const ProfileState before = profileState();
    // The worker may still be filtering; it only reads its profile now.
    takeWorkerProfile();
    if (worker->autoProfilePhase) {
        nameProfileFromInput();
        profileModified_ = 1;
    }
    const QRect& found = worker->foundArea;
    if (found.right() >= found.left() && found.bottom() >= found.top()) {
        storedSelection_ = found;
        hasStoredSelection_ = 1;
        storedSelectionAutoFound_ = 1;
    } else {
        hasStoredSelection_ = 0;
    }
    notifyProfileChange(before, true, false, false, true);
    emit finishedPrepareProfileInBG(this);
}

// ---- Progress texts ----

void PXTask::getProgressStatus(float& profileProgress, float& filterProgress, QString& profileText,
                               QString& filterText) const {
    const bool filtering = worker != nullptr && (worker->func == LEThread::FilterAll ||
                                                 worker->func == LEThread::Filter);
    const bool scheduled = autoProfilePending || autoFineTunePending;
    const bool haveInput = inputImage->allocated || inputImage->headerOnly;
    const bool built = profile->analysis.built != 0;
    float& pp = profileProgress;
    float& fp = filterProgress;
    pp = worker != nullptr ? worker->profileProgress() : 0.0f;
    fp = worker != nullptr ? worker->filterProgress() : 0.0f;

    if (scheduled && !filtering) {
        pp = -1.0f;
        profileText = translated(autoProfilePending
                                     ? QT_TRANSLATE_NOOP("PXTask", "Auto Profile is scheduled")
                                     : QT_TRANSLATE_NOOP("PXTask", "Auto Fine-Tune is scheduled"));
    } else if (scheduled && filtering && pp == 0.0f) {
        pp = -2.0f;
        profileText = translated(QT_TRANSLATE_NOOP("PXTask", "Preparing profile..."));
    } else if (pp > 0.0f && pp < 1.0f) {
        profileText = percentText(QT_TRANSLATE_NOOP("PXTask", "Preparing profile: %1%"), pp);
    } else if (pp == 1.0f) {
        profileText = translated(QT_TRANSLATE_NOOP("PXTask", "Profile is ready"));
    } else if (haveInput && built) {
        pp = 1.0f;
        profileText = translated(QT_TRANSLATE_NOOP("PXTask", "Profile is ready"));
    } else {
        pp = -3.0f;
    }

    const bool outputReady = outputImage.isReady();
    if (haveInput && (autoProfilePending || built) && !outputReady) {
        if (fp == 0.0f) {
            if (filtering && pp == 1.0f) {
                fp = -2.0f;
                filterText = translated(QT_TRANSLATE_NOOP("PXTask", "Filtering input image..."));
            } else {
                fp = -1.0f;
                filterText =
                    translated(QT_TRANSLATE_NOOP("PXTask", "Image filtration is scheduled"));
            }
        } else if (fp > 0.0f && fp <= 1.0f) {
            filterText = percentText(QT_TRANSLATE_NOOP("PXTask", "Filtering: %1%"), fp);
        }
    } else if (pp == 1.0f && outputReady) {
        fp = 1.0f;
        filterText = translated(QT_TRANSLATE_NOOP("PXTask", "Output image is ready"));
    } else if (fp > 0.0f && fp <= 1.0f) {
        filterText = percentText(QT_TRANSLATE_NOOP("PXTask", "Filtering: %1%"), fp);
    } else {
        fp = -3.0f;
    }
}

}  // namespace lumora
