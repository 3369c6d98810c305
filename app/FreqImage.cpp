/*
 * Computes an 8-bit image of one source channel on a worker thread. onImageChanged and
 * setComponent stop the worker, adjust the allocation, mark the result outdated and signal; a
 * separate startThread call begins the run, and threadFinished collects the worker. The worker
 * uses source and image, so both may change only after stopWorker has returned.
 */
#include "app/FreqImage.h"

#include "app/BaseOptions.h"
#include "app/LEThread.h"
#include "app/LumoraOptions.h"
#include "engine/image/Image.h"

namespace lumora {

namespace {

int32_t optionsColourModel() {
    static const BaseOptions defaults;
    const BaseOptions& options = lumoraOptions != nullptr ? *lumoraOptions : defaults;
    const int32_t model = options.defaultColorModel;
    return model >= cmRgb && model <= cmLumaMean ? model : int32_t(cmLumaRec601);
}

}  // namespace

FreqImage::FreqImage() : image(new Image) {
    profile.analysis.colourModel = optionsColourModel();
    // The model serves as an index here, which is why optionsColourModel lets only known models
    // through.
    settings = defaultFilterSettings[profile.analysis.colourModel];
}

FreqImage::~FreqImage() {
    stopWorker();
    delete image;
}

bool FreqImage::sourceUsable() const {
    return source != nullptr && source->headerOnly == 0 && source->allocated != 0 &&
           source->width > 0 && source->height > 0;
}

void FreqImage::stopWorker() {
    // Stopping makes threadFinished emit signals, and a connected slot may call back into this
    // method.
    if (stopping != 0) return;
    stopping = 1;
    // The pending threadFinished runs inside and collects the worker. Without
    // an event loop left (the application already gone) nothing is delivered:
    // collect it here then.
    stopThreadAndFlush(worker, this);
    if (worker != nullptr) threadFinished();
    stopping = 0;
}

void FreqImage::onImageChanged(Image* newSource) {
    stopWorker();
    source = newSource;
    allocateComponent(component);
    needsUpdate = wanted() ? 1 : 0;
    emit freqImageChanged();
}

void FreqImage::setComponent(int c) {
    if (c == component) return;
    stopWorker();
    allocateComponent(c);
    needsUpdate = wanted() ? 1 : 0;
    emit freqImageChanged();
}

bool FreqImage::allocateComponent(int c) {
    const int64_t n = (c != 0 && sourceUsable()) ? source->width * source->height : 0;
    if (n == allocatedSamples && c == component) return true;
    // Going from channel 1 to 2 of one image leaves n the same, so the allocation is reused.
    if (n != allocatedSamples || n == 0) {
        if (allocatedSamples != 0) image->release();
        if (n != 0 && !image->create(source->width, source->height, stUInt8, false, false, true)) {
            image->release();
            // With component 0, wanted() is false and the callers clear needsUpdate, so no run
            // starts without an image.
            component = 0;
            allocatedSamples = 0;
            emit allocateFailed();
            return false;
        }
        allocatedSamples = n;
    }
    component = c;
    return true;
}

Bool FreqImage::startThread() {
    // The end of a run that is being stopped is announced too; a run started
    // then would write into an image about to be released.
    if (needsUpdate == 0 || worker != nullptr || stopping != 0) return 0;
    worker = new LEThread(LEThread::ComputeFreqImage, &profile, &settings);
    worker->priority = QThread::LowPriority;
    connect(worker, &QThread::finished, this, &FreqImage::threadFinished);
    // Components count from 1 because 0 means none: component 3 is passed as 2.
    worker->startFreqImage(source, component - 1, image);
    emit inProgressChanged();
    return 1;
}

void FreqImage::threadFinished() {
    if (worker == nullptr) return;
    // The finished signal comes from a thread that may still be ending, and a QThread must not be
    // deleted while it runs.
    worker->wait();
    // A result that arrives during a stop is not accepted; needsUpdate then stays set.
    const bool ok = worker->success != 0 && stopping == 0;
    delete worker;
    worker = nullptr;
    if (ok) {
        needsUpdate = 0;
        emit freqImageChanged();
    }
    emit inProgressChanged();
}

}  // namespace lumora
