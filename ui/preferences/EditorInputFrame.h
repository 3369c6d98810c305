#pragma once

#include <cstdint>
#include <optional>

namespace lumora {

class Image;

// The frame of the open editor window's input image as the benchmark sees
// it: a single field counts with its doubled height.
struct EditorInputFrame {
    int32_t sampleType = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    bool interlaced = false;
};

// The open editor window's input image, or null. The editor window lies above
// the dialogs and installs it when it opens.
using EditorInputImageSource = const Image* (*)();
void setEditorInputImageSource(EditorInputImageSource source);

// Nothing without an editor window, a task or an input image with pixels.
std::optional<EditorInputFrame> editorInputFrame();

// Stores the editor window's frame as the benchmark's frame defaults once per
// editor window; an image without pixels leaves the defaults as they are.
void takeBenchmarkFrameDefaults();

}  // namespace lumora
