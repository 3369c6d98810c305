#include "plugin/LMModalUI.h"

#include "plugin/ComponentCreation.h"
#include "plugin/ConfigurationComponent.h"

namespace lumora {

ACFRESULT LMModalUI::create(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
    return createComponent<LMModalUI>(host, outer, iid, out);
}

ACFRESULT LMModalUI::initializeComponent(IACFUnknown* host) {
    return holdHostObject(host_, host);
}

ACFRESULT LMModalUI::internalQueryInterface(const acfUID& iid, void** out) {
    if (out == nullptr) return ACF_E_INVALIDARG;
    if (iid != IID_IAVXModalUI) return CACFUnknown::internalQueryInterface(iid, out);
    *out = static_cast<IAVXModalUI*>(this);
    addRef();
    return ACF_OK;
}

ACFRESULT LMModalUI::doModal(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                             IAVXRenderContext* renderContext) {
    return runConfigurationComponent(context, frameContext, renderContext);
}

}  // namespace lumora
