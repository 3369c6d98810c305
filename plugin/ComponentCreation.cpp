#include "plugin/ComponentCreation.h"

namespace lumora {

ACFRESULT holdHostObject(AcfPtr<IACFUnknown>& held, IACFUnknown* host) {
    if (host == nullptr) return ACF_E_INVALIDARG;
    if (host == held.get()) return ACF_OK;
    host->addRef();
    held.reset();
    *held.put() = host;
    return ACF_OK;
}

}  // namespace lumora
