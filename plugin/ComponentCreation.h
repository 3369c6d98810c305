#pragma once

#include <new>

#include "platform/acf/AcfComponentKit.h"

namespace lumora {

// Component initialisation shared by the plug-in's components: keeps a
// reference to the host object until the component is destroyed.
ACFRESULT holdHostObject(AcfPtr<IACFUnknown>& held, IACFUnknown* host);

// The creation function a class factory calls: builds a T on the outer
// object, initialises it with the host object and answers the requested
// interface. A failing initialisation or query leaves nothing behind.
template <class T>
ACFRESULT createComponent(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
    if (out == nullptr) return ACF_E_POINTER;
    *out = nullptr;
    // An aggregated object lives by its private unknown alone; any other
    // face handed out would outlive the object.
    if (outer != nullptr && iid != IID_IACFUnknown) return ACF_E_INVALIDARG;
    return acfGuard([&] {
        T* object = new (std::nothrow) T(outer);
        if (object == nullptr) return ACF_E_OUTOFMEMORY;
        object->internalAddRef();
        ACFRESULT result = object->initializeComponent(host);
        if (!acfFailed(result)) result = object->internalQueryInterface(iid, out);
        object->internalRelease();
        return result;
    });
}

}  // namespace lumora
