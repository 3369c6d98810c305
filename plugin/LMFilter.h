#pragma once

#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// The effect component "Reduce Noise". While an effect object lives it owns
// (with any other) the process-wide state: options, settings stores, GPU
// layer.
class LMFilter final : public CACFUnknown, public IAVXEffect, public IAVXTimeNeighborhood {
public:
    explicit LMFilter(IACFUnknown* outer);
    ~LMFilter() override;

    static ACFRESULT create(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

    // Both faces count references on the outer unknown.
    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        return outerUnknown()->queryInterface(iid, out);
    }
    uint32_t addRef() override { return outerUnknown()->addRef(); }
    uint32_t release() override { return outerUnknown()->release(); }

    ACFRESULT initializeComponent(IACFUnknown* host) override;
    ACFRESULT internalQueryInterface(const acfUID& iid, void** out) override;

    // IAVXEffect
    ACFRESULT getCapabilities(IAVXEffectContext* context, int32_t* flags) override;
    ACFRESULT beginSession(IAVXEffectContext* context) override;
    ACFRESULT endSession(IAVXEffectContext* context) override;
    ACFRESULT createInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                 void** instanceData) override;
    ACFRESULT updateInstanceData(IAVXEffectContext* context, void* instanceData) override;
    ACFRESULT render(IAVXEffectContext* context, IACFUnknown* reserved1, void* instanceData,
                     IAVXFrameContext* frameContext, IACFUnknown* reserved2,
                     IAVXRenderContext* renderContext, IAVXOutput* output) override;
    ACFRESULT renderFinished(IAVXEffectContext* context, void* instanceData) override;
    ACFRESULT deleteInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                 void* instanceData) override;
    ACFRESULT parametersChanged(IAVXEffectContext* context) override;

    // IAVXTimeNeighborhood
    int32_t neighborhoodKind() override { return 1; }
    ACFRESULT getNeededRange(IAVXEffectContext* context, const int32_t outputRange[2],
                             IACFUnknown* reserved1, IACFUnknown* reserved2,
                             int32_t inputRange[2]) override;
    ACFRESULT getProducedRange(IAVXEffectContext* context, const int32_t inputRange[2],
                               int32_t outputRange[2]) override {
        return ACF_E_NOTIMPL;
    }

private:
    AcfPtr<IACFUnknown> host_;
};

// The input frames [first - R, last + R] (never below 0) that rendering the
// output frames [first, last] needs with temporal radius R, clamped to 0..5;
// saturated to the 32-bit range.
void neededInputRange(int32_t radius, const int32_t outputRange[2], int32_t inputRange[2]);

}  // namespace lumora
