#include "app/LEThread.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/OutputImage.h"
#include "engine/ChannelFilterParameters.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "profiles/BandView.h"
#include "profiles/FrameNoiseAnalysis.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/UniformAreaSearch.h"

namespace lumora {

namespace {

// The automatic profile search needs room for its 128-pixel squares.
constexpr int64_t kMinAutoProfileSide = 128;

bool builtStatus(int32_t status) {
    return status == LEThread::apsBuilt || status == LEThread::apsSmallArea ||
           status == LEThread::apsNotUniform;
}

int32_t statusOfBuiltArea(int searchResult) {
    if (searchResult == uaNotUniform) return LEThread::apsNotUniform;
    if (searchResult == uaSmallArea) return LEThread::apsSmallArea;
    return LEThread::apsBuilt;
}

}  // namespace

LEThread::LEThread(Funcs func, const NoiseProfile* profile, const FilterSettings* settings)
    : profile(new NoiseProfile(*profile)),
      settings(new FilterSettings(*settings)),
      func(func),
      engine(new FilterEngine),
      stopNotifier_(cancelled) {
    registerTaskMetaTypes();
    setStackSize(kStackSize);
    engine->setNoiseProfile(this->profile);
    engine->setBaseParameters(&baseFilterParameters);
    engine->setFilterSettings(this->settings);
    // The engine operations clear the abort flag when they begin; asking the
    // notifier as well keeps a stop requested just before that from being lost.
    engine->terminateNotifier = &stopNotifier_;
}

LEThread::~LEThread() {
    // The owner waits before deleting; this only guards against a thread
    // that is still running being destroyed under its own feet.
    if (isRunning()) {
        requestStop();
        wait();
    }
    delete engine;
    delete settings;
    delete profile;
}

// ---- Start operations ----

void LEThread::startFilterAll(ImageIO* source, OutputImage* out, int sampleType, Bool autoProfile,
                              Bool prepare, Bool filter) {
    sourceImage = source;
    input = source;
    outputImage = out;
    outputSampleType = sampleType;
    autoProfilePhase = autoProfile;
    preparePhase = prepare;
    filterPhase = filter;
    startWorker();
}

void LEThread::startPreviewFilter(Image* cut, Image* result, int sampleType, Image* extra1,
                                  Image* extra2, Image* extra3) {
    input = cut;
    output = result;
    outputSampleType = sampleType;
    extraImages[0] = extra1;
    extraImages[1] = extra2;
    extraImages[2] = extra3;
    preparePhase = 0;
    autoProfilePhase = 0;
    filterPhase = 1;
    startWorker();
}

void LEThread::startFineTune(Image* area) {
    input = area;
    startWorker();
}

void LEThread::startBuildProfile(Image* image) {
    input = image;
    startWorker();
}

void LEThread::startBuildProfileAndPrepare(Image* area, Image* frame) {
    input = area;
    secondInput = frame;
    startWorker();
}

void LEThread::startFreqImage(Image* source, int component, Image* result) {
    input = source;
    this->component = component;
    output = result;
    startWorker();
}

void LEThread::startWorker() {
    engine->resetProgress();
    start(static_cast<QThread::Priority>(priority));
}

// ---- Stopping and progress ----

void LEThread::requestStop() {
    if (idle.load() == 0) engine->requestAbort();
    cancelled.store(1);
}

float LEThread::progress() const {
    if (idle.load() != 0) return 0.0f;
    // A run with no phase selected has no work at all: nothing is done yet.
    const int64_t total = totalProfileUnits.load() + totalFilterUnits.load();
    if (total <= 0) return 0.0f;
    const float p = engine->progress();
    return (p * float(phaseUnits.load()) + float(doneUnits.load())) / float(total);
}

float LEThread::profileProgress() const {
    const int64_t total = totalProfileUnits.load();
    if (idle.load() != 0 || total <= 0) return 0.0f;
    const float running = inProfilePhase.load() != 0 ? float(phaseUnits.load()) : 0.0f;
    return (engine->progress() * running + float(profileDoneUnits.load())) / float(total);
}

float LEThread::filterProgress() const {
    const int64_t total = totalFilterUnits.load();
    if (idle.load() != 0 || total <= 0) return 0.0f;
    const float running = inProfilePhase.load() == 0 ? float(phaseUnits.load()) : 0.0f;
    return (engine->progress() * running + float(filterDoneUnits.load())) / float(total);
}

void LEThread::setWorkUnits(int64_t profileUnits, int64_t filterUnits) {
    totalProfileUnits.store(profileUnits);
    totalFilterUnits.store(filterUnits);
}

int64_t LEThread::profileUnits() const {
    return totalProfileUnits.load();
}

int64_t LEThread::filterUnits() const {
    return totalFilterUnits.load();
}

// ---- The operations (worker thread) ----

void LEThread::run() {
    idle.store(0);
    if (isCancelled()) {
        success = 0;
        return;
    }
    // Nothing may escape into Qt's thread entry: an out-of-memory or any
    // other failure of an operation ends it unsuccessful, the process lives.
    try {
        dispatch();
    } catch (...) {
        success = 0;
    }
}

bool LEThread::hasInputs() const {
    if (input == nullptr) return false;
    switch (func) {
        case FilterAll:
        case Filter:
            return !filterPhase ||
                   (outputImage != nullptr ? sourceImage != nullptr : output != nullptr);
        case BuildProfileAndPrepare:
            return secondInput != nullptr;
        case ComputeFreqImage:
            return output != nullptr;
        default:
            return true;
    }
}

void LEThread::dispatch() {
    success = 0;
    if (!hasInputs()) return;
    switch (func) {
        case FilterAll:
        case Filter:
            runFilterAll();
            break;
        case FineTune:
            runFineTune();
            break;
        case BuildProfile:
            runBuildProfile();
            break;
        case AutoFineTune:
            runAutoFineTune();
            break;
        case BuildProfileAndPrepare:
            runBuildProfileAndPrepare();
            break;
        case ComputeFreqImage:
            runComputeFreqImage();
            break;
    }
}

template <typename Work>
bool LEThread::runPhase(bool profilePhase, int64_t units, Work work) {
    inProfilePhase.store(profilePhase ? 1 : 0);
    // The previous phase left the engine's progress at its end.
    engine->resetProgress();
    phaseUnits.store(units);
    const bool ok = work();
    doneUnits.fetch_add(units);
    (profilePhase ? profileDoneUnits : filterDoneUnits).fetch_add(units);
    phaseUnits.store(0);
    return ok;
}

void LEThread::runFilterAll() {
    const Image& frame = *input;
    const int64_t areaUnits = autoProfilePhase ? engine->estimateAreaSearchCost(frame) : 0;
    const int64_t analysisUnits = preparePhase ? engine->estimateAnalysisCost(frame) : 0;
    const int64_t filterCost = filterPhase ? engine->estimateFilterCost(frame) : 0;
    setWorkUnits(areaUnits + analysisUnits, filterCost);
    success = 1;

    if (autoProfilePhase && !runAutoProfilePhase(areaUnits)) return;
    if (preparePhase) {
        // Right after the automatic build the tables are filled as for a new
        // profile; otherwise the user's stricter fine-tuning applies.
        const int mode = autoProfilePhase ? amBlockFineTune : amFineTune;
        const bool ok = runPhase(true, analysisUnits, [&] {
            return analyzeFrameNoise(*engine, frame, mode, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        });
        success = success && ok && !isCancelled();
        if (!success) return;
    }
    if (autoProfilePhase || preparePhase) emit finishedPreparingProfileInBG();
    if (filterPhase) {
        const bool ok = runPhase(false, filterCost, [&] {
            if (outputImage != nullptr) {
                return outputImage->filterFrom(engine, sourceImage, outputSampleType) != 0;
            }
            return engine->filterImageWithExtras(frame, *output,
                                                 static_cast<SampleType>(outputSampleType),
                                                 extraImages[0], extraImages[1], extraImages[2]);
        });
        success = success && ok && !isCancelled();
    }
}

bool LEThread::runAutoProfilePhase(int64_t units) {
    const Image& frame = *input;
    int64_t x = 0, y = 0, w = 0, h = 0;
    int32_t status = apsNoArea;
    runPhase(true, units, [&] {
        if (frame.width < kMinAutoProfileSide || frame.height < kMinAutoProfileSide) return true;
        const int found = findUniformArea(engine, &frame, 0, &x, &y, &w, &h);
        if (found == uaNotFound) return true;
        Image area;
        const bool built = frame.cropTo(x, y, w, h, area, frame.sampleType) &&
                           buildNoiseProfile(*engine, area, true);
        if (built)
            status = statusOfBuiltArea(found);
        else
            status = isCancelled() ? apsBuilt : apsBuildFailed;
        return true;
    });
    autoProfileStatus = status;
    success = success && builtStatus(status);
    if (!isCancelled() && builtStatus(status)) {
        profile->sourceImageHash = frame.contentHash;
        foundArea = QRect(int(x), int(y), int(w), int(h));
    }
    success = success && !isCancelled();
    return success != 0;
}

void LEThread::runFineTune() {
    setWorkUnits(1, 0);
    success = runPhase(true, 1, [&] {
        GrowingMemoryStack stack;
        return fineTuneProfile(*engine, *input, stack);
    });
}

void LEThread::runBuildProfile() {
    const int64_t units = engine->estimateProfileBuildCost(*input);
    setWorkUnits(units, 0);
    success = runPhase(true, units, [&] { return buildNoiseProfile(*engine, *input, true); });
}

void LEThread::runAutoFineTune() {
    const int64_t units = engine->estimateAnalysisCost(*input);
    setWorkUnits(units, 0);
    success = runPhase(true, units, [&] {
        return analyzeFrameNoise(*engine, *input, amFineTune, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
    });
}

void LEThread::runBuildProfileAndPrepare() {
    const int64_t buildUnits = engine->estimateProfileBuildCost(*input);
    const int64_t analysisUnits = engine->estimateAnalysisCost(*secondInput);
    setWorkUnits(buildUnits + analysisUnits, 0);
    engine->backupProfile();
    // A half-prepared profile must never reach the owner: every way out that
    // is not a success puts the profile back as it was.
    bool ok = false;
    try {
        ok = runPhase(true, buildUnits, [&] { return buildNoiseProfile(*engine, *input, true); });
        ok = ok && !isCancelled();
        if (ok) {
            ok = runPhase(true, analysisUnits, [&] {
                return analyzeFrameNoise(*engine, *secondInput, amBlockFineTune, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
            });
        }
        ok = ok && !isCancelled();
    } catch (...) {
        engine->restoreProfile();
        throw;
    }
    if (!ok) engine->restoreProfile();
    success = ok;
}

void LEThread::runComputeFreqImage() {
    setWorkUnits(0, 1);
    success =
        runPhase(false, 1, [&] { return renderBandView(*engine, *input, component, *output); });
}

// ---- Stopping a worker from its owner ----

void stopThreadAndFlush(QThread* thread, QObject* receiver) {
    if (thread == nullptr) return;
    if (auto* worker = qobject_cast<LEThread*>(thread)) worker->requestStop();
    thread->wait();
    // finished() was posted before wait() returned: deliver it now.
    QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
}

}  // namespace lumora
