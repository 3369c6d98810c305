#pragma once

#include <atomic>
#include <cstdint>

#include "platform/acf/AcfBase.h"

namespace lumora {

// Reference counting of the stand-in host's own objects. They start with one
// reference, owned by whoever made them, and answer the unknown and the
// identifiers `answers` accepts with the Interface face.
template <class Interface>
class HostObject : public Interface {
public:
    HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        if (out == nullptr) return ACF_E_POINTER;
        if (iid == IID_IACFUnknown || answers(iid)) {
            *out = static_cast<Interface*>(this);
            addRef();
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    uint32_t addRef() override { return references_.fetch_add(1) + 1; }
    uint32_t release() override {
        const uint32_t left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~HostObject() = default;
    virtual bool answers(const acfUID& iid) const { return false; }

private:
    std::atomic<uint32_t> references_{1};
};

}  // namespace lumora
