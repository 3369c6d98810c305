#include "ui/preferences/EditorInputFrame.h"

#include "engine/image/Image.h"
#include "ui/preferences/Benchmark.h"

namespace lumora {

namespace {

EditorInputImageSource inputImageSource = nullptr;

}  // namespace

void setEditorInputImageSource(EditorInputImageSource source) {
    inputImageSource = source;
}

std::optional<EditorInputFrame> editorInputFrame() {
    const Image* image = inputImageSource != nullptr ? inputImageSource() : nullptr;
    if (image == nullptr || image->width <= 0 || image->height <= 0) return std::nullopt;
    const bool singleField = image->frameStructure == fsField1 || image->frameStructure == fsField2;
    EditorInputFrame frame;
    frame.sampleType = image->sampleType;
    frame.width = uint64_t(image->width);
    frame.height = uint64_t(image->height) * (singleField ? 2 : 1);
    frame.interlaced = image->frameStructure != fsFrame;
    return frame;
}

void takeBenchmarkFrameDefaults() {
    if (benchmarkFrameDefaultsTaken) return;
    const std::optional<EditorInputFrame> frame = editorInputFrame();
    // Without pixels the defaults keep the last real frame, and a later
    // opening on a loaded image still takes its frame.
    if (!frame) return;
    benchmarkFrameDefaults.sampleType = frame->sampleType;
    benchmarkFrameDefaults.width = frame->width;
    benchmarkFrameDefaults.height = frame->height;
    benchmarkFrameDefaults.interlaced = frame->interlaced ? 1 : 0;
    benchmarkFrameDefaultsTaken = true;
}

}  // namespace lumora
