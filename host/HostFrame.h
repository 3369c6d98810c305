#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/HostFrameBuffer.h"
#include "host/HostObject.h"

namespace lumora {

// Checks the host keeps on how the effect uses its frames.
struct HostFrameChecks {
    std::atomic<int64_t> lineRequests{0};
    std::atomic<int64_t> badLineRequests{0};     // lines outside the frame
    std::atomic<int64_t> outputLineRequests{0};  // of output frames: the effect wrote
};

// A host frame handed to the effect: its attributes and line addresses.
class HostFrame final : public HostObject<IAVXFrame> {
public:
    HostFrame(std::shared_ptr<HostFrameBuffer> buffer, std::shared_ptr<HostFrameChecks> checks,
              bool output = false)
        : buffer_(std::move(buffer)), checks_(std::move(checks)), output_(output) {}

    ACFRESULT getFieldType(int32_t* fieldType) override;
    ACFRESULT getFieldLayout(int32_t* layout) override;
    ACFRESULT getFieldOrder(int32_t* order) override;
    ACFRESULT getWidth(int32_t* width) override;
    ACFRESULT getHeight(int32_t* height) override;
    ACFRESULT getPixelFormat(IAVXPixelFormat** format) override;
    ACFRESULT getLineAddress(int32_t line, void** address) override;

protected:
    bool answers(const acfUID& iid) const override { return false; }

private:
    ~HostFrame() override = default;
    std::shared_ptr<HostFrameBuffer> buffer_;
    std::shared_ptr<HostFrameChecks> checks_;
    bool output_;
};

}  // namespace lumora
