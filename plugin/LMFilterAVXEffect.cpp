#include <memory>

#include "platform/acf/AcfComponentKit.h"
#include "plugin/LMFilter.h"
#include "plugin/LMInstanceData.h"

// The effect face of LMFilter: instance data and rendering.

namespace lumora {

ACFRESULT LMFilter::getCapabilities(IAVXEffectContext* context, int32_t* flags) {
    return ACF_E_NOTIMPL;
}

ACFRESULT LMFilter::beginSession(IAVXEffectContext* context) {
    return ACF_OK;
}

ACFRESULT LMFilter::endSession(IAVXEffectContext* context) {
    return ACF_OK;
}

ACFRESULT LMFilter::createInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                       void** instanceData) {
    if (instanceData == nullptr) return ACF_E_POINTER;
    *instanceData = nullptr;
    if (context == nullptr) return ACF_E_POINTER;
    return acfGuard([&] {
        *instanceData = new LMInstanceData(context);
        return ACF_OK;
    });
}

ACFRESULT LMFilter::updateInstanceData(IAVXEffectContext* context, void* instanceData) {
    return ACF_OK;
}

ACFRESULT LMFilter::render(IAVXEffectContext* context, IACFUnknown* reserved1, void* instanceData,
                           IAVXFrameContext* frameContext, IACFUnknown* reserved2,
                           IAVXRenderContext* renderContext, IAVXOutput* output) {
    if (context == nullptr || instanceData == nullptr || frameContext == nullptr ||
        renderContext == nullptr || output == nullptr) {
        return ACF_E_POINTER;
    }
    return acfGuard([&] {
        AcfPtr<IAVXFrame> outputFrame;
        acfCheck(output->getFrame(0, outputFrame.put()), outputFrame);
        int32_t fieldType = 0;
        acfCheck(outputFrame->getFieldType(&fieldType));
        return static_cast<LMInstanceData*>(instanceData)
            ->render(context, frameContext, renderContext, outputFrame.get(), fieldType);
    });
}

ACFRESULT LMFilter::renderFinished(IAVXEffectContext* context, void* instanceData) {
    return ACF_OK;
}

ACFRESULT LMFilter::deleteInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                       void* instanceData) {
    delete static_cast<LMInstanceData*>(instanceData);
    return ACF_OK;
}

ACFRESULT LMFilter::parametersChanged(IAVXEffectContext* context) {
    return ACF_OK;
}

}  // namespace lumora
