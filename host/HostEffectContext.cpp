/*
 * Answers the effect's queries about its parameters, clip, current frame and field mode, and hands
 * out the frames it reads and writes. Calls return a status code and give their result through a
 * pointer, and objects handed out are new or carry an added reference. A context shares one
 * HostInput among its callers, and that input logs the frame numbers asked for.
 */
#include "host/HostEffectContext.h"

#include <utility>

namespace lumora {

ACFRESULT HostInput::getFrame(int32_t frameNumber, int32_t fieldMode, int32_t outputFieldType,
                              IAVXFrame** frame) {
    if (frame == nullptr) return ACF_E_POINTER;
    *frame = nullptr;
    {
        // The lock covers only the list, so fetching a frame does not hold up other callers here.
        // The number is noted before the fetch, so failed requests are listed too.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(frameNumber);
    }
    std::shared_ptr<HostFrameBuffer> buffer = source_->frame(frameNumber);
    if (!buffer) return ACF_E_INVALIDARG;
    if (outputFieldType >= kAVXFieldType_Field1 && outputFieldType <= kAVXFieldType_Field2Alt) {
        buffer = extractField(*buffer, outputFieldType);
    }
    *frame = new HostFrame(std::move(buffer), checks_);
    return ACF_OK;
}

std::vector<int32_t> HostInput::takeRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(requests_, {});
}

HostEffectContext::HostEffectContext(HostParameterSet* parameters, FrameSource* source,
                                     std::shared_ptr<HostFrameChecks> checks)
    : parameters_(parameters), source_(source), input_(new HostInput(source, std::move(checks))) {}

HostEffectContext::~HostEffectContext() {
    input_->release();
}

ACFRESULT HostEffectContext::getParameter(const acfUID& parameterId, IAVXParameter** parameter) {
    if (parameter == nullptr) return ACF_E_POINTER;
    *parameter = nullptr;
    if (!parameters_->contains(parameterId)) return ACF_E_INVALIDARG;
    *parameter = new HostParameter(parameters_, parameterId);
    return ACF_OK;
}

// An override of 0 counts as set, since the test is for presence and not for value.
ACFRESULT HostEffectContext::getFrameCount(int32_t* count) {
    if (count == nullptr) return ACF_E_POINTER;
    *count = frameCountOverride ? *frameCountOverride : source_->frameCount();
    return ACF_OK;
}

// With no abortQuery set the answer is 0; calling an empty std::function would throw.
ACFRESULT HostEffectContext::isAbortRequested(int32_t* abort) {
    if (abort == nullptr) return ACF_E_POINTER;
    *abort = abortQuery && abortQuery() ? 1 : 0;
    return ACF_OK;
}

ACFRESULT HostEffectContext::getInput(uint32_t index, IAVXInput** input) {
    if (input == nullptr) return ACF_E_POINTER;
    *input = nullptr;
    if (index != 0) return ACF_E_INVALIDARG;
    // The caller gets a reference of its own, apart from the one the destructor gives up.
    input_->addRef();
    *input = input_;
    return ACF_OK;
}

ACFRESULT HostFrameContext::getCurrentFrame(int32_t* frameNumber) {
    if (frameNumber == nullptr) return ACF_E_POINTER;
    *frameNumber = current;
    return ACF_OK;
}

ACFRESULT HostRenderContext::getFieldMode(int32_t* fieldMode) {
    if (fieldMode == nullptr) return ACF_E_POINTER;
    *fieldMode = this->fieldMode;
    return ACF_OK;
}

ACFRESULT HostOutput::getFrame(uint32_t index, IAVXFrame** frame) {
    if (frame == nullptr) return ACF_E_POINTER;
    *frame = nullptr;
    if (index != 0) return ACF_E_INVALIDARG;
    *frame = new HostFrame(frame_, checks_, true);
    return ACF_OK;
}

}  // namespace lumora
