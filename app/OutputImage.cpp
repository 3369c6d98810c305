#include "app/OutputImage.h"

#include "app/BaseOptions.h"
#include "app/LumoraOptions.h"
#include "engine/FilterEngine.h"

namespace lumora {

namespace {

// The options' two save values; the defaults while no options object lives.
void optionSaveValues(int32_t& value1, int32_t& value2) {
    static const BaseOptions defaults;
    const BaseOptions& options = lumoraOptions != nullptr ? *lumoraOptions : defaults;
    value1 = options.outputSaveValue1;
    value2 = options.outputSaveValue2;
}

}  // namespace

OutputImage::OutputImage(QObject* parent) : QObject(parent) {
    reset();
}

bool OutputImage::dropImage() {
    if (image.allocated == 0 && image.headerOnly == 0) return false;
    emit beforeImageChanged();
    image.clear();
    savedStamp = FileStamp();
    return true;
}

void OutputImage::emitChanges(bool imageWasChanged, bool paramsWereChanged, uint8_t oldNotSaved) {
    if (imageWasChanged) emit imageChanged();
    if (paramsWereChanged) emit saveParamsChanged();
    if (notSaved.load() != oldNotSaved) emit notSavedChanged();
}

void OutputImage::reset() {
    const uint8_t oldNotSaved = notSaved.load();
    const bool changed = dropImage();
    ready = 0;
    notSaved = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    optionSaveValues(value1, value2);
    const bool paramsChanged =
        !saveParams.name.isEmpty() || saveParams.value1 != value1 || saveParams.value2 != value2;
    saveParams.name.clear();
    saveParams.value1 = value1;
    saveParams.value2 = value2;
    emitChanges(changed, paramsChanged, oldNotSaved);
}

void OutputImage::onFilterParamsChanged(Bool bgProfileChange) {
    if (bgProfileChange != 0) return;
    const uint8_t oldNotSaved = notSaved.load();
    const bool changed = dropImage();
    ready = 0;
    notSaved = 0;
    emitChanges(changed, false, oldNotSaved);
}

void OutputImage::onSrcImageChanged() {
    const uint8_t oldNotSaved = notSaved.load();
    const bool changed = dropImage();
    ready = 0;
    notSaved = 0;
    const bool hadName = !saveParams.name.isEmpty();
    saveParams.name.clear();
    emitChanges(changed, hadName, oldNotSaved);
}

Bool OutputImage::setSaveParams(const OutputSaveParams& p) {
    const uint8_t oldNotSaved = notSaved.load();
    bool changed = false;
    if (p.hasName != 0 && p.name != saveParams.name) {
        saveParams.name = p.name;
        changed = true;
    }
    if (p.hasValue1 != 0 && p.value1 != saveParams.value1) {
        saveParams.value1 = p.value1;
        changed = true;
    }
    if (p.hasValue2 != 0 && p.value2 != saveParams.value2) {
        saveParams.value2 = p.value2;
        changed = true;
    }
    bool differs = changed;
    if (!changed && isReady() && notSaved.load() == 0) {
        // The file may have been replaced behind our back since it was saved.
        differs = FileStamp::ofFile(saveParams.name) != savedStamp;
    }
    if (isReady() && differs) notSaved = 1;
    if (changed) emit saveParamsChanged();
    if (notSaved.load() != oldNotSaved) emit notSavedChanged();
    return 1;
}

Bool OutputImage::filterFrom(FilterEngine* engine, ImageIO* source, int sampleType) {
    emit beforeImageChanged();
    const uint8_t oldNotSaved = notSaved.load();
    // Not ready from here on: the image is about to be rewritten, and a
    // reader must not take it as the finished result meanwhile.
    ready = 0;
    image.copyMetadataFrom(*source);
    // The engine answers a source without pixels with an empty "copy" and
    // success; that is no filtered image.
    const bool ok = source->allocated != 0 &&
                    engine->filterImage(*source, image, SampleType(sampleType)) &&
                    image.allocated != 0;
    if (ok) {
        ready.store(1, std::memory_order_release);
        notSaved = 1;
    } else {
        image.clear();
        savedStamp = FileStamp();
        notSaved = 0;
    }
    emit imageChanged();
    if (notSaved.load() != oldNotSaved) emit notSavedChanged();
    return ok ? 1 : 0;
}

}  // namespace lumora
