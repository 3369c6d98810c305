/*
 * Presents a HostFrameBuffer to the effect as a frame object with a separate pixel format object.
 * Both read the buffer's fields at each call instead of copying them, and share its ownership, so
 * the pixels live as long as either object does. Line access also feeds the shared counters.
 */
#include "host/HostFrame.h"

namespace lumora {

namespace {

// Checks the result pointer in one place, so the plain getters need only name their value.
template <class T>
ACFRESULT answer(T* out, T value) {
    if (out == nullptr) return ACF_E_POINTER;
    *out = value;
    return ACF_OK;
}

class HostPixelFormat final : public HostObject<IAVXPixelFormat> {
public:
    explicit HostPixelFormat(std::shared_ptr<HostFrameBuffer> buffer)
        : buffer_(std::move(buffer)) {}

    ACFRESULT getColorSpace(int32_t* colorSpace) override {
        return answer(colorSpace, buffer_->colorSpace);
    }
    ACFRESULT getComponentType(int32_t* componentType) override {
        return answer(componentType, buffer_->componentType);
    }
    ACFRESULT getComponentCount(int32_t* count) override {
        return answer(count, buffer_->componentCount);
    }
    ACFRESULT getComponentPosition(int32_t component, int32_t* position) override {
        // Checked first, since the index goes straight into a four-entry array.
        if (component < 0 || component > 3) return ACF_E_INVALIDARG;
        return answer(position, buffer_->positions[component]);
    }

private:
    ~HostPixelFormat() override = default;
    std::shared_ptr<HostFrameBuffer> buffer_;
};

}  // namespace

ACFRESULT HostFrame::getFieldType(int32_t* fieldType) {
    return answer(fieldType, buffer_->fieldType);
}

ACFRESULT HostFrame::getFieldLayout(int32_t* layout) {
    return answer(layout, buffer_->fieldLayout);
}

ACFRESULT HostFrame::getFieldOrder(int32_t* order) {
    return answer(order, buffer_->fieldOrder);
}

ACFRESULT HostFrame::getWidth(int32_t* width) {
    return answer(width, buffer_->width);
}

ACFRESULT HostFrame::getHeight(int32_t* height) {
    return answer(height, buffer_->height);
}

ACFRESULT HostFrame::getPixelFormat(IAVXPixelFormat** format) {
    return answer<IAVXPixelFormat*>(format, new HostPixelFormat(buffer_));
}

ACFRESULT HostFrame::getLineAddress(int32_t line, void** address) {
    if (address == nullptr) return ACF_E_POINTER;
    // Counted before the range check, so a bad line raises lineRequests as well as
    // badLineRequests. Without a checks object nothing is counted.
    if (checks_) ++checks_->lineRequests;
    if (checks_ && output_) ++checks_->outputLineRequests;
    if (line < 0 || line >= buffer_->height) {
        if (checks_) ++checks_->badLineRequests;
        *address = nullptr;
        return ACF_E_INVALIDARG;
    }
    *address = buffer_->line(line);
    return ACF_OK;
}

}  // namespace lumora
