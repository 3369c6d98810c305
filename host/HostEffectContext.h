#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/FrameSource.h"
#include "host/HostFrame.h"
#include "host/HostObject.h"
#include "host/HostParameterSet.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// The effect's input: frames of the clip by number, one field of them when a
// field is being rendered. Keeps the numbers asked for.
class HostInput final : public HostObject<IAVXInput> {
public:
    HostInput(FrameSource* source, std::shared_ptr<HostFrameChecks> checks)
        : source_(source), checks_(std::move(checks)) {}

    ACFRESULT getFrame(int32_t frameNumber, int32_t fieldMode, int32_t outputFieldType,
                       IAVXFrame** frame) override;

    // The frame numbers asked for since the last call.
    std::vector<int32_t> takeRequests();

private:
    ~HostInput() override = default;
    FrameSource* source_;
    std::shared_ptr<HostFrameChecks> checks_;
    std::mutex mutex_;
    std::vector<int32_t> requests_;
};

// The host's context of one effect use: parameters, clip length, input and
// the abort request.
class HostEffectContext final : public HostObject<IAVXEffectContext> {
public:
    HostEffectContext(HostParameterSet* parameters, FrameSource* source,
                      std::shared_ptr<HostFrameChecks> checks);

    ACFRESULT getParameter(const acfUID& parameterId, IAVXParameter** parameter) override;
    ACFRESULT getFrameCount(int32_t* count) override;
    ACFRESULT isAbortRequested(int32_t* abort) override;
    ACFRESULT getInput(uint32_t index, IAVXInput** input) override;

    HostInput& input() { return *input_; }
    // Asked on every abort query, from any of the effect's threads.
    std::function<bool()> abortQuery;
    // Reported instead of the source's frame count when set.
    std::optional<int32_t> frameCountOverride;

private:
    ~HostEffectContext() override;
    HostParameterSet* parameters_;
    FrameSource* source_;
    HostInput* input_;
};

class HostFrameContext final : public HostObject<IAVXFrameContext> {
public:
    ACFRESULT getCurrentFrame(int32_t* frameNumber) override;
    int32_t current = 0;

private:
    ~HostFrameContext() override = default;
};

class HostRenderContext final : public HostObject<IAVXRenderContext> {
public:
    ACFRESULT getFieldMode(int32_t* fieldMode) override;
    int32_t fieldMode = 0;

private:
    ~HostRenderContext() override = default;
};

// The render's output: one frame the effect writes into.
class HostOutput final : public HostObject<IAVXOutput> {
public:
    HostOutput(std::shared_ptr<HostFrameBuffer> frame, std::shared_ptr<HostFrameChecks> checks)
        : frame_(std::move(frame)), checks_(std::move(checks)) {}
    ACFRESULT getFrame(uint32_t index, IAVXFrame** frame) override;

private:
    ~HostOutput() override = default;
    std::shared_ptr<HostFrameBuffer> frame_;
    std::shared_ptr<HostFrameChecks> checks_;
};

}  // namespace lumora
