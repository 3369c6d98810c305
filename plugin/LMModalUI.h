#pragma once

#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// The configuration component behind the effect's "Configure..." button.
class LMModalUI final : public CACFUnknown, public IAVXModalUI {
public:
    explicit LMModalUI(IACFUnknown* outer) : CACFUnknown(outer) {}

    static ACFRESULT create(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        return outerUnknown()->queryInterface(iid, out);
    }
    uint32_t addRef() override { return outerUnknown()->addRef(); }
    uint32_t release() override { return outerUnknown()->release(); }

    ACFRESULT initializeComponent(IACFUnknown* host) override;
    ACFRESULT internalQueryInterface(const acfUID& iid, void** out) override;

    // Opens the configuration window on the clip's current frame.
    ACFRESULT doModal(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                      IAVXRenderContext* renderContext) override;

private:
    AcfPtr<IACFUnknown> host_;
};

}  // namespace lumora
