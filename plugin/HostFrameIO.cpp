#include "plugin/HostFrameIO.h"

#include <vector>

#include "engine/image/Image.h"
#include "platform/acf/AcfComponentKit.h"
#include "plugin/HostFrameLayout.h"
#include "plugin/HostPixelRows.h"

namespace lumora {

namespace {

[[noreturn]] void throwUnsupported() {
    throw static_cast<int32_t>(ACF_E_INVALIDARG);
}

// What the conversion needs to know about a host frame.
struct HostFrameFormat {
    int32_t fieldType = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t componentType = 0;
    int32_t positions[3] = {0, 1, 2};
    bool swap = false;
};

int32_t queryInt(IAVXFrame* frame, ACFRESULT (IAVXFrame::*get)(int32_t*)) {
    int32_t value = 0;
    acfCheck((frame->*get)(&value));
    return value;
}

// Component positions must lie inside the pixel: a host answering anything
// else would have us read or write beside its lines.
void readPixelFormat(IAVXFrame* frame, HostFrameFormat& format) {
    AcfPtr<IAVXPixelFormat> pixelFormat;
    acfCheck(frame->getPixelFormat(pixelFormat.put()), pixelFormat);
    int32_t colorSpace = 0;
    int32_t count = 0;
    acfCheck(pixelFormat->getColorSpace(&colorSpace));
    acfCheck(pixelFormat->getComponentType(&format.componentType));
    acfCheck(pixelFormat->getComponentCount(&count));
    const bool typeKnown = format.componentType == kAVXComponentType_UCHAR ||
                           format.componentType == kAVXComponentType_SHORT_2_14;
    if (colorSpace != kAVXColorSpace_RGB || !typeKnown || count != 4) throwUnsupported();
    for (int32_t c = 0; c < 3; ++c) {
        acfCheck(pixelFormat->getComponentPosition(c, &format.positions[c]));
        if (format.positions[c] < 0 || format.positions[c] > 3) throwUnsupported();
    }
}

HostFrameFormat readFrameFormat(IAVXFrame* frame) {
    HostFrameFormat format;
    format.fieldType = queryInt(frame, &IAVXFrame::getFieldType);
    format.width = queryInt(frame, &IAVXFrame::getWidth);
    format.height = queryInt(frame, &IAVXFrame::getHeight);
    readPixelFormat(frame, format);
    if (format.width < 0 || format.height < 0) throwUnsupported();
    const bool mayLayoutMatter = format.fieldType == kAVXFieldType_FrameFields ||
                                 format.fieldType == kAVXFieldType_FrameFieldsAlt;
    const int32_t layout = mayLayoutMatter ? queryInt(frame, &IAVXFrame::getFieldLayout) : 0;
    if (isLineSwapFieldType(format.fieldType, layout)) {
        format.swap = swapsLines(true, queryInt(frame, &IAVXFrame::getFieldOrder));
    }
    return format;
}

uint8_t* lineAddress(IAVXFrame* frame, int32_t line) {
    void* address = nullptr;
    acfCheck(frame->getLineAddress(line, &address));
    if (address == nullptr) throw static_cast<int32_t>(ACF_E_POINTER);
    return static_cast<uint8_t*>(address);
}

SampleType sampleTypeFor(int32_t componentType) {
    return componentType == kAVXComponentType_UCHAR ? stUInt8 : stFloat;
}

template <class T>
T* planeRow(const Image& image, int plane, int64_t row) {
    return static_cast<T*>(image.planes[plane]) + row * image.width;
}

void readRow(const HostFrameFormat& format, const uint8_t* line, Image& image, int64_t row) {
    if (format.componentType == kAVXComponentType_UCHAR) {
        readPixelRow8(line, format.width, format.positions, planeRow<uint8_t>(image, 0, row),
                      planeRow<uint8_t>(image, 1, row), planeRow<uint8_t>(image, 2, row));
    } else {
        readPixelRow214(reinterpret_cast<const int16_t*>(line), format.width, format.positions,
                        planeRow<float>(image, 0, row), planeRow<float>(image, 1, row),
                        planeRow<float>(image, 2, row));
    }
}

void writeRow(const HostFrameFormat& format, const Image& image, int64_t row, uint8_t* line) {
    if (format.componentType == kAVXComponentType_UCHAR) {
        writePixelRow8(planeRow<uint8_t>(image, 0, row), planeRow<uint8_t>(image, 1, row),
                       planeRow<uint8_t>(image, 2, row), format.width, format.positions, line);
    } else {
        writePixelRow214(planeRow<float>(image, 0, row), planeRow<float>(image, 1, row),
                         planeRow<float>(image, 2, row), format.width, format.positions,
                         reinterpret_cast<int16_t*>(line));
    }
}

AcfPtr<IAVXFrame> fetchInputFrame(IAVXEffectContext* effectContext, IAVXFrameContext* frameContext,
                                  IAVXRenderContext* renderContext, int32_t outputFieldType,
                                  int32_t offset) {
    int32_t current = 0;
    int32_t count = 0;
    int32_t fieldMode = 0;
    acfCheck(frameContext->getCurrentFrame(&current));
    acfCheck(effectContext->getFrameCount(&count));
    acfCheck(renderContext->getFieldMode(&fieldMode));
    const int32_t frameNumber = clampedFrameNumber(current, offset, count);
    AcfPtr<IAVXInput> input;
    acfCheck(effectContext->getInput(0, input.put()), input);
    AcfPtr<IAVXFrame> frame;
    acfCheck(input->getFrame(frameNumber, fieldMode, outputFieldType, frame.put()), frame);
    return frame;
}

}  // namespace

int32_t clampedFrameNumber(int32_t current, int32_t offset, int32_t count) {
    if (count < 1) throw static_cast<int32_t>(ACF_E_FAIL);
    const int64_t wanted = int64_t(current) + offset;
    if (wanted < 1) return 0;
    return wanted >= int64_t(count) - 1 ? count - 1 : int32_t(wanted);
}

void readHostFrame(IAVXEffectContext* effectContext, IAVXFrameContext* frameContext,
                   IAVXRenderContext* renderContext, int32_t outputFieldType, int32_t offset,
                   Image& image, bool interlaced) {
    AcfPtr<IAVXFrame> frame =
        fetchInputFrame(effectContext, frameContext, renderContext, outputFieldType, offset);
    const HostFrameFormat format = readFrameFormat(frame.get());
    image.frameStructure = frameStructureForFieldType(format.fieldType, interlaced);
    image.create(format.width, format.height, sampleTypeFor(format.componentType), false, false,
                 false);
    const std::vector<int32_t> lines =
        hostLinesOfRows(image.frameStructure, format.swap, format.height);
    for (int32_t row = 0; row < format.height; ++row) {
        readRow(format, lineAddress(frame.get(), lines[row]), image, row);
    }
    image.computeContentHash();
}

ACFRESULT writeHostFrame(const Image& image, IAVXFrame* frame) {
    return acfGuard([&] {
        if (frame == nullptr) return ACF_E_POINTER;
        const HostFrameFormat format = readFrameFormat(frame);
        const bool sizeMatches = image.width == format.width && image.height == format.height;
        const bool typeMatches = image.sampleType == sampleTypeFor(format.componentType);
        const bool empty = format.width == 0 || format.height == 0;
        const bool hasPixels = empty || (image.planes[0] != nullptr && image.planes[1] != nullptr &&
                                         image.planes[2] != nullptr);
        if (!sizeMatches || !typeMatches || !hasPixels) return ACF_E_INVALIDARG;
        const std::vector<int32_t> lines =
            hostLinesOfRows(image.frameStructure, format.swap, format.height);
        for (int32_t row = 0; row < format.height; ++row) {
            writeRow(format, image, row, lineAddress(frame, lines[row]));
        }
        return ACF_OK;
    });
}

}  // namespace lumora
